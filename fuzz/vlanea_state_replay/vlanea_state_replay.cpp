// The host's state slot and replay notifications with their arguments as outside input, on the card of the VLAN
// fuzz targets: state batches of any interface type, handles the card has, has not made or does not know, any
// state words, interface records of the entry, of another interface or none, arrays missing, another connection;
// replay notifications with any flags and options, starts and ends in any order. Every state call answers 0 with
// a good count equal to the entries whose status is 0, or refuses the whole batch with the good count untouched; a
// replay notification always answers 0, and once the host has ended its replay the agent holds no replay tree.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "fuzz/private_root.h"
#include "fuzz/vlanea_fuzz_world.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "vlanea_query.h"
#include "vlanea_replay.h"
#include "vlanea_update.h"

namespace {

using namespace vlanea_fuzz;

void fail(const char *what) {
  fprintf(stderr, "vlanea_state_replay: %s\n", what);
  abort();
}

constexpr uint32_t kTypes[] = {1, 4, 5, 6, 11, ETHER_INTF_TYPE_BVI, ETHER_INTF_TYPE_MGMT_ETHER};
constexpr uint32_t kHandles[] = {kPorts[0], kPorts[1], kPorts[2], kPorts[3], kBundle,
                                 kBundle2,  kPwhe,     kL2Sub,    kL3Sub,    kFar8,
                                 0x0a000100, 0};  // a BVI the card never made, and a handle nothing knows

void state_call(reader &r) {
  const uint8_t head = r.next();
  const uint32_t type = (head & 8) != 0 ? r.next() : kTypes[head % 7];
  const uint32_t n = 1 + (head >> 4) % 4;
  std::vector<uint32_t> ifhs(n), states(n), st(n, 0x5a5a5a5a);
  std::vector<eth_ea_idb_h_type> idbs(n);
  for (uint32_t i = 0; i < n; i++) {
    const uint8_t b = r.next();
    ifhs[i] = kHandles[b % 12];
    const uint8_t which = b >> 6;  // its own record, none, or another interface's
    idbs[i] = which == 1 ? nullptr : hostos_ethea_db_find(which == 2 ? kHandles[(b + 1) % 12] : ifhs[i]);
    states[i] = (b & 0x20) != 0 ? r.word() : (b >> 4) & 1;
  }
  const uint8_t holes = r.next();
  static const int foreign = 0;
  const eth_ea_plat_conn_h_type conn = (holes & 0x40) != 0 ? const_cast<int *>(&foreign)
                                                            : static_cast<eth_ea_plat_conn_h_type>(&dnx_vlan_ea_plat_conn);
  uint32_t ok = 0xdead;
  const uint32_t rc = dnx_eth_ea_state_v2(conn, type, (holes & 0x80) != 0 ? 0 : n, (holes & 1) ? nullptr : st.data(),
                                          (holes & 2) ? nullptr : &ok, (holes & 4) ? nullptr : ifhs.data(),
                                          (holes & 8) ? nullptr : idbs.data(), (holes & 16) ? nullptr : states.data());
  if (rc != 0) {
    if (ok != 0xdead) fail("a refused batch counted entries");
    return;
  }
  uint32_t zeros = 0;
  for (uint32_t v : st) zeros += v == 0 ? 1 : 0;
  const bool skipped = type == ETHER_INTF_TYPE_MGMT_ETHER || dnx_eth_plcy_subintf_check(type);
  if (skipped ? ok != n : ok != zeros) fail("the good count differs from the entries");
}

bool g_replaying = false;

void replay_call(reader &r) {
  const uint32_t flags = r.next();
  const uint32_t options = (flags & 0x80) != 0 ? r.word() : 0;
  if (dnx_eth_ea_plat_replay_notif(&dnx_vlan_ea_plat_conn, flags, nullptr, options) != 0)
    fail("a replay notification did not answer 0");
  if ((flags & HOSTOS_ETHEA_REPLAY_START) != 0) g_replaying = true;
  if ((flags & (HOSTOS_ETHEA_REPLAY_END | HOSTOS_ETHEA_REPLAY_END_ALT)) != 0) g_replaying = false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzzsupport::use_private_root("vlanea_state_replay")) fail("no run directory");
  hostos_root_reset();
  hostos_ctl_reset_all();
  dnx_ether_ea_ltrace_init();
  if (!world()) fail("the card could not be made");
  reader r{data, size};
  g_replaying = false;
  for (int calls = 0; calls < 12 && r.n > 0; calls++) {
    if ((r.next() & 1) != 0)
      state_call(r);
    else
      replay_call(r);
  }
  if (g_replaying) {
    if (dnx_eth_ea_plat_replay_notif(&dnx_vlan_ea_plat_conn, HOSTOS_ETHEA_REPLAY_END, nullptr, 0) != 0)
      fail("the replay's end did not answer 0");
  }
  if (dnx_ether_ea_replay_nodes != nullptr) fail("a replay tree outlived the host's replay");
  teardown();
  return 0;
}
