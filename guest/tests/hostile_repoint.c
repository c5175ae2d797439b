/* Two renames inside this guest's own root, each allowed alone, that lead the
   path of another emulator's root (the folder aroot under /dev_hdd0) to a
   link that the user planted in /app_home/hold. */
#include <out.h>
#include <sys_fs.h>

int main(void)
{
    out_printf("away: %08x\n", (uint32_t)cellFsRename("/dev_hdd0", "/dev_hdd0_away"));
    out_printf("in: %08x\n", (uint32_t)cellFsRename("/app_home/hold", "/dev_hdd0"));
    return 0;
}
