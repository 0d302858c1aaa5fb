// What the QoS agent's fuzz targets share: a reader of the input that gives zeros past its end, the agent's
// interface-manager connection bound as start-up binds it, an invariant check that aborts with the target's name,
// and a run directory of the process's own.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/im/im.h"
#include "hostos/policy/policy.h"
#include "hostos/shm/shm.h"
#include "hostos/shm/shm_ctl.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "portcodes/portcodes.h"
#include "qosea_ctx.h"
#include "qosea_init.h"
#include "qosea_shm.h"
#include "qosea_tm.h"

struct qosea_fuzz_reader {
  const uint8_t *p;
  size_t n, pos = 0;
  uint8_t u8() { return pos < n ? p[pos++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
  plwkr_param_t param() {
    const uint32_t v = u32();
    return {v, u8()};
  }
};

// Aborts (a finding) naming the target and the line of the invariant that failed.
inline void qosea_fuzz_check(bool ok, const char *target, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s: check at line %d failed\n", target, line);
  std::abort();
}

// The card sized for the rig, so that building a fresh window for each input costs a small part of the input: the
// policer and statistics bank holds 512-1,024 entries a pool in place of 8,192-32,768, the interface tables and
// lists 256 interfaces a kind in place of 2,048-4,096, the bundle tables (a record and a member array per NPU
// for each possible bundle, twice) as many bundles as the agent's least, and a policy 16 classes in place of 256-512
// (each NPU's class arrays are built and cleared per input on fresh pages: at 512 classes a third of an input; the
// targets' policies hold at most ten classes).
constexpr uint32_t kQoseaFuzzMaxTrunks = 64;

// The platform's sizes, set after the stand-ins' reset and before the board is read and the window built.
inline void qosea_fuzz_size_card() {
  static const struct {
    const char *name;
    uint32_t value;
  } kSizes[] = {
      {"qosea_get_num_policer_stat_resources_default_qos_mode", 1024},
      {"qosea_get_num_policer_stat_resources_default_qos_mode_48k", 1024},
      {"qosea_get_num_policer_stat_resources_default_qos_mode_64k", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode_48k", 1024},
      {"qosea_get_num_policer_stat_resources_enhan_qos_mode_64k", 1024},
      {"qosea_get_max_intfs_per_lc_with_ing_policies", 256},
      {"qosea_get_max_intfs_per_lc_with_eg_policies", 256},
      {"qosea_get_max_layer3_intfs_per_npu", 256},
      {"qosea_get_max_classes_per_policy", 16},
  };
  for (const auto &s : kSizes) qosea_fuzz_check(hostos_syspro_set(s.name, s.value) == 0, s.name, __LINE__);
}

// Fresh contexts with the interface-manager connection in oper_ctx, on the card sized for the rig; false when the
// binding fails.
inline bool qosea_fuzz_bind_im() {
  qosea_fuzz_size_card();
  hostos_clock_set_virtual(1);  // the agent's retry waits (a group send, a resync) pass without a second of real time
  qosea_ctx_reset_for_test();
  fwdlib_imc_attr_conn = nullptr;  // the stand-ins were reset under the forwarding library's connection
  imc_conn *conn = nullptr;
  imc_db_bind_info bind{IMC_DB_SELECTOR, &conn};
  if (imc_db_bind(&bind, IMC_DB_KIND_8, nullptr) != 0) return false;
  oper_ctx.caps_chan = conn;
  return true;
}

// The agent's window, kept built between inputs. A window's start builds it once per card (the first input that
// sets up that card); the pages its build wrote are kept as the card's image. Every later input of that card finds
// the image put back in place of the last input's window and re-attaches it: nothing an input wrote survives, and
// the window is never built again. `variant` names every setting the target made from its input before the start
// (the profile switches, the sizes); the card's board limits, NPUs, bundles and ports are added to it here.
struct qosea_fuzz_window_image {
  uint64_t key = 0;
  std::vector<std::pair<size_t, std::vector<unsigned char>>> runs;  // offset from the base, bytes
};

inline std::vector<qosea_fuzz_window_image> &qosea_fuzz_window_images() {
  static std::vector<qosea_fuzz_window_image> images;
  return images;
}

inline uint64_t qosea_fuzz_card_key(uint64_t variant) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 0x100000001b3ull;
  };
  mix(&variant, sizeof variant);
  mix(&oper_ctx.board, sizeof oper_ctx.board);
  const uint32_t sizes[] = {oper_ctx.rack, oper_ctx.node_id, oper_ctx.max_intfs_with_policies, oper_ctx.max_bundles_per_lc,
                            oper_ctx.num_local_npus, oper_ctx.max_phy_ports_cnt, oper_ctx.num_oper_npu_ctx};
  mix(sizes, sizeof sizes);
  for (uint32_t i = 0; i < oper_ctx.num_oper_npu_ctx && oper_ctx.oper_npu_ctx_array != nullptr; ++i)
    mix(&oper_ctx.oper_npu_ctx_array[i].max_phy_ports_cnt, sizeof oper_ctx.oper_npu_ctx_array[i].max_phy_ports_cnt);
  mix(&dnx_qosea_lag_profile, sizeof dnx_qosea_lag_profile);
  return h;
}

// The window's base, size and page size.
struct qosea_fuzz_window_span {
  unsigned char *base = nullptr;
  size_t size = 0, page = 0;
};

inline qosea_fuzz_window_span qosea_fuzz_window_at() {
  qosea_fuzz_window_span w;
  void *base = nullptr;
  qosea_fuzz_check(shmwin_platform_info(QOSEA_SHMWIN_NAME, &base, &w.size) == 0, "qosea_fuzz_window_at", __LINE__);
  w.base = static_cast<unsigned char *>(base);
  w.page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return w;
}

// The window as it stands (mapped here): the pages of its backing file that hold a byte other than 0, in runs. A
// page the file does not hold, or holds as zeros, is left out: a new file reads as zeros there.
inline qosea_fuzz_window_image qosea_fuzz_window_capture(uint64_t key) {
  const qosea_fuzz_window_span w = qosea_fuzz_window_at();
  std::vector<unsigned char> held((w.size + w.page - 1) / w.page);
  qosea_fuzz_check(mincore(w.base, w.size, held.data()) == 0, "qosea_fuzz_window_capture", __LINE__);
  const std::vector<unsigned char> zeros(w.page, 0);
  auto kept = [&](size_t p) {
    return p < held.size() && (held[p] & 1) != 0 && std::memcmp(w.base + p * w.page, zeros.data(), w.page) != 0;
  };
  qosea_fuzz_window_image image;
  image.key = key;
  for (size_t p = 0; p < held.size();) {
    if (!kept(p)) {
      ++p;
      continue;
    }
    size_t end = p;
    while (kept(end)) ++end;
    const size_t at = p * w.page, len = std::min(end * w.page, w.size) - at;
    image.runs.emplace_back(at, std::vector<unsigned char>(w.base + at, w.base + at + len));
    p = end;
  }
  return image;
}

// The last input's window checked and replaced by the image: its heap must be sound (the window's own walk; one an
// input damaged is a finding), every page between the image's runs goes back to the file's zeros (a hole), and the
// image's pages that differ are written back. The window stays held, so it stays mapped from input to input: a new
// mapping costs a fault for every page the walk and the agent touch, most of an input's time.
inline void qosea_fuzz_window_put_back(const qosea_fuzz_window_image &image) {
  constexpr const char *kTarget = "qosea_fuzz_window_put_back";
  const qosea_fuzz_window_span w = qosea_fuzz_window_at();
  void *hdr = nullptr;
  uint32_t id = 0;
  const int rc = shmwin_open_win(QOSEA_SHMWIN_NAME, SHMWIN_OPT_SHARED, w.base, 0, sizeof(dpa_qosea_shmwin_hdr), &hdr, &id);
  if (rc != 0) std::fprintf(stderr, "%s: the agent's window cannot be opened: %s\n", kTarget, shmwin_last_refusal());
  qosea_fuzz_check(rc == 0 && hdr != nullptr, kTarget, __LINE__);
  qosea_fuzz_check(shmwin_ctl_heap_check(id, nullptr) == 0, kTarget, __LINE__);
  qosea_fuzz_check(shmwin_ctl_hold(QOSEA_SHMWIN_NAME, 1) == 0, kTarget, __LINE__);
  size_t from = 0;
  auto clear_to = [&](size_t to) {
    if (to > from) qosea_fuzz_check(madvise(w.base + from, to - from, MADV_REMOVE) == 0, kTarget, __LINE__);
  };
  for (const auto &[at, bytes] : image.runs) {
    clear_to(at);
    // Only the pages that differ are written: an unchanged page stays clean.
    for (size_t off = 0; off < bytes.size(); off += w.page) {
      const size_t n = std::min(w.page, bytes.size() - off);
      if (std::memcmp(w.base + at + off, bytes.data() + off, n) != 0) std::memcpy(w.base + at + off, bytes.data() + off, n);
    }
    from = at + (bytes.size() + w.page - 1) / w.page * w.page;
  }
  clear_to(w.size);
  qosea_fuzz_check(shmwin_close(id, 0) == 0, kTarget, __LINE__);
}

// The agent's window started for this input's card: built (from a new backing file) and kept as the card's image
// the first time, the image put back and re-attached every other time. A re-attached image is a first start to the
// agent, as it was when the image was taken. 0, or the start's error.
inline uint32_t qosea_fuzz_start_window(uint64_t variant) {
  constexpr const char *kTarget = "qosea_fuzz_start_window";
  const uint64_t key = qosea_fuzz_card_key(variant);
  auto &images = qosea_fuzz_window_images();
  const auto image = std::find_if(images.begin(), images.end(), [key](const auto &i) { return i.key == key; });
  if (image == images.end()) {
    // The held window is another card's: released, so that the build maps its own new file.
    const int released = shmwin_ctl_hold(QOSEA_SHMWIN_NAME, 0);
    qosea_fuzz_check(released == 0 || released == ENOENT, kTarget, __LINE__);
    const int removed = shmwin_ctl_remove(QOSEA_SHMWIN_NAME);
    qosea_fuzz_check(removed == 0 || removed == ENOENT, kTarget, __LINE__);
    const uint32_t err = dpa_qosea_shmwin_context_alloc(nullptr, 0);
    if (err == 0) {
      images.push_back(qosea_fuzz_window_capture(key));
      qosea_fuzz_check(shmwin_ctl_hold(QOSEA_SHMWIN_NAME, 1) == 0, kTarget, __LINE__);
    }
    return err;
  }
  qosea_fuzz_window_put_back(*image);
  const uint32_t err = dpa_qosea_shmwin_context_alloc(nullptr, 0);
  oper_ctx.is_restart = 0;
  return err;
}

// Every stand-in as before any input. The agent's window stays as the input left it until the next start puts the
// card's image back.
inline void qosea_fuzz_reset_standins() { hostos_ctl_reset_all(); }

// The agent's TM caches, window and contexts forgotten and every stand-in reset: what an interface target leaves
// after its input.
inline void qosea_fuzz_reset_agent() {
  qosea_tm_reset_for_test();
  qosea_shm_reset_for_test();
  qosea_ctx_reset_for_test();
  qosea_fuzz_reset_standins();
}

// A run directory of this process alone (removed at exit): a window or store left in a shared one by another
// process would be attached as a restart.
inline void qosea_fuzz_private_run_dir(const char *target) {
  qosea_fuzz_check(fuzzsupport::use_private_root(target), target, __LINE__);
}
