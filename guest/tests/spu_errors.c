/* Bad SPU ids, ports, sizes, ranges and image handles: each call prints the
   error code it returns. */
#include <lv2.h>
#include <out.h>
#include <sysPrxForUser.h>

/* Calls the raw SPU, image, event and interrupt functions with bad arguments and prints what they
   return, with some valid calls between them for contrast. The order matters: one create comes
   before sys_spu_initialize, then one SPU is created and loaded for the checks that need a live
   id, and a second stays without a program for the failing loads. This function is the body of a
   plain PPU thread, which main offers where an interrupt thread is required. At the end main
   creates SPUs until a create fails. */
static void nothing(uint64_t argument)
{
    (void)argument;
    sys_ppu_thread_exit(0);
}

int main(void)
{
    uint32_t id = 99;
    out_printf("create before initialize = %x\n", sys_raw_spu_create(&id, 0));
    out_printf("initialize = %d\n", sys_spu_initialize(6, 0));
    out_printf("create to null = %x\n", sys_raw_spu_create(0, 0));

    /* Tries an id past the range, the largest unsigned value, and an id in range before any SPU
       exists. */
    out_printf("destroy 6 = %x, destroy -1 = %x, destroy free 0 = %x\n", sys_raw_spu_destroy(6),
               sys_raw_spu_destroy(0xFFFFFFFF), sys_raw_spu_destroy(0));
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&id, 0), id);
    out_printf("destroy before load = %x\n", sys_raw_spu_destroy(id));
    uint32_t entry = 0;
    out_printf("load = %d\n", sys_raw_spu_load(id, "/app_home/spu/sum.elf", &entry));

    uint64_t stat = 0;
    out_printf("set_int_mask: id 9 = %x, id 0x80000000 = %x, class 1 = %x\n", sys_raw_spu_set_int_mask(9, 2, 0),
               sys_raw_spu_set_int_mask(0x80000000, 2, 0), sys_raw_spu_set_int_mask(id, 1, 0));
    out_printf("get_int_stat: null = %x, class 3 = %x\n", sys_raw_spu_get_int_stat(id, 2, 0),
               sys_raw_spu_get_int_stat(id, 3, &stat));
    /* The 7 shows whether the call writes stat. The call stands outside out_printf because C does
       not fix the order in which arguments are evaluated, and stat has to be read after it. */
    stat = 7;
    int32_t got = sys_raw_spu_get_int_stat(id, 2, &stat);
    out_printf("get_int_stat: no thread = %d, %llu\n", got, (unsigned long long)stat);
    out_printf("set_int_stat: id 6 = %x\n", sys_raw_spu_set_int_stat(6, 2, 1));

    uint32_t value = 0;
    out_printf("read_puint_mb: id 6 = %x, null = %x\n", sys_raw_spu_read_puint_mb(6, &value),
               sys_raw_spu_read_puint_mb(id, 0));
    out_printf("write_spu_mb: id 99 = %x, id 5 (free) = %x\n", sys_spu_thread_write_spu_mb(99, 1),
               sys_spu_thread_write_spu_mb(5, 1));

    uint64_t ls = 0;
    /* Local store is 0x40000 bytes, so 8 bytes at 0x3fffc would end 4 past it, while the 4 bytes
       read there by the next statement end exactly at the limit. */
    out_printf("read_ls: at 0x40000 = %x, 8 at 0x3fffc = %x, size 0 = %x, size 9 = %x, id 7 = %x\n",
               sys_spu_thread_read_ls(id, 0x40000, &ls, 4), sys_spu_thread_read_ls(id, 0x3FFFC, &ls, 8),
               sys_spu_thread_read_ls(id, 0, &ls, 0), sys_spu_thread_read_ls(id, 0, &ls, 9),
               sys_spu_thread_read_ls(7, 0, &ls, 4));
    out_printf("read_ls: 4 at 0x3fffc = %d, null = %x\n", sys_spu_thread_read_ls(id, 0x3FFFC, &ls, 4),
               sys_spu_thread_read_ls(id, 0, 0, 4));

    /* 64 and 63 lie on either side of the port limit. 0x140 has its low six bits clear, so a check
       that only masked the number would take it for port 0. */
    out_printf("connect_event: port 64 = %x, port 0x140 = %x, id 9 = %x, port 63 = %d\n",
               sys_spu_thread_connect_event(id, 1, SYS_SPU_EVENT_USER, 64),
               sys_spu_thread_connect_event(id, 1, SYS_SPU_EVENT_USER, 0x140),
               sys_spu_thread_connect_event(9, 1, SYS_SPU_EVENT_USER, 1),
               sys_spu_thread_connect_event(id, 1, SYS_SPU_EVENT_USER, 63));

    /* forged holds a made-up nonzero handle that no image_open returned, and empty a zero one. */
    sys_spu_image_t forged = {0x0000000700000001ull, {0, 0}}, empty = {0, {0, 0}}, image = {0, {0, 0}};
    out_printf("image_close: forged = %x, empty = %x, null = %x\n", sys_spu_image_close(&forged),
               sys_spu_image_close(&empty), sys_spu_image_close(0));
    out_printf("image_open: missing = %x, unmounted = %x, not an SPU image = %x, null path = %x\n",
               sys_spu_image_open(&image, "/app_home/spu/missing.elf"), sys_spu_image_open(&image, "/nowhere/x.elf"),
               sys_spu_image_open(&image, "/app_home/spu/readme.txt"), sys_spu_image_open(&image, 0));
    out_printf("image_open = %d\n", sys_spu_image_open(&image, "/app_home/spu/sum.self"));
    /* Copies the handle while the image is open, so that it can still be presented after image has
       been closed, whatever the close does to image itself. */
    sys_spu_image_t stale = image;
    out_printf("image_close = %d, stale = %x\n", sys_spu_image_close(&image), sys_spu_image_close(&stale));

    /* This SPU has no program, so the failures below come from the image or path. The "loaded
       already" case uses id, which was loaded near the start. */
    uint32_t other = 99;
    out_printf("create = %d, id %u\n", sys_raw_spu_create(&other, 0), other);
    out_printf("image_load: forged = %x, empty = %x, null = %x, stale = %x\n",
               sys_raw_spu_image_load(other, &forged), sys_raw_spu_image_load(other, &empty),
               sys_raw_spu_image_load(other, 0), sys_raw_spu_image_load(other, &stale));
    out_printf("raw_spu_load: missing = %x, not an SPU image = %x, unmounted = %x, loaded already = %x\n",
               sys_raw_spu_load(other, "/app_home/spu/missing.self", &entry),
               sys_raw_spu_load(other, "/app_home/spu/readme.txt", &entry),
               sys_raw_spu_load(other, "/nowhere/sum.elf", &entry),
               sys_raw_spu_load(id, "/app_home/spu/sum.elf", &entry));

    uint64_t thread = 0;
    sys_ppu_thread_create(&thread, KIT_FDESC(nothing), 0, 100, 0x4000, SYS_PPU_THREAD_CREATE_JOINABLE, "plain");
    uint32_t handle = 99;
    out_printf("establish: not an interrupt thread = %x, free SPU = %x\n",
               sys_interrupt_thread_establish(&handle, id, thread, 0),
               sys_interrupt_thread_establish(&handle, 5, thread, 0));
    /* Waits for the thread only after both establish calls, so its id is still valid when they
       receive it. */
    uint64_t status;
    sys_ppu_thread_join(thread, &status);

    /* Starts at 2 for id and other, which both still exist. Each successful create adds one, so
       three passes would print 5. The loop drops the code that ends it, so one more create is made
       to print it. */
    int created = 2;
    while (sys_raw_spu_create(&other, 0) == 0)
        created++;
    out_printf("raw SPUs created %d, then = %x\n", created, sys_raw_spu_create(&other, 0));
    return 0;
}
