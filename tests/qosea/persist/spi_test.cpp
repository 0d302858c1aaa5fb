// Shared policy instances: ids from the window's bit list, counting per direction and record, the lookups by id and
// by name, the refusals, the full id space, and everything found again by a restarted process. The agent's state is
// process-wide, so every scenario runs in a child of its own and answers the first step that failed.
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/procmgr/procmgr_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "qosea_bitlist.h"
#include "qosea_codes.h"
#include "qosea_debug.h"
#include "qosea_fixture.h"
#include "qosea_spi.h"
#include "qosea_world.h"

namespace spi_test {

namespace {

using namespace qoseatest;

constexpr uint32_t kBad = 0x4F9BA000u;
constexpr uint32_t kAny = 0xFFFFFFFFu;

#define SPI_CHECK(cond, code) \
  do {                        \
    if (!(cond)) return code; \
  } while (0)

// The window as start-up leaves it, with the instance manager's globals bound.
uint32_t spi_world() {
  use_card();
  const uint32_t err = world_up();
  return err != 0 ? err : qos_ea_instance_manager_init_globals();
}

uint64_t spi_id(uint32_t index) { return (static_cast<uint64_t>(oper_ctx.node_id) << 16) | index; }

struct reg_result {
  uint32_t rc = 0;
  uint64_t id = 0;
  if_qos *inst = nullptr;
  if_qos *other = nullptr;
  uint32_t first = 0;
};

// Registers the instance itself (or, with npu, a per-NPU or per-member entry) by name or by id.
reg_result reg(const char *name, uint32_t dir, uint32_t replay = 0, uint32_t type = 0, int32_t npu = -1,
               uint32_t ul = kAny, uint64_t id = 0) {
  reg_result r;
  spi_info info{name, npu, ul, id};
  r.rc = instance_manager_add_subint(&info, dir, type, 0x51, replay, &r.inst, &r.other, &r.first);
  r.id = info.id;
  return r;
}

if_qos *by_id(uint64_t id, uint32_t dir, uint32_t *rc, uint32_t npu = kAny, uint32_t ul = kAny) {
  if_qos *out = nullptr;
  *rc = instance_manager_get_instance_if_qos(id, npu, ul, dir, &out);
  return out;
}

// Ingress and egress of one name: ids, counts with and without replay, the other direction, the last removals.
LC_CHILD(qosea_spi_two_directions) {
  SPI_CHECK(spi_world() == 0, 1);
  SPI_CHECK(instance_id_bl != nullptr && instance_id_bl == dpa_qosea_shmwin_context_get()->spi_id_list, 2);
  SPI_CHECK(instance_id_bl->max_bits == 65536 && instance_id_bl->base == 0, 3);

  reg_result a = reg("gold", 0);
  SPI_CHECK(a.rc == 0 && a.id == spi_id(1) && a.first == 1 && a.other == nullptr, 10);
  SPI_CHECK(a.inst->instance_count == 1 && a.inst->spi_id == a.id && a.inst->instance_flags == 2, 11);
  SPI_CHECK(a.inst->intf_type == 0x51 && a.inst->instance_first_last == 0, 12);
  // A replay of what the window already counted, then a real second registration.
  reg_result b = reg("gold", 0, 1);
  SPI_CHECK(b.rc == 0 && b.inst == a.inst && b.first == 0 && a.inst->instance_count == 1, 13);
  b = reg("gold", 0);
  SPI_CHECK(b.rc == 0 && b.id == a.id && b.first == 0 && a.inst->instance_count == 2, 14);

  reg_result e = reg("gold", 1);
  SPI_CHECK(e.rc == 0 && e.id == a.id && e.first == 1 && e.inst != a.inst && e.other == a.inst, 20);
  SPI_CHECK(e.inst->instance_count == 1 && instance_id_bl->filled == 1, 21);
  uint32_t rc = 0;
  SPI_CHECK(by_id(a.id, 0, &rc) == a.inst && rc == 0 && by_id(a.id, 1, &rc) == e.inst && rc == 0, 22);
  if_qos *n = nullptr;
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("gold", 0, 1, &n) == 0 && n == e.inst, 23);
  uint64_t id = 0;
  SPI_CHECK(instance_manager_get_spi_id_by_name("gold", 0, 0, &id) == 0 && id == a.id, 24);

