/*
 * Answers questions about the card a process runs on, such as node ids, roles, board types,
 * addresses and port limits, from one text profile. Most getters go through query, which under one
 * lock forgets state from an earlier run directory, takes an injected failure, rereads the profile
 * if it changed and then computes the answer. Getters that need no profile value stop after the
 * failure check, through pure. Control calls rewrite the profile file, arm failures and register
 * interface handles. A new text counts only once a complete Profile has been built from it.
 */
#include "hostos/platform/platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/kvfile.h"

namespace {

namespace kv = hostos::kv;

// The same cap limits what refresh and set_key read, what set_key writes and what
// check_profile_text accepts, so a text that passes a control is also short enough for the getters
// to load.
constexpr size_t kProfileCap = 64 * 1024;
// Units are numbered 0 to 15: npus may be as high as 16, while the per-unit keys take indexes up
// to kMaxUnits - 1.
constexpr uint32_t kMaxUnits = 16;
using Mac = std::array<uint8_t, 6>;

// The initial values describe the default line card. Numbers filled by set_int are int64_t even
// where the answer is 8 or 32 bits wide, so one template can set them and -1 can mean "none" next
// to the full unsigned range. The limits in kFields keep each value inside the type its getter
// casts to; raising a limit there means checking that cast too.
struct Profile {
  int64_t rack = 0, slot = 0, instance = 0;
  // A slot of -1 means there is no such card: the partner query then answers ENOENT, while the
  // active/standby query succeeds and hands back NODEID_INVALID.
  int64_t partner_slot = -1, active_rp_slot = 16, standby_rp_slot = 17;
  bool lc = true, rp = false, primary_rp = false, rp_dp = false, centralized = false, phys_as_virtual = false,
       sim = false, gen2 = false, native_mode = false, high_scale = false;
  int64_t issu_role = 1, issu_id = 0;
  int64_t board_type = 0, board_revision = 1, card_type = 1, card_family = 1;
  std::string card_pid = "LC-SIM-1", card_name = "LC-SIM";
  // With pd_slot at -1, platform_get_pd_slot_num answers the card's own slot.
  int64_t pd_slot = -1, npus = 1, router_type = 0;
  int64_t asic_type = 0x2001;
  // Holds just the units that differ from asic_type; a unit without an entry gets the common
  // value.
  std::map<uint32_t, uint32_t> asic_type_unit;
  int64_t timing_capability = 0x20, inv_scope = 3;
  std::array<uint8_t, 3> internal_mac_prefix{0x02, 0x4e, 0x50}, amba_mac_prefix{0x02, 0x41, 0x4d};
  std::map<uint32_t, Mac> mcast_mac{{1, {0x01, 0x00, 0x5e, 0, 0, 0x01}},
                                    {3, {0x01, 0x00, 0x5e, 0, 0, 0x03}},
                                    {9, {0x01, 0x00, 0x5e, 0, 0, 0x09}}};
  // The first octet sits in the top byte, so this is 127.0.0.1.
  uint32_t guest_ip = 0x7f000001;
  std::string olp_intf = "olp0", bfd_intf = "bfd0";
  int64_t fap_slots_per_rack = 32, faps_per_slot = 4, max_fapid = 2048;
  // Both maps are keyed by slot alone and describe other cards in this card's own rack. The card's
  // own slot is answered from card_type and board_type instead.
  std::map<uint32_t, int32_t> node_card_type;
  std::map<uint32_t, uint32_t> node_board_type;
  // Line-card system definitions of a data-driven board.
  bool sysdef = false, sysdef_j2 = false, sysdef_ts_adjust = false;
  int64_t sysdef_slices_valid = 1, sysdef_npus_per_slot = 1, sysdef_num_slices = 1, sysdef_num_npus = 1;
  std::map<uint32_t, uint32_t> sysdef_num_ports;
  int64_t sysdef_max_ports_per_npu = 0, sysdef_max_ports_per_unit = 0, sysdef_max_units_per_slot = 1;
  int64_t sysdef_max_npu = 0, sysdef_max_sysports_per_npu = 0, sysdef_max_sysport = 0;
  int64_t sysdef_sfp_ports = 0, sysdef_channelized_ports = 0, sysdef_p2p_delay = 0;
  int64_t sysdef_dying_gasp_port = 0, sysdef_dying_gasp_o4 = 8;
};

// ---- The profile keys, as data: key, whether it takes ".<index>", the index limit, and the setter. ----

using Setter = bool (*)(Profile &, std::string_view, uint32_t index);

// Member and limits are template arguments, so each instantiation is an ordinary function that
// fits the Setter pointer in kFields. A false return makes apply reject the entry and with it the
// whole profile.
template <auto M, int64_t Min, int64_t Max>
bool set_int(Profile &p, std::string_view v, uint32_t) {
  return kv::parse_i64(v, Min, Max, &(p.*M));
}
template <auto M>
bool set_bool(Profile &p, std::string_view v, uint32_t) {
  return kv::parse_bool(v, &(p.*M));
}
// MaxLen counts characters without the terminating NUL: a card_pid of 36 characters needs a
// 37-byte buffer in platform_get_my_card_pid. Empty text is refused.
template <auto M, size_t MaxLen>
bool set_text(Profile &p, std::string_view v, uint32_t) {
  if (v.empty() || v.size() > MaxLen) return false;
  p.*M = std::string(v);
  return true;
}
// Fills the first three bytes of a MAC address; the getter supplies the last three from the node
// id and, for the AMBA address, the unit.
template <auto M>
bool set_prefix(Profile &p, std::string_view v, uint32_t) {
  return kv::parse_mac(v, 3, (p.*M).data());
}
bool set_guest_ip(Profile &p, std::string_view v, uint32_t) { return kv::parse_ipv4(v, &p.guest_ip); }
bool set_asic_unit(Profile &p, std::string_view v, uint32_t i) {
  int64_t n;
  if (!kv::parse_i64(v, 0, UINT32_MAX, &n)) return false;
  p.asic_type_unit[i] = (uint32_t)n;
  return true;
}
// operator[] creates the entry before the value is known to be good. A bad value may leave that
// entry behind, but build then drops the whole Profile it belongs to.
bool set_mcast(Profile &p, std::string_view v, uint32_t i) { return kv::parse_mac(v, 6, p.mcast_mac[i].data()); }
bool set_node_card(Profile &p, std::string_view v, uint32_t i) {
  int64_t n;
  if (!kv::parse_i64(v, INT32_MIN, INT32_MAX, &n)) return false;
  p.node_card_type[i] = (int32_t)n;
  return true;
}
bool set_sysdef_ports(Profile &p, std::string_view v, uint32_t i) {
  int64_t n;
  if (!kv::parse_i64(v, 0, UINT16_MAX, &n)) return false;
  p.sysdef_num_ports[i] = (uint32_t)n;
  return true;
}
bool set_node_board(Profile &p, std::string_view v, uint32_t i) {
  int64_t n;
  if (!kv::parse_i64(v, 0, UINT32_MAX, &n)) return false;
  p.node_board_type[i] = (uint32_t)n;
  return true;
}

// One row per accepted key. max_index is read just for indexed rows, and a plain row's setter
// receives index 0.
struct Field {
  const char *key;
  bool indexed;
  uint32_t max_index;
  Setter set;
};

constexpr int64_t U32 = UINT32_MAX;
// A new key needs a row here and a setter, no change to the parser. asic_type appears twice on
// purpose, once plain for all units and once indexed for a single unit; apply tells them apart by
// the dot.
const Field kFields[] = {
    {"rack", false, 0, set_int<&Profile::rack, 0, NODEID_MAX_RACK>},
    {"slot", false, 0, set_int<&Profile::slot, 0, NODEID_MAX_SLOT>},
    {"instance", false, 0, set_int<&Profile::instance, 0, NODEID_MAX_INST>},
    {"partner_slot", false, 0, set_int<&Profile::partner_slot, -1, NODEID_MAX_SLOT>},
    {"active_rp_slot", false, 0, set_int<&Profile::active_rp_slot, -1, NODEID_MAX_SLOT>},
    {"standby_rp_slot", false, 0, set_int<&Profile::standby_rp_slot, -1, NODEID_MAX_SLOT>},
    {"lc", false, 0, set_bool<&Profile::lc>},
    {"rp", false, 0, set_bool<&Profile::rp>},
    {"primary_rp", false, 0, set_bool<&Profile::primary_rp>},
    {"rp_dp", false, 0, set_bool<&Profile::rp_dp>},
    {"centralized", false, 0, set_bool<&Profile::centralized>},
    {"phys_as_virtual", false, 0, set_bool<&Profile::phys_as_virtual>},
    {"sim", false, 0, set_bool<&Profile::sim>},
    {"gen2", false, 0, set_bool<&Profile::gen2>},
    {"native_mode", false, 0, set_bool<&Profile::native_mode>},
    {"high_scale", false, 0, set_bool<&Profile::high_scale>},
    {"issu_role", false, 0, set_int<&Profile::issu_role, INT32_MIN, INT32_MAX>},
    {"issu_id", false, 0, set_int<&Profile::issu_id, 0, U32>},
    {"board_type", false, 0, set_int<&Profile::board_type, 0, U32>},
    {"board_revision", false, 0, set_int<&Profile::board_revision, 0, U32>},
    {"card_type", false, 0, set_int<&Profile::card_type, INT32_MIN, INT32_MAX>},
    {"card_family", false, 0, set_int<&Profile::card_family, INT32_MIN, INT32_MAX>},
    {"card_pid", false, 0, set_text<&Profile::card_pid, 36>},
    {"card_name", false, 0, set_text<&Profile::card_name, 20>},
    {"pd_slot", false, 0, set_int<&Profile::pd_slot, -1, NODEID_MAX_SLOT>},
    {"npus", false, 0, set_int<&Profile::npus, 0, kMaxUnits>},
    {"router_type", false, 0, set_int<&Profile::router_type, 0, U32>},
    {"asic_type", false, 0, set_int<&Profile::asic_type, 0, U32>},
    {"asic_type", true, kMaxUnits - 1, set_asic_unit},
    {"timing_capability", false, 0, set_int<&Profile::timing_capability, 0, U32>},
    {"inv_scope", false, 0, set_int<&Profile::inv_scope, 0, U32>},
    {"internal_mac_prefix", false, 0, set_prefix<&Profile::internal_mac_prefix>},
    {"amba_mac_prefix", false, 0, set_prefix<&Profile::amba_mac_prefix>},
    {"mcast_mac", true, U32, set_mcast},
    {"guest_ip", false, 0, set_guest_ip},
    {"olp_intf", false, 0, set_text<&Profile::olp_intf, 15>},
    {"bfd_intf", false, 0, set_text<&Profile::bfd_intf, 15>},
    {"fap_slots_per_rack", false, 0, set_int<&Profile::fap_slots_per_rack, 1, 256>},
    {"faps_per_slot", false, 0, set_int<&Profile::faps_per_slot, 1, 16>},
    {"max_fapid", false, 0, set_int<&Profile::max_fapid, 1, 65535>},
    {"node_card_type", true, NODEID_MAX_SLOT, set_node_card},
    {"node_board_type", true, NODEID_MAX_SLOT, set_node_board},
    {"sysdef", false, 0, set_bool<&Profile::sysdef>},
    {"sysdef_j2", false, 0, set_bool<&Profile::sysdef_j2>},
    {"sysdef_slices_valid", false, 0, set_int<&Profile::sysdef_slices_valid, 0, U32>},
    {"sysdef_npus_per_slot", false, 0, set_int<&Profile::sysdef_npus_per_slot, 0, U32>},
    {"sysdef_num_slices", false, 0, set_int<&Profile::sysdef_num_slices, 0, 255>},
    {"sysdef_num_npus", false, 0, set_int<&Profile::sysdef_num_npus, 0, 255>},
    {"sysdef_num_ports", true, kMaxUnits - 1, set_sysdef_ports},
    {"sysdef_max_ports_per_npu", false, 0, set_int<&Profile::sysdef_max_ports_per_npu, 0, UINT16_MAX>},
    {"sysdef_max_ports_per_unit", false, 0, set_int<&Profile::sysdef_max_ports_per_unit, 0, UINT16_MAX>},
    {"sysdef_max_units_per_slot", false, 0, set_int<&Profile::sysdef_max_units_per_slot, 0, 255>},
    {"sysdef_max_npu", false, 0, set_int<&Profile::sysdef_max_npu, 0, U32>},
    {"sysdef_max_sysports_per_npu", false, 0, set_int<&Profile::sysdef_max_sysports_per_npu, 0, U32>},
    {"sysdef_max_sysport", false, 0, set_int<&Profile::sysdef_max_sysport, 0, U32>},
    {"sysdef_sfp_ports", false, 0, set_int<&Profile::sysdef_sfp_ports, 0, UINT16_MAX>},
    {"sysdef_channelized_ports", false, 0, set_int<&Profile::sysdef_channelized_ports, 0, UINT16_MAX>},
    {"sysdef_p2p_delay", false, 0, set_int<&Profile::sysdef_p2p_delay, INT32_MIN, INT32_MAX>},
    {"sysdef_ts_adjust", false, 0, set_bool<&Profile::sysdef_ts_adjust>},
    {"sysdef_dying_gasp_port", false, 0, set_int<&Profile::sysdef_dying_gasp_port, 0, 255>},
    {"sysdef_dying_gasp_o4", false, 0, set_int<&Profile::sysdef_dying_gasp_o4, 0, 255>},
};

// Named profiles: overrides of the default line card, in the file format.
struct Named {
  const char *name;
  const char *text;
};
// The first entry must stay the default, because build falls back to kNamed[0] when a file names
// no profile. These texts pass through the same parser and setters as a file, so their keys must
// exist in kFields. Whatever a text does not mention keeps its initial value: rp_dp still has slot
// 0 and one NPU.
const Named kNamed[] = {
    {"default_lc", ""},
    {"rp", "lc = 0\nrp = 1\nprimary_rp = 1\nslot = 16\npartner_slot = 17\ncard_pid = RP-SIM-1\ncard_name = RP-SIM\n"
           "npus = 0\n"},
    {"rp_standby", "lc = 0\nrp = 1\nslot = 17\npartner_slot = 16\nissu_role = 2\ncard_pid = RP-SIM-1\n"
                   "card_name = RP-SIM\nnpus = 0\n"},
    {"rp_dp", "lc = 0\nrp = 1\nprimary_rp = 1\nrp_dp = 1\ncard_pid = RPDP-SIM-1\ncard_name = RPDP-SIM\n"},
    {"centralized", "lc = 0\nrp = 1\nprimary_rp = 1\nrp_dp = 1\ncentralized = 1\nphys_as_virtual = 1\n"
                    "card_pid = CTR-SIM-1\ncard_name = CTR-SIM\n"},
    {"sim", "sim = 1\n"},
    {"router17", "router_type = 17\n"},
    {"j2_gen2", "gen2 = 1\nnative_mode = 1\nasic_type = 256\n"},
};

// Finds the row for one entry and runs its setter. For "asic_type.3" the plain row is passed over
// because the whole key differs; the indexed row matches the name and the dot and hands 3 to
// set_asic_unit. "asic_type.16" is a bad index, since the limit is 15, and "asic_type." with
// nothing after the dot matches no row and ends as an unknown key.
bool apply(Profile &p, const kv::Entry &e, std::string &err) {
  std::string_view key = e.key;
  for (const Field &f : kFields) {
    uint32_t index = 0;
    if (f.indexed) {
      size_t n = strlen(f.key);
      if (key.size() <= n + 1 || key.compare(0, n, f.key) != 0 || key[n] != '.') continue;
      uint64_t i;
      std::string_view idx = key.substr(n + 1);
      // Checking for digits first lets just plain decimal through: a sign, a blank or a 0x prefix
      // is a bad index whatever the number parser itself would accept.
      if (idx.find_first_not_of("0123456789") != std::string_view::npos || !kv::parse_u64(idx, f.max_index, &i)) {
        err = "line " + std::to_string(e.line) + ": bad index in \"" + e.key + "\"";
        return false;
      }
      index = (uint32_t)i;
    } else if (key != f.key) {
      continue;
    }
    if (!f.set(p, e.value, index)) {
      err = "line " + std::to_string(e.line) + ": bad value for \"" + e.key + "\"";
      return false;
    }
    return true;
  }
  err = "line " + std::to_string(e.line) + ": unknown key \"" + e.key + "\"";
  return false;
}

// Builds in three layers, each over the one before: the initial values, the named profile, then
// the file's own entries. "profile = rp" followed by "slot = 5" gives an RP in slot 5 whose
// partner slot is still 17. The work is done on a local Profile and moved to out at the end, so a
// failure leaves out unchanged.
bool build(std::string_view text, Profile &out, std::string &err) {
  std::vector<kv::Entry> entries;
  if (!kv::parse(text, entries, err)) return false;
  const Named *base = &kNamed[0];
  size_t first = 0;
  if (!entries.empty() && entries[0].key == "profile") {
    base = nullptr;
    for (const Named &n : kNamed)
      if (entries[0].value == n.name) base = &n;
    if (!base) {
      err = "line " + std::to_string(entries[0].line) + ": unknown profile \"" + entries[0].value + "\"";
      return false;
    }
    first = 1;
  }
  Profile p;
  std::vector<kv::Entry> named;
  if (!kv::parse(base->text, named, err)) return false;
  for (auto &e : named)
    if (!apply(p, e, err)) return false;
  for (size_t i = first; i < entries.size(); ++i) {
    // A named profile is the base layer. Applied later it would overwrite settings already read,
    // so it is refused anywhere but first.
    if (entries[i].key == "profile") {
      err = "line " + std::to_string(entries[i].line) + ": \"profile\" must come first";
      return false;
    }
    if (!apply(p, entries[i], err)) return false;
  }
  out = std::move(p);
  return true;
}

// ---- Getters that can be made to fail. ----

const char *const kGetters[] = {
    "platform_get_my_nodeid", "nodeid_create", "nodeid_extract_fields", "nodeid_extract_fields2",
    "nodeid_extract_slot_fields", "nodeid_extract_inst_fields", "nodeid_extract_rack_fields", "nodeid_inst_to_SPAid",
    "nodeid_spa_nodeid_for_nodeid", "nodeid_to_str_external", "nodeid_to_str_internal",
    "platform_get_node_name_from_nodeid", "nodeid_to_InternalEtherIPAddr", "nodeid_to_InternalEtherMacAddr",
    "platform_get_my_partner_node", "platform_am_i_lc", "platform_am_i_rp", "platform_am_i_primary_rp",
    "platform_am_i_rp_plus_datapath", "issul_get_issu_role", "platform_get_issu_role", "platform_get_issu_id",
    "platform_get_active_standby_rps_in_rack", "platform_is_centralized",
    "platform_is_physical_interfaces_cfged_as_virtual", "platform_is_sim_platform",
    "platform_get_hw_board_type_revision", "platform_get_hw_board_type", "platform_node_get_card_and_board_type",
    "platform_get_my_card_type", "platform_get_my_card_family", "platform_get_my_card_pid",
    "platform_get_card_name_from_type", "platform_get_pd_slot_num", "platform_get_num_npus_bytype",
    "platform_get_router_type", "platform_is_high_scale_card", "platform_get_timing_capability",
    "platform_lib_is_asic_family_gen2", "platform_lib_get_asic_type_from_npu_id", "platform_is_npu_in_native_mode",
    "fia_hal_get_fapid", "platform_get_amba_mac", "platform_get_mcast_mac", "platform_get_guest_ip_addr",
    "platform_get_pd_olp_intf", "platform_get_kq_bfd_intf", "platform_ifhandle_is_bundle",
    "platform_ifhandle_is_local", "optics_platform_get_kq_inv_cpmi_scope", "optics_platform_get_rack_slot",
    "is_automated_platform", "fwdlib_sysdef_get_init_data", "fwdlib_sysdef_get_num_ports",
    "fwdlib_sysdef_get_max_ports_per_npu", "fwdlib_sysdef_get_max_ports_per_unit",
    "fwdlib_sysdef_get_max_units_per_slot", "fwdlib_sysdef_get_max_npu", "fwdlib_sysdef_get_max_sysports_per_npu",
    "fwdlib_sysdef_get_max_sysport", "fwdlib_sysdef_is_boardtype_J2", "fwdlib_sysdef_is_sfp_port",
    "fwdlib_sysdef_get_sfp_subport", "fwdlib_sysdef_is_channelized_port", "fwdlib_sysdef_get_bcm_ingressp2p_delay",
    "fwdlib_sysdef_get_bcm_timestamp_adjust", "fwdlib_sysdef_dying_gasp_port_get_asic_info",
};

constexpr int kGetterCount = static_cast<int>(std::size(kGetters));

// Both functions are defined further down, each after the extern "C" block that calls it, so these
// declarations have to come first.
int set_key(const char *key, const char *value);
int check_profile_text(const char *text, size_t len, char *err, size_t errlen);

// The op of a getter: its index in kGetters, or -1.
int getter_op(std::string_view getter) {
  // The keys are views of the literals in kGetters, so no text is copied. If an insertion runs out
  // of memory, the unique_ptr frees the partial map, the static stays uninitialised and the next
  // call builds it afresh.
  static const std::map<std::string_view, int> &ops = *[] {
    auto m = std::make_unique<std::map<std::string_view, int>>();  // never destroyed, as the state below
    for (int i = 0; i < kGetterCount; i++) m->emplace(kGetters[i], i);
    return m.release();
  }();
  auto it = ops.find(getter);
  return it == ops.end() ? -1 : it->second;
}

// mu guards every other member. prof may be used only while ok is set: after a bad edit it still
// holds the last good profile, which query then refuses to answer from, and err says what is
// wrong.
struct State {
  std::mutex mu;
  std::string root;
  kv::Stamp stamp;
  // The profile is stamped again only when its directory saw a change, looked at as a platform service learns of
  // one: at once after our own controls wrote it, otherwise within the notice time (each look is a system call).
  kv::Watch watch{int64_t{HOSTOS_PLATFORM_PROFILE_NOTICE_MS} * 1000000};
  bool loaded = false;
  bool ok = false;
  Profile prof;
  std::string err;
  hostos::ctl::control ctl{kGetterCount};
  // Interface handles registered by the set_ifh controls. They do not come from the profile, so a
  // profile reload leaves them alone.
  std::set<uint32_t> bundle, local;
};

State &st() {
  // Never destroyed: a thread of the process may still ask while exit runs the destructors.
  static State &s = *new State;
  return s;
}

// Caller holds the lock. A new run directory starts a new test: forget what the previous one set.
void follow_root(State &s) {
  // A null result alone does not tell "no run directory" from "out of memory"; errno does,
  // provided no older value is left in it.
  errno = 0;
  const char *now = hostos_root();
  if (!now && errno == ENOMEM) throw std::bad_alloc();  // not "no run directory"
  if (s.root == (now ? now : "")) return;  // the usual case allocates nothing
  // The copy can run out of memory, so it is made before anything changes. If it throws, s.root
  // still names the old directory and the next call carries out the whole switch.
  std::string root = now ? now : "";
  s.root = std::move(root);
  s.loaded = false;
  s.watch.reset();
  s.ctl.reset();
  s.bundle.clear();
  s.local.clear();
}

// The profile is read and built aside and taken only once whole: out of memory (thrown) the earlier profile
// stays and the file is read again on the next call.
void refresh(State &s) {
  if (s.loaded && !s.watch.changed(HOSTOS_PLATFORM_PROFILE_FILE)) return;
  // The stamp is taken before the file is read. If the file is rewritten between the two steps,
  // the stored stamp is older than the text, and a later look finds a difference and reads again.
  // In the other order, old text could be kept under the new stamp.
  kv::Stamp now = kv::stamp(HOSTOS_PLATFORM_PROFILE_FILE);
  if (s.loaded && now == s.stamp) return s.watch.settled();
  std::string text, err;
  bool ok = true;
  // A missing file is no error: the text stays empty and build yields the default line card.
  if (now.exists) {
    if (int rc = kv::read_file(HOSTOS_PLATFORM_PROFILE_FILE, kProfileCap, text)) {
      if (rc == ENOMEM) throw std::bad_alloc();  // not a fault of the profile
      ok = false;
      err = std::string("cannot read the card profile: ") + strerror(rc);
    }
  }
  Profile prof;
  if (ok) ok = build(text, prof, err);
  // An unusable file is recorded as loaded too, so it is not parsed again on each call; it stays
  // refused until its stamp changes. Error text and profile are swapped or moved in rather than
  // copied, after the steps that may run out of memory.
  s.stamp = now;
  s.loaded = true;
  s.err.swap(err);
  s.ok = ok;
  if (ok) s.prof = std::move(prof);
  s.watch.settled();
}

// 0, or the injected error of this call.
int take_fail(State &s, std::string_view getter) {
  // The name has to be spelled as in kGetters. Any other spelling gives op -1, so a failure armed
  // under the getter's real index would not reach it.
  return s.ctl.enter(getter_op(getter)).value_or(0);
}

// Runs fn on the current profile. Returns the injected error, EINVAL for an unusable profile, or fn's result.
// Every getter runs through query or pure, which run through hostos::c_entry: out of memory the getter fails
// with ENOMEM, which each getter answers as it answers any failure (its code, or its documented default).
template <class F>
int query(std::string_view getter, F fn) {
  // The injected failure is taken before the profile is looked at, so it also works while the
  // profile is unusable. fn runs with s.mu held, and that mutex is not recursive: calling another
  // getter from inside fn would deadlock. fn should copy out what it needs, because the Profile
  // may be replaced once the lock is released.
  return hostos::c_entry([&]() -> int {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    follow_root(s);
    if (int e = take_fail(s, getter)) return e;
    refresh(s);
    if (!s.ok) return EINVAL;
    return fn(s.prof);
  });
}

// Node-id arithmetic needs no profile, only the failure check.
int pure(std::string_view getter) {
  // The profile is not read here, so node-id calls keep working while the profile file is
  // unusable.
  return hostos::c_entry([&]() -> int {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    follow_root(s);
    return take_fail(s, getter);
  });
}

// A registered interface handle's flag: 0 out of memory, as for an injected failure.
int ifh_flag(const char *getter, std::set<uint32_t> State::*which, uint32_t ifh) {
  // The member pointer selects the set, bundle or local, so both queries share the lock, the
  // directory check and the failure check.
  return hostos::c_entry_or(0, 0, [&] {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    follow_root(s);
    return take_fail(s, getter) == 0 && (s.*which).count(ifh) ? 1 : 0;
  });
}

// A call refused for its arguments: an injected failure still wins.
int refuse(std::string_view getter) {
  // Passing through pure lets a badly called getter reach its failure check like a good call. The
  // profile is not read, so the refusal does not depend on it.
  int e = pure(getter);
  return e ? e : EINVAL;
}

// An injected failure, an unusable profile and a plain "no" all come back as 0; callers of the
// yes/no getters cannot tell them apart.
int ask(std::string_view getter, bool (*fn)(const Profile &)) {
  int answer = 0;
  int rc = query(getter, [&](const Profile &p) {
    answer = fn(p) ? 1 : 0;
    return 0;
  });
  return rc == 0 ? answer : 0;
}

template <class T>
void put(T *out, T v) {
  if (out) *out = v;
}

// Packs kind, rack, slot and instance from the top byte down: rack 1, slot 16, instance 2 gives
// 0x011002 in the low 24 bits. Nothing is masked, so a value over 8 bits would spill into the
// field above it; callers check ranges first or pass values that came from split or the profile.
uint32_t make_id(uint32_t rack, uint32_t slot, uint32_t inst) {
  return NODEID_KIND_CARD << 24 | rack << 16 | slot << 8 | inst;
}

struct Fields {
  uint32_t rack, slot, inst;
};
// Refuses an id of another kind or with any of bits 4 to 7 set, so a last byte of 0x25 fails and
// the instance is always 0 to 15. *f is written just on success.
bool split(uint32_t id, Fields *f) {
  if ((id >> 24) != NODEID_KIND_CARD || (id & 0xF0u) != 0) return false;
  *f = Fields{(id >> 16) & 0xFFu, (id >> 8) & 0xFFu, id & 0x0Fu};
  return true;
}

// Instance 0 is written as CPU0 and any other as its bare number: with the external format, rack 0
// and slot 16 give "0/16/CPU0" or, for instance 2, "0/16/2". Each format must therefore take two
// numbers, a string and a number, in that order. Text that does not fit with its NUL is cleared,
// so no shortened name can be mistaken for a real one.
int format(char *buf, size_t len, const char *fmt, const Fields &f) {
  if (!buf || len == 0) return EINVAL;
  int n = f.inst == 0 ? snprintf(buf, len, fmt, f.rack, f.slot, "CPU", 0u)
                      : snprintf(buf, len, fmt, f.rack, f.slot, "", f.inst);
  if (n < 0 || (size_t)n >= len) {
    buf[0] = '\0';
    return ENOSPC;
  }
  return 0;
}

// Checks in a fixed order: injected failure, then the node id, then the buffer. A bad id leaves
// the buffer untouched.
int to_text(std::string_view getter, uint32_t id, char *buf, size_t len, const char *fmt) {
  if (int e = pure(getter)) return e;
  Fields f;
  if (!split(id, &f)) return EINVAL;
  return format(buf, len, fmt, f);
}

}  // namespace

