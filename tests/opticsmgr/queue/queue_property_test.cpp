// Seeded random scripts of enqueues (single and bulk creates, deletes, updates, reference entries), completions,
// refusals, lost replies and clock steps over four ports. After every step the pending bits match the queues, the
// card is busy exactly while a bit is set, every timer belongs to a head, every head runs or holds a timer that
// will start or fail it, and no request is sent twice. At the end, once the timers have run out, every queue
// is empty and no card command was answered twice.
// The scripts run with the manager's own completion handlers (the library's replies reach the create, delete and
// update completions, which queue re-creations and follow-ups as in the product), and no batch item is resumed
// twice. A second variant swaps those handlers for plain frees: only there is each batch handle's settlement
// exactly predictable from the script, so only there is it checked to the count.
// Every seed runs on a fixture of its own, so a seed's result does not depend on the seeds before it; the draws
// are taken one statement at a time from the engine's own output, so every compiler and library runs the same
// script for a seed.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>

#include "hostos/clock/clock.h"
#include "optics_events.h"
#include "optics_ha.h"
#include "queue_fixture.h"

namespace queuetest {
namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kFirstSeed = 1;
constexpr uint32_t kLastSeed = 150;
constexpr int kSteps = 2000;
// A sanitized build runs a seed some ten times slower: it takes every fifteenth seed of the same range.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSeedStride = 15;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr uint32_t kSeedStride = 15;
#else
constexpr uint32_t kSeedStride = 1;
#endif
#else
constexpr uint32_t kSeedStride = 1;
#endif

struct Handles {
  Batch batch;
  bool suspended = false;  // the enqueue returned the batch-suspended code
  bool resumes = false;    // the completion rules resume its item
  bool answers = false;    // the completion rules answer its card command
};

class PropertyTest : public QueueTest {
 protected:
  explicit PropertyTest(bool real) : real_(real) {}
  void SetUp() override {
    QueueTest::SetUp();
    inert_completions_ = !real_;
    start(card_text(kPorts));
    // The script looks at no checkpoint, and a file written per start would cost most of the run: the tables go
    // as at a shutdown (what a start checkpoints is another suite's).
    ASSERT_EQ(0, optics_chkpt_unregister());
    for (uint32_t q = 0; q < kPorts; ++q) {
      p(q)->ifhandles[0] = 0x100 + q;
      p(q)->ifhandles[1] = 0x200 + q;
      p(q)->ifh_count = 2;
      p(q)->bo_type = OPTICS_BO_4X25;
      known(0x100 + q);
      known(0x200 + q);
    }
    ASSERT_NE(nullptr, proxy_client());  // connected before the random steps, which do not dispatch at will
  }

  void TearDown() override {
    // The batch records first: one the request server answered was freed by it, which its reset forgets.
    handles_.clear();
    senders_.clear();
    QueueTest::TearDown();
  }

  // What the seed before left (entries, timers, injected failures, batch records, logs) goes with its fixture.
  void fresh_fixture() {
    TearDown();
    SetUp();
  }

  // The engine's output is the same everywhere; the distributions of the standard libraries are not.
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  std::vector<uint32_t> some_ports() {
    std::vector<uint32_t> out;
    for (uint32_t q = 0; q < kPorts; ++q)
      if (pick(2) == 0) out.push_back(q);
    if (out.empty()) out.push_back(pick(kPorts));
    return out;
  }
  Handles *maybe_handles() {
    if (pick(2) == 0) return nullptr;
    handles_.emplace_back();
    Handles *h = &handles_.back();
    h->batch.item.delete_resume = pick(2);
    return h;
  }
  uint32_t queued() {
    uint32_t n = 0;
    for (uint32_t q = 0; q < kPorts; ++q) n += queue_len(q);
    return n;
  }

