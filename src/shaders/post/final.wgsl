// The full last pass: the character grid, ink on paper, inversion and the
// boxes' fills (final-looks.wgsl). The composite runs it over the whole frame
// when the grid and ink are both on, and otherwise only inside the boxes.
const LOOK_GRID = true;
const LOOK_INK = true;
const LOOK_BOXES = true;

#include "final-looks.wgsl"