extern "C" {

// ---- Node ids ----

int platform_get_my_nodeid(uint32_t *nodeid) {
  return query("platform_get_my_nodeid", [&](const Profile &p) {
    put(nodeid, make_id((uint32_t)p.rack, (uint32_t)p.slot, (uint32_t)p.instance));
    return 0;
  });
}

uint32_t platform_get_my_slot(void) {
  uint32_t nodeid = 0, kind = 0, rack = 0, cpu = 0, slot = 0, inst = 0;
  // Uses two public getters one after the other, each taking and releasing the lock itself. A
  // failure injected into either of them turns the answer into 0xffffffff.
  if (platform_get_my_nodeid(&nodeid) != 0 || nodeid_extract_fields2(nodeid, &kind, &rack, &cpu, &slot, &inst) != 0)
    return 0xffffffffu;
  return slot;
}

uint32_t nodeid_create(uint32_t rack, uint32_t slot, uint32_t inst) {
  // There is no room for an error code in the result, so an injected failure and an out-of-range
  // field both give NODEID_INVALID.
  if (pure("nodeid_create") != 0) return NODEID_INVALID;
  if (rack > NODEID_MAX_RACK || slot > NODEID_MAX_SLOT || inst > NODEID_MAX_INST) return NODEID_INVALID;
  return make_id(rack, slot, inst);
}

int nodeid_extract_fields(uint32_t nodeid, uint32_t *rack, uint32_t *slot, uint32_t *inst) {
  if (int e = pure("nodeid_extract_fields")) return e;
  Fields f;
  if (!split(nodeid, &f)) return EINVAL;
  put(rack, f.rack);
  put(slot, f.slot);
  put(inst, f.inst);
  return 0;
}

int nodeid_extract_fields2(uint32_t nodeid, uint32_t *kind, uint32_t *rack, uint32_t *cpu, uint32_t *slot,
                           uint32_t *inst) {
  if (int e = pure("nodeid_extract_fields2")) return e;
  Fields f;
  if (!split(nodeid, &f)) return EINVAL;
  put(kind, NODEID_KIND_CARD);
  put(rack, f.rack);
  // The id has no field for cpu, so this output is always 0.
  put(cpu, 0u);
  put(slot, f.slot);
  put(inst, f.inst);
  return 0;
}

int nodeid_extract_slot_fields(uint32_t rack, uint32_t slot, uint32_t *rack_out, uint32_t *slot_out) {
  if (int e = pure("nodeid_extract_slot_fields")) return e;
  // Both values are checked before either output is written, so a refused call leaves the two
  // outputs as they were.
  if (rack > NODEID_MAX_RACK || slot > NODEID_MAX_SLOT) return EINVAL;
  put(rack_out, rack);
  put(slot_out, slot);
  return 0;
}

int nodeid_extract_inst_fields(uint32_t inst, uint32_t *inst_out) {
  if (int e = pure("nodeid_extract_inst_fields")) return e;
  if (inst > NODEID_MAX_INST) return EINVAL;
  put(inst_out, inst);
  return 0;
}

int nodeid_extract_rack_fields(uint32_t rack, uint32_t *kind, uint32_t *rack_out) {
  if (int e = pure("nodeid_extract_rack_fields")) return e;
  if (rack > NODEID_MAX_RACK) return EINVAL;
  put(kind, NODEID_KIND_CARD);
  put(rack_out, rack);
  return 0;
}

// The SPA id is the instance number itself; the call adds the range check.
int nodeid_inst_to_SPAid(uint32_t inst, uint32_t *spa_id) {
  if (int e = pure("nodeid_inst_to_SPAid")) return e;
  if (inst > NODEID_MAX_INST || !spa_id) return EINVAL;
  *spa_id = inst;
  return 0;
}

// Keeps the card's rack and slot and puts ctrl in place of the instance, so the instance in
// card_nodeid does not matter. ctrl is checked because make_id does not check it.
int nodeid_spa_nodeid_for_nodeid(uint32_t card_nodeid, uint32_t ctrl, uint32_t *spa_nodeid) {
  if (int e = pure("nodeid_spa_nodeid_for_nodeid")) return e;
  Fields f;
  if (!split(card_nodeid, &f) || ctrl > NODEID_MAX_INST || !spa_nodeid) return EINVAL;
  *spa_nodeid = make_id(f.rack, f.slot, ctrl);
  return 0;
}

int nodeid_to_str_external(uint32_t nodeid, char *buf, size_t len) {
  return to_text("nodeid_to_str_external", nodeid, buf, len, "%u/%u/%s%u");
}

int nodeid_to_str_internal(uint32_t nodeid, char *buf, size_t len) {
  return to_text("nodeid_to_str_internal", nodeid, buf, len, "%u_%u_%s%u");
}

int platform_get_node_name_from_nodeid(uint32_t nodeid, char *buf, size_t len) {
  return to_text("platform_get_node_name_from_nodeid", nodeid, buf, len, "node%u_%u_%s%u");
}

// Builds 127.rack.slot.(instance + 1), first octet in the top byte: rack 0, slot 16, instance 0
// gives 0x7F001001, which is 127.0.16.1. Adding 1 keeps the last octet between 1 and 16, never 0.
int nodeid_to_InternalEtherIPAddr(uint32_t nodeid, uint32_t *addr) {
  if (int e = pure("nodeid_to_InternalEtherIPAddr")) return e;
  Fields f;
  if (!split(nodeid, &f) || !addr) return EINVAL;
  *addr = 0x7Fu << 24 | f.rack << 16 | f.slot << 8 | (f.inst + 1);
  return 0;
}

int nodeid_to_InternalEtherMacAddr(uint32_t nodeid, uint8_t *mac) {
  Fields f;
  // The arguments are judged before the profile is needed. The address is the configured prefix
  // followed by rack, slot and instance: with the default prefix, rack 0, slot 16, instance 0
  // gives 02:4e:50:00:10:00.
  if (!split(nodeid, &f) || !mac) return refuse("nodeid_to_InternalEtherMacAddr");
  return query("nodeid_to_InternalEtherMacAddr", [&](const Profile &p) {
    uint8_t m[6] = {p.internal_mac_prefix[0], p.internal_mac_prefix[1], p.internal_mac_prefix[2],
                    (uint8_t)f.rack, (uint8_t)f.slot, (uint8_t)f.inst};
    memcpy(mac, m, sizeof m);
    return 0;
  });
}

int platform_get_my_partner_node(uint32_t *nodeid) {
  return query("platform_get_my_partner_node", [&](const Profile &p) {
    // A card without a partner is reported as ENOENT with the output untouched. The partner is
    // taken to be in this card's rack, at instance 0.
    if (p.partner_slot < 0) return ENOENT;
    put(nodeid, make_id((uint32_t)p.rack, (uint32_t)p.partner_slot, 0));
    return 0;
  });
}

// ---- Roles ----

int platform_am_i_lc(void) {
  return ask("platform_am_i_lc", [](const Profile &p) { return p.lc; });
}
int platform_am_i_rp(void) {
  return ask("platform_am_i_rp", [](const Profile &p) { return p.rp; });
}
int platform_am_i_primary_rp(void) {
  return ask("platform_am_i_primary_rp", [](const Profile &p) { return p.primary_rp; });
}
int platform_am_i_rp_plus_datapath(void) {
  return ask("platform_am_i_rp_plus_datapath", [](const Profile &p) { return p.rp_dp; });
}

int issul_get_issu_role(void) {
  int role = -1;
  int rc = query("issul_get_issu_role", [&](const Profile &p) {
    role = (int)p.issu_role;
    return 0;
  });
  // The profile accepts -1 as a role as well, so this result alone cannot separate that from a
  // failure; platform_get_issu_role reports the two apart.
  return rc == 0 ? role : -1;
}

int platform_get_issu_role(int *role) {
  return query("platform_get_issu_role", [&](const Profile &p) {
    put(role, (int)p.issu_role);
    return 0;
  });
}

int platform_get_issu_id(uint32_t *id) {
  return query("platform_get_issu_id", [&](const Profile &p) {
    put(id, (uint32_t)p.issu_id);
    return 0;
  });
}

int platform_get_active_standby_rps_in_rack(uint32_t rack, uint32_t *active, uint32_t *standby) {
  if (rack > NODEID_MAX_RACK) return refuse("platform_get_active_standby_rps_in_rack");
  return query("platform_get_active_standby_rps_in_rack", [&](const Profile &p) {
    // The profile's RP slots are applied to whichever rack was asked for. A slot of -1 becomes
    // NODEID_INVALID and the call still returns 0, so callers must check each id.
    auto rp = [&](int64_t slot) { return slot < 0 ? NODEID_INVALID : make_id(rack, (uint32_t)slot, 0); };
    put(active, rp(p.active_rp_slot));
    put(standby, rp(p.standby_rp_slot));
    return 0;
  });
}

int platform_is_centralized(void) {
  return ask("platform_is_centralized", [](const Profile &p) { return p.centralized; });
}
int platform_is_physical_interfaces_cfged_as_virtual(uint32_t) {
  return ask("platform_is_physical_interfaces_cfged_as_virtual", [](const Profile &p) { return p.phys_as_virtual; });
}
int platform_is_sim_platform(void) {
  return ask("platform_is_sim_platform", [](const Profile &p) { return p.sim; });
}

// ---- Card and board ----

int platform_get_hw_board_type_revision(uint32_t *type, uint32_t *rev, void *, void *) {
  return query("platform_get_hw_board_type_revision", [&](const Profile &p) {
    put(type, (uint32_t)p.board_type);
    put(rev, (uint32_t)p.board_revision);
    return 0;
  });
}

int platform_get_hw_board_type(uint32_t *type) {
  return query("platform_get_hw_board_type", [&](const Profile &p) {
    put(type, (uint32_t)p.board_type);
    return 0;
  });
}

int platform_node_get_card_and_board_type(uint32_t nodeid, int32_t *card_type, uint32_t *board_type) {
  return query("platform_node_get_card_and_board_type", [&](const Profile &p) {
    Fields f;
    if (!split(nodeid, &f)) return EINVAL;
    // Rack and slot decide whether the node is this card; the instance is ignored. Entries for the
    // card's own slot in the two node maps therefore have no effect.
    if (f.rack == p.rack && f.slot == p.slot) {
      put(card_type, (int32_t)p.card_type);
      put(board_type, (uint32_t)p.board_type);
      return 0;
    }
    auto c = p.node_card_type.find(f.slot);
    auto b = p.node_board_type.find(f.slot);
    // The maps know slots but not racks, so another rack is refused outright. In this rack one
    // entry is enough: with just node_card_type.5 set, slot 5 answers that card type and board
    // type 0.
    if (f.rack != p.rack || (c == p.node_card_type.end() && b == p.node_board_type.end())) return ENOENT;
    put(card_type, c == p.node_card_type.end() ? 0 : c->second);
    put(board_type, b == p.node_board_type.end() ? 0u : b->second);
    return 0;
  });
}

int32_t platform_get_my_card_type(void) {
  int32_t v = -1;
  // The comma expression stores the value and then yields the 0 that query takes as success.
  // Several getters below use the same form.
  int rc = query("platform_get_my_card_type", [&](const Profile &p) { return v = (int32_t)p.card_type, 0; });
  return rc == 0 ? v : -1;
}

int32_t platform_get_my_card_family(void) {
  int32_t v = -1;
  int rc = query("platform_get_my_card_family", [&](const Profile &p) { return v = (int32_t)p.card_family, 0; });
  return rc == 0 ? v : -1;
}

int platform_get_my_card_pid(char *buf, uint32_t *len) {
  if (!buf || !len) return refuse("platform_get_my_card_pid");
  return query("platform_get_my_card_pid", [&](const Profile &p) {
    // *len is the buffer size on the way in, NUL included. For "LC-SIM-1", 8 characters, a size of
    // 8 fails with ENOSPC and *len becomes 9, the size needed; a size of 9 succeeds and *len
    // becomes 8, the length without the NUL.
    if (p.card_pid.size() + 1 > *len) {
      *len = (uint32_t)p.card_pid.size() + 1;
      return ENOSPC;
    }
    memcpy(buf, p.card_pid.c_str(), p.card_pid.size() + 1);
    *len = (uint32_t)p.card_pid.size();
    return 0;
  });
}

const char *platform_get_card_name_from_type(uint32_t board_type) {
  const char *name = nullptr;
  query("platform_get_card_name_from_type", [&](const Profile &p) {
    // The caller uses the pointer after the lock is released, when a reload may already have
    // replaced p.card_name, so an interned string is returned instead of the profile's own buffer.
    // A failed query leaves the result null, unlike a foreign board type, which gives "UNKNOWN".
    name = board_type == (uint32_t)p.board_type ? kv::intern(p.card_name) : "UNKNOWN";
    return 0;
  });
  return name;
}

int platform_get_pd_slot_num(void) {
  int v = -1;
  int rc = query("platform_get_pd_slot_num",
                 [&](const Profile &p) { return v = (int)(p.pd_slot < 0 ? p.slot : p.pd_slot), 0; });
  return rc == 0 ? v : -1;
}

// The profile knows the NPU count of its own board type; another type gets 0, the same answer as a
// failure.
int platform_get_num_npus_bytype(uint32_t board_type) {
  int v = 0;
  query("platform_get_num_npus_bytype",
        [&](const Profile &p) { return v = board_type == (uint32_t)p.board_type ? (int)p.npus : 0, 0; });
  return v;
}

uint32_t platform_get_router_type(void) {
  uint32_t v = 0;
  query("platform_get_router_type", [&](const Profile &p) { return v = (uint32_t)p.router_type, 0; });
  return v;
}

int platform_is_high_scale_card(uint32_t board_type) {
  int v = 0;
  query("platform_is_high_scale_card",
        [&](const Profile &p) { return v = board_type == (uint32_t)p.board_type && p.high_scale, 0; });
  return v;
}

int platform_get_timing_capability(void *out, size_t len) {
  if (!out || len == 0) return refuse("platform_get_timing_capability");
  return query("platform_get_timing_capability", [&](const Profile &p) {
    uint32_t cap = (uint32_t)p.timing_capability;
    // The bytes are laid out by hand, lowest first, so the result does not depend on the host's
    // byte order. The default 0x20 gives 20 00 00 00; a 1-byte buffer gets just 0x20, and bytes
    // beyond the fourth in a longer one are not written.
    uint8_t le[4] = {(uint8_t)cap, (uint8_t)(cap >> 8), (uint8_t)(cap >> 16), (uint8_t)(cap >> 24)};
    memcpy(out, le, len < sizeof le ? len : sizeof le);
    return 0;
  });
}

// ---- ASIC, NPU, fabric ----

int platform_lib_is_asic_family_gen2(uint32_t) {
  return ask("platform_lib_is_asic_family_gen2", [](const Profile &p) { return p.gen2; });
}

uint32_t platform_lib_get_asic_type_from_npu_id(uint32_t npu) {
  uint32_t v = 0;
  query("platform_lib_get_asic_type_from_npu_id", [&](const Profile &p) {
    // A unit the card does not have answers 0 even if an asic_type entry exists for it. With npus
    // = 2 and asic_type.1 = 256, unit 0 gives 0x2001, unit 1 gives 256 and unit 2 gives 0.
    if (npu >= (uint32_t)p.npus) return 0;
    auto it = p.asic_type_unit.find(npu);
    v = it != p.asic_type_unit.end() ? it->second : (uint32_t)p.asic_type;
    return 0;
  });
  return v;
}

int platform_is_npu_in_native_mode(void) {
  return ask("platform_is_npu_in_native_mode", [](const Profile &p) { return p.native_mode; });
}

int fia_hal_get_fapid(uint32_t rack, uint32_t slot, uint32_t unit, uint32_t *fapid) {
  return query("fia_hal_get_fapid", [&](const Profile &p) {
    if (!fapid || rack > NODEID_MAX_RACK || slot >= (uint64_t)p.fap_slots_per_rack ||
        unit >= (uint64_t)p.faps_per_slot)
      return EINVAL;
    // Numbers the units densely by rack, slot and unit. With 32 slots per rack and 4 units per
    // slot, rack 1, slot 2, unit 3 gives (1 * 32 + 2) * 4 + 3 = 139. The two upper bounds checked
    // above keep different positions from sharing a number.
    uint64_t id = ((uint64_t)rack * (uint64_t)p.fap_slots_per_rack + slot) * (uint64_t)p.faps_per_slot + unit;
    // max_fapid is exclusive: with the defaults the first id of rack 16 would be 16 * 32 * 4 =
    // 2048, which is refused.
    if (id >= (uint64_t)p.max_fapid) return EINVAL;
    *fapid = (uint32_t)id;
    return 0;
  });
}

uint32_t fia_hal_get_max_fapid(void) {
  uint32_t v = 2048;  // a divisor for its callers: even an unusable profile must not give 0
  State &s = st();
  std::lock_guard<std::mutex> lock(s.mu);
  follow_root(s);
  refresh(s);
  // ok has to be tested because prof keeps the last good profile after a bad edit; in that case
  // the default is returned, not the older value.
  if (s.ok && s.prof.max_fapid > 0) v = (uint32_t)s.prof.max_fapid;
  return v;
}

// ---- Addresses and interfaces ----

int platform_get_amba_mac(uint32_t nodeid, uint32_t unit, uint8_t *mac, uint32_t) {
  return query("platform_get_amba_mac", [&](const Profile &p) {
    Fields f;
    // unit fills one byte of the address. A larger one is refused, since cutting it to 8 bits
    // would give two units the same MAC.
    if (!mac || !split(nodeid, &f) || unit > 0xFF) return EINVAL;
    uint8_t m[6] = {p.amba_mac_prefix[0], p.amba_mac_prefix[1], p.amba_mac_prefix[2],
                    (uint8_t)f.rack, (uint8_t)f.slot, (uint8_t)unit};
    memcpy(mac, m, sizeof m);
    return 0;
  });
}

int platform_get_mcast_mac(uint32_t kind, uint8_t *mac) {
  return query("platform_get_mcast_mac", [&](const Profile &p) {
    // Kinds 1, 3 and 9 are there by default, and mcast_mac.<kind> in the profile adds or replaces
    // one. Any other kind is ENOENT.
    auto it = p.mcast_mac.find(kind);
    if (!mac) return EINVAL;
    if (it == p.mcast_mac.end()) return ENOENT;
    memcpy(mac, it->second.data(), 6);
    return 0;
  });
}

int platform_get_guest_ip_addr(uint32_t *addr) {
  return query("platform_get_guest_ip_addr", [&](const Profile &p) {
    put(addr, p.guest_ip);
    return 0;
  });
}

const char *platform_get_pd_olp_intf(void) {
  const char *v = nullptr;
  // Interned for the same reason as the card name: the pointer is used after the lock is released.
  // It stays null when the query fails.
  query("platform_get_pd_olp_intf", [&](const Profile &p) { return v = kv::intern(p.olp_intf), 0; });
  return v;
}

const char *platform_get_kq_bfd_intf(void) {
  const char *v = nullptr;
  query("platform_get_kq_bfd_intf", [&](const Profile &p) { return v = kv::intern(p.bfd_intf), 0; });
  return v;
}

int platform_ifhandle_is_bundle(uint32_t ifh) { return ifh_flag("platform_ifhandle_is_bundle", &State::bundle, ifh); }

int platform_ifhandle_is_local(uint32_t ifh) { return ifh_flag("platform_ifhandle_is_local", &State::local, ifh); }

// ---- Optics platform helpers ----

int optics_platform_get_kq_inv_cpmi_scope(uint32_t, uint32_t *scope) {
  return query("optics_platform_get_kq_inv_cpmi_scope", [&](const Profile &p) {
    if (!scope) return EINVAL;
    *scope = (uint32_t)p.inv_scope;
    return 0;
  });
}

int optics_platform_get_rack_slot(uint32_t, uint16_t index, const uint32_t *slot, const uint32_t *rack,
                                  uint16_t pair[2]) {
  return query("optics_platform_get_rack_slot", [&](const Profile &p) {
    // index is checked for range but does not influence the answer.
    if (!pair || index > NODEID_MAX_INST) return EINVAL;
    // A null pointer means "this card's own": each of rack and slot falls back to the profile
    // separately, and the range check then covers given and default values alike. The pair is
    // written rack first.
    uint32_t r = rack ? *rack : (uint32_t)p.rack, s = slot ? *slot : (uint32_t)p.slot;
    if (r > NODEID_MAX_RACK || s > NODEID_MAX_SLOT) return EINVAL;
    pair[0] = (uint16_t)r;
    pair[1] = (uint16_t)s;
    return 0;
  });
}

// ---- Control ----

// The controls below fail with ENOMEM out of memory, the profile file as it was (it is replaced whole).
int hostos_platform_use_profile(const char *name) {
  if (!name) return EINVAL;
  for (const Named &n : kNamed)
    if (strcmp(n.name, name) == 0)
      return hostos::c_entry([&]() -> int {
        // The whole file becomes this single line, so single keys set earlier are lost. Choose the
        // profile first and call hostos_platform_set afterwards.
        return kv::write_file(HOSTOS_PLATFORM_PROFILE_FILE, "profile = " + std::string(name) + "\n");
      });
  return EINVAL;
}

int hostos_platform_set(const char *key, const char *value) {
  // "profile" has to be the first entry of the file and resets the base layer, so it is left to
  // hostos_platform_use_profile.
  if (!key || strcmp(key, "profile") == 0) return EINVAL;
  return hostos::c_entry([&]() -> int { return set_key(key, value); });
}

}  // extern "C"

