/* gcc's own limits.h, without the C library's that it would look for after
   itself: a kit program has none. */
#ifndef KIT_LIMITS_H
#define KIT_LIMITS_H

#define _LIBC_LIMITS_H_
#include_next <limits.h>

#endif
