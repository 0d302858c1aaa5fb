// The platform's flash maps and flash identification from the input: entry counts, device types, null names and
// sequences through the device-record build, FPGA instance initialisation and flash identification (capacity
// exponents 0..255). The records never exceed 40 and each matches a valid map entry.
//
// Input: instance count (byte), capacity exponent (byte), expected count (byte), then map entries of device type
// (byte), name selector (byte: 0 null, else one of the names), sequence (byte) and set/kind (byte).
#include <vector>

#include "fuzz/opticsmgr_fpd_rig.h"
#include "hostos/invparser/invparser.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "optics_inventory.h"

namespace {
const char *const kNames[] = {"MIFPGA", "DC_MIFPGA", "QDD_FW_C0_P00", "QDD_FW_C0_P", "M", "QDD_FW_C0_P35"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  optics_driver_ctx *ctx = fpdfuzz::fresh();
  size_t pos = 0;
  auto next = [&]() -> uint8_t { return pos < size ? data[pos++] : 0; };
  hostos_card_fpd_set_instances(next() % 4);
  const uint8_t exp = next();
  const uint8_t expected = next();
  std::vector<hostos_card_fpd_entry> maps[2][3];
  while (pos + 4 <= size) {
    hostos_card_fpd_entry e{};
    e.dev_type = next();
    const uint8_t sel = next();
    e.name = sel == 0 ? nullptr : kNames[sel % (sizeof kNames / sizeof kNames[0])];
    e.seq = next();
    const uint8_t where = next();
    maps[where & 1][(where >> 1) % 3].push_back(e);
  }
  for (uint32_t set = 0; set < 2; ++set)
    for (uint32_t kind = 0; kind < 3; ++kind)
      hostos_card_fpd_set_map(set, kind, maps[set][kind].data(), (uint32_t)maps[set][kind].size(), expected);
  std::string text;
  for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
    text += "6 9 0x23 | " + std::string(kNames[i]) + " | d | 0 | 0 | 0 | 0 | 0x77," + std::to_string((i + 1) << 8) + "\n";
  char err[128];
  if (hostos_invparser_add_text(1, 2, nullptr, text.data(), text.size(), err, sizeof err) != 0) abort();
  inv_parser_open_req req{};
  req.pi_hw_type = 1;
  req.pd_hw_type = 2;
  void *h = inv_parser_hal_open_file(&req);
  ctx->card[0].controller[0].inv_parser_handle = h;
  char text_err[256];
  const int rc = optics_fpd_eids_from_xml(ctx, text_err, sizeof text_err);
  if (optics_fpd_devs()->fpd_count > OPTICS_FPD_MAX_DEVICES || (rc != 0 && optics_fpd_devs()->fpd_count != 0)) abort();
  for (uint32_t i = 0; i < optics_fpd_devs()->fpd_count; ++i)
    if (optics_fpd_devs()->fpd_data[i].dev_type > OPTICS_FPD_DEV_NONE) abort();
  hostos_card_fpd_set_chip(0, 0x20, 0xba, exp, 0x1c, 0x1c);
  optics_fpga_instances_init(ctx);
  uint32_t bytes = 0;
  const int id = optics_spi_flash_id_get(1, 0, nullptr, nullptr, &bytes, nullptr, nullptr, nullptr, text_err,
                                         sizeof text_err);
  if ((exp > 31 && id == 0) || (id == 0 && bytes != (1u << exp))) abort();
  ctx->card[0].controller[0].inv_parser_handle = nullptr;
  inv_parser_hal_close_file(h);
  return 0;
}
