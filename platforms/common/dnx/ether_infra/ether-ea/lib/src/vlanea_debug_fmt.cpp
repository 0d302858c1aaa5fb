// Texts of the interface debug dump: the four NPU objects, the PIDB record, port-mapper records and punt entries.
// Every text is appended with the room its buffer has left and cut there, whatever the records read hold.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "eakit/debug_service.h"
#include "vlanea_internal.h"

extern "C" {

// Renders interface state as plain text into fixed global buffers that have C linkage. Each of the
// four object formatters and the PIDB formatter fills a buffer of its own through a sink built on
// the spot, with helpers that print either a value or a dash string. Port-mapper text works
// differently: one large buffer and one kept length are shared, so successive calls append until
// dnx_ether_ea_debug_pmdb_clear starts the text anew. The punt-entry dump builds on this,
// resolving punt keys to interfaces and appending a full record for each one resolved. The code
// takes no lock around these buffers, so callers must not format from two threads at once.
char l2port_output_buffer[VLANEA_DBG_OBJ_BUF];
char l3intf_output_buffer[VLANEA_DBG_OBJ_BUF];
char l2intf_output_buffer[VLANEA_DBG_OBJ_BUF];
char extlif_output_buffer[VLANEA_DBG_OBJ_BUF];
char pidb_info_buffer[VLANEA_DBG_PIDB_BUF];
char pmdb_info_buffer[VLANEA_DBG_PMDB_BUF];
// Scratch for one line, handed to every sink here. The longest PIDB line takes 65 characters (tab,
// 40-column label, separator, 20 digits, newline), so it fits in the 100.
char temp_buffer[VLANEA_DBG_LINE];

// Packs a 16-bit punt key. With kind 1, bit 1, low 5 and high 2 the value is 0x205 and the key
// 0xc205; with kind 0 the plain value is used and bit 15 stays clear.
void dpa_pmdb_prep_punt_key(uint16_t *key, uint32_t kind, uint32_t bit, uint32_t low, uint32_t high,
                            uint32_t plain) {
  if (key == nullptr) return;
  // low is not masked to eight bits, so a larger low runs into the bits of high. The 0x3fff mask
  // below then keeps six bits of high: 0x41 there leaves only 0x01.
  const uint32_t value = kind != 0 ? (low | (high << 8)) : plain;
  *key = static_cast<uint16_t>(((kind != 0 ? 1u : 0u) << 15) | ((bit & 1u) << 14) | (value & 0x3fffu));
}

// Works in place on a record of at least seven bytes. Bytes 11 22 33 44 55 66 77 become 55 66 33
// 44 11 22 00, and the returned word holds the old 11 22 in host byte order. A null record returns
// 0, which a real record starting with a zero word returns too.
uint16_t swt_func(void *record) {
  if (record == nullptr) return 0;
  auto *b = static_cast<uint8_t *>(record);
  uint16_t w0 = 0, w4 = 0;
  // Both words are read before either is written, otherwise the second copy would pick up the new
  // value. memcpy also lets the record sit at an odd address.
  std::memcpy(&w0, b, 2);
  std::memcpy(&w4, b + 4, 2);
  std::memcpy(b, &w4, 2);
  std::memcpy(b + 4, &w0, 2);
  b[6] = 0;
  return w0;
}

}  // extern "C"

