// The punt-header library's test world: a fresh process's library state over reset stand-ins, the card in
// native mode, and frames built field by field at their wire bit positions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "hostos_test.h"
#include "punthdr/punthdr.h"
#include "punthdr_internal.h"
#include "punt_frames.h"

namespace punthdr_test {

// Gives the punt-header tests a fixture with known properties and a one-call way to parse a frame.
// The constants are the bounds of inlif banks 20 and 25, which PuntWorld::SetUp writes into the
// simulated system properties before init. Tests then compare inlifs against the same constants.
inline constexpr uint32_t kTermMin = 1000, kTermMax = 1999, kBank25Min = 3000, kBank25Max = 3999;

// A context over exactly the frame's bytes.
struct ctx_box {
  spp_ctx *ctx;
  explicit ctx_box(const std::vector<uint8_t> &frame, uint32_t headroom = 64)
      : ctx(hostos_spp_ctx_new(frame.data(), uint32_t(frame.size()), headroom)) {}
  ~ctx_box() { hostos_spp_ctx_free(ctx); }
  // The box owns its context, and a copy would free the same context twice.
  ctx_box(const ctx_box &) = delete;
  ctx_box &operator=(const ctx_box &) = delete;
};

class PuntWorld : public lctest::HostosTest {
 protected:
  void SetUp() override {
    lctest::HostosTest::SetUp();
    // The order matters: the base fixture resets the simulation, this call drops library state
    // from earlier tests, and the properties are in place before dnx_fwd_parse_init reads them.
    punthdr::reset_state();
    ASSERT_EQ(0, hostos_platform_set("native_mode", "1"));
    ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_20_min", kTermMin));
    ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_20_max", kTermMax));
    ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_25_min", kBank25Min));
    ASSERT_EQ(0, hostos_syspro_set("grid_get_inlif_res_pool_bank_25_max", kBank25Max));
    ASSERT_EQ(0, hostos_syspro_set("config_get_udh_hdr_support", 0));
    ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_lb_ext_hdr_enabled", 0));
    ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_stacking_hdr_enabled", 0));
    ASSERT_EQ(0, hostos_syspro_set("config_get_ftmh_dsp_ext_hdr_enabled", 0));
    ASSERT_EQ(0, dnx_fwd_parse_init());
  }
  void TearDown() override {
    // Drops the settings and caches filled from this test's properties, so that a later test in
    // the process does not see them.
    punthdr::reset_state();
    lctest::HostosTest::TearDown();
  }
  int parse(const std::vector<uint8_t> &frame, dnx_fwd_punt_info *rec) {
    ctx_box box(frame);
    const int rc = dnx_fwd_parse_punt_bcm_system_header_iov(box.ctx, rec, nullptr);
    // The box frees its context on return, so the timestamps are copied out here for the tests to
    // read.
    last_ts = box.ctx->timestamp;
    std::memcpy(last_oam_ts, box.ctx->oam_ts, sizeof last_oam_ts);
    return rc;
  }
  uint64_t last_ts = 0;
  uint8_t last_oam_ts[6] = {};
};

}  // namespace punthdr_test
