// The front the main-port agent calls: start, per-interface statistics create and delete, the collector
// registrations (held in the window until the collector has answered) and the hardware counter read.
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/vether/vether.h"
#include "portstats.h"

namespace {

constexpr uint32_t kStatsType = SRM_TYPE_GENERIC;  // 30
constexpr uint32_t kDbOper = 1;

// Filled once by vether_plat_stats_init and then only read, as the table by which eth_get_hw_stats
// maps raw counters to the port record. num_raw_counters stays 0 until that init has run to its
// end, and reads are refused while it is 0.
unsigned char rmon_defs[SRM_RMON_DEFS_SIZE];
uint32_t num_raw_counters = 0;
// 256 counters of 8 bytes put 2048 bytes on the reading thread's stack; raising this raises the
// stack use of each eth_get_hw_stats call.
constexpr uint32_t kRawOnStack = 256;

// The handle fills the low 32 bits and the type the high 32: ifh 0x10 with type 30 (0x1E) gives
// 0x1E00000010. The type is widened before the shift because shifting a 32-bit value by 32 is
// undefined.
uint64_t stats_key(uint32_t ifh) { return static_cast<uint64_t>(ifh) | static_cast<uint64_t>(kStatsType) << 32; }

// One read of the interface's NPU statistics object; the object is the caller's to destroy.
int read_stats_object(uint32_t ifh, dpa_l1portstats *&obj) {
  obj = dpa_l1portstats_ctor();
  if (obj == nullptr) return CERR_POSIX_ENOMEM;
  dpa_l1portstats_set_key(obj, stats_key(ifh));
  dpa_l1portstats_set_db_oper(obj, kDbOper);
  // A failed get still leaves obj set; it is null only when the constructor failed. Callers
  // therefore test obj, not the return code, before destroying it.
  return dpa_l1portstats_get(obj);
}

// RAII for reg_lock and stats_lock: a lock that cannot be taken is the caller's failure code.
class held {
 public:
  explicit held(osag_mutex_type &m) : m_(m), rc_(vether_stats_lock(&m)) {}
  ~held() {
    // Unlocking depends on the stored code, so a guard whose lock failed never releases a mutex it
    // does not hold. Users must check rc() before touching the guarded data.
    if (rc_ == 0) vether_stats_unlock(&m_);
  }
  int rc() const { return rc_; }
  // A copy would unlock the same mutex a second time in its destructor.
  held(const held &) = delete;
  held &operator=(const held &) = delete;

 private:
  osag_mutex_type &m_;
  int rc_;
};

// Window record of one interface at create (reg_lock held).
cerrno record_create(eth_stats_ctx_t *ctx, uint32_t ifh) {
  // Once the collector has answered, the interface is registered at once, and a failure is only
  // traced so the record is still made. Before that, the context flag and the record's mark keep
  // the request for vether_stats_reg_pending_intfs.
  if (ctx->stats_init_done) {
    if (const cerrno rc = vether_stats_reg_unreg(ifh, true))
      PS_DEBUG(create_register_failed, ifh, cerr_strerror(rc));
  } else {
    ctx->stats_reg_unreg_pending = 1;
  }
  eth_stats_shm_info_type *rec = nullptr;
  if (velkor_eth_stats_get_info_data(ifh, &rec) == 0 && rec != nullptr) {
    // An existing record is reused, not inserted again. If a delete had left it at
    // ETH_STATS_UNREG_PENDING, this overwrites the mark, so the later request wins.
    if (ctx->stats_reg_unreg_pending) rec->pending_reg_type = ETH_STATS_REG_PENDING;
    return 0;
  }
  const eth_stats_shm_info_type fresh{
      ifh, static_cast<uint32_t>(ctx->stats_reg_unreg_pending ? ETH_STATS_REG_PENDING : ETH_STATS_REG_NONE)};
  const cerrno rc = velkor_eth_stats_insert_info(&fresh, &rec);
  if (rc != 0) PS_DEBUG(create_record_failed, ifh, cerr_strerror(rc));
  return rc;
}

// NPU statistics handle of one interface: 0 and the handle, or the failure (never success without a handle).
cerrno stats_handle(uint32_t ifh, vether_stat_handle_t &out) {
  dpa_l1portstats *obj = nullptr;
  cerrno rc = static_cast<cerrno>(read_stats_object(ifh, obj));
  uint64_t hdl = 0;
  // The handle is copied out as a plain integer, so the object can be destroyed before the code is
  // examined and one destructor call serves both success and failure.
  if (rc == 0) dpa_l1portstats_get_hdl(obj, &hdl);
  if (obj != nullptr) dpa_l1portstats_dtor(obj);
  if (rc != 0) {
    PS_DEBUG(create_stats_object_failed, ifh, cerr_strerror(rc));
    return rc;
  }
  if (hdl == 0) {
    PS_DEBUG(create_no_stats_handle, ifh);
    return CERR_PORTSTATS_NO_STATS_HANDLE;
  }
  out = hdl;
  return 0;
}

// The caller's arguments of create and delete: outside input, refused with a trace rather than ending the process.
bool batch_ok(const char *what, int32_t num_intf, const void *ifhandles, const eth_stats_ctx_t *ctx) {
  // Zero and negative counts are refused along with null pointers, so the loops behind this check
  // run at least once and may use ctx freely.
  if (ifhandles != nullptr && num_intf > 0 && ctx != nullptr) return true;
  PS_DEBUG(batch_refused, what, ifhandles, num_intf,
           static_cast<const void *>(ctx));
  return false;
}

}  // namespace

