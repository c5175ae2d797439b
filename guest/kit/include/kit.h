/* Kit basics shared by the module headers. */
#ifndef KIT_KIT_H
#define KIT_KIT_H

#include <stdint.h>

/* A guest address: structures the system reads from guest memory hold
   pointers as 32-bit fields, and every guest address is below 4 GiB. */
typedef uint32_t guest_addr_t;
#define KIT_ADDR(p) ((guest_addr_t)(uintptr_t)(p))

/* The system enters guest functions through 8-byte descriptors (u32 code,
   u32 TOC), while a C function pointer points at gcc's 24-byte descriptor.
   Each gcc descriptor has its 8-byte twin at the same index of the loader's
   descriptor table. */
extern const char __kit_opd[], __kit_fdesc[];
static inline guest_addr_t kit_fdesc(void (*function)(void))
{
    return KIT_ADDR(__kit_fdesc + ((const char *)function - __kit_opd) / 3);
}
#define KIT_FDESC(f) kit_fdesc((void (*)(void))(f))

#endif
