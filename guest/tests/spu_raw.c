/* Raw SPUs: one loaded from an SPU image under the file-system root, one
   copied through its window from an image embedded in this executable; both
   started through the window and read through the mailbox and status
   registers, the interrupt mailbox and local store; a stop interrupt reaching
   an interrupt PPU thread. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Drives three raw SPUs in turn and prints their return codes, mailbox values and status. The
   first is loaded from a file and run twice, the second run raising a stop interrupt that
   interrupt_entry records in the globals. The second is loaded through an image record, and the
   third is filled word by word from the ELF file embedded here. problem and set_problem reach the
   registers, wait_stopped closes each run, and the SPUs are destroyed only at the end. */
__asm__(".section .rodata\n"
        ".balign 16\n"
        "spu_checksum_image:\n"
        ".incbin \"checksum.elf\"\n"
        ".previous\n");
/* The length is not declared; how much to read comes from the ELF headers inside the image. */
extern const uint8_t spu_checksum_image[];

static volatile uint32_t g_interrupts;
static volatile uint64_t g_interrupt_stat;

static void interrupt_entry(uint64_t id)
{
    uint64_t stat = 0;
    sys_raw_spu_get_int_stat((uint32_t)id, 2, &stat);
    /* Acknowledges only the bits just read, so one raised in between is not lost. */
    sys_raw_spu_set_int_stat((uint32_t)id, 2, stat);
    g_interrupt_stat = stat;
    /* Counted after the status is stored, since main waits for the count and then prints the
       status. */
    g_interrupts = g_interrupts + 1;
    sys_interrupt_thread_eoi();
}

/* The SPU printf hook: called once per SPU; its stack must be 16-byte aligned. */
static void printf_attach(uint64_t spu)
{
    /* Register r1 is the stack pointer in the PowerPC ABI; its low four bits are zero when the
       stack is 16-byte aligned. */
    register uint64_t sp __asm__("r1");
    out_printf("printf callback for spu %llu, stack aligned %d\n", (unsigned long long)spu, (sp & 15) == 0);
}

/* Fills the three hook slots that this test does not look at, so that each still points to a real
   function. */
static void printf_unused(void)
{
}

static void wait_stopped(uint32_t id)
{
    /* Polls for at most 5000 sleeps of a millisecond; an SPU that never stops is then seen in the
       printed status instead of hanging the test. */
    for (int i = 0; i < 5000 && sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS) != 2; i++)
        sys_timer_usleep(1000);
    out_printf("spu %u status %u\n", id, sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + SYS_RAW_SPU_STATUS));
}