namespace {

// The port-mapper text's length: it is long, so it is kept rather than measured at every line.
size_t pmdb_len = 0;

using sink = eakit::text_sink;

// A small buffer's sink, with the dump's line scratch.
struct small_sink : eakit::small_text {
  small_sink(char *buf, size_t cap) : small_text(buf, cap, temp_buffer, sizeof temp_buffer) {}
};

// The sink carries a pointer to pmdb_len, not a copy of the length. Each sink made here therefore
// continues where the last one stopped, which lets the punt dump and the record dump it calls
// write into one text in order.
sink pmdb_sink() {
  return sink{pmdb_info_buffer, sizeof pmdb_info_buffer, &pmdb_len, temp_buffer, sizeof temp_buffer};
}

// Dash strings by column width.
constexpr const char *kDash3 = "---";
// Five dashes stand in for unset VLAN, RIF and VLAN domain numbers; the eleven below stand in for
// unset port TPIDs.
constexpr const char *kDash5 = "-----";
constexpr const char *kDash11 = "-----------";
constexpr const char *kDashMac = "--:--:--:--:--:--";

// A line costs 25 characters plus its value. Thirteen lines of ten-character values, as an L2
// interface may give, take 455 of the 500 bytes, so added fields can soon push the last lines out.
void obj_line(const sink &s, const char *label, const char *value) { s.putf("\t%-20s : %s\n", label, value); }

// One field of an object: its value in fmt when the object holds it, else dash (NULL: the value read, 0 when none).
template <class Obj, class T>
void field(const sink &s, const char *label, const Obj *o, int (*get)(const Obj *, T *), int (*is_set)(const Obj *),
           const char *fmt, const char *dash) {
  // Enough for the widest value: 20 decimal digits, or 0x and 16 hex digits.
  char v[32];
  T value{};
  // The getter runs only when the field is reported as set. An unset field without a dash string
  // therefore prints the initial 0 and looks just like a field set to 0; pass a dash where the
  // reader must tell them apart.
  const bool held = is_set(o) == 1 && get(o, &value) == 0;
  if (!held && dash != nullptr) {
    obj_line(s, label, dash);
    return;
  }
  // The value is widened to unsigned long long whatever T is, so fmt must use an ll conversion
  // such as kHex or kUns.
  std::snprintf(v, sizeof v, fmt, static_cast<unsigned long long>(value));
  obj_line(s, label, v);
}

// Signed columns ("%d") show the value as the field's own signed width would.
template <class Obj, class T>
void sfield(const sink &s, const char *label, const Obj *o, int (*get)(const Obj *, T *),
            int (*is_set)(const Obj *), const char *dash) {
  char v[32];
  T value{};
  // Same choice as in field(): without a dash string the line is still printed, with 0 for an
  // unset field.
  if (!(is_set(o) == 1 && get(o, &value) == 0) && dash != nullptr) {
    obj_line(s, label, dash);
    return;
  }
  std::snprintf(v, sizeof v, "%d", static_cast<int>(value));
  obj_line(s, label, v);
}

// A MAC kept in the low 48 bits of a word, first byte highest.
template <class Obj>
void mac_field(const sink &s, const char *label, const Obj *o, int (*get)(const Obj *, uint64_t *),
               int (*is_set)(const Obj *)) {
  // The word 0x001122334455 prints as 00:11:22:33:44:55; bits above the low 48 are ignored.
  uint64_t m = 0;
  if (!(is_set(o) == 1 && get(o, &m) == 0)) {
    obj_line(s, label, kDashMac);
    return;
  }
  char v[24];
  std::snprintf(v, sizeof v, "%02x:%02x:%02x:%02x:%02x:%02x", static_cast<unsigned>((m >> 40) & 0xff),
                static_cast<unsigned>((m >> 32) & 0xff), static_cast<unsigned>((m >> 24) & 0xff),
                static_cast<unsigned>((m >> 16) & 0xff), static_cast<unsigned>((m >> 8) & 0xff),
                static_cast<unsigned>(m & 0xff));
  obj_line(s, label, v);
}

// The getter's result is ignored on purpose of keeping the line: if it fails and leaves key alone,
// the IFH shows as 0x00000000.
template <class Obj>
void key_line(const sink &s, const Obj *o, int (*get)(const Obj *, uint32_t *)) {
  uint32_t key = 0;
  (void)get(o, &key);
  char v[16];
  std::snprintf(v, sizeof v, "0x%08x", key);
  obj_line(s, "IFH", v);
}

// Eight digits is a minimum width: 0 prints as 0x00000000, and values over 32 bits simply grow
// longer.
constexpr const char *kHex = "0x%08llx";
constexpr const char *kUns = "%llu";

// ---- Port-mapper record fields (the mapper record is the producer record from its byte 8) ----

uint32_t rd32(const dpa_pm_ifh_rec &r, size_t producer_off) {
  // Callers pass offsets in the producer record's numbering, and the macro turns them into offsets
  // in this record. The bytes are copied, so no alignment is needed, and they are read in host
  // byte order.
  uint32_t v = 0;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&r) + PM_REC_FROM_PRODUCER(producer_off), 4);
  return v;
}
uint16_t rd16(const dpa_pm_ifh_rec &r, size_t producer_off) {
  uint16_t v = 0;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(&r) + PM_REC_FROM_PRODUCER(producer_off), 2);
  return v;
}
uint8_t rd8(const dpa_pm_ifh_rec &r, size_t producer_off) {
  return reinterpret_cast<const uint8_t *>(&r)[PM_REC_FROM_PRODUCER(producer_off)];
}

