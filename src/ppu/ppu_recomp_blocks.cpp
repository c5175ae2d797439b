/*
 * Turns marked guest code addresses into C++ source: a run of translatable instructions becomes
 * one function, listed in a table source together with the guest words it came from, and a batch
 * file compiles the lot with gcc. ppu_recomp_build_blocks drives this from start to end. It enters
 * the output directory first, since file names are relative, and has the patches undone before it
 * decodes guest memory. A block goes through ppu_recomp_print_inst twice, first to learn which
 * registers it uses, then for its text. The file, script and word table helpers serve the function
 * writer too.
 */
#include "ppu/ppu_recomp_blocks.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include "io.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_decode.h"
#include "ppu/ppu_recomp_print.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_thread.h"

static const char* const RECOMP_DIR = "recomp";

FILE* ppu_recomp_create(const char* name)
{
    FILE* file = fopen(name, "w");
    if (!file)
        FATAL("recompiler: can't create %s\\%s\n", RECOMP_DIR, name);
    return file;
}

// Write errors stick to the stream until it is closed: one check covers them all.
void ppu_recomp_close(FILE* file, const char* name)
{
    // The error flag has to be read before fclose, which ends the stream; fclose flushes the last
    // buffer and so can fail on its own.
    bool failed = ferror(file) != 0;
    if (fclose(file) != 0 || failed)
        FATAL("recompiler: can't write %s\\%s\n", RECOMP_DIR, name);
}

// Guest memory is big-endian: the bytes 38 60 00 01 load as 0x01006038 on a little-endian host and
// swap to the instruction word 0x38600001.
static u32 guest_word(u32 address)
{
    u32 w;
    memcpy(&w, mem_get_base() + address, 4);
    return __builtin_bswap32(w);
}

static PpuInst decode_at(u32 address)
{
    PpuInst inst = PpuInst();
    ppu_decode(&inst, guest_word(address));
    return inst;
}

// Whether the word after an instruction is reached by running on: not after an
// unconditional jump or return, nor after a word that is no instruction. What
// follows those may be data (the strings after a program's last function), and
// a block there would have its first word patched by the library.
static bool falls_through(const PpuInst& inst)
{
    switch (inst.Id) {
    case PPU_INST_INVALID:
    case PPU_INST_NOT_IMPLEMENTED:
        return false;
    case PPU_INST_B:
        return inst.F4 != 0;
    case PPU_INST_BCLR:
    case PPU_INST_BCCTR:
        // 0x14 picks the two BO bits that switch off the condition and the counter test. BO 20 has
        // both, so the jump is unconditional; BO 12 gives 4 and may fall through.
        return inst.F4 != 0 || (inst.F1 & 0x14) != 0x14;
    default:
        return true;
    }
}

static FILE* open_source(u32 number, char* name, u32 size)
{
    snprintf(name, size, "recomp_%u.cpp", number);
    FILE* file = ppu_recomp_create(name);
    fprintf(file, "#include \"recomp.h\"\n");
    fprintf(file, "\nRECOMP_HEADER_2();\n");
    return file;
}

bool ppu_recomp_write_block(FILE* out, u32 start, u32 end)
{
    // Both ends are included: 0x1000 to 0x100c makes (0xc >> 2) + 1 = 4, the shortest block
    // accepted.
    u32 count = ((end - start) >> 2) + 1;
    if (count < RECOMP_MIN_BLOCK)
        return false;
    fprintf(out, "\nRECOMP(%08x_%08x)\n{\n", start, end);

    // The first pass hands over use, so nothing is printed and flags collect: use[2r] for a read
    // of register r, use[2r + 1] for a write. Declarations have to stand before the body, hence
    // the pass of its own.
    u8 use[RECOMP_USE_BYTES] = {};
    PpuContext scratch;
    for (u32 a = start; a <= end; a += 4) {
        PpuInst inst = decode_at(a);
        scratch.cia = a;
        ppu_recomp_print_inst(out, &inst, &scratch, use, 0, a);
    }
    for (u32 r = 0; r < 32; r++)
        if (use[2 * r] || use[2 * r + 1])
            fprintf(out, "\tDECL_GPR_READ(%u);\n", r);
    fprintf(out, "\n\tSTART:;\n");

    u32 n = 0;
    for (u32 a = start; a <= end; a += 4, n++) {
        PpuInst inst = decode_at(a);
        scratch.cia = a;
        ppu_recomp_print_inst(out, &inst, &scratch, nullptr, n, a);
    }
    // Counts a run that reaches the end. A taken bc counts its own part and jumps to END, past
    // this line, but still gets its registers stored below.
    fprintf(out, "\n\tINST_NUM(%u);\n\n", count);
    fprintf(out, "\n\tEND:;\n");
    for (u32 r = 0; r < 32; r++)
        if (use[2 * r + 1])
            fprintf(out, "\tGPR_WRITE(%u);\n", r);
    fprintf(out, "}\n");
    return true;
}

