// The QoS client library's statistics bag: its descriptor, the class walk that builds and encodes it, and the
// utility calls of a requester that the peer policy decides on.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hostos/peer_policy/peer_policy.h"
#include "hostos/sim/qosclient/qosclient_ctl.h"
#include "hostos/sysdb/sysdb.h"

namespace {

// Walks a policy's classes through caller-supplied callbacks, gathers one element per class and
// encodes the result into a statistics bag. One descriptor, built here from offset tables and a
// format string, serves the encoder, the decoder and the exported getter, so the three agree on
// the layout. During a walk, small adapters turn the walker's context into the argument the
// caller's callbacks expect. What those callbacks allocate in a class element is released here
// once encoding is over. A separate entry point asks the peer policy before it posts a utility
// call.
template <size_t N>
struct plain_text {
  char s[N]{};
  constexpr explicit plain_text(const char (&in)[N]) {
    size_t o = 0;
    bool name = false;
    // The opening brace is tested before the copy and the closing one after it, so both vanish
    // with the name between them: "{Timestamp}H{Classes}a($2);" becomes "Ha($2);". The terminator
    // is copied too, and the unused tail stays zero.
    for (size_t i = 0; i < N; ++i) {
      if (in[i] == '{') name = true;
      if (!name) s[o++] = in[i];
      if (in[i] == '}') name = false;
    }
  }
};

#define OFF(T, f) static_cast<uint64_t>(offsetof(T, f))

// Offsets follow the field order of $1 in kNamed. A counted array, written a(...), takes two
// entries, count then pointer, so two fields give three offsets here.
const uint64_t kBagOff[] = {OFF(qos_stats_bag, timestamp), OFF(qos_stats_bag, class_count),
                            OFF(qos_stats_bag, classes)};
using cls = qos_stats_bag_class;
// Seven fields of $2, three of them counted arrays, give ten offsets.
const uint64_t kClassOff[] = {OFF(cls, flags),        OFF(cls, class_name), OFF(cls, class_default),
                              OFF(cls, gen),          OFF(cls, queue_count), OFF(cls, queue),
                              OFF(cls, police_count), OFF(cls, police),     OFF(cls, wred_count),
                              OFF(cls, wred)};
using gen = cbag_gen_stats;
const uint64_t kGenOff[] = {OFF(gen, tx_pkts),   OFF(gen, tx_bytes),   OFF(gen, total_drop_pkts),
                            OFF(gen, total_drop_bytes), OFF(gen, drop_rate), OFF(gen, match_rate),
                            OFF(gen, tx_rate),   OFF(gen, match_pkts), OFF(gen, match_bytes)};
using que = cbag_queue_stats;
// The fixed array 3A($5) lies inside the struct and has no count member, so it takes a single
// offset.
const uint64_t kQueueOff[] = {OFF(que, queue_id), OFF(que, tail_drop_pkts), OFF(que, tail_drop_bytes),
                              OFF(que, qlimit), OFF(que, hw_qlimit)};
const uint64_t kQlimitOff[] = {OFF(qos_stats_qlimit, count), OFF(qos_stats_qlimit, limit)};
const uint64_t kValUnitOff[] = {OFF(qos_stats_val_unit, value), OFF(qos_stats_val_unit, unit)};
using pol = cbag_police_stats;
const uint64_t kPoliceOff[] = {OFF(pol, counters), OFF(pol, conform_rate), OFF(pol, exceed_rate),
                               OFF(pol, violate_rate)};
using wred = cbag_wred_stats;
const uint64_t kWredOff[] = {OFF(wred, name),       OFF(wred, match_count), OFF(wred, matches),
                             OFF(wred, tx_pkts),    OFF(wred, tx_bytes),    OFF(wred, drop_pkts),
                             OFF(wred, drop_bytes), OFF(wred, zero),        OFF(wred, w4_pkts),
                             OFF(wred, w5_bytes)};
const uint64_t kMatchOff[] = {OFF(cbag_wred_match, match_type), OFF(cbag_wred_match, value)};

// kDesc passes on only the address of top, so the sub-layouts have to sit right behind it.
struct bag_layout_8 {
  bag_layout_t top;
  bag_layout_sub_t subs[8];
};
// The ids 2 to 9 are the $2 to $9 of kNamed. A new field needs its offset at the same position as
// in the string, and a new sub-type also a larger subs array and count.
const bag_layout_8 kLayout = {{8, sizeof(qos_stats_bag), kBagOff},
                              {{2, sizeof(cls), kClassOff},
                               {3, sizeof(gen), kGenOff},
                               {4, sizeof(que), kQueueOff},
                               {5, sizeof(qos_stats_qlimit), kQlimitOff},
                               {6, sizeof(qos_stats_val_unit), kValUnitOff},
                               {7, sizeof(pol), kPoliceOff},
                               {8, sizeof(wred), kWredOff},
                               {9, sizeof(cbag_wred_match), kMatchOff}}};

constexpr char kNamed[] =
    "$1={Timestamp}H{Classes}a($2);"
    "$2={Flags}H{ClassName}s{ClassDefault}C{General}$3{Queue}a($4){Police}a($7){WRED}a($8);"
    "$3={TxPkts}H{TxBytes}H{TotalDropPkts}H{TotalDropBytes}H{DropRate}D{MatchRate}D{TxRate}D{MatchPkts}H"
    "{MatchBytes}H;"
    "$4={QueueId}D{TailDropPkts}H{TailDropBytes}H{QueueLimit}3A($5){HwQueueLimit}D;"
    "$5={Count}D{Limit}2A($6);"
    "$6={Value}D{Unit}[policy_param_unit_type_]e;"
    "$7={Counters}10A(H){ConformRate}D{ExceedRate}D{ViolateRate}D;"
    "$8={Name}50x%S{Matches}a($9){TxPkts}H{TxBytes}H{DropPkts}H{DropBytes}H{Zero}2A(H){W4Pkts}H{W5Bytes}H;"
    "$9={MatchType}D{Value}C;";
constexpr plain_text kPlain(kNamed);

const bag_desc_t kDesc = {1, "qos_stats_bag", 1, 0, "/pkg/lib/bag_descriptors/libqos_client_stats_bag.so",
                          &kLayout.top, kNamed, kPlain.s};

// One walk: the caller's callbacks and context, and the class elements made so far.
struct walk {
  plwkr_walk_fn sol, class_fn, eol;
  void *ctx;
  qos_stats_bag bag{};
  // Growth can move the elements, so a pointer to one holds only during its class callback, and
  // bag.classes is set after the walk.
  std::vector<qos_stats_bag_class> classes;
};

int on_sol(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *w = static_cast<walk *>(p);
  qos_stats_walk_arg a{w->ctx, nullptr, &w->bag};
  return w->sol != nullptr ? w->sol(stack, depth, &a) : 0;
}

int on_class(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *w = static_cast<walk *>(p);
  w->classes.emplace_back();
  // Zeroed pointers and counts let free_class handle an element whose callback failed halfway.
  std::memset(&w->classes.back(), 0, sizeof(qos_stats_bag_class));
  qos_stats_walk_arg a{w->ctx, &w->classes.back(), &w->bag};
  // Unlike sol and eol, class_fn is called without a null test, so the caller must supply it.
  return w->class_fn(stack, depth, &a);
}

int on_eol(plwkr_walk_stack_t *stack, uint32_t depth, void *p) {
  auto *w = static_cast<walk *>(p);
  qos_stats_walk_arg a{w->ctx, nullptr, &w->bag};
  return w->eol != nullptr ? w->eol(stack, depth, &a) : 0;
}

// The callbacks must take these buffers from malloc or its kin. The matches go before the wred
// array that holds their pointers.
void free_class(qos_stats_bag_class &c) {
  std::free(c.class_name);
  std::free(c.queue);
  std::free(c.police);
  for (uint32_t i = 0; c.wred != nullptr && i < c.wred_count; i++) std::free(c.wred[i].matches);
  std::free(c.wred);
}

}  // namespace