// With %#x a zero prints as a bare 0, without the 0x prefix that other values get.
void pm_line(const sink &s, const char *label, uint32_t v) { s.putf("\t%-40s : %#x\n", label, v); }

// Takes six bytes in memory order and does not pad them, so 00 1a shows as 0:1a, unlike the
// two-digit form of mac_field.
void pm_mac(const sink &s, const char *label, const dpa_pm_ifh_rec &r, size_t producer_off) {
  const uint8_t *m = reinterpret_cast<const uint8_t *>(&r) + PM_REC_FROM_PRODUCER(producer_off);
  s.putf("\t%s: %x:%x:%x:%x:%x:%x\n", label, m[0], m[1], m[2], m[3], m[4], m[5]);
}

// A sub-interface handle in the record: the mapper marks other mapped interfaces with PM_REC_MAPPED.
bool has_sub(const dpa_pm_ifh_rec &r) { return r.sub_ifh != 0 && r.sub_ifh != PM_REC_MAPPED; }

}  // namespace

// ---- Objects ----

void dpa_l2port_get_item_formatted(const dpa_l2port *o) {
  small_sink b(l2port_output_buffer, sizeof l2port_output_buffer);
  const sink &s = b.s;
  key_line(s, o, dpa_l2port_get_key);
  field(s, "PPPORT", o, dpa_l2port_get_pp_port_id, dpa_l2port_is_set_pp_port_id, "%llu", nullptr);
  field(s, "IN_VLAN", o, dpa_l2port_get_initial_vlan, dpa_l2port_is_set_initial_vlan, kUns, kDash5);
  mac_field(s, "BIA_MAC", o, dpa_l2port_get_bia_mac, dpa_l2port_is_set_bia_mac);
  field(s, "RIF", o, dpa_l2port_get_rif, dpa_l2port_is_set_rif, kUns, kDash5);
  field(s, "LIF", o, dpa_l2port_get_lif, dpa_l2port_is_set_lif, kHex, nullptr);
  field(s, "SYSPORT", o, dpa_l2port_get_sys_port_id, dpa_l2port_is_set_sys_port_id, kUns, nullptr);
  field(s, "NPUMASK", o, dpa_l2port_get_npu_mask, dpa_l2port_is_set_npu_mask, kHex, nullptr);
  sfield(s, "TPID1", o, dpa_l2port_get_port_tpid_1, dpa_l2port_is_set_port_tpid_1, kDash11);
  sfield(s, "TPID2", o, dpa_l2port_get_port_tpid_2, dpa_l2port_is_set_port_tpid_2, kDash11);
}

// The three enable flags have a dash string, so --- means not set and 0 means set to off. TTL, MTU
// and VRF have none and show 0 in both cases.
void dpa_l3intf_get_item_formatted(const dpa_l3intf *o) {
  small_sink b(l3intf_output_buffer, sizeof l3intf_output_buffer);
  const sink &s = b.s;
  key_line(s, o, dpa_l3intf_get_key);
  mac_field(s, "MAC", o, dpa_l3intf_get_l3a_mac_addr, dpa_l3intf_is_set_l3a_mac_addr);
  sfield(s, "TTL", o, dpa_l3intf_get_l3a_ttl, dpa_l3intf_is_set_l3a_ttl, nullptr);
  sfield(s, "MTU", o, dpa_l3intf_get_l3a_mtu, dpa_l3intf_is_set_l3a_mtu, nullptr);
  field(s, "PP_PORT", o, dpa_l3intf_get_pp_port_id, dpa_l3intf_is_set_pp_port_id, kUns, nullptr);
  sfield(s, "VRF", o, dpa_l3intf_get_vrf_id, dpa_l3intf_is_set_vrf_id, nullptr);
  field(s, "NPU_MASK", o, dpa_l3intf_get_npu_mask, dpa_l3intf_is_set_npu_mask, kHex, nullptr);
  field(s, "INTF_ID", o, dpa_l3intf_get_l3a_intf_id, dpa_l3intf_is_set_l3a_intf_id, kHex, nullptr);
  field(s, "IPv4", o, dpa_l3intf_get_ipv4_enable, dpa_l3intf_is_set_ipv4_enable, kUns, kDash3);
  field(s, "IPv6", o, dpa_l3intf_get_ipv6_enable, dpa_l3intf_is_set_ipv6_enable, kUns, kDash3);
  field(s, "MPLS", o, dpa_l3intf_get_mpls_enable, dpa_l3intf_is_set_mpls_enable, kUns, kDash3);
}

