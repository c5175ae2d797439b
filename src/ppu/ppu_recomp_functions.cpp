/*
 * Follows guest functions from their descriptors, decides which can run whole as compiled code,
 * and writes one C++ function for each one whose flow could be followed.
 * ppu_recomp_analyse_program does the first two steps and ppu_recomp_write_functions the last,
 * passing everything through one RecompProgram. The steps build on each other: the flood fill
 * yields instruction records, sorting makes neighbours meaningful for the entry, skip and run
 * fields, call indices exist once all callees are found, and classification needs them. Functions
 * refer to one another by index because the growing array can move.
 */
#include "ppu/ppu_recomp_functions.h"
#include <cstdlib>
#include <cstring>
#include "io.h"
#include "log.h"
#include "memory.h"
#include "memtrack.h"
#include "ppu/ppu_recomp_blocks.h"
#include "ppu/ppu_recomp_print.h"
#include "ppu/ppu_recompiler.h"
#include "ppu/ppu_thread.h"

enum : u32
{
    BO_ALWAYS = 20,
    STUB_LENGTH = 8,
    STUB_CALL_COUNT = 9, // its eight instructions and the import thunk's call
};

static u32 guest_word(u32 address)
{
    u32 w;
    memcpy(&w, mem_get_base() + address, 4);
    return __builtin_bswap32(w);
}

// Only instruction words of the executable's code are analysed.
static bool in_code(u32 address)
{
    // The size bound is tested by subtraction, which cannot wrap after the >= test, and
    // MEM_MAIN_SIZE is checked before the attribute lookup, so that no address beyond main memory
    // reaches it.
    return (address & 3) == 0 && address >= g_recomp_code_base &&
           address - g_recomp_code_base < g_recomp_code_size && address < MEM_MAIN_SIZE &&
           mem_attr_bit(2, address >> 2);
}

// A linear search, since records stay in discovery order until the fill ends. The pointer is good
// until the next append_inst, which may move the array.
static RecompInst* find_inst(RecompFunction* f, u32 address)
{
    for (u32 i = 0; i < f->count; i++)
        if (f->inst[i].addr == address)
            return &f->inst[i];
    return nullptr;
}

static i32 find_function(const RecompProgram* program, u32 start)
{
    for (u32 i = 0; i < program->count; i++)
        if (program->functions[i].start == start)
            return (i32)i;
    return -1;
}

// visited starts at 0, which is how the flood fill finds the new record. -1 marks a callee not
// looked up yet, as 0 is a valid index.
static void append_inst(RecompFunction* f, u32 address, u8 entry)
{
    RecompInst inst = {};
    inst.addr = address;
    inst.entry = entry;
    inst.func_call_index = -1;
    memtrack_append(f->inst, f->count, f->capacity, inst, __FILE__, __LINE__);
}

static void append_function(RecompProgram* program, u32 start)
{
    RecompFunction f = {};
    f.start = start;
    memtrack_append(program->functions, program->count, program->capacity, f, __FILE__, __LINE__);
}

// Unsigned wraparound handles negative displacements: 0x1000 with -8 gives 0xff8. With aa set the
// displacement is the address.
static u32 branch_target(u32 address, u32 aa, i32 displacement)
{
    return (aa ? 0 : address) + (u32)displacement;
}

