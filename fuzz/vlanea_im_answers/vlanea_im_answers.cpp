// The interface manager's answers to the VLAN agent's queries as outside input, on the card of the VLAN fuzz
// targets: answer bytes of any length for the MAC, MTU, BVI-data and ETM attributes (by handle or for every handle,
// by attribute or for every one), per-handle and whole-query failures, then the agent's readers of those answers:
// the MAC, MTU and BVI-data bulk getters, the single MAC and MTU reads, the ETM-mode bulk, and the create and delete
// of an L3 sub-interface of a bundle and a BVI, which read the parents' MACs and MTUs, the BVI data and the ETM mode.
// Each reader keeps within the answer and refuses one too short for its record (22 for a MAC or BVI record, the
// entry left as it was for an MTU, the MAC untouched for the single read); what it copies is the answer's first
// bytes; the create's good count is its statuses' and a created interface's l3intf carries the MAC the manager
// answered; the delete gives the store back as it was.
//
// Input: steps, each an op byte (the step: the byte modulo 9) and the step's bytes, until the input ends (at most
// 24).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/private_root.h"
#include "fuzz/vlanea_fuzz_world.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "vlanea_field.h"
#include "vlanea_query.h"

namespace {

using namespace vlanea_fuzz;

void fail(const char *what) {
  fprintf(stderr, "vlanea_im_answers: %s\n", what);
  abort();
}

constexpr uint32_t kSub = 0x02001300, kBvi = 0x0a000100;  // made by the create step
constexpr uint32_t kHandles[] = {kPorts[0], kPorts[1], kBundle, kL2Sub, kL3Sub, kFar8, kSub, kBvi, 0x0badf00d};
constexpr size_t kNumHandles = sizeof kHandles / sizeof *kHandles;
constexpr uint32_t kAttrs[] = {HOSTOS_IM_ATTR_MAC, HOSTOS_IM_ATTR_MTU, 4133, HOSTOS_IM_ATTR_ETM, HOSTOS_IM_ANY_ATTR};
constexpr int kOps[] = {HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_IM_CALL_S_ATTR_QUERY, HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP};
constexpr uint32_t kUnset = 0x5a5a5a5a;

// What the stand-in was told, to work out each answer: chosen bytes by (op, key, attr), every one until cleared,
// and failures of single handles' entries and of whole queries.
struct oracle {
  std::map<std::tuple<int, uint64_t, uint32_t>, std::vector<uint8_t>> answers;
  std::map<uint32_t, int32_t> entry_fails;  // imc_attr_query, per handle, until cleared
  int32_t next_query_fails = 0;             // the next imc_attr_query as a whole, once

  // The bytes op answers for (ifh, attr): the exact handle first, then the exact attribute. The card's table holds
  // none of these attributes, so nothing else answers.
  const std::vector<uint8_t> *value(int op, uint32_t ifh, uint32_t attr) const {
    for (uint64_t key : {uint64_t{ifh}, uint64_t{HOSTOS_CTL_ANY}})
      for (uint32_t a : {attr, HOSTOS_IM_ANY_ATTR})
        if (auto it = answers.find({op, key, a}); it != answers.end()) return &it->second;
    return nullptr;
  }
  // One bulk query's fate: the whole query's error, used once, or 0.
  int32_t take_query_failure() {
    const int32_t err = next_query_fails;
    next_query_fails = 0;
    return err;
  }
  // A handle's entry of a flag-1 query: its bytes, or none with its failure.
  const std::vector<uint8_t> *entry(uint32_t ifh, uint32_t attr, int32_t *err) const {
    *err = 0;
    if (auto f = entry_fails.find(ifh); f != entry_fails.end()) {
      *err = f->second;
      return nullptr;
    }
    const auto *v = value(HOSTOS_IM_CALL_ATTR_QUERY, ifh, attr);
    if (v == nullptr) *err = IMC_ERR_ABSENT;
    return v;
  }
};

void set_answer(reader &r, oracle &o) {
  const uint8_t b = r.next();
  const int op = kOps[b % 3];
  const uint64_t key = (b & 4) != 0 ? HOSTOS_CTL_ANY : kHandles[r.next() % kNumHandles];
  const uint32_t attr = kAttrs[r.next() % (sizeof kAttrs / sizeof *kAttrs)];
  if ((b & 8) != 0) {  // clear it; any handle and any attribute clears every answer of the query
    if (hostos_im_ctl_answer(op, key, attr, nullptr, 0, 0) != 0) fail("an answer could not be cleared");
    std::erase_if(o.answers, [&](const auto &a) {
      const auto &[a_op, a_key, a_attr] = a.first;
      return a_op == op && ((key == HOSTOS_CTL_ANY && attr == HOSTOS_IM_ANY_ATTR) || (a_key == key && a_attr == attr));
    });
    return;
  }
  const size_t len = r.next() % 72;
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < len; i++) bytes.push_back(r.next());
  if (hostos_im_ctl_answer(op, key, attr, bytes.data(), bytes.size(), HOSTOS_CTL_UNTIL_CLEARED) != 0)
    fail("an answer was refused");
  o.answers[{op, key, attr}] = bytes;
}

