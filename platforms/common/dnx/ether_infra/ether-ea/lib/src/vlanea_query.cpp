// Names and predicates of the interface types, the two readers of decoded policies, and the interface-manager
// queries (name, MAC, MTU, BVI data, ETM mode).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "vlanea_internal.h"

namespace {

// Indexed by type; any type past the table is "Unknown".
const char *const type_names[] = {
    "Unknown", "Physical", "L2 Sub-if over Physical", "L3 Sub-if over Physical", "Bundle", "L2 Sub-if over Bundle",
    "L3 Sub-if over Bundle", "Interflex", "Unknown", "Unknown", "BVI", "PseudoWire Headend", "Unknown", "Unknown",
    "L2 Sub-if over PseudoWire Headend", "L3 Sub-if over PseudoWire Headend", "Satellite Ethernet",
    "L2 Sub-if over Sat-Ether", "L3 Sub-if over Sat-Ether", "Unknown", "Mgmt Ethernet", "Unknown", "Unknown",
    "Unknown", "Unknown", "CPRIoE", "CemoHundredGigE",
};
// Ties the name table to the 27 types valid_types covers. The last index is 26, and type 27 is
// already reported as "Unknown".
static_assert(std::size(type_names) == 27);

// Types the agent programs; Interflex and the satellite types are not among them.
constexpr bool valid_types[27] = {false, true,  true,  true,  true,  true,  true,  false, false,
                                  false, true,  true,  false, false, false, false, false, false,
                                  false, false, true,  false, false, false, false, true,  true};

bool in(uint32_t type, std::initializer_list<uint32_t> set) {
  for (uint32_t t : set)
    if (t == type) return true;
  return false;
}

// The per-handle values of one flag-1 attribute query, each released with the query.
class attr_values {
 public:
  // Both vectors get their full size here and do not grow afterwards, so the raw pointers query()
  // hands out stay valid during the call.
  explicit attr_values(uint32_t count) : entries_(count), statuses_(count, 0) {}
  attr_values(const attr_values &) = delete;
  attr_values &operator=(const attr_values &) = delete;
  // Goes through every entry, including those of a query that failed, so callers can return early
  // without releasing anything themselves.
  ~attr_values() {
    for (imc_attr_entry &e : entries_) imc_attr_value_free(e.block);
  }

  // Asks for one attribute on all handles in a single call. The return code covers the call as a
  // whole; a handle can still fail on its own, so status() has to be checked for each one.
  int query(const uint32_t *ifhs, uint16_t attr) {
    const imc_attr_req req{ifhs, attr, 0};
    imc_attr_result result{entries_.data(), statuses_.data(), 0};
    return imc_attr_query(g_imc_conn_ctx, static_cast<uint32_t>(entries_.size()), &req, 1, &result);
  }
  // The entry's own status wins, and the status array counts only when the entry reports 0. Entry
  // 0 with array value 5 therefore gives 5.
  int32_t status(size_t i) const { return entries_[i].status != 0 ? entries_[i].status : statuses_[i]; }
  // The value of handle i, or null; its length into len.
  const uint8_t *value(size_t i, size_t *len) const {
    // The pointer returned refers to a value released with this object, so callers copy the bytes
    // out before it goes away.
    uint64_t n = 0;
    const void *v = imc_attr_entry_value(&entries_[i], &n);
    *len = static_cast<size_t>(n);
    return static_cast<const uint8_t *>(v);
  }

 private:
  std::vector<imc_attr_entry> entries_;
  std::vector<int32_t> statuses_;
};

// Copies the first `size` bytes of handle i's value; false when it has none, or too few to fill the record: zeros
// in place of the missing bytes would pass for the manager's data (a MAC, an MTU, a bridge domain).
bool copy_value(const attr_values &v, size_t i, void *out, size_t size) {
  size_t len = 0;
  const uint8_t *p = v.value(i, &len);
  // A value longer than size passes and only its start is copied. On false, out is not touched, so
  // the caller's earlier contents remain.
  if (v.status(i) != 0 || p == nullptr || len < size) return false;
  std::memcpy(out, p, size);
  return true;
}

}  // namespace