static uint32_t be32(const uint8_t *p)
{
    /* Built byte by byte, so p needs no alignment. The casts keep a first byte of 0x80 or more
       from being shifted into the sign bit of an int. Bytes 00 00 01 2C give 300. */
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t problem(uint32_t id, uint32_t reg)
{
    return sys_raw_spu_mmio_read(id, SYS_RAW_SPU_PROBLEM + reg);
}

static void set_problem(uint32_t id, uint32_t reg, uint32_t value)
{
    sys_raw_spu_mmio_write(id, SYS_RAW_SPU_PROBLEM + reg, value);
}

int main(void)
{
    out_printf("initialize = %d\n", sys_spu_initialize(6, 2));
    _sys_spu_printf_initialize(KIT_FDESC(printf_unused), KIT_FDESC(printf_unused), KIT_FDESC(printf_attach),
                               KIT_FDESC(printf_unused));

    /* From a file: ".self" opens the ".elf" beside it. */
    uint32_t a = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&a, 0), a);
    uint32_t entry = 99;
    out_printf("load = %d, entry %u\n", sys_raw_spu_load(a, "/app_home/spu/sum.self", &entry), entry);
    /* One value is queued while the SPU is still stopped, so the status printed next is that of a
       mailbox in use; the other value follows after the start. */
    set_problem(a, SYS_RAW_SPU_IN_MBOX, 40);
    out_printf("mailbox status before the run %08x\n", problem(a, SYS_RAW_SPU_MBOX_STATUS));
    set_problem(a, SYS_RAW_SPU_RUN_CNTL, 1);
    set_problem(a, SYS_RAW_SPU_IN_MBOX, 2);
    out_printf("sum %u\n", problem(a, SYS_RAW_SPU_OUT_MBOX));
    wait_stopped(a);
    out_printf("mailbox status after the run %08x\n", problem(a, SYS_RAW_SPU_MBOX_STATUS));

    /* The second run goes on after the stop, with a stop interrupt. */
    uint64_t thread = 0;
    out_printf("interrupt thread = %d\n", sys_ppu_thread_create(&thread, KIT_FDESC(interrupt_entry), a, 100,
                                                                 0x4000, SYS_PPU_THREAD_CREATE_INTERRUPT, "spu"));
    uint32_t tag = 99, handle = 99;
    out_printf("tag = %d, %u\n", sys_raw_spu_create_interrupt_tag(a, 2, 0, &tag), tag);
    out_printf("establish = %d, handle %u\n", sys_interrupt_thread_establish(&handle, tag, thread, a), handle);
    /* Only the stop bit is let through, so the value in the interrupt mailbox is left for the
       read_puint_mb call below. */
    out_printf("mask = %d\n", sys_raw_spu_set_int_mask(a, 2, SYS_RAW_SPU_INT_STOP));
    out_printf("write_spu_mb = %d\n", sys_spu_thread_write_spu_mb(a, 5));
    set_problem(a, SYS_RAW_SPU_RUN_CNTL, 1);
    uint32_t value = 0;
    out_printf("read_puint_mb = %d, %u\n", sys_raw_spu_read_puint_mb(a, &value), value);
    wait_stopped(a);
    /* The stopped status can show before the interrupt thread has run, so its counter is awaited
       separately. */
    for (int i = 0; i < 5000 && g_interrupts == 0; i++)
        sys_timer_usleep(1000);
    out_printf("interrupts %u, status %llu\n", g_interrupts, (unsigned long long)g_interrupt_stat);
    uint64_t ls = 0;
    out_printf("read_ls 4 = %d, %016llx\n", sys_spu_thread_read_ls(a, 0x3000, &ls, 4), (unsigned long long)ls);
    ls = 0x1111111111111111ull;
    out_printf("read_ls 2 = %d, %016llx\n", sys_spu_thread_read_ls(a, 0x3002, &ls, 2), (unsigned long long)ls);

    /* Through an image record. */
    sys_spu_image_t image = {0, {0, 0}};
    out_printf("image_open = %d, handle set %d\n", sys_spu_image_open(&image, "/app_home/spu/sum.elf"),
               image.handle != 0);
    uint32_t b = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&b, 0), b);
    out_printf("image_load = %d\n", sys_raw_spu_image_load(b, &image));
    /* A statement of its own, so that the close inside the next call surely meets a record that is
       already closed. */
    int32_t closed = sys_spu_image_close(&image);
    out_printf("image_close = %d, %d\n", closed, sys_spu_image_close(&image));
    set_problem(b, SYS_RAW_SPU_RUN_CNTL, 1);
    out_printf("write_spu_mb = %d\n", sys_spu_thread_write_spu_mb(b, 1000));
    out_printf("write_spu_mb = %d\n", sys_spu_thread_write_spu_mb(b, 234));
    out_printf("sum %u\n", problem(b, SYS_RAW_SPU_OUT_MBOX));
    wait_stopped(b);

    /* Embedded: the segment goes in through the window, then the next PC. */
    uint32_t c = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&c, 0), c);
    const uint8_t *elf = spu_checksum_image;
    /* Offset 28 of a 32-bit ELF header holds the file offset of the program headers: with 52
       there, ph is elf + 52. Only the first header is used, so that segment must hold all that the
       program needs. */
    const uint8_t *ph = elf + be32(elf + 28);
    /* These are the segment's file offset, its load address and its size in the file. */
    uint32_t offset = be32(ph + 4), vaddr = be32(ph + 8), size = be32(ph + 16);
    /* Local store begins at offset 0 of the window, so vaddr is used without SYS_RAW_SPU_PROBLEM.
       The window is written in whole words: a size of 10 would take three, at 0, 4 and 8. */
    for (uint32_t i = 0; i < size; i += 4)
        sys_raw_spu_mmio_write(c, vaddr + i, be32(elf + offset + i));
    out_printf("copied %u bytes, read back %08x\n", size, sys_raw_spu_mmio_read(c, vaddr));
    /* Offset 24 of the ELF header is the entry point. No load call has seen this image, so it must
       be set by hand before the start. */
    set_problem(c, SYS_RAW_SPU_NPC, be32(elf + 24));
    set_problem(c, SYS_RAW_SPU_RUN_CNTL, 1);
    /* Reading the outbound mailbox removes the value, so the four reads must keep this order to
       match their labels. */
    out_printf("word sum %u\n", problem(c, SYS_RAW_SPU_OUT_MBOX));
    out_printf("reversed %08x\n", problem(c, SYS_RAW_SPU_OUT_MBOX));
    out_printf("square %u\n", problem(c, SYS_RAW_SPU_OUT_MBOX));
    out_printf("one bits %u\n", problem(c, SYS_RAW_SPU_OUT_MBOX));
    wait_stopped(c);

    out_printf("destroy = %d, %d, %d\n", sys_raw_spu_destroy(a), sys_raw_spu_destroy(b), sys_raw_spu_destroy(c));
    out_printf("destroy again = %d\n", sys_raw_spu_destroy(a));
    return 0;
}
