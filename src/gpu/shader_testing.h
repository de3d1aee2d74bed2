// For tests only: setting a uniform the shader does not declare made an
// error. The piece itself reports such a name only under ORL_GPU_DEBUG.
#pragma once

#include "gpu/shader.h"

// Called for every uniform value set under a name the block's shader does
// not declare, instead of the report; null restores the report.
using UndeclaredUniformHook = void (*)(const Shader* shader, const char* name);
void shader_testing_on_undeclared(UndeclaredUniformHook hook);
