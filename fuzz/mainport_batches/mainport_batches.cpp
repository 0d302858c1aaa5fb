// The main-port host's batch records as outside input: create and delete batches built from the bytes (counts from
// -1 to 64 with arrays of that size, null arrays, names that fill their 64-byte slot without a NUL, settings of any
// value, an attribute count with and without entries, any handles), handed to the agent's create and delete slots.
// The agent reads no name past its slot and no attribute without entries, never indexes its port table out of range,
// and every status of a create is written.
//
// Update batches too (new and old settings of any value, any change-flag word), and the object client's
// notifications (any type, NPU id and mask); every status of an update is written.
//
// Input: batches, each an op byte (op % 4: 0 create, 1 delete, 2 update, 3 notification), a count byte (count =
// byte % 66 - 1; a notification's type), a null-array mask byte, then per interface 4 handle bytes, 64 name bytes,
// 112 settings bytes and an attribute byte (bit 0: entries given; the value is the rest), and for an update 8
// change-flag bytes; a notification takes 4 NPU-id bytes and 8 mask bytes instead. Until the input ends.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hostos/common/ctl.h"
#include "mainportea.h"
#include "portcodes/portcodes.h"

namespace {

constexpr uint32_t kUnwritten = 0xdeadbeefu;

struct reader {
  const uint8_t *p;
  size_t left;
  bool take(void *out, size_t n) {
    if (left < n) return false;
    memcpy(out, p, n);
    p += n;
    left -= n;
    return true;
  }
};

void fail(const char *what) {
  fprintf(stderr, "mainport_batches: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  hostos_ctl_reset_all();
  mainportea::reset_state_for_tests();
  (void)dpa_fwdlib_init();
  reader r{data, size};
  for (int batch = 0; batch < 8; batch++) {
    uint8_t op = 0, count_byte = 0, nulls = 0;
    if (!r.take(&op, 1) || !r.take(&count_byte, 1) || !r.take(&nulls, 1)) break;
    if (op % 4 == 3) {
      dpa_notify_msg msg{};
      msg.type = count_byte;
      r.take(&msg.npu_id, 4);
      r.take(&msg.npu_mask, 8);
      dpa_vether_ea_dpa_cb(nullptr, &msg);
      continue;
    }
    const int32_t count = count_byte % 66 - 1;
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    std::vector<uint32_t> handles(n);
    std::vector<char> names(n * 64);
    std::vector<eth_intf_ea_plat_port_cfg_type> settings(n);
    std::vector<eth_ea_attr_type> attrs(n * 2);
    std::vector<uint32_t> attr_values(n * 2);
    std::vector<uint64_t> flags(n);
    for (size_t i = 0; i < n; i++) {
      r.take(&handles[i], 4);
      r.take(&names[i * 64], 64);
      r.take(&settings[i], sizeof settings[i]);
      uint8_t a = 0;
      r.take(&a, 1);
      settings[i].attrs = nullptr;
      if ((a & 1) != 0) {
        for (size_t k = 0; k < 2; k++) {
          attr_values[i * 2 + k] = a >> 1;
          attrs[i * 2 + k].id = k == 0 ? ETH_INTF_EA_ATTR_ETM : a;
          attrs[i * 2 + k].value = &attr_values[i * 2 + k];
        }
        settings[i].attrs = &attrs[i * 2];
        settings[i].attr_count = settings[i].attr_count % 3;  // entries there are: at most two
      }
      if (op % 4 == 2) r.take(&flags[i], 8);
    }
    if (op % 4 == 2) {
      // The old settings are the next interface's new ones: any value either way.
      std::vector<uint32_t> status(n, kUnwritten);
      eth_intf_ea_plat_update_req_type req{};
      req.count = count;
      req.handles = (nulls & 1) ? nullptr : handles.data();
      req.new_settings = (nulls & 2) ? nullptr : settings.data();
      std::vector<eth_intf_ea_plat_port_cfg_type> shifted(settings);
      if (n > 1) std::rotate(shifted.begin(), shifted.begin() + 1, shifted.end());
      req.old_settings = (nulls & 4) ? nullptr : shifted.data();
      req.change_flags = (nulls & 8) ? nullptr : flags.data();
      req.status = (nulls & 16) ? nullptr : status.data();
      dpa_vether_ea_intf_update((nulls & 64) ? nullptr : &req);
      const bool answered = (nulls & 64) == 0 && (nulls & 16) == 0;
      for (size_t i = 0; i < n; i++) {
        if (answered && status[i] == kUnwritten) fail("an update status left unwritten");
        if (!answered && status[i] != kUnwritten) fail("an update status written without a request");
      }
    } else if (op % 4 == 0) {
      std::vector<uint64_t> pics(n, ~uint64_t{0});
      std::vector<uint32_t> status(n, kUnwritten), locals(n, ~uint32_t{0});
      eth_intf_ea_plat_create_req_type req{};
      req.count = count;
      req.handles = (nulls & 1) ? nullptr : handles.data();
      req.names = (nulls & 2) ? nullptr : reinterpret_cast<const char(*)[64]>(names.data());
      req.settings = (nulls & 4) ? nullptr : settings.data();
      req.pics = (nulls & 8) ? nullptr : pics.data();
      req.status = (nulls & 16) ? nullptr : status.data();
      req.local_ports = (nulls & 32) ? nullptr : locals.data();
      mainportea::intf_create((nulls & 64) ? nullptr : &req);
      const bool answered = (nulls & 64) == 0 && (nulls & 16) == 0;
      for (size_t i = 0; i < n; i++) {
        if (answered && status[i] == kUnwritten) fail("a status left unwritten");
        if (!answered && status[i] != kUnwritten) fail("a status written without a request");
      }
    } else {
      eth_intf_ea_plat_delete_req_type req{};
      req.count = static_cast<uint32_t>(n);
      req.handles = (nulls & 1) ? nullptr : handles.data();
      req.settings = (nulls & 4) ? nullptr : settings.data();
      mainportea::intf_delete((nulls & 64) ? nullptr : &req);
    }
  }
  mainportea::reset_state_for_tests();
  return 0;
}
