// Correctly rounded fused multiply-add for the PPU's floating point. The C
// runtime's fma is not correctly rounded, so this uses the CPU's instruction
// where there is one and an exact integer computation elsewhere.
#pragma once
#include "types.h"

// a x b + c with one rounding to double, round to nearest even.
double ppu_fp_fma(double a, double b, double c);

// a x b + c computed exactly and rounded once to double, or to single
// precision (returned widened) when single is set; the same on every host.
double ppu_fp_fma_exact(double a, double b, double c, bool single);
