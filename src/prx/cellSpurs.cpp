/*
 * Serves the guest's cellSpurs calls by turning register arguments and guest records into the host
 * objects of spu/spurs.h. The record of an instance, attribute, taskset or barrier holds only a
 * handle, which later calls resolve again with the expected kind and the record's address; a
 * taskset attribute is instead plain big-endian fields in guest memory. The calls build on each
 * other: an instance first, then tasksets on it, then tasks and barriers in a taskset. Handles are
 * held while their object is in use, and retiring one decides which caller may take the object
 * over or end it.
 */
#include "cellSpurs.h"
#include <cstring>
#include "../lv2_error.h"
#include "../memtrack.h"
#include "../spu/spurs.h"
#include "hle.h"
#include "prx.h"

enum : u32
{
    SPURS_RECORD_HANDLE = 8,
    // The last field read or written is the name buffer's address at offset 32, so 32 + 4 = 36
    // bytes.
    SPURS_TASKSET_ATTRIBUTE_SIZE = 36,
    SPURS_TASK_NAME_BUFFER = 4096,
    SPURS_BIN_INFO_SIZE = 32,
    SPURS_PAIR_SIZE = 16, // the local-store pattern and the argument records
    // Leaves room for the terminator: 15 characters and a zero fill the 16-byte prefix buffer.
    SPURS_PREFIX_MAX = 15,
};

static u64 spurs_get_be64(const u8* p)
{
    // The first word is the high half: bytes 00 00 00 01 00 00 00 02 give 0x100000002. The cast
    // must come before the shift, since shifting a u32 by 32 is undefined.
    return (u64)hle_get_be32(p) << 32 | hle_get_be32(p + 4);
}

// The first 8 bytes of a guest record: the handle of its host object.
static u8* spurs_record(u32 address)
{
    return mem_guest_range(address, SPURS_RECORD_HANDLE, MEM_ATTR_READ | MEM_ATTR_WRITE);
}

// The handle is kept in host byte order, unlike the other guest words here, because only these
// handlers interpret it. spurs_set_record_handle must use the same order. The memcpy also avoids
// any demand on the record's alignment.
static u64 spurs_record_handle(const u8* record)
{
    u64 handle;
    memcpy(&handle, record, sizeof(handle));
    return handle;
}

static void spurs_set_record_handle(u8* record, u64 handle)
{
    memcpy(record, &handle, sizeof(handle));
}

// The host object a guest record names, held while the function runs.
struct SpursRecordUse : SpursHandleUse
{
    SpursRecordUse(u32 address, u8 kind) : SpursHandleUse(handle_at(address), kind, address) {}

    // An unreadable record yields 0, the value spurs_handle_new returns on failure, so it names no
    // object. Callers that test only Object therefore answer LV2_ESRCH, not LV2_EFAULT, for a bad
    // record address.
    static u64 handle_at(u32 address)
    {
        const u8* record = spurs_record(address);
        return record ? spurs_record_handle(record) : 0;
    }
};

// A record of two u64 words; a null address reads as zeros.
static bool spurs_read_pair(u32 address, u64* words)
{
    // Cleared first, so the words are defined on every return. A null address counts as success
    // with {0, 0}; only a non-null address that can't be read fails.
    words[0] = words[1] = 0;
    if (!address)
        return true;
    const u8* p = mem_guest_range(address, SPURS_PAIR_SIZE, MEM_ATTR_READ);
    if (!p)
        return false;
    words[0] = spurs_get_be64(p);
    words[1] = spurs_get_be64(p + 8);
    return true;
}

// The caller owns the result and must hand it to spurs_start or put it behind a handle. The prefix
// starts empty and the group type 0 until the attribute setters change them.
static SpursAttribute* spurs_new_attribute(u32 nSpus, u32 spuPriority, u32 ppuPriority, u32 exitIfNoWork)
{
    SpursAttribute* attribute = TRACKED_NEW SpursAttribute();
    attribute->nSpus = nSpus;
    attribute->spuPriority = spuPriority;
    attribute->ppuPriority = ppuPriority;
    attribute->exitIfNoWork = exitIfNoWork != 0;
    attribute->namePrefix[0] = 0;
    attribute->spuThreadGroupType = 0;
    return attribute;
}

