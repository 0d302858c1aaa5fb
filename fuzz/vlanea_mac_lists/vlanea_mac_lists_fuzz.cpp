// The host's MAC lists are outside input: any order, duplicates, ordinary MACs, more VRIDs than the card holds,
// HSRP version 2 edges, permit flips, and lists that do not match what the interface had. The bytes drive a
// sequence of slot-17 calls over three L3 interfaces (a bundle over two NPUs among them) with L3 sub-interfaces;
// after every call the virtual-MAC database keeps its invariants, every VRID table's reference count matches its
// array, the good count is the number of interfaces left at 0, and the result is that of the last interface.
//
// Input: a settings byte (bit 0 VRRP scale, bit 1 second-generation ASIC), then calls. A call is a byte (bits 0-2
// the interfaces in the batch, bit 3 best effort, bit 4 the old lists are what the host last gave with success,
// bit 5 the NPU refuses the first interface's update, bit 6 a missing list pointer for the first interface), then
// per interface of the batch a new count, an old count unless bit 4, and the new and then old 7-byte entries
// (counts are cut to the bytes left).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "vlanea_internal.h"

namespace {

constexpr uint32_t kNpus = 2;
struct world_intf {
  uint32_t ifh, type;
  uint64_t mask;
  eth_ea_idb_h_type idb;
  std::vector<uint8_t> host_list;  // what the host last gave with success
};

uint8_t ctx_l3[4] = {0, 0, 0, 0};

void record(uint32_t ifh, uint32_t parent, uint64_t mask) {
  hostos_im_intf r{};
  r.ifh = ifh;
  r.parent = parent;
  hostos_im_add(&r);
  hostos_pidb_seed(ifh);
  hostos_pidb_entry e{};
  if (hostos_pidb_get(ifh, &e) != 0) return;
  e.info.npu_mask = mask;
  hostos_pidb_put(&e);
}

std::vector<world_intf> make_world() {
  std::vector<world_intf> w = {{0x100, ETHER_INTF_TYPE_PHYSICAL, 0x1, nullptr, {}},
                               {0x200, ETHER_INTF_TYPE_PHYSICAL, 0x2, nullptr, {}},
                               {0x300, ETHER_INTF_TYPE_BUNDLE, 0x3, nullptr, {}}};
  for (world_intf &i : w) {
    record(i.ifh, 0, i.mask);
    i.idb = hostos_ethea_db_add(i.ifh, i.type, nullptr);
    eth_ea_db_set_plat_ctx_ptr(i.idb, ctx_l3);
    const uint32_t sub = i.ifh + 1;
    record(sub, i.ifh, i.mask);
    eth_ea_idb_h_type s = hostos_ethea_db_add(sub, 3, i.idb);
    eth_ea_db_set_plat_ctx_ptr(s, ctx_l3);
    hostos_npuobj_ctl_put(DPA_TABLE_ID_FHRP, &sub, 4, "npu_mask", 0, &i.mask, 8);
  }
  return w;
}

void check_table(uint32_t ifh) {
  ofa::object<dpa_fhrp> o;
  if (!o) return;
  dpa_fhrp_set_key(o.get(), ifh);
  if (dpa_fhrp_get(o.get()) != 0) return;
  fhrp_vrid_array a{};
  uint16_t ref = 0;
  if (dpa_fhrp_get_fhrp_vrid_array(o.get(), reinterpret_cast<uint8_t *>(&a), sizeof a) != 0) return;
  dpa_fhrp_get_vrid_ref_cnt(o.get(), &ref);
  if (!dnx_vrrp_array_check(a, ref).empty()) __builtin_trap();
}

struct reader {
  const uint8_t *p;
  size_t left;
  bool byte(uint8_t &out) {
    if (left == 0) return false;
    out = *p++;
    left--;
    return true;
  }
  std::vector<uint8_t> entries(uint32_t count) {
    const size_t n = count * sizeof(fhrp_mac_entry) < left ? count * sizeof(fhrp_mac_entry)
                                                            : left / sizeof(fhrp_mac_entry) * sizeof(fhrp_mac_entry);
    std::vector<uint8_t> out(p, p + n);
    p += n;
    left -= n;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  reader in{data, size};
  uint8_t settings = 0;
  if (!in.byte(settings)) return 0;
  hostos_syspro_set("config_get_max_num_npus", kNpus);
  hostos_platform_set("gen2", settings & 2 ? "1" : "0");
  const uint32_t key = 0, scale = settings & 1;
  hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, 4, "vrrp_scale_enable", 0, &scale, 4);
  dnx_vrrp_ctx.npu_ctx = static_cast<uint8_t *>(calloc(kNpus, VLANEA_VRRP_CTX_SIZE));
  dnx_vrrp_ctx.initialised = 1;
  dnx_vrrp_forget();
  std::vector<world_intf> world = make_world();

