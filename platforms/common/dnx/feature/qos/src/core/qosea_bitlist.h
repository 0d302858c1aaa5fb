// The window's bit lists (the shared-policy-instance ids): the kit's bit list (shmkit/bitlist.h) on the agent's
// window heap.
#pragma once

#include <stdint.h>

#include "shmkit/bitlist.h"

// A list of nbits ids from base, in the window; null when the window has no room (or nbits is 0).
bitlist *bitlist_alloc(uint32_t nbits, int32_t base);
void bitlist_free(bitlist *bl);
