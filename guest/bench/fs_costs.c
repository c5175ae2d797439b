/* What each guest file call costs, one line per call: opens for reading, for
   writing and for cutting, reads at an offset on one thread and on three
   sharing a descriptor, seek and read, ftruncate, truncate, stat and
   exclusive create. Each is timed with the guest's clock, its files made
   beforehand, and every result checked: return codes, counts and the bytes of
   every read. */
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>
#include <sys_fs.h>

#include "clock.h"

/* Prepares four files and two open descriptors, then runs a table of measurements in order, timing
   each function as a whole and dividing by its number of calls. The record reads share one
   descriptor and compare with the copy kept in memory. Several entries write, cut or resize the
   same file, so its length at the start of one depends on the entry before it. A failed call is
   counted and the run goes on; failures while preparing the files or closing the descriptors end
   the program with 1. */
#define DIR "/dev_hdd0/fscosts"
#define SMALL DIR "/small.txt"
#define WRITTEN DIR "/written.txt"
#define RECORDS_PATH DIR "/records.bin"
#define SIZED DIR "/sized.bin"
/* ROUNDS must not pass 10000: exclusive_create_close_unlink writes the round in four digits, and
   beyond that its names would repeat. */
enum { ROUNDS = 5000, READS = 100000, READ_THREADS = 3, RECORDS = 1000, RECORD = 64 };

static const char TEXT[] = "a small file of the benchmark, read whole\n";
static const char NOTE[] = "written\n";
/* Alternating the two makes each resize after the first change the length, growing to 4000 and
   cutting to 100 in turn. */
static const uint64_t SIZES[2] = {100, 4000};

/* Each record starts with its number and goes on with bytes that differ from
   record to record and from place to place, so that a read of the wrong
   record, or from inside one, shows. */
static uint8_t g_records[RECORDS * RECORD];
/* Opened by make_files, used by the offset reads and by seek_and_read, and closed at the end of
   main. */
static int32_t g_records_fd = -1;
static int32_t g_sized_fd = -1;

static void make_records(void)
{
    for (uint32_t r = 0; r < RECORDS; r++) {
        uint8_t *record = g_records + r * RECORD;
        /* The number is stored high byte first: record 999 begins with 03 E7. */
        record[0] = (uint8_t)(r >> 8);
        record[1] = (uint8_t)r;
        /* Modulo 256: record 1 goes on with 33, 46, 59. The pattern repeats every 256 records, and
           the number in front tells those apart. */
        for (uint32_t i = 2; i < RECORD; i++)
            record[i] = (uint8_t)(r * 7 + i * 13);
    }
}

/* xorshift32: each reader a sequence of its own. */
static uint32_t next_record(uint32_t *state)
{
    /* The state must not be 0, from which xorshift never leaves; the seeds used here are 1 to 4. */
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x % RECORDS;
}

/* Returns 1 for a wrong read. A short read is settled by its length, before the buffer is
   compared. */
static int wrong_record(const uint8_t *buffer, uint64_t read, uint32_t record)
{
    return read != RECORD || memcmp(buffer, g_records + record * RECORD, RECORD) != 0;
}

static uint32_t open_read_close(void)
{
    uint32_t wrong = 0;
    char buffer[96];
    for (int round = 0; round < ROUNDS; round++) {
        int32_t fd = -1;
        uint64_t read = 0;
        int32_t open = cellFsOpen(SMALL, CELL_FS_O_RDONLY, &fd, 0, 0);
        int32_t r = open == 0 ? cellFsRead(fd, buffer, sizeof(buffer), &read) : 0;
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        /* The whole condition gives 0 or 1, so a round counts once however many of its steps
           failed. */
        wrong += open != 0 || r != 0 || close != 0 || read != sizeof(TEXT) - 1 ||
                 memcmp(buffer, TEXT, sizeof(TEXT) - 1) != 0;
    }
    return wrong;
}

/* With the truncate flag each open empties the file before the eight bytes go in; without it they
   overwrite its start and the length stays. */
static uint32_t open_write_close(int32_t flags)
{
    uint32_t wrong = 0;
    for (int round = 0; round < ROUNDS; round++) {
        int32_t fd = -1;
        uint64_t written = 0;
        int32_t open = cellFsOpen(WRITTEN, flags, &fd, 0, 0);
        int32_t write = open == 0 ? cellFsWrite(fd, NOTE, sizeof(NOTE) - 1, &written) : 0;
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        wrong += open != 0 || write != 0 || close != 0 || written != sizeof(NOTE) - 1;
    }
    return wrong;
}

static uint32_t create_cut_write_close(void)
{
    return open_write_close(CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_TRUNC);
}

/* There is no create flag here, so the file has to exist already; make_files has written it. */
static uint32_t read_write_close(void)
{
    return open_write_close(CELL_FS_O_RDWR);
}