void dpa_l2intf_get_item_formatted(const dpa_l2intf *o) {
  small_sink b(l2intf_output_buffer, sizeof l2intf_output_buffer);
  const sink &s = b.s;
  key_line(s, o, dpa_l2intf_get_key);
  sfield(s, "L2_PORT_ID", o, dpa_l2intf_get_l2_port_id, dpa_l2intf_is_set_l2_port_id, nullptr);
  field(s, "GPORT_ID_LIF", o, dpa_l2intf_get_gport_lif, dpa_l2intf_is_set_gport_lif, kHex, nullptr);
  field(s, "GPORT_ID_LIF_V4UC", o, dpa_l2intf_get_gport_id_lif_v4uc, dpa_l2intf_is_set_gport_id_lif_v4uc, kHex,
        nullptr);
  field(s, "GPORT_ID_LIF_V6UC", o, dpa_l2intf_get_gport_id_lif_v6uc, dpa_l2intf_is_set_gport_id_lif_v6uc, kHex,
        nullptr);
  field(s, "PARENT", o, dpa_l2intf_get_parent_intf, dpa_l2intf_is_set_parent_intf, kHex, nullptr);
  sfield(s, "TPID1", o, dpa_l2intf_get_tpid1, dpa_l2intf_is_set_tpid1, nullptr);
  sfield(s, "TPID2", o, dpa_l2intf_get_tpid2, dpa_l2intf_is_set_tpid2, nullptr);
  field(s, "NPUMASK", o, dpa_l2intf_get_npu_mask, dpa_l2intf_is_set_npu_mask, kHex, nullptr);
  sfield(s, "INTF_ID", o, dpa_l2intf_get_intf_id, dpa_l2intf_is_set_intf_id, nullptr);
  field(s, "VLAN_DOMAIN", o, dpa_l2intf_get_vsi, dpa_l2intf_is_set_vsi, kUns, kDash5);
  field(s, "IN_VLAN", o, dpa_l2intf_get_initial_vlan, dpa_l2intf_is_set_initial_vlan, kUns, kDash5);
  field(s, "MATCH", o, dpa_l2intf_get_match_criteria, dpa_l2intf_is_set_match_criteria, kUns, kDash3);
}

// There is no key line here: the IFH shown is an ordinary field of the object, and shows as
// 0x00000000 when unset. IFH_TYPE is the only field with a dash.
void dpa_extlif_get_item_formatted(const dpa_extlif *o) {
  small_sink b(extlif_output_buffer, sizeof extlif_output_buffer);
  const sink &s = b.s;
  field(s, "npu_id", o, dpa_extlif_get_npu_id, dpa_extlif_is_set_npu_id, kUns, nullptr);
  field(s, "IFH", o, dpa_extlif_get_ifh, dpa_extlif_is_set_ifh, kHex, nullptr);
  field(s, "IFH_TYPE", o, dpa_extlif_get_ifh_type, dpa_extlif_is_set_ifh_type, kUns, kDash3);
  field(s, "LIF", o, dpa_extlif_get_lif, dpa_extlif_is_set_lif, kUns, nullptr);
  field(s, "QOS_ID", o, dpa_extlif_get_qos_id, dpa_extlif_is_set_qos_id, kUns, nullptr);
  field(s, "POLICER", o, dpa_extlif_get_policer, dpa_extlif_is_set_policer, kUns, nullptr);
  field(s, "L2_RW_IV", o, dpa_extlif_get_l2_rewrite_inner_vlan, dpa_extlif_is_set_l2_rewrite_inner_vlan, kUns,
        nullptr);
  field(s, "V4_ACL", o, dpa_extlif_get_ipv4_acl_id, dpa_extlif_is_set_ipv4_acl_id, kUns, nullptr);
  field(s, "V6_ACL", o, dpa_extlif_get_ipv6_acl_id, dpa_extlif_is_set_ipv6_acl_id, kUns, nullptr);
  field(s, "L2_ACL", o, dpa_extlif_get_l2_acl_id, dpa_extlif_is_set_l2_acl_id, kUns, nullptr);
  field(s, "QOS_CONFIG", o, dpa_extlif_get_qos_config, dpa_extlif_is_set_qos_config, kUns, nullptr);
  field(s, "STATS_ID", o, dpa_extlif_get_stats_id, dpa_extlif_is_set_stats_id, kUns, nullptr);
  field(s, "BVI_QOS_ID", o, dpa_extlif_get_bvi_qos_id, dpa_extlif_is_set_bvi_qos_id, kUns, nullptr);
}