// A new instance with the attribute, its handle into the record.
static u32 spurs_start(u8* record, u32 address, SpursAttribute* attribute)
{
    Spurs* spurs = TRACKED_NEW Spurs(attribute);
    spurs->Handle = spurs_handle_new(spurs, SPURS_KIND_INSTANCE, address);
    // The record is written only after a handle exists, so a failed start leaves its old bytes in
    // place. The instance is already built by now and is ended through spurs_finalize, as in
    // cellSpursFinalize.
    if (!spurs->Handle) {
        spurs_finalize(spurs);
        return LV2_ENOMEM;
    }
    spurs_set_record_handle(record, spurs->Handle);
    return LV2_OK;
}

static void cellSpursInitialize(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u8* record = spurs_record(address);
    // Checked before the attribute is allocated, so this early return has nothing to free.
    if (!record)
        return hle_result(ctx, LV2_EFAULT);
    SpursAttribute* attribute =
        spurs_new_attribute(hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 4), hle_arg32(ctx, 5));
    hle_result(ctx, spurs_start(record, address, attribute));
}

// A new taskset, added to the instance, its handle into the record.
static u32 spurs_new_taskset(u32 instance, u32 address, SpursTasksetAttribute* attribute)
{
    // Takes over the attribute in every case, so callers must not touch it after the call. The
    // instance stays held until return, which covers the AddWorkload call at the end.
    SpursRecordUse spurs(instance, SPURS_KIND_INSTANCE);
    u8* record = spurs_record(address);
    if (!spurs.Object || !record) {
        delete attribute;
        // A missing instance wins over a bad record: if both are wrong the guest gets LV2_ESRCH.
        return spurs.Object ? LV2_EFAULT : LV2_ESRCH;
    }
    SpursTaskset* taskset = TRACKED_NEW SpursTaskset(address, attribute);
    taskset->Handle = spurs_handle_new(taskset, SPURS_KIND_TASKSET, address);
    // The attribute went to the taskset's constructor, so from here on only the taskset is deleted
    // on failure.
    if (!taskset->Handle) {
        delete taskset;
        return LV2_ENOMEM;
    }
    // The handle is in the record before the instance learns of the workload. The attribute's
    // priorities and contention are still read below, so the taskset has to keep it alive past its
    // constructor.
    spurs_set_record_handle(record, taskset->Handle);
    ((Spurs*)spurs.Object)->AddWorkload(taskset, attribute->priority, attribute->maxContention);
    return LV2_OK;
}

static void cellSpursCreateTaskset(PpuContext* ctx, bool)
{
    const u8* priority = mem_guest_range(hle_arg32(ctx, 4), 8, MEM_ATTR_READ);
    if (!priority)
        return hle_result(ctx, LV2_EFAULT);
    SpursTasksetAttribute* attribute = TRACKED_NEW SpursTasksetAttribute();
    // The same revision that _cellSpursTasksetAttribute2Initialize writes; this older call has no
    // attribute record, so name, clearLs and nameBuffer are simply 0.
    attribute->revision = 2;
    attribute->name = 0;
    attribute->args = hle_arg64(ctx, 3);
    memcpy(attribute->priority, priority, 8);
    attribute->maxContention = hle_arg32(ctx, 5);
    attribute->clearLs = 0;
    attribute->nameBuffer = 0;
    hle_result(ctx, spurs_new_taskset(hle_arg32(ctx, 1), hle_arg32(ctx, 2), attribute));
}