  uint32_t last = 9;
  SPI_CHECK(instance_manager_remove_subint(a.id, kAny, kAny, 0, &last) == 0 && last == 0, 30);
  SPI_CHECK(instance_manager_remove_subint(a.id, kAny, kAny, 0, &last) == 0 && last == 1, 31);
  // Egress still holds the name, the id and the record.
  SPI_CHECK(by_id(a.id, 0, &rc) == nullptr && rc == QOSEA_SPI_NO_DIR_IF_QOS, 32);
  SPI_CHECK(by_id(a.id, 1, &rc) == e.inst && rc == 0, 33);
  SPI_CHECK(instance_manager_get_spi_id_by_name("gold", 0, 1, &id) == 0 && id == a.id, 34);
  SPI_CHECK(bitlist_is_set(instance_id_bl, 1) == 0, 35);
  SPI_CHECK(instance_manager_remove_subint(a.id, kAny, kAny, 0, &last) == kBad, 36);  // no ingress record left

  SPI_CHECK(instance_manager_remove_subint(a.id, kAny, kAny, 1, &last) == 0 && last == 1, 40);
  SPI_CHECK(by_id(a.id, 1, &rc) == nullptr && rc == QOSEA_SPI_NO_RECORD, 41);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("gold", 0, 1, &n) == QOSEA_SPI_NAME_UNKNOWN, 42);
  SPI_CHECK(bitlist_is_set(instance_id_bl, 1) == 1 && instance_id_bl->filled == 0, 43);
  SPI_CHECK(instance_manager_remove_subint(a.id, kAny, kAny, 1, &last) == kBad, 44);
  return 0;
}

