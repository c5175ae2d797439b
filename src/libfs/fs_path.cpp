#include "fs.h"
#include "fs_path.h"
#include <cstdlib>
#include <cstring>
#include "../log.h"
#include "../lv2_error.h"

static const char* const g_fs_mounts[] = {
    "/app_home", "/host_root", "/dev_hdd0", "/dev_hdd1", "/dev_ms", "/dev_bdvd", "/dev_usb",
};
enum { FS_MOUNT_PREFIX_MAX = 10, FS_COMPONENTS_MAX = FS_GUEST_PATH_MAX / 2 + 1 };

// Names that Windows opens as devices whatever the directory or extension.
static const char* const g_fs_device_names[] = {
    "con", "prn", "aux", "nul", "conin$", "conout$", "clock$",
};

static char g_fs_root[FS_ROOT_MAX];
static u32 g_fs_root_length;

static char fs_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c;
}

void fs_path_set_root(const char* root)
{
    char absolute[FS_ROOT_MAX];
    if (!_fullpath(absolute, root, sizeof(absolute)))
        FATAL("fs_root cannot be made absolute: %s\n", root);
    u32 length = (u32)strlen(absolute);
    // "c:\" keeps its backslash: without it the root would be relative to the drive.
    if (length > 3 && absolute[length - 1] == '\\')
        absolute[--length] = 0;
    // A guest path needs room for the mount prefix and at least one name.
    if (length + FS_MOUNT_PREFIX_MAX + 2 >= FS_HOST_PATH_MAX)
        FATAL("fs_root is too long: %s\n", absolute);
    for (u32 i = 0; i <= length; i++)
        g_fs_root[i] = fs_lower(absolute[i]);
    g_fs_root_length = length;
}

const char* fs_path_root()
{
    return g_fs_root;
}

static bool fs_is_device_name(const char* name, u32 length)
{
    // The device is named by the part before the first '.', trailing spaces ignored.
    u32 base = 0;
    while (base < length && name[base] != '.')
        base++;
    while (base > 0 && name[base - 1] == ' ')
        base--;
    for (const char* device : g_fs_device_names)
        if (strlen(device) == base && memcmp(device, name, base) == 0)
            return true;
    if (base < 4 || (memcmp(name, "com", 3) != 0 && memcmp(name, "lpt", 3) != 0))
        return false;
    // COM1 and also COM¹ to COM³: the superscripts as the ANSI code page writes them,
    // or in UTF-8.
    const unsigned char* digit = (const unsigned char*)name + 3;
    bool superscript = *digit == 0xB9 || *digit == 0xB2 || *digit == 0xB3;
    if (base == 4)
        return (*digit >= '0' && *digit <= '9') || superscript;
    return base == 5 && digit[0] == 0xC2 && (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3);
}

// Refuses the names that the host would not take literally: separators, drive
// and stream colons, wildcards, control characters, device names, and names that
// Windows silently shortens (trailing dots and spaces).
static bool fs_is_plain_name(const char* name, u32 length)
{
    for (u32 i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c < 0x20 || strchr("\\:*?\"<>|", c))
            return false;
    }
    if (name[length - 1] == '.' || name[length - 1] == ' ')
        return false;
    return !fs_is_device_name(name, length);
}

u32 fs_translate_path(const char* guest_path, char host_path[FS_HOST_PATH_MAX])
{
    host_path[0] = 0;
    u32 length = (u32)strnlen(guest_path, FS_GUEST_PATH_MAX + 1);
    if (length > FS_GUEST_PATH_MAX)
        return LV2_ENAMETOOLONG;
    char path[FS_GUEST_PATH_MAX + 1];
    for (u32 i = 0; i <= length; i++)
        path[i] = fs_lower(guest_path[i]);

    bool mounted = false;
    for (const char* mount : g_fs_mounts)
        if (strncmp(path, mount, strlen(mount)) == 0)
            mounted = true;
    if (!mounted)
        return LV2_ENOTMOUNTED;

    // Resolve "." and ".." over the components; the first one is the mount point
    // itself (it may extend the prefix, as /dev_usb000 does) and is never climbed.
    u32 start[FS_COMPONENTS_MAX];
    u32 size[FS_COMPONENTS_MAX];
    u32 count = 0;
    for (u32 i = 1; i < length;) {
        u32 end = i;
        while (end < length && path[end] != '/')
            end++;
        u32 n = end - i;
        if (n == 0 || (n == 1 && path[i] == '.')) {
            // empty or "." components name the same directory
        } else if (n == 2 && path[i] == '.' && path[i + 1] == '.') {
            if (count <= 1)
                return LV2_ENOTMOUNTED;
            count--;
        } else {
            if (!fs_is_plain_name(path + i, n))
                return LV2_EINVAL;
            start[count] = i;
            size[count] = n;
            count++;
        }
        i = end + 1;
    }

    u32 out = g_fs_root_length;
    for (u32 k = 0; k < count; k++)
        out += 1 + size[k];
    if (out >= FS_HOST_PATH_MAX)
        return LV2_ENAMETOOLONG;
    memcpy(host_path, g_fs_root, g_fs_root_length);
    out = g_fs_root_length;
    for (u32 k = 0; k < count; k++) {
        host_path[out++] = '/';
        memcpy(host_path + out, path + start[k], size[k]);
        out += size[k];
    }
    host_path[out] = 0;
    return LV2_OK;
}

const char* fs_path_find_extension(const char* host_path)
{
    const char* dot = nullptr;
    const char* p = host_path;
    for (; *p; p++) {
        if (*p == '/' || *p == '\\')
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    return dot ? dot : p;
}