// The result is a string literal, so it needs no release and stays valid for the life of the
// process.
const char *dnx_eth_ea_intf_type_string(uint32_t type) {
  return type < std::size(type_names) ? type_names[type] : "Unknown";
}

bool dnx_eth_plcy_physical_check(uint32_t type) { return in(type, {1, 2, 3}); }
bool dnx_eth_plcy_physical_subintf_check(uint32_t type) { return in(type, {2, 3}); }
bool dnx_eth_plcy_bndl_check(uint32_t type) { return in(type, {4, 5, 6}); }
bool dnx_eth_plcy_bundle_check(uint32_t type) { return in(type, {4, 5, 6}); }
bool dnx_eth_plcy_bundle_subintf_check(uint32_t type) { return in(type, {5, 6}); }
bool dnx_eth_plcy_subintf_check(uint32_t type) { return in(type, {2, 3, 5, 6}); }
bool dnx_eth_plcy_l2_subintf_check(uint32_t type) { return in(type, {2, 5}); }
bool dnx_eth_plcy_l3_subintf_check(uint32_t type) { return in(type, {3, 6}); }
bool dnx_eth_plcy_pwhe_check(uint32_t type) { return in(type, {11, 14, 15}); }
// Covers the physical and bundle types with their sub-interfaces, the ones
// dnx_ether_ea_get_etm_mode_bulk() knows how to resolve to a port.
bool dnx_eth_plcy_etm_mode_support_check(uint32_t type) { return type >= 1 && type <= 6; }
bool dnx_vlan_ea_valid_intfc_type(uint32_t type) { return type < std::size(valid_types) && valid_types[type]; }

bool dnx_eth_plcy_valid(eth_intf_policy_ext_type plcy) { return plcy.valid_mask != 0; }

bool dnx_ether_ea_is_j2(void) { return platform_lib_is_asic_family_gen2(0) != 0; }

void dnx_eth_ea_get_l2intf_fwd_proto(uint32_t plcy_flags, const eth_intf_policy_ext_type *plcy, uint16_t *proto) {
  if (plcy == nullptr || proto == nullptr) return;
  // Bit 10 is added to what *proto already holds and no bit is cleared, so the caller must
  // initialise it. Both conditions are needed: the 0x10 flag and a nonzero value in the low three
  // bits of l2_proto.
  if ((plcy_flags & 0x10) != 0 && (plcy->l2_proto & 0x7) != 0) *proto |= 1u << 10;
}

int dnx_eth_ea_sub_intf_check_encap_changed(const eth_intf_policy_ext_type *old_plcy,
                                            const eth_intf_policy_ext_type *new_plcy) {
  // Two null policies count as unchanged; a null against a real one counts as changed.
  if (old_plcy == nullptr || new_plcy == nullptr) return old_plcy != new_plcy;
  if (old_plcy->tag_count != new_plcy->tag_count) return 1;
  // Only bit 0 of encap is compared, so a difference in its other bits is not reported.
  if ((old_plcy->encap & 1) != (new_plcy->encap & 1)) return 1;
  // Only two tag entries exist: a larger count cannot be compared and counts as a change.
  if (old_plcy->tag_count > 2) return 1;
  // Tags are compared position by position, so the same two tags in swapped order count as a
  // change.
  for (unsigned i = 0; i < old_plcy->tag_count; i++)
    if (old_plcy->tags[i].tpid != new_plcy->tags[i].tpid || old_plcy->tags[i].vlan != new_plcy->tags[i].vlan)
      return 1;
  return 0;
}

// name must have room for IMC_IFNAME_SIZE bytes, the size given to the conversion. Every failure
// that is checked here ends in an empty string, never in a partial name.
void dnx_eth_ea_get_ifh_name(uint32_t ifh, char *name) {
  if (name == nullptr) return;
  // Each call binds a connection of its own and unbinds it again, instead of using the shared
  // g_imc_conn_ctx.
  imc_conn *conn = nullptr;
  const uint32_t bind_param = 10;  // the bind record is its selector word alone
  if (int rc = imc_control_server_bind(reinterpret_cast<const imc_server_bind_info *>(&bind_param), 10, &conn);
      rc != 0) {
    name[0] = '\0';
    vlanea::trace<vlanea::tp::ifh_name_bind_failed>(ifh, rc);
    return;
  }
  // Starts empty because the lookup's result is ignored: if nothing is written, the conversion is
  // given an empty string, not stack contents.
  char debug_name[IMC_IFNAME_SIZE] = "";
  (void)imc_i_debug_if_name(conn, ifh, debug_name, 1);
  (void)imc_control_server_unbind(&conn, 0);
  // Forces a terminator, since a name that fills the whole buffer might arrive without one.
  debug_name[IMC_IFNAME_SIZE - 1] = '\0';
  if (interface_to_external_name(debug_name, name, IMC_IFNAME_SIZE) != 0) name[0] = '\0';
}