namespace {

int set_key(const char *key, const char *value) {
  std::string text;
  int rc = kv::read_file(HOSTOS_PLATFORM_PROFILE_FILE, kProfileCap, text);
  // A file that does not exist yet counts as empty text, so the first key can be set without
  // choosing a profile before it.
  if (rc != 0 && rc != ENOENT) return rc;
  // The file only changes when the result is a valid profile.
  std::string candidate;
  if (!kv::edit_text(text, key, value, candidate)) return EINVAL;
  if (candidate.size() > kProfileCap) return EFBIG;
  Profile p;
  std::string err;
  // The edited text is judged as a whole. If the file already holds another bad entry, a correct
  // new value is refused as well, and the file stays as it is.
  if (!build(candidate, p, err)) return EINVAL;
  return kv::write_file(HOSTOS_PLATFORM_PROFILE_FILE, candidate);
}

}  // namespace

extern "C" {

int hostos_platform_profile_count(void) { return (int)(sizeof kNamed / sizeof kNamed[0]); }

const char *hostos_platform_profile_name(int index) {
  return index >= 0 && index < hostos_platform_profile_count() ? kNamed[index].name : nullptr;
}

void hostos_platform_profile_error(char *buf, size_t len) {
  if (!buf || len == 0) return;
  buf[0] = 0;
  hostos::c_entry([&] {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    follow_root(s);
    // Loads the current file first, so the text describes the profile as it is now and not as the
    // last getter saw it. It is empty for a usable profile and cut to fit the buffer.
    refresh(s);
    snprintf(buf, len, "%s", s.err.c_str());
  });
}

int hostos_platform_check_profile_text(const char *text, size_t len, char *err, size_t errlen) {
  if (err && errlen) err[0] = 0;
  return hostos::c_entry([&]() -> int { return check_profile_text(text, len, err, errlen); });
}

}  // extern "C"

