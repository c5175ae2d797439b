// Start-up and shutdown of the emulator, each in its fixed order.
#include "cfg.h"
#include "elf.h"
#include "libfs/fs.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "prx/prx.h"
#include "z_malloc2.h"

// Loads the executable and links its imports; returns once the guest has finished.
static void main_run()
{
    Elf64* elf = TRACKED_NEW Elf64();
    const char* path = cfg_get_elf();
    log_printf("Load: %s\n", path);
    elf->Open(path);
    fs_init(cfg_get_fs_root());
    if (!elf->IsValid())
        FATAL("%s is not a PS3 PPU executable that can be loaded: %s\n", path, elf->GetError());
    elf->Load();

    u32 image_end = elf->GetImageEnd();
    ppu_decode_cache_init(image_end / 4);
    mem_heap_init(image_end);
    log_printf("mem_available = %d\n", (i32)z_get_free());
    log_printf("entry = %08x\n", (u32)elf->GetEntry());
    prx_register_modules();

    {
        Prx prx;
        prx.LoadStubs(elf->GetPrxInfo());
        prx.ImportFunctions();
    }
    delete elf;
}

int main()
{
    memtrack_init();
    memtrack_enable();
    log_init();
    cfg_load("tessim.ini");
    mem_init();

    main_run();

    ppu_decode_cache_free();
    mem_shutdown();
    prx_unregister_modules();
    memtrack_report_leaks();
    log_close();
    memtrack_shutdown();
    return 0;
}