// ---- PIDB ----

namespace {

void pidb_line(const sink &s, const char *label, const char *value) { s.putf("\t%-40s : %s\n", label, value); }
void pidb_num(const sink &s, const char *label, uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "%" PRIu64, v);
  pidb_line(s, label, t);
}
// The prefix is written out in the format, so zero shows as 0x0 here, while port-mapper lines show
// 0.
void pidb_hex(const sink &s, const char *label, uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof t, "0x%" PRIx64, v);
  pidb_line(s, label, t);
}
void pidb_flag(const sink &s, const char *label, uint32_t flags, uint32_t bit) {
  pidb_line(s, label, (flags & bit) != 0 ? "TRUE" : "FALSE");
}

}  // namespace

// Writes 37 lines of at most 65 characters, 2405 in all, so the 4000-byte buffer holds the full
// record. A null record returns before the buffer is touched, and whatever text it held stays.
void pidb_get_func(const dpa_pidb_ifinfo *i) {
  if (i == nullptr) return;
  small_sink b(pidb_info_buffer, sizeof pidb_info_buffer);
  const sink &s = b.s;
  pidb_hex(s, "ifinfo->bundle_ifh", i->bundle_ifh);
  pidb_hex(s, "ifinfo->parent_ifh", i->parent_ifh);
  pidb_num(s, "ifinfo->local_port_id", dpa_ifinfo_port_id(i));
  pidb_num(s, "ifinfo->sys_port_id", dpa_ifinfo_sys_port_id(i));
  pidb_num(s, "ifinfo->ilkn_channel", i->ilkn_channel);
  pidb_num(s, "ifinfo->spa_id", dpa_ifinfo_spa_id(i));
  pidb_num(s, "ifinfo->spa_member_id", dpa_ifinfo_spa_member_id(i));
  pidb_hex(s, "ifinfo->voq", dpa_ifinfo_voq(i));
  pidb_num(s, "ifinfo->intf_type", i->intf_type);
  // Only the low 16 bits are shown: 0x12345 prints as 0x2345.
  pidb_hex(s, "ifinfo->rif", i->rif & 0xffffu);
  pidb_hex(s, "ifinfo->lif", i->lif);
  pidb_hex(s, "ifinfo->local_outlif", i->local_outlif);
  pidb_hex(s, "ifinfo->l2_encap", i->l2_encap);
  pidb_hex(s, "ifinfo->phy_gport_id", i->phy_gport_id);
  pidb_hex(s, "ifinfo->npu_mask", i->npu_mask);
  pidb_num(s, "ifinfo->virtual_id", i->virtual_id);
  pidb_num(s, "ifinfo->vlan_id_inner", i->vlan_id_inner);
  pidb_hex(s, "ifinfo->etype", i->etype);
  pidb_num(s, "ifinfo->vlan_q_in_any", i->vlan_q_in_any);
  pidb_hex(s, "ifinfo->gport", i->gport);
  pidb_hex(s, "ifinfo->parent_ifh", i->parent_ifh);
  pidb_hex(s, "ifinfo->fgid", i->fgid);
  pidb_num(s, "ifinfo->rw_num_tag_psh", i->rw_num_tag_psh);
  pidb_num(s, "ifinfo->rw_num_tag_pop", i->rw_num_tag_pop);
  pidb_hex(s, "ifinfo->rw_outer_etype", i->rw_outer_etype);
  pidb_num(s, "ifinfo->rw_outer_vlan", i->rw_outer_vlan);
  pidb_num(s, "ifinfo->rw_inner_vlan", i->rw_inner_vlan);
  pidb_flag(s, "ifinfo->is_bundle_intf", i->flags, PIDB_IF_BUNDLE);
  pidb_flag(s, "ifinfo->is_l2_intf", i->flags, PIDB_IF_L2);
  pidb_flag(s, "ifinfo->is_physical_intf", i->flags, PIDB_IF_PHYSICAL);
  pidb_flag(s, "ifinfo->is_sub_intf", i->flags, PIDB_IF_SUB);
  pidb_flag(s, "ifinfo->is_local", i->flags, PIDB_IF_LOCAL);
  pidb_flag(s, "ifinfo->is_bundle_sub_intf", i->flags, PIDB_IF_BUNDLE_SUB);
  pidb_flag(s, "ifinfo->is_default", i->flags, PIDB_IF_DEFAULT);
  pidb_flag(s, "ifinfo->is_untagged", i->flags, PIDB_IF_UNTAGGED);
  pidb_flag(s, "ifinfo->is_priority", i->flags, PIDB_IF_PRIORITY);
  pidb_flag(s, "ifinfo->is_member", i->flags, PIDB_IF_MEMBER);
}

