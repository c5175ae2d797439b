// The five RSX state objects, defined in one place so that they are built in
// this order before main and destroyed in the reverse order at exit: the
// shaders are given the sampler, which must exist first.
#include "gcm/pixel_shader.h"
#include "gcm/render_surface.h"
#include "gcm/texture_sampler.h"
#include "gcm/texture_transfer.h"
#include "gcm/vertex_shader.h"

TextureSampler g_texture_sampler;
VertexShader g_vertex_shader(&g_texture_sampler);
PixelShader g_pixel_shader(&g_texture_sampler);
TextureTransfer g_texture_transfer;
RenderSurface g_render_surface;
