/* LV2 system calls: `sc` with the call number in r11, arguments from r3,
   the result in r3 (a sign-extended 32-bit error code or value). */
#ifndef KIT_LV2_H
#define KIT_LV2_H

#include <stdint.h>

/* Gives a program direct access to LV2 without a system library. Typed inline wrappers pass a
   number from this list and their arguments through the lv2_syscall macros to lv2_syscall8, which
   executes the trap. Most wrappers return the low 32 bits as a status and deliver results through
   pointers. Objects are created first, and the id stored by the create call is what the later
   calls take. Raw SPU registers are the exception: they are reached by plain loads and stores in a
   memory window. */
enum {
    SYS_PPU_THREAD_YIELD = 43,
    SYS_PPU_THREAD_JOIN = 44,
    SYS_PPU_THREAD_SET_PRIORITY = 47,
    SYS_PPU_THREAD_GET_PRIORITY = 48,
    SYS_PPU_THREAD_GET_STACK_INFORMATION = 49,
    SYS_INTERRUPT_THREAD_ESTABLISH = 84,
    SYS_INTERRUPT_THREAD_EOI = 88,
    SYS_SEMAPHORE_CREATE = 90,
    SYS_SEMAPHORE_WAIT = 92,
    SYS_SEMAPHORE_POST = 94,
    SYS_MUTEX_CREATE = 100,
    SYS_MUTEX_DESTROY = 101,
    SYS_MUTEX_LOCK = 102,
    SYS_MUTEX_UNLOCK = 104,
    SYS_COND_CREATE = 105,
    SYS_EVENT_QUEUE_CREATE = 128,
    SYS_EVENT_QUEUE_DESTROY = 129,
    SYS_EVENT_QUEUE_RECEIVE = 130,
    SYS_EVENT_PORT_CREATE = 134,
    SYS_EVENT_PORT_DESTROY = 135,
    SYS_EVENT_PORT_CONNECT_LOCAL = 136,
    SYS_EVENT_PORT_DISCONNECT = 137,
    SYS_EVENT_PORT_SEND = 138,
    SYS_TIMER_USLEEP = 141,
    SYS_TIME_GET_TIMEZONE = 144,
    SYS_TIME_GET_TIMEBASE_FREQUENCY = 147,
    SYS_RAW_SPU_CREATE_INTERRUPT_TAG = 150,
    SYS_RAW_SPU_SET_INT_MASK = 151,
    SYS_RAW_SPU_SET_INT_STAT = 153,
    SYS_RAW_SPU_GET_INT_STAT = 154,
    SYS_SPU_IMAGE_OPEN = 156,
    SYS_RAW_SPU_CREATE = 160,
    SYS_RAW_SPU_DESTROY = 161,
    SYS_RAW_SPU_READ_PUINT_MB = 163,
    SYS_SPU_INITIALIZE = 169,
    SYS_SPU_THREAD_READ_LS = 182,
    SYS_SPU_THREAD_WRITE_SPU_MB = 190,
    SYS_SPU_THREAD_CONNECT_EVENT = 191,
    SYS_MEMORY_CONTAINER_CREATE = 324,
    SYS_MEMORY_CONTAINER_DESTROY = 325,
    SYS_MEMORY_ALLOCATE = 348,
    SYS_MEMORY_GET_USER_MEMORY_SIZE = 352,
    SYS_TTY_WRITE = 403,
    SYS_RSX_CONTEXT_ATTRIBUTE = 674,
    SYS_RSX_DEVICE_MAP = 675,
    SYS_OPEN = 801,
    SYS_READ = 802,
    SYS_WRITE = 803,
    SYS_CLOSE = 804,
    SYS_SEEK = 818,
};

/* Error codes come back as negative 32-bit values. */
#define LV2_EINVAL ((int32_t)0x80010002)
/* The int32_t cast makes the constant negative (0x80010004 becomes -2147418108), so it also equals
   the sign-extended 64-bit result of lv2_syscall8. Without the cast it would widen to a positive
   number and never match there. */
