// Full-image decode per module kind: all record decoders of a memory map over one fixture image built by the
// module simulators from the published layouts (SFF-8636 lower page and pages 00h/02h/03h; CMIS lower page and
// pages 00h/02h/03h/11h).
#include <benchmark/benchmark.h>

#include <vector>

#include "fixture.h"
#include "hostos/sim/module/module.h"
#include "qsfp/qsfp8636_decode.h"
#include "qsfp/qsfpcmis_decode.h"

namespace {

// Builds the image from the simulator's default descriptor. Kinds 1 and 2 override fields of it,
// and any other value keeps the LR4 default.
std::vector<uint8_t> sff8636_image(int kind) {
  hostos_sff8636_desc d;
  hostos_sff8636_desc_default(&d);  // 100G LR4
  if (kind == 1) {  // SR4
    d.connector = 0x0C;
    d.ext_compliance = 0x02;
    d.dev_tech = 0x00;
    // The field counts in steps of 0.05 nm, so 850 nm is stored as 850 * 20 = 17000.
    d.wavelength = 850 * 20;
  } else if (kind == 2) {  // DAC, flat memory
    d.flat = 1;
    d.connector = 0x23;
    d.ext_compliance = 0x0B;
    d.dev_tech = 0xA0;
    d.wavelength = 0;
  }
  std::vector<uint8_t> img(HOSTOS_MODULE_IMAGE_SIZE);
  hostos_sff8636_build(&d, img.data());
  return img;
}

void sff8636(benchmark::State &st) {
  const std::vector<uint8_t> img = sff8636_image(static_cast<int>(st.range(0)));
  // Sized for the four decoders together and allocated before the loop, so the timing covers
  // decoding alone. The decoders write back to back through p, which must advance by exactly the
  // record count of the decoder just run.
  std::vector<xcvr_decoded_field> r(QSFP8636_STATUS_RECORDS + QSFP8636_ID_RECORDS + QSFP8636_TARVO_RECORDS +
                                    QSFP8636_THRESHOLD_RECORDS);
  for (auto _ : st) {
    xcvr_decoded_field *p = r.data();
    qsfp8636_xcvr_decode_qsfp8636_status(img.data(), p);
    p += QSFP8636_STATUS_RECORDS;
    qsfp8636_xcvr_decode_qsfp8636_id(img.data() + 128, p);
    p += QSFP8636_ID_RECORDS;
    // Upper pages lie one after another behind the 128-byte lower page, so page n starts at 128 *
    // (n + 1): page 02h at 384, page 03h at 512.
    qsfp8636_xcvr_decode_qsfp8636_tarvo_info(img.data() + 384, p);
    p += QSFP8636_TARVO_RECORDS;
    qsfp8636_xcvr_decode_qsfp8636_threshold(img.data() + 512, p);
    // Keeps the compiler from dropping the record stores, which nothing here reads back.
    benchmark::ClobberMemory();
  }
  st.SetLabel(st.range(0) == 0 ? "LR4" : st.range(0) == 1 ? "SR4" : "copper DAC");
}

void cmis(benchmark::State &st) {
  const std::vector<uint8_t> img = cmisfix::image(static_cast<cmisfix::Kind>(st.range(0)));
  std::vector<xcvr_decoded_field> r(QSFPDD_STATUS_RECORDS + QSFPDD_ID_RECORDS + QSFPDD_TARVO_RECORDS +
                                    QSFPDD_THRESHOLD_RECORDS + QSFPDD_CHNL_RECORDS);
  for (auto _ : st) {
    xcvr_decoded_field *p = r.data();
    qsfpdd_xcvr_decode_status(img.data(), p, nullptr);
    p += QSFPDD_STATUS_RECORDS;
    // Takes the lower page as well as upper page 00h, unlike the SFF-8636 id decoder, which gets
    // the upper page only.
    qsfpdd_xcvr_decode_id(img.data(), img.data() + QSFPDD_IMG_UPPER0, p);
    p += QSFPDD_ID_RECORDS;
    qsfpdd_xcvr_decode_tarvo_info(img.data() + QSFPDD_IMG_PAGE3, p);
    p += QSFPDD_TARVO_RECORDS;
    qsfpdd_xcvr_decode_threshold(img.data() + QSFPDD_IMG_PAGE2, p);
    p += QSFPDD_THRESHOLD_RECORDS;
    qsfpdd_xcvr_decode_chnl_interrupt(img.data() + QSFPDD_IMG_PAGE11, p);
    benchmark::ClobberMemory();
  }
  st.SetLabel(st.range(0) == cmisfix::kDR4 ? "400G DR4" : st.range(0) == cmisfix::kFR4 ? "400G FR4" : "400G ZR");
}

}  // namespace

// Both bounds are inclusive, so this runs kinds 0, 1 and 2.
BENCHMARK(sff8636)->DenseRange(0, 2);
BENCHMARK(cmis)->DenseRange(0, 2);
BENCHMARK_MAIN();
