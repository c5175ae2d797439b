/*
 * Turns a failed Direct3D result into a fatal log line and reports multisampling as unsupported.
 */
#include "host/d3d.h"
#include <windows.h>
#include <d3d9.h>
#include <dxerr9.h>
#include "log.h"

void d3d_check(long result, const char* call)
{
    if (FAILED(result))
        FATAL("%s failed %08x: %s\n", call, (u32)result, DXGetErrorString9A(result));
}

bool d3d_is_multisample_supported(u32, u32)
{
    return false;
}
