// The bench command end to end on a tiny canvas.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

const std::vector<std::string> QUIET = {"XDG_RUNTIME_DIR=/tmp"};

// The five numbers of a row, after its key.
std::vector<double> numbers(const std::string& row, std::string* key) {
    std::istringstream in(row);
    in >> *key;
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    return values;
}

TEST(Bench, PrintsTheTableAndTheSameRowsAsCsv) {
    ScratchDirectory scratch;
    std::string csv = scratch.file("bench.csv");
    RunResult r = run_program({"bench", "--scenes", "shell", "--width", "64", "--height", "36", "--ratio", "1",
                               "--frames", "2", "--runs", "1", "--t", "3", "--csv", csv},
                              QUIET, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[gpu]"), std::string::npos) << "GPU validation errors: " << r.err;
    std::istringstream out(r.out);
    std::string first, sprites, blank, header, row, rest;
    std::getline(out, first);
    std::getline(out, sprites);
    std::getline(out, blank);
    std::getline(out, header);
    std::getline(out, row);
    EXPECT_EQ(first, "64×36 canvas, scene targets 64×36, 2 frames, best of 1");
    EXPECT_EQ(sprites, "sprites: splat") << "a CPU device splats by default";
    EXPECT_EQ(blank, "");
    EXPECT_EQ(header, "scene       total    scene     post      cpu");
    std::string gap, floorHeader, floorRow;
    std::getline(out, gap);
    std::getline(out, floorHeader);
    std::getline(out, floorRow);
    EXPECT_EQ(gap, "") << "one row only: " << r.out;
    EXPECT_EQ(floorHeader, "scene    particles    floor    ratio");
    // The window's fixed costs, each timed on its own, at the lowest scale
    // a CPU device's window draws at.
    std::string fixedGap, fixedHeader;
    std::getline(out, fixedGap);
    std::getline(out, fixedHeader);
    EXPECT_EQ(fixedGap, "");
    EXPECT_EQ(fixedHeader, "fixed            ms   (64×36, from scale 0.25)");
    for (const char* name : {"upscale", "interface", "window", "readback"}) {
        std::string fixedRow, fixedKey;
        std::getline(out, fixedRow);
        std::vector<double> cost = numbers(fixedRow, &fixedKey);
        EXPECT_EQ(fixedKey, name) << r.out;
        ASSERT_EQ(cost.size(), 1u) << fixedRow;
        EXPECT_GT(cost[0], 0) << fixedRow;
    }
    EXPECT_FALSE(std::getline(out, rest)) << r.out;

    std::string key;
    std::vector<double> values = numbers(row, &key);
    EXPECT_EQ(key, "shell");
    ASSERT_EQ(values.size(), 4u) << row;  // with the key, five columns
    for (double v : {values[0], values[1], values[3]}) EXPECT_GT(v, 0) << row;
    EXPECT_LE(values[3], values[0]) << "cpu above total: " << row;
    EXPECT_NEAR(values[2], values[0] - values[1], 0.016) << row;

    // The floor: the shell's particle count, its time and the total's ratio to it.
    std::vector<double> floor = numbers(floorRow, &key);
    EXPECT_EQ(key, "shell");
    ASSERT_EQ(floor.size(), 3u) << floorRow;
    EXPECT_GE(floor[0], 64);
    EXPECT_EQ(floor[0], std::floor(floor[0]));
    EXPECT_GT(floor[1], 0);
    // Each printed figure is rounded to hundredths.
    EXPECT_NEAR(floor[2], values[0] / floor[1], 0.006 + floor[2] * (0.006 / floor[1] + 0.006 / values[0])) << floorRow;

    std::istringstream table(read_text(csv));
    std::string csvHeader, csvRow;
    std::getline(table, csvHeader);
    std::getline(table, csvRow);
    EXPECT_EQ(csvHeader, "scene,total_ms,scene_ms,post_ms,cpu_ms,particles,floor_ms,ratio,thread_cpu_ms");
    EXPECT_EQ(csvRow.rfind("shell,", 0), 0u) << csvRow;
    // The main thread's processor time is part of the wall time it spent.
    double threadCpu = std::stod(csvRow.substr(csvRow.rfind(',') + 1));
    EXPECT_GT(threadCpu, 0) << csvRow;
    EXPECT_LE(threadCpu, values[0] + 0.01) << csvRow;
    EXPECT_FALSE(std::getline(table, rest));
}

TEST(Bench, UnwritableCsvStopsBeforeTheRun) {
    ScratchDirectory scratch;
    RunResult r = run_program({"bench", "--csv", scratch.file("missing/bench.csv")}, QUIET, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't write '" + scratch.file("missing/bench.csv") + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
