// Module cellGcmSys: the guest's graphics system library, native handlers over
// the GCM backend and the Rsx.
#pragma once

void prx_cellGcmSys_register();
