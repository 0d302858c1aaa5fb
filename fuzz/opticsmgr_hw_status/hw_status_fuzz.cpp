// Any status record and identity blocks from the platform through the hardware-information record of a port's
// main handle and one lane handle, the vendor texts and the coherent configuration dump into a small buffer.
// Nothing may crash or touch memory outside the records.
//
// Input: the 2,152-byte status, the 272-byte identity block and the QSA adapter's inner block, then bytes:
// breakout type, the lane handle (0-3), the module type (a choice among plain, 2x breakout, tunable and coherent),
// the port's flag byte, the FEC answer and the dump buffer's size.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "optics_coh_records.h"
#include "optics_events.h"
#include "tests/opticsmgr/support/hwinfo_rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optest::HwInfoRig &g = optest::hwinfo_rig(1);
  optics_ctx *p = g.port(0);
  size_t pos = 0;
  auto take = [&](void *dst, size_t n) {
    memset(dst, 0, n);
    const size_t k = pos < size ? (size - pos < n ? size - pos : n) : 0;
    if (k != 0) memcpy(dst, data + pos, k);
    pos += n;
  };
  auto byte = [&]() -> uint8_t {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  };
  take(&g.status, sizeof g.status);
  take(p->hw_info, sizeof p->hw_info);
  take(p->hw_info2, sizeof p->hw_info2);
  static const uint32_t kBreakouts[] = {0, 1, 3, 5, 8, 9, 10, 14, 15, 255};
  static const uint32_t kTypes[] = {10, 201, 214, 765, 208, 220};
  p->bo_type = kBreakouts[byte() % (sizeof kBreakouts / sizeof kBreakouts[0])];
  const uint8_t lane = byte() % 4;
  p->optics_type = kTypes[byte() % (sizeof kTypes / sizeof kTypes[0])];
  p->hw_info_flag = byte();
  g.fec_enabled = byte() & 1;
  const uint32_t dump_size = byte();

  optics_hw_info_rec *first = static_cast<optics_hw_info_rec *>(calloc(2, sizeof(optics_hw_info_rec)));
  if (first == nullptr) return 0;
  optics_hw_status_alarms buf;
  memset(&buf, 0, sizeof buf);
  optics_retrieve_hw_status(p->ifhandles[0], &first[0], nullptr, &buf, 1);
  optics_retrieve_hw_status(p->ifhandles[1 + lane], &first[1], &first[0], &buf, 0);
  if (first[0].lane_count > OPTICS_HW_INFO_LANES || first[1].lane_count > OPTICS_HW_INFO_LANES) abort();
  if (first[0].vendor_info_text[OPTICS_HW_INFO_TEXT_SIZE - 1] != '\0') abort();
  free(first);

  char text[OPTICS_HW_INFO_TEXT_SIZE];
  hw_id_block block;
  memcpy(&block, p->hw_info, sizeof block);
  optics_fill_vendor_info(&block, text, &g.status);
  if (memchr(text, '\0', sizeof text) == nullptr) abort();
  char *dump = static_cast<char *>(malloc(dump_size + 1));
  if (dump == nullptr) return 0;
  uint32_t written = 0;
  optics_coh_cfg_dump(0, 0, 0, dump, dump_size, &written);
  if (written > dump_size) abort();
  free(dump);
  return 0;
}
