// Direct3D results, for every file that makes Direct3D calls: a failed call
// ends the program naming the call and the result.
#pragma once
#include "../types.h"

// A failed Direct3D call is fatal: "<call> failed <result>: <name>".
void d3d_check(long result, const char* call);
// Whether render surfaces may multisample in format with that sample count: they never do.
bool d3d_is_multisample_supported(u32 format, u32 samples);