// ---- Port mapper ----

void dnx_ether_ea_debug_pmdb_clear(size_t bytes) {
  std::memset(pmdb_info_buffer, 0, bytes < sizeof pmdb_info_buffer ? bytes : sizeof pmdb_info_buffer);
  pmdb_len = 0;
}

// Appends one record to the shared text and never resets it, so a caller wanting a fresh dump
// clears first. Fields come partly from named members and partly from producer offsets through the
// rd helpers; a change of the record's layout must be followed in those offsets.
void pmdb_get_func(const dpa_pm_ifh_rec *r) {
  if (r == nullptr) return;
  const sink s = pmdb_sink();
  pm_line(s, "pm_info_l->intf_info.port_ifh", rd32(*r, 8));
  pm_line(s, "pm_info_l->intf_info.sub_ifh", rd32(*r, 12));
  pm_line(s, "pm_info_l->intf_info.bundle_ifh", rd32(*r, 16));
  // A bare marker line without a value, present only when the record has both a real sub-interface
  // handle and a bundle.
  if (has_sub(*r) && r->bundle_ifh != 0) s.put("\tpm_info_l->node_repl\n");
  pm_line(s, "pm_info_l->intf_info.lif", rd32(*r, 20));
  pm_line(s, "pm_info_l->intf_info.l2_encap", rd32(*r, 28));
  pm_line(s, "pm_info_l->intf_info.phy_gport_id", rd32(*r, 32));
  pm_line(s, "pm_info_l->intf_info.xid", rd32(*r, 36));
  // The top bit of each system port word is not part of the number: 0x8005 shows as 0x5.
  pm_line(s, "pm_info_l->intf_info.src_sys_port", rd16(*r, 48) & 0x7fffu);
  pm_line(s, "pm_info_l->intf_info.dst_sys_port", rd16(*r, 50) & 0x7fffu);
  pm_line(s, "pm_info_l->intf_info.local_port_id", rd16(*r, 52));
  pm_line(s, "pm_info_l->intf_info.pp_port_id", rd16(*r, 54));
  pm_line(s, "pm_info_l->intf_info.rif", rd16(*r, 56));
  // One 16-bit word holds both numbers, the bundle id in the low ten bits and the member in the
  // upper six: 0x0c05 gives spa_id 0x5 and spa_member_id 0x3.
  pm_line(s, "pm_info_l->intf_info.spa_id", rd16(*r, 58) & 0x3ffu);
  pm_line(s, "pm_info_l->intf_info.spa_member_id", rd16(*r, 58) >> 10);
  pm_line(s, "pm_info_l->intf_info.nodeid", rd32(*r, 68));
  s.putf("\t%-40s : %s\n", "pm_info->is_high_scale", rd8(*r, 91) != 0 ? "TRUE" : "FALSE");
  pm_line(s, "pm_info_l->intf_info.un.voq", rd32(*r, 72));
  pm_line(s, "pm_info_l->intf_info.ing_mc_id", rd32(*r, 40));
  pm_line(s, "pm_info_l->intf_info.recycle_lif", rd32(*r, 44));
  pm_line(s, "pm_info_l->intf_info.unit", rd8(*r, 88));
  s.putf("\t%-40s : %s\n", "pm_info->oor_state", im_hw_oor_state_to_string(r->oor_state));
  pm_line(s, "pm_info_l->intf_info.oor_yellow_mem_count", r->yellow_count);
  pm_line(s, "pm_info_l->intf_info.oor_red_mem_count", r->red_count);
  pm_line(s, "pm_info_l->intf_info.oor_change_count", r->change_count);
  if (r->member_count != 0) pm_line(s, "pm_info_l->num_members", r->member_count);
  if (r->sub_count != 0) pm_line(s, "pm_info_l->num_sub_interfaces", r->sub_count);
  if (r->change_count != 0) {
    char when[40] = "";
    const auto secs = static_cast<time_t>(r->oor_timestamp);
    struct tm tm_utc;
    // A time stamp gmtime cannot take (any value may come) shows as empty.
    if (static_cast<uint64_t>(secs) == r->oor_timestamp && gmtime_r(&secs, &tm_utc) != nullptr &&
        std::strftime(when, sizeof when, "%Y.%b.%d %T", &tm_utc) == 0)
      when[0] = '\0';
    s.putf("\tpm_info->oor_timestamp: %s\n", when);
  }
  pm_mac(s, "pm_info->src_mac ", *r, 76);
  pm_mac(s, "pm_info->unit_mac ", *r, 82);
  const uint16_t encap = rd16(*r, 98);
  pm_line(s, "pm_info_l->intf_info.is_l2", encap & 1u);
  pm_line(s, "pm_info_l->intf_info.eth_type", (encap >> 1) & 7u);
  pm_line(s, "pm_info_l->intf_info.outer_vlan", encap >> 4);
  pm_line(s, "pm_info_l->intf_info.inner_vlan", r->sub_word >> 4);
  pm_line(s, "pm_info_l->ital_info.ifh", r->ital_ifh);
  pm_line(s, "pm_info_l->ital_info.vrf_id", r->ital_vrf_id);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      char label[40];
      std::snprintf(label, sizeof label, "pm_info->ital_table_id[%d][%d]", a, b);
      pm_line(s, label, r->ital_table_ids[a][b]);
    }
}

