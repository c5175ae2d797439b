#include "rsx.h"

Rsx* g_rsx = nullptr;

Rsx::~Rsx()
{
}

Rsx* rsx_Get()
{
    return g_rsx;
}