// A return of 0 does not prove that mac was written: if the handle has no value, or fewer than 6
// bytes, mac keeps its contents and the call still succeeds. Callers should initialise it.
uint32_t dnx_ether_ea_get_ifh_mac(uint32_t ifh, uint8_t *mac) {
  if (mac == nullptr) return CERR_POSIX_EINVAL;
  attr_values v(1);
  int rc = v.query(&ifh, 10);
  if (rc == 0) rc = v.status(0);
  if (rc != 0) {
    vlanea::trace<vlanea::tp::ifh_mac_failed>(rc);
    return static_cast<uint32_t>(rc);
  }
  if (!copy_value(v, 0, mac, 6)) {
    vlanea::trace<vlanea::tp::ifh_mac_absent>(0);
    return 0;
  }
  vlanea::trace<vlanea::tp::ifh_mac>(ifh, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return 0;
}

// The return code covers the query as a whole. codes[i] is written only for a handle without a
// usable MAC, and that handle's six bytes in macs stay as they were, so the caller clears codes
// beforehand.
uint32_t dnx_ether_ea_get_ifh_mac_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *macs, uint32_t *codes) {
  if (ifhs == nullptr || macs == nullptr || codes == nullptr) return CERR_POSIX_EINVAL;
  if (count == 0) return 0;
  std::unique_ptr<attr_values> v(new (std::nothrow) attr_values(count));
  if (v == nullptr) return CERR_POSIX_ENOMEM;
  if (int rc = v->query(ifhs, 10); rc != 0) return static_cast<uint32_t>(rc);
  for (uint32_t i = 0; i < count; i++)
    if (!copy_value(*v, i, macs + static_cast<size_t>(i) * 6, 6)) codes[i] = 22;
  return 0;
}

// There is no code per handle here: one without a usable MTU simply keeps its old mtus entry, so
// the caller should preset a value it can recognise.
uint32_t dnx_ether_ea_get_mtu_bulk(uint32_t count, const uint32_t *ifhs, uint32_t *mtus) {
  if (ifhs == nullptr || mtus == nullptr) return CERR_POSIX_EINVAL;
  if (count == 0) return 0;
  std::unique_ptr<attr_values> v(new (std::nothrow) attr_values(count));
  if (v == nullptr) return CERR_POSIX_ENOMEM;
  if (int rc = v->query(ifhs, 2); rc != 0) return static_cast<uint32_t>(rc);
  for (uint32_t i = 0; i < count; i++) {
    uint32_t mtu;
    if (copy_value(*v, i, &mtu, sizeof mtu)) mtus[i] = mtu;
  }
  return 0;
}

// records holds 32 bytes per handle, so handle 2 starts at byte 64. As with the MACs, codes is
// written only for handles that fail and must be cleared first.
uint32_t dnx_ether_ea_get_bvi_data_bulk(uint32_t count, const uint32_t *ifhs, uint8_t *records, uint32_t *codes) {
  if (ifhs == nullptr || records == nullptr || codes == nullptr) return CERR_POSIX_EINVAL;
  if (count == 0) return 0;
  std::unique_ptr<attr_values> v(new (std::nothrow) attr_values(count));
  if (v == nullptr) return CERR_POSIX_ENOMEM;
  if (int rc = v->query(ifhs, 4133); rc != 0) return static_cast<uint32_t>(rc);
  for (uint32_t i = 0; i < count; i++)
    if (!copy_value(*v, i, records + static_cast<size_t>(i) * 32, 32)) {
      codes[i] = 22;
      vlanea::trace<vlanea::tp::bvi_data_absent>(ifhs[i]);
    }
  return 0;
}

