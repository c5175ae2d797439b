/* SPURS: an instance made from an attribute; a taskset of four tasks from an
   embedded SPU image, each of which changes a block of main memory by DMA and
   exits with a code of its own; three tasks that meet twice at a barrier,
   each saved while it waits and resumed; a task that makes and joins a task
   from SPU code; joins, destroys and finalize; and
   the errors for records that name nothing: unknown ids, copied, forged,
   zeroed and stale records. */
#include <cellSpurs.h>
#include <lv2.h>
#include <out.h>
#include <string.h>
#include <sysPrxForUser.h>

/* Exercises SPURS tasks from creation to finalize and prints each result. main makes the instance,
   run_tasks checks plain tasks and a parent task on one taskset, and meet checks barrier tasks on
   another. Tasks get main memory addresses in their arguments and leave results in the global
   blocks, which are checked after the join. Both functions need the live instance in g_spurs, so
   finalize comes after them, followed by calls that use the finalized instance. */
__asm__(".section .rodata\n"
        ".balign 16\n"
        "spu_block_image:\n"
        ".incbin \"spurs_block.elf\"\n"
        ".balign 16\n"
        "spu_parent_image:\n"
        ".incbin \"spurs_parent.elf\"\n"
        ".balign 16\n"
        "spu_barrier_image:\n"
        ".incbin \"spurs_barrier.elf\"\n"
        ".previous\n");
extern const uint8_t spu_block_image[], spu_parent_image[], spu_barrier_image[];

/* CONTEXT_SIZE is 1024 bytes plus 16 local store blocks of 2048, which is 33792. The 16 must agree
   with the number of bits set in the pattern that meet passes. */
enum { TASKS = 4, MEETERS = 3, CONTEXT_SIZE = 1024 + 16 * 2048 };
/* A row is 32 words, or 128 bytes, so with this alignment each task's DMA has a 128-byte line to
   itself. */
static uint32_t g_blocks[TASKS][32] __attribute__((aligned(128)));
static uint32_t g_meeting[32] __attribute__((aligned(128)));
static uint32_t g_child_block[32] __attribute__((aligned(128)));
/* One save area for each task, since several can be waiting, and so saved, at the same time. */
static uint8_t g_contexts[MEETERS][CONTEXT_SIZE] __attribute__((aligned(128)));
static CellSpurs g_spurs;
static CellSpursAttribute g_attribute;
static CellSpursTaskset g_taskset, g_meeting_taskset, g_copy;
static CellSpursBarrier g_barrier;