extern "C" {

const struct bag_desc *qos_client_stats_bag_desc(void) { return &kDesc; }

int hostos_qosclient_stats_walk(void *policy_data, plwkr_walk_fn sol, plwkr_walk_fn class_fn, plwkr_walk_fn eol,
                                void **bag, uint32_t *bag_len, void *ctx) {
  walk w{sol, class_fn, eol, ctx, {}, {}};
  // A non-zero result skips the encoding and leaves bag and bag_len untouched.
  int rc = plwkr_policy_map_do_for_all_classes(policy_data, on_sol, on_class, on_eol, &w, 0);
  if (rc == 0) {
    // Two classes give count 2 and the vector's data, none gives 0 and a null pointer.
    w.bag.class_count = static_cast<uint32_t>(w.classes.size());
    w.bag.classes = w.classes.empty() ? nullptr : w.classes.data();
    rc = bag_encode(bag, bag_len, &w.bag, &kDesc);
    if (rc != 0) {
      *bag = nullptr;
      *bag_len = 0;
    }
  }
  // Runs on success and failure alike, and only after bag_encode has read the buffers.
  for (qos_stats_bag_class &c : w.classes) free_class(c);
  return rc;
}

int hostos_qosclient_ctl_util_call_as(uint32_t type, qos_client_util_req *req, const peer_identity_t *peer) {
  const peer_request_t pr{"qos_client_util", type == 0 ? PEER_CLASS_READ : PEER_CLASS_CLEAR, nullptr, 0, 0};
  if (peer_policy_check(peer, &pr) != PEER_POLICY_ALLOWED) return EPERM;
  return hostos_qosclient_ctl_util_call(type, req);
}

long hostos_qosclient_ctl_stats_bag_decode(const void *buf, uint32_t len, hostos_sysdb_bag_field *out, size_t max) {
  return hostos_sysdb_ctl_bag_decode(buf, len, &kDesc, out, max);
}

}  // extern "C"