// Lookups in the wrong direction, the name-kind key, per-member records, name lengths and the refusals.
LC_CHILD(qosea_spi_lookups_and_refusals) {
  SPI_CHECK(spi_world() == 0, 1);
  reg_result s = reg("silver", 1);
  SPI_CHECK(s.rc == 0 && s.id == spi_id(1), 10);
  if_qos *n = nullptr;
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("silver", 0, 0, &n) == QOSEA_SPI_OTHER_DIR && n == s.inst, 11);
  uint64_t id = 77;
  SPI_CHECK(instance_manager_get_spi_id_by_name("silver", 0, 0, &id) == QOSEA_SPI_OTHER_DIR && id == 0, 12);
  // The kind of interface is part of the name key.
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("silver", 1, 1, &n) == QOSEA_SPI_NAME_UNKNOWN, 13);
  reg_result s1 = reg("silver", 1, 0, 1);
  SPI_CHECK(s1.rc == 0 && s1.id == spi_id(2) && s1.inst != s.inst, 14);

  // A per-member entry of an id whose instance never registered makes its own record under its own key.
  const uint64_t lone = spi_id(777);
  reg_result m = reg(nullptr, 1, 0, 1, 3, 0x1234, lone);
  SPI_CHECK(m.rc == 0 && m.id == lone && m.first == 1 && m.inst->spi_id == lone, 20);
  uint32_t rc = 0;
  SPI_CHECK(by_id(lone, 1, &rc, 3, 0x1234) == m.inst && rc == 0, 21);
  SPI_CHECK(by_id(lone, 1, &rc) == nullptr && rc == QOSEA_SPI_NO_RECORD, 22);
  uint32_t last = 0;
  SPI_CHECK(instance_manager_remove_subint(lone, 3, 0x1234, 1, &last) == 0 && last == 1, 23);
  SPI_CHECK(by_id(lone, 1, &rc, 3, 0x1234) == nullptr && rc == QOSEA_SPI_NO_RECORD, 24);
  SPI_CHECK(instance_id_bl->filled == 2, 25);  // the member's id never came from the list

  // Names: 32 characters fit, 33 do not, an empty one is refused; none of them takes an id.
  const std::string n32(32, 'n'), n33(33, 'n');
  SPI_CHECK(reg(n32.c_str(), 0).rc == 0 && instance_id_bl->filled == 3, 30);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name(n32.c_str(), 0, 0, &n) == 0, 31);
  SPI_CHECK(reg(n33.c_str(), 0).rc == kBad && reg("", 0).rc == kBad && instance_id_bl->filled == 3, 32);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name(n33.c_str(), 0, 0, &n) == kBad, 33);

  // A new name registered per NPU is a corrupted request: refused, and its fresh id goes back to the list.
  SPI_CHECK(reg("bronze", 0, 0, 0, 2, kAny).rc == kBad && instance_id_bl->filled == 3, 40);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("bronze", 0, 0, &n) == QOSEA_SPI_NAME_UNKNOWN, 41);

  // Null and out-of-range arguments.
  if_qos *inst = nullptr;
  uint32_t first = 0;
  spi_info none{nullptr, -1, kAny, 0};
  SPI_CHECK(instance_manager_add_subint(&none, 0, 0, 0, 0, &inst, nullptr, &first) == kBad, 50);
  spi_info ok{"gold", -1, kAny, 0};
  SPI_CHECK(instance_manager_add_subint(nullptr, 0, 0, 0, 0, &inst, nullptr, &first) == kBad, 51);
  SPI_CHECK(instance_manager_add_subint(&ok, 0, 0, 0, 0, nullptr, nullptr, &first) == kBad, 52);
  SPI_CHECK(instance_manager_add_subint(&ok, 2, 0, 0, 0, &inst, nullptr, &first) == kBad, 53);
  SPI_CHECK(instance_manager_remove_subint(0, kAny, kAny, 0, &last) == kBad, 54);
  SPI_CHECK(instance_manager_remove_subint(~0ull, kAny, kAny, 0, &last) == kBad, 55);
  SPI_CHECK(instance_manager_remove_subint(s.id, kAny, kAny, 1, nullptr) == kBad, 56);
  SPI_CHECK(instance_manager_get_instance_if_qos(0, kAny, kAny, 0, &n) == kBad, 57);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name(nullptr, 0, 0, &n) == kBad, 58);
  SPI_CHECK(s.inst->instance_count == 1, 59);  // nothing above touched the registrations
  return 0;
}

// With every id but index 0 in use the next new name fails; a freed index is handed out again.
LC_CHILD(qosea_spi_full) {
  SPI_CHECK(spi_world() == 0, 1);
  SPI_CHECK(reg("first", 0).id == spi_id(1), 2);
  for (int32_t i = 2; i < 65536; ++i) bitlist_clear(instance_id_bl, i);
  SPI_CHECK(instance_id_bl->filled == 65535, 3);
  reg_result r = reg("one_more", 0);
  SPI_CHECK(r.rc == QOSEA_SPI_NO_FREE_ID, 4);
  SPI_CHECK(reg("first", 1).rc == 0, 5);  // known names still register
  bitlist_set(instance_id_bl, 500);
  r = reg("one_more", 0);
  SPI_CHECK(r.rc == 0 && r.id == spi_id(500), 6);
  return 0;
}

