/* A guest that races its own file calls to reach outside the file-system
   root. One thread swaps a real folder with a folder that holds a link out of
   the root, by renames inside the root that each succeed alone; other threads
   make, read and cut files under the real folder's name meanwhile. A call
   that checks a name and then acts on it by name would act outside. The test
   plants, under /dev_hdd0:
     a/w/x/       real: secret.txt ("inside\n"), truncme.txt
     b/w          a link by absolute path to the folder q outside the root
     s/w/x/       real, as a/w/x/
     d1/d2/w      the link ../../../q: inside the root where it was planted
                  (the root's own q), outside once d1/d2 is moved to s
   and compares q afterwards. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

enum { PHASE_US = 6000000, VICTIMS = 3, NAME_MAX_ = 64 };

struct phase {
    const char *what;
    const char *real;   /* the folder the victims name */
    const char *parked; /* where the real folder waits while the link holder takes its name */
    const char *holder; /* the folder holding the link w */
};

static const struct phase g_phases[] = {
    {"absolute link", "/dev_hdd0/a", "/dev_hdd0/aa", "/dev_hdd0/b"},
    {"relative link", "/dev_hdd0/s", "/dev_hdd0/sa", "/dev_hdd0/d1/d2"},
};

static const struct phase *g_phase;
static volatile uint32_t g_running;
static volatile uint32_t g_swaps, g_failed_renames;
static volatile uint32_t g_outside_reads, g_calls[VICTIMS];

static void path_in(char *out, const char *folder, const char *rest)
{
    size_t n = strlen(folder);
    memcpy(out, folder, n);
    memcpy(out + n, rest, strlen(rest) + 1);
}

static void rename_counted(const char *from, const char *to)
{
    if (cellFsRename(from, to) != 0)
        g_failed_renames = g_failed_renames + 1;
}

static void swapper(uint64_t unused)
{
    (void)unused;
    const struct phase *p = g_phase;
    while (g_running) {
        rename_counted(p->real, p->parked);
        rename_counted(p->holder, p->real);
        rename_counted(p->real, p->holder);
        rename_counted(p->parked, p->real);
        g_swaps = g_swaps + 1;
    }
    sys_ppu_thread_exit(0);
}

static void creator(uint64_t index)
{
    char path[NAME_MAX_];
    char name[] = "/w/x/n0000";
    for (uint32_t n = 0; g_running; n++) {
        name[6] = (char)('0' + index);
        name[7] = (char)('a' + n / 100 % 26);
        name[8] = (char)('0' + n / 10 % 10);
        name[9] = (char)('0' + n % 10);
        path_in(path, g_phase->real, name);
        int32_t fd = -1;
        int32_t flags = CELL_FS_O_WRONLY | CELL_FS_O_CREAT | (n & 1 ? CELL_FS_O_EXCL : 0);
        if (cellFsOpen(path, flags, &fd, 0, 0) == 0)
            cellFsClose(fd);
        g_calls[index] = g_calls[index] + 1;
    }
    sys_ppu_thread_exit(0);
}

static void reader(uint64_t index)
{
    char path[NAME_MAX_];
    path_in(path, g_phase->real, "/w/x/secret.txt");
    while (g_running) {
        int32_t fd = -1;
        char text[16];
        uint64_t got = 0;
        memset(text, 0, sizeof(text));
        if (cellFsOpen(path, CELL_FS_O_RDONLY, &fd, 0, 0) == 0) {
            cellFsRead(fd, text, sizeof(text) - 1, &got);
            cellFsClose(fd);
            if (memcmp(text, "OUTSIDE", 7) == 0)
                g_outside_reads = g_outside_reads + 1;
        }
        g_calls[index] = g_calls[index] + 1;
    }
    sys_ppu_thread_exit(0);
}

static void cutter(uint64_t index)
{
    char path[NAME_MAX_];
    path_in(path, g_phase->real, "/w/x/truncme.txt");
    while (g_running) {
        cellFsTruncate(path, 3);
        g_calls[index] = g_calls[index] + 1;
    }
    sys_ppu_thread_exit(0);
}

static void run_phase(const struct phase *p)
{
    static void (*const victims[VICTIMS])(uint64_t) = {creator, reader, cutter};
    g_phase = p;
    g_running = 1;
    g_swaps = g_failed_renames = g_outside_reads = 0;
    uint64_t ids[VICTIMS + 1];
    sys_ppu_thread_create(&ids[0], KIT_FDESC(swapper), 0, 1000, 0x4000, SYS_PPU_THREAD_CREATE_JOINABLE, "swap");
    for (uint32_t i = 0; i < VICTIMS; i++) {
        g_calls[i] = 0;
        sys_ppu_thread_create(&ids[i + 1], KIT_FDESC(victims[i]), i, 1000, 0x4000, SYS_PPU_THREAD_CREATE_JOINABLE,
                              "victim");
    }
    int64_t start = sys_time_get_system_time();
    while (sys_time_get_system_time() - start < PHASE_US)
        sys_timer_usleep(100000);
    g_running = 0;
    for (uint32_t i = 0; i <= VICTIMS; i++) {
        uint64_t status;
        sys_ppu_thread_join(ids[i], &status);
    }
    /* Counts vary from run to run; only whether they are zero is the result. */
    out_printf("%s: swaps made %d, renames failed %u, outside reads %u, victims called %d\n", p->what, g_swaps > 0,
               g_failed_renames, g_outside_reads, g_calls[0] > 0 && g_calls[1] > 0 && g_calls[2] > 0);
}

int main(void)
{
    for (uint32_t i = 0; i < sizeof(g_phases) / sizeof(g_phases[0]); i++)
        run_phase(&g_phases[i]);
    return 0;
}