void ppu_recomp_write_build_script(u32 source_count)
{
    FILE* bat = ppu_recomp_create("build.bat");
    for (u32 k = 0; k < source_count; k++)
        fprintf(bat, "gcc -c -O3 -o recomp_%u.o recomp_%u.cpp\n", k, k);
    fprintf(bat, "gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp\n");
    fprintf(bat, "gcc -shared -O3 -o recomp.dll recomp_tbl.o ");
    for (u32 k = 0; k < source_count; k++)
        fprintf(bat, "recomp_%u.o ", k);
    fprintf(bat, "\n");
    ppu_recomp_close(bat, "build.bat");
}

static int compare_ranges(const void* a, const void* b)
{
    u32 x = ((const RecompRange*)a)->First, y = ((const RecompRange*)b)->First;
    return x < y ? -1 : x > y;
}

void ppu_recomp_write_code(FILE* table, RecompRange* ranges, u32 count)
{
    if (count)
        qsort(ranges, count, sizeof(RecompRange), compare_ranges);
    u32 merged = 0;
    for (u32 k = 0; k < count; k++) {
        // The + 4 joins ranges that merely touch: 0x100-0x10c and 0x110-0x11c become 0x100-0x11c.
        // Writing in place works because merged never passes k.
        if (merged && ranges[k].First <= ranges[merged - 1].Last + 4) {
            if (ranges[k].Last > ranges[merged - 1].Last)
                ranges[merged - 1].Last = ranges[k].Last;
        } else {
            ranges[merged++] = ranges[k];
        }
    }
    fprintf(table, "\nstatic const struct {uint32_t first; uint32_t last; uint32_t words;} recomp_code_ranges[] = {\n");
    u32 words = 0;
    for (u32 k = 0; k < merged; k++) {
        // The third number is the index of the range's first word in recomp_code_words: after a
        // first range of four words the second starts at 4.
        fprintf(table, "\t{ 0x%08x, 0x%08x, %u },\n", ranges[k].First, ranges[k].Last, words);
        words += ((ranges[k].Last - ranges[k].First) >> 2) + 1;
    }
    fprintf(table, "};\n");
    fprintf(table, "\n#define recomp_code_ranges_num %u\n", merged);
    fprintf(table, "\nstatic const uint32_t recomp_code_words[] = {");
    u32 n = 0;
    for (u32 k = 0; k < merged; k++)
        for (u32 a = ranges[k].First; a <= ranges[k].Last; a += 4, n++)
            fprintf(table, "%s0x%08x,", n % 8 ? " " : "\n\t", guest_word(a));
    fprintf(table, "\n};\n");
}

// The output directory as the build script takes it wherever it is run: its
// full path with forward slashes, and under Wine, whose drive Z: is the host's
// root, the host's own path; in quotes when a shell would split it.
static void build_script_path(char* out, u32 size)
{
    char full[RECOMP_PATH_MAX];
    if (!_fullpath(full, RECOMP_DIR, sizeof(full)))
        snprintf(full, sizeof(full), "%s", RECOMP_DIR);
    char* p = full;
    // Z:\work\recomp loses its first two characters and, after the loop, reads /work/recomp.
    if ((p[0] == 'Z' || p[0] == 'z') && p[1] == ':' && p[2] == '\\')
        p += 2;
    bool plain = true;
    for (char* c = p; *c; c++) {
        if (*c == '\\')
            *c = '/';
        plain = plain && (isalnum((unsigned char)*c) || strchr("/:._-+", *c));
    }
    const char* quote = plain ? "" : "'";
    snprintf(out, size, "%s%s%s", quote, p, quote);
}

