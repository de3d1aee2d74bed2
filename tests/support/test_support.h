// Helpers shared by the tests: scratch directories and running the program.
#pragma once

#include <map>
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
// The piece's state report (ORL_STATE): its key=value lines as a map.
std::map<std::string, std::string> parse_state(const std::string& text);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the built program (or the executable `exe`) with the arguments,
// environment additions ("NAME=value") and a time limit in seconds; kills it
// when the limit passes.
RunResult run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                      double seconds = 60, const std::string& exe = "");

// A private X server (Xvfb) for windowed runs; DISPLAY value in `display`,
// empty when Xvfb could not start.
struct VirtualDisplay {
    int pid = -1;
    std::string display;
    VirtualDisplay();
    ~VirtualDisplay();
};

// Starts the built program in the background with output to the given files.
int start_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& out_path, const std::string& err_path, const std::string& exe = "");
// Waits up to `seconds` for the process; returns its status as run_program
// does, or -1 when it is still running.
int wait_program(int pid, double seconds);
