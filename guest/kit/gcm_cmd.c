/* The command-buffer writer. */
#include <gcm_cmd.h>

uint32_t gcm_cmd_callbacks;

/* The context's callback word names an 8-byte descriptor {entry, TOC}: branch
   to its entry through CTR with the context in r3. */
static int32_t gcm_cmd_callback(CellGcmContextData *context)
{
    const uint32_t *desc = (const uint32_t *)(uintptr_t)context->callback;
    register uint64_t r3 __asm__("r3") = (uintptr_t)context;
    __asm__ volatile("mtctr %1\n\tbctrl"
                     : "+r"(r3)
                     : "r"((uint64_t)desc[0])
                     : "r0", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "ctr", "lr", "xer", "cr0",
                       "cr1", "cr5", "cr6", "cr7", "memory");
    return (int32_t)r3;
}

void gcm_cmd_reserve(CellGcmContextData *context, uint32_t words)
{
    if (context->current + 4 * words <= context->end)
        return;
    gcm_cmd_callbacks++;
    gcm_cmd_callback(context);
}

void gcm_cmd_method(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args)
{
    gcm_cmd_reserve(context, 1 + count);
    gcm_cmd_word(context, GCM_CMD_METHOD(method, count));
    for (uint32_t i = 0; i < count; i++)
        gcm_cmd_word(context, args[i]);
}

void gcm_cmd_method_ni(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args)
{
    gcm_cmd_reserve(context, 1 + count);
    gcm_cmd_word(context, GCM_CMD_METHOD_NI(method, count));
    for (uint32_t i = 0; i < count; i++)
        gcm_cmd_word(context, args[i]);
}

void gcm_cmd_release_label(CellGcmContextData *context, uint32_t index, uint32_t value)
{
    gcm_cmd_method1(context, GCM_SET_SEMAPHORE_OFFSET, index * 16);
    gcm_cmd_method1(context, GCM_SET_SEMAPHORE_RELEASE, value);
}

void gcm_cmd_flush(CellGcmContextData *context)
{
    uint32_t offset;
    cellGcmAddressToOffset((const void *)(uintptr_t)context->current, &offset);
    /* The control register page: put is its first word. */
    *(volatile uint32_t *)(uintptr_t)cellGcmGetControlRegister() = offset;
}

void gcm_cmd_finish(CellGcmContextData *context, uint32_t index, uint32_t value)
{
    gcm_cmd_release_label(context, index, value);
    gcm_cmd_flush(context);
    volatile uint32_t *label = (volatile uint32_t *)(uintptr_t)cellGcmGetLabelAddress((uint8_t)index);
    while (*label != value)
        ;
}