  void enqueue() {
    Handles *h = maybe_handles();
    void *vi = h != nullptr ? &h->batch.item : nullptr;
    void *rec = h != nullptr ? h->batch.proxy() : nullptr;
    uint32_t rc = 0;
    switch (pick(5)) {
      case 0: {
        const uint32_t q = pick(kPorts);
        rc = add_create_req_to_list(create_req({q}, 1, vi, rec), 0);
        if (h) h->resumes = h->answers = true;
        break;
      }
      case 1: {
        const std::vector<uint32_t> ports = some_ports();
        const uint32_t t = 1 + pick(2);
        rc = add_create_req_to_list(create_req(ports, t, vi, rec), 0);
        if (h) h->resumes = h->answers = true;
        break;
      }
      case 2: {
        static const uint32_t types[] = {OP_TYPE_OIR, OP_TYPE_BREAKOUT, OP_TYPE_CARD_DELETE, OP_TYPE_QUAD_RECONFIG};
        const uint32_t t = types[pick(4)];
        std::vector<uint32_t> ports = some_ports();
        optics_driver_controller_delete_type *d = delete_req(ports, std::vector<uint32_t>(ports.size(), 0x100), t, vi);
        d->sysdb_info = rec;
        rc = add_delete_req_to_list(d, nullptr, 0);
        if (h) h->resumes = h->answers = t != OP_TYPE_QUAD_RECONFIG;
        if (h) h->resumes = h->resumes && h->batch.item.delete_resume != 0;
        break;
      }
      case 3: {
        const uint32_t t = pick(2) == 0 ? OP_TYPE_OIR : OP_TYPE_SPEED_CHG;
        const std::vector<uint32_t> ports = some_ports();
        rc = add_update_req_to_list(update_req(ports, t, vi, rec));
        if (h) h->resumes = h->answers = t == OP_TYPE_SPEED_CHG;
        break;
      }
      default: {
        // A delete with an associated port that waits for it through a reference entry.
        const uint32_t a = pick(kPorts);
        const uint32_t b = (a + 1 + pick(kPorts - 1)) % kPorts;
        port_op_req *last = nullptr;
        rc = add_delete_req_to_list(delete_req({a}, {0x100 + a}, OP_TYPE_DELETE_ASSO_PORT, vi), &last, 0);
        if (h) h->resumes = h->batch.item.delete_resume != 0;
        if (last != nullptr) {
          last->asso_port_bm[b / 64] |= uint64_t{1} << (b % 64);
          port_op_req *ref = nullptr;
          if (optics_ref_op_create(last, &ref) == 0) add_pending_op_req_to_per_port_list(0, b, 0, ref);
        }
        break;
      }
    }
    if (h) h->suspended = rc == (uint32_t)OPTICS_BATCH_SUSPENDED;
  }

  // The dispatcher or the create-done handler reports one operation in flight as finished.
  void complete_one() {
    const auto l = leaves();
    if (l.empty()) return;
    const auto *c = static_cast<const port_op_ctx *>(l[pick((uint32_t)l.size())].context);
    std::vector<uint8_t> slot(c->slot, c->slot + c->count), port(c->port, c->port + c->count),
        inst(c->ctrl, c->ctrl + c->count);
    optics_op_processing_done(slot.data(), port.data(), inst.data(), (int32_t)c->count, 1, c->owner->create);
  }

