// Checkpoint records as another process left them, fed to everything that reads them back: the standby port
// operations' readers (the record stored under the owner's object id), the new-data handler (a notification with
// any key, length and bytes) and the record restores. Nothing may crash or read past a record.
//
// Input: byte 0 selects the path, bytes 1-4 a key, byte 5 a port, byte 6 a subport, the rest the record bytes.
// Path 4 with bit 0x40 is the standby's data-copying restore of a record exactly its type's size (bit 0x80: the
// delete, object id 0), into ports with DSP and coherent blocks and a platform buffer of 5,000 bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/private_root.h"
#include "hostos/chkpt/chkpt.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "optics_core.h"
#include "optics_ha.h"
#include "optics_startup.h"

namespace {

optics_restart_card_slice *g_slice;

void setup() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  static bool done = false;
  if (done) return;
  done = true;
  // The tables write their records under the run directory: a private one, removed at exit.
  fuzzsupport::use_private_root("chkpt_fuzz");
  optics_driver_ctx *d = optics_get_driver_ctx();
  d->instance_valid = 1;
  d->ha_role = OPTICS_HA_ROLE_ACTIVE;
  d->num_cards = 1;
  optics_card_ctx *card = &d->card[0];
  card->present = 1;
  card->slot = 1;
  g_slice = static_cast<optics_restart_card_slice *>(calloc(1, sizeof *g_slice));
  card->restart_slice = g_slice;
  for (uint32_t c = 0; c < OPTICS_MAX_CTRL; c++) {
    Optics_Ctrl_ctx *ctrl = &card->controller[c];
    ctrl->idx = (uint8_t)c;
    ctrl->card = card;
    for (uint32_t p = 0; p < OPTICS_MAX_PORTS; p++) {
      ctrl->optics[p].port = (uint8_t)p;
      ctrl->optics[p].controller = ctrl;
      ctrl->optics[p].state = 2;
      ctrl->optics[p].restart_rec = &g_slice->port_restart[c][p];
      ctrl->optics[p].alarm_flags = g_slice->port_alarm_flags[c][p];
    }
  }
  if (optics_chkpt_init() != 0) abort();
  d->pd_shmem = calloc(1, 5000);
  d->pd_shmem_size = 5000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size < 7) return 0;
  uint8_t path = data[0];
  uint32_t key;
  memcpy(&key, data + 1, 4);
  uint32_t port = data[5];
  uint8_t subport = data[6];
  const uint8_t *rec = data + 7;
  size_t len = size - 7;
  if (len > CHKPT_MAX_RECORD) len = CHKPT_MAX_RECORD;
  std::vector<uint8_t> copy(rec, rec + len);  // exactly len bytes: ASan sees any read past them
  uint32_t ctrl_idx = (key >> 15) & 0xf;
  uint64_t addr = (uint64_t)ctrl_idx << 32 | ((key >> 19) & 0x1f);
  std::vector<uint8_t> out(OPTICS_CHKPT_HA_PD_DATA_SZ + 64);

  switch (path % 6) {
    case 0:
    case 1: {
      // A stored HA record under the object id its owner holds, then every reader over it.
      optics_ctx *p = optics_port_by_idx(0, ctrl_idx, port % OPTICS_MAX_PORTS);
      if (!p) break;
      uint64_t objid = p->chkpt_port_objid ? p->chkpt_port_objid : 0;
      if (chkpt_ctl_put(0, OPTICS_CHKPT_TBL_HA, key, objid, copy.data(), copy.size()) != 0) break;
      uint64_t id = 0;
      size_t l = 0;
      chkpt_ctl_record_bykey(0, OPTICS_CHKPT_TBL_HA, key, &id, nullptr, &l);
      p->chkpt_port_objid = p->chkpt_hw_sts_objid = p->chkpt_fec_objid[subport % 8] = id;
      p->controller->chkpt_presence_objid = id;
      optics_chkpt_get_port(addr, port, out.data());
      optics_chkpt_get_port_hw_sts(addr, port, out.data());
      optics_chkpt_get_port_presence(addr, port, out.data());
      optics_chkpt_get_fec_enabled(addr, port, subport, out.data());
      break;
    }
    case 2:
    case 3: {
      chkpt_ndt_info_t info{};
      info.op = (path & 0x80) ? CHKPT_NDT_OP_DELETE : CHKPT_NDT_OP_SAVE;
      info.table = (path & 0x40) ? OPTICS_CHKPT_TBL_RESTART : OPTICS_CHKPT_TBL_HA;
      info.handle = info.table == OPTICS_CHKPT_TBL_HA ? chkpt_ha_tbl : chkpt_restart_tbl;
      info.objid = key | 1u;
      info.key = key;
      info.data = copy.empty() ? nullptr : copy.data();
      info.len = (uint16_t)copy.size();
      optics_chkpt_ndt_cb(&info);
      break;
    }
    case 4:
      if (path & 0x40) {
        const uint32_t sz = optics_chkpt_ha_rec_size(key >> 24);
        if (sz == 0 || copy.size() < sz) break;
        const std::vector<uint8_t> exact(copy.begin(), copy.begin() + sz);
        optics_chkpt_ha_restore(key, (path & 0x80) ? 0 : key | 1u, exact.data(), 1);
        break;
      }
      if (copy.size() >= OPTICS_CHKPT_HA_PD_DATA_SZ) optics_chkpt_ha_restore(key, key | 1u, copy.data(), 1);
      break;
    case 5:
      if (copy.size() >= OPTICS_CHKPT_RESTART_SHMEM_DATA_SZ)
        optics_chkpt_restart_restore(key, key | 1u, copy.data(), 1);
      break;
  }
  return 0;
}
