// Host dynamic libraries: the recompiled library is loaded from its full path.
#pragma once
#include "../types.h"

// Loads the library at path, resolved to a full path first (written to
// resolved, size bytes) so that the search never picks another copy; null on
// failure, with resolved still naming what was tried.
void* host_dll_load(const char* path, char* resolved, u32 size);
// The exported symbol of that name, or null.
void* host_dll_symbol(void* dll, const char* name);
void host_dll_free(void* dll);