#define LV2_ENOMEM ((int32_t)0x80010004)
#define LV2_ESRCH ((int32_t)0x80010005)
#define LV2_ENOENT ((int32_t)0x80010006)
#define LV2_ENOEXEC ((int32_t)0x80010007)
#define LV2_EFAULT ((int32_t)0x8001000D)
#define LV2_EDEADLK ((int32_t)0x80010008)
#define LV2_EPERM ((int32_t)0x80010009)
#define LV2_EBUSY ((int32_t)0x8001000A)
#define LV2_ETIMEDOUT ((int32_t)0x8001000B)
#define LV2_EISCONN ((int32_t)0x80010015)
#define LV2_ENOTCONN ((int32_t)0x80010016)

/* All argument registers are listed as operands: the kernel may change them. */
static inline int64_t lv2_syscall8(uint64_t number, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                   uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8)
{
    /* Register variables are only guaranteed to hold their registers at the asm statement. Nothing
       but plain copies of parameters may stand between here and there, since a function call could
       overwrite them. */
    register uint64_t r11 __asm__("r11") = number;
    register uint64_t r3 __asm__("r3") = a1;
    register uint64_t r4 __asm__("r4") = a2;
    register uint64_t r5 __asm__("r5") = a3;
    register uint64_t r6 __asm__("r6") = a4;
    register uint64_t r7 __asm__("r7") = a5;
    register uint64_t r8 __asm__("r8") = a6;
    register uint64_t r9 __asm__("r9") = a7;
    register uint64_t r10 __asm__("r10") = a8;
    /* volatile keeps calls whose result is ignored, and the memory clobber makes the compiler
       finish pending stores before the trap and reload afterwards, because the kernel reads and
       writes through the pointers passed. cr2 to cr4 are not listed: the ABI has them preserved
       across calls. */
    __asm__ volatile("sc"
                     : "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8), "+r"(r9), "+r"(r10),
                       "+r"(r11)
                     :
                     : "r0", "r12", "ctr", "xer", "cr0", "cr1", "cr5", "cr6", "cr7", "memory");
    /* r3 carried the first argument in and now holds the result. */
    return (int64_t)r3;
}

/* Unused argument registers are set to 0 instead of keeping leftover values. The conversion to
   uint64_t happens at the call: unsigned arguments are zero-extended, signed ones sign-extended. */
#define lv2_syscall0(n) lv2_syscall8((n), 0, 0, 0, 0, 0, 0, 0, 0)
#define lv2_syscall1(n, a) lv2_syscall8((n), (a), 0, 0, 0, 0, 0, 0, 0)
#define lv2_syscall2(n, a, b) lv2_syscall8((n), (a), (b), 0, 0, 0, 0, 0, 0)
#define lv2_syscall3(n, a, b, c) lv2_syscall8((n), (a), (b), (c), 0, 0, 0, 0, 0)
#define lv2_syscall4(n, a, b, c, d) lv2_syscall8((n), (a), (b), (c), (d), 0, 0, 0, 0)

/* Guest pointers are below 4 GiB; the kernel reads the low 32 bits. */
#define LV2_PTR(p) ((uint64_t)(uintptr_t)(p))

/* The return value is the status; the number of bytes output goes to *written. */
static inline int32_t sys_tty_write(uint32_t channel, const void *text, uint32_t length, uint32_t *written)
{
    return (int32_t)lv2_syscall4(SYS_TTY_WRITE, channel, LV2_PTR(text), length, LV2_PTR(written));
}

/* Keeps all 64 bits, since the result is a frequency in ticks per second and not a status. */
static inline uint64_t sys_time_get_timebase_frequency(void)
{
    return (uint64_t)lv2_syscall0(SYS_TIME_GET_TIMEBASE_FREQUENCY);
}

static inline int32_t sys_timer_usleep(uint64_t microseconds)
{
    return (int32_t)lv2_syscall1(SYS_TIMER_USLEEP, microseconds);
}

