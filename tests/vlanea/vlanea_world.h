// A small world for the VLAN agent's create and delete, made on the stand-ins as the platform leaves it before the
// agent creates anything: ports, PIDB records, sub-interfaces and BVIs the interface manager knows. Shared by the
// end-to-end tests, the create-and-delete fuzz mode and benchmark. Each answers 0 or the first stand-in error.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/portmapper/portmapper.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/fwd/fwd_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"

namespace vlanea_world {

// The records of port-mapper message i as the stand-in captured it (none for a message past the end).
inline std::vector<dpa_pm_producer_rec> pm_records(size_t i) {
  std::vector<uint8_t> buf(64 * PM_PRODUCER_REC_SIZE);
  uint16_t dest = 0;
  const int64_t n = hostos_portmapper_sent_get(i, &dest, buf.data(), buf.size());
  std::vector<dpa_pm_producer_rec> out(n > 0 ? static_cast<size_t>(n) / PM_PRODUCER_REC_SIZE : 0);
  if (!out.empty()) memcpy(out.data(), buf.data(), out.size() * PM_PRODUCER_REC_SIZE);
  return out;
}

// The port-mapper messages sent since message `from`: each one's operation and the handles its records name (the
// sub-interface's where there is one, else the port's).
inline std::vector<std::pair<uint8_t, std::vector<uint32_t>>> pm_since(size_t from) {
  std::vector<std::pair<uint8_t, std::vector<uint32_t>>> out;
  for (size_t i = from; i < hostos_portmapper_sent(); i++) {
    std::pair<uint8_t, std::vector<uint32_t>> m{0, {}};
    for (const dpa_pm_producer_rec &r : pm_records(i)) {
      m.first = r.oper;
      m.second.push_back(r.sub_ifh != 0 ? r.sub_ifh : r.port_ifh);
    }
    out.push_back(m);
  }
  return out;
}

// The store's changes since snapshot snap, one line each ("" when there are none).
inline std::string store_diff(int snap) {
  std::vector<char> buf(1 << 16);
  if (hostos_npuobj_ctl_diff(snap, buf.data(), buf.size()) < 0) return "? no such snapshot";
  return buf.data();
}

// Whether the store holds an object of a table keyed by an interface handle.
inline bool has_object(uint32_t table, uint32_t ifh) {
  uint64_t hdl = 0;
  uint32_t uses = 0;
  return hostos_npuobj_ctl_object(table, &ifh, 4, &hdl, &uses) == 0;
}

// One VLAN-range object of the store: its port, its VLANs, its list (inner 1) and the sub-interface that owns it.
struct range_obj {
  uint32_t member;
  uint16_t low, high;
  uint8_t inner;
  uint32_t owner;
  bool operator==(const range_obj &o) const {
    return member == o.member && low == o.low && high == o.high && inner == o.inner && owner == o.owner;
  }
};

inline std::ostream &operator<<(std::ostream &os, const range_obj &r) {
  return os << "{member 0x" << std::hex << r.member << std::dec << ", " << r.low << "-" << r.high << ", inner "
            << int{r.inner} << ", owner 0x" << std::hex << r.owner << std::dec << "}";
}

// Every VLAN-range object of the store, in the store's key order.
inline std::vector<range_obj> range_objects() {
  std::vector<range_obj> out;
  dpa_l2vlanrange *o = dpa_l2vlanrange_ctor();
  if (o == nullptr) return out;
  for (int rc = dpa_l2vlanrange_get_first(o); rc == 0; rc = dpa_l2vlanrange_get_next(o)) {
    dpa_l2vlanrange_key k{};
    range_obj r{};
    dpa_l2vlanrange_get_key(o, &k);
    dpa_l2vlanrange_get_owner_intf(o, &r.owner);
    r.member = static_cast<uint32_t>(k.range & 0xffffffff);
    r.low = static_cast<uint16_t>(k.range >> 32);
    r.high = static_cast<uint16_t>(k.range >> 48);
    r.inner = k.inner;
    out.push_back(r);
  }
  dpa_l2vlanrange_dtor(o);
  return out;
}

// One pair per record: operation and handle (the sub-interface's, else the port's, else the bundle's) of every port-mapper record sent
// since message `from`.
inline std::vector<std::pair<uint8_t, uint32_t>> pm_records_since(size_t from) {
  std::vector<std::pair<uint8_t, uint32_t>> out;
  for (size_t i = from; i < hostos_portmapper_sent(); i++)
    for (const dpa_pm_producer_rec &r : pm_records(i))
      out.emplace_back(r.oper, r.sub_ifh != 0 ? r.sub_ifh : r.port_ifh != 0 ? r.port_ifh : r.bundle_ifh);
  return out;
}

// The record of a main interface as the host's decoder leaves it (no MAC), L2 or not.
inline hostos::ethea::policy_desc main_record(uint32_t type, bool l2) {
  hostos::ethea::policy_desc d;
  d.valid = 0xefffd & ~0x20u;
  d.intf_type = type;
  d.flags = l2 ? 0x2 : 0;
  d.tunnel_etype = 0x8100;
  return d;
}

// The record of a sub-interface matching one dot1q tag (L2 for types 2 and 5).
inline hostos::ethea::policy_desc sub_record(uint32_t type, uint32_t parent, uint16_t vlan) {
  hostos::ethea::policy_desc d;
  d.valid = 0xefffd & ~0x20u;
  d.intf_type = type;
  d.flags = (type == 2 || type == 5) ? 0x2 : 0;
  d.encap = 1;
  d.tag_count = 1;
  d.outer = {0x8100, vlan};
  d.parent = parent;
  d.admin_up = 1;
  return d;
}

// One batch as the host hands it over: the encoded records, their host-database records (made where missing), a
// status per interface (`status` each) and the member lists a test adds.
struct host_batch {
  uint32_t type = 0;
  std::vector<uint32_t> ifhs;
  std::vector<hostos::ethea::encoded> enc;
  std::vector<const eth_if_plcy_enc_type *> plcys;
  std::vector<eth_ea_idb_h_type> idbs;
  std::vector<uint32_t> status;
  std::vector<eth_ea_ul_mbrs_type> mbrs;
  uint32_t ok = 0xdead;
};
inline host_batch make_batch(uint32_t type, const std::vector<std::pair<uint32_t, hostos::ethea::policy_desc>> &rows,
                             uint32_t status = 0xdead) {
  host_batch b;
  b.type = type;
  for (const auto &[ifh, d] : rows) {
    b.ifhs.push_back(ifh);
    b.enc.push_back(hostos::ethea::encode(d));
    eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
    if (idb == nullptr) idb = hostos_ethea_db_add(ifh, type, nullptr);
    b.idbs.push_back(idb);
  }
  for (const auto &e : b.enc) b.plcys.push_back(e.policy());
  b.status.assign(rows.size(), status);
  return b;
}

// A PIDB record (and an interface-manager row when there is none) with its NPUs and gport.
inline int record(uint32_t ifh, uint64_t mask, uint32_t parent = 0, uint32_t gport = 0) {
  hostos_im_intf r{};
  if (hostos_im_get(ifh, &r) != 0) {
    r.ifh = ifh;
    r.parent = parent;
    if (const int rc = hostos_im_add(&r); rc != 0) return rc;
  }
  if (const int rc = hostos_pidb_seed(ifh); rc != 0 && rc != 17) return rc;
  hostos_pidb_entry e{};
  if (const int rc = hostos_pidb_get(ifh, &e); rc != 0) return rc;
  e.info.npu_mask = mask;
  e.info.gport = gport;
  return hostos_pidb_put(&e);
}

// A port: its name, cid (unit << 8) | PP port and PIC, its PIDB record; with_l2port when it is already someone's
// parent (its l2port made by the platform).
inline int port(uint32_t ifh, uint8_t unit, uint8_t pp, uint64_t mask, bool with_l2port = false, uint32_t gport = 0) {
  hostos_im_intf r{};
  r.ifh = ifh;
  std::snprintf(r.name, sizeof r.name, "HundredGigE0_0_0_%u", pp);
  r.local_port_id = (static_cast<uint32_t>(unit) << 8) | pp;
  r.has_cid = 1;
  r.cid = r.local_port_id;
  r.npu = unit;
  if (const int rc = hostos_im_add(&r); rc != 0) return rc;
  if (const int rc = hostos_im_set_pic(ifh, 0x5); rc != 0) return rc;
  if (const int rc = record(ifh, mask, 0, gport); rc != 0) return rc;
  if (!with_l2port) return 0;
  const uint32_t contains = 2;
  return hostos_npuobj_ctl_put(DPA_TABLE_ID_L2PORT, &ifh, 4, "l2_port_contains", 0, &contains, 4);
}

// A sub-interface the interface manager knows; its PIDB record is the create's to make.
inline int child(uint32_t ifh, uint32_t parent) {
  hostos_im_intf r{};
  r.ifh = ifh;
  r.parent = parent;
  return hostos_im_add(&r);
}

// A BVI with its bridge-domain data: the bridge-domain port its port-mapper record names, and two ids.
inline int bvi(uint32_t ifh, uint16_t bd, uint32_t id, uint32_t bd_port = 0) {
  hostos_im_intf r{};
  r.ifh = ifh;
  if (const int rc = hostos_im_add(&r); rc != 0) return rc;
  uint8_t a[32] = {};
  std::memcpy(a, &bd_port, 4);
  std::memcpy(a + 4, &bd, 2);
  std::memcpy(a + 8, &id, 4);
  return hostos_im_set_attr(ifh, 4133, a, 32);
}

// The forwarder of a plug-in the harness has just bound connects: its registration awaited, the connect event
// delivered and awaited as the plug-in sees it. 0, the delivery's code, or ETIMEDOUT.
inline int connect_forwarder() {
  const auto eventually = [](auto cond) {
    for (int i = 0; i < 2000 && !cond(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return cond();
  };
  if (!eventually([] { return hostos_fwd_registered("DNX VLAN EA", nullptr) == 1; })) return ETIMEDOUT;
  if (const int rc = hostos_fwd_deliver("DNX VLAN EA", 0x1000); rc != 0) return rc;
  const auto *connected = static_cast<const uint32_t *>(hostos_ethea_sym("vlan_ea_fwd_connected"));
  if (connected == nullptr) return ENOENT;
  return eventually([connected] { return __atomic_load_n(connected, __ATOMIC_SEQ_CST) == 1; }) ? 0 : ETIMEDOUT;
}

}  // namespace vlanea_world
