// The one translation unit that compiles miniaudio's implementation.
#define MA_NO_GENERATION
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>
