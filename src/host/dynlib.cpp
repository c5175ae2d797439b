#include "host/dynlib.h"
#include <windows.h>
#include <cstdio>

void* host_dll_load(const char* path, char* resolved, u32 size)
{
    DWORD n = GetFullPathNameA(path, size, resolved, nullptr);
    if (n == 0 || n >= size) {
        snprintf(resolved, size, "%s", path);
        return nullptr;
    }
    // The altered search path makes the library's own directory the first place
    // for its dependencies as well.
    return (void*)LoadLibraryExA(resolved, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* host_dll_symbol(void* dll, const char* name)
{
    return (void*)GetProcAddress((HMODULE)dll, name);
}

void host_dll_free(void* dll)
{
    FreeLibrary((HMODULE)dll);
}
