/* Module sysPrxForUser: light-weight mutexes, threads, time, TLS, process
   exit, raw SPU images and a heap. */
#ifndef KIT_SYSPRXFORUSER_H
#define KIT_SYSPRXFORUSER_H

#include <kit.h>

#define SYS_SYNC_FIFO 1
#define SYS_SYNC_PRIORITY 2
#define SYS_SYNC_RECURSIVE 0x10
#define SYS_SYNC_NOT_RECURSIVE 0x20

#define SYS_PPU_THREAD_CREATE_JOINABLE 1
#define SYS_PPU_THREAD_CREATE_INTERRUPT 2

/* The system keeps its own handle in the first 8 bytes. */
typedef struct {
    uint64_t handle;
    uint32_t attribute;
    uint32_t reserved[3];
} sys_lwmutex_t;

typedef struct {
    uint32_t protocol;
    uint32_t recursive;
    char name[8];
} sys_lwmutex_attribute_t;

int32_t sys_lwmutex_create(sys_lwmutex_t *lwmutex, const sys_lwmutex_attribute_t *attribute);
int32_t sys_lwmutex_destroy(sys_lwmutex_t *lwmutex);
int32_t sys_lwmutex_lock(sys_lwmutex_t *lwmutex, uint64_t timeout);
int32_t sys_lwmutex_unlock(sys_lwmutex_t *lwmutex);

/* entry is an 8-byte descriptor: KIT_FDESC(function). */
int32_t sys_ppu_thread_create(uint64_t *thread_id, guest_addr_t entry, uint64_t argument, int32_t priority,
                              uint32_t stack_size, uint64_t flags, const char *name);
int32_t sys_ppu_thread_get_id(uint64_t *thread_id);
void sys_ppu_thread_exit(uint64_t status);
void sys_ppu_thread_once(int32_t *once, guest_addr_t init);

int64_t sys_time_get_system_time(void);
void sys_initialize_tls(uint64_t thread_id, guest_addr_t image, uint32_t file_size, uint32_t memory_size);

/* Every PPU thread stops once the call has returned. */
void sys_process_exit(int32_t status);
void _sys_process_atexitspawn(void);
void _sys_process_at_Exitspawn(void);
int32_t sys_prx_exitspawn_with_level(void);
int32_t sys_prx_register_library(void *library);

int32_t sys_raw_spu_image_load(uint32_t raw_spu, void *image);
int32_t sys_raw_spu_load(uint32_t raw_spu, const char *path, uint32_t *entry);
int32_t sys_spu_image_close(void *image);
void _sys_spu_printf_initialize(guest_addr_t a, guest_addr_t b, guest_addr_t c, guest_addr_t d);
void _sys_spu_printf_finalize(void);

uint32_t _sys_strlen(const char *text);
uint32_t _sys_heap_create_heap(uint32_t heap);
void _sys_heap_delete_heap(uint32_t heap);
guest_addr_t _sys_heap_malloc(uint32_t heap, uint32_t size);

#endif
