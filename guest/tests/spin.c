/* Spins for ever once it has said so: the recompiler's stop test closes its
   window while the loop runs compiled. */
#include "out.h"

static volatile unsigned counter;

int main(void)
{
    out_printf("spinning\n");
    for (;;)
        counter++;
    return 0;
}
