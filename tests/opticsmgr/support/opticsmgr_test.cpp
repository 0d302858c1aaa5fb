/*
 * Gives the optics manager suites a manager with no state left from the test before, plus helpers
 * that watch it from outside. The fixture empties the manager's records before and after a test,
 * wires the hooks and opens the two trace buffers, which the trace helpers read back as text.
 * SrvClient acts as a peer of the request server: it connects, lets its event manager run, and
 * picks its own notifications out of the record of messages.
 */
#include "opticsmgr_test.h"

#include <unistd.h>

#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/evm/evm_ctl.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_ha.h"
#include "optics_inventory.h"
#include "optics_servers.h"
#include "optics_shmem_internal.h"
#include "optics_startup.h"

namespace optest {

namespace {

// The manager's own state; the neighbour stand-ins registered their resets, which HostosTest runs.
void reset_manager() {
  optics_env_reset();
  optics_driver_ctx_reset_records();
  optics_fpd_devs_reset();  // the FPD code's record, outside the driver records
  optics_chkpt_reset();
  optics_dispatch_clients_reset();
  optics_srv_reset();
  optics_dg_reset();
}

}  // namespace

void OpticsMgrTest::SetUp() {
  HostosTest::SetUp();
  hostos_ctrace_ctl_reset();
  reset_manager();
  // The parts' hooks, as start-up's wiring hands them down.
  optics_wire_parts();
  ctx_ = optics_get_driver_ctx();
  ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_MAIN], "optics", 65536, 0xb02,
                                    "optics_driver_ctrace_dir", kTraceFmt, 0));
  ASSERT_EQ(0, ctrace_open_internal(&ctx_->trace[OPTICS_TRACE_ERR], "optics_err", 65536, 0xb02,
                                    "optics_driver_ctrace_dir", kTraceFmt, 0));
}

void OpticsMgrTest::TearDown() {
  // The reverse of SetUp: the manager's state goes while the base fixture is still up.
  reset_manager();
  HostosTest::TearDown();
}

std::vector<std::string> trace_lines(const char *buf) {
  std::vector<std::string> out;
  const size_t n = ctrace_ctl_line_count(buf);
  for (size_t i = 0; i < n; ++i) {
    char line[512];
    ctrace_ctl_line(buf, i, line, sizeof line);
    out.emplace_back(line);
  }
  return out;
}

bool has_trace_line(const char *buf, const std::string &text) {
  // Whole lines are compared, so a text that is only part of a line does not match.
  for (const std::string &l : trace_lines(buf))
    if (l == text) return true;
  return false;
}

// evm is a reference so that the caller's own pointer becomes null; a second call then returns at
// once.
void end_card_manager(void *&evm) {
  if (evm == nullptr) return;
  EXPECT_EQ(0, hostos_evm_ctl_stop_and_wait(evm, 30000));
  event_manager_destroy(evm);
  evm = nullptr;
}

SrvClient::SrvClient(uint32_t scope, uint32_t driver_state_register) {
  evm_ = hostos_evm_new(nullptr);
  hostos_optics_srv_activation a[8];
  const size_t n = hostos_optics_srv_ctl_activations(a, 8);
  bool active = false;
  // An activation counts only with rc 0, so a scope whose start failed is initialised again here.
  // The count may exceed the array, hence both bounds.
  for (size_t i = 0; i < n && i < 8; ++i) active = active || (a[i].endpoint.scope == scope && a[i].rc == 0);
  if (!active) optics_srv_init(evm_, scope);
  const peer_identity_t peer = scope == OPTICS_SRV_SCOPE_RACK
                                   ? peer_identity_t{PEER_NODE, 0, 0, optics_get_driver_ctx()->nodeid}
                                   : peer_identity_t{PEER_LOCAL, (uint32_t)getuid(), 1, 0};
  id_ = hostos_optics_srv_ctl_client_connect(scope, &peer, 0);
  // The connect is handled before the registration below is sent.
  pump();
  if (driver_state_register != 0) {
    vexl_driver_state_register reg{};
    vexl_driver_state_register_set_send_driver_state(&reg, driver_state_register);
    // The first encode has no buffer and gives the size; the second fills the vector.
    std::vector<uint8_t> b(vexl_driver_state_register_encode_ext(&reg, nullptr, 0, nullptr, nullptr, 0));
    vexl_driver_state_register_encode_ext(&reg, b.data(), b.size(), nullptr, nullptr, 0);
    hostos_optics_srv_ctl_request(id_, HOSTOS_OPTICS_SRV_REQ_driver_state_register, b.data(), b.size(), nullptr);
    pump();
  }
}

SrvClient::~SrvClient() {
  // The server goes before the event manager it may have been started on. The reset is not limited
  // to this client or its scope.
  optics_srv_reset();
  event_manager_destroy(evm_);
}

void SrvClient::pump() { hostos_evm_run_until_idle(evm_); }

optics_srv_client_handle_t *SrvClient::handle() const { return hostos_optics_srv_ctl_client_handle(id_); }

std::vector<std::vector<uint8_t>> SrvClient::notes(int kind) const {
  std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
  m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i].client == id_ && m[i].kind == kind && m[i].is_reply == 0) {
      std::vector<uint8_t> b(m[i].len);
      // i counts the messages of other clients too, so it is the index the byte read needs.
      hostos_optics_srv_ctl_msg_bytes(i, b.data(), b.size());
      out.push_back(std::move(b));
    }
  return out;
}

namespace {
int ident_any(uint32_t, uint32_t, const hostos_card_module_bus *, hostos_card_module_id *out) {
  *out = hostos_card_module_id{};
  out->type = 195;
  out->speed = 400000000;
  return 0;
}
int status_of_cage(uint32_t, uint32_t port, const hostos_card_module_bus *, hostos_card_module_status *out) {
  *out = hostos_card_module_status{};
  // Cage 0 reads 1, so no cage reads like the zeroed structure above.
  out->thresholds[0] = static_cast<float>(port + 1);
  return 0;
}
const hostos_card_module_reader kCageReader{ident_any, status_of_cage};
}  // namespace

const hostos_card_module_reader *cage_numbered_reader() { return &kCageReader; }

}  // namespace optest
