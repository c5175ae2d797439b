// The bits of a value read as another type of the same size, without undefined
// behaviour (C++17 has no std::bit_cast); compilers reduce it to a register move.
#pragma once
#include <cstring>

template <class To, class From>
inline To bit_cast(const From& from)
{
    static_assert(sizeof(To) == sizeof(From), "bit_cast needs types of one size");
    To to;
    memcpy(&to, &from, sizeof(To));
    return to;
}
