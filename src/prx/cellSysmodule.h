// The guest's module loader: every module the system serves is always loaded.
#pragma once
#include "../types.h"

enum : u32
{
    SYSMODULE_ERROR_UNKNOWN = 0x80012002,
    SYSMODULE_FIRST_ID = 0x0E,
    SYSMODULE_ID_COUNT = 36,
};

void prx_cellSysmodule_register();
