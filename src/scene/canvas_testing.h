// For tests and benchmarks only: the canvas's record (to look inside it),
// and a canvas over a table of kinds of the test's own (a longer one than
// the piece's, or one with a kind only a test has).
#pragma once

#include "scene/canvas_parts.h"

// canvas_init with `count` kinds (at most SCENE_CAPACITY) in place of
// SCENES; the table must outlive the canvas.
void canvas_init_with_kinds(Canvas* canvas, const Source* source, bool offline, double motion, SpritePath sprites,
                            const SceneKind* const* kinds, int count);
