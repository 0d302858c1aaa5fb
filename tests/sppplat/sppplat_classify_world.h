// The classify node's test world: the plug-in registered on a native-mode card, punted frames built field by
// field, handed to "velkor/classify" through the host's dispatcher, and read where its next nodes received them.
#pragma once

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "punt_frames.h"
#include "sppplat_world.h"

namespace sppplat_test {

using punthdr_test::j2_frame;

inline constexpr const char *kClassify = "velkor/classify";
inline constexpr const char *kNexts[] = {"client/punt",  "drop",        "copp_sampler", "cfm_off_rx_node", "cfm_spp_pd",
                                         "ptp_off_rx_node", "pkt_classrx", "pd_span_file", "socket/tx"};
// The frame builder's defaults: rack 1, slot 2, unit 0, system port 0x123, in-LIF 0x77, forwarding domain 0x55.
inline constexpr uint32_t kSlot = 2, kSysport = 0x123, kLif = 0x77, kRif = 0x55;

// What one packet came out as.
struct outcome {
  std::string next;      // the next node that received it ("" when none did)
  spp_ctx *ctx = nullptr;
};

class Classify : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "1"));
    for (auto [k, v] : {std::pair{"grid_get_inlif_res_pool_bank_20_min", 1000}, {"grid_get_inlif_res_pool_bank_20_max", 1999},
                        {"grid_get_inlif_res_pool_bank_25_min", 3000}, {"grid_get_inlif_res_pool_bank_25_max", 3999},
                        {"grid_get_rif_vsi_pool_start", 4000}, {"config_get_udh_hdr_support", 0},
                        {"config_get_ftmh_lb_ext_hdr_enabled", 0}, {"config_get_ftmh_stacking_hdr_enabled", 0},
                        {"config_get_ftmh_dsp_ext_hdr_enabled", 0}})
      ASSERT_EQ(0, hostos_syspro_set(k, v));
  }

  // A trapped packet behind the NPU carrier (type 0x876E) with an Ethernet frame of ethertype behind its headers.
  static j2_frame trapped(uint32_t trap_id, uint32_t qualifier = 5, uint16_t ethertype = 0x0800) {
    j2_frame f;
    f.carrier_type = 0x876E;
    f.trap_id = trap_id;
    f.qualifier = qualifier;
    f.after = punthdr_test::eth_ipv4(ethertype);
    return f;
  }
  // A packet of the NPU's CPU port: carrier 0x876E, the 64-byte CPU header (reason, handles, byte 9, bytes 10-11,
  // mode byte 13, byte 16) and a payload.
  struct cpu_frame {
    uint16_t reason = 0;
    uint32_t ifh = 0x1000, handle20 = 0;
    uint8_t byte9 = 0, mode = 0, byte16 = 0;
    uint16_t value = 0;
    std::vector<uint8_t> payload = std::vector<uint8_t>(40, 0xAB);
    std::vector<uint8_t> build() const {
      std::vector<uint8_t> b(14 + 64, 0);
      b[12] = 0x87;
      b[13] = 0x6E;
      static constexpr uint8_t kMark[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x43, 0x50, 0x55, 0x48};
      std::memcpy(b.data() + 14, kMark, 8);
      uint8_t *h = b.data() + 14;
      h[9] = byte9;
      h[10] = uint8_t(value >> 8);
      h[11] = uint8_t(value);
      h[13] = mode;
      h[16] = byte16;
      for (int i = 0; i < 4; i++) h[20 + i] = uint8_t(handle20 >> (24 - 8 * i));
      h[24] = uint8_t(reason >> 8);
      h[25] = uint8_t(reason);
      for (int i = 0; i < 4; i++) h[28 + i] = uint8_t(ifh >> (24 - 8 * i));
      b.insert(b.end(), payload.begin(), payload.end());
      return b;
    }
  };

  // A punt entry answering handle A (and B, C) for the frame builder's key, or another.
  static void seed(uint32_t a, uint32_t b = 0, uint32_t c = 0, uint16_t kind = 0, uint16_t lif = kLif,
                   uint16_t rif = kRif, uint32_t sysport = kSysport, uint32_t slot = kSlot) {
    dpa_pmdb_punt_entry e{};
    e.key = dpa_pmdb_punt_key{slot, sysport, lif, rif, 0};
    e.result.ifh_a = a;
    e.result.ifh_b = b;
    e.result.ifh_c = c;
    e.result.kind = kind;
    e.result.vlan = 0x64;
    e.result.fwd_domain = 0x99;
    ASSERT_EQ(0, hostos_portmapper_punt_add(&e));
  }

  // Runs frames through the host's dispatcher on packet thread 0 until every one reached a next node.
  static std::vector<outcome> run(const std::vector<std::vector<uint8_t>> &frames, uint8_t kind = 0) {
    std::vector<spp_ctx *> ctxs;
    for (const auto &f : frames) {
      spp_ctx *c = hostos_spp_ctx_new(f.data(), uint32_t(f.size()), 64);
      c->kind = kind;
      ctxs.push_back(c);
    }
    size_t before[9];
    for (int i = 0; i < 9; i++) before[i] = hostos_spp_sink_count(kNexts[i]);
    EXPECT_EQ(0, hostos_spp_frame_in(0, kClassify, ctxs.data(), uint32_t(ctxs.size())));
    for (int round = 0; round < 8; round++) hostos_spp_dispatch_round();
    std::vector<outcome> out(ctxs.size());
    for (int i = 0; i < 9; i++)
      for (size_t k = before[i]; k < hostos_spp_sink_count(kNexts[i]); k++) {
        spp_ctx *c = hostos_spp_sink_ctx(kNexts[i], k);
        for (size_t j = 0; j < ctxs.size(); j++)
          if (ctxs[j] == c) out[j] = outcome{kNexts[i], c};
      }
    return out;
  }
  static outcome one(const std::vector<uint8_t> &frame, uint8_t kind = 0) { return run({frame}, kind)[0]; }

  static uint64_t counter(uint32_t i) { return hostos_spp_node(kClassify)->counters[i]; }
  // Every counter is zero but those listed.
  static void only(const std::vector<std::pair<uint32_t, uint64_t>> &want) {
    spp_node *n = hostos_spp_node(kClassify);
    for (uint32_t i = 0; i < n->n_counters; i++) {
      uint64_t expect = 0;
      for (auto [k, v] : want)
        if (k == i) expect = v;
      EXPECT_EQ(expect, n->counters[i]) << i << " " << hostos_spp_counter_name(kClassify, i);
    }
  }
  static void zero_counters() {
    spp_node *n = hostos_spp_node(kClassify);
    for (uint32_t i = 0; i < n->n_counters; i++) n->counters[i] = 0;
  }
  static std::vector<hostos_pm_lookup> lookups() {
    std::vector<hostos_pm_lookup> v;
    hostos_pm_lookup l;
    for (size_t i = 0; hostos_portmapper_lookup_at(i, &l) == 0; i++) v.push_back(l);
    return v;
  }
};

}  // namespace sppplat_test