/* Mutex attribute: protocol SYS_SYNC_FIFO or SYS_SYNC_PRIORITY, recursion
   SYS_SYNC_RECURSIVE or SYS_SYNC_NOT_RECURSIVE (sysPrxForUser.h). */
typedef struct {
    /* Two fields and six reserved words make 32 bytes. Attributes built on the stack need the
       reserved words cleared, or the kernel is handed indeterminate values. */
    uint32_t protocol;
    uint32_t recursive;
    uint32_t reserved[6];
} sys_mutex_attribute_t;

/* The same 32 bytes as the mutex attribute, but with one field and seven reserved words, so the
   two are not interchangeable. */
typedef struct {
    uint32_t protocol;
    uint32_t reserved[7];
} sys_semaphore_attribute_t;

#define SYS_PPU_QUEUE 1
#define SYS_EVENT_PORT_LOCAL 1

typedef struct {
    uint32_t protocol;
    uint32_t type;
    /* Exactly eight bytes: a name of eight characters leaves no terminator. */
    char name[8];
} sys_event_queue_attribute_t;

/* Filled by sys_event_queue_receive. For an event from sys_event_port_send, data1 to data3 are
   that call's three values in the same order. */
typedef struct {
    uint64_t source;
    uint64_t data1;
    uint64_t data2;
    uint64_t data3;
} sys_event_t;

static inline int32_t sys_mutex_create(uint32_t *id, const sys_mutex_attribute_t *attribute)
{
    return (int32_t)lv2_syscall2(SYS_MUTEX_CREATE, LV2_PTR(id), LV2_PTR(attribute));
}

static inline int32_t sys_mutex_destroy(uint32_t id)
{
    return (int32_t)lv2_syscall1(SYS_MUTEX_DESTROY, id);
}

/* timeout is in microseconds, with 0 for no limit; running out gives LV2_ETIMEDOUT, and the mutex
   is then not held. */
static inline int32_t sys_mutex_lock(uint32_t id, uint64_t timeout)
{
    return (int32_t)lv2_syscall2(SYS_MUTEX_LOCK, id, timeout);
}

static inline int32_t sys_mutex_unlock(uint32_t id)
{
    return (int32_t)lv2_syscall1(SYS_MUTEX_UNLOCK, id);
}

static inline int32_t sys_semaphore_create(uint32_t *id, const sys_semaphore_attribute_t *attribute,
                                           int32_t initial, int32_t maximum)
{
    /* Through uint32_t the signed counts are zero-extended: -1 is passed as 0xFFFFFFFF, not as 64
       one bits. */
    return (int32_t)lv2_syscall4(SYS_SEMAPHORE_CREATE, LV2_PTR(id), LV2_PTR(attribute), (uint32_t)initial,
                                 (uint32_t)maximum);
}

static inline int32_t sys_semaphore_wait(uint32_t id, uint64_t timeout)
{
    return (int32_t)lv2_syscall2(SYS_SEMAPHORE_WAIT, id, timeout);
}

static inline int32_t sys_semaphore_post(uint32_t id, int32_t count)
{
    return (int32_t)lv2_syscall2(SYS_SEMAPHORE_POST, id, (uint32_t)count);
}

/* size is how many undelivered events the queue can hold. */
static inline int32_t sys_event_queue_create(uint32_t *id, const sys_event_queue_attribute_t *attribute,
                                             uint64_t key, uint32_t size)
{
    return (int32_t)lv2_syscall4(SYS_EVENT_QUEUE_CREATE, LV2_PTR(id), LV2_PTR(attribute), key, size);
}

static inline int32_t sys_event_queue_destroy(uint32_t id, uint32_t mode)
{
    return (int32_t)lv2_syscall2(SYS_EVENT_QUEUE_DESTROY, id, mode);
}

static inline int32_t sys_event_queue_receive(uint32_t id, sys_event_t *event, uint64_t timeout)
{
    return (int32_t)lv2_syscall3(SYS_EVENT_QUEUE_RECEIVE, id, LV2_PTR(event), timeout);
}

