// The bench's first line, worked out without running any batch.
#include "offline/bench.h"
#include "scene/canvas.h"

#include <gtest/gtest.h>

namespace {

TEST(Bench, FirstLineForTheDefaults) {
    // 1512 x 945 at ratio 2; the scene targets keep about 2560 x 1440 pixels.
    int32_t size[2];
    canvas_scene_size(3024, 1890, 1, size);
    char line[256];
    bench_first_line(line, sizeof line, 3024, 1890, size, 60, 25);
    EXPECT_STREQ(line, "3024×1890 canvas, scene targets 2429×1518, 60 frames, best of 25\n");
}

}  // namespace