// Sets the branch fields of one record and lists where control can go next. False means the flow
// cannot be followed, at a branch through CTR or a linking return, and the caller then gives up on
// the whole function.
bool ppu_recomp_analyse_inst(RecompInst* r, u32 successors[2], u32* count)
{
    r->visited = 1;
    *count = 0;
    // A path ends at a word outside the code or one that decodes to nothing:
    // the interpreter gets it (and whatever it does with it).
    if (!in_code(r->addr)) {
        r->inst = PpuInst();
        return true;
    }
    r->inst = PpuInst();
    ppu_decode(&r->inst, guest_word(r->addr));
    const PpuInst& i = r->inst;
    switch (i.Id) {
    case PPU_INST_INVALID:
    case PPU_INST_NOT_IMPLEMENTED:
        return true;
    case PPU_INST_BCLR:
        if (i.F4)
            return false;
        // Of the returns, the plain blr alone ends a path. Another combination of fields counts as
        // conditional, and its test is left to the generated code, so the next word is followed as
        // well.
        if (i.F1 == BO_ALWAYS && i.F2 == 0 && i.F3 == 0) {
            r->ret = 1;
            return true;
        }
        r->cret = 1;
        successors[(*count)++] = r->addr + 4;
        return true;
    case PPU_INST_BC:
        // The 14-bit field times four is cut to 16 bits and sign-extended: 0x3ffe becomes 0xfff8,
        // that is -8.
        r->cond_target = branch_target(r->addr, i.F3, (i16)(ppu_inst_u16(&i) << 2));
        r->next = r->addr + 4;
        successors[(*count)++] = r->addr + 4;
        successors[(*count)++] = r->cond_target;
        return true;
    case PPU_INST_B:
        // Shifting left by 8 puts the 24-bit field's sign at the top, and the arithmetic shift
        // right by 6 leaves it times four: 0xfffffe gives 0xfffffe00, then -8.
        r->target = branch_target(r->addr, i.F3, (i32)(ppu_inst_u32(&i) << 8) >> 6);
        if (i.F4) {
            // The callee is not a successor: it becomes a function of its own. A plain jump's
            // target does join this function, even where another function starts.
            r->call = 1;
            successors[(*count)++] = r->addr + 4;
        } else {
            successors[(*count)++] = r->target;
        }
        return true;
    case PPU_INST_BCCTR:
        return false;
    default:
        successors[(*count)++] = r->addr + 4;
        return true;
    }
}

