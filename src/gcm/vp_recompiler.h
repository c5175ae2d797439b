// Translation of the RSX transform (vertex) program into a vs_3_0 token stream.
#pragma once
#include "types.h"

class VertexShader;
struct VertexLoop;

// Fills the shader's shader_d3d, const_mapping, dx_const_used and loop_registers.
void vp_Recompile(VertexShader* vs);
// The register of a relatively addressed constant array of eight elements,
// spaced stride apart in both numberings.
u32 vp_MapConstant(VertexShader* vs, u32 base, i32 stride);
u32 vp_AddLoopRegister(VertexShader* vs, const VertexLoop* loop);
// How often a loop runs with the current constants (0 to 255).
u32 vp_LoopCount(VertexShader* vs, const VertexLoop* loop);
