/*
 * Answers the guest's load, unload and is-loaded calls from constant tables built at compile time,
 * so loading and unloading change no state. The three handlers pass the guest's module id to one
 * shared lookup, which leaves 0 or SYSMODULE_ERROR_UNKNOWN in r3.
 */
#include "cellSysmodule.h"
#include "hle.h"
#include "prx.h"

struct SysmoduleTable
{
    i32 Result[SYSMODULE_ID_COUNT]; // by module id - 0x0E
};

// Each call has its own table; all three serve the same modules.
static constexpr SysmoduleTable sysmodule_table()
{
    SysmoduleTable t{};
    for (i32& r : t.Result)
        r = (i32)SYSMODULE_ERROR_UNKNOWN;
    const u32 served[] = {0x0E, 0x10, 0x17, 0x1C, 0x1F, 0x31};
    for (u32 id : served)
        t.Result[id - SYSMODULE_FIRST_ID] = 0;
    return t;
}

static constexpr SysmoduleTable g_sysmodule_load = sysmodule_table();
static constexpr SysmoduleTable g_sysmodule_unload = sysmodule_table();
static constexpr SysmoduleTable g_sysmodule_loaded = sysmodule_table();

static void sysmodule_answer(PpuContext* ctx, const SysmoduleTable& table)
{
    // Unsigned, so an id below SYSMODULE_FIRST_ID wraps to a huge index and the single comparison
    // below refuses both ends: 0x0D fails, 0x10 gives index 2 and result 0, 0x32 gives index 36
    // and fails.
    u64 index = hle_arg64(ctx, 1) - SYSMODULE_FIRST_ID;
    hle_result(ctx, index < SYSMODULE_ID_COUNT ? (u32)table.Result[index] : SYSMODULE_ERROR_UNKNOWN);
}

static void cellSysmoduleUnloadModule(PpuContext* ctx, bool) { sysmodule_answer(ctx, g_sysmodule_unload); }
static void cellSysmoduleLoadModule(PpuContext* ctx, bool) { sysmodule_answer(ctx, g_sysmodule_load); }
static void cellSysmoduleIsLoaded(PpuContext* ctx, bool) { sysmodule_answer(ctx, g_sysmodule_loaded); }

void prx_cellSysmodule_register()
{
    prx_register_function(cellSysmoduleUnloadModule, "cellSysmoduleUnloadModule", "cellSysmodule", 0x112a5ee9);
    prx_register_function(cellSysmoduleLoadModule, "cellSysmoduleLoadModule", "cellSysmodule", 0x32267a31);
    prx_register_function(cellSysmoduleIsLoaded, "cellSysmoduleIsLoaded", "cellSysmodule", 0x5a59e258);
}