static int compare_inst(const void* a, const void* b)
{
    u32 x = ((const RecompInst*)a)->addr, y = ((const RecompInst*)b)->addr;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Gives up on a function but keeps its records: ppu_recomp_analyse_program still follows the calls
// in them, and the import stub match reads them.
static void fail(RecompFunction* f)
{
    f->failed = 1;
    f->call_count = 0;
    for (u32 i = 0; i < f->count; i++)
        if (f->inst[i].visited && f->inst[i].call)
            f->call_count++;
}

bool ppu_recomp_analyse_function(RecompFunction* f)
{
    f->entry_count = 1;
    f->analysed = 1;
    append_inst(f, f->start, 1);

    // Flood fill: until every record has been analysed.
    for (bool grew = true; grew;) {
        grew = false;
        for (u32 k = 0; k < f->count; k++) {
            if (f->inst[k].visited)
                continue;
            u32 successors[2], n;
            if (!ppu_recomp_analyse_inst(&f->inst[k], successors, &n)) {
                fail(f);
                return false;
            }
            // Two successors may be the same address, or one may be known already; the search
            // keeps a single record per address.
            for (u32 s = 0; s < n; s++)
                if (!find_inst(f, successors[s])) {
                    append_inst(f, successors[s], 0);
                    grew = true;
                }
        }
    }

    for (u32 k = 0; k < f->count; k++) {
        RecompInst& r = f->inst[k];
        u32 t = r.target && !r.call ? r.target : r.cond_target;
        if (t)
            if (RecompInst* target = find_inst(f, t))
                target->label = 1;
    }
    qsort(f->inst, f->count, sizeof(RecompInst), compare_inst);

    for (u32 k = 0; k < f->count; k++) {
        RecompInst& r = f->inst[k];
        // Returns and plain jumps have their own text in the writer, so they stay inside although
        // ppu_recomp_supported refuses them; of the b forms the call alone counts as external.
        if (r.ret || r.cret)
            r.external = 0;
        else if (r.inst.Id == PPU_INST_B)
            r.external = r.call;
        else
            r.external = !ppu_recomp_supported(&r.inst);
    }

    for (u32 k = 0; k < f->count; k++) {
        RecompInst& r = f->inst[k];
        if (r.call)
            f->call_count++;
        // The interpreter runs an external instruction and control may come back at the one after
        // it, so that one must be enterable.
        if (k > 0 && f->inst[k - 1].external && !r.entry) {
            r.entry = 1;
            f->entry_count++;
        }
    }
    for (u32 k = 0; k < f->count; k++) {
        RecompInst& r = f->inst[k];
        // Counting starts again at an entry or a label: an entry has 1, the next two 2 and 3, and
        // a label in fourth place 1 again. An external instruction cannot be entered in compiled
        // code, so it gives up its entry; without a label no compiled branch leads to it and it is
        // skipped.
        if (r.entry) {
            r.run = 1;
            if (r.external) {
                r.entry = 0;
                f->entry_count--;
                if (!r.label)
                    r.skip = 1;
            }
        } else if (r.label) {
            r.run = 1;
        } else {
            r.run = k > 0 ? f->inst[k - 1].run + 1 : 1;
        }
    }
    // A function without an entry cannot be entered: it is not compiled whole.
    if (f->entry_count == 0) {
        fail(f);
        return false;
    }
    return true;
}

// Looks at a function whose analysis failed. The stub ends in bcctr, which stops the flood fill
// before its sort, so the records are sorted here, and one not yet visited has no decoded
// instruction to compare.
void ppu_recomp_match_import_stub(RecompFunction* f)
{
    if (f->count != STUB_LENGTH)
        return;
    qsort(f->inst, f->count, sizeof(RecompInst), compare_inst);
    const PpuInst* i[STUB_LENGTH];
    for (u32 k = 0; k < STUB_LENGTH; k++) {
        if (!f->inst[k].visited)
            return;
        i[k] = &f->inst[k].inst;
    }
    bool stub = i[0]->Id == PPU_INST_ADDI && i[0]->F1 == 12 && i[1]->Id == PPU_INST_ORIS && i[1]->F1 == 12 &&
                i[1]->F2 == 12 && i[2]->Id == PPU_INST_LWZ && i[2]->F1 == 12 && i[2]->F2 == 12 &&
                i[3]->Id == PPU_INST_STD && i[3]->F1 == 2 && i[3]->F2 == 1 && i[4]->Id == PPU_INST_LWZ &&
                i[4]->F1 == 0 && i[4]->F2 == 12 && i[5]->Id == PPU_INST_LWZ && i[5]->F1 == 2 && i[5]->F2 == 12 &&
                i[6]->Id == PPU_INST_MTSPR && i[7]->Id == PPU_INST_BCCTR;
    if (!stub)
        return;
    // The stub is written after all, as a single PRX_CALL. Its records still have external at 0,
    // as the analysis stopped before setting it, so classification finds it compiled.
    f->import_stub = 1;
    f->failed = 0;
    u32 high = (u32)ppu_inst_u16(i[1]) << 16 | ppu_inst_u16(i[0]);
    // The lwz offset is signed: oris 0x0023 over addi 0 gives 0x00230000, and an offset of 0x8004
    // makes the slot 0x00228004.
    f->slot = high + (u32)(i32)(i16)ppu_inst_u16(i[2]);
    f->r2_offset = (u32)(i32)(i16)(ppu_inst_u16(i[3]) << 2);
}

// Goes depth first through the calls and keeps each result in state. Meeting a callee still in
// progress means recursion: when two functions call each other, both stay in progress, which the
// writer treats like not compiled, so those calls go to the interpreter.
void ppu_recomp_classify_function(RecompProgram* program, RecompFunction* f)
{
    if (f->state != RECOMP_STATE_NEW)
        return;
    if (f->failed) {
        f->state = RECOMP_STATE_NOT_COMPILED;
        return;
    }
    f->state = RECOMP_STATE_IN_PROGRESS;
    for (u32 k = 0; k < f->count; k++) {
        const RecompInst& r = f->inst[k];
        if (r.call) {
            RecompFunction* callee = &program->functions[r.func_call_index];
            ppu_recomp_classify_function(program, callee);
            if (callee->state == RECOMP_STATE_IN_PROGRESS || callee->state == RECOMP_STATE_NOT_COMPILED) {
                f->state = callee->state;
                return;
            }
        } else if (r.external) {
            f->state = RECOMP_STATE_NOT_COMPILED;
            return;
        }
    }
    f->state = RECOMP_STATE_COMPILED;
}

void ppu_recomp_analyse_program(RecompProgram* program, const u8* descriptors, u32 count)
{
    *program = RecompProgram();
    // Seeds: every descriptor's code but the highest.
    for (u32 d = 0; d < count; d++) {
        // A descriptor takes eight bytes, of which the first four are the code address; the other
        // four are not used here.
        u32 e = (u32)descriptors[8 * d] << 24 | (u32)descriptors[8 * d + 1] << 16 |
                (u32)descriptors[8 * d + 2] << 8 | descriptors[8 * d + 3];
        bool higher = false;
        for (u32 o = 0; o < count && !higher; o++) {
            u32 c = (u32)descriptors[8 * o] << 24 | (u32)descriptors[8 * o + 1] << 16 |
                    (u32)descriptors[8 * o + 2] << 8 | descriptors[8 * o + 3];
            higher = c > e;
        }
        // Strictly lower addresses pass, so 0x1000, 0x2000 and 0x2000 leave one seed, 0x1000, and
        // a lone descriptor gives none.
        if (higher && find_function(program, e) < 0)
            append_function(program, e);
    }
    if (program->count == 0)
        return;

    // Discovery: the array grows while it is walked.
    for (u32 k = 0; k < program->count; k++) {
        RecompFunction* f = &program->functions[k];
        if (f->analysed)
            continue;
        if (!ppu_recomp_analyse_function(f))
            ppu_recomp_match_import_stub(f);
        f = &program->functions[k];
        for (u32 i = 0; i < f->count; i++) {
            const RecompInst r = program->functions[k].inst[i];
            // Calls of a failed function count too; the callee lands behind k and gets its own
            // turn in this loop.
            if (r.visited && r.call && find_function(program, r.target) < 0)
                append_function(program, r.target);
        }
    }

    for (u32 k = 0; k < program->count; k++) {
        RecompFunction* f = &program->functions[k];
        for (u32 i = 0; i < f->count; i++) {
            RecompInst& r = f->inst[i];
            if (!r.visited || !r.call)
                continue;
            r.func_call_index = find_function(program, r.target);
            if (r.func_call_index == -1)
                FATAL("func->inst[%u].func_call_index == -1\n", i);
        }
    }

    for (u32 k = 0; k < program->count; k++)
        ppu_recomp_classify_function(program, &program->functions[k]);
    for (u32 k = 0; k < program->count; k++) {
        RecompFunction* f = &program->functions[k];
        if (f->failed)
            continue;
        // After a call that is made directly, control falls through to the next instruction. If
        // that one is external it must be handed over, not skipped, so the mark from the analysis
        // is taken back.
        for (u32 i = 0; i + 1 < f->count; i++)
            if (f->inst[i].call && program->functions[f->inst[i].func_call_index].state == RECOMP_STATE_COMPILED)
                f->inst[i + 1].skip = 0;
    }
}

void ppu_recomp_build_functions(const u8* descriptors, u32 count)
{
    RecompProgram program;
    ppu_recomp_analyse_program(&program, descriptors, count);
    ppu_recomp_write_functions(&program);
}

// Writing.

static u32 first_addr(const RecompFunction* f) { return f->count ? f->inst[0].addr : f->start; }
// With the start these form the function's name. They rely on the sorted records; the lowest
// address is below the start when the code jumps back past it.
static u32 last_addr(const RecompFunction* f) { return f->count ? f->inst[f->count - 1].addr : f->start; }

// The generated code works on local copies, so what it wrote must reach the thread before other
// code runs or control leaves.
static void write_back(FILE* out, const u8* use, const char* indent)
{
    for (u32 r = 0; r < 32; r++)
        if (use[2 * r + 1])
            fprintf(out, "%sGPR_WRITE(%u);\n", indent, r);
}

// Before a jump backwards: a stop request hands back at the jump's target, so
// that a loop compiled whole stays stoppable.
static void stop_check(FILE* out, const u8* use, u32 target)
{
    fprintf(out, "\tif (RECOMP_STOP_ASKED())\n\t{\n");
    write_back(out, use, "\t\t");
    fprintf(out, "\t\tEXTERNAL_INST(0x%x);\n\t}\n", target);
}

void ppu_recomp_write_function(FILE* out, RecompProgram* program, RecompFunction* f)
{
    fprintf(out, "\nRECOMP_2(%08x_%08x_%08x)\n{\n", f->start, first_addr(f), last_addr(f));
    if (f->import_stub) {
        fprintf(out, "\tINST_NUM_2(%d);\n", (int)STUB_CALL_COUNT);
        fprintf(out, "\tPRX_CALL(0x%x, 0x%x);\n", f->slot, f->r2_offset);
        fprintf(out, "}\n");
        return;
    }

    u8 use[RECOMP_USE_BYTES] = {};
    PpuContext scratch;
    for (u32 k = 0; k < f->count; k++) {
        const RecompInst& r = f->inst[k];
        if (r.external || r.ret || r.cret || r.target)
            continue;
        scratch.cia = r.addr;
        ppu_recomp_print_inst(out, &r.inst, &scratch, use, 0, r.addr);
    }
    for (u32 reg = 0; reg < 32; reg++)
        if (use[2 * reg] || use[2 * reg + 1])
            fprintf(out, "\tDECL_GPR_READ(%u);\n", reg);
    fprintf(out, "\n");
    // A computed goto, using GCC's labels as values. Labels are numbered in record order, and
    // ppu_recomp_write_functions numbers its table rows the same way; entry_count must match the
    // entry flags, or this table would name labels that are not printed.
    fprintf(out, "\tstatic const void *jump_tbl[] = {");
    for (u32 e = 0; e < f->entry_count; e++)
        fprintf(out, "&&ENTRY_%u, ", e);
    fprintf(out, "};\n");
    fprintf(out, "\n\tgoto *jump_tbl[entry];\n");

    u32 entry = 0;
    for (u32 k = 0; k < f->count; k++) {
        const RecompInst& r = f->inst[k];
        const u32 n = r.run, a = r.addr;
        if (r.entry)
            fprintf(out, "\nENTRY_%d:\n\n", (int)entry++);
        if (r.label)
            fprintf(out, "\nLABEL_%08x:\n\n", a);
        bool printed = false;
        scratch.cia = a;
        if (r.target && !r.call) {
            fprintf(out, "\n\tINST_NUM_2(%d);\n", (int)n);
            // Equal counts too: a jump to itself is a loop that has to stay stoppable.
            if (r.target <= a)
                stop_check(out, use, r.target);
            fprintf(out, "\n\tgoto LABEL_%08x;\n\n", r.target);
        } else if (r.inst.Id == PPU_INST_BC && !r.external) {
            ppu_recomp_print_bc_label(out, &r.inst, &scratch, use, n, a);
            printed = true;
        } else if (r.cret) {
            ppu_recomp_print_bclr_cond(out, &r.inst, &scratch, use, n);
            printed = true;
        } else if (r.ret) {
            write_back(out, use, "\t");
            fprintf(out, "\n\tINST_NUM_2(%d);\n", (int)n);
            fprintf(out, "\n\tRETURN;\n");
        } else if (r.skip) {
            fprintf(out, "\n\tSKIP_INST(0x%x);\n", a);
        } else if (r.call) {
            const RecompFunction* callee = &program->functions[r.func_call_index];
            write_back(out, use, "\t");
            // The n - 1 instructions before the call are counted here. The call itself is counted
            // in the direct branch below, and left out when it is handed over.
            fprintf(out, "\n\tINST_NUM_2(%d);\n", (int)n - 1);
            if (callee->state != RECOMP_STATE_COMPILED) {
                fprintf(out, "\n\tEXTERNAL_INST(0x%x);\n", a);
            } else {
                fprintf(out, "\n\tINST_NUM_2(%d);\n", 1);
                fprintf(out, "\n\tLR = 0x%x;\n", a + 4);
                fprintf(out, "\n\tCALL(%08x_%08x_%08x);\n", callee->start, first_addr(callee), last_addr(callee));
                // The callee may have changed registers in the thread, so the local copies are
                // read again.
                for (u32 reg = 0; reg < 32; reg++)
                    if (use[2 * reg] || use[2 * reg + 1])
                        fprintf(out, "\tGPR_READ(%u);\n", reg);
            }
        } else if (r.external) {
            write_back(out, use, "\t");
            fprintf(out, "\n\tINST_NUM_2(%d);\n", (int)n - 1);
            fprintf(out, "\n\tEXTERNAL_INST(0x%x);\n", a);
        } else {
            ppu_recomp_print_inst(out, &r.inst, &scratch, nullptr, 0, a);
            printed = true;
        }
        // Whatever falls into a label has its run counted first, a conditional
        // return that is not taken included.
        if (printed && k + 1 < f->count && f->inst[k + 1].label)
            fprintf(out, "\n\tINST_NUM_2(%d);\n", (int)n);
    }
    fprintf(out, "}\n");
}

static FILE* open_source(u32 number, char* name, u32 size)
{
    snprintf(name, size, "recomp_%u.cpp", number);
    FILE* file = ppu_recomp_create(name);
    fprintf(file, "#include \"recomp.h\"\n");
    // recomp_tbl.h declares the written functions, so a call may cross source files.
    fprintf(file, "#include \"recomp_tbl.h\"\n");
    fprintf(file, "\nRECOMP_HEADER_2();\n");
    return file;
}

void ppu_recomp_write_functions(RecompProgram* program)
{
    if (!g_recomp_enabled)
        return;
    if (!io_push_dir("recomp"))
        FATAL("recompiler: can't enter the directory recomp\n");
    ppu_recomp_restore_patches();

    char name[32];
    u32 file_number = 0, file_count = 0;
    FILE* source = open_source(file_number, name, sizeof(name));
    for (u32 k = 0; k < program->count; k++) {
        RecompFunction* f = &program->functions[k];
        if (f->failed)
            continue;
        ppu_recomp_write_function(source, program, f);
        file_count += f->count;
        if (file_count >= RECOMP_FILE_SPLIT) {
            ppu_recomp_close(source, name);
            source = open_source(++file_number, name, sizeof(name));
            file_count = 0;
        }
    }
    ppu_recomp_close(source, name);

    FILE* table = ppu_recomp_create("recomp_tbl.cpp");
    fprintf(table, "#include \"recomp.h\"\n");
    fprintf(table, "#include \"recomp_tbl.h\"\n");
    fprintf(table, "\nRECOMP_HEADER();\n");
    fprintf(table, "\nstatic struct {recomp_func_2_t f; uint32_t entry; uint32_t addr;} recomp_functions[] = {\n");
    u32 rows = 0, written = 0;
    // The code each written function was built from: its runs of consecutive
    // instructions of the executable's code.
    RecompRange* ranges = nullptr;
    u32 range_count = 0, range_capacity = 0;
    for (u32 k = 0; k < program->count; k++) {
        const RecompFunction* f = &program->functions[k];
        if (f->failed)
            continue;
        written++;
        for (u32 i = 0; i < f->count; i++) {
            u32 a = f->inst[i].addr;
            if (!in_code(a))
                continue;
            // Extends a range only for the next word of the same function: 0x100, 0x104, 0x120
            // gives 0x100-0x104 and 0x120-0x120. Overlaps between functions are left to
            // ppu_recomp_write_code.
            if (i > 0 && range_count && ranges[range_count - 1].Last + 4 == a && f->inst[i - 1].addr + 4 == a)
                ranges[range_count - 1].Last = a;
            else
                memtrack_append(ranges, range_count, range_capacity, RecompRange{a, a}, __FILE__, __LINE__);
        }
        if (f->import_stub) {
            fprintf(table, "\t{ NAME(%08x_%08x_%08x), %u, 0x%08x },\n", f->start, first_addr(f), last_addr(f), 0u,
                    f->start);
            rows++;
            continue;
        }
        u32 ordinal = 0;
        for (u32 i = 0; i < f->count; i++)
            if (f->inst[i].entry) {
                fprintf(table, "\t{ NAME(%08x_%08x_%08x), %u, 0x%08x },\n", f->start, first_addr(f), last_addr(f),
                        ordinal++, f->inst[i].addr);
                rows++;
            }
    }
    fprintf(table, "};\n");
    fprintf(table, "\n#define recomp_functions_num %u\n", rows);
    ppu_recomp_write_code(table, ranges, range_count);
    memtrack_free(ranges);
    fprintf(table, "\nRECOMP_BODY_2();\n");
    ppu_recomp_close(table, "recomp_tbl.cpp");

    FILE* header = ppu_recomp_create("recomp_tbl.h");
    for (u32 k = 0; k < program->count; k++) {
        const RecompFunction* f = &program->functions[k];
        if (!f->failed)
            fprintf(header, "RECOMP_2(%08x_%08x_%08x);\n", f->start, first_addr(f), last_addr(f));
    }
    ppu_recomp_close(header, "recomp_tbl.h");

    ppu_recomp_unload_dll();
    ppu_recomp_write_build_script(file_number + 1);
    if (!io_push_dir(nullptr))
        FATAL("recompiler: can't return from the directory recomp\n");
    ppu_recomp_log_written(written, "functions", file_number + 1);
}