static inline int32_t sys_event_port_create(uint32_t *id, uint32_t type, uint64_t name)
{
    return (int32_t)lv2_syscall3(SYS_EVENT_PORT_CREATE, LV2_PTR(id), type, name);
}

static inline int32_t sys_event_port_destroy(uint32_t id)
{
    return (int32_t)lv2_syscall1(SYS_EVENT_PORT_DESTROY, id);
}

/* Needs both the port and the queue to exist, and comes before the first send: an unconnected port
   answers with LV2_ENOTCONN. Teardown runs the other way, disconnect and then destroy, as a
   connected port gives LV2_EISCONN. */
static inline int32_t sys_event_port_connect_local(uint32_t port, uint32_t queue)
{
    return (int32_t)lv2_syscall2(SYS_EVENT_PORT_CONNECT_LOCAL, port, queue);
}

static inline int32_t sys_event_port_disconnect(uint32_t port)
{
    return (int32_t)lv2_syscall1(SYS_EVENT_PORT_DISCONNECT, port);
}

static inline int32_t sys_event_port_send(uint32_t port, uint64_t data1, uint64_t data2, uint64_t data3)
{
    return (int32_t)lv2_syscall4(SYS_EVENT_PORT_SEND, port, data1, data2, data3);
}

/* Thread ids are 64 bits wide, unlike the 32-bit ids of the other objects. Waits for the thread to
   end and stores its exit value in *status. */
static inline int32_t sys_ppu_thread_join(uint64_t thread_id, uint64_t *status)
{
    return (int32_t)lv2_syscall2(SYS_PPU_THREAD_JOIN, thread_id, LV2_PTR(status));
}

/* SPUs. A raw SPU n is driven through its window at 0xE0000000 + n * 0x100000:
   local store below 0x40000, problem-state registers from 0x40000 up. The
   image record holds the system's handle in its first 8 bytes. */
typedef struct {
    uint64_t handle;
    uint32_t reserved[2];
} sys_spu_image_t;

#define SYS_SPU_EVENT_USER 1
/* Windows lie 1 MiB apart: SPU 2 starts at 0xE0000000 + 2 * 0x100000 = 0xE0200000. */
#define SYS_RAW_SPU_WINDOW(n) (0xE0000000u + (uint32_t)(n) * 0x100000u)
#define SYS_RAW_SPU_PROBLEM 0x40000u
/* This and the following register offsets count from SYS_RAW_SPU_PROBLEM, which the access
   functions do not add. For SPU 1 the full address is 0xE0100000 + 0x40000 + 0x4004 = 0xE0144004;
   leaving out 0x40000 would hit local store instead. */
#define SYS_RAW_SPU_OUT_MBOX 0x4004u
#define SYS_RAW_SPU_IN_MBOX 0x400Cu
#define SYS_RAW_SPU_MBOX_STATUS 0x4014u
#define SYS_RAW_SPU_RUN_CNTL 0x401Cu
#define SYS_RAW_SPU_STATUS 0x4024u
#define SYS_RAW_SPU_NPC 0x4034u
/* Single bits, so they combine in a mask: mailbox and stop together are 1 | 2 = 3. */
#define SYS_RAW_SPU_INT_MAILBOX 1
#define SYS_RAW_SPU_INT_STOP 2
#define SYS_RAW_SPU_INT_HALT 4

static inline int32_t sys_spu_initialize(uint32_t max_usable, uint32_t max_raw)
{
    return (int32_t)lv2_syscall2(SYS_SPU_INITIALIZE, max_usable, max_raw);
}

static inline int32_t sys_raw_spu_create(uint32_t *id, void *attribute)
{
    return (int32_t)lv2_syscall2(SYS_RAW_SPU_CREATE, LV2_PTR(id), LV2_PTR(attribute));
}

static inline int32_t sys_raw_spu_destroy(uint32_t id)
{
    return (int32_t)lv2_syscall1(SYS_RAW_SPU_DESTROY, id);
}

static inline int32_t sys_spu_image_open(sys_spu_image_t *image, const char *path)
{
    return (int32_t)lv2_syscall2(SYS_SPU_IMAGE_OPEN, LV2_PTR(image), LV2_PTR(path));
}

