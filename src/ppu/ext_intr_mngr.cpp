#include "ppu/ext_intr_mngr.h"
#include "log.h"
#include "ppu/ppu_thread.h"

ExternalInterruptManager::ExternalInterruptManager(PpuContext* target) : Target(target)
{
}

ExternalInterruptManager::~ExternalInterruptManager()
{
}

void ExternalInterruptManager::Send(u64 status, u64 arg)
{
    FATAL("ExternalInterruptManager::Send(): interrupts for thread %u are not supported yet\n",
          (u32)Target->id);
}
