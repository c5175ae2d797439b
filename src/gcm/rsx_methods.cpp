// The method table and the handlers of synchronisation, reports, interrupts,
// flips and clears. Records whose handler is not built yet are listed with
// their names and argument counts and no handler: their packets are ignored.
#include <windows.h>
#include <d3d9.h>
#include <cstring>
#include <utility>
#include "gcm/rsx_methods.h"
#include "cfg.h"
#include "gcm/gcm.h"
#include "gcm/pixel_shader.h"
#include "gcm/render_surface.h"
#include "gcm/rsx.h"
#include "gcm/vertex_shader.h"
#include "gcm/texture_cache.h"
#include "gcm/texture_sampler.h"
#include "gcm/texture_transfer.h"
#include "gcm/video.h"
#include "host/d3d.h"
#include "log.h"
#include "ppu/ppu_thread.h"

// One record for each method offset, indexed by the byte offset itself, so the slots between
// register offsets keep the empty record. rsx_InitMethodTable fills it before the first packet and
// rsx_GetMethod hands out pointers into it. A record's handler is an instance of method or
// unit_method, which swaps the packet's words to host order and calls the rsx_ function; those
// functions either drive the device at once or keep state for a later draw or clear.
static RsxMethod s_methods[RSX_METHOD_MAX];
// Storage for the second forms of methods that share an offset. rsx_InitMethodTable takes 18
// entries in order: one vertex file form, one 2D surface form and sixteen texture units.
// RSX_LINKED_MAX has to cover them, since nothing checks the index at run time.
static RsxMethod s_linked[RSX_LINKED_MAX];

// Shared by every record without a table row; such a record also has a null handler and takes no
// arguments.
static const char UNKNOWN_NAME[] = "Unknown";

// Handler state.
static u32 s_semaphore_offset;
// Passed to the device as it stands, so it is read as a D3DCOLOR: alpha in the top byte, then red,
// green and blue.
static u32 s_color_clear_value;
// With a 24-bit depth format the upper 24 bits are depth and the low byte is stencil, so this
// default means depth 1.0 and stencil 0.
static u32 s_zstencil_clear_value = 0xFFFFFF00;
// Both formats are copies of what SetSurfaceFormat last gave; rsx_ClearSurface needs them to
// decode the clear values.
static u32 s_surface_color_format;
static u32 s_surface_depth_format;
// Zero also when the guest's rectangle covers the whole surface, so that a clear can then pass no
// rectangle at all.
static u8 s_scissor_enabled;
// In surface pixels, already scaled and clamped, with right and bottom exclusive. It has a meaning
// only while s_scissor_enabled is set.
static RECT s_scissor_rect;
// The two face values are kept as the guest sent them and are neither checked nor sent until
// rsx_SetCullFaceEnable combines them into one Direct3D cull mode.
static u32 s_front_face = 0x901;
static u32 s_cull_face = 0x405;
// Enable, factor and bias are kept apart because the value sent also depends on the bound depth
// buffer and must be worked out again when that changes.
static u8 s_polygon_offset_enabled;
static float s_polygon_offset_factor;
static float s_polygon_offset_bias;

enum : u32
{
    REPORT_HANDLE_LOCAL = 0x66626660,
    REPORT_HANDLE_MAIN = 0xBAD68000,
    REPORT_OFFSET_MASK = 0xFFFFFF,
    FLIP_QUEUED = 0x80000000,
    FLIP_ID_MASK = 0xFF,
    CLEAR_Z = 0x01,
    CLEAR_STENCIL = 0x02,
    CLEAR_COLOR = 0xF0,
    // Viewport and scissor words that mean "the whole 4096 x 4096 range".
    RECT_DEFAULT = 0x10000000,
    // The face and comparison values are the OpenGL enumerants, which lets rsx_compare translate a
    // function by its distance from FUNC_NEVER.
    FRONT_CW = 0x900,
    FRONT_CCW = 0x901,
    CULL_FRONT = 0x404,
    CULL_BACK = 0x405,
    FUNC_NEVER = 0x200,
    FUNC_LESS = 0x201,
    FUNC_ALWAYS = 0x207,
};

// The pointer may be used only while the calling thread holds the device. It is read again for
// each call and not kept, because rsx_Flip gives the device away and takes it back in the middle
// of a handler. Callers test cfg_get_no_rsx before they use it.
static IDirect3DDevice9* device() { return (IDirect3DDevice9*)g_rsx->GetDevice(); }

static void check(HRESULT result, const char* call)
{
    d3d_check(result, call);
}

// Reads the bits of a word as a float, so 0x3F800000 gives 1.0. The word must already be in host
// order; memcpy avoids the aliasing rules that a pointer cast would break.
static float as_float(u32 v)
{
    float f;
    memcpy(&f, &v, 4);
    return f;
}

// SetRenderState takes a DWORD even for float states and expects the float's bits there; a plain
// conversion would turn 1.0 into the integer 1.
static DWORD float_bits(float f)
{
    DWORD v;
    memcpy(&v, &f, 4);
    return v;
}

// The render states of this file go through here, so handlers can run without a device when
// cfg_get_no_rsx is set. Arguments are still worked out before the call, so an unknown blend
// factor or stencil operation ends in FATAL in that mode too.
static void set_render_state(D3DRENDERSTATETYPE state, DWORD value)
{
    if (cfg_get_no_rsx())
        return;
    check(device()->SetRenderState(state, value), "g_rsx->device->SetRenderState(state, value)");
}

// Methods that do nothing.

static void rsx_DoNothing1(u32) {}
// Serves both tables: as a single method it takes two words, as a family method the unit index and
// one word. Each do-nothing function needs the right parameter count because the static_asserts
// compare it with the table row.
static void rsx_DoNothing2(u32, u32) {}
static void rsx_DoNothing3(u32, u32, u32) {}
static void rsx_DoNothing8(const u32*, const u32*) {}

// Synchronisation, reports and interrupts.

static void rsx_SetReference(u32 v)
{
    g_rsx->WriteControlRegister(RSX_CONTROL_REF, v);
}

// SetSemaphoreOffsetNv and SetSemaphoreOffset both lead here, so acquires and releases share one
// offset and the latest one set counts.
static void rsx_SetSemaphoreOffset(u32 offset)
{
    s_semaphore_offset = offset;
}

// The word reached this handler in host order. Swapping it again restores the byte order it had in
// the packet, which is how guest memory holds a label.
static void rsx_SetSemaphoreAcquire(u32 v)
{
    gcm_WaitLabel(s_semaphore_offset, __builtin_bswap32(v));
}

static void rsx_SetSemaphoreRelease(u32 v)
{
    gcm_WriteLabel(s_semaphore_offset, __builtin_bswap32(v));
}

// This release exchanges bytes 0 and 2 of the value before storing it. For example 0x11223344
// becomes 0x11443322, and the final swap to guest order gives 0x22334411. rsx_SetSemaphoreRelease
// stores its value without that exchange.
static void rsx_SetSemaphoreWriteBackEnd(u32 v)
{
    u32 swapped = (v & 0xFF00FF00) | (v & 0xFF) << 16 | (v >> 16 & 0xFF);
    gcm_WriteLabel(s_semaphore_offset, __builtin_bswap32(swapped));
}

static void rsx_SetContextDmaReport(u32 handle)
{
    if (handle == REPORT_HANDLE_LOCAL)
        gcm_SetReportLocation(GCM_LOCATION_LOCAL);
    else if (handle == REPORT_HANDLE_MAIN)
        gcm_SetReportLocation(GCM_LOCATION_MAIN);
    else
        FATAL("unknown report handle\n");
}

// Nanoseconds of the PPU time base, the whole seconds and the rest apart so
// that neither the product overflows nor the fraction is lost.
u64 rsx_ReportTime()
{
    // With 250 ticks at 100 per second the first term gives 2 seconds and the remainder 50 gives
    // 500000000, together 2500000000 ns. Multiplying the ticks directly would pass 64 bits after
    // about 18 billion of them.
    u64 tb = ppu_get_timebase(), frequency = ppu_get_timebase_frequency();
    return tb / frequency * 1000000000ull + tb % frequency * 1000000000ull / frequency;
}