cerrno vether_stats_reg_unreg(uint32_t ifh, bool reg) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ifh == 0 || ctx == nullptr) return CERR_POSIX_EINVAL;
  const uint32_t op = reg ? 1 : 2;
  static const uint32_t kTypes[] = {2, 4};
  // Two calls make one registration: the first passes both entries of kTypes, the second the
  // context's own type id. Registering sends op 1 and then 0x101, unregistering 2 and then 0x102;
  // the second call is made only if the first returned 0.
  int rc = scol_register_id(ctx->scol_hdl, ctx->scol_cb_hdl, 2, kTypes, 1, 1, &ifh, op);
  if (rc == 0)
    rc = scol_register_id(ctx->scol_hdl, ctx->scol_cb_hdl, 1, &ctx->stats_type_id, 4, 1, &ifh, op + 0x100);
  if (rc != 0)
    PS_DEBUG(reg_unreg_failed, reg ? "registration" : "unregistration", ifh,
             rc);
  return static_cast<cerrno>(rc);
}

int vether_stats_reg_pending_intfs_cb(eth_stats_shm_info_type *rec, void *) {
  if (rec == nullptr) return CERR_POSIX_EINVAL;
  if (rec->pending_reg_type != ETH_STATS_REG_PENDING && rec->pending_reg_type != ETH_STATS_UNREG_PENDING) return 0;
  const cerrno rc = vether_stats_reg_unreg(rec->ifh, rec->pending_reg_type == ETH_STATS_REG_PENDING);
  // The mark is cleared only after the collector accepted the request. A record that failed keeps
  // its mark, and the next walk tries it again.
  if (rc == 0) rec->pending_reg_type = ETH_STATS_REG_NONE;
  return static_cast<int>(rc);
}

