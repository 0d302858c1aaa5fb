// The shipped libqosea.so as its host uses it: loaded with dlopen, its entry called once on the host's event
// manager, then driven by client messages on that manager. One process per scenario, as one host runs one agent.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/msg/msg_ctl.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"
#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/syslog/syslog_ctl.h"
#include "hostos_test.h"
#include "qosea_fixture.h"

namespace {

using qoseatest::QoseaTest;

constexpr const char *kChannel = "/dev/qosea_host_harness";

#define HOST_CHECK(cond, code)                                   \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "host check failed: %s (%d)\n", #cond, code); \
      return code;                                               \
    }                                                            \
  } while (0)

using init_fn = uint32_t (*)(void *);

// Loads the library as the host does and runs its entry on a fresh manager; the manager comes back in *evm.
uint32_t host_start(void **lib, void **evm) {
  *lib = dlopen(QOSEA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (*lib == nullptr) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return ~0u;
  }
  auto init = reinterpret_cast<init_fn>(dlsym(*lib, "dpa_qosea_init"));
  if (init == nullptr) return ~1u;
  *evm = hostos_evm_new(kChannel);
  return init(*evm);
}

std::string last_init_error() {
  std::string last;
  for (size_t i = 0; i < syslog_ctl_count(); ++i) {
    syslog_ctl_msg m{};
    if (syslog_ctl_get(i, &m) == 0 && strcmp(m.mnemonic, "INIT_ERROR") == 0) last = m.text;
  }
  return last;
}

int notified(uint32_t) { return 0; }

LC_CHILD(qosea_host_fresh) {
  hostos_ctl_reset_all();
  qoseatest::use_card();
  void *lib = nullptr, *evm = nullptr;
  HOST_CHECK(host_start(&lib, &evm) == 0, 1);
  // The NPU tables of the agent's VOQ client, bound on the host's manager.
  bool bound = false;
  for (size_t i = 0; i < hostos_npuobj_ctl_bindings(); ++i) {
    char name[64] = {}, tables[128] = {};
    void *e = nullptr;
    uint32_t flags = 0;
    if (hostos_npuobj_ctl_binding(i, name, sizeof name, &e) == 0 && strcmp(name, "voq_cl") == 0 &&
        hostos_npuobj_ctl_binding_tables(i, tables, sizeof tables, &flags) == 0)
      bound = strcmp(tables, "tmport,destmap,lagport") == 0 && e == evm;
  }
  HOST_CHECK(bound, 2);
  // The exported LAG profile, filled from the default global object (1024 trunks).
  const auto *profile = static_cast<const uint32_t *>(dlsym(lib, "dnx_qosea_lag_profile"));
  HOST_CHECK(profile != nullptr, 3);
  HOST_CHECK(profile[0] == 0xd69b6776u && profile[1] == 1024 && profile[2] == 16 && profile[3] == 2, 4);
  // The Ethernet agents reach it through their client library on the host's manager.
  HOST_CHECK(hostos_qosclient_ctl_set_integration(kChannel, evm, 5000) == 0, 5);
  HOST_CHECK(dpa_qosea_lib_register("Bdl_Adj", evm, notified, nullptr) == 11, 6);
  dpa_qosea_destmap_req dm{0x3000, 0, 0x3000, 0, 0};
  dpa_qosea_lib_result res{};
  HOST_CHECK(dpa_qosea_lib_create_destmap(&dm, 1, &res) == 0, 7);
  HOST_CHECK(res.rc == 0 && res.out1 != 0, 8);
  hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0);
  return 0;
}

TEST_F(QoseaTest, TheHostLoadsTheLibraryAndItsEntryStartsTheAgent) {
  EXPECT_EQ(lctest::run_child("qosea_host_fresh"), 0);
}

// Start-up failures the host sees: the entry's code and the record's text.
struct host_row {
  const char *what;
  void (*inject)();
  uint32_t rc;
  const char *text;
};
const host_row kHostRows[] = {
    {"table bind",
     [] {
       hostos_npuobj_ctl_fail(HOSTOS_NPUOBJ_OP(0, HOSTOS_NPUOBJ_TABLE_BIND), hostos_ctl_key_name("voq_cl"), EINVAL, 0,
                              1);
     },
     EINVAL, "dpa_table_bind failed Error Code 0x16"},
    {"trunk count 128",
     [] {
       const uint32_t key = 0, trunks = 128;
       hostos_npuobj_ctl_put(DPA_TABLE_ID_GLOBAL, &key, sizeof key, "max_trunks", 0, &trunks, sizeof trunks);
     },
     0x4f9b8200u, "Failed set max_bundles Error Code 0x16"},
    {"port mapper", [] { hostos_portmapper_ctl_fail(HOSTOS_PORTMAPPER_OP_INIT_MAPPER, HOSTOS_CTL_ANY, EIO, 0, 1); },
     EIO, "Failed to initialize Port Mapper Error Code 0x5"},
    {"client messages", [] { hostos_msg_ctl_fail(HOSTOS_MSG_OP_ATTACH, HOSTOS_CTL_ANY, EEXIST, 6, 1); }, 22,
     "dispatcher init failed Error Code 0x16"},
    {"fabric policy",
     [] { hostos_qosclient_ctl_fail(HOSTOS_QOSCLIENT_OP_FAB_REGISTER, HOSTOS_CTL_ANY, EBUSY, 0, 1); }, EBUSY,
     "Qos Client Fab register Error Code 0x10"},
};

LC_CHILD(qosea_host_failing) {
  hostos_ctl_reset_all();
  qoseatest::use_card();
  const host_row &r = kHostRows[std::stoul(args.at(0))];
  r.inject();
  void *lib = nullptr, *evm = nullptr;
  const uint32_t rc = host_start(&lib, &evm);
  fprintf(stderr, "%s: 0x%x %s\n", r.what, rc, last_init_error().c_str());
  HOST_CHECK(rc == r.rc, 1);
  HOST_CHECK(last_init_error().find(r.text) != std::string::npos, 2);
  return 0;
}

TEST_F(QoseaTest, AFailingStepIsWhatTheHostGetsBack) {
  for (size_t i = 0; i < std::size(kHostRows); ++i) {
    SCOPED_TRACE(kHostRows[i].what);
    EXPECT_EQ(lctest::run_child("qosea_host_failing", {std::to_string(i)}), 0);
  }
}

}  // namespace