// Trace records of a refused registration and a successful one, by their ids.
LC_CHILD(qosea_spi_traces) {
  SPI_CHECK(spi_world() == 0, 1);
  SPI_CHECK(dpa_qosea_ltrace_init() == 0, 2);
  SPI_CHECK(reg("traced", 0).rc == 0, 3);
  SPI_CHECK(reg(std::string(33, 'x').c_str(), 0).rc == kBad, 4);
  struct seen {
    std::vector<uint64_t> ids;
    std::string name;
  } evts, errs;
  auto cb = [](const ltrace_show_record *r, void *ctx) {
    auto *s = static_cast<seen *>(ctx);
    s->ids.push_back(r->id);
    if (r->id == 0x1052b000000ull && (r->strmask & 1)) s->name = reinterpret_cast<const char *>(r->words[0]);
    return 0;
  };
  ltrace_ctl_records("qos_ea/int_evts", cb, &evts);
  ltrace_ctl_records("qos_ea/errors", cb, &errs);
  auto has = [](const seen &s, uint64_t id) { return std::find(s.ids.begin(), s.ids.end(), id) != s.ids.end(); };
  SPI_CHECK(has(evts, 0x3052b000002ull) && has(evts, 0x72b000001ull), 10);  // SPI 2 and SPI 1
  SPI_CHECK(has(evts, 0x1052b000000ull) && evts.name == "traced", 11);      // SPI 0 with the name copied
  SPI_CHECK(has(errs, 0x1032c000006ull), 12);                               // SPI-ERR 6: name too big
  return 0;
}

// A restart: the second process finds names, ids, records, counts and used ids as the first left them.
LC_CHILD(qosea_spi_first_life) {
  SPI_CHECK(spi_world() == 0, 1);
  SPI_CHECK(reg("gold", 0).id == spi_id(1) && reg("gold", 0).rc == 0 && reg("gold", 1).rc == 0, 2);
  SPI_CHECK(reg("bundle", 1, 0, 1).id == spi_id(2), 3);
  SPI_CHECK(reg(nullptr, 1, 0, 1, 3, 0x2222, spi_id(2)).rc == 0, 4);
  return 0;
}

LC_CHILD(qosea_spi_second_life) {
  use_card();
  SPI_CHECK(world_contexts() == 0 && oper_ctx.is_restart == 1 && world_window() == 0, 1);
  SPI_CHECK(qos_ea_instance_manager_init_globals() == 0, 2);
  SPI_CHECK(instance_id_bl == dpa_qosea_shmwin_context_get()->spi_id_list && instance_id_bl->filled == 2, 3);
  if_qos *in = nullptr, *out = nullptr;
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("gold", 0, 0, &in) == 0 && in->instance_count == 2, 10);
  SPI_CHECK(instance_manager_get_instance_if_qos_by_name("gold", 0, 1, &out) == 0 && out->spi_id == spi_id(1), 11);
  uint32_t rc = 0;
  SPI_CHECK(by_id(spi_id(2), 1, &rc, 3, 0x2222) != nullptr && rc == 0, 12);
  // The interface manager's re-download replays the registrations without counting them twice.
  reg_result r = reg("gold", 0, 1);
  SPI_CHECK(r.rc == 0 && r.inst == in && r.first == 0 && r.other == out && in->instance_count == 2, 13);
  SPI_CHECK(reg("new", 0).id == spi_id(3), 14);  // used ids stay used
  uint32_t last = 0;
  SPI_CHECK(instance_manager_remove_subint(spi_id(1), kAny, kAny, 0, &last) == 0 && last == 0, 20);
  SPI_CHECK(instance_manager_remove_subint(spi_id(1), kAny, kAny, 0, &last) == 0 && last == 1, 21);
  SPI_CHECK(instance_manager_remove_subint(spi_id(1), kAny, kAny, 1, &last) == 0 && last == 1, 22);
  SPI_CHECK(bitlist_is_set(instance_id_bl, 1) == 1, 23);
  SPI_CHECK(instance_manager_remove_subint(spi_id(2), 3, 0x2222, 1, &last) == 0 && last == 1, 24);
  return 0;
}

// A registration killed part-way through one of its window allocations or frees: four instances acknowledged, then
// a fifth killed at heap step args[0]. 0 when the registration has fewer steps.
unsigned g_kill_at, g_steps;
void kill_at_step() {
  if (++g_steps == g_kill_at) raise(SIGKILL);
}
constexpr const char *kAckedNames[] = {"silver", "bronze", "copper", "iron"};

