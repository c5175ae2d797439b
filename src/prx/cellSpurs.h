// The PPU side of SPURS: instances, tasksets, tasks and barriers made and
// driven from guest records that hold the handles of their host objects.
#pragma once

void prx_cellSpurs_register();