namespace {

int check_profile_text(const char *text, size_t len, char *err, size_t errlen) {
  Profile p;
  std::string why = "no text";
  // The conditions run left to right, so build never sees a null or oversized text. It works on a
  // local Profile, so neither the getters' state nor the file is touched by the check.
  bool ok = text && len <= kProfileCap && build(std::string_view(text, len), p, why);
  if (text && len > kProfileCap) why = "too long";
  if (err && errlen) snprintf(err, errlen, "%s", ok ? "" : why.c_str());
  return ok ? 0 : EINVAL;
}

}  // namespace

extern "C" {

int hostos_platform_ctl_op(const char *getter) { return getter == nullptr ? -1 : getter_op(getter); }

int hostos_platform_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // Getters have no per-key failures, so the "any" key is the one accepted. An error of 0 with a
  // count is refused because take_fail uses 0 to mean "no failure".
  if (key != HOSTOS_CTL_ANY || (err == 0 && count != 0)) return EINVAL;
  return hostos::c_entry([&]() -> int {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    // The directory change must be handled before arming. Otherwise the next getter would notice
    // the new directory and wipe the failure just armed.
    follow_root(s);
    return s.ctl.faults.arm(op, key, err, skip, count);
  });
}

uint64_t hostos_platform_ctl_calls(int op) {
  return hostos::c_entry_or<uint64_t>(0, 0, [&]() -> uint64_t {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    // Done first so that the count belongs to the current run directory and not to the one before
    // it.
    follow_root(s);
    return s.ctl.calls.calls(op);
  });
}

