// The bench command: times each scene's frames and the window's fixed costs
// on a capture run (see capture.h) and prints a table, optionally as CSV.
#pragma once

#include <cstddef>
#include <cstdint>

int bench_main(int argc, char** argv);
// The bench's first line: pixel size, scene target size, batch length and count.
void bench_first_line(char* buffer, size_t size, int width, int height, const int32_t scene_size[2], int frames,
                      int runs);
