#include "gcm/gcm.h"
#include "log.h"
#include "ppu/ppu_thread.h"

u32 gcm_ContextCallback(PpuContext* ctx)
{
    FATAL("[%08x] gcm_ContextCallback(): GCM is not supported yet\n", (u32)ctx->cia);
}