void hostos_platform_set_ifh_bundle(uint32_t ifh, int on) {
  hostos::c_entry([&] {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    // As with arming a failure, a late switch of directory would clear the handle registered here.
    follow_root(s);
    if (on)
      s.bundle.insert(ifh);
    else
      s.bundle.erase(ifh);
  });
}

void hostos_platform_set_ifh_local(uint32_t ifh, int on) {
  hostos::c_entry([&] {
    State &s = st();
    std::lock_guard<std::mutex> lock(s.mu);
    follow_root(s);
    if (on)
      s.local.insert(ifh);
    else
      s.local.erase(ifh);
  });
}

// Defined in board_ports.cpp inside an extern "C" block. This declaration has to stay inside one
// too, or the names would not link.
void hostos_platform_board_ports_reset();

// Clears counters, failures and handles, and makes the next query load the profile again; the
// profile file itself is left in place. s.root is kept, so the same directory is not taken for a
// new one. The board-port tables are emptied here as well, because follow_root does not reach
// them.
void hostos_platform_ctl_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> lock(s.mu);
  s.ctl.reset();
  s.bundle.clear();
  s.local.clear();
  s.loaded = false;
  s.watch.reset();
  hostos_platform_board_ports_reset();
}

}  // extern "C"

// ---- Line-card system definitions ----