void set_failure(reader &r, oracle &o) {
  const uint8_t b = r.next();
  const int32_t err = static_cast<int32_t>(0x409a0000u | r.next());
  if ((b & 1) != 0) {
    hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, err, 0, 1);
    o.next_query_fails = err;
    return;
  }
  const uint32_t ifh = kHandles[(b >> 1) % kNumHandles];
  if ((b & 0x80) != 0) {
    hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, ifh, 0, 0, 0);
    o.entry_fails.erase(ifh);
  } else {
    hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, ifh, err, 0, HOSTOS_CTL_UNTIL_CLEARED);
    o.entry_fails[ifh] = err;
  }
}

// A bulk getter's result: the whole query's failure when one was armed (false: nothing more to check), else 0.
bool query_answered(uint32_t rc, oracle &o) {
  if (const int32_t err = o.take_query_failure(); err != 0) {
    if (rc != static_cast<uint32_t>(err)) fail("a failed query was not the bulk getter's result");
    return false;
  }
  if (rc != 0) fail("a bulk getter failed on a query that answered");
  return true;
}

std::vector<uint32_t> handles(reader &r) {
  std::vector<uint32_t> out(1 + r.next() % 4);
  for (uint32_t &h : out) h = kHandles[r.next() % kNumHandles];
  return out;
}

// The MAC and BVI bulk getters: a record copied from an answer that fills it, else code 22 and the slot untouched.
void record_bulk(reader &r, oracle &o, uint32_t attr, size_t rec) {
  const std::vector<uint32_t> ifhs = handles(r);
  const uint32_t n = static_cast<uint32_t>(ifhs.size());
  std::vector<uint8_t> out(n * rec, 0xee);
  std::vector<uint32_t> codes(n, kUnset);
  const auto getter = attr == HOSTOS_IM_ATTR_MAC ? dnx_ether_ea_get_ifh_mac_bulk : dnx_ether_ea_get_bvi_data_bulk;
  if (!query_answered(getter(n, ifhs.data(), out.data(), codes.data()), o)) return;
  for (uint32_t i = 0; i < n; i++) {
    int32_t err = 0;
    const auto *v = o.entry(ifhs[i], attr, &err);
    const uint8_t *slot = &out[i * rec];
    if (v == nullptr || v->size() < rec) {
      if (codes[i] != 22) fail("a missing or short record was not refused with 22");
      for (size_t k = 0; k < rec; k++)
        if (slot[k] != 0xee) fail("a refused record was written");
    } else {
      if (codes[i] != kUnset) fail("a whole record was given a code");
      if (memcmp(slot, v->data(), rec) != 0) fail("a record is not the answer's first bytes");
    }
  }
}

void mtu_bulk(reader &r, oracle &o) {
  const std::vector<uint32_t> ifhs = handles(r);
  const uint32_t n = static_cast<uint32_t>(ifhs.size());
  std::vector<uint32_t> mtus(n, kUnset);
  if (!query_answered(dnx_ether_ea_get_mtu_bulk(n, ifhs.data(), mtus.data()), o)) return;
  for (uint32_t i = 0; i < n; i++) {
    int32_t err = 0;
    const auto *v = o.entry(ifhs[i], HOSTOS_IM_ATTR_MTU, &err);
    uint32_t want = kUnset;
    if (v != nullptr && v->size() >= 4) memcpy(&want, v->data(), 4);
    if (mtus[i] != want) fail("an MTU is not the answer's, or a short one was taken");
  }
}