/* The tag stored here goes to sys_interrupt_thread_establish, which ties a PPU thread to it.
   Unmask the class after that, so that a handler is in place for the first interrupt. */
static inline int32_t sys_raw_spu_create_interrupt_tag(uint32_t id, uint32_t class_id, uint32_t hardware_thread,
                                                       uint32_t *tag)
{
    return (int32_t)lv2_syscall4(SYS_RAW_SPU_CREATE_INTERRUPT_TAG, id, class_id, hardware_thread, LV2_PTR(tag));
}

static inline int32_t sys_interrupt_thread_establish(uint32_t *handle, uint32_t tag, uint64_t thread,
                                                     uint64_t argument)
{
    return (int32_t)lv2_syscall4(SYS_INTERRUPT_THREAD_ESTABLISH, LV2_PTR(handle), tag, thread, argument);
}

/* Ends the handling of one interrupt, so it is the handler's last step. */
static inline void sys_interrupt_thread_eoi(void)
{
    lv2_syscall0(SYS_INTERRUPT_THREAD_EOI);
}

static inline int32_t sys_raw_spu_set_int_mask(uint32_t id, uint32_t class_id, uint64_t mask)
{
    return (int32_t)lv2_syscall3(SYS_RAW_SPU_SET_INT_MASK, id, class_id, mask);
}

/* Writing a 1 bit clears that pending interrupt, so a handler passes back the bits it got from
   sys_raw_spu_get_int_stat. */
static inline int32_t sys_raw_spu_set_int_stat(uint32_t id, uint32_t class_id, uint64_t stat)
{
    return (int32_t)lv2_syscall3(SYS_RAW_SPU_SET_INT_STAT, id, class_id, stat);
}

static inline int32_t sys_raw_spu_get_int_stat(uint32_t id, uint32_t class_id, uint64_t *stat)
{
    return (int32_t)lv2_syscall3(SYS_RAW_SPU_GET_INT_STAT, id, class_id, LV2_PTR(stat));
}

/* The interrupting mailbox is not among the window's registers, hence a system call where the
   ordinary outbound mailbox takes a load. */
static inline int32_t sys_raw_spu_read_puint_mb(uint32_t id, uint32_t *value)
{
    return (int32_t)lv2_syscall2(SYS_RAW_SPU_READ_PUINT_MB, id, LV2_PTR(value));
}

/* id names an SPU thread, not a raw SPU. *value is a full 64-bit slot even when size is smaller. */
static inline int32_t sys_spu_thread_read_ls(uint32_t id, uint32_t address, uint64_t *value, uint32_t size)
{
    return (int32_t)lv2_syscall4(SYS_SPU_THREAD_READ_LS, id, address, LV2_PTR(value), size);
}

static inline int32_t sys_spu_thread_write_spu_mb(uint32_t id, uint32_t value)
{
    return (int32_t)lv2_syscall2(SYS_SPU_THREAD_WRITE_SPU_MB, id, value);
}

static inline int32_t sys_spu_thread_connect_event(uint32_t id, uint32_t queue, uint32_t type, uint32_t port)
{
    return (int32_t)lv2_syscall4(SYS_SPU_THREAD_CONNECT_EVENT, id, queue, type, port);
}

/* Window registers are 32-bit loads and stores that must not be merged. */
static inline void sys_raw_spu_mmio_write(uint32_t id, uint32_t offset, uint32_t value)
{
    *(volatile uint32_t *)(uintptr_t)(SYS_RAW_SPU_WINDOW(id) + offset) = value;
}

static inline uint32_t sys_raw_spu_mmio_read(uint32_t id, uint32_t offset)
{
    /* A load can change the SPU's state: reading the outbound mailbox removes its entry. volatile
       keeps one load per call, in program order with the other window accesses. */
    return *(volatile uint32_t *)(uintptr_t)(SYS_RAW_SPU_WINDOW(id) + offset);
}

#endif