namespace {
// A value of the profile's system definitions, or fallback when the query fails or the board is not data-driven.
template <class T, class F>
T sysdef_value(const char *getter, T fallback, F fn) {
  T v = fallback;
  int rc = query(getter, [&](const Profile &p) {
    // Without sysdef the definitions have no meaning, so their values are hidden behind the
    // fallback even if the profile sets them.
    if (!p.sysdef) return ENOENT;
    v = fn(p);
    return 0;
  });
  return rc == 0 ? v : fallback;
}
}  // namespace

int is_automated_platform(uint32_t board_type) {
  // Just the card's own board type can be data-driven; any other type answers 0, as does a profile
  // without sysdef.
  return sysdef_value<int>("is_automated_platform", 0,
                           [&](const Profile &p) { return (uint32_t)p.board_type == board_type ? 1 : 0; });
}

int fwdlib_sysdef_get_init_data(uint32_t *o1, uint32_t *o2, uint32_t *slices_valid, uint32_t *npus_per_slot,
                                uint8_t *num_slices, uint8_t *num_npus, uint32_t *o7, uint32_t *o8) {
  return query("fwdlib_sysdef_get_init_data", [&](const Profile &p) {
    // Returns the code itself rather than a fallback, so a caller can tell a board that is not
    // data-driven, ENOENT, from an unusable profile, EINVAL. Nothing is written in either case.
    if (!p.sysdef) return ENOENT;
    put(o1, 0u);
    put(o2, 0u);
    put(slices_valid, (uint32_t)p.sysdef_slices_valid);
    put(npus_per_slot, (uint32_t)p.sysdef_npus_per_slot);
    put(num_slices, (uint8_t)p.sysdef_num_slices);
    put(num_npus, (uint8_t)p.sysdef_num_npus);
    put(o7, 0u);
    put(o8, 0u);
    return 0;
  });
}

