/* A command-buffer writer for the RSX: method headers, jump, call and return
   words, the put store, and the context's callback when the buffer is full.

   Command words (big-endian, as the PPU stores them):
     0x00000000                      no operation
     count << 18 | method            incrementing packet: count arguments follow
     0x40000000 | count << 18 | m    non-incrementing packet: each argument to m
     0x20000000 | offset             jump to an IO offset
     offset | 2                      call of a sub-buffer at an IO offset
     0x00020000                      return from a called sub-buffer */
#ifndef KIT_GCM_CMD_H
#define KIT_GCM_CMD_H

#include <cellGcmSys.h>

#define GCM_CMD_METHOD(method, count) ((uint32_t)(count) << 18 | (uint32_t)(method))
#define GCM_CMD_METHOD_NI(method, count) (0x40000000u | (uint32_t)(count) << 18 | (uint32_t)(method))
#define GCM_CMD_JUMP(offset) (0x20000000u | (uint32_t)(offset))
#define GCM_CMD_CALL(offset) ((uint32_t)(offset) | 2u)
#define GCM_CMD_RETURN 0x00020000u

/* Method offsets. */
#define GCM_SET_REFERENCE 0x0050
#define GCM_SET_SEMAPHORE_OFFSET 0x0064
#define GCM_SET_SEMAPHORE_ACQUIRE 0x0068
#define GCM_SET_SEMAPHORE_RELEASE 0x006C
#define GCM_NO_OPERATION 0x0100
#define GCM_SET_CONTEXT_DMA_REPORT 0x01A8
#define GCM_GET_REPORT 0x1800
#define GCM_SET_COLOR_CLEAR_VALUE 0x1D90
#define GCM_CLEAR_SURFACE 0x1D94
#define GCM_FLIP 0xE924
#define GCM_DRIVER_INTERRUPT 0xEB00

#define GCM_CLEAR_COLOR 0xF0u

/* The callbacks the writer made so far. */
extern uint32_t gcm_cmd_callbacks;

/* Makes room for words more words: when the buffer cannot hold them, the
   context's callback executes what is there and rewinds to its start. */
void gcm_cmd_reserve(CellGcmContextData *context, uint32_t words);
/* One word, without a check for room. */
static inline void gcm_cmd_word(CellGcmContextData *context, uint32_t word)
{
    *(uint32_t *)(uintptr_t)context->current = word;
    context->current += 4;
}
/* An incrementing packet of count arguments. */
void gcm_cmd_method(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args);
static inline void gcm_cmd_method1(CellGcmContextData *context, uint32_t method, uint32_t a)
{
    gcm_cmd_method(context, method, 1, &a);
}
/* A non-incrementing packet: every argument goes to the same method. */
void gcm_cmd_method_ni(CellGcmContextData *context, uint32_t method, uint32_t count, const uint32_t *args);
/* Releases label index with value once the RSX gets there. */
void gcm_cmd_release_label(CellGcmContextData *context, uint32_t index, uint32_t value);
/* Stores put: the RSX executes everything written so far. */
void gcm_cmd_flush(CellGcmContextData *context);
/* Flushes and waits until the RSX has released label index with value. */
void gcm_cmd_finish(CellGcmContextData *context, uint32_t index, uint32_t value);

#endif
