// The collector's on-demand requests on arbitrary bytes: a count (0 to 1024) and entries whose key kind, stats type
// (2, 4, the detailed id, 0 or any) and handle (one of four interfaces with a phy-IDB, one without, or any) the input
// picks, duplicates included, asked through the collector stand-in, which runs the library's on-demand handler and
// then its free handler. Every answered slot names its own request; a slot with data is a valid request of an
// interface with a phy-IDB; no kind of one interface is answered or pushed twice; the lock is free after the pair,
// and the collector saw no broken contract.
//
// Each input starts from reset stand-ins and a fresh "ether_stats" window in a private run directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "fuzz/private_root.h"
#include "fuzz/fuzz_reader.h"
#include "hostos/common/ctl.h"
#include "hostos/debug/debug_ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/stats/stats_ctl.h"
#include "portstats_blocks.h"

namespace {

void check(bool ok, int line) { fuzzsupport::check(ok, "portstats_ondemand_fuzz", line); }

using fuzzsupport::reader;

constexpr uint32_t kWithIdb[] = {0x100, 0x200, 0x300, 0x400};
constexpr uint32_t kWithout = 0x500;
constexpr uint32_t kDetailedId = 1001;  // the collector stand-in's first type id

int lock_free(void *) {
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  if (ctx == nullptr) return 1;
  const int rc = pthread_mutex_trylock(&ctx->stats_lock.mutex);
  if (rc == 0) pthread_mutex_unlock(&ctx->stats_lock.mutex);
  return rc != EBUSY;
}

void forget() {
  portstats::reset_for_tests();
  hostos_ctl_reset_all();
  shmwin_ctl_remove("ether_stats");
}

bool has_idb(uint32_t ifh) {
  for (uint32_t h : kWithIdb)
    if (h == ifh) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(fuzzsupport::use_private_root("portstats_ondemand_fuzz"), __LINE__);
  struct ForgetAfterInput {
    ~ForgetAfterInput() { forget(); }
  } forget_after_input;
  forget();
  hostos_scol_ctl_lock_probe(lock_free, nullptr);
  check(hostos_platform_use_profile("sim") == 0, __LINE__);
  check(vether_plat_stats_init(1) == 0, __LINE__);
  eth_stats_ctx_t *ctx = velkor_eth_stat_ctx;
  hostos_evm_run_until_idle(ctx->evm);  // the type answer and NetIO
  check(ctx->detailed_type_id == kDetailedId, __LINE__);
  for (uint32_t ifh : kWithIdb) {
    vether_stat_handle_t out = 0;
    (void)vether_plat_intf_stats_create(1, &ifh, nullptr, nullptr, &out, nullptr);  // no NPU object: reads fail
    check(eth_db_phy_idb_find(ctx, ifh) != nullptr, __LINE__);
  }

  reader in{data, size};
  const uint32_t n = (in.u8() | static_cast<uint32_t>(in.u8()) << 8) % 1025;
  std::vector<stats_type_td> req(n);
  for (stats_type_td &r : req) {
    const uint8_t pick = in.u8();
    static constexpr uint32_t kTypes[] = {2, 4, kDetailedId, 0};
    r.stats_type = (pick & 0x4) ? in.u32() : kTypes[pick & 0x3];
    r.id_type = (pick & 0x8) ? in.u8() : 1;
    const uint8_t h = in.u8();
    r.id = (h & 0x80) ? in.u32() : h % 6 < 4 ? kWithIdb[h % 6] : h % 6 == 4 ? kWithout : 0;
    r.nblocks = in.u8();
    r.word16 = in.u8();
  }
  if (n == 0) {
    // The stand-in asks no empty poll: the handler pair called as the collector would.
    uint32_t count = 0;
    void *entries = nullptr;
    scol_free_fn free_fn = nullptr;
    void *cookie = nullptr;
    check(eth_stats_handler(nullptr, nullptr, nullptr, &count, &entries, &free_fn, &cookie) == 0, __LINE__);
    check(count == 0 && free_fn != nullptr, __LINE__);
    free_fn(cookie, count, entries);
  } else {
    check(hostos_scol_poll_request(ctx->scol_cb_hdl, n, req.data()) == 0, __LINE__);
    hostos_evm_run_until_idle(ctx->evm);
    hostos_scol_poll_rec poll{};
    check(hostos_scol_polls(&poll, 1) == 1 && poll.rc == 0 && poll.free_called == 1 && poll.count <= n, __LINE__);
    std::vector<hostos_scol_entry> got(hostos_scol_entries(nullptr, 0));
    hostos_scol_entries(got.data(), got.size());
    std::set<std::tuple<uint32_t, uint32_t>> kinds;  // (type, handle) answered or pushed
    size_t answered = 0, next = 0;
    for (const hostos_scol_entry &e : got) {
      if (e.source == 0) {
        answered++;
        // Each slot answers a later request than the slot before it, with that request's own words.
        while (next < n && !(req[next].stats_type == e.stats_type && req[next].id_type == e.id_type &&
                             req[next].id == e.id))
          next++;
        check(next < n, __LINE__);
        next++;
        check(e.word16 == 100 && (e.nblocks == 0) == (e.has_blocks == 0), __LINE__);
      }
      if (e.nblocks != 0) {
        check(e.id_type == 1 && has_idb(e.id), __LINE__);
        check(e.stats_type == 2 || e.stats_type == 4 || e.stats_type == kDetailedId, __LINE__);
        check(kinds.emplace(e.stats_type, e.id).second, __LINE__);
      }
    }
    check(answered == poll.count, __LINE__);
  }
  check(lock_free(nullptr) == 1, __LINE__);
  check(hostos_scol_violations(nullptr, 0) == 0, __LINE__);
  return 0;
}