// Writes a 16-byte record: the time as a big-endian 64-bit number, then eight zero bytes, so
// whatever the report counts reads as 0. The low 24 bits of the word are the offset and the top
// byte is ignored.
static void rsx_GetReport(u32 w)
{
    u8* report = gcm_GetReportHost(w & REPORT_OFFSET_MASK);
    u64 time = __builtin_bswap64(rsx_ReportTime());
    memcpy(report, &time, 8);
    memset(report + 8, 0, 8);
}

static void rsx_DriverInterrupt(u32 v)
{
    gcm_DriverInterrupt(v);
}

// Bit 31 chooses the path and the low byte is the buffer: 0x80000003 processes the prepared flip
// of buffer 3, while 0x00000003 shows buffer 3 at once and hands the device to the frame loop.
static void rsx_Flip(u32 w)
{
    // Has to come before the flip: the reset sends device state, and Flip closes the frame in
    // which this thread may use the device.
    rsx_ResetRenderState();
    u32 id = w & FLIP_ID_MASK;
    if (w & FLIP_QUEUED) {
        if (!g_rsx->ProcessFlipBuffer(id))
            FATAL("!g_rsx->ProcessFlipBuffer(%u)\n", id);
        // A queued flip returns with the device still held, as this path does not release it here.
        return;
    }
    g_rsx->Flip(id);
    // The device goes back to the host until its next frame.
    g_rsx->ReleaseDevice();
    // Waits for the next open frame, so the commands behind the flip run in that frame. It also
    // restores the hold that was in force when the handler began, which keeps the later release
    // balanced.
    g_rsx->AcquireDevice();
}

// Render state.

// Comparison functions NEVER to ALWAYS; anything else gives 0.
static DWORD rsx_compare(u32 func)
{
    // Both lists run in the same order, so only the base changes: 0x203 is three past FUNC_NEVER
    // and gives D3DCMP_NEVER + 3, which is D3DCMP_LESSEQUAL. The 0 for other input is not a valid
    // D3DCMPFUNC value.
    return func >= FUNC_NEVER && func <= FUNC_ALWAYS ? func - FUNC_NEVER + D3DCMP_NEVER : 0;
}

// A value other than 0 or 1 leaves the current state alone, whereas the other enables here take
// any non-zero word as on.
static void rsx_SetAlphaTestEnable(u32 v)
{
    if (v == 0 || v == 1)
        set_render_state(D3DRS_ALPHATESTENABLE, v);
}

static void rsx_SetAlphaFunc(u32 func, u32 ref)
{
    set_render_state(D3DRS_ALPHAFUNC, rsx_compare(func));
    set_render_state(D3DRS_ALPHAREF, ref);
}

// The alpha factors and operation are always given apart from the colour
// ones, so blending is always separate.
static void rsx_SetBlendEnable(u32 v)
{
    set_render_state(D3DRS_ALPHABLENDENABLE, v != 0);
    set_render_state(D3DRS_SEPARATEALPHABLENDENABLE, v != 0);
}

// message must be a format string with one place for the factor, since it goes straight to FATAL.
// Only the four factors listed are translated.
static DWORD rsx_blend_factor(u32 factor, const char* message)
{
    switch (factor) {
    case 0: return D3DBLEND_ZERO;
    case 1: return D3DBLEND_ONE;
    case 0x0302: return D3DBLEND_SRCALPHA;
    case 0x0303: return D3DBLEND_INVSRCALPHA;
    default: FATAL(message, factor);
    }
}

// Each word holds the colour factor in its low half and the alpha factor in its high half. So
// 0x03020302 gives source alpha for both, and 0x00000001 gives one for colour and zero for alpha.
static void rsx_SetBlendFuncSfactorDfactor(u32 s, u32 d)
{
    set_render_state(D3DRS_SRCBLEND, rsx_blend_factor(s & 0xFFFF, "unknown sfcolor: %x\n"));
    set_render_state(D3DRS_SRCBLENDALPHA, rsx_blend_factor(s >> 16, "unknown sfalpha: %x\n"));
    set_render_state(D3DRS_DESTBLEND, rsx_blend_factor(d & 0xFFFF, "unknown dfcolor: %x\n"));
    set_render_state(D3DRS_DESTBLENDALPHA, rsx_blend_factor(d >> 16, "unknown dfalpha: %x\n"));
}

static DWORD rsx_blend_op(u32 op, const char* message)
{
    switch (op) {
    case 0x8006: return D3DBLENDOP_ADD;
    case 0x8007: return D3DBLENDOP_MIN;
    default: FATAL(message, op);
    }
}

// Split like the blend factors, colour low and alpha high: 0x80068006 means addition for both.
static void rsx_SetBlendEquation(u32 e)
{
    set_render_state(D3DRS_BLENDOP, rsx_blend_op(e & 0xFFFF, "unknown color: %x\n"));
    set_render_state(D3DRS_BLENDOPALPHA, rsx_blend_op(e >> 16, "unknown alpha: %x\n"));
}

// The guest gives each channel a byte and only the lowest bit of that byte counts: 0x01010101
// writes all four channels, 0x00010000 red alone. Direct3D packs its four flags in another order,
// so each is translated by itself.
static void rsx_SetColorMask(u32 m)
{
    DWORD channels = 0;
    if (m & 1u << 16)
        channels |= D3DCOLORWRITEENABLE_RED;
    if (m & 1u << 8)
        channels |= D3DCOLORWRITEENABLE_GREEN;
    if (m & 1u)
        channels |= D3DCOLORWRITEENABLE_BLUE;
    if (m & 1u << 24)
        channels |= D3DCOLORWRITEENABLE_ALPHA;
    set_render_state(D3DRS_COLORWRITEENABLE, channels);
}

static void rsx_SetStencilTestEnable(u32 v)
{
    set_render_state(D3DRS_STENCILENABLE, v != 0);
}

static void rsx_SetStencilMask(u32 m)
{
    set_render_state(D3DRS_STENCILWRITEMASK, m);
}

static void rsx_SetStencilFuncRefMask(u32 func, u32 ref, u32 mask)
{
    // Checked before the call because rsx_compare would quietly turn an unknown function into 0.
    if (func < FUNC_NEVER || func > FUNC_ALWAYS)
        FATAL("unknown func %u", func);
    set_render_state(D3DRS_STENCILFUNC, rsx_compare(func));
    set_render_state(D3DRS_STENCILREF, ref);
    set_render_state(D3DRS_STENCILMASK, mask);
}

static DWORD rsx_stencil_op(u32 op, const char* message)
{
    switch (op) {
    case 0x1E00: return D3DSTENCILOP_KEEP;
    case 0: return D3DSTENCILOP_ZERO;
    case 0x1E01: return D3DSTENCILOP_REPLACE;
    // The 0x1E02 and 0x1E03 operations stop at the ends of the stencil range, which Direct3D marks
    // with SAT; 0x8507 and 0x8508 wrap around instead.
    case 0x1E02: return D3DSTENCILOP_INCRSAT;
    case 0x1E03: return D3DSTENCILOP_DECRSAT;
    case 0x150A: return D3DSTENCILOP_INVERT;
    case 0x8507: return D3DSTENCILOP_INCR;
    case 0x8508: return D3DSTENCILOP_DECR;
    default: FATAL(message, op);
    }
}

static void rsx_SetStencilOpFailZFailZPass(u32 fail, u32 zfail, u32 zpass)
{
    // All three operations are translated before any is sent, so an unknown one stops here without
    // leaving the device half changed.
    DWORD f = rsx_stencil_op(fail, "unknown sfail %u\n");
    DWORD zf = rsx_stencil_op(zfail, "unknown dfail %u\n");
    DWORD zp = rsx_stencil_op(zpass, "unknown dpass %u\n");
    set_render_state(D3DRS_STENCILFAIL, f);
    set_render_state(D3DRS_STENCILZFAIL, zf);
    set_render_state(D3DRS_STENCILPASS, zp);
}

// Only the off setting is supported. A guest that turns two-sided stencil on is stopped, as the
// stencil handlers send one set of states for both faces.
static void rsx_SetTwoSidedStencilTestEnable(u32 v)
{
    if (v)
        FATAL("two side stencil enable\n");
}

static void rsx_SetTwoSideLightEnable(u32 v)
{
    if (v)
        FATAL("two side light enable\n");
}

