// Runs an interrupt PPU thread once per interrupt sent to it.
#pragma once
#include "types.h"

struct PpuContext;

// Interrupts are not served yet: creating and deleting a manager works, sending
// an interrupt ends the program.
class ExternalInterruptManager
{
public:
    explicit ExternalInterruptManager(PpuContext* target);
    virtual ~ExternalInterruptManager();
    void Send(u64 status, u64 arg);

private:
    PpuContext* Target;
};