static void run_tasks(void)
{
    CellSpursTasksetAttribute2 attribute;
    /* Filled with junk first, so that a field the initializer does not set shows up in the printed
       values. */
    memset(&attribute, 0xEE, sizeof(attribute));
    _cellSpursTasksetAttribute2Initialize(&attribute);
    int ones = 1;
    for (int i = 0; i < 8; i++)
        ones &= attribute.priority[i] == 1;
    out_printf("taskset attribute: revision %u, name %u, args %llu, priority all 1 %d, contention %u, clear %u, "
               "buffer aligned %d\n",
               attribute.revision, attribute.name, (unsigned long long)attribute.args, ones,
               attribute.max_contention, attribute.clear_ls,
               attribute.task_name_buffer != 0 && attribute.task_name_buffer % 16 == 0);
    attribute.args = 0x1234;
    out_printf("create taskset2 = %d\n", cellSpursCreateTaskset2(&g_spurs, &g_taskset, &attribute));

    uint32_t ids[TASKS];
    for (int i = 0; i < TASKS; i++) {
        for (int j = 0; j < 32; j++)
            g_blocks[i][j] = i * 100 + j;
        /* The first argument is the block's address, the second the number the task is expected to
           add. For task 2, word 5 starts as 205 and should end as 205 + 12 = 217. */
        CellSpursTaskArgument argument = {{KIT_ADDR(g_blocks[i]), 10 + i}};
        int32_t r;
        /* Two tasks are made by each creation call, and the checks after the join are the same for
           both. */
        if (i < 2) {
            r = cellSpursCreateTask(&g_taskset, &ids[i], spu_block_image, NULL, 0, NULL, &argument);
        } else {
            /* The zeros give no context area and an empty pattern, like the NULL, 0, NULL of the
               call above. */
            CellSpursTaskBinInfo info = {KIT_ADDR(spu_block_image), 0, 0, {0, 0}};
            r = cellSpursCreateTask2WithBinInfo(&g_taskset, &ids[i], &info, &argument, NULL, "block");
        }
        /* Ids are printed relative to the first, so the output does not depend on where numbering
           starts. */
        out_printf("create task %d = %d, id %u after the first\n", i, r, ids[i] - ids[0]);
    }
    /* Joins run in reverse order of creation, so a task may have ended well before its exit code
       is collected. */
    for (int i = TASKS - 1; i >= 0; i--) {
        int32_t code = -1;
        int32_t r = cellSpursJoinTask2(&g_taskset, ids[i], &code);
        int data = 1;
        /* Only the first 12 words are data. Later words are the task's own report: its id in 12,
           its arguments in 16 and 17, the taskset address in 20 and 21 as high and low half, and
           the SPU number in 24. */
        for (int j = 0; j < 12; j++)
            data &= g_blocks[i][j] == (uint32_t)(i * 100 + j + 10 + i);
        out_printf("join task %d = %d, exit code %d, data %d, id %d, args %u %u, taskset %d, spu below 6 %d\n", i,
                   r, code, data, g_blocks[i][12] == ids[i], g_blocks[i][16], g_blocks[i][17],
                   g_blocks[i][20] == 0 && g_blocks[i][21] == KIT_ADDR(&g_taskset), g_blocks[i][24] < 6);
    }

    /* A task that makes a task and joins it from SPU code. */
    uint32_t parent = 0;
    /* The second argument packs two 32-bit addresses, the image in the upper half and the child's
       block in the lower: 0x20000 and 0x30000 would give 0x0002000000030000. */
    CellSpursTaskArgument argument = {
        {KIT_ADDR(&g_taskset), (uint64_t)KIT_ADDR(spu_block_image) << 32 | KIT_ADDR(g_child_block)}};
    out_printf("create parent = %d\n",
               cellSpursCreateTask(&g_taskset, &parent, spu_parent_image, NULL, 0, NULL, &argument));
    int32_t parent_code = -1;
    int32_t r = cellSpursJoinTask2(&g_taskset, parent, &parent_code);
    /* The child's block starts as zeros, so 20 in words 0 and 11 is the added number alone. Word
       12 expects the child to have the id right after its parent's. */
    out_printf("join parent = %d, exit code %d, child data %d\n", r, parent_code,
               g_child_block[0] == 20 && g_child_block[11] == 20 && g_child_block[12] == parent + 1);

    int32_t code = 77;
    out_printf("join an unknown id = 0x%x, code untouched %d\n",
               (uint32_t)cellSpursJoinTask2(&g_taskset, parent + 1000, &code), code == 77);
    /* The copy holds a genuine handle at another address; below, the handle is replaced by an
       invented one and then by zero. */
    memcpy(&g_copy, &g_taskset, sizeof(g_copy));
    out_printf("join through a copied record = 0x%x\n", (uint32_t)cellSpursJoinTask2(&g_copy, ids[0], &code));
    g_copy.handle = 0x0000000100000001ull;
    out_printf("join through a forged record = 0x%x\n", (uint32_t)cellSpursJoinTask2(&g_copy, ids[0], &code));
    g_copy.handle = 0;
    out_printf("join through a zeroed record = 0x%x\n", (uint32_t)cellSpursJoinTask2(&g_copy, ids[0], &code));
    out_printf("create through a zeroed record = 0x%x\n",
               (uint32_t)cellSpursCreateTask(&g_copy, &ids[0], spu_block_image, NULL, 0, NULL, NULL));
    out_printf("destroy taskset2 = %d, handle cleared %d\n", cellSpursDestroyTaskset2(&g_taskset),
               g_taskset.handle == 0);
}

