#include "../common.wgsl
"