void single_mac(reader &r, oracle &o) {
  const uint32_t ifh = kHandles[r.next() % kNumHandles];
  uint8_t mac[6];
  memset(mac, 0xee, sizeof mac);
  const uint32_t rc = dnx_ether_ea_get_ifh_mac(ifh, mac);
  int32_t err = o.take_query_failure();
  const std::vector<uint8_t> *v = err != 0 ? nullptr : o.entry(ifh, HOSTOS_IM_ATTR_MAC, &err);
  if (err != 0) {
    if (rc != static_cast<uint32_t>(err)) fail("the single MAC read did not answer the query's code");
    return;
  }
  if (rc != 0) fail("the single MAC read failed on a value");
  const bool whole = v->size() >= 6;
  for (size_t k = 0; k < 6; k++)
    if (mac[k] != (whole ? (*v)[k] : 0xee)) fail("the single MAC read took a short value or not the answer");
}

// Read straight into the caller's word: the answer padded or cut, as the manager hands it over; the card's table
// holds no MTU, so without an answer the read finds none.
void single_mtu(reader &r, const oracle &o) {
  const uint32_t ifh = kHandles[r.next() % kNumHandles];
  uint32_t mtu = kUnset;
  const uint32_t rc = dnx_eth_ea_get_mtu(ifh, &mtu);
  const auto *v = o.value(HOSTOS_IM_CALL_S_ATTR_QUERY, ifh, HOSTOS_IM_ATTR_MTU);
  if (v == nullptr) {
    if (rc != static_cast<uint32_t>(IMC_ERR_ABSENT) || mtu != kUnset) fail("an MTU without an answer was read");
    return;
  }
  uint32_t want = 0;
  if (!v->empty()) memcpy(&want, v->data(), v->size() < 4 ? v->size() : 4);
  if (rc != 0 || mtu != want) fail("the single MTU read is not the answer");
}

// ETM mode of ports (each asked), of sub-interfaces over a port (their parent asked) and of bundles (a local
// member asked): 1 only where the asked handle's answer has bit 0 of its first byte.
void etm_bulk(reader &r, const oracle &o) {
  const std::vector<uint32_t> ifhs = handles(r);
  const uint32_t n = static_cast<uint32_t>(ifhs.size());
  const uint8_t how = r.next() % 2;
  const uint32_t type = how == 0 ? ETHER_INTF_TYPE_PHYSICAL : ETHER_INTF_TYPE_L3_SUBIF_PHYSICAL;
  std::vector<eth_intf_policy_ext_type> plcys(n);
  for (uint32_t i = 0; i < n; i++) plcys[i].parent = kHandles[r.next() % kNumHandles];
  std::vector<uint32_t> etm(n, 0), codes(n, kUnset);
  const uint32_t rc =
      dnx_ether_ea_get_etm_mode_bulk(type, n, ifhs.data(), plcys.data(), nullptr, etm.data(), codes.data());
  if (rc != 0) fail("the ETM-mode bulk failed");
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t asked = how == 0 ? ifhs[i] : plcys[i].parent;
    const auto *v = o.value(HOSTOS_IM_CALL_PARENT_ATTR_LOOKUP, asked, HOSTOS_IM_ATTR_ETM);
    const bool known = asked != 0x0badf00d;  // the sub-interface and the BVI the create step makes are rows too
    if (v == nullptr && !known) {
      if (codes[i] != static_cast<uint32_t>(IMC_ERR_ABSENT) || etm[i] != 0) fail("an unknown handle's ETM mode");
      continue;
    }
    const uint32_t want = v != nullptr && !v->empty() && ((*v)[0] & 1) != 0 ? 1 : 0;
    if (codes[i] != kUnset || etm[i] != want) fail("an ETM mode is not the answer's");
  }
}

// A whole-query failure is left to whichever query comes first: forgotten, and the handles' failures armed again
// (clearing the query's any-key injection clears them all).
void forget_query_failure(oracle &o) {
  o.next_query_fails = 0;
  hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, HOSTOS_CTL_ANY, 0, 0, 0);
  for (const auto &[ifh, err] : o.entry_fails)
    hostos_im_ctl_fail(HOSTOS_IM_CALL_ATTR_QUERY, ifh, err, 0, HOSTOS_CTL_UNTIL_CLEARED);
}

