// Test-event stand-in: registered suites with their tables, and a harness that fires a test onto the suite's
// event manager after the peer policy let the requester in.
#include "hostos/testevent/testevent.h"

#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/testevent/testevent_ctl.h"

namespace {

struct Suite {
  // Borrowed from the registering caller and passed on when a test is fired; nothing here frees
  // it.
  void *evm = nullptr;
  // A copy of the entries, so the caller's array need not outlive the registration.
  std::vector<test_event_entry> table;
};

struct State {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_TESTEVENT_OP_COUNT};
  std::map<std::string, Suite> suites;  // by name, in name order
};

State &st() {
  static State *s = new State;  // never destroyed: handlers may be posted while the process exits
  return *s;
}

// One fired test on its way to the event manager. It carries its own handler and input, so closing
// the suite does not pull them away from a posted call.
struct Call {
  test_event_handler_t handler;
  uint32_t test_id;
  std::string input;
};

// Takes ownership of the Call. The input is freed once the handler returns, so a handler that
// needs it longer must copy it.
void run_call(void *ctx) {
  auto *c = static_cast<Call *>(ctx);
  c->handler(c->test_id, c->input.data());
  delete c;
}

}  // namespace

extern "C" {

int test_event_init_tests_v2(const char *name, uint32_t flags, void *evm, const test_event_entry *table,
                             uint32_t count) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  // Injection comes before the argument checks, so an armed error wins over the one a bad argument
  // would give.
  if (auto e = s.ctl.enter(HOSTOS_TESTEVENT_OP_INIT, hostos_ctl_key_name(name))) return *e;
  // A null table is accepted with a count of 0 and registers an empty suite.
  if (name == nullptr || flags != 0 || evm == nullptr || (table == nullptr && count != 0)) return 22;
  // A second registration is refused and the first stays; the name is free again after a close.
  if (s.suites.count(name) != 0) return 17;
  Suite suite;
  suite.evm = evm;
  suite.table.assign(table, table + count);
  s.suites.emplace(name, std::move(suite));
  return 0;
}

int test_event_close_tests(const char *name) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_TESTEVENT_OP_CLOSE, hostos_ctl_key_name(name))) return *e;
  // erase returns how many entries it removed, so 0 means no suite had that name.
  if (name == nullptr || s.suites.erase(name) == 0) return 2;
  return 0;
}

int hostos_testevent_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return st().ctl.faults.arm(op, key, err, skip, count);
}

uint64_t hostos_testevent_ctl_calls(int op) { return st().ctl.calls.calls(op); }

void hostos_testevent_ctl_reset(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  s.ctl.reset();
  s.suites.clear();
}

size_t hostos_testevent_suite_count(void) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  return s.suites.size();
}

int hostos_testevent_suite_get(size_t i, char *name, size_t name_len, void **evm, uint32_t *tests) {
  State &s = st();
  std::lock_guard<std::mutex> l(s.mu);
  if (i >= s.suites.size()) return 2;
  // The index follows name order, so opening or closing a suite between calls can shift the
  // others.
  auto it = s.suites.begin();
  std::advance(it, static_cast<long>(i));
  if (name != nullptr && name_len > 0) {
    // A long name is cut to fit: with name_len 4, "optics" becomes "opt".
    strncpy(name, it->first.c_str(), name_len - 1);
    name[name_len - 1] = '\0';
  }
  if (evm != nullptr) *evm = it->second.evm;
  if (tests != nullptr) *tests = static_cast<uint32_t>(it->second.table.size());
  return 0;
}

int hostos_testevent_fire(const char *suite, uint64_t test_id, const char *input, const peer_identity_t *peer) {
  peer_request_t req{};
  req.service = "optics_test_events";
  req.req_class = PEER_CLASS_PORT_CONTROL;
  // The policy is asked before the lookup, so a refused peer gets the same answer whether or not
  // the suite exists.
  if (peer_policy_check(peer, &req) != PEER_POLICY_ALLOWED) return PEER_POLICY_REFUSED;
  Call *call = nullptr;
  void *evm = nullptr;
  {
    State &s = st();
    std::lock_guard<std::mutex> l(s.mu);
    auto it = suite != nullptr ? s.suites.find(suite) : s.suites.end();
    if (it == s.suites.end()) return 2;
    for (const test_event_entry &e : it->second.table)
      if (e.test_id == test_id && e.handler != nullptr)
        call = new Call{e.handler, static_cast<uint32_t>(test_id), input != nullptr ? input : ""};
    evm = it->second.evm;
  }
  // An entry without a handler counts as no such test.
  if (call == nullptr) return 2;
  // Posted after the lock is released, so a handler may call back into these functions without
  // blocking on the mutex.
  if (hostos_evm_post(evm, run_call, call) != 0) {
    // A failed post leaves the Call with this function; after a successful one run_call frees it.
    delete call;
    return -1;
  }
  return 0;
}

}  // extern "C"

HOSTOS_CTL_REGISTER(testevent, hostos_testevent_ctl_reset)
