// The window's bit lists (see qosea_bitlist.h).
#include "qosea_bitlist.h"

#include "qosea_shm.h"

namespace {

const shmkit::heap kWindowHeap{dpa_qosea_shmwin_alloc, dpa_qosea_shmwin_free};

}  // namespace

bitlist *bitlist_alloc(uint32_t nbits, int32_t base) { return bitlist_alloc(kWindowHeap, nbits, base); }

void bitlist_free(bitlist *bl) { bitlist_free(kWindowHeap, bl); }