int fwdlib_sysdef_get_num_ports(uint32_t unit) {
  return sysdef_value<int>("fwdlib_sysdef_get_num_ports", -1, [&](const Profile &p) {
    // A unit without an entry answers -1, the same as a failure, while a unit listed with 0 ports
    // answers 0.
    auto it = p.sysdef_num_ports.find(unit);
    return it == p.sysdef_num_ports.end() ? -1 : (int)it->second;
  });
}

// #fn passes the function's own name as the getter name, so renaming one of these functions means
// renaming its entry in kGetters. The kFields limits keep the values within 32 bits, and 0 stands
// for failure.
#define SYSDEF_U32(fn, field) \
  uint32_t fn(void) { return sysdef_value<uint32_t>(#fn, 0, [](const Profile &p) { return (uint32_t)p.field; }); }
SYSDEF_U32(fwdlib_sysdef_get_max_ports_per_npu, sysdef_max_ports_per_npu)
SYSDEF_U32(fwdlib_sysdef_get_max_ports_per_unit, sysdef_max_ports_per_unit)
SYSDEF_U32(fwdlib_sysdef_get_max_units_per_slot, sysdef_max_units_per_slot)
SYSDEF_U32(fwdlib_sysdef_get_max_npu, sysdef_max_npu)
SYSDEF_U32(fwdlib_sysdef_get_max_sysports_per_npu, sysdef_max_sysports_per_npu)
SYSDEF_U32(fwdlib_sysdef_get_max_sysport, sysdef_max_sysport)
#undef SYSDEF_U32

int fwdlib_sysdef_is_boardtype_J2(void) {
  return sysdef_value<int>("fwdlib_sysdef_is_boardtype_J2", 0, [](const Profile &p) { return p.sysdef_j2 ? 1 : 0; });
}

int fwdlib_sysdef_is_sfp_port(uint32_t, uint32_t port, uint32_t) {
  // SFP ports are the lowest-numbered ones: sysdef_sfp_ports = 8 makes ports 0 to 7 SFP ports. The
  // other two arguments are ignored.
  return sysdef_value<int>("fwdlib_sysdef_is_sfp_port", 0,
                           [&](const Profile &p) { return port < (uint64_t)p.sysdef_sfp_ports ? 1 : 0; });
}

uint32_t fwdlib_sysdef_get_sfp_subport(uint32_t, uint32_t port, uint32_t) {
  return sysdef_value<uint32_t>("fwdlib_sysdef_get_sfp_subport", 0xffffffffu, [&](const Profile &p) {
    // Ports are taken in groups of four: port 6 is subport 2. With 8 SFP ports, port 8 is not one
    // of them and gets 0xffffffff, the same value as for a failure.
    return port < (uint64_t)p.sysdef_sfp_ports ? port & 3u : 0xffffffffu;
  });
}

int fwdlib_sysdef_is_channelized_port(uint32_t, uint32_t port) {
  // The count works as for SFP ports, from port 0 up, but is independent of it, so a port may be
  // both.
  return sysdef_value<int>("fwdlib_sysdef_is_channelized_port", 0,
                           [&](const Profile &p) { return port < (uint64_t)p.sysdef_channelized_ports ? 1 : 0; });
}

int32_t fwdlib_sysdef_get_bcm_ingressp2p_delay(uint32_t, uint32_t, uint32_t) {
  // One signed delay serves all units, ports and speeds. A configured 0 and a failed query look
  // the same.
  return sysdef_value<int32_t>("fwdlib_sysdef_get_bcm_ingressp2p_delay", 0,
                               [](const Profile &p) { return (int32_t)p.sysdef_p2p_delay; });
}

int fwdlib_sysdef_get_bcm_timestamp_adjust(uint32_t, uint32_t, uint32_t speed) {
  return sysdef_value<int>("fwdlib_sysdef_get_bcm_timestamp_adjust", 0, [&](const Profile &p) {
    // The flag alone is not enough: speed codes other than 1 and 2 answer 0 even with
    // sysdef_ts_adjust set.
    return p.sysdef_ts_adjust && (speed == 1 || speed == 2) ? 1 : 0;
  });
}

int fwdlib_sysdef_dying_gasp_port_get_asic_info(uint8_t *port, uint8_t *o4) {
  return query("fwdlib_sysdef_dying_gasp_port_get_asic_info", [&](const Profile &p) {
    // Both outputs are left untouched unless the board is data-driven; each is a single byte,
    // which the 0 to 255 limits in kFields match.
    if (!p.sysdef) return ENOENT;
    put(port, (uint8_t)p.sysdef_dying_gasp_port);
    put(o4, (uint8_t)p.sysdef_dying_gasp_o4);
    return 0;
  });
}

// One registration covers both state holders, since the reset named here also empties the tables
// in board_ports.cpp.
HOSTOS_CTL_REGISTER(platform, hostos_platform_ctl_reset)
