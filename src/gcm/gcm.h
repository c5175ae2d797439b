// The GCM backend as the PPU sees it.
#pragma once
#include "types.h"

struct PpuContext;

// The guest's command buffer is full: called for a branch to guest address 0xF0.
u32 gcm_ContextCallback(PpuContext* ctx);
