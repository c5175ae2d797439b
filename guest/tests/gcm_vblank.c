/* Vblanks at the display's rate in three states: the guest never flips, the
   RSX waits for a label the guest releases later, and the guest flips every
   frame. For each, over one second of the guest's clock, the handler's calls
   and the pairs of calls less than 2 ms apart. */
#include <cellGcmSys.h>
#include <gcm_cmd.h>
#include <gcm_setup.h>
#include <kit.h>
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

enum {
    WIDTH = 320,
    HEIGHT = 180,
    WINDOW_US = 1000000,
    CLOSE_US = 2000,
    WAIT_LIMIT_MS = 5000,
    AWAITED_LABEL = 68,
    AFTER_LABEL = 69,
    AWAITED_VALUE = 7,
    AT_ACQUIRE_REF = 0x5EA7,
};

/* The window the handler counts in, on the guest's clock. */
static volatile int64_t g_window_start, g_window_end;
static volatile int64_t g_last_call;
static volatile uint32_t g_calls, g_counted, g_close;

static void on_vblank(uint64_t arg)
{
    (void)arg;
    int64_t now = sys_time_get_system_time();
    if (now >= g_window_start && now < g_window_end) {
        g_counted = g_counted + 1;
        if (now - g_last_call < CLOSE_US)
            g_close = g_close + 1;
    }
    g_last_call = now;
    g_calls = g_calls + 1;
}

static void sleep_step(CellGcmContextData *context)
{
    (void)context;
    sys_timer_usleep(10000);
}

static void flip_step(CellGcmContextData *context)
{
    gcm_cmd_flip(context, 0);
}

/* Counts over one second while step runs again and again. */
static void measure(const char *state, CellGcmContextData *context, void (*step)(CellGcmContextData *context))
{
    g_window_end = 0;
    g_counted = 0;
    g_close = 0;
    int64_t start = sys_time_get_system_time();
    g_window_start = start;
    g_window_end = start + WINDOW_US;
    while (sys_time_get_system_time() < start + WINDOW_US)
        step(context);
    /* A call that read the clock inside the window has counted itself by now. */
    sys_timer_usleep(20000);
    out_printf("%s: %u vblanks in a second, %u pairs under 2 ms\n", state, g_counted, g_close);
}

static int wait_until(volatile uint32_t *word, uint32_t value)
{
    for (int waited = 0; *word != value && waited < WAIT_LIMIT_MS; waited++)
        sys_timer_usleep(1000);
    return *word == value;
}

int main(void)
{
    CellGcmContextData *c = gcm_setup_init();
    gcm_setup_display_buffer(0, 0, WIDTH * 4, WIDTH, HEIGHT);
    cellGcmSetVBlankHandler(KIT_FDESC(on_vblank));
    for (int waited = 0; g_calls == 0 && waited < WAIT_LIMIT_MS; waited++)
        sys_timer_usleep(1000);
    measure("no flips", c, sleep_step);

    /* The reference tells that the RSX has reached the acquire. */
    volatile uint32_t *regs = (volatile uint32_t *)(uintptr_t)cellGcmGetControlRegister();
    volatile uint32_t *awaited = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(AWAITED_LABEL);
    volatile uint32_t *after = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress(AFTER_LABEL);
    *awaited = 0;
    gcm_cmd_method1(c, GCM_SET_REFERENCE, AT_ACQUIRE_REF);
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_OFFSET, AWAITED_LABEL * 16);
    gcm_cmd_method1(c, GCM_SET_SEMAPHORE_ACQUIRE, AWAITED_VALUE);
    gcm_cmd_release_label(c, AFTER_LABEL, 1);
    gcm_cmd_flush(c);
    if (!wait_until(&regs[2], AT_ACQUIRE_REF))
        out_printf("the RSX did not reach the label\n");
    measure("waiting for a label", c, sleep_step);
    out_printf("the RSX waited: %s\n", *after == 0 ? "yes" : "no");
    *awaited = AWAITED_VALUE;
    if (!wait_until(after, 1))
        out_printf("the RSX did not go on after the label\n");

    measure("flipping", c, flip_step);
    return 0;
}