static void rsx_SetShadeMode(u32 mode)
{
    if (mode == 0x1D00)
        set_render_state(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    else if (mode == 0x1D01)
        set_render_state(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    else
        FATAL("unknown shade mode: %x\n", mode);
}

static void rsx_SetDepthTestEnable(u32 v)
{
    set_render_state(D3DRS_ZENABLE, v ? D3DZB_TRUE : D3DZB_FALSE);
}

static void rsx_SetDepthMask(u32 v)
{
    set_render_state(D3DRS_ZWRITEENABLE, v ? TRUE : FALSE);
}

static void rsx_SetDepthFunc(u32 func)
{
    set_render_state(D3DRS_ZFUNC, rsx_compare(func));
}

static void rsx_SetLineSmoothEnable(u32 v)
{
    set_render_state(D3DRS_ANTIALIASEDLINEENABLE, v != 0);
}

// Direct3D 9 has a single fill mode for front and back faces, so the guest's front mode decides
// both.
static void rsx_SetFrontPolygonMode(u32 mode)
{
    switch (mode) {
    case 0x1B00: set_render_state(D3DRS_FILLMODE, D3DFILL_POINT); break;
    case 0x1B01: set_render_state(D3DRS_FILLMODE, D3DFILL_WIREFRAME); break;
    case 0x1B02: set_render_state(D3DRS_FILLMODE, D3DFILL_SOLID); break;
    default: FATAL("invalid mode %x\n", mode);
    }
}

static void rsx_SetFrontFace(u32 v)
{
    s_front_face = v;
}

static void rsx_SetCullFace(u32 v)
{
    s_cull_face = v;
}

// Leaves s_cull_face and s_front_face as they are, so a later rsx_SetCullFaceEnable works from the
// same faces.
void rsx_DisableCulling()
{
    set_render_state(D3DRS_CULLMODE, D3DCULL_NONE);
}

// Direct3D is told which winding to drop, not which face, so the culled face and the front winding
// are combined. With the defaults, back faces culled and counter-clockwise in front, the back
// faces are clockwise and the result is D3DCULL_CW. Changing either input alone swaps the result.
static void rsx_SetCullFaceEnable(u32 v)
{
    if (!v) {
        rsx_DisableCulling();
        return;
    }
    if (s_cull_face != CULL_FRONT && s_cull_face != CULL_BACK)
        FATAL("unknown cull_mode %x\n", s_cull_face);
    bool front = s_cull_face == CULL_FRONT;
    if (s_front_face == FRONT_CCW)
        set_render_state(D3DRS_CULLMODE, front ? D3DCULL_CCW : D3DCULL_CW);
    else if (s_front_face == FRONT_CW)
        set_render_state(D3DRS_CULLMODE, front ? D3DCULL_CW : D3DCULL_CCW);
    else
        FATAL("unknown front_face %x\n", s_front_face);
}

// Takes values already in Direct3D's units and does not touch the remembered guest offset, so the
// next rsx_apply_polygon_offset replaces what is set here.
void rsx_ApplyPolygonOffset(float factor, float bias)
{
    set_render_state(D3DRS_SLOPESCALEDEPTHBIAS, float_bits(factor));
    set_render_state(D3DRS_DEPTHBIAS, float_bits(bias));
}

// Direct3D adds its bias to depths of the range 0 to 1; the guest's bias
// counts steps of the bound depth buffer.
static void rsx_apply_polygon_offset()
{
    // The division turns steps into a depth: with 65535 steps, a guest bias of 2 becomes 2 /
    // 65535, about 0.00003. The factor is a slope scale and needs no such change. Zeros are sent
    // when disabled because Direct3D has no separate switch for the offset.
    if (s_polygon_offset_enabled)
        rsx_ApplyPolygonOffset(s_polygon_offset_factor,
                               s_polygon_offset_bias / (float)surface_GetDepthSteps());
    else
        rsx_ApplyPolygonOffset(0.0f, 0.0f);
}

static void rsx_SetPolygonOffsetFillEnable(u32 v)
{
    s_polygon_offset_enabled = v != 0;
    rsx_apply_polygon_offset();
}

// The values are remembered even while the offset is disabled; the device then still gets zeros,
// and enabling it later brings them into use.
static void rsx_SetSetPolygonOffsetFactorBias(u32 factor, u32 bias)
{
    s_polygon_offset_factor = as_float(factor);
    s_polygon_offset_bias = as_float(bias);
    rsx_apply_polygon_offset();
}

// Direct3D keeps the depth range and the viewport rectangle in one structure, so the current one
// is read first and only the two depths change. rsx_SetViewportHorizontalVertical does the reverse
// and keeps the depths.
void rsx_SetDepthRange(float min, float max)
{
    if (cfg_get_no_rsx())
        return;
    D3DVIEWPORT9 viewport;
    check(device()->GetViewport(&viewport), "g_rsx->device->GetViewport(&viewport)");
    viewport.MinZ = min;
    viewport.MaxZ = max;
    check(device()->SetViewport(&viewport), "g_rsx->device->SetViewport(&viewport)");
}

static void rsx_SetClipMinMax(u32 min, u32 max)
{
    rsx_SetDepthRange(as_float(min), as_float(max));
}

// A rectangle of the guest's pixels scaled to the surface's and clamped to it,
// so that Direct3D never sees one that reaches past the surface.
struct ScaledRect
{
    u32 left, top, right, bottom;
};

// Each word has the start in its low half and the size in its high half. With h = 0x05000000, a
// scale of 2 and a surface 1920 wide, left is 0 and right is 2560, cut to 1920. Both edges are
// clamped to the same limit, so right is never below left; a rectangle wholly past the surface
// comes out empty.
static ScaledRect rsx_scaled_rect(u32 h, u32 v)
{
    u32 sx = surface_GetScaleX(), sy = surface_GetScaleY();
    u32 width = surface_GetWidth(), height = surface_GetHeight();
    // Start plus size can reach 131070 before scaling, so the products are made in 64 bits and
    // narrowed only after the clamp.
    u64 left = (u64)(h & 0xFFFF) * sx, right = ((u64)(h & 0xFFFF) + (h >> 16)) * sx;
    u64 top = (u64)(v & 0xFFFF) * sy, bottom = ((u64)(v & 0xFFFF) + (v >> 16)) * sy;
    ScaledRect r;
    r.left = (u32)(left < width ? left : width);
    r.right = (u32)(right < width ? right : width);
    r.top = (u32)(top < height ? top : height);
    r.bottom = (u32)(bottom < height ? bottom : height);
    return r;
}

static void rsx_SetViewportHorizontalVertical(u32 h, u32 v)
{
    // This test must precede the size check: rsx_ResetRenderState sends these words before it
    // calls surface_SetSize, when the surface may still have no size. The device's rectangle then
    // stays as it is.
    if (h == RECT_DEFAULT && v == RECT_DEFAULT)
        return;
    if (surface_GetWidth() == 0 || surface_GetHeight() == 0)
        FATAL("viewport without render target\n");
    if (cfg_get_no_rsx())
        return;
    ScaledRect r = rsx_scaled_rect(h, v);
    D3DVIEWPORT9 viewport;
    check(device()->GetViewport(&viewport), "g_rsx->device->GetViewport(&viewport)");
    viewport.X = r.left;
    viewport.Y = r.top;
    viewport.Width = r.right - r.left;
    viewport.Height = r.bottom - r.top;
    // The whole surface is sent too: the device may still hold a smaller viewport.
    check(device()->SetViewport(&viewport), "g_rsx->device->SetViewport(&viewport)");
}

// Keeps the rectangle for rsx_ClearSurface as well as giving it to the device. Because it is
// scaled with the current surface, the surface's size has to be known before a rectangle other
// than the default arrives.
static void rsx_SetScissorHorizontalVertical(u32 h, u32 v)
{
    if (h == RECT_DEFAULT && v == RECT_DEFAULT) {
        s_scissor_enabled = 0;
        return;
    }
    s_scissor_enabled = 1;
    if (surface_GetWidth() == 0 || surface_GetHeight() == 0)
        FATAL("no render target\n");
    ScaledRect r = rsx_scaled_rect(h, v);
    // A rectangle that covers everything after scaling and clamping counts as no scissor, just
    // like the default words.
    if (r.left == 0 && r.top == 0 && r.right == surface_GetWidth() && r.bottom == surface_GetHeight()) {
        s_scissor_enabled = 0;
        return;
    }
    s_scissor_rect = RECT{(LONG)r.left, (LONG)r.top, (LONG)r.right, (LONG)r.bottom};
    if (cfg_get_no_rsx())
        return;
    check(device()->SetScissorRect(&s_scissor_rect), "g_rsx->device->SetScissorRect(&scissor)");
}

static void rsx_SetFrequencyDividerOperation(u32 v)
{
    g_vertex_shader.frequency_divider = v;
}

// Surfaces.

static void rsx_SetContextDmaColorA(u32 handle)
{
    g_render_surface.SetLocationA((u8)handle);
}

static void rsx_SetContextDmaColorB(u32 handle)
{
    g_render_surface.SetLocationB((u8)handle);
}

static void rsx_SetContextDmaColorZ(u32 handle)
{
    g_render_surface.SetLocationZ((u8)handle);
}

// One location serves both surfaces and comes from the first word. The second word is dropped, but
// its parameter keeps the argument count at two.
static void rsx_SetContextDmaColorCD(u32 handle2, u32)
{
    g_render_surface.SetLocationCD((u8)handle2);
}

// Splits the first word into bit fields; the last two are base-two logarithms. For example
// 0x0A0A0148 gives colour format 8, depth format 2, then 1, 0, 1024 and 1024. The two formats are
// also kept here for the clear.
static void rsx_SetSurfaceFormat(u32 f, u32 pitch0, u32 offset0, u32 depth_offset, u32 offset1, u32 pitch1)
{
    s_surface_color_format = f & 0x1F;
    s_surface_depth_format = f >> 5 & 7;
    g_render_surface.SetFormat((u8)(f & 0x1F), (u8)(f >> 5 & 7), (u8)(f >> 8 & 15), (u8)(f >> 12 & 15),
                               (u16)(1u << (f >> 16 & 0x1F)), (u16)(1u << (f >> 24 & 0x1F)), pitch0, offset0,
                               depth_offset, offset1, pitch1);
}

static void rsx_SetSurfacePitchZ(u32 pitch)
{
    g_render_surface.SetPitchZ(pitch);
}

static void rsx_SetSurfacePitchCDoffsetCD(u32 pitch2, u32 pitch3, u32 offset2, u32 offset3)
{
    g_render_surface.SetPitchOffsetCD(pitch2, pitch3, offset2, offset3);
}

// The low halves of both words go first, then the high halves: h = 0x05000000 and v = 0x02D00000
// pass 0, 0, 1280, 720.
static void rsx_SetSurfaceClipHorizontalVertical(u32 h, u32 v)
{
    g_render_surface.SetClip((u16)h, (u16)v, (u16)(h >> 16), (u16)(v >> 16));
}

static void rsx_SetWindowOffset(u32 w)
{
    g_render_surface.SetWindowOffset((u16)w, (u16)(w >> 16));
}

// The word itself is not used. The method marks the point at which the surface described by the
// preceding methods is set up and bound.
static void rsx_SetShaderWindow(u32)
{
    g_render_surface.Setup();
    // The bias follows the depth buffer just bound.
    rsx_apply_polygon_offset();
}

// Clears.

static void rsx_SetColorClearValue(u32 v)
{
    s_color_clear_value = v;
}

static void rsx_SetZStencilClearValue(u32 v)
{
    s_zstencil_clear_value = v;
}

// Direct3D refuses to clear a depth buffer or stencil that is not there: a
// surface set up without depth (pitch 64) binds none, and a 16-bit one has
// no stencil. Only what is bound is cleared.
static DWORD bound_clear_flags(DWORD flags)
{
    if (!(flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
        return flags;
    // GetDepthStencilSurface fails when no depth surface is bound, which is an ordinary case here
    // and not an error, so it does not go through check.
    IDirect3DSurface9* depth = nullptr;
    if (FAILED(device()->GetDepthStencilSurface(&depth)) || !depth)
        return flags & ~(D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL);
    D3DSURFACE_DESC desc;
    HRESULT result = depth->GetDesc(&desc);
    // The query added a reference. It is given back before the result is checked, so no later path
    // can leave the surface held.
    depth->Release();
    check(result, "depth->GetDesc(&desc)");
    if (desc.Format == D3DFMT_D16)
        flags &= ~D3DCLEAR_STENCIL;
    return flags;
}

// Decodes the guest's clear mask and values, then clears what is bound. The mask and format checks
// come before the cfg_get_no_rsx test, so an unsupported clear is reported even without a device.
static void rsx_ClearSurface(u32 mask)
{
    DWORD flags = 0;
    if (mask & CLEAR_Z)
        flags |= D3DCLEAR_ZBUFFER;
    if (mask & CLEAR_STENCIL)
        flags |= D3DCLEAR_STENCIL;
    // A Direct3D clear writes all channels of the target, so the four colour bits are accepted
    // only together: 0xF3 clears colour, depth and stencil, while 0x10 ends in FATAL.
    if ((mask & CLEAR_COLOR) == CLEAR_COLOR)
        flags |= D3DCLEAR_TARGET;
    else if (mask & CLEAR_COLOR)
        FATAL("rsx_ClearSurface(): unsupported mask %x\n", mask);
    if (s_surface_color_format != 0 && s_surface_color_format != 8)
        FATAL("ClearSurface: Unknown color format %u\n", s_surface_color_format);
    float depth;
    DWORD stencil;
    switch (s_surface_depth_format) {
    case 0:
    case 2:
        // With 24-bit depth, 0x80000040 splits into stencil 0x40 and depth 0x800000 / 16777215,
        // just over 0.5. The 16-bit case below takes its depth from the low half and has no
        // stencil.
        stencil = s_zstencil_clear_value & 0xFF;
        depth = (float)((s_zstencil_clear_value >> 8) / 16777215.0);
        break;
    case 1:
        stencil = 0;
        depth = (float)((s_zstencil_clear_value & 0xFFFF) / 65535.0);
        break;
    default:
        FATAL("ClearSurface: Unknown depth-stencil format %u\n", s_surface_depth_format);
    }
    if (cfg_get_no_rsx())
        return;
    flags = bound_clear_flags(flags);
    // Nothing may be left, for an empty mask or a depth clear without a depth buffer, and Direct3D
    // rejects a clear with no flags.
    if (!flags)
        return;
    // RECT and D3DRECT are both four LONGs in the order left, top, right, bottom, which is what
    // makes the cast valid. Without a rectangle the clear covers the device's current viewport.
    if (s_scissor_enabled)
        check(device()->Clear(1, (const D3DRECT*)&s_scissor_rect, flags, s_color_clear_value, depth, stencil),
              "device->Clear(1, &scissor, flags, color, depth, stencil)");
    else
        check(device()->Clear(0, nullptr, flags, s_color_clear_value, depth, stencil),
              "device->Clear(0, NULL, flags, color, depth, stencil)");
}

// Vertex state and draws.

static u32 s_draw_mode;

// The word is cut from the top into 16, 8, 4 and 4 bits: 0x00002032 passes 0, 0x20, 3 and 2.
static void rsx_SetVertexDataArrayFormat(u32 i, u32 w)
{
    g_vertex_shader.SetAttribFormat((u8)i, (u16)(w >> 16), (u8)(w >> 8), (u8)(w >> 4 & 15), (u8)(w & 15));
}

// Bit 31 is passed apart from the offset, so 0x80001000 gives 1 and 0x1000.
static void rsx_SetVertexDataArrayOffset(u32 i, u32 w)
{
    g_vertex_shader.SetAttribOffset((u8)i, (u8)(w >> 31), w & 0x7FFFFFFF);
}

static void rsx_SetVertexData4f(u32 i, u32 x, u32 y, u32 z, u32 w)
{
    g_vertex_shader.SetAttribConstant((u8)i, as_float(x), as_float(y), as_float(z), as_float(w));
}

static void rsx_SetVertexAttribInputMask(u32 mask)
{
    g_vertex_shader.SetInputMask(mask);
}

static void rsx_SetTransformProgramLoadStart(u32 load, u32 start)
{
    g_vertex_shader.SetLoadStart(load, start);
}

// A counted block: words points into the packet, still big-endian, because run does not swap the
// words of this form.
static void rsx_SetTransformProgram(u32 count, const u32* words)
{
    g_vertex_shader.LoadProgram(count, words);
}

// The first word is the start constant and is swapped here; the others are passed on in guest
// order. A count of 0 must not get further, as count - 1 would wrap to a huge length.
static void rsx_SetTransformConstantLoad(u32 count, const u32* words)
{
    if (count == 0)
        FATAL("SetTransformConstantLoad without its start constant\n");
    g_vertex_shader.LoadConstants(__builtin_bswap32(words[0]), count - 1, words + 1);
}

// Bits from 4 up are limited to 255 before they are narrowed to a byte; otherwise 0x1000, which
// shifts to 256, would arrive as 0.
static void rsx_SetIndexArrayOffsetFormat(u32 offset, u32 f)
{
    g_vertex_shader.SetIndexArray(offset, f & 15, (u8)(f >> 4 > 255 ? 255 : f >> 4));
}

static void rsx_SetRestartIndexEnable(u32 v)
{
    g_vertex_shader.restart_index_enabled = v != 0;
}

static void rsx_SetRestartIndex(u32 v)
{
    g_vertex_shader.restart_index = v;
}

// Only records a range; the drawing happens when rsx_SetBeginEnd gets 0. The low 24 bits are the
// first vertex and the top byte is the count less one, so 0xFF000000 adds 256 vertices from 0.
static void rsx_DrawArrays(u32 w)
{
    g_vertex_shader.indexed = 0;
    g_vertex_shader.inline_array = 0;
    g_vertex_shader.AddDraw(w & 0xFFFFFF, (w >> 24) + 1);
}

static void rsx_DrawIndexArray(u32 w)
{
    g_vertex_shader.indexed = 1;
    g_vertex_shader.inline_array = 0;
    g_vertex_shader.AddDraw(w & 0xFFFFFF, (w >> 24) + 1);
}

// A raw handler: the table promises one argument, but the true length stands in the header, above
// bit 18, once the non-increment flag is masked off. Header 0x40401818 means 16 words. The second
// parameter is unused and exists so that the argument count comes out as 1.
static u32 rsx_SetDrawInlineArray(const u32* header, u32)
{
    u32 count = (__builtin_bswap32(header[0]) & 0xBFFFFFFF) >> 18;
    // The length comes from the guest, so it is compared with the words really readable before any
    // is touched. Zero is refused as well, since the result count - 1 would wrap.
    if (count == 0 || count > g_rsx->RawRoom())
        FATAL("SetDrawInlineArray: %u words, only %u in the buffer\n", count, g_rsx->RawRoom());
    g_vertex_shader.indexed = 0;
    g_vertex_shader.inline_array = 1;
    g_vertex_shader.AddInline(header + 1, count);
    // Reports the words read beyond the one argument that the table already accounts for.
    return count - 1;
}

static void rsx_draw(D3DPRIMITIVETYPE type, u32 first, u32 primitives)
{
    if (cfg_get_no_rsx())
        return;
    check(device()->DrawPrimitive(type, first, primitives), "g_rsx->device->DrawPrimitive(type, first, primitives)");
}

// A non-zero mode begins a draw: it binds textures and shaders and remembers the mode. Zero ends
// it: the vertices gathered since then are built into a buffer and drawn. An end without a begin
// finds mode 0 and stops in FATAL.
static void rsx_SetBeginEnd(u32 mode)
{
    if (mode != 0) {
        g_texture_sampler.Apply();
        g_vertex_shader.Bind();
        g_pixel_shader.Bind();
        s_draw_mode = mode;
        return;
    }
    // m is the vertex count as gathered, n the count after the restart indices have been dealt
    // with. The smallest-size test uses m, while the number of primitives comes from n.
    u32 m = g_vertex_shader.vertex_count;
    g_vertex_shader.CountRestartIndices((i32)s_draw_mode);
    u32 n = g_vertex_shader.vertex_count;
    bool drawn = false;
    u32 p = 0;
    D3DPRIMITIVETYPE type = D3DPT_POINTLIST;
    // p is the primitive count Direct3D wants, not a vertex count: 7 vertices give 2 list
    // triangles, 6 give a strip of 4 and 8 give 2 quads. The strips test n before subtracting
    // because an unsigned 0 - 1 would wrap.
    switch (s_draw_mode) {
    case 2: drawn = m > 0; type = D3DPT_LINELIST; p = n / 2; break;
    case 3: drawn = m > 0; type = D3DPT_LINESTRIP; p = n ? n - 1 : 0; break;
    case 4: drawn = m > 0; type = D3DPT_LINESTRIP; p = n ? n - 1 : 0; break;
    case 5: drawn = m > 2; type = D3DPT_TRIANGLELIST; p = n / 3; break;
    case 6: drawn = m > 1; type = D3DPT_TRIANGLESTRIP; p = n > 2 ? n - 2 : 0; break;
    case 8: drawn = m > 3; type = D3DPT_TRIANGLEFAN; p = n / 4; break;
    default: FATAL("Unknown draw mode %d\n", (int)s_draw_mode);
    }
    // Indexed draws take this path too and nothing here sends indices, so BuildVertexBuffer has to
    // leave the vertices in drawing order.
    if (drawn && p) {
        g_vertex_shader.BuildVertexBuffer();
        // Direct3D 9 has no quads. Each one is drawn by itself as a fan of two triangles over its
        // four vertices, so quad 1 starts at vertex 4.
        if (s_draw_mode == 8)
            for (u32 k = 0; k < p; k++)
                rsx_draw(type, 4 * k, 2);
        else
            rsx_draw(type, 0, p);
    }
    // The clean-up runs even when nothing was drawn, so an empty begin and end pair still finishes
    // its draw state.
    g_texture_sampler.ClearUsed();
    g_vertex_shader.EndDraw();
    g_pixel_shader.EndDraw();
    s_draw_mode = 0;
}

// Fragment program state.

static void rsx_SetShaderProgram(u32 w)
{
    g_pixel_shader.SetProgram(w & ~15u, (w & 15) - 1);
}

static void rsx_SetFogMode(u32 mode)
{
    g_pixel_shader.SetFogMode(mode);
}

static void rsx_SetFogParams(u32 a, u32 b)
{
    g_pixel_shader.SetFogParams(as_float(a), as_float(b));
}

// Four bits for each of six planes, plane 0 lowest: 0x21 sets plane 0 to 1, plane 1 to 2 and the
// others to 0.
static void rsx_SetUserClipPlaneControl(u32 w)
{
    u32 modes[6];
    for (u32 i = 0; i < 6; i++)
        modes[i] = w >> (4 * i) & 15;
    g_pixel_shader.SetClipPlanes(modes);
}

// The surface and the pixel shader are told together, so that both work with the same set of
// targets.
static void rsx_SetSurfaceColorTarget(u32 target)
{
    g_render_surface.SetColorTarget((u8)target);
    g_pixel_shader.SetColorTarget((u8)target);
}

// Puts the defaults through the same handlers the guest's packets use, so the device and the
// values remembered in this file change together. The semaphore offset and the stored surface
// formats are not touched. rsx_Flip calls it for both kinds of flip while it holds the device.
void rsx_ResetRenderState()
{
    rsx_SetAlphaFunc(FUNC_ALWAYS, 0);
    rsx_SetAlphaTestEnable(0);
    rsx_SetBlendEnable(0);
    rsx_SetBlendEquation(0x80068006);
    rsx_SetBlendFuncSfactorDfactor(1, 1);
    rsx_SetZStencilClearValue(0xFFFFFF00);
    rsx_SetColorMask(0x01010101);
    rsx_SetCullFace(CULL_BACK);
    rsx_SetFrontFace(FRONT_CCW);
    rsx_DisableCulling();
    rsx_SetDepthFunc(FUNC_LESS);
    rsx_SetDepthMask(1);
    rsx_SetDepthTestEnable(0);
    rsx_SetFrequencyDividerOperation(0);
    rsx_SetPolygonOffsetFillEnable(0);
    rsx_SetSetPolygonOffsetFactorBias(0, 0);
    rsx_SetRestartIndexEnable(0);
    rsx_SetRestartIndex(0xFFFFFFFF);
    rsx_SetScissorHorizontalVertical(RECT_DEFAULT, RECT_DEFAULT);
    rsx_SetShadeMode(0x1D01);
    rsx_SetStencilFuncRefMask(FUNC_ALWAYS, 0, 0xFF);
    rsx_SetStencilMask(0xFF);
    rsx_SetStencilOpFailZFailZPass(0x1E00, 0x1E00, 0x1E00);
    rsx_SetStencilTestEnable(0);
    rsx_SetViewportHorizontalVertical(RECT_DEFAULT, RECT_DEFAULT);
    rsx_SetDepthRange(0.0f, 1.0f);
    rsx_SetColorClearValue(0);
    rsx_SetFrontPolygonMode(0x1B02);
    rsx_SetLineSmoothEnable(0);
    const u32 no_planes[6] = {};
    g_pixel_shader.SetClipPlanes(no_planes);
    g_texture_sampler.Reset();
    g_vertex_shader.Reset();
    // Makes one guest pixel one surface pixel at the video size until another surface is set up.
    // The default viewport and scissor words above do not depend on this size.
    surface_SetSize(video_GetWidth(), video_GetHeight(), 1, 1);
    surface_ResetDepthSteps();
}

// The table's handlers: each calls its rsx_ function with the arguments that the
// function's own parameters name, taken from the packet's words; the argument
// count that its parameters make is kept beside it for the check below.

static inline u32 arg_word(const u32* args, u32 k) { return __builtin_bswap32(args[k]); }

// Copies n words into host order for handlers that take arrays. The caller must know that the
// packet holds that many.
static void arg_words(u32* to, const u32* args, u32 n)
{
    for (u32 k = 0; k < n; k++)
        to[k] = arg_word(args, k);
}

// K runs over the positions of A, so the call expands to one swapped word per parameter: for a
// handler with two parameters, f(arg_word(args, 0), arg_word(args, 1)).
template <typename... A, size_t... K>
static inline void call_words(void (*f)(A...), const u32* args, std::index_sequence<K...>)
{
    f(arg_word(args, K)...);
}

template <typename... A, size_t... K>
static inline void call_unit_words(void (*f)(u32, A...), u32 index, const u32* args, std::index_sequence<K...>)
{
    f(index, arg_word(args, K)...);
}

// args points just behind the packet's header, so args - 1 is the header, which a raw handler
// reads to find its true length.
template <typename... A, size_t... K>
static inline u32 call_raw_words(u32 (*f)(const u32*, A...), const u32* args, std::index_sequence<K...>)
{
    return f(args - 1, arg_word(args, K)...);
}

// Methods of one register: words, a counted block, eight or nine words in arrays,
// or raw (the header and the words; it reports what it read beyond them).
template <typename... A>
static inline u32 run(void (*f)(A...), const u32* args, u32)
{
    call_words(f, args, std::index_sequence_for<A...>{});
    return 0;
}

// For a handler of exactly this type overload resolution prefers this plain function to the
// template above, so its words stay unswapped and the packet's count is passed. The forms with one
// or two word arrays are chosen in the same way.
static inline u32 run(void (*f)(u32, const u32*), const u32* args, u32 count)
{
    f(count, args);
    return 0;
}

// The eight words are swapped into a local array and handed over as two groups of four. The
// pointers are good only during the call.
static inline u32 run(void (*f)(const u32*, const u32*), const u32* args, u32)
{
    u32 a[8];
    arg_words(a, args, 8);
    f(a, a + 4);
    return 0;
}

static inline u32 run(void (*f)(const u32*), const u32* args, u32)
{
    u32 a[9];
    arg_words(a, args, 9);
    f(a);
    return 0;
}

// The only form whose result can be other than 0: the number of words the handler read beyond its
// declared arguments.
template <typename... A>
static inline u32 run(u32 (*f)(const u32*, A...), const u32* args, u32)
{
    return call_raw_words(f, args, std::index_sequence_for<A...>{});
}

template <typename... A>
constexpr i32 arg_count(void (*)(A...)) { return sizeof...(A); }
// -1 marks a block of any length, whose count is known only from the packet.
constexpr i32 arg_count(void (*)(u32, const u32*)) { return -1; }
constexpr i32 arg_count(void (*)(const u32*, const u32*)) { return 8; }
constexpr i32 arg_count(void (*)(const u32*)) { return 9; }
// The header pointer is not an argument word, so it is left out of the count.
template <typename... A>
constexpr i32 arg_count(u32 (*)(const u32*, A...)) { return sizeof...(A); }

// Taking the handler as a template argument makes a separate function for each one, all with the
// one signature that the table stores. The index is ignored because these methods have no units.
template <auto F>
static u32 method(u32, const u32* args, u32 count)
{
    return run(F, args, count);
}

// Methods of a unit: the index first.
template <typename... A>
static inline u32 run_unit(void (*f)(u32, A...), u32 index, const u32* args)
{
    call_unit_words(f, index, args, std::index_sequence_for<A...>{});
    return 0;
}

// The index goes first, then the eight swapped words as two groups of four.
static inline u32 run_unit(void (*f)(u32, const u32*, const u32*), u32 index, const u32* args)
{
    u32 a[8];
    arg_words(a, args, 8);
    f(index, a, a + 4);
    return 0;
}

// The unit index comes from the record and not from the packet, so it is not counted.
template <typename... A>
constexpr i32 unit_arg_count(void (*)(u32, A...)) { return sizeof...(A); }
constexpr i32 unit_arg_count(void (*)(u32, const u32*, const u32*)) { return 8; }

template <auto F>
static u32 unit_method(u32 index, const u32* args, u32)
{
    return run_unit(F, index, args);
}

// The table.

struct RsxMethodRow
{
    u32 offset;
    const char* name;
    // Words the packet carries for this method, -1 for a counted block.
    i32 args_num;
    RsxHandler handler;
    // Derived from the handler's signature by H or U. It is only compared with args_num at compile
    // time and never reaches the method table.
    i32 handler_args;
};

// Fills the last two fields of a row from one name, so the handler and its count cannot drift
// apart: H(rsx_SetAlphaFunc) gives its method instance and 2. U leaves out the unit index, so
// U(rsx_DoNothing2) gives 1.
#define H(f) method<f>, arg_count(f)
#define U(f) unit_method<f>, unit_arg_count(f)

// A row stands at the first register its packet writes. SetSurfaceFormat with six words covers
// 0x0208 to 0x021C, yet only 0x0208 has a record. Two rows with one offset would overwrite each
// other, which is why second forms are linked instead.
static constexpr RsxMethodRow SINGLE_METHODS[] = {
    {0x0050, "SetReference", 1, H(rsx_SetReference)},
    {0x0064, "SetSemaphoreOffsetNv", 1, H(rsx_SetSemaphoreOffset)},
    {0x0068, "SetSemaphoreAcquire", 1, H(rsx_SetSemaphoreAcquire)},
    {0x006C, "SetSemaphoreRelease", 1, H(rsx_SetSemaphoreRelease)},
    {0x0100, "NoOperation", 1, H(rsx_DoNothing1)},
    {0x0110, "WaitForIdle", 1, H(rsx_DoNothing1)},
    {0x0140, "PMTrigger", 1, H(rsx_DoNothing1)},
    {0x018C, "SetContextDmaColorB", 1, H(rsx_SetContextDmaColorB)},
    {0x0194, "SetContextDmaColorA", 1, H(rsx_SetContextDmaColorA)},
    {0x0198, "SetContextDmaColorZ", 1, H(rsx_SetContextDmaColorZ)},
    {0x01A8, "SetContextDmaReport", 1, H(rsx_SetContextDmaReport)},
    {0x01B4, "SetContextDmaColorCD", 2, H(rsx_SetContextDmaColorCD)},
    {0x0200, "SetSurfaceClipHorizontalVertical", 2, H(rsx_SetSurfaceClipHorizontalVertical)},
    {0x0208, "SetSurfaceFormat", 6, H(rsx_SetSurfaceFormat)},
    {0x0220, "SetSurfaceColorTarget", 1, H(rsx_SetSurfaceColorTarget)},
    {0x022C, "SetSurfacePitchZ", 1, H(rsx_SetSurfacePitchZ)},
    {0x0280, "SetSurfacePitchCDoffsetCD", 4, H(rsx_SetSurfacePitchCDoffsetCD)},
    {0x02B8, "SetWindowOffset", 1, H(rsx_SetWindowOffset)},
    {0x0304, "SetAlphaTestEnable", 1, H(rsx_SetAlphaTestEnable)},
    {0x0308, "SetAlphaFunc", 2, H(rsx_SetAlphaFunc)},
    {0x0310, "SetBlendEnable", 1, H(rsx_SetBlendEnable)},
    {0x0314, "SetBlendFuncSfactorDfactor", 2, H(rsx_SetBlendFuncSfactorDfactor)},
    {0x0320, "SetBlendEquation", 1, H(rsx_SetBlendEquation)},
    {0x0324, "SetColorMask", 1, H(rsx_SetColorMask)},
    {0x0328, "SetStencilTestEnable", 1, H(rsx_SetStencilTestEnable)},
    {0x032C, "SetStencilMask", 1, H(rsx_SetStencilMask)},
    {0x0330, "SetStencilFuncRefMask", 3, H(rsx_SetStencilFuncRefMask)},
    {0x033C, "SetStencilOpFailZFailZPass", 3, H(rsx_SetStencilOpFailZFailZPass)},
    {0x0348, "SetTwoSidedStencilTestEnable", 1, H(rsx_SetTwoSidedStencilTestEnable)},
    {0x0368, "SetShadeMode", 1, H(rsx_SetShadeMode)},
    {0x036C, "SetBlendEnableMrt", 1, H(rsx_DoNothing1)},
    {0x0370, "SetColorMaskMrt", 1, H(rsx_DoNothing1)},
    {0x0374, "SetLogicOpEnable", 1, H(rsx_DoNothing1)},
    {0x0380, "SetDepthBoundsTestEnable", 1, H(rsx_DoNothing1)},
    {0x0384, "SetDepthBoundsMinMax", 2, H(rsx_DoNothing2)},
    {0x0394, "SetClipMinMax", 2, H(rsx_SetClipMinMax)},
    {0x03BC, "SetLineSmoothEnable", 1, H(rsx_SetLineSmoothEnable)},
    {0x08C0, "SetScissorHorizontalVertical", 2, H(rsx_SetScissorHorizontalVertical)},
    {0x08CC, "SetFogMode", 1, H(rsx_SetFogMode)},
    {0x08D0, "SetFogParams", 2, H(rsx_SetFogParams)},
    {0x08E4, "SetShaderProgram", 1, H(rsx_SetShaderProgram)},
    {0x0A00, "SetViewportHorizontalVertical", 2, H(rsx_SetViewportHorizontalVertical)},
    {0x0A20, "SetViewportOffsetScale", 8, H(rsx_DoNothing8)},
    {0x0A64, "SetPolygonOffsetLineEnable", 1, H(rsx_DoNothing1)},
    {0x0A68, "SetPolygonOffsetFillEnable", 1, H(rsx_SetPolygonOffsetFillEnable)},
    {0x0A6C, "SetDepthFunc", 1, H(rsx_SetDepthFunc)},
    {0x0A70, "SetDepthMask", 1, H(rsx_SetDepthMask)},
    {0x0A74, "SetDepthTestEnable", 1, H(rsx_SetDepthTestEnable)},
    {0x0A78, "SetSetPolygonOffsetFactorBias", 2, H(rsx_SetSetPolygonOffsetFactorBias)},
    {0x0B80, "SetTransformProgram", -1, H(rsx_SetTransformProgram)},
    {0x142C, "SetTwoSideLightEnable", 1, H(rsx_SetTwoSideLightEnable)},
    {0x1478, "SetUserClipPlaneControl", 1, H(rsx_SetUserClipPlaneControl)},
    {0x1710, "InvalidateVertexCacheFile", 1, H(rsx_DoNothing1)},
    {0x1714, "InvalidateVertexFile3", 3, H(rsx_DoNothing3)},
    {0x17C8, "ClearReportValue", 1, H(rsx_DoNothing1)},
    {0x17CC, "SetZpassPixelCountEnable", 1, H(rsx_DoNothing1)},
    {0x1800, "GetReport", 1, H(rsx_GetReport)},
    {0x1804, "SetZcullStatsEnable", 1, H(rsx_DoNothing1)},
    {0x1808, "SetBeginEnd", 1, H(rsx_SetBeginEnd)},
    {0x1814, "DrawArrays", 1, H(rsx_DrawArrays)},
    {0x1818, "SetDrawInlineArray", 1, H(rsx_SetDrawInlineArray)},
    {0x181C, "SetIndexArrayOffsetFormat", 2, H(rsx_SetIndexArrayOffsetFormat)},
    {0x1824, "DrawIndexArray", 1, H(rsx_DrawIndexArray)},
    {0x1828, "SetFrontPolygonMode", 1, H(rsx_SetFrontPolygonMode)},
    {0x1830, "SetCullFace", 1, H(rsx_SetCullFace)},
    {0x1834, "SetFrontFace", 1, H(rsx_SetFrontFace)},
    {0x1838, "SetPolySmoothEnable", 1, H(rsx_DoNothing1)},
    {0x183C, "SetCullFaceEnable", 1, H(rsx_SetCullFaceEnable)},
    {0x1D60, "SetShaderControl", 1, H(rsx_DoNothing1)},
    {0x1D6C, "SetSemaphoreOffset", 1, H(rsx_SetSemaphoreOffset)},
    {0x1D70, "SetSemaphoreWriteBackEnd", 1, H(rsx_SetSemaphoreWriteBackEnd)},
    {0x1D74, "SetWriteTextureLabel", 1, H(rsx_SetSemaphoreRelease)},
    {0x1D7C, "SetAntiAliasingControl", 1, H(rsx_DoNothing1)},
    {0x1D88, "SetShaderWindow", 1, H(rsx_SetShaderWindow)},
    {0x1D8C, "SetZStencilClearValue", 1, H(rsx_SetZStencilClearValue)},
    {0x1D90, "SetColorClearValue", 1, H(rsx_SetColorClearValue)},
    {0x1D94, "ClearSurface", 1, H(rsx_ClearSurface)},
    {0x1DAC, "SetRestartIndexEnable", 1, H(rsx_SetRestartIndexEnable)},
    {0x1DB0, "SetRestartIndex", 1, H(rsx_SetRestartIndex)},
    {0x1E9C, "SetTransformProgramLoadStart", 2, H(rsx_SetTransformProgramLoadStart)},
    {0x1EF8, "SetTransformTimeout", 1, H(rsx_DoNothing1)},
    {0x1EFC, "SetTransformConstantLoad", -1, H(rsx_SetTransformConstantLoad)},
    {0x1FC0, "SetFrequencyDividerOperation", 1, H(rsx_SetFrequencyDividerOperation)},
    {0x1FD8, "InvalidateL2", 1, H(rsx_DoNothing1)},
    {0x1FE8, "SetNoParanoidTextureFetches", 1, H(rsx_DoNothing1)},
    {0x1FEC, "SetFragmentProgramGammaEnable", 1, H(rsx_DoNothing1)},
    {0x1FF0, "SetVertexAttribInputMask", 1, H(rsx_SetVertexAttribInputMask)},
    {0x1FF4, "SetVertexAttribOutputMask", 1, H(rsx_DoNothing1)},
    {0x2184, "Copy2dSetContextDmaBuffer", 2, H(rsx_Copy2dSetContextDmaBuffer)},
    {0x230C, "Copy2dOffsetPitchLineFormatNotify", 8, H(rsx_Copy2dOffsetPitchLineFormatNotify)},
    {0x2310, "Copy2dOffsetOut", 1, H(rsx_Copy2dOffsetOut)},
    {0x6188, "Surface2dSetContextDmaImageDestin", 1, H(rsx_Surface2dSetContextDmaImageDestin)},
    {0x6300, "Surface2dSetColorFormatPitch", 2, H(rsx_Surface2dSetColorFormatPitch)},
    {0x630C, "Surface2dSetOffsetDestin", 1, H(rsx_Surface2dSetOffsetDestin)},
    {0x8184, "Swizzle2dSetContextDmaImage", 1, H(rsx_Swizzle2dSetContextDmaImage)},
    {0x8300, "Swizzle2dSetFormatOffset", 2, H(rsx_Swizzle2dSetFormatOffset)},
    {0xA304, "Inline2dPointSizeOutIn", 3, H(rsx_Inline2dPointSizeOutIn)},
    {0xC184, "Scale2dSetContextDmaImage", 1, H(rsx_Scale2dSetContextDmaImage)},
    {0xC198, "Scale2dSetContextSurface", 1, H(rsx_Scale2dSetContextSurface)},
    {0xC2FC, "Scale2dSetColorOperationClipImageOutDsdxDtdy", 9, H(rsx_Scale2dSetColorOperationClipImageOutDsdxDtdy)},
    {0xC400, "Scale2dImageIn", 4, H(rsx_Scale2dImageIn)},
    {0xE924, "Flip", 1, H(rsx_Flip)},
    {0xEB00, "DriverInterrupt", 1, H(rsx_DriverInterrupt)},
};

// A method repeated for several units: unit i has its record at base + i * stride.
// SetTextureFilter of unit 3 is at 0x1A14 + 3 * 0x20 = 0x1A74.
struct RsxFamilyRow
{
    u32 base;
    u32 stride;
    u32 units;
    const char* name;
    i32 args_num;
    RsxHandler handler;
    i32 handler_args;
};

static constexpr RsxFamilyRow FAMILIES[] = {
    {0x03C0, 4, 16, "SetAnisoSpread", 1, U(rsx_DoNothing2)},
    {0x0900, 0x20, 4, "SetVertexTextureOffsetFormat", 2, U(rsx_SetVertexTextureOffsetFormat)},
    {0x0908, 0x20, 4, "SetVertexTextureAddress", 1, U(rsx_SetVertexTextureAddress)},
    {0x090C, 0x20, 4, "SetVertexTextureControl0", 1, U(rsx_SetVertexTextureControl0)},
    {0x0910, 0x20, 4, "SetVertexTextureControl3", 1, U(rsx_SetVertexTextureControl3)},
    {0x0914, 0x20, 4, "SetVertexTextureFilter", 1, U(rsx_SetVertexTextureFilter)},
    {0x0918, 0x20, 4, "SetVertexTextureImageRect", 1, U(rsx_SetVertexTextureImageRect)},
    {0x0B00, 4, 16, "SetTextureControl2", 1, U(rsx_DoNothing2)},
    {0x0B40, 4, 16, "SetTexCoordControl", 1, U(rsx_DoNothing2)},
    {0x1680, 4, 16, "SetVertexDataArrayOffset", 1, U(rsx_SetVertexDataArrayOffset)},
    {0x1740, 4, 16, "SetVertexDataArrayFormat", 1, U(rsx_SetVertexDataArrayFormat)},
    {0x1840, 4, 16, "SetTextureControl3", 1, U(rsx_SetTextureControl3)},
    {0x1A00, 0x20, 16, "SetTextureOffsetFormat", 2, U(rsx_SetTextureOffsetFormat)},
    {0x1A08, 0x20, 16, "SetTextureAddress", 1, U(rsx_SetTextureAddress)},
    {0x1A0C, 0x20, 16, "SetTextureControl0", 1, U(rsx_SetTextureControl0)},
    {0x1A10, 0x20, 16, "SetTextureControl1", 1, U(rsx_SetTextureControl1)},
    {0x1A14, 0x20, 16, "SetTextureFilter", 1, U(rsx_SetTextureFilter)},
    {0x1A18, 0x20, 16, "SetTextureImageRect", 1, U(rsx_SetTextureImageRect)},
    {0x1A1C, 0x20, 16, "SetTextureBorderColor", 1, U(rsx_SetTextureBorderColor)},
    {0x1C00, 0x10, 16, "SetVertexData4f", 4, U(rsx_SetVertexData4f)},
};

// The linked records: the alternative forms of three methods with another count.
static constexpr RsxMethodRow INVALIDATE_VERTEX_FILE_1 = {0x1714, "InvalidateVertexFile1", 1, H(rsx_DoNothing1)};
static constexpr RsxMethodRow SURFACE_2D_PITCH_OFFSET = {0x6300, "Surface2dSetColorFormatPitchOffset", 4, H(rsx_Surface2dSetColorFormatPitchOffset)};
// Starts at the same offset as SetTextureOffsetFormat and sets all eight registers of a unit in
// one packet; eight words of four bytes are just the stride of 0x20.
static constexpr RsxFamilyRow TEXTURE_8 = {0x1A00, 0x20, 16, "Texture8", 8, U(rsx_Texture8)};
// The raw mark comes from this list and is not deduced from the handler's type, so a new raw
// handler needs its offset here as well.
static const u32 RAW_METHODS[] = {0x1818, 0xA304};

#undef H
#undef U

// A record's argument count is the one its handler's parameters take.
template <typename Row, size_t N>
constexpr bool rows_agree(const Row (&rows)[N])
{
    for (const Row& r : rows)
        if (r.args_num != r.handler_args)
            return false;
    return true;
}

static_assert(rows_agree(SINGLE_METHODS), "a method's argument count differs from its handler's");
static_assert(rows_agree(FAMILIES), "a method's argument count differs from its handler's");
// The linked rows stand outside the arrays, so rows_agree does not see them and each is compared
// here.
static_assert(INVALIDATE_VERTEX_FILE_1.args_num == INVALIDATE_VERTEX_FILE_1.handler_args &&
                  SURFACE_2D_PITCH_OFFSET.args_num == SURFACE_2D_PITCH_OFFSET.handler_args &&
                  TEXTURE_8.args_num == TEXTURE_8.handler_args,
              "a linked method's argument count differs from its handler's");

// Overwrites the whole record and so clears its raw mark and its link. Both must therefore be set
// after the record itself.
static void set_record(RsxMethod* m, const char* name, i32 args_num, RsxHandler handler, u8 indexed, u32 index)
{
    *m = RsxMethod{name, args_num, handler, indexed, 0, index, nullptr};
}

// Builds the table in layers: every slot gets the empty record, the known methods replace theirs,
// and links and raw marks come last because set_record would erase them. It must finish before a
// packet is dispatched.
void rsx_InitMethodTable()
{
    for (RsxMethod& m : s_methods)
        set_record(&m, UNKNOWN_NAME, 0, nullptr, 0, 0);
    for (const RsxMethodRow& r : SINGLE_METHODS)
        set_record(&s_methods[r.offset], r.name, r.args_num, r.handler, 0, 0);
    for (const RsxFamilyRow& f : FAMILIES)
        for (u32 i = 0; i < f.units; i++)
            set_record(&s_methods[f.base + i * f.stride], f.name, f.args_num, f.handler, 1, i);

    u32 linked = 0;
    // Takes the next free entry of s_linked and hangs it on the record at that offset. A record
    // holds one link, so a second call for the same offset would replace the first.
    auto link = [&](u32 offset, const char* name, i32 args_num, RsxHandler handler, u8 indexed, u32 index) {
        RsxMethod* m = &s_linked[linked++];
        set_record(m, name, args_num, handler, indexed, index);
        s_methods[offset].link = m;
    };
    link(INVALIDATE_VERTEX_FILE_1.offset, INVALIDATE_VERTEX_FILE_1.name, INVALIDATE_VERTEX_FILE_1.args_num,
         INVALIDATE_VERTEX_FILE_1.handler, 0, 0);
    link(SURFACE_2D_PITCH_OFFSET.offset, SURFACE_2D_PITCH_OFFSET.name, SURFACE_2D_PITCH_OFFSET.args_num,
         SURFACE_2D_PITCH_OFFSET.handler, 0, 0);
    for (u32 i = 0; i < TEXTURE_8.units; i++)
        link(TEXTURE_8.base + i * TEXTURE_8.stride, TEXTURE_8.name, TEXTURE_8.args_num, TEXTURE_8.handler, 1, i);
    for (u32 offset : RAW_METHODS)
        s_methods[offset].raw = 1;
}

// The mask keeps every offset inside the table, which needs RSX_METHOD_MAX to be a power of two.
// The result is never null, but the record's handler may be, and the caller has to test for that.
RsxMethod* rsx_GetMethod(u32 offset)
{
    return &s_methods[offset & (RSX_METHOD_MAX - 1)];
}
