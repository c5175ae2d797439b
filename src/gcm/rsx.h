// The RSX front end as the rest of the system sees it. The object exists once
// the guest has initialised GCM; until then rsx_Get returns null.
#pragma once

class Rsx
{
public:
    virtual ~Rsx();
};

extern Rsx* g_rsx;

Rsx* rsx_Get();
