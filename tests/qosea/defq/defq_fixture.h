// The world of the default-queue and rate-profile cases: contexts, window, a main interface, two sub-interfaces.
#pragma once

#include <string.h>

#include "hostos/platform/platform.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "qosea_defq.h"
#include "qosea_fixture.h"
#include "qosea_tm.h"
#include "qosea_tm_store.h"
#include "qosea_world.h"

// Sets up and clears the state that the cases share. SetUp runs the base fixture, clears the
// connection pointer and the TM state, then brings the world up before it registers interfaces in
// it; TearDown goes back in the opposite order. The static helpers build create requests, arm
// store failures and read a port's profile handles.
extern "C" void *fwdlib_imc_attr_conn;

namespace defqtest {

using namespace qoseatest;

constexpr uint32_t kMain = 0x3000, kSub = 0x3001, kSub2 = 0x3002, kMain2 = 0x3010;

class DefqTest : public QoseaTest {
 protected:
  void SetUp() override {
    QoseaTest::SetUp();
    fwdlib_imc_attr_conn = nullptr;
    qosea_tm_reset_for_test();
    ASSERT_EQ(world_up(), 0u);
    world_intf(kMain, "HundredGigE0/0/0/1", 1, 0);
    world_intf(kMain2, "HundredGigE0/0/0/2", 1, 0);
    world_intf(kSub, "HundredGigE0/0/0/1.1", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
    world_intf(kSub2, "HundredGigE0/0/0/1.2", HOSTOS_IM_TYPE_SUBINTF, 0, kMain);
  }
  void TearDown() override {
    qosea_tm_reset_for_test();
    world_down();
    QoseaTest::TearDown();
  }
  // Fields not set here stay zero, npu, core and local_voq_switching among them, so a case sets
  // only what it varies.
  static dpa_qosea_voq_create_req request(uint32_t ifh, uint32_t speed = 10000) {
    dpa_qosea_voq_create_req r;
    memset(&r, 0, sizeof r);
    r.ifh = ifh;
    r.rack = 0;
    r.slot = 3;
    r.max_bw_kbps = speed;
    r.port = 5;
    r.sys_port = 77;
    r.pp_port = 8;
    if (ifh == kSub || ifh == kSub2) {
      r.parent_ifh = kMain;
      r.parent_flag = 1;
    }
    return r;
  }
  // The failed assertion returns from this helper only; the calling case runs on.
  template <class K>
  static void fail(const char *table, int oper, const K &key, uint32_t err, int count = 1) {
    ASSERT_EQ(hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(tm_table(table), oper),
                                     hostos_npuobj_ctl_key(tm_table(table), &key, sizeof key), (int)err, 0, count),
              0);
  }
  // Classes count from 0 but the handle fields from 1: cos 7 reads tmrateprofile_refhdl8.
  static uint64_t ref(uint32_t ifh, uint32_t cos, uint32_t aggr = 0, uint64_t spi = 0) {
    char f[32];
    snprintf(f, sizeof f, "tmrateprofile_refhdl%u", cos + 1);
    return tm_field("tmport", port_key(ifh, aggr, spi), f);
  }
};

}  // namespace defqtest
