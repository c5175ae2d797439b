// The guest's input library: the keyboard-driven pad, and keyboards and mice
// that report their count and nothing connected.
#pragma once

void prx_sys_io_register();