// Works in three steps: map each row to the interface that holds its mode, look up each distinct
// interface once, then copy the answers back to the rows. etm[i] is only ever set to 1 and
// codes[i] only on failure, so the caller must zero both arrays.
uint32_t dnx_ether_ea_get_etm_mode_bulk(uint32_t type, uint32_t count, const uint32_t *ifhs,
                                        const eth_intf_policy_ext_type *plcys, const eth_ea_ul_mbrs_type *mbrs,
                                        uint32_t *etm, uint32_t *codes) {
  // An unsupported type succeeds before the arguments are checked and leaves both output arrays
  // untouched.
  if (!dnx_eth_plcy_etm_mode_support_check(type)) return 0;
  if (count == 0 || ifhs == nullptr || etm == nullptr || codes == nullptr) return CERR_POSIX_EINVAL;
  const bool by_parent = dnx_eth_plcy_physical_subintf_check(type);
  const bool by_member = dnx_eth_plcy_bundle_check(type);
  if ((by_parent && plcys == nullptr) || (by_member && mbrs == nullptr)) return CERR_POSIX_EINVAL;
  std::vector<uint32_t> asked;
  std::vector<int> slot_of;
  try {
    asked.reserve(count);
    // -1 marks a row with nothing to ask; the last loop skips it.
    slot_of.assign(count, -1);
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  int member_rc = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t ifh = 0;
    if (by_parent) {
      ifh = plcys[i].parent;
    } else if (by_member) {
      // A bundle without members has no port to ask, so its row keeps slot -1 and its outputs stay
      // as the caller set them.
      if (mbrs[i].count == 0 || mbrs[i].ifhs == nullptr) continue;
      for (uint32_t m = 0; m < mbrs[i].count; m++) {
        ifh = mbrs[i].ifhs[m];
        uint32_t local = 0;
        member_rc = ifh_is_local_interface(ifh, &local);
        // Stops at the first member local to this node. If none is, ifh is left at the last member
        // and that one is asked.
        if (member_rc == 0 && local != 0) break;
      }
    } else {
      ifh = ifhs[i];
    }
    // Rows that share an interface share its answer: three sub-interfaces of one port give one
    // entry in asked and a single lookup. The search is linear, so its cost grows with the number
    // of distinct interfaces.
    size_t k = 0;
    while (k < asked.size() && asked[k] != ifh) k++;
    if (k == asked.size()) asked.push_back(ifh);
    slot_of[i] = static_cast<int>(k);
  }
  // Reached when every row was a bundle without members, so there is nothing to look up.
  if (asked.empty()) return static_cast<uint32_t>(member_rc);
  struct answer {
    int rc;
    bool etm;
  };
  std::vector<answer> answers;
  try {
    // Sized before the first lookup, so running out of memory ends the call before any output is
    // written.
    answers.resize(asked.size());
  } catch (const std::bad_alloc &) {
    return CERR_POSIX_ENOMEM;
  }
  for (size_t k = 0; k < asked.size(); k++) {
    uint8_t buf[8] = {};
    imc_attr_lookup req{asked[k], IMC_ATTR_ETM_MODE, buf, sizeof buf, nullptr, 0};
    const int rc = imc_control_parent_attr_lookup(g_imc_conn_ctx, 6, &req);
    // The mode is bit 0 of the first byte: 0x03 means on, 0x02 means off. A successful lookup with
    // no value or zero length also counts as off. The bit is taken out here because buf lasts only
    // for this round.
    answers[k] = {rc, rc == 0 && req.value != nullptr && req.value_len > 0 && (req.value[0] & 1) != 0};
  }
  for (uint32_t i = 0; i < count; i++) {
    if (slot_of[i] < 0) continue;
    const answer &a = answers[static_cast<size_t>(slot_of[i])];
    // A failed lookup is reported on every row that shares the interface, while the other rows
    // still get their answers and the call returns 0.
    if (a.rc != 0) {
      codes[i] = static_cast<uint32_t>(a.rc);
      vlanea::trace<vlanea::tp::etm_mode_failed>(ifhs[i], a.rc);
    } else if (a.etm) {
      etm[i] = 1;
    }
  }
  return 0;
}
