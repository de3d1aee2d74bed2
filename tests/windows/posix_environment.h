// setenv and unsetenv for the tests built for Windows, which has neither;
// included ahead of every test source there.
#pragma once

#include <cstdlib>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value);  // an empty value removes the variable
}

inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
