/* Module cellSpurs: SPURS instances, tasksets, tasks and barriers. The
   system keeps its own handle in the first 8 bytes of each object. */
#ifndef KIT_CELLSPURS_H
#define KIT_CELLSPURS_H

#include <kit.h>

/* Only the handle is the system's; the rest is room for the guest. */
typedef struct { uint64_t handle; uint8_t reserved[120]; } __attribute__((aligned(128))) CellSpurs;
/* 8 + 120 bytes fill exactly one 128-byte line, so neighbouring objects never share one. */
typedef struct { uint64_t handle; uint8_t reserved[120]; } __attribute__((aligned(128))) CellSpursAttribute;
typedef struct { uint64_t handle; uint8_t reserved[120]; } __attribute__((aligned(128))) CellSpursTaskset;
typedef struct { uint64_t handle; uint8_t reserved[120]; } __attribute__((aligned(128))) CellSpursBarrier;

/* _cellSpursTasksetAttribute2Initialize prepares this record before the caller changes fields and
   hands it to cellSpursCreateTaskset2. The two 32-bit fields in front put args at offset 8, its
   natural alignment, without padding. */
typedef struct {
    uint32_t revision;
    guest_addr_t name;
    uint64_t args;
    /* One entry for each of up to eight SPUs. */
    uint8_t priority[8];
    uint32_t max_contention;
    uint32_t clear_ls;
    guest_addr_t task_name_buffer;
} CellSpursTasksetAttribute2;

/* 32 bytes: reserved fills offset 12, so that ls_pattern starts at 16. */
typedef struct {
    /* 64 bits wide, unlike the guest_addr_t fields, so an address is zero-extended into it. */
    uint64_t elf;
    uint32_t context_size;
    uint32_t reserved;
    uint64_t ls_pattern[2];
} CellSpursTaskBinInfo;

typedef struct { uint64_t word[2]; } CellSpursTaskArgument;
/* 128 bits, one for each 2 KiB block of the 256 KiB local store (128 * 2 = 256), marking what a
   context save keeps. */
typedef struct { uint64_t word[2]; } CellSpursTaskLsPattern;

int32_t cellSpursInitialize(CellSpurs *spurs, int32_t spu_count, int32_t spu_priority, int32_t ppu_priority,
                            int32_t exit_if_no_work);
/* Comes before the attribute setters and cellSpursInitializeWithAttribute2, which work on the
   attribute it prepares. */
int32_t _cellSpursAttributeInitialize(CellSpursAttribute *attribute, uint32_t revision, uint32_t sdk_version,
                                      uint32_t spu_count, int32_t spu_priority, int32_t ppu_priority,
                                      int32_t exit_if_no_work);
int32_t cellSpursAttributeSetNamePrefix(CellSpursAttribute *attribute, const char *prefix, uint32_t size);
int32_t cellSpursAttributeSetSpuThreadGroupType(CellSpursAttribute *attribute, int32_t type);
int32_t cellSpursAttributeEnableSpuPrintfIfAvailable(CellSpursAttribute *attribute);
int32_t cellSpursInitializeWithAttribute2(CellSpurs *spurs, const CellSpursAttribute *attribute);
int32_t cellSpursFinalize(CellSpurs *spurs);

int32_t cellSpursCreateTaskset(CellSpurs *spurs, CellSpursTaskset *taskset, uint64_t args,
                               const uint8_t priority[8], uint32_t max_contention);
void _cellSpursTasksetAttribute2Initialize(CellSpursTasksetAttribute2 *attribute);
int32_t cellSpursCreateTaskset2(CellSpurs *spurs, CellSpursTaskset *taskset,
                                const CellSpursTasksetAttribute2 *attribute);
int32_t cellSpursJoinTaskset(CellSpursTaskset *taskset);
int32_t cellSpursDestroyTaskset2(CellSpursTaskset *taskset);

int32_t cellSpursCreateTask(CellSpursTaskset *taskset, uint32_t *task_id, const void *elf, void *context,
                            uint32_t context_size, const CellSpursTaskLsPattern *ls_pattern,
                            const CellSpursTaskArgument *argument);
/* Takes the ELF, context size and pattern from one record, where cellSpursCreateTask has separate
   parameters. Here argument comes before context, the reverse of that call, so arguments cannot be
   carried over in the same order. */
int32_t cellSpursCreateTask2WithBinInfo(CellSpursTaskset *taskset, uint32_t *task_id,
                                        const CellSpursTaskBinInfo *info, const CellSpursTaskArgument *argument,
                                        void *context, const char *name);
/* task_id is the value stored by the creating call and has meaning only together with its taskset. */
int32_t cellSpursJoinTask2(CellSpursTaskset *taskset, uint32_t task_id, int32_t *exit_code);
int32_t cellSpursBarrierInitialize(CellSpursTaskset *taskset, CellSpursBarrier *barrier, uint32_t total);

#endif
