/* Modules cellSysutil and cellSysutilAvconfExt: video out, system
   parameters, the game cache and system callbacks. */
#ifndef KIT_CELLSYSUTIL_H
#define KIT_CELLSYSUTIL_H

#include <kit.h>

#define CELL_SYSUTIL_REQUEST_EXITGAME 0x0101

typedef struct {
    char cache_id[32];
    char cache_path[1024];
} CellSysCacheParam;

/* callback is an 8-byte descriptor of void f(uint64_t status, uint64_t param, void *userdata). */
int32_t cellSysutilRegisterCallback(int32_t slot, guest_addr_t callback, void *userdata);
int32_t cellSysutilCheckCallback(void);
int32_t cellSysutilGetSystemParamInt(int32_t id, int32_t *value);
int32_t cellSysCacheMount(CellSysCacheParam *param);

int32_t cellVideoOutGetState(uint32_t video_out, uint32_t device_index, void *state);
int32_t cellVideoOutGetResolution(uint32_t resolution_id, void *resolution);
int32_t cellVideoOutConfigure(uint32_t video_out, void *configuration, void *option, uint32_t wait);
int32_t cellVideoOutGetResolutionAvailability(uint32_t video_out, uint32_t resolution_id, uint32_t aspect,
                                              uint32_t option);
int32_t cellVideoOutGetDeviceInfo(uint32_t video_out, uint32_t device_index, void *info);
int32_t cellVideoOutGetGamma(uint32_t video_out, float *gamma);

#endif
