// Inventory entity-id utilities: pure code over the two id forms (see invutil.h for the level packing).
#include "hostos/invutil/invutil.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// One bit range of a level word. width_mask is already shifted down to bit 0, so it serves both as
// the extraction mask in get and as the upper limit in pack.
struct Field {
  int shift;
  uint32_t width_mask;
};
// The widths 4+4+4+6+5+9 fill all 32 bits without gap or overlap, which is why any word survives
// unpack and pack; widening one field means moving its neighbours.
constexpr Field kType{28, 0xf}, kAttr{24, 0xf}, kFlags{20, 0xf}, kSubType{14, 0x3f}, kSubIndex{9, 0x1f},
    kIndex{0, 0x1ff};

uint32_t get(uint32_t w, Field f) { return (w >> f.shift) & f.width_mask; }

// Range checks come first because an oversized value would spill into the neighbouring field.
// Reserved bytes of the element are neither checked nor carried.
bool pack(const morl_eid_elem &e, uint32_t *out) {
  if (e.type > kType.width_mask || (e.attr & 0xff) != 0 || (uint32_t)(e.attr >> 8) > kAttr.width_mask ||
      e.flags > kFlags.width_mask || e.sub_type > kSubType.width_mask || e.sub_index > kSubIndex.width_mask ||
      e.index > kIndex.width_mask)
    return false;
  *out = e.type << kType.shift | (uint32_t)(e.attr >> 8) << kAttr.shift | (uint32_t)e.flags << kFlags.shift |
         e.sub_type << kSubType.shift | e.sub_index << kSubIndex.shift | e.index;
  return true;
}

// Example: 0x12345678 gives type 1, attr 0x200, flags 3, sub_type 17, sub_index 11, index 120.
morl_eid_elem unpack(uint32_t w) {
  morl_eid_elem e{};
  e.type = get(w, kType);
  e.attr = (uint16_t)(get(w, kAttr) << 8);
  e.flags = (uint8_t)get(w, kFlags);
  e.sub_type = get(w, kSubType);
  e.sub_index = get(w, kSubIndex);
  e.index = get(w, kIndex);
  return e;
}

// The casts come before the shifts because a uint8_t promotes to signed int, where a byte of 0x80
// or more shifted by 24 would not fit.
uint32_t level_word(const uint8_t l[4]) {
  return (uint32_t)l[0] << 24 | (uint32_t)l[1] << 16 | (uint32_t)l[2] << 8 | l[3];
}
void put_level(uint8_t l[4], uint32_t w) {
  l[0] = (uint8_t)(w >> 24);
  l[1] = (uint8_t)(w >> 16);
  l[2] = (uint8_t)(w >> 8);
  l[3] = (uint8_t)w;
}

// A level converts when the element it unpacks to packs back to the same word: every 32-bit word does, so a
// level is well formed as long as the count is.
bool well_formed(const inv_eid &id) { return id.level_count >= 1 && id.level_count <= INV_EID_MAX_LEVELS; }

}  // namespace

