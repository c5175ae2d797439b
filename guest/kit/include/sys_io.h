/* Module sys_io: one game pad; keyboards and mice report as absent. */
#ifndef KIT_SYS_IO_H
#define KIT_SYS_IO_H

#include <kit.h>

/* Hands out pad state by port number in a record of 4 + 64 * 2 = 132 bytes; the keyboard and mouse
   calls only set up and report information. */
typedef struct {
    int32_t length;
    uint16_t button[64];
} CellPadData;

int32_t cellPadInit(uint32_t max);
int32_t cellPadEnd(void);
int32_t cellPadGetInfo2(void *info);
int32_t cellPadGetData(uint32_t port, CellPadData *data);
int32_t cellPadSetPortSetting(uint32_t port, uint32_t setting);
int32_t cellKbInit(uint32_t max);
int32_t cellKbSetCodeType(uint32_t port, uint32_t type);
int32_t cellKbGetInfo(void *info);
int32_t cellMouseInit(uint32_t max);
int32_t cellMouseGetInfo(void *info);

#endif
