// The system modules, beside them: the registry itself names none.
#include "gcm/cellGcmSys.h"
#include "prx/cellSpurs.h"
#include "prx/cellSysmodule.h"
#include "prx/cellSysutil.h"
#include "prx/prx.h"
#include "prx/sysPrxForUser.h"
#include "prx/sys_fs.h"
#include "prx/sys_io.h"

void prx_register_modules()
{
    prx_sysPrxForUser_register();
    prx_sys_fs_register();
    prx_cellSysmodule_register();
    prx_cellSysutil_register();
    prx_cellGcmSys_register();
    prx_sys_io_register();
    prx_cellSpurs_register();
}
