/* GCM and the RSX from a guest: initialisation, packets written through the
   kit's writer, a label the RSX releases, the user, flip and vblank handlers,
   a buffer filled until its callback wraps it, and the refusals. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Runs one pass through the GCM library and prints a line per check. Initialisation yields the
   context that the later commands are written to, and the control register whose words show how
   far the RSX has got. The handlers only bump counters, which main polls with a time limit. Later
   steps reuse the same context and command buffer, so their order matters. */
enum { IO_SIZE = 0x100000, CMD_SIZE = 0x10000, FLIPS = 3, WAIT_LIMIT = 5000 };

static uint8_t g_io[IO_SIZE] __attribute__((aligned(0x100000)));
static uint8_t g_other[0x10000] __attribute__((aligned(0x10000)));
/* Volatile because the handlers change these while main polls them; otherwise a loop could keep
   testing a stale value. */
static volatile uint32_t g_flips, g_vblanks, g_user_calls, g_user_arg;

static void on_flip(uint64_t arg) { (void)arg; g_flips = g_flips + 1; }
static void on_vblank(uint64_t arg) { (void)arg; g_vblanks = g_vblanks + 1; }
static void on_user(uint64_t arg) { g_user_arg = (uint32_t)arg; g_user_calls = g_user_calls + 1; }

/* Waits a while for *count to reach value; true when it did. */
static int wait_for(volatile uint32_t *count, uint32_t value)
{
    /* At most 5000 sleeps of 1 ms, so a handler that never runs costs about five seconds and not a
       hang. */
    for (int i = 0; i < WAIT_LIMIT && *count < value; i++)
        sys_timer_usleep(1000);
    return *count >= value;
}

