// Feeds arbitrary bytes to the visitor file reader. Whatever the file holds,
// loading must end, touch nothing out of bounds and leave the visitor's
// settings in range.
#include "base/settings.h"
#include "base/settings_testing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

std::string directory;

void clean_up() {
    remove(visitor_path());
    rmdir((directory + "/Orrelin").c_str());
    rmdir(directory.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The settings directory is fixed at first use: make it a private one.
    char pattern[] = "/tmp/orl-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    directory = pattern;
    unsetenv("APPDATA");
    setenv("XDG_CONFIG_HOME", pattern, 1);
    visitor_path();
    atexit(clean_up);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(visitor_path(), "wb");
    if (!file) abort();
    fwrite(data, 1, size, file);
    fclose(file);

    settings_reset();
    visitor_load();
    for (double value : {visitor.beats, visitor.flashes, visitor.sensitivity})
        if (!(value >= 0 && value <= 1)) abort();
    if (visitor.resolution > 1 || visitor.repeat > 1 || visitor.boxes_enabled > 1) abort();
    // The built-in tuning is never read from the file.
    if (settings.bloom != TUNING.bloom || settings.cycle_seconds != TUNING.cycle_seconds) abort();
    return 0;
}
