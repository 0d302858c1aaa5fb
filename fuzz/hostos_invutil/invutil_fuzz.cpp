// Entity ids from anywhere through the inventory id utilities: conversions both ways, merge, sanitize, copies and
// dumps. Every id is refused or converted, converting back gives the same id, and every tail is released.
//
// Input: two 70-byte inventory ids, then one byte of tail count (any value; at most what the rest holds is used)
// and 64-byte tail elements.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hostos/invutil/invutil.h"

namespace {

void check_roundtrip(const inv_eid &id) {
  morl_eid m{};
  if (inv_util_convert_eid_to_morl_eid(&id, &m) != INV_UTIL_OK) {
    if (inv_util_sanitize_eid(&id) == INV_UTIL_OK) abort();  // well formed ids always convert
    return;
  }
  inv_eid back{};
  if (inv_util_convert_morl_eid_to_eid(&m, &back) != INV_UTIL_OK) abort();
  if (back.rack != id.rack || back.slot != id.slot || back.level_count != id.level_count ||
      memcmp(back.level, id.level, (size_t)id.level_count * 4) != 0)
    abort();
  morl_eid copy{};
  if (inv_util_copy_morl_eid_to_morl_eid(&m, &copy) != INV_UTIL_OK) abort();
  (void)inv_util_dump_morl_eid_to_string(&copy);
  inv_util_free_morl_tsi(&copy);
  inv_util_free_morl_tsi(&m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  inv_eid a{}, b{};
  memcpy(&a, data, size < sizeof a ? size : sizeof a);
  if (size > sizeof a) memcpy(&b, data + sizeof a, size - sizeof a < sizeof b ? size - sizeof a : sizeof b);
  check_roundtrip(a);
  check_roundtrip(b);
  (void)inv_util_dump_inv_eid_to_string(&a);
  inv_eid merged{};
  if (inv_util_merge_eid(&a, &b, &merged) == INV_UTIL_OK) {
    if (merged.level_count != a.level_count + b.level_count) abort();
    check_roundtrip(merged);
  }
  (void)inv_eid_compare(&a, &b);

  // A morl_eid with a tail as another component handed it over.
  const size_t head = 2 * sizeof(inv_eid);
  if (size > head) {
    const uint32_t wanted = data[head];
    const size_t avail = (size - head - 1) / sizeof(morl_eid_elem);
    const uint32_t n = wanted < avail ? wanted : (uint32_t)avail;
    morl_eid *ids = inv_util_alloc_morl_eid(1);
    if (ids == nullptr) return 0;
    if (n > 0) {
      ids[0].elem = static_cast<morl_eid_elem *>(calloc(n, sizeof(morl_eid_elem)));
      if (ids[0].elem != nullptr) {
        memcpy(ids[0].elem, data + head + 1, (size_t)n * sizeof(morl_eid_elem));
        ids[0].elem_count = n;
      }
    }
    ids[0].rack = a.rack;
    ids[0].slot = a.slot;
    inv_eid out{};
    if (inv_util_convert_morl_eid_to_eid(&ids[0], &out) == INV_UTIL_OK) {
      morl_eid again{};
      if (inv_util_convert_eid_to_morl_eid(&out, &again) != INV_UTIL_OK) abort();
      if (again.elem_count != ids[0].elem_count ||
          memcmp(again.elem, ids[0].elem, again.elem_count * sizeof(morl_eid_elem)) != 0) {
        // Only the reserved bytes may differ: compare the carried fields.
        for (uint32_t i = 0; i < again.elem_count; ++i) {
          const morl_eid_elem &x = again.elem[i], &y = ids[0].elem[i];
          if (x.type != y.type || x.sub_type != y.sub_type || x.sub_index != y.sub_index || x.attr != y.attr ||
              x.index != y.index || x.flags != y.flags)
            abort();
        }
      }
      inv_util_free_morl_tsi(&again);
    }
    (void)inv_util_dump_morl_eid_to_string(&ids[0]);
    inv_util_free_morl_eid(ids, 1);
  }
  return 0;
}
