// P2MP entry decoding and FRR mask bits for the FIB's platform code.
#include <arpa/inet.h>

#include "portcodes/portcodes.h"

namespace {

// Decodes P2MP interface entries from network to host byte order and computes the mask bits used
// for FRR. The single-field getters read through one helper, which gives 0 for a null entry, and
// the whole-entry decoder is built from those getters. The mask functions fold their inputs into a
// bit number from 0 to 63 and keep no state of their own.
uint32_t word(const dpa_fwdlib_p2mp_ifc_entry *e, uint32_t dpa_fwdlib_p2mp_ifc_entry::*field) {
  return e == nullptr ? 0 : ntohl(e->*field);
}

// The & 63 keeps the shift below the 64-bit width; a larger shift would be undefined behaviour.
constexpr uint64_t bit(uint32_t n) { return uint64_t{1} << (n & 63u); }

// Each x spans eight bits: x=1, y=2 gives bit 10, and x=8, y=0 wraps round to bit 0.
uint32_t slot_bit(uint32_t x, uint32_t y) { return (8u * x + y) % 64u; }

}  // namespace

extern "C" {

uint32_t velkor_fwdlib_p2mp_get_fgid(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::fgid);
}
uint32_t velkor_fwdlib_p2mp_get_backup_fgid(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::backup_fgid);
}
uint32_t velkor_fwdlib_p2mp_get_master_lc(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::master_lc);
}
uint32_t velkor_fwdlib_p2mp_get_master_np(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::master_np);
}
uint32_t velkor_fwdlib_p2mp_get_mesh_npu_bitmap(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::mesh_npu_bitmap);
}
uint32_t velkor_fwdlib_p2mp_get_tun_rif(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::tun_rif);
}
uint32_t velkor_fwdlib_p2mp_get_tun_lif(const dpa_fwdlib_p2mp_ifc_entry *e) {
  return word(e, &dpa_fwdlib_p2mp_ifc_entry::tun_lif);
}

// Each field is read before the same field is written, so out may be the same entry as in.
// Decoding an entry twice would swap its bytes again on a little-endian host.
void dpa_fwdlib_p2mp_get_ifc_entry_data(dpa_fwdlib_p2mp_ifc_entry *out, const dpa_fwdlib_p2mp_ifc_entry *in) {
  if (out == nullptr || in == nullptr) return;
  out->fgid = velkor_fwdlib_p2mp_get_fgid(in);
  out->backup_fgid = velkor_fwdlib_p2mp_get_backup_fgid(in);
  out->master_lc = velkor_fwdlib_p2mp_get_master_lc(in);
  out->master_np = velkor_fwdlib_p2mp_get_master_np(in);
  out->mesh_npu_bitmap = velkor_fwdlib_p2mp_get_mesh_npu_bitmap(in);
  out->tun_rif = velkor_fwdlib_p2mp_get_tun_rif(in);
  out->tun_lif = velkor_fwdlib_p2mp_get_tun_lif(in);
}

uint64_t velkor_fwdlib_compute_fib_p2mp_frr_slot_mask(uint32_t x, uint32_t y) { return bit(slot_bit(x, y)); }

uint64_t velkor_fwdlib_compute_fib_p2mp_frr_slice_mask(uint32_t x, uint32_t y, uint32_t z) {
  // Values up to 56 stand as they are and larger ones fold into 1 to 56: 57 gives 1 and 112 gives
  // 56.
  uint32_t v = 64u * x + 8u * y + z;
  return bit(v <= 56u ? v : ((v - 1u) % 56u) + 1u);
}

uint64_t velkor_fwdlib_compute_fib_p2mp_frr_mask(uint32_t x, uint32_t y, uint8_t z, uint64_t masks[2]) {
  uint32_t v = 64u * x + 8u * y + z;
  uint64_t slice = bit(v < 57u ? v : v % 56u);
  // The bits are ORed in, so several calls can gather into one pair; the caller clears it before
  // the first.
  if (masks != nullptr) {
    masks[0] |= bit(slot_bit(x, y));
    masks[1] |= slice;
  }
  return slice;
}

uint64_t dpa_fwdlib_compute_fib_p2mp_frr_slot_mask(uint32_t x, uint32_t y) {
  return velkor_fwdlib_compute_fib_p2mp_frr_slot_mask(x, y);
}
uint64_t dpa_fwdlib_compute_fib_p2mp_frr_slice_mask(uint32_t x, uint32_t y, uint32_t z) {
  return velkor_fwdlib_compute_fib_p2mp_frr_slice_mask(x, y, z);
}
uint64_t dpa_fwdlib_compute_fib_p2mp_frr_mask(uint32_t x, uint32_t y, uint8_t z, uint64_t masks[2]) {
  return velkor_fwdlib_compute_fib_p2mp_frr_mask(x, y, z, masks);
}

uint32_t dpa_fib_rand_tblid(uint32_t table_id) { return table_id; }
void dpa_fwdlib_p2mp_set_fabricq(void) {}
void velkor_p2mp_set_fabricq(void) {}

}  // extern "C"