extern "C" {

int inv_util_convert_eid_to_morl_eid(const inv_eid *from, morl_eid *to) {
  if (from == nullptr || to == nullptr || !well_formed(*from)) return INV_UTIL_EINVAL;
  auto *elem = static_cast<morl_eid_elem *>(calloc(from->level_count, sizeof(morl_eid_elem)));
  // `to` is still untouched on this path, as on the refusal above.
  if (elem == nullptr) return 12;
  for (uint8_t i = 0; i < from->level_count; ++i) elem[i] = unpack(level_word(from->level[i]));
  *to = morl_eid{};
  to->lead = 1;
  to->rack = from->rack;
  to->slot = from->slot;
  to->elem = elem;
  to->elem_count = from->level_count;
  // Sets the rack, slot and controller bits plus bit 0; controller itself stays 0 from the reset
  // above.
  to->present = 0x0f;
  return INV_UTIL_OK;
}

// The lead, controller, word16 and present fields are not read, so they do not survive a round
// trip.
int inv_util_convert_morl_eid_to_eid(const morl_eid *from, inv_eid *to) {
  if (from == nullptr || to == nullptr || from->elem == nullptr || from->elem_count == 0 ||
      from->elem_count > INV_EID_MAX_LEVELS || from->rack > 0xffff || from->slot > 0xffff)
    return INV_UTIL_EINVAL;
  // Built in a local so that a refused later element leaves `to` unchanged; unused levels stay
  // zero.
  inv_eid out{};
  out.rack = (uint16_t)from->rack;
  out.slot = (uint16_t)from->slot;
  out.level_count = (uint8_t)from->elem_count;
  for (uint32_t i = 0; i < from->elem_count; ++i) {
    uint32_t w = 0;
    if (!pack(from->elem[i], &w)) return INV_UTIL_EINVAL;
    put_level(out.level[i], w);
  }
  *to = out;
  return INV_UTIL_OK;
}

// The sum is computed as int, so it cannot wrap: 10 + 7 levels is refused as 17. Working on a
// local copy lets `merged` be either input.
int inv_util_merge_eid(const inv_eid *container, const inv_eid *id, inv_eid *merged) {
  if (container == nullptr || id == nullptr || merged == nullptr || !well_formed(*container) || !well_formed(*id) ||
      container->level_count + id->level_count > INV_EID_MAX_LEVELS)
    return INV_UTIL_EINVAL;
  inv_eid out = *container;
  memcpy(out.level[container->level_count], id->level, (size_t)id->level_count * 4);
  out.level_count = (uint8_t)(container->level_count + id->level_count);
  *merged = out;
  return INV_UTIL_OK;
}

// Unlike the conversions, this accepts an id without tail. A tail `to` already held is
// overwritten, not released.
int inv_util_copy_morl_eid_to_morl_eid(const morl_eid *from, morl_eid *to) {
  if (from == nullptr || to == nullptr || from->elem_count > INV_EID_MAX_LEVELS ||
      (from->elem_count != 0 && from->elem == nullptr))
    return INV_UTIL_EINVAL;
  morl_eid out = *from;
  // Drops the source's pointer from the struct copy; sharing it would free one array twice.
  out.elem = nullptr;
  if (from->elem_count != 0) {
    out.elem = static_cast<morl_eid_elem *>(calloc(from->elem_count, sizeof(morl_eid_elem)));
    if (out.elem == nullptr) return 12;
    memcpy(out.elem, from->elem, from->elem_count * sizeof(morl_eid_elem));
  }
  *to = out;
  return INV_UTIL_OK;
}

// A raw byte copy without a level count check; a short `len` leaves the rest of `to` as it was.
int inv_util_copy_eid_to_eid(const inv_eid *from, inv_eid *to, size_t len) {
  if (from == nullptr || to == nullptr || len > sizeof(inv_eid)) return INV_UTIL_EINVAL;
  memmove(to, from, len);
  return INV_UTIL_OK;
}

void inv_util_free_morl_tsi(morl_eid *id) {
  if (id == nullptr) return;
  free(id->elem);
  // Clearing pointer and count makes a repeated release harmless.
  id->elem = nullptr;
  id->elem_count = 0;
}

morl_eid *inv_util_alloc_morl_eid(size_t count) {
  if (count == 0) return nullptr;
  // Zeroing gives each id a null tail, so the array can be released even if some ids were never
  // filled.
  return static_cast<morl_eid *>(calloc(count, sizeof(morl_eid)));
}

// `count` must match the allocation: a smaller one leaks tails, a larger one reads past the array.
void inv_util_free_morl_eid(morl_eid *ids, size_t count) {
  if (ids == nullptr) return;
  for (size_t i = 0; i < count; ++i) inv_util_free_morl_tsi(&ids[i]);
  free(ids);
}

// Checking the count is enough, since no level word can fail to convert.
int inv_util_sanitize_eid(const inv_eid *id) {
  return id != nullptr && well_formed(*id) ? INV_UTIL_OK : INV_UTIL_EINVAL;
}

void inv_util_set_eid_slot_number(inv_eid *id, uint16_t slot) {
  if (id != nullptr) id->slot = slot;
}

void inv_util_set_eid_rack_number(inv_eid *id, uint16_t rack) {
  if (id != nullptr) id->rack = rack;
}

const char *inv_util_dump_morl_eid_to_string(const morl_eid *id) {
  thread_local std::string text;
  if (id == nullptr || id->elem_count > INV_EID_MAX_LEVELS || (id->elem_count != 0 && id->elem == nullptr))
    return "<bad eid>";
  char buf[96];
  snprintf(buf, sizeof buf, "%u/%u/%u/%u", id->lead, id->rack, id->slot, id->controller);
  text = buf;
  for (uint32_t i = 0; i < id->elem_count; ++i) {
    const morl_eid_elem &e = id->elem[i];
    // Index precedes flags here, and attr is unshifted hex: the word 0x12345678 prints as
    // /1.17.11.200.120.3.
    snprintf(buf, sizeof buf, "/%u.%u.%u.%x.%u.%u", e.type, e.sub_type, e.sub_index, (unsigned)e.attr, e.index,
             (unsigned)e.flags);
    text += buf;
  }
  return text.c_str();
}

const char *inv_util_dump_inv_eid_to_string(const inv_eid *id) {
  thread_local std::string text;
  if (id == nullptr || !well_formed(*id)) return "<bad eid>";
  char buf[32];
  snprintf(buf, sizeof buf, "%u/%u", id->rack, id->slot);
  text = buf;
  for (uint8_t i = 0; i < id->level_count; ++i) {
    snprintf(buf, sizeof buf, "/%08x", level_word(id->level[i]));
    text += buf;
  }
  return text.c_str();
}

// Tests equality only; a difference gives 1 in either direction, so it cannot order a sort.
int inv_eid_compare(const inv_eid *a, const inv_eid *b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
  if (a->rack != b->rack || a->slot != b->slot || a->level_count != b->level_count) return 1;
  // Malformed counts are not refused here, so the clamp keeps memcmp inside the level array.
  const size_t n = a->level_count > INV_EID_MAX_LEVELS ? INV_EID_MAX_LEVELS : a->level_count;
  return memcmp(a->level, b->level, n * 4) != 0 ? 1 : 0;
}

}  // extern "C"
