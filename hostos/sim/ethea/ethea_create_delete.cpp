// Ethernet execution-agent host stand-in, the create and delete slots: the batch handed over as the host hands
// it, the PIC arrays the plug-in allocates taken over and freed, and the contexts a delete leaves behind counted.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/ethea/ethea_ctl.h"

namespace {

// Drives the create and delete slots of a loaded plug-in and keeps what the tests ask about
// afterwards. Each driver packs its arguments into a call record on its own stack, has the host
// thread run the slot, and then updates the shared state under its mutex. Create replaces the
// stored PIC lists each time, while the freed and unfreed counts add up until the reset.
struct slots_state {
  std::mutex mu;
  bool have_pics = false;
  std::vector<std::vector<uint64_t>> pics;  // the last create's lists, by interface index
  size_t freed = 0;
  size_t unfreed = 0;
};

slots_state &ss() {
  static slots_state *s = new slots_state;  // the host thread may run past the end of main
  return *s;
}

// Carries the arguments through the void pointer of the host thread call. It only borrows them,
// which works because the driver waits for the call to end. rc starts as HOSTOS_ETHEA_NO_SLOT, so
// an early return in run_create reports just that.
struct create_call {
  const hostos_ethea_batch *b;
  eth_ea_pic_list_type *pics;
  const uint32_t *attr_counts;
  const eth_ea_attr_type *const *attr_lists;
  uint32_t rc = HOSTOS_ETHEA_NO_SLOT;
};

void run_create(void *ctx) {
  auto *c = static_cast<create_call *>(ctx);
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  // HOSTOS_ETHEA_OPS_UNSET is the address 1, not a table, so it must be ruled out before
  // policy_create is read.
  if (ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->policy_create == nullptr) return;
  const hostos_ethea_batch &b = *c->b;
  c->rc = ops->policy_create(b.conn, b.intf_type, b.batch_size, b.status_array, b.status_ok_count, b.handle_array,
                             b.idb_ptr_array, b.policy_array, b.ul_mbrs_array, b.base_ul_mbrs_array, b.options,
                             c->pics, nullptr, c->attr_counts, c->attr_lists);
}

struct delete_call {
  const hostos_ethea_batch *b;
  uint32_t rc = HOSTOS_ETHEA_NO_SLOT;
};

void run_delete(void *ctx) {
  auto *c = static_cast<delete_call *>(ctx);
  const eth_ea_plat_ops_type *ops = hostos_ethea_ops();
  if (ops == nullptr || ops == HOSTOS_ETHEA_OPS_UNSET || ops->policy_delete == nullptr) return;
  const hostos_ethea_batch &b = *c->b;
  c->rc = ops->policy_delete(b.conn, b.intf_type, b.batch_size, b.status_array, b.status_ok_count, b.handle_array,
                             b.idb_ptr_array, b.policy_array, b.ul_mbrs_array, b.base_ul_mbrs_array, b.options);
}

void slots_reset() {
  slots_state &s = ss();
  std::lock_guard l(s.mu);
  s.have_pics = false;
  s.pics.clear();
  s.freed = 0;
  s.unfreed = 0;
}

}  // namespace

extern "C" {

uint32_t hostos_ethea_create(const hostos_ethea_batch *b, int with_pic_lists, const uint32_t *attr_counts,
                             const eth_ea_attr_type *const *attr_lists) {
  return hostos::c_entry_or<uint32_t>(HOSTOS_ETHEA_NO_SLOT, HOSTOS_ETHEA_NO_SLOT, [&]() -> uint32_t {
    if (b == nullptr) return HOSTOS_ETHEA_NO_SLOT;
    // The host's array: one entry per interface (a batch size the handles do not back is the plug-in's to refuse).
    std::vector<eth_ea_pic_list_type> lists(with_pic_lists != 0 ? b->batch_size : 0, eth_ea_pic_list_type{0, nullptr});
    create_call c{b, with_pic_lists != 0 ? lists.data() : nullptr, attr_counts, attr_lists};
    // On this failure the lists of the previous create stay stored, as the state has not been
    // touched yet.
    if (hostos_ethea_on_host(run_create, &c) != 0) return HOSTOS_ETHEA_NO_SLOT;
    slots_state &s = ss();
    std::lock_guard l(s.mu);
    s.have_pics = with_pic_lists != 0;
    // Starts each interface with an empty list, so one that got no array answers 0 rather than -1.
    s.pics.assign(lists.size(), {});
    for (size_t i = 0; i < lists.size(); i++) {
      if (lists[i].pics == nullptr) continue;
      // Copied before the free, which needs the array to come from malloc. If interfaces 0 and 2
      // of three get 2 and 1 PICs, the stored sizes are 2, 0 and 1 and freed grows by 2.
      s.pics[i].assign(lists[i].pics, lists[i].pics + lists[i].count);
      std::free(lists[i].pics);
      lists[i] = {0, nullptr};
      s.freed++;
    }
    return c.rc;
  });
}

uint32_t hostos_ethea_delete(const hostos_ethea_batch *b) {
  return hostos::c_entry_or<uint32_t>(HOSTOS_ETHEA_NO_SLOT, HOSTOS_ETHEA_NO_SLOT, [&]() -> uint32_t {
    if (b == nullptr) return HOSTOS_ETHEA_NO_SLOT;
    delete_call c{b};
    if (hostos_ethea_on_host(run_delete, &c) != 0) return HOSTOS_ETHEA_NO_SLOT;
    size_t left = 0;
    if (b->idb_ptr_array != nullptr)
      for (uint32_t i = 0; i < b->batch_size; i++) {
        void *ctx = nullptr;
        // Goes through the public call, so each lookup also counts as a HOSTOS_ETHEA_OP_DB_GET_CTX
        // call, and a null record or an armed failure there is not counted as left. The records
        // must still exist after the delete. The loop also runs when the plug-in had no delete
        // slot.
        if (eth_ea_db_get_plat_ctx_ptr(b->idb_ptr_array[i], &ctx) == 0 && ctx != nullptr) left++;
      }
    slots_state &s = ss();
    std::lock_guard l(s.mu);
    s.unfreed += left;
    return c.rc;
  });
}

int64_t hostos_ethea_pic_list(size_t index, uint64_t *out, size_t max) {
  slots_state &s = ss();
  std::lock_guard l(s.mu);
  if (!s.have_pics || index >= s.pics.size()) return -1;
  const std::vector<uint64_t> &v = s.pics[index];
  // Copying stops at max but the full size is returned: 5 PICs with max 2 copy 2 and return 5. A
  // null out asks for the size alone.
  for (size_t k = 0; out != nullptr && k < v.size() && k < max; k++) out[k] = v[k];
  return static_cast<int64_t>(v.size());
}

size_t hostos_ethea_pic_arrays_freed(void) {
  std::lock_guard l(ss().mu);
  return ss().freed;
}

size_t hostos_ethea_ctx_unfreed(void) {
  std::lock_guard l(ss().mu);
  return ss().unfreed;
}

}  // extern "C"

// slots_reset is local and has no direct caller, so this registration is the way it is reached;
// without it, lists and counts would carry over between tests.
HOSTOS_CTL_REGISTER(ethea_slots, slots_reset)
