// The settings of "tessim.ini" (section tessim), read once before anything else starts.
#pragma once
#include "types.h"

enum { CFG_STRING_MAX = 1024 };

void cfg_load(const char* path);

const char* cfg_get_fs_root();
const char* cfg_get_elf();
const char* cfg_get_dll();
u8 cfg_get_dbg_mode();
u8 cfg_get_no_rsx();
i32 cfg_get_ppu_recompiler();
i32 cfg_get_wnd_width();
i32 cfg_get_wnd_height();
i32 cfg_get_resolution();
i32 cfg_get_aspect();
i32 cfg_get_printf();