static void meet(void)
{
    static const uint8_t priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    out_printf("create taskset = %d\n", cellSpursCreateTaskset(&g_spurs, &g_meeting_taskset, 0, priority, 8));
    /* The count equals the number of tasks created below; with fewer tasks than that, those
       waiting would never be released. */
    out_printf("barrier = %d\n", cellSpursBarrierInitialize(&g_meeting_taskset, &g_barrier, MEETERS));
    uint32_t ids[MEETERS];
    for (int i = 0; i < MEETERS; i++) {
        /* Sixteen bits are set, one for each 2048-byte block of local store to save, as
           CONTEXT_SIZE allows for. */
        CellSpursTaskLsPattern pattern = {{0xFFFF000000000000ull, 0}};
        /* The second argument holds the address of g_meeting in its upper half and the task's
           index in the lower. */
        CellSpursTaskArgument argument = {{KIT_ADDR(&g_barrier), (uint64_t)KIT_ADDR(g_meeting) << 32 | i}};
        int32_t r = cellSpursCreateTask(&g_meeting_taskset, &ids[i], spu_barrier_image, g_contexts[i],
                                        CONTEXT_SIZE, &pattern, &argument);
        out_printf("create meeting task %d = %d\n", i, r);
    }
    for (int i = 0; i < MEETERS; i++) {
        int32_t code = -1;
        int32_t r = cellSpursJoinTask2(&g_meeting_taskset, ids[i], &code);
        /* Each task has two slots 16 words apart: task 2 has words 8 and 24. */
        out_printf("join meeting task %d = %d, exit code %d, slot %u %u\n", i, r, code, g_meeting[4 * i],
                   g_meeting[16 + 4 * i]);
    }
    out_printf("join taskset = %d\n", cellSpursJoinTaskset(&g_meeting_taskset));
    int32_t code = 0;
    /* From here on the taskset has been joined, and the three calls print what SPURS answers for a
       record that is no longer in use. */
    out_printf("join through the joined taskset = 0x%x\n",
               (uint32_t)cellSpursJoinTask2(&g_meeting_taskset, ids[0], &code));
    out_printf("barrier on the joined taskset = 0x%x\n",
               (uint32_t)cellSpursBarrierInitialize(&g_meeting_taskset, &g_barrier, 2));
    out_printf("join taskset again = 0x%x\n", (uint32_t)cellSpursJoinTaskset(&g_meeting_taskset));
}

int main(void)
{
    out_printf("attribute = %d\n", _cellSpursAttributeInitialize(&g_attribute, 2, 0x330000, 2, 100, 2, 0));
    /* The length counts the 15 characters without the terminating zero. */
    out_printf("prefix = %d\n", cellSpursAttributeSetNamePrefix(&g_attribute, "tessaly-spurs-x", 15));
    out_printf("group type = %d\n", cellSpursAttributeSetSpuThreadGroupType(&g_attribute, 0x0C00));
    out_printf("spu printf = %d\n", cellSpursAttributeEnableSpuPrintfIfAvailable(&g_attribute));
    out_printf("initialize = %d\n", cellSpursInitializeWithAttribute2(&g_spurs, &g_attribute));
    /* g_spurs is already live here, so this prints the answer to a second initialization. */
    out_printf("the attribute again = 0x%x\n", (uint32_t)cellSpursInitializeWithAttribute2(&g_spurs, &g_attribute));
    run_tasks();
    meet();
    out_printf("finalize = %d\n", cellSpursFinalize(&g_spurs));
    out_printf("finalize again = 0x%x\n", (uint32_t)cellSpursFinalize(&g_spurs));
    static const uint8_t priority[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    out_printf("taskset on the finalized instance = 0x%x\n",
               (uint32_t)cellSpursCreateTaskset(&g_spurs, &g_taskset, 0, priority, 1));
    return 0;
}
