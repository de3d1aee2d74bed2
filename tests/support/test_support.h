// Helpers shared by the tests: scratch directories and running the program.
#pragma once

#include <string>
#include <vector>

// A fresh empty directory under the temporary folder, removed by the destructor.
struct ScratchDirectory {
    std::string path;
    ScratchDirectory();
    ~ScratchDirectory();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

void write_text(const std::string& path, const std::string& text);
std::string read_text(const std::string& path);

struct RunResult {
    int status = -1;      // exit status, or 128 + signal
    std::string out, err;
};

// Runs the built program with the arguments, environment additions
// ("NAME=value") and a time limit in seconds; kills it when the limit passes.
RunResult run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                      double seconds = 60);
