// The bench command end to end on a tiny canvas.
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace {

const std::vector<std::string> QUIET = {"XDG_RUNTIME_DIR=/tmp"};

// The five numbers of a row, after its key.
std::vector<double> numbers(const std::string& row, std::string* key) {
    // Reading stops at the end of the row or at the first word that is not a number, so callers
    // check how many came back: four from the timing table, three from the floor table.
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
    std::string gap, floor_header, floor_row;
    std::getline(out, gap);
    std::getline(out, floor_header);
    std::getline(out, floor_row);
    EXPECT_EQ(gap, "") << "one row only: " << r.out;
    EXPECT_EQ(floor_header, "scene    particles    floor    ratio");
    // The window's fixed costs, each timed on its own, at the lowest scale
    // a CPU device's window draws at.
    std::string fixed_gap, fixed_header;
    std::getline(out, fixed_gap);
    std::getline(out, fixed_header);
    EXPECT_EQ(fixed_gap, "");
    EXPECT_EQ(fixed_header, "fixed            ms   (64×36, from scale 0.25)");
    for (const char* name : {"upscale", "interface", "window", "readback"}) {
        std::string fixed_row, fixed_key;
        std::getline(out, fixed_row);
        std::vector<double> cost = numbers(fixed_row, &fixed_key);
        EXPECT_EQ(fixed_key, name) << r.out;
        ASSERT_EQ(cost.size(), 1u) << fixed_row;
        EXPECT_GT(cost[0], 0) << fixed_row;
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
    std::vector<double> floor = numbers(floor_row, &key);
    EXPECT_EQ(key, "shell");
    ASSERT_EQ(floor.size(), 3u) << floor_row;
    EXPECT_GE(floor[0], 64);
    EXPECT_EQ(floor[0], std::floor(floor[0]));
    EXPECT_GT(floor[1], 0);
    // Each printed figure is rounded to hundredths.
    EXPECT_NEAR(floor[2], values[0] / floor[1], 0.006 + floor[2] * (0.006 / floor[1] + 0.006 / values[0])) << floor_row;

    std::istringstream table(read_text(csv));
    std::string csv_header, csv_row;
    std::getline(table, csv_header);
    std::getline(table, csv_row);
    EXPECT_EQ(csv_header, "scene,total_ms,scene_ms,post_ms,cpu_ms,particles,floor_ms,ratio,thread_cpu_ms");
    EXPECT_EQ(csv_row.rfind("shell,", 0), 0u) << csv_row;
    // The main thread's processor time is part of the wall time it spent.
    double thread_cpu = std::stod(csv_row.substr(csv_row.rfind(',') + 1));
    EXPECT_GT(thread_cpu, 0) << csv_row;
    EXPECT_LE(thread_cpu, values[0] + 0.01) << csv_row;
    EXPECT_FALSE(std::getline(table, rest));
}

// The scratch directory has no "missing" folder, so the file cannot be created. Empty standard
// output shows that not even the table's first line was printed.
TEST(Bench, UnwritableCsvStopsBeforeTheRun) {
    ScratchDirectory scratch;
    RunResult r = run_program({"bench", "--csv", scratch.file("missing/bench.csv")}, QUIET, 60);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't write '" + scratch.file("missing/bench.csv") + "'"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

}  // namespace
