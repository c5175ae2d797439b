/* Hides a value from the optimiser, so that the test programs compute their
   results at run time instead of printing constants folded by gcc. */
#ifndef GUEST_OPAQUE_H
#define GUEST_OPAQUE_H

#define OPAQUE(x) ({ __auto_type opaque_value_ = (x); __asm__("" : "+r"(opaque_value_)); opaque_value_; })
#define OPAQUE_F(x) ({ __auto_type opaque_value_ = (x); __asm__("" : "+f"(opaque_value_)); opaque_value_; })

#endif
