// Start-up and shutdown of the emulator, each in its fixed order.
#include "cfg.h"
#include "debugger.h"
#include "elf.h"
#include "gcm/rsx.h"
#include "gcm/video.h"
#include "libfs/fs.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_exec.h"
#include "ppu/ppu_thread.h"
#include "prx/prx.h"
#include "syscall.h"
#include "tty.h"
#include "z_malloc2.h"

enum : u32
{
    MAIN_DEFAULT_STACK_SIZE = 0x10000,
    MAIN_DEFAULT_R12 = 0x100000,
};

// Loads the executable, links its imports, creates the main PPU thread and runs
// the window until it is closed.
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
    syscall_init();
    tty_open();
    ppu_thread_init();

    {
    Prx prx;
    prx.LoadStubs(elf->GetPrxInfo());
    prx.ImportFunctions();

    const sys_process_param_t* param = elf->GetParam();
    PpuContext* main_thread = ppu_thread_create(
        0, (u32)elf->GetEntry(), param ? param->primary_stacksize : MAIN_DEFAULT_STACK_SIZE,
        param ? param->malloc_pagesize : MAIN_DEFAULT_R12, elf->GetTls(), 0, 0, 0, "Main thread");
    g_main_thread = main_thread;
    g_image_start = elf->GetImageStart();
    g_image_end = elf->GetImageEnd();
    debugger_run(cfg_get_dbg_mode() != 0);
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
    ppu_decode_init();
    ppu_exec_set_mem_base();
    video_Init();

    main_run();

    // Every PPU thread is stopped and joined before guest memory goes away.
    ppu_thread_destroy_all();
    ppu_decode_cache_free();
    delete rsx_Get();
    mem_shutdown();
    tty_close();
    prx_unregister_modules();
    memtrack_report_leaks();
    log_close();
    memtrack_shutdown();
    return 0;
}