extern "C" {

cerrno vether_plat_stats_init(int) {
  portstats::debug.buf[0].entries = 16384;
  portstats::debug.buf[0].size = 2014;
  portstats::debug.buf[1].entries = 16384;
  portstats::debug.buf[1].size = 2014;
  (void)ed_init(&portstats::debug);
  // The window has to be up before interfaces are recorded in it. A failure here or in the service
  // start returns before the counters are counted, so num_raw_counters keeps its value and, on a
  // first start, hardware reads stay refused.
  if (const cerrno rc = velkor_eth_stats_db_init()) {
    PS_DEBUG(init_db_failed, cerr_strerror(rc));
    return rc;
  }
  if (const cerrno rc = ethernet_statsd_init()) {
    PS_DEBUG(init_service_failed, cerr_strerror(rc));
    return rc;
  }
  (void)srm_dpa_get_rmon_stats_val_defs(rmon_defs, sizeof rmon_defs);
  num_raw_counters = srm_dpa_get_generic_num_counters(kStatsType);
  PS_DEBUG(init_done, num_raw_counters);
  return 0;
}

cerrno vether_plat_intf_stats_create(int32_t num_intf, const ifhtype *ifhandles, uint32_t *, uint32_t *,
                                     vether_stat_handle_t *stat_handles, cerrno *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (!batch_ok("stats create", num_intf, ifhandles, ctx) || stat_handles == nullptr) return CERR_POSIX_EINVAL;
  cerrno rc = 0;
  // The batch is not undone on failure. With three interfaces and a failure at i = 1, the first
  // keeps its records and stored handle, and the third is never touched.
  for (int32_t i = 0; i < num_intf; i++) {
    const uint32_t ifh = ifhandles[i];
    {
      // stats_lock is released at the end of this block before reg_lock is taken. The two are
      // never held together here or in the delete, so neither path imposes a lock order.
      held lock(ctx->stats_lock);
      if (lock.rc() != 0) return static_cast<cerrno>(lock.rc());
      eth_phy_idb_type *idb = nullptr;
      (void)eth_db_phy_idb_add(ctx, ifh, &idb);  // reported there; the create goes on
    }
    {
      held lock(ctx->reg_lock);
      if (lock.rc() != 0) return static_cast<cerrno>(lock.rc());
      if (const cerrno wrc = record_create(ctx, ifh)) return wrc;
    }
    vether_stat_handle_t hdl = 0;
    rc = stats_handle(ifh, hdl);
    if (rc == CERR_PORTSTATS_NO_STATS_HANDLE) return rc;  // nothing to store: the output handle is left as it was
    // stats_handle writes hdl only on success, so after any other failure the caller's slot
    // receives the 0 set above before the code is returned.
    stat_handles[i] = hdl;
    if (rc != 0) return rc;
  }
  return rc;
}

cerrno vether_plat_intf_stats_delete(int32_t num_intf, const ifhtype *ifhandles, const vether_stat_handle_t *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (!batch_ok("stats delete", num_intf, ifhandles, ctx)) return CERR_POSIX_EINVAL;
  cerrno result = 0;
  for (int32_t i = 0; i < num_intf; i++) {
    const uint32_t ifh = ifhandles[i];
    {
      held lock(ctx->stats_lock);
      if (lock.rc() != 0) return static_cast<cerrno>(lock.rc());
      // An interface without a phy record is simply skipped, so deleting one that was never added
      // is no error at this step.
      if (eth_phy_idb_type *idb = eth_db_phy_idb_find(ctx, ifh)) eth_db_phy_idb_delete(ctx, idb);
    }
    // Held to the end of the iteration, because rec points straight into the window and the lookup
    // that yields it uses a key buffer shared by all callers.
    held lock(ctx->reg_lock);
    if (lock.rc() != 0) return static_cast<cerrno>(lock.rc());
    eth_stats_shm_info_type *rec = nullptr;
    if (velkor_eth_stats_get_info_data(ifh, &rec) != 0) rec = nullptr;
    if (ctx->stats_init_done) {
      if (const cerrno rc = vether_stats_reg_unreg(ifh, false)) result = rc;
      if (rec != nullptr) {
        const cerrno rc = velkor_eth_stats_entry_delete(rec);
        if (rc != 0) PS_DEBUG(delete_record_failed, ifh, cerr_strerror(rc));
        result = rc;
      }
    } else if (rec != nullptr) {
      // The collector cannot be told yet, so the record stays in the window carrying the
      // unregistration. Deleting it here would lose the request before
      // vether_stats_reg_pending_intfs could send it.
      rec->pending_reg_type = ETH_STATS_UNREG_PENDING;
      ctx->stats_reg_unreg_pending = 1;
    }
  }
  return result;
}

cerrno vether_stats_reg_pending_intfs(void) {
  if (velkor_eth_stat_ctx == nullptr) {
    PS_DEBUG(pending_no_context);
    return CERR_POSIX_EINVAL;
  }
  // The walk argument may live on the stack because the walk finishes before this returns. No lock
  // is taken here, so the caller has to keep records from being deleted meanwhile.
  eth_stats_shm_walk_arg walk{vether_stats_reg_pending_intfs_cb, nullptr};
  const cerrno rc = velkor_eth_stats_walk_shm_db(&walk);
  if (rc != 0) PS_DEBUG(pending_walk_failed, rc);
  return rc;
}

cerrno eth_get_hw_stats(uint32_t ifh, void *hw_stats, uint32_t read_mode, uint64_t *timestamp) {
  if (hw_stats == nullptr || timestamp == nullptr) return CERR_POSIX_EINVAL;
  dpa_l1portstats *obj = nullptr;
  int rc = read_stats_object(ifh, obj);
  uint64_t hdl = 0;
  uint8_t npu = 0;
  if (rc == 0) {
    // Only the handle and NPU id are needed for the counter read, so both are copied out and the
    // object is released before the slower work starts.
    dpa_l1portstats_get_hdl(obj, &hdl);
    dpa_l1portstats_get_npu_id(obj, &npu);
  }
  if (obj != nullptr) dpa_l1portstats_dtor(obj);
  if (rc != 0) {
    PS_DEBUG(hw_stats_object_failed, ifh, rc);
    return static_cast<cerrno>(rc);
  }
  // The periodic read runs for every port: the raw counters stay on the stack unless the NPU has more of them.
  uint64_t on_stack[kRawOnStack];
  // Starts empty and frees whatever it holds on each return path below; while the stack array is
  // in use there is nothing to free.
  std::unique_ptr<uint64_t, void (*)(void *)> on_heap(nullptr, free);
  uint64_t *raw = on_stack;
  // 256 counters still fit on the stack; 300 would take a heap block of 2400 bytes instead.
  if (num_raw_counters > kRawOnStack) {
    on_heap.reset(static_cast<uint64_t *>(calloc(num_raw_counters, sizeof(uint64_t))));
    raw = on_heap.get();
  }
  // Besides a failed allocation, this catches a read made before init has counted the counters;
  // both give the same code.
  if (raw == nullptr || num_raw_counters == 0) return CERR_POSIX_ENOMEM;
  // The stack array starts uninitialised, so a counter the read left unwritten would otherwise be
  // mapped as garbage.
  memset(raw, 0, sizeof(uint64_t) * num_raw_counters);
  rc = srm_dpa_dpc_stats_read_with_ts(kStatsType, npu, hdl, raw, 1, read_mode, timestamp);
  if (rc != 0) {
    PS_DEBUG(hw_stats_read_failed, ifh, rc);
    return static_cast<cerrno>(rc);
  }
  // The record is built locally and copied out only after the mapping succeeded, so a failed read
  // or mapping leaves hw_stats as it was. The caller's buffer must hold ETH_HW_STATS_SIZE bytes.
  unsigned char rec[ETH_HW_STATS_SIZE] = {};
  rc = vether_map_dnx_rmon_to_kq_rmon(raw, rec, rmon_defs, num_raw_counters);
  if (rc != 0) {
    PS_DEBUG(hw_stats_map_failed, ifh, rc);
    return static_cast<cerrno>(rc);
  }
  memcpy(hw_stats, rec, sizeof rec);

  // Carrier transitions since the previous read: the total less the stored base, which becomes the total.
  rc = read_stats_object(ifh, obj);
  if (rc == 0) {
    uint32_t total = 0, base = 0;
    dpa_l1portstats_get_carrier_transition_count(obj, &total);
    dpa_l1portstats_get_carrier_transition_count_kq(obj, &base);
    // Total 12 over base 9 reports 3, and the base becomes 12. If the total has dropped to 2, the
    // subtraction would wrap, so 0 is reported and the base restarts at 2.
    const uint32_t since = total >= base ? total - base : 0;
    memcpy(static_cast<unsigned char *>(hw_stats) + ETH_HW_STATS_CARRIER_OFFSET, &since, sizeof since);
    dpa_l1portstats_set_carrier_transition_count_kq(obj, total);
    rc = dpa_l1portstats_update(obj);
  }
  if (obj != nullptr) dpa_l1portstats_dtor(obj);
  if (rc != 0) PS_DEBUG(hw_stats_carrier_failed, ifh, rc);
  // A failure in the carrier step is returned even though the mapped counters have already been
  // copied to hw_stats.
  return static_cast<cerrno>(rc);
}

// Neither the mark nor the sweep touches a record; both just report success, and records go away
// only through the delete calls.
cerrno vether_stats_mark_all_idbs(void) { return 0; }
cerrno vether_stats_sweep_all_idbs(void) { return 0; }

}  // extern "C"

ed_instance portstats::debug = {"libportstats_velkor", 13, 0,
                                {{16384, 2014, "libportstats_velkor/debug", nullptr},
                                 {16384, 2014, "libportstats_velkor/slow", nullptr}},
                                {}};