// Through the host's slots: an L3 sub-interface of the bundle and a BVI, made and taken away again.
void create_delete(reader &r, oracle &o) {
  const uint16_t vlan = static_cast<uint16_t>(1 + r.next() % 200);
  const int snap = hostos_npuobj_ctl_snapshot();
  struct one {
    uint32_t type, ifh, parent;
  } const rows[] = {{ETHER_INTF_TYPE_L3_SUBIF_BUNDLE, kSub, kBundle}, {ETHER_INTF_TYPE_BVI, kBvi, 0}};
  for (const one &x : rows) {
    const hostos::ethea::policy_desc d = desc(x.type, x.parent, vlan);
    const hostos::ethea::encoded enc = hostos::ethea::encode(d);
    const eth_if_plcy_enc_type *plcy = enc.policy();
    eth_ea_idb_h_type idb = hostos_ethea_db_find(x.ifh);
    if (idb == nullptr)
      idb = hostos_ethea_db_add(x.ifh, x.type, x.parent != 0 ? hostos_ethea_db_find(x.parent) : nullptr);
    const eth_ea_ul_mbrs_type base{1, &kPorts[0]};
    uint32_t st = kUnset, ok = kUnset;
    eth_ea_pic_list_type pics{0, nullptr};
    const uint32_t rc = dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, x.type, 1, &st, &ok, &x.ifh, &idb, &plcy,
                                                    &base, &base, 0, &pics, nullptr, nullptr, nullptr);
    free(pics.pics);
    if (st == kUnset) fail("the create left a status unset");
    if (rc != 0 ? ok != 0 && ok != kUnset : ok != (st == 0 ? 1u : 0u)) fail("the create's good count");
    // The query the create made for this MAC: the parent's for the sub-interface, the BVI's own.
    if (rc == 0 && st == 0) {
      const uint32_t mac_of = x.parent != 0 ? x.parent : x.ifh;
      int32_t err = 0;
      const auto *v = o.entry(mac_of, HOSTOS_IM_ATTR_MAC, &err);
      // The field holds the six bytes in its low bytes, in order (this host is little-endian).
      uint8_t want[8] = {}, got[8] = {};
      if (v != nullptr && v->size() >= 6) memcpy(want, v->data(), 6);
      uint64_t field = ~0ull;
      if (hostos_npuobj_ctl_get(DPA_TABLE_ID_L3INTF, &x.ifh, 4, "l3a_mac_addr", 0, 0, &field) != 0)
        fail("a created sub-interface or BVI has no l3intf");
      memcpy(got, &field, sizeof field);
      if (memcmp(got, want, sizeof got) != 0) fail("a created l3intf does not carry the MAC the manager answered");
    }
    forget_query_failure(o);  // it went to the first query the create made, if any
    st = ok = kUnset;
    const uint32_t drc = dnx_eth_ea_policy_delete_v2(&dnx_vlan_ea_plat_conn, x.type, 1, &st, &ok, &x.ifh, &idb, &plcy,
                                                     &base, &base, 0);
    if (drc != 0 || st != 0) fail("the delete of what the create left did not answer 0");
    void *ctx = nullptr;
    if (eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) fail("a context outlived the delete");
  }
  if (vlanea_world::store_diff(snap) != "") fail("the store is not as it was before the create");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    ~ResetAfterInput() {
      teardown();
      hostos_ctl_reset_all();
    }
  } reset_after_input;
  if (!fuzzsupport::use_private_root("vlanea_im_answers")) fail("no run directory");
  hostos_root_reset();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  if (!world()) fail("the card could not be made");
  // The rows of what the create step makes: the bundle's sub-interface and the BVI.
  im_row(kSub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  hostos_im_intf bvi{};
  bvi.ifh = kBvi;
  snprintf(bvi.name, sizeof bvi.name, "BVI1");
  hostos_im_add(&bvi);

  oracle o;
  reader r{data, size};
  for (int steps = 0; steps < 24 && r.n > 0; steps++) {
    switch (r.next() % 9) {
      case 0: set_answer(r, o); break;
      case 1: set_failure(r, o); break;
      case 2: record_bulk(r, o, HOSTOS_IM_ATTR_MAC, 6); break;
      case 3: record_bulk(r, o, 4133, 32); break;
      case 4: mtu_bulk(r, o); break;
      case 5: single_mac(r, o); break;
      case 6: single_mtu(r, o); break;
      case 7: etm_bulk(r, o); break;
      default: create_delete(r, o); break;
    }
  }
  return 0;
}
