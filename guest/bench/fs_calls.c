/* File-system call benchmark: four PPU threads each open, read and close small
   files under /dev_hdd0 many times over, timed with the guest's clock, so that
   what the emulator's file layer pays per call shows, start-up left out. Every
   read is checked against the bytes written. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

#include "clock.h"

/* Makes four small files, then lets four threads go round them with open, read and close, each
   comparing what it read with the text it expects. The threads share only the read-only tables;
   each keeps its outcome in its own result slot. The main thread reads the slots after joining all
   of them, so no lock is needed. It prints the time, the failures and a combined checksum. */
#define DIR "/dev_hdd0/fsbench"
enum { THREADS = 4, ROUNDS = 5000, FILES = 4, CALLS_PER_ROUND = 3 };

static const char *const PATHS[FILES] = {DIR "/file0.txt", DIR "/file1.txt", DIR "/file2.txt", DIR "/file3.txt"};
/* Of different lengths, so that a read of the wrong file shows. */
static const char *const TEXTS[FILES] = {
    "zero: the first small file of the benchmark\n",
    "one: a second one, a little longer than the first\n",
    "two: the third\n",
    "three: the fourth and last small file, longest of them all\n",
};

/* Each thread writes only its own slot. */
static struct {
    /* FNV-1a over the bytes of the rounds that passed. */
    uint32_t checksum;
    uint32_t wrong;
    int32_t first_round; /* of the first wrong round, -1 while none */
    /* Return codes of that round; read and close stay 0 if the open failed, since neither is then
       called. */
    int32_t first_open, first_read, first_close;
    uint64_t first_length;
} g_result[THREADS];

/* The thread's argument picks both its result slot and the file it begins with. */
static void worker(uint64_t index)
{
    /* Longer than the longest text, so a read asks for more than the file holds and the count must
       come back as the file's length. */
    char buffer[96];
    uint32_t checksum = 2166136261u;
    for (int round = 0; round < ROUNDS; round++) {
        /* Thread 1 takes files 1, 2, 3, 0, 1 and so on, so threads in the same round are on
           different files. */
        int file = (int)((index + (uint64_t)round) % FILES);
        size_t length = strlen(TEXTS[file]);
        int32_t fd = -1;
        uint64_t read = 0;
        int32_t open = cellFsOpen(PATHS[file], CELL_FS_O_RDONLY, &fd, 0, 0);
        int32_t r = open == 0 ? cellFsRead(fd, buffer, sizeof(buffer), &read) : 0;
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        /* The length is compared before the bytes, so memcmp never looks at a part of the buffer
           that a short read left unfilled. */
        if (open != 0 || r != 0 || close != 0 || read != length || memcmp(buffer, TEXTS[file], length) != 0) {
            /* The count is tested before it goes up, so the details of the first wrong round are
               kept and later ones only add to the count. */
            if (g_result[index].wrong++ == 0) {
                g_result[index].first_round = round;
                g_result[index].first_open = open;
                g_result[index].first_read = r;
                g_result[index].first_close = close;
                g_result[index].first_length = read;
            }
            continue;
        }
        for (size_t i = 0; i < read; i++)
            checksum = (checksum ^ (uint8_t)buffer[i]) * 16777619u;
    }
    g_result[index].checksum = checksum;
    sys_ppu_thread_exit(0);
}

static int make_files(void)
{
    CellFsStat st;
    /* Any failure of the stat is taken as a missing directory; if the cause was another, the mkdir
       reports it. */
    if (cellFsStat(DIR, &st) != 0) {
        int32_t r = cellFsMkdir(DIR, 0x1C0);
        if (r != 0) {
            out_printf("fs_calls: ERROR mkdir " DIR " = %08x\n", (uint32_t)r);
            return 0;
        }
    }
    for (int i = 0; i < FILES; i++) {
        int32_t fd = -1;
        uint64_t written = 0;
        size_t length = strlen(TEXTS[i]);
        /* Cutting the file matters when it is left from an earlier run: a longer old text would
           otherwise keep its tail. */
        int32_t open = cellFsOpen(PATHS[i], CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_TRUNC, &fd, 0, 0);
        int32_t write = open == 0 ? cellFsWrite(fd, TEXTS[i], length, &written) : 0;
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        if (open != 0 || write != 0 || close != 0 || written != length) {
            out_printf("fs_calls: ERROR writing %s: open %08x, write %08x, close %08x, %llu bytes\n", PATHS[i],
                       (uint32_t)open, (uint32_t)write, (uint32_t)close, (unsigned long long)written);
            return 0;
        }
    }
    return 1;
}

int main(void)
{
    if (!make_files())
        return 1;
    /* Has to come before the threads start, as they write this field; 0 would be a valid round
       number. */
    for (int i = 0; i < THREADS; i++)
        g_result[i].first_round = -1;

    uint64_t ids[THREADS];
    /* The time covers creating and joining the threads as well as their calls. */
    uint64_t start = now_us();
    for (int i = 0; i < THREADS; i++) {
        int32_t r = sys_ppu_thread_create(&ids[i], KIT_FDESC(worker), i, 1000, 0x4000,
                                          SYS_PPU_THREAD_CREATE_JOINABLE, "fs_calls");
        if (r != 0) {
            out_printf("fs_calls: ERROR thread %d: create = %08x\n", i, (uint32_t)r);
            return 1;
        }
    }
    for (int i = 0; i < THREADS; i++) {
        uint64_t status = 0;
        sys_ppu_thread_join(ids[i], &status);
    }
    uint64_t elapsed = now_us() - start;

    uint32_t checksum = 0, wrong = 0;
    for (int i = 0; i < THREADS; i++) {
        /* Each thread's checksum depends on the bytes it read and not on how the threads
           interleave, so the sum is the same from run to run. */
        checksum += g_result[i].checksum;
        wrong += g_result[i].wrong;
        if (g_result[i].wrong != 0)
            out_printf("fs_calls: ERROR thread %d: %u of %u rounds wrong, the first (round %d): open %08x, "
                       "read %08x, close %08x, %llu bytes\n",
                       i, g_result[i].wrong, ROUNDS, g_result[i].first_round, (uint32_t)g_result[i].first_open,
                       (uint32_t)g_result[i].first_read, (uint32_t)g_result[i].first_close,
                       (unsigned long long)g_result[i].first_length);
    }
    /* The padding keeps leading zeros of the fraction: 2050000 us prints as 2.050000 s. */
    out_printf("fs_calls: %d threads x %d open/read/close in %llu.%06llu s\n", THREADS, ROUNDS,
               (unsigned long long)(elapsed / 1000000), (unsigned long long)(elapsed % 1000000));
    out_printf("fs_calls: %d calls, %u rounds wrong, checksum %08x\n", THREADS * ROUNDS * CALLS_PER_ROUND, wrong,
               checksum);
    return 0;
}
