// The last pass for frames with ink over the whole frame and no character
// grid; the boxes are the full pass's.
const LOOK_GRID = false;
const LOOK_INK = true;
const LOOK_BOXES = false;

#include "final-looks.wgsl"
