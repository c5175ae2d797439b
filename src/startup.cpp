#include "startup.h"
#include <cstdlib>
#include "cfg.h"
#include "elf.h"
#include "gcm/gcm.h"
#include "gcm/rsx.h"
#include "gcm/video.h"
#include "libfs/fs.h"
#include "log.h"
#include "memory.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_recomp_blocks.h"
#include "ppu/ppu_recomp_functions.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "spu/spu.h"
#include "spu/spurs.h"
#include "spu/spu_exec.h"
#include "syscall.h"
#include "tty.h"
#include "z_malloc2.h"

enum : u32
{
    STARTUP_DEFAULT_STACK_SIZE = 0x10000,
    STARTUP_DEFAULT_R12 = 0x100000,
};

void startup_init()
{
    mem_init();
    ppu_decode_init();
    ppu_exec_set_mem_base();
    ppu_recomp_init();
    spu_exec_init();
    video_Init();
}

PpuContext* startup_load(Elf64* elf, Prx* prx)
{
    const char* path = cfg_get_elf();
    log_printf("Load: %s\n", path);
    elf->Open(path);
    fs_init(cfg_get_fs_root());
    if (!elf->IsValid())
        FATAL("%s is not a PS3 PPU executable that can be loaded: %s\n", path, elf->GetError());
    elf->Load();
    if (!prx->LoadStubs(elf->GetPrxInfo(), *elf))
        FATAL("%s is not a PS3 PPU executable that can be loaded: %s\n", path, prx->GetError());

    // The recompiler-only modes write their sources and end here, with no shutdown.
    switch (cfg_get_ppu_recompiler()) {
    case 2:
        ppu_recomp_build_blocks();
        exit(0);
    case 3: {
        u32 size = elf->GetOpdSectionSize();
        const u8* descriptors = size ? mem_main_range(elf->GetOpdSectionAddr(), size) : nullptr;
        ppu_recomp_build_functions(descriptors, descriptors ? size / 8 : 0);
        exit(0);
    }
    }

    u32 image_end = elf->GetImageEnd();
    // Sized from the code: the image's end may be any far header's, and words
    // past the cache are decoded as they run.
    ppu_decode_cache_init(elf->GetCodeEnd() / 4);
    mem_heap_init(image_end);
    log_printf("mem_available = %d\n", (i32)z_get_free());
    log_printf("entry = %08x\n", (u32)elf->GetEntry());
    prx_register_modules();
    syscall_init();
    tty_open();
    ppu_thread_init();

    prx->ImportFunctions();

    const sys_process_param_t* param = elf->GetParam();
    return ppu_thread_create(0, (u32)elf->GetEntry(),
                             param ? param->primary_stacksize : STARTUP_DEFAULT_STACK_SIZE,
                             param ? param->malloc_pagesize : STARTUP_DEFAULT_R12, elf->GetTls(), 0, 0, 0,
                             "Main thread");
}

void startup_shutdown()
{
    // The command thread ends before the PPU threads whose handlers it may
    // interrupt; every PPU thread is stopped and joined before guest memory goes
    // away.
    if (Rsx* rsx = rsx_Get())
        rsx->Stop();
    // SPURS first: its kernel threads run tasks on the SPUs and wake the PPU
    // threads that join them.
    spurs_shutdown();
    ppu_thread_destroy_all();
    spu_shutdown();
    gcm_Shutdown();
    ppu_recomp_build_blocks();
    ppu_decode_cache_free();
    ppu_recomp_shutdown();
    delete rsx_Get();
    mem_shutdown();
    tty_close();
    prx_unregister_modules();
}
