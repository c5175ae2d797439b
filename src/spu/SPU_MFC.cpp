/*
 * Runs an SPU's DMA commands on a host thread. A write to the command channel fires the callback,
 * which copies the parameter channels into the latch; the command thread then peeks the command,
 * moves the data between local store and guest memory, removes the command and releases Done for
 * WaitDone. A second thread answers tag requests. The parameters must therefore be written before
 * the command.
 */
#include "spu/SPU_MFC.h"
#include <cstdio>
#include <cstring>
#include "io.h"
#include "log.h"
#include "memtrack.h"
#include "memory.h"
#include "spu/SPU_Channel.h"
#include "spu/spu.h"

SPU_MFC::SPU_MFC(SpuRecord* owner)
    : Lsa(0), Eal(0), Eah(0), Size(0), Tag(0), StopFlag(0), Owner(owner)
{
    // Done must exist, at 0, before the threads start: the command thread releases it, and
    // WaitDone has to block until the first transfer ends.
    Done.Init(0, 1);
    Command = TRACKED_NEW Thread(CommandThread, this);
    TagStatus = TRACKED_NEW Thread(TagStatusThread, this);
}

SPU_MFC::~SPU_MFC()
{
    StopFlag = 1;
    Command->Join();
    delete Command;
    TagStatus->Join();
    delete TagStatus;
}

void SPU_MFC::Stop()
{
    StopFlag = 1;
}

bool SPU_MFC::WaitDone()
{
    while (!Done.Wait(THREAD_STOP_POLL_MS))
        if (StopFlag || thread_stop_requested())
            return false;
    return true;
}

void SPU_MFC::CommandThread(void* arg)
{
    SPU_MFC* mfc = (SPU_MFC*)arg;
    SpuRecord* r = mfc->Owner;
    SPU_Channel* cmd = r->channels[SPU_CH_MFC_CMD];
    thread_set_stop_request(&mfc->StopFlag);
    for (;;) {
        u32 command;
        // Only a peek: the command keeps the one-place queue full during the transfer, so a second
        // command waits and its callback cannot overwrite the latch in use.
        bool got = cmd->Read(true, &command);
        if (mfc->StopFlag || !got)
            return;
        spu_mfc_transfer(r, (i32)(r - g_spu_records), command, mfc->Lsa, mfc->Eal, mfc->Size);
        cmd->Read(false, &command);
        mfc->Done.Release(1);
    }
}

void SPU_MFC::TagStatusThread(void* arg)
{
    SPU_MFC* mfc = (SPU_MFC*)arg;
    SpuRecord* r = mfc->Owner;
    thread_set_stop_request(&mfc->StopFlag);
    for (;;) {
        u32 request, mask;
        bool got = r->channels[SPU_CH_MFC_TAG_UPDATE]->Read(false, &request);
        if (mfc->StopFlag || !got)
            return;
        // Transfers are synchronous: every tag asked about is complete.
        r->channels[SPU_CH_MFC_TAG_MASK]->Read(false, &mask);
        // The mask goes back unchanged, so 0x5 answers 0x5 whatever the request value was.
        r->channels[SPU_CH_MFC_TAG_STAT]->Write(mask);
    }
}

void spu_mfc_cmd_callback(void* owner)
{
    SpuRecord* r = (SpuRecord*)owner;
    SPU_MFC* mfc = r->mfc;
    u32 v;
    r->channels[SPU_CH_MFC_LSA]->Read(false, &v);
    mfc->Lsa = v;
    r->channels[SPU_CH_MFC_EAL]->Read(false, &v);
    mfc->Eal = v;
    r->channels[SPU_CH_MFC_EAH]->Read(false, &v);
    mfc->Eah = v;
    r->channels[SPU_CH_MFC_SIZE]->Read(false, &v);
    // Keeps the low 15 bits, 0x8010 becoming 0x10; what still exceeds 0x4000 is refused at the
    // transfer.
    mfc->Size = v & SPU_MFC_SIZE_MASK;
    r->channels[SPU_CH_MFC_TAG]->Read(false, &v);
    mfc->Tag = v & SPU_MFC_TAG_MASK;
    if (mfc->Eah != 0)
        FATAL("eah\n");
}

static const char* spu_mfc_name(u32 cmd)
{
    switch (cmd) {
    case SPU_MFC_PUT:
        return "PUT";
    case SPU_MFC_PUTB:
        return "PUTB";
    case SPU_MFC_PUTF:
        return "PUTF";
    case SPU_MFC_GET:
        return "GET";
    case SPU_MFC_GETF:
        return "GETF";
    default:
        return nullptr;
    }
}

// Sizes of 1, 2, 4 and 8 bytes move naturally aligned with the same offset in
// their quadword at both ends; larger ones are whole quadwords, 16-byte aligned.
static bool spu_mfc_shape_ok(u32 lsa, u32 ea, u32 size)
{
    // With size 4, lsa 0x104 pairs with ea 0x2004 (offset 4 in both) but not with 0x2008.
    if (size == 1 || size == 2 || size == 4 || size == 8)
        return (lsa & (size - 1)) == 0 && (lsa & 15) == (ea & 15);
    return size % 16 == 0 && size <= SPU_MFC_SIZE_MAX && (lsa & 15) == 0 && (ea & 15) == 0;
}

void spu_mfc_transfer(SpuRecord* r, i32 n, u32 cmd, u32 lsa, u32 ea, u32 size)
{
    const char* name = spu_mfc_name(cmd);
    if (!name)
        FATAL("unknown cmd 0x%x\n", cmd);
    if (ea == 0)
        FATAL("eal is 0\n");
    lsa %= SPU_LS_SIZE_BYTES;
    bool get = cmd == SPU_MFC_GET || cmd == SPU_MFC_GETF;
    // A zero size does nothing, but only after the command and ea were checked.
    if (size == 0)
        return;
    u8* guest = mem_guest_range(ea, size, get ? MEM_ATTR_READ : MEM_ATTR_WRITE);
    // The subtraction cannot wrap, because the modulo above keeps lsa below the local-store size.
    if (!guest || size > SPU_LS_SIZE_BYTES - lsa || !spu_mfc_shape_ok(lsa, ea, size))
        FATAL("spu [%d]: DMA %s of 0x%x bytes between local store %05x and %08x leaves guest memory or local "
              "store, or has a size or alignment the MFC refuses\n",
              n, name, size, lsa, ea);
    if (get)
        memcpy(r->ls + lsa, guest, size);
    else {
        memcpy(guest, r->ls + lsa, size);
        mem_notify_write(ea, size);
    }
}

void spu_mfc_dump(SpuRecord* r, u32 lsa, u32 ea, u32 size, bool get)
{
    static u32 sequence;
    lsa %= SPU_LS_SIZE_BYTES;
    // A get is dumped from its guest source, so the data is right even before the transfer has
    // run.
    const u8* data = get ? mem_guest_range(ea, size, MEM_ATTR_READ) : r->ls + lsa;
    if (!data || size > SPU_LS_SIZE_BYTES - lsa || !io_push_dir("mfc_dbg"))
        return;
    char name[64];
    snprintf(name, sizeof(name), "%06u_%s_ls%08x_ea%08x_%08x", sequence++, get ? "get" : "put", lsa, ea, size);
    IoStream out;
    if (io_create(&out, name)) {
        io_write(data, size, out);
        io_close(&out);
    }
    io_push_dir(nullptr);
}
