// An SPU's memory flow controller: a command thread that carries out the DMA
// commands the SPU writes to its channels, and a tag-status thread that answers
// its tag-status requests. Transfers are synchronous: the SPU waits for each.
#pragma once
#include <atomic>
#include "host/semaphore.h"
#include "host/thread.h"
#include "types.h"

struct SpuRecord;

enum : u32
{
    SPU_MFC_PUT = 0x20,
    SPU_MFC_PUTB = 0x21,
    SPU_MFC_PUTF = 0x22,
    SPU_MFC_GET = 0x40,
    SPU_MFC_GETF = 0x42,
    SPU_MFC_SIZE_MASK = 0x7FFF,
    SPU_MFC_SIZE_MAX = 0x4000, // the architecture's largest transfer
    SPU_MFC_TAG_MASK = 31,
};

class SPU_MFC
{
public:
    // Starts the command thread, then the tag-status thread.
    explicit SPU_MFC(SpuRecord* owner);
    virtual ~SPU_MFC();
    // Both threads end once they see it (after their channels are released); a
    // command issued afterwards is not waited for.
    void Stop();
    // Waits for the command just issued; false when the MFC stopped or the
    // caller was asked to stop first.
    bool WaitDone();

    // The command's parameters, latched from channels 16 to 20 when the command
    // is written.
    u32 Lsa;
    u32 Eal;
    u32 Eah;
    u32 Size;
    u32 Tag;

private:
    static void CommandThread(void* mfc);
    static void TagStatusThread(void* mfc);

    std::atomic<u8> StopFlag;
    SpuRecord* Owner;
    Thread* Command;
    Thread* TagStatus;
    Semaphore Done;
};

// The write callback of channel 21: fills the latch of the owner's MFC.
void spu_mfc_cmd_callback(void* owner);
// One transfer between guest memory and local store, checked: the guest range
// must lie in one mapped region, the local-store range inside local store, and
// the size and alignment be ones the architecture allows; anything else ends the
// program with a message naming the command and the addresses.
void spu_mfc_transfer(SpuRecord* r, i32 n, u32 cmd, u32 lsa, u32 ea, u32 size);
// Writes one transfer's data into "mfc_dbg" (a debugging aid).
void spu_mfc_dump(SpuRecord* r, u32 lsa, u32 ea, u32 size, bool get);
