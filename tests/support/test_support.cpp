#include "support/test_support.h"

#ifdef _WIN32
#include <process.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
// No mkdtemp: the process id and a counter make the name, and creating the
// directory fails when it exists already.
ScratchDirectory::ScratchDirectory() {
    static std::atomic<int> made{0};
    std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path.empty(); attempt++) {
        std::filesystem::path candidate =
            base / ("orl-test-" + std::to_string(_getpid()) + "-" + std::to_string(made.fetch_add(1)));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) path = candidate.generic_string();
    }
}
#else
ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orl-test-XXXXXX").string();
    path = mkdtemp(pattern.data()) ? pattern : std::string();
}
#endif

ScratchDirectory::~ScratchDirectory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

namespace {
// The path as UTF-8, which Windows' narrow calls would read in the ANSI code page.
std::filesystem::path utf8_path(const std::string& path) { return std::u8string(path.begin(), path.end()); }
}  // namespace

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(utf8_path(path), std::ios::binary);
    out << text;
}

std::string read_text(const std::string& path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

#ifndef _WIN32
// Running the program is tested on Linux; the Windows build's program is
// run by scripts/windows.sh.
int start_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::string& out_path, const std::string& err_path, const std::string& exe) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Never block on an error dialog in an unattended run.
        putenv(strdup("ORL_NO_DIALOG=1"));
        for (const std::string& e : environment) {
            if (e.find('=') == std::string::npos)
                unsetenv(e.c_str());
            else
                putenv(strdup(e.c_str()));
        }
        std::vector<char*> argv;
        std::string program = exe.empty() ? ORL_EXE : exe;
        argv.push_back(program.data());
        std::vector<std::string> copy = arguments;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

int wait_program(int pid, double seconds) {
    int status = 0;
    const useconds_t step = 20000;
    for (double waited = 0; waitpid(pid, &status, WNOHANG) == 0; waited += step / 1e6) {
        if (waited > seconds) return -1;
        usleep(step);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_program(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      double seconds, const std::string& exe) {
    RunResult result;
    ScratchDirectory scratch;
    std::string out_path = scratch.file("out"), err_path = scratch.file("err");
    int pid = start_program(arguments, environment, out_path, err_path, exe);
    result.status = wait_program(pid, seconds);
    if (result.status == -1) {
        kill(pid, SIGKILL);
        result.status = wait_program(pid, 10);
    }
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
               (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    // The server writes its number and then, separately, a newline; a write
    // into a pipe whose reader has gone is fatal to it. So read up to the
    // newline (or the end) before closing: stopping after the first read
    // killed the server about half the time, and the program met no display.
    char number[32] = "";
    ssize_t n = 0;
    while (n < (ssize_t)sizeof number - 1 && !memchr(number, '\n', (size_t)n)) {
        ssize_t got = read(fds[0], number + n, sizeof number - 1 - (size_t)n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        n += got;
    }
    close(fds[0]);
    if (n <= 0) {
        if (child > 0) waitpid(child, nullptr, 0);
        return;
    }
    number[n] = 0;
    pid = child;
    display = ":" + std::to_string(atoi(number));
}

VirtualDisplay::~VirtualDisplay() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
#endif

std::map<std::string, std::string> parse_state(const std::string& text) {
    std::map<std::string, std::string> state;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (size_t eq = line.find('='); eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
    return state;
}
