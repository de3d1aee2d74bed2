// Counting heap allocations made by our own code: calls to malloc, calloc,
// realloc and new whose caller lies in the test executable's text (our
// modules are linked into it statically; the GPU driver, SDL and the C++
// runtime live in shared libraries and are not counted). Linking this file
// replaces the allocator entry points for the whole test executable, which
// must not export its own symbols: its exported symbols are then exactly the
// standard templates that shared libraries call into, which are not counted.
#pragma once

// Resets the count and starts counting.
void allocation_count_start();
// Stops counting; gives the number of allocations since the start.
int allocation_count_stop();
// The first few counted callers, for a failure message: offsets into the
// executable for `addr2line -fCe EXECUTABLE OFFSET...`.
const char* allocation_count_callers();
