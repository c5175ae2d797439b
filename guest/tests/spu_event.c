/* SPU user events arriving on a PPU event queue with their source and data, the
   busy reply of a full queue, and an outbound-interrupt-mailbox value reaching
   an interrupt PPU thread. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Runs a raw SPU against an event queue one entry deep and prints the replies and events that come
   back. In the first half, send posts a value to the inbound mailbox and reads the reply from the
   interrupt mailbox, while print_event takes events off the queue. In the second half
   interrupt_entry reads that mailbox and hands status and value to main through the globals. The
   thread, tag and mask are in place before the last mailbox write. */
static volatile uint32_t g_interrupts, g_value;
static volatile uint64_t g_stat;

static void interrupt_entry(uint64_t id)
{
    uint64_t stat = 0;
    uint32_t value = 0;
    sys_raw_spu_get_int_stat((uint32_t)id, 2, &stat);
    sys_raw_spu_read_puint_mb((uint32_t)id, &value);
    /* Writing back just the bits that were read leaves pending any bit raised since. */
    sys_raw_spu_set_int_stat((uint32_t)id, 2, stat);
    g_stat = stat;
    g_value = value;
    /* Raised last, because main polls this counter and then prints the other two. */
    g_interrupts = g_interrupts + 1;
    sys_interrupt_thread_eoi();
}

static void print_event(uint32_t queue)
{
    sys_event_t event;
    int32_t r = sys_event_queue_receive(queue, &event, 1000000);
    out_printf("receive = %d: source %016llx, data1 %llu, data2 %016llx, data3 %llx\n", r,
               (unsigned long long)event.source, (unsigned long long)event.data1, (unsigned long long)event.data2,
               (unsigned long long)event.data3);
}

static uint32_t send(uint32_t id, uint32_t value)
{
    uint32_t reply = 0;
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_IN_MBOX, value);
    sys_raw_spu_read_puint_mb(id, &reply);
    return reply;
}

int main(void)
{
    sys_spu_initialize(6, 0);
    uint32_t id = 99, entry, queue = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&id, 0), id);
    out_printf("load = %d\n", sys_raw_spu_load(id, "/app_home/spu/event.elf", &entry));
    const sys_event_queue_attribute_t attr = {SYS_SYNC_FIFO, SYS_PPU_QUEUE, "spu"};
    /* With room for one event, the first send fills the queue and the second meets it full;
       print_event then makes room for the third. */
    out_printf("queue = %d\n", sys_event_queue_create(&queue, &attr, 0, 1));
    out_printf("connect = %d\n", sys_spu_thread_connect_event(id, queue, SYS_SPU_EVENT_USER, 7));
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_RUN_CNTL, 1);

    out_printf("reply %x\n", send(id, 0x123));
    out_printf("reply with the queue full %x\n", send(id, 0x456));
    print_event(queue);
    out_printf("reply %x\n", send(id, 0x789));
    print_event(queue);

    uint64_t thread = 0;
    uint32_t tag = 0, handle = 0;
    sys_ppu_thread_create(&thread, KIT_FDESC(interrupt_entry), id, 100, 0x4000, SYS_PPU_THREAD_CREATE_INTERRUPT,
                          "spu");
    sys_raw_spu_create_interrupt_tag(id, 2, 0, &tag);
    out_printf("establish = %d\n", sys_interrupt_thread_establish(&handle, tag, thread, id));
    out_printf("mask = %d\n", sys_raw_spu_set_int_mask(id, 2, SYS_RAW_SPU_INT_MAILBOX));
    /* Written directly and not through send, which would take the reply out of the mailbox before
       the handler could. */
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_IN_MBOX, 0);
    /* Gives up after 5000 sleeps of 1000 microseconds, about five seconds, so a missing interrupt
       prints as zero. */
    for (int i = 0; i < 5000 && g_interrupts == 0; i++)
        sys_timer_usleep(1000);
    out_printf("interrupts %u, status %llu, value %08x\n", g_interrupts, (unsigned long long)g_stat, g_value);
    for (int i = 0; i < 5000 && sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS) != 2; i++)
        sys_timer_usleep(1000);
    out_printf("status %u\n", sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS));
    return 0;
}
