/* Module cellSysmodule: every module the system serves is always loaded. */
#ifndef KIT_CELLSYSMODULE_H
#define KIT_CELLSYSMODULE_H

#include <kit.h>

int32_t cellSysmoduleLoadModule(uint16_t id);
int32_t cellSysmoduleUnloadModule(uint16_t id);
int32_t cellSysmoduleIsLoaded(uint16_t id);

#endif