void dnx_ether_ea_debug_interface_show_punt_entries(uint32_t ifh, const dpa_pm_ifh_rec *rec) {
  if (rec == nullptr) return;
  const sink s = pmdb_sink();
  const bool sub = has_sub(*rec);
  uint32_t keys = 5;
  int (*list)(uint32_t, dpa_pmdb_punt_entry *, uint32_t *) = nullptr;
  if (rec->bundle_ifh != 0) {
    uint32_t members = 0;
    if (dpa_pmdb_get_num_members(sub ? rec->bundle_ifh : ifh, &members) != 0 || members == 0) return;
    // Counts come from the mapper: 64-bit so that no key count wraps.
    const uint64_t want = sub ? uint64_t{members} + 1 : uint64_t{members} * 7;
    keys = static_cast<uint32_t>(want < VLANEA_DBG_MAX_PUNT ? want : VLANEA_DBG_MAX_PUNT);
    list = sub ? dpa_pmdb_get_bundle_sub_punt_entries : dpa_pmdb_get_bundle_punt_entries;
  } else {
    list = sub && (rec->port_key != 0) ? dpa_pmdb_get_sub_punt_entries : dpa_pmdb_get_port_punt_entries;
  }
  std::vector<dpa_pmdb_punt_entry> entries(keys);
  uint32_t n = keys;
  int rc = list(ifh, entries.data(), &n);
  if (rc == PM_ERR_BAD_ARG && n > keys && n <= VLANEA_DBG_MAX_PUNT) {
    // More entries than keys asked for: list them all and show the first ones.
    entries.resize(n);
    rc = list(ifh, entries.data(), &n);
  }
  if (rc == 0) {
    if (n > keys) n = keys;
    dpa_pm_ifh_rec target{};
    for (uint32_t i = 0; i < n; ++i) {
      const dpa_pmdb_punt_key &k = entries[i].key;
      if (k.sysport == 0 && k.lif == 0 && k.rif == 0) continue;
      dpa_pmdb_punt_entry e{};
      if (dpa_pmdb_get_punt_entry_by_key(&k, &e) != 0) continue;
      s.putf("%s[%d] : %#x\n", "PUNT Entry", static_cast<int>(i), k.sysport);
      if (dpa_ifh_mapper(e.result.ifh_a, &target) == 0) pmdb_get_func(&target);
    }
  }
  s.putf("%s : %#x\n", "IFH entry", ifh);
  dpa_pm_ifh_rec own{};
  if (dpa_ifh_mapper(ifh, &own) == 0) pmdb_get_func(&own);
}