static uint32_t read_only_cut_close(void)
{
    uint32_t wrong = 0;
    for (int round = 0; round < ROUNDS; round++) {
        int32_t fd = -1;
        /* No write access is asked for, only the cut. The return codes are checked, the resulting
           length is not. */
        int32_t open = cellFsOpen(WRITTEN, CELL_FS_O_TRUNC, &fd, 0, 0);
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        wrong += open != 0 || close != 0;
    }
    return wrong;
}

/* The seed fixes the sequence of records. The offset travels with each call, so threads can share
   the descriptor without agreeing on a file position. */
static uint32_t read_at_offsets(uint32_t seed)
{
    uint32_t wrong = 0, state = seed;
    uint8_t buffer[RECORD];
    for (int i = 0; i < READS; i++) {
        uint32_t record = next_record(&state);
        uint64_t read = 0;
        /* Widened before the multiplication; the largest offset is 999 * 64 = 63936. */
        int32_t r = cellFsReadWithOffset(g_records_fd, (int64_t)record * RECORD, buffer, RECORD, &read);
        wrong += r != 0 || wrong_record(buffer, read, record);
    }
    return wrong;
}

/* The same seed as in seek_and_read, so both read the same records in the same order and their
   costs can be compared. */
static uint32_t read_at_offsets_alone(void)
{
    return read_at_offsets(1);
}

/* Each reader writes only its own slot. */
static uint32_t g_reader_wrong[READ_THREADS];

static void reader(uint64_t index)
{
    g_reader_wrong[index] = read_at_offsets(2 + (uint32_t)index);
    sys_ppu_thread_exit(0);
}

static uint32_t read_at_offsets_threads(void)
{
    uint64_t ids[READ_THREADS];
    uint32_t wrong = 0;
    int started = 0;
    /* Stops at the first thread that cannot be created, leaving started as the number of valid ids
       to join. */
    for (; started < READ_THREADS; started++) {
        int32_t r = sys_ppu_thread_create(&ids[started], KIT_FDESC(reader), started, 1000, 0x4000,
                                          SYS_PPU_THREAD_CREATE_JOINABLE, "fs_costs");
        if (r != 0) {
            out_printf("fs_costs: ERROR thread %d: create = %08x\n", started, (uint32_t)r);
            break;
        }
    }
    for (int i = 0; i < started; i++) {
        uint64_t status = 0;
        /* The reader's slot is final only after its join. */
        sys_ppu_thread_join(ids[i], &status);
        wrong += g_reader_wrong[i];
    }
    /* A thread that never started counts as all its reads wrong: one missing adds 100000. */
    return wrong + (uint32_t)(READ_THREADS - started) * READS;
}

/* The seek moves the descriptor's own position, which the read then uses, so this pair must not
   run on several threads sharing the descriptor. */
static uint32_t seek_and_read(void)
{
    uint32_t wrong = 0, state = 1;
    uint8_t buffer[RECORD];
    for (int i = 0; i < READS; i++) {
        uint32_t record = next_record(&state);
        uint64_t position = 0, read = 0;
        int32_t seek = cellFsLseek(g_records_fd, (int64_t)record * RECORD, CELL_FS_SEEK_SET, &position);
        int32_t r = seek == 0 ? cellFsRead(g_records_fd, buffer, RECORD, &read) : 0;
        /* The position reported by the seek is checked too, so that a wrong seek shows apart from
           the bytes read. */
        wrong += seek != 0 || r != 0 || position != (uint64_t)record * RECORD || wrong_record(buffer, read, record);
    }
    return wrong;
}

static uint32_t ftruncate_sizes(void)
{
    uint32_t wrong = 0;
    for (int round = 0; round < ROUNDS; round++)
        wrong += cellFsFtruncate(g_sized_fd, SIZES[round % 2]) != 0;
    return wrong;
}

static uint32_t truncate_sizes(void)
{
    uint32_t wrong = 0;
    for (int round = 0; round < ROUNDS; round++)
        wrong += cellFsTruncate(WRITTEN, SIZES[round % 2]) != 0;
    return wrong;
}

static uint32_t stat_small(void)
{
    uint32_t wrong = 0;
    for (int round = 0; round < ROUNDS; round++) {
        CellFsStat st;
        /* The size is looked at only if the call succeeded, since st is not set beforehand. */
        wrong += cellFsStat(SMALL, &st) != 0 || st.size != sizeof(TEXT) - 1;
    }
    return wrong;
}

/* A name of its own for each round: new0000 to new4999. */
static uint32_t exclusive_create_close_unlink(void)
{
    uint32_t wrong = 0;
    char name[] = DIR "/new0000";
    /* sizeof counts the terminator, so 5 back from the end is the first of the four digits. */
    char *digits = name + sizeof(name) - 5;
    for (int round = 0; round < ROUNDS; round++) {
        /* Fills the digits from the right: round 42 gives 0042. */
        for (int i = 3, n = round; i >= 0; i--, n /= 10)
            digits[i] = (char)('0' + n % 10);
        int32_t fd = -1;
        int32_t open = cellFsOpen(name, CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_EXCL, &fd, 0, 0);
        int32_t close = open == 0 ? cellFsClose(fd) : 0;
        /* Removing the file lets the next run create the same name again, which the exclusive flag
           would refuse if it still existed. */
        int32_t unlink = open == 0 ? cellFsUnlink(name) : 0;
        wrong += open != 0 || close != 0 || unlink != 0;
    }
    return wrong;
}