int main(void)
{
    out_printf("control register before init: %x\n", cellGcmGetControlRegister());
    guest_addr_t address = 0;
    out_printf("init = %d\n", _cellGcmInitBody(&address, CMD_SIZE, IO_SIZE, g_io));
    CellGcmContextData *c = (CellGcmContextData *)(uintptr_t)address;
    CellGcmConfig config;
    cellGcmGetConfiguration(&config);
    out_printf("local %x, %x bytes; io %s, %x bytes\n", config.local_address, config.local_size,
               config.io_address == KIT_ADDR(g_io) ? "ours" : "other", config.io_size);
    out_printf("begin io+%x, end io+%x, current at begin: %s\n", c->begin - KIT_ADDR(g_io),
               c->end - KIT_ADDR(g_io), c->current == c->begin ? "yes" : "no");
    /* Three consecutive words: put at index 0, get at 1, ref at 2. */
    volatile uint32_t *regs = (volatile uint32_t *)(uintptr_t)cellGcmGetControlRegister();
    out_printf("control %x: put %x, get %x, ref %x\n", KIT_ADDR(regs), regs[0], regs[1], regs[2]);
    out_printf("display buffer 0 = %d\n", cellGcmSetDisplayBuffer(0, 0, 1280 * 4, 1280, 720));

    gcm_cmd_method1(c, GCM_SET_REFERENCE, 0x1234);
    gcm_cmd_finish(c, 64, 1);
    out_printf("after the first batch: ref %x, get = put: %s\n", regs[2], regs[0] == regs[1] ? "yes" : "no");

    cellGcmSetUserHandler(KIT_FDESC(on_user));
    cellGcmSetFlipHandler(KIT_FDESC(on_flip));
    cellGcmSetVBlankHandler(KIT_FDESC(on_vblank));
    /* The argument 0x55 should come back as on_user's arg, so the handlers are registered before
       this is sent. */
    gcm_cmd_method1(c, GCM_DRIVER_INTERRUPT, 0x55);
    /* Each finish in main takes its own label, 64 to 67, so the value 1 left by an earlier batch
       cannot pass for this one's. */
    gcm_cmd_finish(c, 65, 1);
    out_printf("user handler: %s, argument %x\n", wait_for(&g_user_calls, 1) ? "ran" : "did not run", g_user_arg);

    for (int i = 0; i < FLIPS; i++) {
        gcm_cmd_flip(c, 0);
    }
    /* Vblanks come at the display's rate, flips or not: at least one a flip. */
    int flipped = wait_for(&g_flips, FLIPS), vblanked = wait_for(&g_vblanks, FLIPS);
    /* The number of vblanks varies from run to run, so only a verdict on it is printed. */
    out_printf("after %d flips: flip handler %u times (%s), vblank handler at least as often (%s)\n", FLIPS, g_flips,
               flipped ? "all" : "missing", vblanked ? "yes" : "no");
    out_printf("last flip time set: %s\n", cellGcmGetLastFlipTime() ? "yes" : "no");

    /* The RSX waits for a label that the guest releases later; meanwhile the
       vblank handler keeps running at about 60 Hz. */
    volatile uint32_t *awaited = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(68);
    volatile uint32_t *after = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(69);
    *awaited = 0;
    /* Labels lie 16 bytes apart, so label 68 is at offset 0x440. The acquire then holds the RSX
       until that word equals 7. */
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_OFFSET, 68 * 16);
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_ACQUIRE, 7);
    gcm_cmd_release_label(c, 69, 1);
    /* Flush and not finish: a finish would wait behind the acquire, which only this thread can
       release further down. */
    gcm_cmd_flush(c);
    uint32_t vblanks = g_vblanks;
    /* 300 ms is about 18 vblanks at 60 Hz; the check below asks for just 3, which leaves room for
       a slow host. */
    sys_timer_usleep(300000);
    uint32_t during = g_vblanks - vblanks;
    out_printf("the RSX waits for the label: %s\n", *after == 0 ? "yes" : "no");
    *awaited = 7;
    while (*after != 1)
        ;
    out_printf("vblanks while it waited: %s\n", during >= 3 ? "several" : "too few");

    /* Each no-operation takes two words, header and argument: 40000 * 8 = 320000 bytes against a
       65536-byte command buffer, so it must wrap several times. */
    for (int i = 0; i < 40000; i++)
        gcm_cmd_method1(c, GCM_NO_OPERATION, 0);
    /* Written after the wraps, so reading 0xBEEF back shows that the RSX followed the buffer
       round. */
    gcm_cmd_method1(c, GCM_SET_REFERENCE, 0xBEEF);
    gcm_cmd_finish(c, 66, 1);
    out_printf("the callback wrapped the buffer: %s; ref %x\n", gcm_cmd_callbacks >= 2 ? "yes" : "no", regs[2]);

    uint32_t offset = 0;
    out_printf("map main memory: %d, at io %x\n", cellGcmMapMainMemory(g_other, sizeof(g_other), &offset), offset);
    /* The comma operator completes the call before offset is read. */
    out_printf("address to offset: %x\n", (cellGcmAddressToOffset(g_other + 8, &offset), offset));
    /* 0x0FFFF000 + 0x2000 ends at 0x10001000, which is 0x1000 past the 256 MB mark. */
    out_printf("map past main memory: %x\n", cellGcmMapMainMemory((void *)0x0FFFF000, 0x2000, &offset));
    out_printf("display buffer 8: %x\n", cellGcmSetDisplayBuffer(8, 0, 1280 * 4, 1280, 720));
    out_printf("tile 15: %x, zcull 8: %x\n", cellGcmSetTileInfo(15, 0, 0, 0x10000, 0x400, 0, 0, 0),
               cellGcmBindZcull(8, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0));
    out_printf("tiled pitch of 0x1000: %x\n", cellGcmGetTiledPitchSize(0x1000));
    /* The cast keeps the low eight bits, so 0x140 becomes 0x40 before the call. */
    out_printf("label 0x140 at label 0x40: %s\n",
               cellGcmGetLabelAddress((uint8_t)0x140) == cellGcmGetLabelAddress(0x40) ? "yes" : "no");

    for (uint8_t id = 0; id < 8; id++)
        cellGcmSetPrepareFlip(c, id);
    /* Writing a command advances current, so an unchanged value shows that the refused call left
       the buffer alone. */
    guest_addr_t before = c->current;
    out_printf("ninth prepared flip: %x, nothing written: %s\n", cellGcmSetPrepareFlip(c, 8),
               c->current == before ? "yes" : "no");
    out_printf("flip 3 before its command ran: %x\n", cellGcmSetFlipImmediate(3));
    /* Runs the flip commands prepared above, which until now were only written to the buffer. */
    gcm_cmd_finish(c, 67, 1);
    out_printf("flip 3 after: %x, again: %x\n", cellGcmSetFlipImmediate(3), cellGcmSetFlipImmediate(3));
    out_printf("done\n");
    return 0;
}
