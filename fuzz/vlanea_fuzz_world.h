// The VLAN agent's card for its fuzz targets: L3 ports on NPUs 0-3, ports on NPUs 8 and 9 that are known and never
// created, a bundle with one member on NPU 0, a second bundle on NPU 3, a PWHE interface and two sub-interfaces of
// the first bundle, all made through the agent's create operation; and their teardown.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "hostos/im/im.h"
#include "hostos/sim/ethea/ethea_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/pidb/pidb_ctl.h"
#include "portcodes/portcodes.h"
#include "tests/vlanea/vlanea_world.h"
#include "vlanea_internal.h"

namespace vlanea_fuzz {

constexpr uint32_t kPorts[] = {0x01000100, 0x01000200, 0x01000300, 0x01000400};  // NPUs 0-3
constexpr uint32_t kFar8 = 0x01000800, kFar9 = 0x01000900;                          // known, never created
constexpr uint32_t kBundle = 0x02000100, kBundle2 = 0x02000200, kPwhe = 0x06000100;
constexpr uint32_t kL2Sub = 0x02001100, kL3Sub = 0x02001200;

// A sub-interface's PIDB record is the create's to make.
inline void im_row(uint32_t ifh, uint16_t type, uint8_t npu, uint32_t parent = 0) {
  // Value-initialised, so fields not set below stay zero.
  hostos_im_intf r{};
  r.ifh = ifh;
  snprintf(r.name, sizeof r.name, "If%08x", ifh);
  r.im_type = type;
  r.parent = parent;
  r.npu = npu;
  // The NPU goes above bit 8 and bits 8-15 of the handle go below it: 0x01000300 on NPU 2 gives
  // 0x203.
  r.local_port_id = (static_cast<uint32_t>(npu) << 8) | (ifh >> 8 & 0xff);
  r.has_cid = 1;
  r.cid = r.local_port_id;
  hostos_im_add(&r);
  if (parent != 0) return;
  hostos_pidb_seed(ifh);
  hostos_pidb_entry e{};
  if (hostos_pidb_get(ifh, &e) == 0) {
    // One bit per NPU, so NPU 3 gives 0x8. The range test is needed because shifting a 64-bit
    // value by 64 or more is undefined; such an NPU gets an empty mask.
    e.info.npu_mask = npu < 64 ? 1ull << npu : 0;
    hostos_pidb_put(&e);
  }
}

// A nonzero parent selects the sub-interface record; otherwise vlan is ignored. The fields set
// afterwards are the same for every interface, whichever record was chosen.
inline hostos::ethea::policy_desc desc(uint32_t type, uint32_t parent, uint16_t vlan) {
  hostos::ethea::policy_desc d =
      parent != 0 ? vlanea_world::sub_record(type, parent, vlan) : vlanea_world::main_record(type, false);
  d.valid = 0xefffd;
  d.mac = {0, 1, 2, 3, 4, 5};
  d.l3_mtu = 1500;
  return d;
}

// Handles in the order they were made, which teardown() walks to find the contexts to free.
inline std::vector<uint32_t> g_made;

// ifhs and descs run in parallel, so descs needs an entry for each handle; mbrs is null or has one
// list per handle. True only when the whole batch was made.
inline bool create(uint32_t type, std::vector<uint32_t> ifhs, const std::vector<hostos::ethea::policy_desc> &descs,
            const eth_ea_ul_mbrs_type *mbrs) {
  std::vector<hostos::ethea::encoded> enc;
  std::vector<const eth_if_plcy_enc_type *> plcys;
  std::vector<eth_ea_idb_h_type> idbs;
  for (size_t i = 0; i < ifhs.size(); i++) {
    enc.push_back(hostos::ethea::encode(descs[i]));
    // The parent is looked up here, so it has to be in the database from an earlier call.
    idbs.push_back(hostos_ethea_db_add(ifhs[i], type,
                                       descs[i].parent != 0 ? hostos_ethea_db_find(descs[i].parent) : nullptr));
    // Noted before the agent is called, so teardown also covers a create that fails halfway.
    g_made.push_back(ifhs[i]);
  }
  // A separate loop, because enc may move its elements while it grows and a pointer taken into one
  // would dangle.
  for (const auto &e : enc) plcys.push_back(e.policy());
  std::vector<uint32_t> st(ifhs.size(), 0);
  std::vector<eth_ea_pic_list_type> pics(ifhs.size(), eth_ea_pic_list_type{0, nullptr});
  uint32_t ok = 0;
  const uint32_t rc = dnx_eth_ea_policy_create_v2(&dnx_vlan_ea_plat_conn, type, static_cast<uint32_t>(ifhs.size()),
                                                  st.data(), &ok, ifhs.data(), idbs.data(), plcys.data(), mbrs, mbrs,
                                                  0, pics.data(), nullptr, nullptr, nullptr);
  // The lists start as null, so freeing one that the create never filled does nothing.
  for (auto &p : pics) free(p.pics);
  // A result of 0 is not enough: the good count must also equal the batch size.
  if (rc != 0 || ok != ifhs.size())
    fprintf(stderr, "vlanea fuzz world: create of type %u: 0x%x, first entry 0x%x\n", type, rc, st[0]);
  return rc == 0 && ok == ifhs.size();
}

// Stops at the first failure and leaves what was built so far to teardown().
inline bool world() {
  fwdlib_imc_attr_conn = nullptr;
  const uint32_t param = IMC_DB_SELECTOR_AGENT;
  if (imc_db_bind(reinterpret_cast<const imc_db_bind_info *>(&param), IMC_DB_KIND_4, &g_imc_conn_ctx) != 0) return false;
  vlanea::fwd_connected().store(1);
  for (uint32_t k = 0; k < 4; k++) {
    im_row(kPorts[k], 0, static_cast<uint8_t>(k));
    hostos_im_set_pic(kPorts[k], 0x5);
  }
  im_row(kFar8, 0, 8);
  im_row(kFar9, 0, 9);
  if (!create(1, {kPorts[0], kPorts[1], kPorts[2], kPorts[3]},
              {desc(1, 0, 0), desc(1, 0, 0), desc(1, 0, 0), desc(1, 0, 0)}, nullptr))
    return false;
  im_row(kBundle, HOSTOS_IM_TYPE_BUNDLE, 0);
  im_row(kBundle2, HOSTOS_IM_TYPE_BUNDLE, 3);
  hostos_im_bundle_add_member(kBundle, kPorts[0], 3);
  hostos_im_bundle_add_member(kBundle2, kPorts[3], 3);
  // Entry i lists the members of the i-th bundle in the call below.
  const eth_ea_ul_mbrs_type bm[] = {{1, &kPorts[0]}, {1, &kPorts[3]}};
  if (!create(4, {kBundle, kBundle2}, {desc(4, 0, 0), desc(4, 0, 0)}, bm)) return false;
  im_row(kPwhe, HOSTOS_IM_TYPE_VIRTUAL, 1);
  const eth_ea_ul_mbrs_type pm[] = {{1, &kPorts[1]}};
  if (!create(11, {kPwhe}, {desc(11, 0, 0)}, pm)) return false;
  im_row(kL2Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  im_row(kL3Sub, HOSTOS_IM_TYPE_SUBINTF, 0, kBundle);
  // A sub-interface is given its bundle's member, the port on NPU 0.
  const eth_ea_ul_mbrs_type base[] = {{1, &kPorts[0]}};
  return create(5, {kL2Sub}, {desc(5, kBundle, 10)}, base) && create(6, {kL3Sub}, {desc(6, kBundle, 20)}, base);
}

inline void teardown() {
  for (uint32_t ifh : g_made) {
    eth_ea_idb_h_type idb = hostos_ethea_db_find(ifh);
    void *ctx = nullptr;
    // A handle may have no database entry or no context if its create failed.
    if (idb != nullptr && eth_ea_db_get_plat_ctx_ptr(idb, &ctx) == 0 && ctx != nullptr) {
      free(ctx);
      // Cleared so that the database keeps no pointer to freed memory.
      eth_ea_db_set_plat_ctx_ptr(idb, nullptr);
    }
  }
  g_made.clear();
  if (g_imc_conn_ctx != nullptr) imc_db_unbind(g_imc_conn_ctx, 0);
  g_imc_conn_ctx = nullptr;
  vlanea::fwd_connected().store(0);
  dnx_ether_ea_ltrace_close();
}

// The input, byte by byte and in little-endian words: zeros past its end.
struct reader {
  // Borrowed from the caller, whose buffer must outlive the reader.
  const uint8_t *p;
  size_t n;
  uint8_t next() {
    if (n == 0) return 0;
    n--;
    return *p++;
  }
  uint32_t word() {
    uint32_t v = 0;
    // The cast comes before the shift because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int. With only bytes 1 and 2 left, the word is 0x00000201.
    for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(next()) << (8 * i);
    return v;
  }
};

}  // namespace vlanea_fuzz