void ppu_recomp_log_written(u32 count, const char* what, u32 source_count)
{
    char path[RECOMP_PATH_MAX + 2];
    build_script_path(path, sizeof(path));
    log_printf("recompiler: wrote %u %s in %u source files into the directory %s; build them from the top of the "
               "clone with: bash scripts/build-recomp.sh %s\n",
               count, what, source_count, path, path);
}

void ppu_recomp_build_blocks()
{
    if (!g_recomp_enabled)
        return;
    if (!io_push_dir(RECOMP_DIR))
        FATAL("recompiler: can't enter the directory %s\n", RECOMP_DIR);
    ppu_recomp_restore_patches();

    RecompRange* blocks = nullptr;
    u32 block_count = 0, block_capacity = 0;
    char name[32];
    u32 file_number = 0, file_count = 0;
    FILE* source = open_source(file_number, name, sizeof(name));

    // Only the covered part of the code range is marked, and scans stay inside the range.
    const u32 base = g_recomp_code_base;
    // With a size of 0x1234, marks are looked up below base + 0x1220, while a run may go on to
    // base + 0x1234.
    const u32 covered_end = base + ((g_recomp_code_size >> 5) << 5);
    const u32 range_end = base + (g_recomp_code_size & ~3u);
    for (u32 a = base; a < covered_end; a += 4) {
        if (!ppu_recomp_is_marked(a))
            continue;
        u32 u = a;
        // The run does not stop at another marked address, so blocks can overlap; that target
        // still gets a block of its own when a reaches it.
        while (u < range_end) {
            PpuInst inst = decode_at(u);
            if (!ppu_recomp_supported(&inst))
                break;
            u += 4;
        }
        // The code after an instruction that the interpreter runs starts a block of its own.
        if (u + 4 < range_end && falls_through(decode_at(u))) {
            PpuInst next = decode_at(u + 4);
            // u + 4 lies ahead of a, so this same loop comes to the new mark later.
            if (ppu_recomp_supported(&next))
                ppu_recomp_mark_branch_target(u + 4);
        }
        // Fails when the marked word itself cannot be translated or the run is too short; then no
        // table row may name it.
        if (a < u && ppu_recomp_write_block(source, a, u - 4)) {
            memtrack_append(blocks, block_count, block_capacity, RecompRange{a, u - 4}, __FILE__, __LINE__);
            file_count += ((u - 4 - a) >> 2) + 1;
            if (file_count >= RECOMP_FILE_SPLIT) {
                ppu_recomp_close(source, name);
                source = open_source(++file_number, name, sizeof(name));
                file_count = 0;
            }
        }
    }
    ppu_recomp_close(source, name);

    FILE* table = ppu_recomp_create("recomp_tbl.cpp");
    fprintf(table, "#include \"recomp.h\"\n");
    fprintf(table, "\nRECOMP_HEADER();\n");
    for (u32 k = 0; k < block_count; k++)
        fprintf(table, "RECOMP(%08x_%08x);\n", blocks[k].First, blocks[k].Last);
    fprintf(table, "\nstatic struct {recomp_func_t f; uint32_t addr;} recomp_functions[] = {\n");
    for (u32 k = 0; k < block_count; k++)
        fprintf(table, "\t{ NAME(%08x_%08x), 0x%08x },\n", blocks[k].First, blocks[k].Last, blocks[k].First);
    fprintf(table, "};\n");
    fprintf(table, "\n#define recomp_functions_num %u\n", block_count);
    // Sorts and merges blocks in place, so it must follow the loops that print one row per block.
    ppu_recomp_write_code(table, blocks, block_count);
    fprintf(table, "\nRECOMP_BODY();\n");
    memtrack_free(blocks);
    ppu_recomp_close(table, "recomp_tbl.cpp");

    // Windows locks the file of a loaded library, and the script is to replace recomp.dll.
    ppu_recomp_unload_dll();
    ppu_recomp_write_build_script(file_number + 1);
    if (!io_push_dir(nullptr))
        FATAL("recompiler: can't return from the directory %s\n", RECOMP_DIR);
    ppu_recomp_log_written(block_count, "blocks", file_number + 1);
}
