/* Recompiler benchmark, memory kernel: heap sorts of 64K integers. */
#include <stdint.h>

#include "clock.h"
#include "out.h"

/* Each round fills the array from a running generator, heap-sorts it in place, then checks the
   order and folds the values into a checksum. Generator and checksum carry on between rounds. */
#define COUNT 65536
#define ROUNDS 8

static uint32_t values[COUNT];

/* Restores the max-heap under root within a[0] to a[end - 1]; both subtrees of root must already
   be heaps. */
static void sift_down(uint32_t *a, uint32_t root, uint32_t end)
{
    for (;;) {
        uint32_t child = 2 * root + 1;
        if (child >= end)
            return;
        if (child + 1 < end && a[child] < a[child + 1])
            child++;
        if (a[root] >= a[child])
            return;
        uint32_t t = a[root];
        a[root] = a[child];
        a[child] = t;
        root = child;
    }
}

int main(void)
{
    uint64_t start = now_us();
    uint32_t x = 12345, sum = 0, sorted = 1;
    for (int round = 0; round < ROUNDS; round++) {
        for (uint32_t i = 0; i < COUNT; i++) {
            x = x * 1103515245u + 12345u;
            values[i] = x;
        }
        /* Starts at the last parent, 32767, whose left child is 65535; testing before the
           decrement lets the unsigned index reach 0 and stop. */
        for (uint32_t i = COUNT / 2; i-- > 0;)
            sift_down(values, i, COUNT);
        for (uint32_t end = COUNT - 1; end > 0; end--) {
            uint32_t t = values[0];
            values[0] = values[end];
            values[end] = t;
            sift_down(values, 0, end);
        }
        for (uint32_t i = 0; i < COUNT; i++) {
            sum = sum * 31 + values[i];
            if (i && values[i - 1] > values[i])
                sorted = 0;
        }
    }
    uint64_t elapsed = now_us() - start;
    out_printf("sorted %u, checksum %08x\n", sorted, sum);
    out_printf("kernel took %llu us\n", (unsigned long long)elapsed);
    return 0;
}