// A new task in the taskset named by the record, its id stored big-endian.
static u32 spurs_add_task(u32 taskset_address, u32 id_address, u32 image, u32 context_size, const u64* pattern,
                          const u64* argument, u32 context, u32 name)
{
    SpursRecordUse taskset(taskset_address, SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return LV2_ESRCH;
    // Checked before the task is created: otherwise a bad address would leave a task in the
    // taskset whose id the guest never receives.
    u8* out = mem_guest_range(id_address, 4, MEM_ATTR_WRITE);
    if (!out)
        return LV2_EFAULT;
    u32 id;
    u32 result = spurs_task_create((SpursTaskset*)taskset.Object, image, context_size, pattern[0], pattern[1],
                                   argument[0], argument[1], context, name, &id);
    // id has no value unless the creation succeeded, so nothing is stored on failure and the
    // guest's word stays as it was.
    if (result == LV2_OK)
        hle_put_be32(out, id);
    return result;
}

static void cellSpursCreateTask(PpuContext* ctx, bool)
{
    u64 pattern[2], argument[2];
    if (!spurs_read_pair(hle_arg32(ctx, 6), pattern) || !spurs_read_pair(hle_arg32(ctx, 7), argument))
        return hle_result(ctx, LV2_EFAULT);
    // The guest passes the context in argument 4 and its size in argument 5, while spurs_add_task
    // takes the size first. This call has no task name, hence the 0.
    hle_result(ctx, spurs_add_task(hle_arg32(ctx, 1), hle_arg32(ctx, 2), hle_arg32(ctx, 3), hle_arg32(ctx, 5),
                                   pattern, argument, hle_arg32(ctx, 4), 0));
}

// Leaves the workload table, waits for the tasks, deletes the taskset.
static u32 spurs_destroy_taskset(u32 address, bool clear)
{
    u8* record = spurs_record(address);
    // The handle is kept in a local because it is needed for the release and the record is needed
    // after it, so SpursRecordUse is not used here.
    u64 handle = record ? spurs_record_handle(record) : 0;
    SpursTaskset* taskset = (SpursTaskset*)spurs_handle_acquire(handle, SPURS_KIND_TASKSET, address);
    // A bad address also ends up here, through handle 0; the record pointer tells the two cases
    // apart. Past this point record is not null.
    if (!taskset)
        return record ? LV2_ESRCH : LV2_EFAULT;
    u32 result = taskset->Destroy();
    // Destroy runs on the taskset while the handle is still held. After the release the pointer
    // must not be used, and the code below touches only the guest record.
    spurs_handle_release(handle);
    if (result == LV2_OK && clear)
        spurs_set_record_handle(record, 0);
    return result;
}

static void cellSpursJoinTaskset(PpuContext* ctx, bool)
{
    // Leaves the handle in the guest record, where cellSpursDestroyTaskset2 zeroes it after
    // success.
    hle_result(ctx, spurs_destroy_taskset(hle_arg32(ctx, 1), false));
}

static void _cellSpursAttributeInitialize(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u8* record = spurs_record(address);
    if (!record)
        return hle_result(ctx, LV2_EFAULT);
    // Arguments 2 and 3 are ignored; the four settings start at argument 4, not at 2 as in
    // cellSpursInitialize.
    SpursAttribute* attribute =
        spurs_new_attribute(hle_arg32(ctx, 4), hle_arg32(ctx, 5), hle_arg32(ctx, 6), hle_arg32(ctx, 7));
    u64 handle = spurs_handle_new(attribute, SPURS_KIND_ATTRIBUTE, address);
    // Without a handle nothing else refers to the attribute, so it is deleted here.
    if (!handle) {
        delete attribute;
        return hle_result(ctx, LV2_ENOMEM);
    }
    spurs_set_record_handle(record, handle);
    hle_result(ctx, LV2_OK);
}

static void cellSpursAttributeSetNamePrefix(PpuContext* ctx, bool)
{
    u32 size = hle_arg32(ctx, 3);
    if (size > SPURS_PREFIX_MAX)
        FATAL("size > 15\n");
    SpursRecordUse attribute(hle_arg32(ctx, 1), SPURS_KIND_ATTRIBUTE);
    if (!attribute.Object)
        return hle_result(ctx, LV2_ESRCH);
    // All 16 bytes start as zero and at most 15 are filled, so the prefix is terminated even when
    // the guest's text isn't. With size 15 and the text "abc", the loop stops at i = 3 and the
    // rest stays zero.
    char prefix[SPURS_PREFIX_MAX + 1] = {};
    u32 prefix_address = hle_arg32(ctx, 2);
    for (u32 i = 0; i < size; i++) {
        // Checked one byte at a time so that a short string ending just before unreadable memory
        // is accepted, even if size reaches beyond it.
        const u8* c = mem_guest_range(prefix_address + i, 1, MEM_ATTR_READ);
        if (!c)
            return hle_result(ctx, LV2_EFAULT);
        if (!*c)
            break;
        prefix[i] = (char)*c;
    }
    // Copied only once the whole text has been read, so a fault halfway leaves the previous prefix
    // intact.
    memcpy(((SpursAttribute*)attribute.Object)->namePrefix, prefix, sizeof(prefix));
    hle_result(ctx, LV2_OK);
}

static void cellSpursAttributeSetSpuThreadGroupType(PpuContext* ctx, bool)
{
    SpursRecordUse attribute(hle_arg32(ctx, 1), SPURS_KIND_ATTRIBUTE);
    if (!attribute.Object)
        return hle_result(ctx, LV2_ESRCH);
    ((SpursAttribute*)attribute.Object)->spuThreadGroupType = hle_arg32(ctx, 2);
    hle_result(ctx, LV2_OK);
}

static void cellSpursAttributeEnableSpuPrintfIfAvailable(PpuContext* ctx, bool)
{
    SpursRecordUse attribute(hle_arg32(ctx, 1), SPURS_KIND_ATTRIBUTE);
    // Stores no setting: the call only reports whether the attribute exists.
    hle_result(ctx, attribute.Object ? LV2_OK : LV2_ESRCH);
}

static void cellSpursInitializeWithAttribute2(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u8* record = spurs_record(address);
    // Comes before the attribute is retired, so a bad instance address doesn't use the attribute
    // up.
    if (!record)
        return hle_result(ctx, LV2_EFAULT);
    u32 attribute_address = hle_arg32(ctx, 2);
    u64 handle = SpursRecordUse::handle_at(attribute_address);
    SpursAttribute* attribute =
        (SpursAttribute*)spurs_handle_acquire(handle, SPURS_KIND_ATTRIBUTE, attribute_address);
    if (!attribute)
        return hle_result(ctx, LV2_ESRCH);
    // The instance takes the attribute over: the record names nothing after this.
    bool taken = spurs_handle_retire(handle, 1);
    // Only the caller whose retire succeeded goes on, so two calls with one attribute can't give
    // it to two instances. Once it is taken, a failing spurs_start doesn't bring it back: the
    // guest must initialize an attribute again.
    spurs_handle_release(handle);
    if (!taken)
        return hle_result(ctx, LV2_ESRCH);
    hle_result(ctx, spurs_start(record, address, attribute));
}

static void _cellSpursTasksetAttribute2Initialize(PpuContext* ctx, bool)
{
    u8* p = mem_guest_range(hle_arg32(ctx, 1), SPURS_TASKSET_ATTRIBUTE_SIZE, MEM_ATTR_WRITE);
    if (!p)
        return;
    // The fields not set below stay 0: the name at offset 4, the argument at 8 and clearLs at 28.
    // cellSpursCreateTaskset2 reads this same layout, so the offsets in both must change together.
    memset(p, 0, SPURS_TASKSET_ATTRIBUTE_SIZE);
    hle_put_be32(p, 2);
    // Eight one-byte priorities, each 1, at offsets 16 to 23; the contention limit follows at 24.
    memset(p + 16, 1, 8);
    hle_put_be32(p + 24, 8);
    u32 buffer = mem_alloc(SPURS_TASK_NAME_BUFFER);
    mem_set_attr(buffer, SPURS_TASK_NAME_BUFFER, MEM_ATTR_READ | MEM_ATTR_WRITE);
    hle_put_be32(p + 32, buffer);
}

static void cellSpursCreateTaskset2(PpuContext* ctx, bool)
{
    const u8* p = mem_guest_range(hle_arg32(ctx, 3), SPURS_TASKSET_ATTRIBUTE_SIZE, MEM_ATTR_READ);
    if (!p)
        return hle_result(ctx, LV2_EFAULT);
    // Both addresses are optional. Zero skips its check, while any other value must be readable as
    // a string, or as a full read-write buffer, before anything is allocated.
    u32 name = hle_get_be32(p + 4), name_buffer = hle_get_be32(p + 32);
    if ((name && !mem_guest_string(name, SPURS_TASK_NAME_BUFFER)) ||
        (name_buffer && !mem_guest_range(name_buffer, SPURS_TASK_NAME_BUFFER, MEM_ATTR_READ | MEM_ATTR_WRITE)))
        return hle_result(ctx, LV2_EFAULT);
    // The fields are copied, so the guest may reuse its attribute record afterwards. The name and
    // its buffer are copied only as guest addresses, not as contents.
    SpursTasksetAttribute* attribute = TRACKED_NEW SpursTasksetAttribute();
    attribute->revision = hle_get_be32(p);
    attribute->name = name;
    attribute->args = spurs_get_be64(p + 8);
    memcpy(attribute->priority, p + 16, 8);
    attribute->maxContention = hle_get_be32(p + 24);
    attribute->clearLs = hle_get_be32(p + 28);
    attribute->nameBuffer = name_buffer;
    hle_result(ctx, spurs_new_taskset(hle_arg32(ctx, 1), hle_arg32(ctx, 2), attribute));
}

static void cellSpursCreateTask2WithBinInfo(PpuContext* ctx, bool)
{
    const u8* info = mem_guest_range(hle_arg32(ctx, 3), SPURS_BIN_INFO_SIZE, MEM_ATTR_READ);
    u64 argument[2];
    if (!info || !spurs_read_pair(hle_arg32(ctx, 4), argument))
        return hle_result(ctx, LV2_EFAULT);
    // The pattern lies inside the info record, in its second 16 bytes, so it can't be null as in
    // cellSpursCreateTask. The image address is the 64-bit word at offset 0, cut to its low 32
    // bits, and the context size is at offset 8.
    u64 pattern[2] = {spurs_get_be64(info + 16), spurs_get_be64(info + 24)};
    hle_result(ctx, spurs_add_task(hle_arg32(ctx, 1), hle_arg32(ctx, 2), (u32)spurs_get_be64(info),
                                   hle_get_be32(info + 8), pattern, argument, hle_arg32(ctx, 5),
                                   hle_arg32(ctx, 6)));
}

static void cellSpursJoinTask2(PpuContext* ctx, bool)
{
    SpursRecordUse taskset(hle_arg32(ctx, 1), SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return hle_result(ctx, LV2_ESRCH);
    u32 out_address = hle_arg32(ctx, 3);
    // A null address means the guest doesn't want the exit code. A bad one is refused before the
    // join, since afterwards the code could no longer be delivered.
    u8* out = out_address ? mem_guest_range(out_address, 4, MEM_ATTR_WRITE) : nullptr;
    if (out_address && !out)
        return hle_result(ctx, LV2_EFAULT);
    u32 code = 0;
    u32 result = ((SpursTaskset*)taskset.Object)->JoinTask(hle_arg32(ctx, 2), &code, nullptr);
    if (result == LV2_OK && out)
        hle_put_be32(out, code);
    hle_result(ctx, result);
}

static void cellSpursDestroyTaskset2(PpuContext* ctx, bool)
{
    hle_result(ctx, spurs_destroy_taskset(hle_arg32(ctx, 1), true));
}

static void cellSpursFinalize(PpuContext* ctx, bool)
{
    u32 address = hle_arg32(ctx, 1);
    u8* record = spurs_record(address);
    if (!record)
        return hle_result(ctx, LV2_EFAULT);
    u64 handle = spurs_record_handle(record);
    Spurs* spurs = (Spurs*)spurs_handle_acquire(handle, SPURS_KIND_INSTANCE, address);
    if (!spurs)
        return hle_result(ctx, LV2_ESRCH);
    bool taken = spurs_handle_retire(handle, 1);
    // If two calls finalize the same instance, only the one whose retire succeeded ends it; the
    // other answers LV2_ESRCH. The handle is released after spurs_finalize, so it is held
    // throughout.
    if (taken)
        spurs_finalize(spurs);
    spurs_handle_release(handle);
    hle_result(ctx, taken ? LV2_OK : LV2_ESRCH);
}

static void cellSpursBarrierInitialize(PpuContext* ctx, bool)
{
    // The taskset is held until return, so it is still there for AddBarrier after the barrier has
    // been built and given its handle.
    SpursRecordUse taskset(hle_arg32(ctx, 1), SPURS_KIND_TASKSET);
    if (!taskset.Object)
        return hle_result(ctx, LV2_ESRCH);
    u32 address = hle_arg32(ctx, 2);
    u8* record = spurs_record(address);
    if (!record)
        return hle_result(ctx, LV2_EFAULT);
    SpursBarrier* barrier = TRACKED_NEW SpursBarrier(hle_arg32(ctx, 3));
    barrier->Handle = spurs_handle_new(barrier, SPURS_KIND_BARRIER, address);
    if (!barrier->Handle) {
        delete barrier;
        return hle_result(ctx, LV2_ENOMEM);
    }
    spurs_set_record_handle(record, barrier->Handle);
    ((SpursTaskset*)taskset.Object)->AddBarrier(barrier);
    hle_result(ctx, LV2_OK);
}

void prx_cellSpurs_register()
{
    // The handlers are static and don't call one another, so a row here is the only way to reach
    // them; a new handler needs its own.
    static const PrxFunction functions[] = {
        {cellSpursInitialize, "cellSpursInitialize", "cellSpurs", 0xacfc8dbc},
        {cellSpursCreateTaskset, "cellSpursCreateTaskset", "cellSpurs", 0x52cc6c82},
        {cellSpursCreateTask, "cellSpursCreateTask", "cellSpurs", 0xbeb600ac},
        {cellSpursJoinTaskset, "cellSpursJoinTaskset", "cellSpurs", 0x9f72add3},
        {_cellSpursAttributeInitialize, "_cellSpursAttributeInitialize", "cellSpurs", 0x95180230},
        {cellSpursAttributeSetNamePrefix, "cellSpursAttributeSetNamePrefix", "cellSpurs", 0x07529113},
        {cellSpursAttributeSetSpuThreadGroupType, "cellSpursAttributeSetSpuThreadGroupType", "cellSpurs",
         0xa839a4d9},
        {cellSpursAttributeEnableSpuPrintfIfAvailable, "cellSpursAttributeEnableSpuPrintfIfAvailable", "cellSpurs",
         0x1051d134},
        {cellSpursInitializeWithAttribute2, "cellSpursInitializeWithAttribute2", "cellSpurs", 0x30aa96c4},
        {_cellSpursTasksetAttribute2Initialize, "_cellSpursTasksetAttribute2Initialize", "cellSpurs", 0xc2acdf43},
        {cellSpursCreateTaskset2, "cellSpursCreateTaskset2", "cellSpurs", 0x4a6465e3},
        {cellSpursCreateTask2WithBinInfo, "cellSpursCreateTask2WithBinInfo", "cellSpurs", 0xe4944a1c},
        {cellSpursJoinTask2, "cellSpursJoinTask2", "cellSpurs", 0xa7a94892},
        {cellSpursDestroyTaskset2, "cellSpursDestroyTaskset2", "cellSpurs", 0x1ebcf459},
        {cellSpursFinalize, "cellSpursFinalize", "cellSpurs", 0xca4c4600},
        {cellSpursBarrierInitialize, "cellSpursBarrierInitialize", "cellSpurs", 0x7fdf4fef},
    };
    for (const PrxFunction& f : functions)
        prx_register_function(f.Handler, f.Name, f.Module, f.Fnid);
}
