// CMIS fixture images built by the module simulator, as the contiguous image the op show text reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "hostos/sim/module/module.h"
#include "hostos/sim/module/module_cmis.h"
#include "qsfp/qsfpcmis_decode.h"

namespace cmisfix {

enum Kind { kDR4, kFR4, kZR };

inline std::vector<uint8_t> image(Kind k) {
  hostos_cmis_desc d;
  hostos_cmis_desc_default(&d);  // 400G FR4
  uint8_t connector = 0x07, tech = 0x06;  // LC, media technology 06h: 1310 nm EML
  const char *pn = "TP400G-FR4";  // 138-147, ten characters
  switch (k) {
    case kFR4:
      break;
    case kDR4: {
      const uint8_t app[4] = {17, 0x1C, 0x84, 0x01};  // 400GAUI-8 C2M, 400GBASE-DR4
      std::memcpy(d.apps[0], app, 4);
      d.part_number = "ADD-400G-DR4";
      d.serial = "DD0004444";
      d.date_code = "25120301";
      connector = 0x0C;  // MPO
      d.wavelength = 1310 * 20;
      for (int i = 0; i < 8; ++i) d.rx_power[i] = uint16_t(5012);  // -3 dBm
      pn = "TP400G-DR4";
      break;
    }
    case kZR: {
      const uint8_t app[4] = {17, 0x3E, 0x81, 0x01};  // 400GAUI-8 C2M, 400ZR
      std::memcpy(d.apps[0], app, 4);
      d.vendor_name = "COHERENT CO";
      d.part_number = "ADD-400G-ZR";
      d.vendor_rev = "A1";
      d.serial = "ZR7000001";
      d.date_code = "26063099";
      d.clei = "WOTRZR0AAA";
      connector = 0x07;
      tech = 0x10;  // media technology 10h: C-band tunable laser
      d.temp = uint16_t(48 * 256 + 128);  // 48.5 C
      d.vcc = 32500;
      for (int i = 0; i < 8; ++i) {
        d.tx_power[i] = i == 0 ? 1000 : 0;  // one optical lane: -10 dBm
        d.tx_bias[i] = i == 0 ? 50000 : 0;
        d.rx_power[i] = i == 0 ? 631 : 0;
      }
      const uint16_t temp[4] = {uint16_t(80 << 8), uint16_t(-5 * 256 - 128), uint16_t(75 << 8), uint16_t(0x0080)};
      std::memcpy(d.th_temp, temp, sizeof temp);
      pn = "TP-400G-ZR";
      break;
    }
  }
  d.vid = "V03";
  d.pid = "TV-QDD-400G";
  hostos_cmis_module *m = hostos_cmis_new(&d);
  hostos_module *mem = hostos_cmis_memory(m);
  std::vector<uint8_t> img(QSFPDD_IMG_SIZE, 0);
  hostos_module_peek(mem, 0, 0, 256, img.data());
  // The simulator leaves connector (203), media technology (212) and the maker's part number blank.
  img[203] = connector;
  img[212] = tech;
  const uint8_t pages[5] = {1, 2, 3, 0x10, 0x11};
  for (int i = 0; i < 5; ++i) hostos_module_peek(mem, pages[i], 128, 128, img.data() + QSFPDD_IMG_PAGE1 + 128 * i);
  std::memcpy(img.data() + QSFPDD_IMG_PAGE3 + (138 - 128), pn, std::strlen(pn));
  hostos_cmis_free(m);
  return img;
}

}  // namespace cmisfix