  void step() {
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
        if (queued() < 24) enqueue();
        break;
      case 3:
      case 4:
      case 5:
        complete_one();
        break;
      case 6:
        hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 1);
        hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 1);
        break;
      case 7:
        hostos_im_drop_replies(1);
        break;
      default: {
        const uint64_t s = 1 + pick(400);
        hostos_clock_advance_ms(1000 * s);
        run();
        break;
      }
    }
  }

  void check_invariants() {
    const Optics_Ctrl_ctx &ctrl = card()->controller[0];
    bool any = false;
    for (uint32_t q = 0; q < kPorts; ++q) {
      const bool bit = (ctrl.op_pending[0] >> q & 1u) != 0;
      ASSERT_EQ(bit, p(q)->op_list != nullptr) << "port " << q;
      any = any || bit;
      for (const port_op_req *e = p(q)->op_list; e != nullptr; e = e->next) {
        ASSERT_TRUE(e->op_timer == nullptr || e == p(q)->op_list) << "a timer on an entry that is not a head";
        if (!e->sender) continue;
        auto [it, fresh] = senders_.emplace(e->req_id, e);
        ASSERT_TRUE(fresh || it->second == e) << "request " << e->req_id << " sent from a second entry";
      }
    }
    ASSERT_EQ(any, card()->driver_state == OPTICS_DRIVER_STATE_INTF_OPER_IN_PROG);
    // Heads wait for one another (a bulk delete for its other ports, a reference entry for the entry it names),
    // but none waits for good: every head runs or holds a timer that will start or fail it.
    for (uint32_t q = 0; q < kPorts; ++q) {
      const port_op_req *h = p(q)->op_list;
      ASSERT_TRUE(h == nullptr || h->running || h->op_timer != nullptr)
          << "port " << q << ": its head neither runs nor holds a timer\n" << queues();
    }
    for (const hostos_evm_leaf_info_t &l : leaves()) {
      const auto *c = static_cast<const port_op_ctx *>(l.context);
      ASSERT_NE(nullptr, c);
      ASSERT_EQ(l.leaf, c->owner->op_timer) << "a leaf its owner does not hold";
    }
  }

  // The queues, for a failure's message: per entry its kind, request id, marks and timer.
  std::string queues() {
    std::string out;
    for (uint32_t q = 0; q < kPorts; ++q) {
      out += "port " + std::to_string(q) + ":";
      for (const port_op_req *e = p(q)->op_list; e != nullptr; e = e->next) {
        const char *kind = e->reference != nullptr ? "ref" : e->create_req ? "create" : e->delete_req ? "delete" : "update";
        out += std::string(" [") + kind + " #" + std::to_string(e->req_id);
        if (e->delete_req != nullptr) out += " t" + std::to_string(e->delete_req->op_type) + " n" + std::to_string(e->delete_req->bulk_count);
        if (e->create_req != nullptr) out += " t" + std::to_string(e->create_req->op_type) + " n" + std::to_string(e->create_req->bulk_count);
        out += std::string(e->running ? " running" : "") + (e->op_started ? " started" : "") +
               (e->sent_ahead ? " ahead" : "") + (e->sender ? " sender" : "") + (e->op_timer ? " timer" : "") + "]";
      }
      out += "\n";
    }
    return out;
  }

  // Whether a fatal failure was recorded since the case's result held `parts` failure parts.
  static bool fatal_since(int parts) {
    const testing::TestResult *r = testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = parts; i < r->total_part_count(); ++i)
      if (r->GetTestPartResult(i).fatally_failed()) return true;
    return false;
  }
  static int parts_now() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
  }

  // One seed's script on the current fixture, then the drain and the settlement checks.
  void run_seed(uint32_t seed) {
    const int parts = parts_now();
    rng_.seed(seed);
    for (int i = 0; i < kSteps && !fatal_since(parts); ++i) {
      step();
      check_invariants();
    }
    if (fatal_since(parts)) return;
    hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_NAME, HOSTOS_CTL_ANY, 22, 0, 0);
    hostos_im_ctl_fail(HOSTOS_IM_CALL_SEND_BY_HANDLE, HOSTOS_CTL_ANY, 22, 0, 0);
    for (int i = 0; i < 400 && queued() != 0 && !fatal_since(parts); ++i) {
      hostos_clock_advance_ms(1201ull * 1000);
      run();
      check_invariants();
    }
    EXPECT_EQ(0u, queued()) << "a port stayed blocked\n" << queues();
    EXPECT_TRUE(leaves().empty());
    for (const Handles &h : handles_) {
      const size_t resumed = resumes_of(&h.batch.item);
      const size_t answered = h.batch.answers();
      EXPECT_LE(answered, 1u) << "a card command answered twice";
      EXPECT_LE(resumed, 1u) << "a batch item resumed twice";
      if (real_) continue;
      EXPECT_EQ(h.suspended && h.resumes ? 1u : 0u, resumed);
      if (h.suspended && h.answers) {
        EXPECT_EQ(1u, answered);
      } else if (!h.suspended) {
        EXPECT_EQ(0u, answered);
      }
    }
  }

  const bool real_;
  std::mt19937 rng_;
  std::deque<Handles> handles_;
  std::map<uint64_t, const port_op_req *> senders_;

 public:
  void run_seeds() {
    std::string failed;
    for (uint32_t seed = kFirstSeed; seed <= kLastSeed; seed += kSeedStride) {
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      const int parts = parts_now();
      if (seed != kFirstSeed) fresh_fixture();
      ASSERT_FALSE(fatal_since(parts)) << "the fixture did not come up";
      run_seed(seed);
      if (parts_now() != parts) failed += " " + std::to_string(seed);
    }
    EXPECT_EQ("", failed) << "failing seeds";
  }
};

class RealCompletionsTest : public PropertyTest {
 protected:
  RealCompletionsTest() : PropertyTest(true) {}
};
class InertCompletionsTest : public PropertyTest {
 protected:
  InertCompletionsTest() : PropertyTest(false) {}
};

TEST_F(RealCompletionsTest, NoPortWedgedNoCardCommandAnsweredTwiceEveryQueueDrains) { run_seeds(); }

TEST_F(InertCompletionsTest, EveryQueueDrainsAndEveryBatchIsSettledOnce) { run_seeds(); }

}  // namespace
}  // namespace queuetest
