// Start-up's building of the driver records from the platform layer's output record: controller, port and PHY
// counts, port ranges, node id, board type, coherent flags and the platform data block size all come from outside.
// The records must never be indexed beyond their bounds, and a card is built only with counts that fit.
//
// Input: flags (bit 0 card not valid, bit 1 both coherent flags, bit 2 one coherent flag), controller count,
// card node id (4 bytes), board type (4), board revision (4), platform data size (3), then per controller its first
// port, port count and PHY count. The rest of the record is the default simulated card's.
//
// With bit 7 of the flags the bytes describe a board insertion instead, into the default card: the controller
// index the platform reports (1 byte, any value), the board type (4), then the board's first port, port count and
// PHY count in the output the platform layer answers (the default card's controller block otherwise). The board is
// inserted and removed again; the card's controller list must stay within its records.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hostos/sim/card/card_ctl.h"
#include "optics_board_oir.h"
#include "optics_coh_records.h"
#include "optics_core.h"
#include "optics_queue.h"
#include "optics_shmem_internal.h"
#include "optics_startup.h"

namespace {

optics_pd_init_output *g_base;
optics_pd_init_output *g_out;
optics_restart_data *g_restart;

uint32_t le32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

void setup_once() {
  optics_wire_parts();  // the parts' hooks, as start-up hands them down
  if (g_base != nullptr) return;
  g_base = static_cast<optics_pd_init_output *>(calloc(1, sizeof *g_base));
  g_out = static_cast<optics_pd_init_output *>(calloc(1, sizeof *g_out));
  g_restart = static_cast<optics_restart_data *>(calloc(1, sizeof *g_restart));
  if (g_base == nullptr || g_out == nullptr || g_restart == nullptr) abort();
  const char *text = hostos_card_default_text();
  char err[128];
  if (hostos_card_build_output(text, strlen(text), g_base, err, sizeof err) != 0) abort();
}

// Frees what a build allocated and zeroes the records, keeping the one restart data block.
void clear_records() {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (optics_card_ctx &card : ctx->card)
    for (Optics_Ctrl_ctx &ctrl : card.controller)
      for (optics_ctx &p : ctrl.optics) {
        free(p.coh_cfg);
        free(p.dsp_cfg);
        free(p.hw_status);
      }
  free(ctx->pd_shmem);
  optics_driver_ctx_reset_records();
  ctx->restart_data = g_restart;
}

void check_records() {
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  for (int k = 0; k < OPTICS_MAX_CARDS; ++k) {
    const optics_card_ctx &card = ctx->card[k];
    if (!card.present) continue;
    if (k != 0 || card.num_controllers > OPTICS_MAX_CTRL) abort();
    for (uint32_t c = 0; c < card.num_controllers; ++c) {
      const Optics_Ctrl_ctx &ctrl = card.controller[c];
      if ((uint32_t)ctrl.start_port + ctrl.num_ports > OPTICS_MAX_PORTS || ctrl.num_phys > OPTICS_MAX_PHYS) abort();
      for (uint32_t j = 0; j < OPTICS_MAX_PORTS; ++j) {
        const bool in_range = j >= ctrl.start_port && j < (uint32_t)ctrl.start_port + ctrl.num_ports;
        if ((ctrl.optics[j].controller != nullptr) != in_range) abort();
        if (in_range && ctrl.optics[j].alarm_flags != g_restart->card[0].port_alarm_flags[c][j]) abort();
      }
    }
  }
  if (ctx->num_cards > 1) abort();
}

void drain_queues() {
  optics_card_ctx &card = optics_get_driver_ctx()->card[0];
  for (Optics_Ctrl_ctx &ctrl : card.controller)
    for (optics_ctx &p : ctrl.optics)
      while (p.op_list != nullptr) remove_req_from_op_list(0, p.port, ctrl.idx);
}

void check_order() {
  const optics_card_ctx &card = optics_get_driver_ctx()->card[0];
  if (card.num_controllers > OPTICS_MAX_CTRL) abort();
  for (uint32_t i = 0; i < card.num_controllers; ++i) {
    if (card.ctrl_order[i] >= OPTICS_MAX_CTRL) abort();
    for (uint32_t j = 0; j < i; ++j)
      if (card.ctrl_order[i] == card.ctrl_order[j]) abort();
  }
}

// A board inserted into the default card from what the platform reports, then removed.
void board_cycle(const uint8_t *data, size_t size) {
  memcpy(g_out, g_base, sizeof *g_out);
  if (optics_driver_ctx_build(g_out) != 0 || !optics_get_driver_ctx()->card[0].present) abort();
  const uint32_t ctrl = size >= 2 ? data[1] : 1;
  const uint32_t board_type = size >= 6 ? le32(data + 2) : 0;
  optics_pd_ctrl_block &cb = g_out->ctrl[ctrl % OPTICS_MAX_CTRL];
  cb = g_base->ctrl[0];
  if (size >= 7) cb.start_port = data[6];
  if (size >= 8) cb.num_ports = data[7];
  if (size >= 9) cb.num_phys = data[8];
  hostos_card_set_next_output(g_out, 0);
  const optics_pd_ctrl_id key = OPTICS_PD_KEY(ctrl, optics_get_driver_ctx()->card[0].slot);
  for (int round = 0; round < 2; ++round) {
    optics_card_oir_handler(key, 0, 0, board_type);
    check_order();
    optics_card_oir_handler(key, 0, 1, board_type);
    check_order();
    drain_queues();
  }
  hostos_card_set_next_output(nullptr, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  clear_records();
  if (size >= 1 && (data[0] & 0x80)) {
    board_cycle(data, size);
    return 0;
  }
  memcpy(g_out, g_base, sizeof *g_out);
  if (size >= 1) {
    if (data[0] & 1) g_out->card_cfg_valid = 0;
    g_out->coherent_support1 = (data[0] & 6) ? 1 : 0;
    g_out->coherent_support2 = (data[0] & 2) ? 1 : 0;
  }
  if (size >= 2) g_out->num_controllers = data[1];
  if (size >= 6) g_out->card_nodeid = le32(data + 2);
  if (size >= 10) g_out->board_type = le32(data + 6);
  if (size >= 14) g_out->board_rev = le32(data + 10);
  if (size >= 17) g_out->pd_shmem_size = (uint32_t)data[14] | (uint32_t)data[15] << 8 | (uint32_t)data[16] << 16;
  size_t off = 17;
  for (uint32_t c = 0; c < OPTICS_MAX_CTRL && off + 3 <= size; ++c, off += 3) {
    g_out->ctrl[c].start_port = data[off];
    g_out->ctrl[c].num_ports = data[off + 1];
    g_out->ctrl[c].num_phys = data[off + 2];
  }
  optics_driver_ctx_build(g_out);
  check_records();
  return 0;
}
