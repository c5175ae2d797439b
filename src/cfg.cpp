/*
 * Reads one section of an ini file into a single static store and hands the settings out through
 * plain getters. cfg_load must run before the getters are of use: until then they return the
 * defaults written in the store. A missing fs_root or elf, an unreadable file or an overlong
 * string ends the run, while other absent keys fall back to a default.
 */
#include "cfg.h"
#include <cstdio>
#include <cstring>
#define SI_IMPLEMENTATION
#include <SimpleIni.h>
#include "log.h"

// The initialisers are the defaults: cfg_load resets to them, and an integer key missing from the
// file keeps its value from here.
struct CfgStore
{
    char FsRoot[CFG_STRING_MAX] = "";
    char Elf[CFG_STRING_MAX] = "";
    char Dll[CFG_STRING_MAX] = "";
    u8 DbgMode = 0;
    u8 NoRsx = 0;
    i32 PpuRecompiler = 0;
    i32 WndWidth = 1280;
    i32 WndHeight = 720;
    i32 Resolution = 1;
    i32 Aspect = 2;
    i32 Printf = 0;
};

static CfgStore g_cfg;

static const char* SECTION = "tessim";

// A path cut short would silently name another file, so an overlong value is refused.
static void cfg_copy_string(char* dst, const char* key, const char* value)
{
    size_t len = strlen(value);
    if (len >= CFG_STRING_MAX)
        FATAL("%s is too long (%u characters, at most %d)\n", key, (unsigned)len, CFG_STRING_MAX - 1);
    // The extra byte copies the terminating NUL, so the longest accepted value, 1023 characters,
    // fills the 1024-byte field exactly.
    memcpy(dst, value, len + 1);
}

// The value already in the field serves as the default: without a wnd_width key, 1280 goes in and
// comes back out.
static void cfg_read_int(const CSimpleIniA& ini, const char* key, i32* value)
{
    *value = (i32)ini.GetLongValue(SECTION, key, *value);
}

void cfg_load(const char* path)
{
    // Starts from the defaults again, so a second load inherits nothing from the first.
    g_cfg = CfgStore();

    FILE* file = fopen(path, "rb");
    if (!file)
        FATAL("can't load cfg file %s\n", path);
    CSimpleIniA ini(false, false, false);
    SI_Error rc = ini.LoadFile(file);
    // Closed before rc is examined, so both outcomes release the file.
    fclose(file);
    if (rc < 0)
        FATAL("can't load cfg file %s\n", path);

    const char* fs_root = ini.GetValue(SECTION, "fs_root");
    if (!fs_root)
        FATAL("fs_root not found\n");
    cfg_copy_string(g_cfg.FsRoot, "fs_root", fs_root);

    const char* elf = ini.GetValue(SECTION, "elf");
    if (!elf)
        FATAL("elf not found\n");
    cfg_copy_string(g_cfg.Elf, "elf", elf);

    cfg_copy_string(g_cfg.Dll, "dll", ini.GetValue(SECTION, "dll", ""));

    g_cfg.DbgMode = ini.GetBoolValue(SECTION, "dbg_mode", false);
    g_cfg.NoRsx = ini.GetBoolValue(SECTION, "no_rsx", false);

    cfg_read_int(ini, "ppu_recompiler", &g_cfg.PpuRecompiler);
    cfg_read_int(ini, "wnd_width", &g_cfg.WndWidth);
    cfg_read_int(ini, "wnd_height", &g_cfg.WndHeight);
    cfg_read_int(ini, "resolution", &g_cfg.Resolution);
    cfg_read_int(ini, "aspect", &g_cfg.Aspect);
    cfg_read_int(ini, "printf", &g_cfg.Printf);
}

const char* cfg_get_fs_root() { return g_cfg.FsRoot; }
const char* cfg_get_elf() { return g_cfg.Elf; }
const char* cfg_get_dll() { return g_cfg.Dll; }
u8 cfg_get_dbg_mode() { return g_cfg.DbgMode; }
u8 cfg_get_no_rsx() { return g_cfg.NoRsx; }
i32 cfg_get_ppu_recompiler() { return g_cfg.PpuRecompiler; }
i32 cfg_get_wnd_width() { return g_cfg.WndWidth; }
i32 cfg_get_wnd_height() { return g_cfg.WndHeight; }
i32 cfg_get_resolution() { return g_cfg.Resolution; }
i32 cfg_get_aspect() { return g_cfg.Aspect; }
i32 cfg_get_printf() { return g_cfg.Printf; }
