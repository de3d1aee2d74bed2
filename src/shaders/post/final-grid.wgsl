// The last pass for frames with the character grid over the whole frame and
// no ink; the boxes are the full pass's.
const LOOK_GRID = true;
const LOOK_INK = false;
const LOOK_BOXES = false;

#include "final-looks.wgsl"
