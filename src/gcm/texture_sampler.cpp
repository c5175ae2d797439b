// The texture units.
#include "gcm/texture_sampler.h"

TextureSampler g_texture_sampler;
