/* The bundled sample: a few lines through the TTY system call, a checksum
   loop that gives the interpreter some work, and the process-exit call. */
#include <lv2.h>
#include <string.h>
#include <sysPrxForUser.h>

static void print(const char *text)
{
    uint32_t written;
    sys_tty_write(0, text, strlen(text), &written);
}

static void print_hex(const char *label, uint32_t value)
{
    char line[64];
    size_t n = strlen(label);
    memcpy(line, label, n);
    for (int shift = 28; shift >= 0; shift -= 4)
        line[n++] = "0123456789abcdef"[(value >> shift) & 15];
    line[n++] = '\n';
    line[n] = '\0';
    print(line);
}

/* FNV-1a over the bytes of i * i (big-endian) for i below the count. */
static uint32_t checksum(uint32_t count)
{
    uint32_t hash = 0x811c9dc5u;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t square = i * i;
        for (int shift = 24; shift >= 0; shift -= 8) {
            hash ^= (square >> shift) & 0xff;
            hash *= 0x01000193u;
        }
    }
    return hash;
}

int main(void)
{
    print("Hello from a PS3 PPU program.\n");
    print("Computing a checksum over 100000 squares...\n");
    print_hex("checksum = 0x", checksum(100000));
    print("Goodbye.\n");
    sys_process_exit(0);
    return 0;
}
