// What the FPD fuzz targets share: a fresh run directory, the simulated card's FPD operation sets taken as
// start-up takes them, and the check that a run left no temporary image behind.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/sim/card/card_ctl.h"
#include "optics_core.h"
#include "optics_inventory.h"
#include "optics_startup.h"
#include "tests/opticsmgr/support/fpd_files.h"

namespace fpdfuzz {

// Once per process: a private run directory; per input: every stand-in back to its start.
inline optics_driver_ctx *fresh() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static bool once = [] {
    char tmpl[] = "/tmp/fpd_fuzz_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    setenv("HOSTOS_ROOT", tmpl, 1);
    hostos_root_reset();
    return true;
  }();
  (void)once;
  hostos_ctl_reset_all();
  hostos_card_fpd_sim(1);
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  optics_pd_fpd_input in{};
  in.progress_cb = optics_fpd_flash_progress_cb;
  optics_pd_fpd_output out{};
  if (optics_driver_pd_fpd_init(&in, &out) != 0) abort();
  memcpy(&optics_fpd_devs()->fpd_info[0], &out.fpga, sizeof out.fpga);
  memcpy(&optics_fpd_devs()->fpd_info[1], &out.module, sizeof out.module);
  ctx->card[0].slot = 1;
  ctx->card[0].present = 1;
  optics_fpd_devs()->fpd_count = 0;
  return ctx;
}

inline size_t entries(const char *platform_dir) { return optest::dir_entries(platform_dir); }

inline void put_image(const char *name, const uint8_t *data, size_t size) {
  if (!optest::put_run_file(std::string(OPTICS_FW_IMAGE_DIR "/") + name, data, size)) abort();
}

// Runs one operation on the device's block on this thread; the block must be idle again after it.
inline void run(uint32_t dev, uint32_t op, uint32_t flags, const char *name) {
  flash_cb *cb = optics_fpga_inst_get(1, dev);
  if (cb == nullptr) return;
  memset(cb, 0, sizeof *cb);
  cb->client = reinterpret_cast<void *>(1);
  cb->dev = dev;
  cb->slot = 1;
  cb->op = op;
  cb->flags = flags;
  if (name != nullptr) {
    snprintf(cb->path, sizeof cb->path, "%s", name);
    cb->image_path = cb->path;
  }
  optics_spi_flash_thread(cb);
  if (cb->op != 0 || cb->tmp_file != 0 || entries(OPTICS_FPD_TMP_DIR) != 0) abort();
}

}  // namespace fpdfuzz