static const struct {
    const char *label;
    /* The divisor for the cost, so it must match the number of rounds or reads that run makes; an
       open, write and close together count as one. */
    uint32_t calls;
    uint32_t (*run)(void); /* returns the number of calls that went wrong */
} CALLS[] = {
    {"open for reading, read, close", ROUNDS, open_read_close},
    {"open for writing with create and cut, write, close", ROUNDS, create_cut_write_close},
    {"open for reading and writing, write, close", ROUNDS, read_write_close},
    {"read-only open that cuts, close", ROUNDS, read_only_cut_close},
    {"read at an offset, one thread", READS, read_at_offsets_alone},
    {"read at an offset, three threads", READ_THREADS * READS, read_at_offsets_threads},
    {"seek and read", READS, seek_and_read},
    {"ftruncate", ROUNDS, ftruncate_sizes},
    {"truncate", ROUNDS, truncate_sizes},
    {"stat", ROUNDS, stat_small},
    {"exclusive create, close, unlink", ROUNDS, exclusive_create_close_unlink},
};

/* Creates or replaces the file and returns 1 only if every step succeeded and the full length was
   written. */
static int write_file(const char *path, const void *data, uint64_t length)
{
    int32_t fd = -1;
    uint64_t written = 0;
    int32_t open = cellFsOpen(path, CELL_FS_O_WRONLY | CELL_FS_O_CREAT | CELL_FS_O_TRUNC, &fd, 0, 0);
    int32_t write = open == 0 ? cellFsWrite(fd, data, length, &written) : 0;
    int32_t close = open == 0 ? cellFsClose(fd) : 0;
    if (open != 0 || write != 0 || close != 0 || written != length) {
        out_printf("fs_costs: ERROR writing %s: open %08x, write %08x, close %08x, %llu bytes\n", path,
                   (uint32_t)open, (uint32_t)write, (uint32_t)close, (unsigned long long)written);
        return 0;
    }
    return 1;
}

static int open_file(const char *path, int32_t flags, int32_t *fd)
{
    int32_t r = cellFsOpen(path, flags, fd, 0, 0);
    if (r != 0)
        out_printf("fs_costs: ERROR open %s = %08x\n", path, (uint32_t)r);
    return r == 0;
}

static int make_files(void)
{
    CellFsStat st;
    if (cellFsStat(DIR, &st) != 0) {
        int32_t r = cellFsMkdir(DIR, 0x1C0);
        if (r != 0) {
            out_printf("fs_costs: ERROR mkdir " DIR " = %08x\n", (uint32_t)r);
            return 0;
        }
    }
    make_records();
    /* The chain stops at the first failure. The files must be written before the last two steps
       open them, and the records made before they are written. */
    return write_file(SMALL, TEXT, sizeof(TEXT) - 1) && write_file(WRITTEN, TEXT, sizeof(TEXT) - 1) &&
           write_file(RECORDS_PATH, g_records, sizeof(g_records)) && write_file(SIZED, TEXT, sizeof(TEXT) - 1) &&
           open_file(RECORDS_PATH, CELL_FS_O_RDONLY, &g_records_fd) && open_file(SIZED, CELL_FS_O_RDWR, &g_sized_fd);
}

int main(void)
{
    if (!make_files())
        return 1;
    for (size_t i = 0; i < sizeof(CALLS) / sizeof(CALLS[0]); i++) {
        uint64_t start = now_us();
        uint32_t wrong = CALLS[i].run();
        uint64_t elapsed = now_us() - start;
        /* In hundredths of a microsecond, rounded: out_printf has no %f. */
        uint64_t cost = (elapsed * 100 + CALLS[i].calls / 2) / CALLS[i].calls;
        /* With 1234567 us for 5000 calls, cost is 24691, printed as 246.91 us. */
        out_printf("fs_costs: %s: %u calls in %llu.%06llu s, %llu.%02llu us per call, %u wrong\n", CALLS[i].label,
                   CALLS[i].calls, (unsigned long long)(elapsed / 1000000), (unsigned long long)(elapsed % 1000000),
                   (unsigned long long)(cost / 100), (unsigned long long)(cost % 100), wrong);
    }
    /* Both are closed before either result is tested, so a failure of the first does not leave the
       second open. */
    int32_t records = cellFsClose(g_records_fd), sized = cellFsClose(g_sized_fd);
    if (records != 0 || sized != 0) {
        out_printf("fs_costs: ERROR close: " RECORDS_PATH " %08x, " SIZED " %08x\n", (uint32_t)records,
                   (uint32_t)sized);
        return 1;
    }
    out_printf("fs_costs: done\n");
    return 0;
}