LC_CHILD(qosea_spi_killed_registration) {
  SPI_CHECK(spi_world() == 0, 1);
  for (size_t i = 0; i < std::size(kAckedNames); ++i) SPI_CHECK(reg(kAckedNames[i], i % 2).rc == 0, 2);
  g_kill_at = static_cast<unsigned>(std::stoul(args.at(0)));
  shmwin_ctl_step_hook(kill_at_step);
  const uint32_t rc = reg("tin", 0).rc;
  shmwin_ctl_step_hook(nullptr);
  return rc == 0 ? 0 : 3;
}

class QoseaSpi : public QoseaTest {
 protected:
  void TearDown() override {
    world_down();
    unsetenv("HOSTOS_RESPAWN_COUNT");
    QoseaTest::TearDown();
  }
};

TEST_F(QoseaSpi, IngressAndEgressShareOneIdAndRecordAndCountPerDirection) {
  EXPECT_EQ(lctest::run_child("qosea_spi_two_directions"), 0);
}

TEST_F(QoseaSpi, WrongDirectionMemberRecordsNameLengthsAndRefusals) {
  EXPECT_EQ(lctest::run_child("qosea_spi_lookups_and_refusals"), 0);
}

TEST_F(QoseaSpi, AFullIdSpaceRefusesNewNamesUntilAnIdIsFreed) {
  EXPECT_EQ(lctest::run_child("qosea_spi_full"), 0);
}

TEST_F(QoseaSpi, RegistrationsWriteTheirTraceRows) {
  EXPECT_EQ(lctest::run_child("qosea_spi_traces"), 0);
}

TEST_F(QoseaSpi, ARegistrationKilledInsideItsWindowAllocationsLeavesAWindowTheRestartReattaches) {
  // Every third step of the registration's heap changes: each change is hit before and after its commit.
  constexpr unsigned kStride = 3;
  unsigned k = 1;
  for (; lctest::run_child("qosea_spi_killed_registration", {std::to_string(k)}) == -1; k += kStride) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 2000u);
    hostos_procmgr_ctl_set_respawn_count(2);
    ASSERT_EQ(world_contexts(), 0u);
    ASSERT_EQ(world_window(), 0u);
    ASSERT_EQ(qos_ea_instance_manager_init_globals(), 0u);
    EXPECT_EQ(oper_ctx.is_restart, 1u) << "re-attached, not moved aside";
    EXPECT_EQ(shmwin_ctl_heap_check(dpa_qosea_shmwin_context_get()->id, nullptr), 0) << "the heap walks clean";
    for (size_t i = 0; i < std::size(kAckedNames); ++i) {
      if_qos *rec = nullptr;
      EXPECT_EQ(instance_manager_get_instance_if_qos_by_name(kAckedNames[i], 0, i % 2, &rec), 0u) << kAckedNames[i];
      EXPECT_TRUE(rec != nullptr && rec->spi_id == spi_id(static_cast<uint32_t>(i) + 1)) << kAckedNames[i];
    }
    for (const char *name : {"lead", "zinc", "nickel"}) EXPECT_EQ(reg(name, 1).rc, 0u) << name << ": no false out of memory";
    EXPECT_EQ(shmwin_ctl_heap_check(dpa_qosea_shmwin_context_get()->id, nullptr), 0);
    world_down();
    ASSERT_EQ(shmwin_ctl_remove("dpa_qosea_shm"), 0);
    if (HasFailure()) return;
  }
  EXPECT_GT(k, 1u) << "the registration was never killed";
}

TEST_F(QoseaSpi, InstancesSurviveARestartAndReplaysDoNotCountTwice) {
  ASSERT_EQ(lctest::run_child("qosea_spi_first_life"), 0);
  setenv("HOSTOS_RESPAWN_COUNT", "2", 1);
  EXPECT_EQ(lctest::run_child("qosea_spi_second_life"), 0);
}

}  // namespace

}  // namespace spi_test