  uint8_t head = 0;
  for (int calls = 0; calls < 64 && in.byte(head); calls++) {
    std::vector<world_intf *> batch;
    for (uint32_t k = 0; k < 3; k++)
      if (head & (1u << k)) batch.push_back(&world[k]);
    if (batch.empty()) continue;
    const bool host_old = head & 0x10;
    std::vector<std::vector<uint8_t>> news, olds;
    for (world_intf *w : batch) {
      uint8_t nc = 0, oc = 0;
      in.byte(nc);
      if (!host_old) in.byte(oc);
      news.push_back(in.entries(nc));
      olds.push_back(host_old ? w->host_list : in.entries(oc));
    }
    std::vector<uint32_t> status(batch.size(), 0), ifhs, ncs, ocs;
    std::vector<eth_ea_idb_h_type> idbs;
    std::vector<const uint8_t *> nls, ols;
    for (size_t k = 0; k < batch.size(); k++) {
      ifhs.push_back(batch[k]->ifh);
      idbs.push_back(batch[k]->idb);
      ncs.push_back(static_cast<uint32_t>(news[k].size() / sizeof(fhrp_mac_entry)));
      ocs.push_back(static_cast<uint32_t>(olds[k].size() / sizeof(fhrp_mac_entry)));
      nls.push_back(news[k].empty() ? nullptr : news[k].data());
      ols.push_back(olds[k].empty() ? nullptr : olds[k].data());
    }
    if (head & 0x40) {
      nls[0] = nullptr;
      ncs[0] = ncs[0] == 0 ? 1 : ncs[0];
    }
    if (head & 0x20)
      hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE),
                             hostos_npuobj_ctl_key(DPA_TABLE_ID_FHRP, &ifhs[0], 4), 5, 0, 1);
    uint32_t ok = 0xdead;
    const uint32_t rc = dnx_eth_ea_intf_mac_update(&dnx_vlan_ea_plat_conn, batch[0]->type == ETHER_INTF_TYPE_BUNDLE
                                                                                ? ETHER_INTF_TYPE_BUNDLE
                                                                                : ETHER_INTF_TYPE_PHYSICAL,
                                                   static_cast<uint32_t>(batch.size()), status.data(), &ok,
                                                   ifhs.data(), idbs.data(), ncs.data(), nls.data(), ocs.data(),
                                                   ols.data(), head & 0x08 ? 1 : 0);
    uint32_t zeros = 0;
    for (uint32_t s : status) zeros += s == 0 ? 1 : 0;
    if (ok != zeros || rc != status.back()) __builtin_trap();
    if (!dnx_vrrp_db_check().empty()) __builtin_trap();
    for (size_t k = 0; k < batch.size(); k++) {
      check_table(batch[k]->ifh);
      if (status[k] == 0 && !(head & 0x40 && k == 0)) batch[k]->host_list = news[k];
    }
    hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(DPA_TABLE_ID_FHRP, HOSTOS_NPUOBJ_UPDATE), HOSTOS_CTL_ANY, 0, 0, 0);
  }
  dnx_ether_ea_lib_threads_stop();  // frees the contexts and forgets the card-wide table
  hostos_ctl_reset_all();
  return 0;
}
