// A driver context with one card (index 0, slot 3) and controller 2, traces open, the checkpoint service fresh.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostos/chkpt/chkpt.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/ctrace/ctrace.h"
#include "hostos/ctrace/ctrace_ctl.h"
#include "hostos_test.h"
#include "optics_core.h"
#include "optics_ha.h"
#include "optics_startup.h"

namespace chkpt_test {

// Slot, controller and port differ from one another and from card index 0, so a mix-up of them
// shows in keys and texts.
constexpr uint32_t kSlot = 3;
constexpr uint32_t kCtrl = 2;
constexpr uint32_t kPort = 5;

// at() on the field's last byte throws if the field doesn't fit; stepping back 3 then gives its
// first byte. memcpy takes any alignment but keeps host byte order, so the value is right on a
// little-endian host.
inline uint32_t le32(const std::vector<uint8_t> &b, size_t off) {
  uint32_t v;
  memcpy(&v, &b.at(off + 3) - 3, 4);
  return v;
}
inline uint64_t le64(const std::vector<uint8_t> &b, size_t off) {
  uint64_t v;
  memcpy(&v, &b.at(off + 7) - 7, 8);
  return v;
}

class OpticsChkptTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_ctrace_ctl_reset();
    optics_chkpt_reset();
    optics_wire_parts();  // the parts' hooks, as start-up hands them down
    d = optics_get_driver_ctx();
    // The context is shared by the tests, so it is wiped whole. This must precede the trace opens
    // below, whose handles are kept inside it.
    memset(static_cast<void *>(d), 0, sizeof *d);
    static const char kFmt[] = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(ctrace_open_internal(&d->trace[OPTICS_TRACE_MAIN], "optics", 1 << 20, 0, "optics_driver_ctrace_dir",
                                   kFmt, 0),
              0);
    ASSERT_EQ(ctrace_open_internal(&d->trace[OPTICS_TRACE_ERR], "optics_err", 1 << 20, 0,
                                   "optics_driver_ctrace_dir", kFmt, 0),
              0);
    d->instance_valid = 1;
    d->instance = 0;
    d->ha_role = OPTICS_HA_ROLE_ACTIVE;
    d->num_cards = 1;
    card = &d->card[0];
    card->idx = 0;
    card->present = 1;
    card->slot = kSlot;
    card->driver_ctx = d;
    slice = std::make_unique<optics_restart_card_slice>();
    memset(static_cast<void *>(slice.get()), 0, sizeof *slice);
    // The fixture owns the slice; the card and its ports hold bare pointers into it.
    card->restart_slice = slice.get();
    ctrl = &card->controller[kCtrl];
    ctrl->idx = kCtrl;
    ctrl->card = card;
    for (uint32_t i = 0; i < OPTICS_MAX_PORTS; i++) {
      optics_ctx *p = &ctrl->optics[i];
      p->port = (uint8_t)i;
      p->controller = ctrl;
      p->restart_rec = &slice->port_restart[kCtrl][i];
      p->alarm_flags = slice->port_alarm_flags[kCtrl][i];
    }
    port = &ctrl->optics[kPort];
  }
  void TearDown() override {
    optics_chkpt_reset();
    // Wiped while the slice still exists, so the shared context isn't left with pointers into
    // freed memory.
    memset(static_cast<void *>(d), 0, sizeof *d);
    HostosTest::TearDown();
  }

  // Registration as the active manager; both tables (numbered instance).
  void register_active() {
    // A failed ASSERT leaves just this function, and the calling test goes on.
    ASSERT_EQ(optics_chkpt_init(), 0);
    ASSERT_NE(chkpt_ha_tbl, 0u);
    ASSERT_NE(chkpt_restart_tbl, 0u);
  }

  // The stored bytes of a record by key; empty when there is none.
  static std::vector<uint8_t> stored(uint32_t table, uint32_t key, uint64_t *objid = nullptr) {
    std::vector<uint8_t> buf(8192);
    // len goes in as the room available and comes back as the record's size.
    size_t len = buf.size();
    if (chkpt_ctl_record_bykey(0, table, key, objid, buf.data(), &len) != 0) return {};
    buf.resize(len);
    return buf;
  }

  // Whether buffer `name` holds a line equal to `text`.
  static bool traced(const char *name, const std::string &text) {
    size_t n = ctrace_ctl_line_count(name);
    for (size_t i = 0; i < n; i++) {
      char line[1024];
      // Whole lines are compared, over the full buffer, so later traces don't hide an earlier one.
      if (ctrace_ctl_line(name, i, line, sizeof line) >= 0 && text == line) return true;
    }
    return false;
  }
  static bool traced_any(const std::string &text) { return traced("optics", text) || traced("optics_err", text); }

  optics_driver_ctx *d = nullptr;
  optics_card_ctx *card = nullptr;
  Optics_Ctrl_ctx *ctrl = nullptr;
  optics_ctx *port = nullptr;
  std::unique_ptr<optics_restart_card_slice> slice;
};

}  // namespace chkpt_test
