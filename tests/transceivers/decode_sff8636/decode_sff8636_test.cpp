// SFF-8636 memory-map decoders and the module show text, on images built by the module simulator.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hostos/sim/module/module.h"
#include "qsfp/qsfp8636_decode.h"

namespace decode_sff8636_test {

namespace {

using Records = std::vector<xcvr_decoded_field>;

// Selects the module that image() builds. Failure messages print the plain number, so kind 3 in a
// trace is kDAC; inserting a value in the middle renumbers those after it.
enum Kind { kLR4, kSR4, kDR4, kDAC, k40SR4 };

// Fixture images of several module kinds, from the published layout.
std::vector<uint8_t> image(Kind k) {
  hostos_sff8636_desc d;
  // The defaults must come first, since each case below overrides just the fields in which its
  // module differs from the LR4. A field that a case does not mention keeps its LR4 value.
  hostos_sff8636_desc_default(&d);  // 100G LR4
  switch (k) {
    case kLR4:
      break;
    case kSR4:
      d.connector = 0x0C;  // MPO
      d.ext_compliance = 0x02;
      // Clears the 10 km single-mode length inherited from the LR4 default, which would otherwise
      // show as "10KM" in record length1.
      d.length[0] = 0;
      d.length[1] = 35;  // OM3, units of 2 m
      d.length[2] = 50;
      d.dev_tech = 0x00;  // 850 nm VCSEL
      // The field counts in steps of 0.05 nm, hence the factor 20: 850 * 20 = 17000 = 4268h, the
      // raw bytes "42 68" that kGolden expects.
      d.wavelength = 850 * 20;
      d.part_number = "AQ28-SR4-100";
      break;
    case kDR4:
      d.connector = 0x0C;
      d.ext_compliance = 0x07;  // parallel single mode, 500 m
      d.length[0] = 0;
      d.dev_tech = 0x6C;  // 1310 nm EML, cooled, APD
      d.part_number = "AQ28-DR4-500";
      break;
    case kDAC:
      // A flat module has no pages beyond 00h. Its clei, vid and pid are therefore read back
      // through the flat status decoder (decoder 4) and not through the page 02h decoder.
      d.flat = 1;
      d.ext_identifier = 0x00;
      d.connector = 0x23;  // no separable connector
      d.ext_compliance = 0x0B;
      d.length[0] = 0;
      d.length[4] = 3;
      d.dev_tech = 0xA0;
      d.wavelength = 0x0508;  // a copper cable's 186-187: 5 dB at 2.5 GHz, 8 dB at 5.0 GHz
      d.diag_type = 0;
      d.part_number = "AQ28-CU3M";
      d.clei = "CLEIDAC001";
      d.vid = "V02";
      d.pid = "TV-QSFP100G-CU3M";
      break;
    // Length and wavelength keep their LR4 values here, as no kGolden row reads them for this
    // kind. The Ethernet code sits directly in the compliance byte, with the extended code left at
    // zero.
    case k40SR4:
      d.identifier = 0x0D;
      d.revision = 0x03;
      d.eth_compliance = 0x04;
      d.ext_compliance = 0x00;
      d.connector = 0x0C;
      d.dev_tech = 0x00;
      break;
  }
  // The image is one linear array: lower page at 0, then upper pages of 128 bytes each, so page
  // 00h starts at 128, page 02h at 384 and page 03h at 512. The tests patch bytes by these
  // absolute offsets.
  std::vector<uint8_t> img(HOSTOS_MODULE_IMAGE_SIZE);
  hostos_sff8636_build(&d, img.data());
  return img;
}

// One expected record. The name is compared along with the value, so a row also pins the position
// of the record in the decoder's output array.
struct Golden {
  Kind kind;
  int decoder;  // 0 status, 1 id, 2 vendor info, 3 thresholds, 4 flat status
  int index;
  const char *name;
  const char *value;
  const char *raw;  // nullptr: not checked
};

// Runs one decoder over an image and returns exactly its records. The array gets one extra record
// at the end, filled with the same 5Ah pattern, which shows whether the decoder wrote beyond its
// count.
Records decode(const std::vector<uint8_t> &img, int decoder) {
  // Indexed by the same number as the switch below and Golden::decoder, so the three must stay in
  // step. Number 4, the flat status, is reached through the default branch.
  static const int counts[5] = {QSFP8636_STATUS_RECORDS, QSFP8636_ID_RECORDS, QSFP8636_TARVO_RECORDS,
                                QSFP8636_THRESHOLD_RECORDS, QSFP28_STATUS_RECORDS};
  Records r(size_t(counts[decoder]) + 1);
  std::memset(r.data(), 0x5A, r.size() * sizeof r[0]);  // garbage the decoder must clear
  int rc = -1;
  switch (decoder) {
    case 0: rc = qsfp8636_xcvr_decode_qsfp8636_status(img.data(), r.data()); break;
    // The page decoders take a pointer to the start of their own page, while both status decoders
    // take the start of the image. Passing the image start here would decode lower-page bytes as
    // module identity.
    case 1: rc = qsfp8636_xcvr_decode_qsfp8636_id(img.data() + 128, r.data()); break;
    case 2: rc = qsfp8636_xcvr_decode_qsfp8636_tarvo_info(img.data() + 384, r.data()); break;
    case 3: rc = qsfp8636_xcvr_decode_qsfp8636_threshold(img.data() + 512, r.data()); break;
    default: rc = qsfp28_xcvr_decode_qsfp28_status(img.data(), r.data()); break;
  }
  EXPECT_EQ(rc, 0);
  // The record after the array is the caller's: untouched.
  EXPECT_EQ(uint8_t(r.back().name[0]), 0x5A) << "decoder " << decoder << " wrote past its records";
  // Drops the guard record, so that the callers see the decoder's records alone.
  r.pop_back();
  return r;
}

// Values follow from the raw words. Temperature 1980h = 6528 / 256 = 25.5 C; voltage 80E8h = 33000
// x 100 uV = 3.3 V; power 1388h = 5000 x 0.1 uW = 0.5 mW, and 10 x log10(0.5) = -3.0103 dBm; bias
// 4E20h = 20000 x 2 uA = 40 mA. Texts made from flag bits end in ", " after each item, the last
// one included. Zero power has no logarithm and shows as "<-40.00 dBm". Unused records have an
// empty name, value and raw text.
const Golden kGolden[] = {
    // Lower page (status) of the LR4.
    {kLR4, 0, 0, "xcvrType", "QSFP28", "11 "},
    {kLR4, 0, 1, "revision", "SFF8636 2.5, ", "07 "},
    {kLR4, 0, 2, "status", "", "00 "},
    {kLR4, 0, 14, "temp", "+25.500 C", "19 80 "},
    {kLR4, 0, 15, "voltage", "3.300 Volt", "80 e8 "},
    {kLR4, 0, 16, "rx1Power", " 0.50000 mW (-3.01030 dBm)", "13 88 "},
    {kLR4, 0, 19, "rx4Power", " 0.53000 mW (-2.75724 dBm)", nullptr},
    {kLR4, 0, 20, "tx1Power", " 0.60000 mW (-2.21849 dBm)", "17 70 "},
    {kLR4, 0, 23, "tx4Power", " 0.63000 mW (-2.00659 dBm)", nullptr},
    {kLR4, 0, 24, "tx1Bias", "40.000 mAmps", "4e 20 "},
    {kLR4, 0, 27, "tx4Bias", "40.060 mAmps", nullptr},
    {kLR4, 0, 31, "rx4AppSelect", "", "00 "},
    {kLR4, 0, 34, "rx1AppSelect", "", "00 "},
    {kLR4, 0, 36, "tx4AppSelect", "", "00 "},
    {kLR4, 0, 46, "DDMCap", "RX Power, ", "01 "},
    {kLR4, 0, 47, "propdelay", "", "00 00 "},
    {kLR4, 0, 48, "oprmode", "3.3V, ", ""},  // minimum voltage 000b
    {kLR4, 0, 49, "", "", ""},
    {kLR4, 0, 50, "", "", ""},
    // Upper page 00h.
    {kLR4, 1, 0, "xcvrType", "QSFP28", "11 "},
    {kLR4, 1, 1, "extType", "3.5W, TX CDR, RX CDR, ", "cc "},
    {kLR4, 1, 2, "connectorType", "LC", "07 "},
    {kLR4, 1, 3, "etherCompCode", "100GBASE-LR4 or 25GBASE-LR, ", "80 "},
    {kLR4, 1, 4, "sonetCompCode", "", "00 "},
    {kLR4, 1, 7, "fibreChLinkLength", "Undefined, ", "00 "},
    {kLR4, 1, 11, "encoding", "Undefined, ", "00 "},
    {kLR4, 1, 12, "bitRate", "", "00 "},
    {kLR4, 1, 14, "length1", "10KM", "0a "},
    {kLR4, 1, 15, "length2", "0M", "00 "},
    {kLR4, 1, 19, "devTech", "1310nm DFB, ", "40 "},
    {kLR4, 1, 20, "vendor_name", "ACME OPTICS", "41 43 4d 45 20 4f 50 54 49 43 53 20 20 20 20 20 "},
    {kLR4, 1, 21, "extModule", "", "00 "},
    {kLR4, 1, 22, "vendorOUI", "00.1b.21", "00 1b 21 "},
    {kLR4, 1, 23, "vendor_pn", "AQ28-LR4-10", nullptr},
    {kLR4, 1, 24, "vendor_rev", "A1", "41 31 "},
    {kLR4, 1, 25, "wavelength", "1310.000 nm", "66 58 "},
    {kLR4, 1, 26, "wavelengthTol", "0.000 nm", "00 00 "},
    {kLR4, 1, 27, "maxCaseTemp", "70C", "00 "},
    {kLR4, 1, 29, "linkcodes", "100GBASE-LR4 or 25GBASE-LR, ", "03 "},  // the raw text is byte 192
    // Options 193-195 = 07h DEh 1Eh: byte 193 in record 37, bytes 194-195 in record 30.
    {kLR4, 1, 30, "options", "TX CDR Ctl, RX CDR Ctl, RX LOL, RX Sq Dis, RX Out Dis, TX Sq Dis, TX Dis, TX Fault, "
                             "Sq Pave, TX LOS, ", "07 de 1e "},
    {kLR4, 1, 31, "vendor_sn", "SN12345678", nullptr},
    {kLR4, 1, 32, "dateCode", "26/01/15  lot code:   ", "32 36 30 31 31 35 20 20 "},
    {kLR4, 1, 33, "diagMonType", "RX Avg, TX, ", "0c "},
    {kLR4, 1, 34, "enhancedOptions", "Init Complete Flag Impl, ", "10 "},
    {kLR4, 1, 35, "nbitRate", "", "00 "},
    {kLR4, 1, 37, "signalOptions", "TX EQ Fixed, RX Emphasis Fixed, RX Amplitude Fixed, ", "07 "},
    // Page 03h thresholds.
    {kLR4, 3, 0, "TempHighAlarm", "+75.000 C", "4b 00 "},
    {kLR4, 3, 1, "TempLowAlarm", " -5.000 C", "fb 00 "},
    {kLR4, 3, 2, "TempHighWarn", "+70.000 C", nullptr},
    {kLR4, 3, 3, "TempLowWarn", "+0.000 C", nullptr},
    {kLR4, 3, 4, "VCCHighAlarm", "3.630 Volt", nullptr},
    {kLR4, 3, 7, "VCCLowWarn", "3.135 Volt", nullptr},
    {kLR4, 3, 8, "RxPwrHighAlarm", " 3.46730 mW (5.39991 dBm)", "87 71 "},
    {kLR4, 3, 9, "RxPwrLowAlarm", " 0.00360 mW (-24.43697 dBm)", nullptr},
    {kLR4, 3, 11, "RxPwrLowWarn", " 0.00910 mW (-20.40959 dBm)", nullptr},
    {kLR4, 3, 12, "TxBiasHighAlarm", "100.000 mAmps", nullptr},
    {kLR4, 3, 15, "TxBiasLowWarn", "15.000 mAmps", nullptr},
    {kLR4, 3, 16, "TxPwrHighAlarm", " 3.16230 mW (5.00003 dBm)", nullptr},
    {kLR4, 3, 19, "TxPwrLowWarn", " 0.11480 mW (-9.40058 dBm)", nullptr},
    {kLR4, 3, 20, "", "", ""},
    // Page 02h: the simulator's LR4 leaves the maker's fields blank (zeros).
    {kLR4, 2, 0, "clei", "", "00 00 00 00 00 00 00 00 00 00 "},
    {kLR4, 2, 3, "temp_range", "Unknown temp range, ", "00 "},
    {kLR4, 2, 4, "lbcScaleMinus40", "0.000", "00 00 "},
    {kLR4, 2, 12, "ch1_tx_op", " 0.000 mW (<-40.00 dBm)", "00 00 "},
    {kLR4, 2, 25, "ch4_rx_power", " 0.000 mW (<-40.00 dBm)", "00 00 "},
    // SR4.
    {kSR4, 1, 2, "connectorType", "MPO", "0c "},
    {kSR4, 1, 3, "etherCompCode", "100GBASE-SR4 or 25GBASE-SR, ", "80 "},
    {kSR4, 1, 14, "length1", "0KM", "00 "},
    {kSR4, 1, 15, "length2", "70M", "23 "},
    {kSR4, 1, 16, "length3", "50M", "32 "},
    {kSR4, 1, 19, "devTech", "850nm VCSEL, ", "00 "},
    {kSR4, 1, 25, "wavelength", "850.000 nm", "42 68 "},
    {kSR4, 1, 29, "linkcodes", "100GBASE-SR4 or 25GBASE-SR, ", nullptr},
    // DR4.
    {kDR4, 1, 3, "etherCompCode", "100G PSM4 Parallel SMF, ", nullptr},
    {kDR4, 1, 19, "devTech", "1310nm EML, Active WL Control, Cooled Transmitter, ", "6c "},
    {kDR4, 1, 29, "linkcodes", "100G PSM4 Parallel SMF, ", nullptr},
    // Copper DAC (flat memory): the maker's id fields live in the lower page.
    {kDAC, 4, 0, "xcvrType", "QSFP28", "11 "},
    {kDAC, 4, 1, "revision", "SFF8636 2.5, ", "07 "},
    {kDAC, 4, 2, "status", "Page 0 Only, ", "04 "},
    {kDAC, 4, 3, "clei", "CLEIDAC001", nullptr},
    {kDAC, 4, 4, "vid", "V02", "56 30 32 20 "},
    {kDAC, 4, 5, "tarvo_pn", "", nullptr},
    {kDAC, 4, 6, "pid", "TV-QSFP100G-CU3M", nullptr},
    {kDAC, 4, 7, "", "", ""},
    {kDAC, 4, 8, "oprmode", "3.3V, ", "00 "},
    {kDAC, 4, 9, "pageSelect", "", "00 "},
    {kDAC, 1, 1, "extType", "1.5W, ", "00 "},
    {kDAC, 1, 2, "connectorType", "No Separable", "23 "},
    {kDAC, 1, 3, "etherCompCode", "100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS FEC, ", nullptr},
    {kDAC, 1, 18, "length5", "3M", "03 "},
    {kDAC, 1, 19, "devTech", "Copper cable unequalized, ", "a0 "},
    {kDAC, 1, 25, "wavelength", "2.5GHz: 5 dB, 5.0GHz: 8 dB", "05 08 "},
    {kDAC, 1, 26, "wavelengthTol", "7.0GHz: 0 dB, 12.9GHz: 0 dB", "00 00 "},
    {kDAC, 1, 33, "diagMonType", "RX OMA, ", "00 "},  // bit 3 clear: OMA
    // 40G SR4: the Ethernet compliance byte itself.
    {k40SR4, 0, 0, "xcvrType", "QSFP+", "0d "},
    {k40SR4, 0, 1, "revision", "SFF8636 Pre 1.3, ", nullptr},
    {k40SR4, 1, 3, "etherCompCode", "40G BASE-SR4, ", "04 "},
    {k40SR4, 1, 29, "linkcodes", "Unspecified, ", "00 "},
};

TEST(Sff8636Decoders, GoldenRecordsOfModuleKinds) {
  for (const Golden &g : kGolden) {
    // The image is rebuilt and decoded anew for each row, so the rows do not depend on one another
    // or on their order.
    Records r = decode(image(g.kind), g.decoder);
    const xcvr_decoded_field &f = r[size_t(g.index)];
    // The comparisons below show only the two strings; the trace adds which table row they belong
    // to.
    SCOPED_TRACE(testing::Message() << "kind " << g.kind << " decoder " << g.decoder << " record " << g.index);
    EXPECT_STREQ(f.name, g.name);
    EXPECT_STREQ(f.value, g.value);
    // A null raw skips the check, whereas "" is compared and demands an empty raw text, as for the
    // unused records.
    if (g.raw) {
      EXPECT_STREQ(f.raw, g.raw);
    }
  }
}

// Sets single bits in the lower page of an otherwise quiet LR4 and checks the text each one
// yields. Most patterns set bits for different lanes or directions in one byte, so a swapped
// nibble or reversed bit order changes the expected text.
TEST(Sff8636Decoders, LaneFlagsMasksAndControls) {
  std::vector<uint8_t> img = image(kLR4);
  // The high nibble holds TX lanes 4 to 1 and the low nibble RX lanes 4 to 1: 21h has bit 5 (TX2)
  // and bit 0 (RX1). Text order runs from the high bit down.
  img[3] = 0x21;   // TX2 LOS, RX1 LOS
  img[4] = 0x18;   // TX1 EQ fault, TX4 fault
  img[6] = 0x81;   // temp high alarm, init done
  img[7] = 0x30;   // vcc warnings
  // Each nibble serves one lane, with high alarm, low alarm, high warning and low warning from its
  // top bit down. 84h is bit 7, the high alarm of RX1, and bit 2, the low alarm of RX2.
  img[9] = 0x84;   // RX1 high alarm, RX2 low alarm
  img[10] = 0x11;  // RX3 low warning, RX4 low warning
  img[11] = 0x20;  // TX1 bias high warning
  img[14] = 0x02;  // TX4 power high warning
  img[86] = 0x05;
  // Two bits per channel, so 0Fh sets both bits of channel 1 (bits 0-1) and of channel 2 (bits
  // 2-3). The names appear just when both bits of a pair are set, as the next byte shows from the
  // other side.
  img[87] = 0x0F;  // both bits of channels 1 and 2
  img[88] = 0x01;  // one bit of a two-bit field: no match
  // Bit 3 yields the power class 8 text and bit 0 the override text, again with the higher bit
  // first.
  img[93] = 0x09;
  img[98] = 0xF0;
  img[100] = 0x81;
  img[101] = 0x41;
  img[102] = 0x12;
  img[103] = 0x20;
  img[104] = 0xC0;
  img[106] = 0x1F;
  // 39h splits into the high nibble 3, bit 3 and the low three bits 001b, which give the three
  // texts of record 48 in that order.
  img[110] = 0x39;
  Records r = decode(img, 0);
  const struct {
    int index;
    // The index is the record number, which is not the byte number: byte 9 lands in record 8 and
    // byte 86 in record 28. Record 5 belongs to no patched byte and has to stay empty.
    const char *value;
  } want[] = {{3, "TX2, RX1, "},
              {4, "TX1 EQ, TX4, "},
              {5, ""},
              {6, "Temp HiAlarm, Init Done, "},
              {7, "VCC HiWarn, VCC LoWarn, "},
              {8, "RX1 Pwr HiAlarm, RX2 Pwr LoAlarm, "},
              {9, "RX3 Pwr LoWarn, RX4 Pwr LoWarn, "},
              {10, "TX1 Bias HiWarn, "},
              {13, "TX4 PWR HiWarn, "},
              {28, "TX1 Disable, TX3 Disable, "},
              {29, "rate select. Rx Channel 1, rate select. Rx Channel 2, "},
              {30, ""},
              {35, "Power Class 8, Override LP mode, "},  // bit 3 enables class 8
              {40, "TX1 CDR, TX2 CDR, TX3 CDR, TX4 CDR, "},
              {41, "TX4 LOS Mask, RX1 LOS Mask, "},
              {42, "TX3 EQ Fault Mask, TX1 Fault Mask, "},
              {43, "TX1 LOL Mask, RX2 LOL Mask, "},
              {44, "Temp HiWarm Mask, "},
              {45, "VCC HiAlarm Mask, VCC LoAlarm Mask, "},
              {46, "Volt, Temp, TX Power, TX Bias, RX Power, "},
              {48, "<0.50W, 8636 Complied, 2.5V, "}};  // minimum voltage 001b
  for (const auto &w : want) EXPECT_STREQ(r[size_t(w.index)].value, w.value) << "record " << w.index;
  EXPECT_STREQ(r[28].name, "txDisable");
  EXPECT_STREQ(r[43].name, "tx_rx_cdr_lol_mask");
}

// Calls the conversion helpers directly, to reach limits that no fixture image contains. The
// helpers that take a buffer append to the text already in it, so the buffer must hold a
// terminated string before each call.
TEST(Sff8636Decoders, ValueHelpers) {
  EXPECT_STREQ(qsfp8636_identifier_str(0x11), "QSFP28");
  EXPECT_STREQ(qsfp8636_identifier_str(0x17), "microQSFP");
  EXPECT_STREQ(qsfp8636_identifier_str(0x18), "QSFP-DD");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x07), "LC");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x0D), "MPO2");
  // Codes in the gaps of the connector table give "Reserved" and not a null pointer; 0Eh and 29h
  // are two such gaps.
  EXPECT_STREQ(get_xcvr_connector_type_str(0x0E), "Reserved");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x20), "HSSDC II");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x24), "MXC 2x16");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x25), "CS Optical");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x26), "SN Optical");
  EXPECT_STREQ(get_xcvr_connector_type_str(0x29), "Reserved");
  EXPECT_STREQ(get_xcvr_connector_type_str(0xFF), "Vendor Specific");

  const struct {
    uint16_t word;
    // Words are signed with 8 fraction bits. FF80h is -128 / 256 = -0.5, which fails if the high
    // byte (-1) and the fraction are printed separately; 7FFFh is 32767 / 256 = 127.996. Positive
    // values start with "+", negative ones with a blank and the minus sign.
    const char *text;
  } temps[] = {{0x4B00, "+75.000 C"}, {0xFB00, " -5.000 C"}, {0xFF80, " -0.500 C"}, {0x0040, "+0.250 C"},
               {0x8000, " -128.000 C"}, {0x7FFF, "+127.996 C"}};
  for (const auto &t : temps) {
    char buf[32] = "";
    qsfp8636_id_temp_threshold_to_string(t.word, buf, sizeof buf);
    EXPECT_STREQ(buf, t.text) << std::hex << t.word;
  }
  char buf[80] = "";
  // A rate code of 0 means unspecified and adds no text at all, not "0 Mbps".
  qsfp8636_id_bitRate_to_string(0, buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  qsfp8636_id_bitRate_to_string(255, buf, sizeof buf);  // FFh alone: only above 25.4 Gb/s
  EXPECT_STREQ(buf, ">25400 Mbps");
  // Empties the text, as the next helper would otherwise append after ">25400 Mbps".
  buf[0] = 0;
  // The second argument is the divisor: 65535 / 200 = 327.675. The largest word checks that it is
  // taken as unsigned.
  qsfp8636_waveLength_to_string(0xFFFF, 200, buf, sizeof buf);
  EXPECT_STREQ(buf, "327.675 nm");
  buf[0] = 0;
  // With a divisor of 0 the helper must leave the text as it is instead of dividing.
  qsfp8636_waveLength_to_string(100, 0, buf, sizeof buf);  // no scale
  EXPECT_STREQ(buf, "");
  // The largest countable length is 254 units, so the text is the limit times the unit: 254 x 2 =
  // 508, with ">" in front.
  qsfp8636_id_length_to_string(255, 2, "M", buf, sizeof buf);  // 255: more than 254 units
  EXPECT_STREQ(buf, ">508M");
  // Appends stop at the text's size.
  char small[6] = "ab";
  // Six bytes hold five characters and the terminator. After "ab" there is room for "200" but not
  // for "KM", so the text is cut and still terminated.
  qsfp8636_id_length_to_string(200, 1, "KM", small, sizeof small);
  EXPECT_STREQ(small, "ab200");
  buf[0] = 0;
  // Bytes 0-5 are the date and 6-7 the lot code. The 00h in the day must neither end the text nor
  // shift later digits: it becomes "?", which gives "?5", and FFh does the same in the lot code.
  const uint8_t date[8] = {'2', '6', '0', '1', 0x00, '5', 'A', 0xFF};
  qsfp8636_date_code_to_string(date, buf, sizeof buf);
  EXPECT_STREQ(buf, "26/01/?5  lot code: A?");
}

// Records 3 and 29 both draw on bytes 192 and 224, but under different conditions. Record 3 shows
// the extended code of byte 192 only if bit 7 of byte 131 is set, while record 29 shows it
// regardless. With byte 192 at zero, a known nonzero code in byte 224 supplies the text of both
// records; code 2, which has no text, leaves both empty.
TEST(Sff8636Decoders, ComplianceCodesAndBlankFields) {
  struct Case {
    uint8_t b131, b192, b224;
    const char *rec3, *rec29;
  } cases[] = {
      {0x0C, 0x00, 0, "40G BASE-CR4(Passive), 40G BASE-SR4, ", "Unspecified, "},  // two bits, both shown
      {0x00, 0x03, 0, "", "100GBASE-LR4 or 25GBASE-LR, "},  // no compliance bit declares nothing
      {0x00, 0x00, 5, "100G CWDM4-FEC, ", "100G CWDM4-FEC, "},
      {0x00, 0x00, 1, "100G ER4L-S, ", "100G ER4L-S, "},
      {0x00, 0x00, 2, "", ""},
      {0x80, 0x26, 0, "100G-FR or 100GBASE-FR1, CAUI-4 (no FEC), ", "100G-FR or 100GBASE-FR1, CAUI-4 (no FEC), "},
      {0x80, 0x0A, 0, "", ""},                                     // code outside the table
  };
  for (const Case &c : cases) {
    // A fresh image per case keeps one case's codes from reaching the next.
    std::vector<uint8_t> img = image(kLR4);
    // These are offsets into the whole image. Page 00h starts at 128, so byte 131 is the fourth
    // byte the id decoder receives.
    img[131] = c.b131, img[192] = c.b192, img[224] = c.b224;
    Records r = decode(img, 1);
    EXPECT_STREQ(r[3].value, c.rec3) << int(c.b131) << "/" << int(c.b192) << "/" << int(c.b224);
    EXPECT_STREQ(r[29].value, c.rec29) << int(c.b131) << "/" << int(c.b192) << "/" << int(c.b224);
    EXPECT_STREQ(r[29].name, "linkcodes");
  }
  std::vector<uint8_t> img = image(kLR4);
  img[148] = 0xFF;  // a byte outside ASCII shows as one mark, wherever it stands
  // First byte of the part number. A 00h there must not end the text: the characters after it
  // still appear in record 23.
  img[168] = 0x00;
  // A nonzero byte is the temperature itself; zero stands for the default of 70C, which kGolden
  // checks.
  img[190] = 85;
  img[188] = 0x03, img[189] = 0xE8;  // 1000 x 0.005 nm
  Records r = decode(img, 1);
  EXPECT_STREQ(r[20].value, "?CME OPTICS");
  // The mark replaces the byte in the value only. The raw text keeps the real byte, ff.
  EXPECT_EQ(std::string(r[20].raw).substr(0, 6), "ff 43 ");
  EXPECT_STREQ(r[23].value, "?Q28-LR4-10");
  EXPECT_STREQ(r[27].value, "85C");
  EXPECT_STREQ(r[26].value, "5.000 nm");
}

// Pins the return codes for null pointers. 22 is EINVAL on Linux; the two functions that return 0
// follow rules of their own, so callers cannot test all decoders in the same way.
TEST(Sff8636Decoders, NullArguments) {
  Records r(QSFP8636_STATUS_RECORDS);
  std::vector<uint8_t> img = image(kLR4);
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_status(nullptr, r.data()), 22);
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_status(img.data(), nullptr), 22);
  // The id decoder returns 0 for a null argument, just as it does on success, so its result does
  // not tell the two apart.
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_id(nullptr, r.data()), 0);
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_id(img.data() + 128, nullptr), 0);
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_tarvo_info(nullptr, r.data()), 22);
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_threshold(nullptr, r.data()), 22);
  EXPECT_EQ(qsfp28_xcvr_decode_qsfp28_status(nullptr, r.data()), 22);
  // This function returns a lane count and no error code, so 0 here means no lanes.
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(nullptr, nullptr), 0);
}

// Fills in page 02h, which the fixtures leave blank, and checks that each field is taken from its
// own offset. Fields not written stay zero and show the zero texts, such as lbcScale85 and
// ch4_tx_op.
TEST(Sff8636Decoders, VendorInformationPage) {
  std::vector<uint8_t> img = image(kLR4);
  uint8_t *p = img.data() + 384;
  std::memcpy(p, "CLEI123456", 10);
  std::memcpy(p + 10, "TV-PN-0001", 10);
  std::memcpy(p + 20, "V03 ", 4);
  // The high nibble is set to 2 on purpose of the check: only the low nibble may choose the range,
  // so a lookup with the whole byte 23h would not give "IND".
  p[24] = 0x23;  // low nibble 3
  p[40] = 0x01, p[41] = 0x80;      // 1.5
  // As a signed word FF80h is -128, and -128 / 256 = -0.5. An unsigned reading would give 255.5.
  p[52] = 0xFF, p[53] = 0x80;      // -0.5 (signed 8.8)
  p[54] = 0x1F, p[55] = 0x40;      // 8000 x 2 uA
  p[56] = 0x0F, p[57] = 0xA0;      // 0.4 mW
  // The field is 20 bytes, padded with blanks and without a terminator. The decoder drops the
  // trailing blanks, so the expected pid ends at "LR4".
  std::memcpy(p + 64, "TV-QSFP100G-LR4     ", 20);
  std::memcpy(p + 96, "EDCS01", 6);
  std::memcpy(p + 102, "B0", 2);
  p[110] = 0x27, p[111] = 0x10;    // ch4 bias 20 mA
  // This word starts at the odd offset 125. 0BB8h = 3000 x 0.1 uW = 0.3 mW.
  p[125] = 0x0B, p[126] = 0xB8;    // ch4 rx 0.3 mW
  Records r = decode(img, 2);
  const struct {
    int index;
    const char *name, *value;
  } want[] = {{0, "clei", "CLEI123456"},
              {1, "tarvo_partnum", "TV-PN-0001"},
              {2, "vid", "V03"},
              {3, "temp_range", "IND, industrial -40C to 70C, "},
              {4, "lbcScaleMinus40", "1.500"},
              {9, "lbcScale85", "0.000"},
              {10, "tempAtMfg", "-0.500"},
              {11, "ch1_bias_current", "16.000 mAmps"},
              {12, "ch1_tx_op", " 0.40000 mW (-3.97940 dBm)"},
              {13, "pid", "TV-QSFP100G-LR4"},
              {14, "qsfp_spec_edcs", "EDCS01"},
              {15, "qsfp_spec_rev", "B0"},
              {18, "ch4_bias_current", "20.000 mAmps"},
              {21, "ch4_tx_op", " 0.000 mW (<-40.00 dBm)"},
              {25, "ch4_rx_power", " 0.30000 mW (-5.22879 dBm)"}};
  for (const auto &w : want) {
    EXPECT_STREQ(r[size_t(w.index)].name, w.name);
    EXPECT_STREQ(r[size_t(w.index)].value, w.value) << w.name;
  }
  EXPECT_STREQ(r[25].raw, "0b b8 ");
}

// ---- Show text ----

qsfp_port_hw_status_rec g_status;
// The hooks are plain function pointers with no access to the fixture object, so their data and
// call counts live in globals. SetUp clears them before each test.
qsfp_port_hw_info_rec g_info;
int g_status_calls, g_info_calls;

// Stands in for the hardware read: hands out whatever the test put in g_status, ignores the port
// and reports success with 0.
int fake_hw_status(qsfp_port_ctx *, qsfp_port_hw_status_rec *r) {
  ++g_status_calls;
  *r = g_status;
  return 0;
}
int fake_hw_info(qsfp_port_ctx *, qsfp_port_hw_info_rec *r) {
  ++g_info_calls;
  *r = g_info;
  return 0;
}

// Gives the show text a port whose two hardware hooks return prepared records, while the module
// memory comes in as an image. Some fields differ between the two sources, so the tests can tell
// which one a line was taken from.
class ShowText : public testing::Test {
 protected:
  void SetUp() override {
    // Zeroing also leaves flat_mem at 0, so a test gets a paged module unless it sets the flag
    // itself.
    std::memset(&port_, 0, sizeof port_);
    port_.port = 7;
    port_.fvt.get_hw_status = fake_hw_status;
    port_.fvt.get_hw_info = fake_hw_info;
    std::memset(&g_status, 0, sizeof g_status);
    std::memset(&g_info, 0, sizeof g_info);
    // Used as the number of lanes: the lane decoder returns this value as its count, and 4 gives
    // rows 0 to 3.
    g_status.module_kind = 4;
    // All eight lanes get readings although four are reported, so a surplus row would show real
    // numbers. The bias rises by 1 mA per lane (lane 3 has 43, lane 7 has 47), which exposes
    // mixed-up lanes.
    for (int i = 0; i < 8; ++i) {
      g_status.rx_power[i] = -3.0f;
      g_status.tx_power[i] = -2.0f;
      g_status.tx_bias[i] = 40.0f + float(i);
    }
    std::snprintf(g_info.serial_no, sizeof g_info.serial_no, "SN12345678");
    // Copies eight characters without a terminator, as the module stores them. The lot code "AB"
    // differs from the blanks in the image, and so shows that the paged text takes its date from
    // this record.
    std::memcpy(g_info.date_code, "260115AB", 8);
    std::snprintf(g_info.clei, sizeof g_info.clei, "CLEI777777");
    std::snprintf(g_info.vendor_pn, sizeof g_info.vendor_pn, "AQ28-LR4-10");
    std::snprintf(g_info.vid, sizeof g_info.vid, "V01");
    std::snprintf(g_info.pid, sizeof g_info.pid, "TV-QSFP100G-LR4");
    g_status_calls = g_info_calls = 0;
  }

  // Runs the show text into a buffer of exactly `size` bytes followed by guard bytes.
  int run(const std::vector<uint8_t> &img, int32_t size, std::string *text) {
    // The "#" filling marks bytes that were not written, both in the 16 guard bytes and at the
    // start of the text.
    std::vector<char> buf(size_t(size) + 16, '#');
    int rc = qsfp_drv_qsfp8636_get_eeprom_str(&port_, buf.data(), size, img.data());
    for (size_t i = size_t(size); i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << "written past the text at " << i;
    *text = std::string(buf.data(), strnlen(buf.data(), size_t(size)));
    // If the first byte is still "#", nothing was copied and no terminator can be expected.
    // Otherwise the bounded length must be below the size, which proves there is a terminator
    // inside the buffer.
    if (buf[0] != '#') {
      EXPECT_LT(text->size(), size_t(size)) << "text not terminated";
    }
    return rc;
  }

  // Asserts that each label appears, in this order.
  static void in_order(const std::string &text, const std::vector<std::string> &labels) {
    size_t at = 0;
    for (const std::string &l : labels) {
      size_t p = text.find(l, at);
      // ASSERT leaves this helper only; the calling test carries on with its next statement.
      ASSERT_NE(p, std::string::npos) << "missing or out of order: " << l;
      // The search resumes behind the label just found, so a label listed twice, such as
      // "Thresholds:", has to occur twice in the text.
      at = p + l.size();
    }
  }

  qsfp_port_ctx port_;
};

// Follows the whole text of a paged module. Labels are matched literally, including the blanks
// that align columns and the spelling "Deice Tech", where the flat text has "Device Tech"; a
// change to the wording or spacing has to be made here too.
TEST_F(ShowText, PagedModuleLineOrder) {
  std::string t;
  ASSERT_EQ(run(image(kLR4), 9000, &t), 0);
  // Each hardware record is fetched once for the whole text, not once per section or lane.
  EXPECT_EQ(g_status_calls, 1);
  EXPECT_EQ(g_info_calls, 1);
  // The CLEI, version and product id come from g_info, as page 02h of the image is blank. Lane
  // rows come from g_status: -2 dBm is 10^(-0.2) = 0.63096 mW. Thresholds and the module
  // temperature come from the image.
  in_order(t, {"\nQSFP8636 EEPROM port: 7",
               "\n\tXcvr Type: QSFP28",
               "\n\tExt Type: 3.5W, TX CDR, RX CDR, ",
               "\n\tConnector Type: LC",
               "\n\tEthernet Compliance Codes: 100GBASE-LR4 or 25GBASE-LR, ",
               "\n\tBR, nominal: ",
               "\n\tLength SMF: 10KM, OM3: 0M, OM2: 0M, OM1: 0M, Cable: 0M",
               "\n\tDeice Tech: 1310nm DFB, ",
               "\n\tVendor Name: ACME OPTICS\n\tVendor OUI: 00.1b.21",
               "\n\tVendor Part Number: AQ28-LR4-10  (rev.: A1)",
               "\n\tWavelength: 1310.000 nm",
               "\n\tWavelength Tolerance: 0.000 nm",
               "\n\tVendor Serial Number: SN12345678",
               "\n\tDate Code (yy/mm/dd): 26/01/15  lot code: AB",
               "\n\tDiagnostic Monitoring Type: RX Avg, TX, ",
               "\n\tEnhanced Options: Init Complete Flag Impl, ",
               "\n\tExtended Module Codes: ",
               "\n\tOptions: ",
               "\n\tL-Tx/Rx LOS: ",
               "\n\tL-Tx Fault: ",
               "\n\tL-Tx/Rx LOL: ",
               "\n\tModule DDM: RX Power, ",
               "\nMSA Data (Lower Memory)\n0x0000: 11 07 00 ",
               "\n\nMSA Data (Upper Memory Page 00)\n0x0080: 11 cc 07 80 ",
               "\n\tCLEI Code: CLEI777777",
               "\n\tPart Number: AQ28-LR4-10 (ver.: V01)",
               "\n\tProduct Id: TV-QSFP100G-LR4",
               "\nMSA Data (Upper Memory Page 02)\n0x0180: ",
               "\n\tModule",
               "\n\tThresholds:                   Alarm High          Warning High          Warning Low          "
               "Alarm Low",
               "\n\t      Temperature:            +75.000 C             +70."
               "000 C              +0.000 C              -5.000 C",
               "\n\t          Voltage: ",
               "\n\n\tTemperature: +25.500 C",
               "\n\tVoltage: 3.300 Volt",
               "\n\n\tLanes",
               "\n\tThresholds:",
               "\n\t             Bias:        100.000 mAmps",
               "\n\t   Transmit Power: ",
               "\n\t    Receive Power: ",
               "\n\n\tTxRxIOMagId: ",
               "\n\n\tRxOpAmpSupprt: ",
               "\n\n\t\t Lane            Temp            Bias                   Tx Power                   Rx Power",
               "\n\t\t    0             N/A    40.000 mAmps   0.63096 mW (-2.00000 dBm)   0.50119 mW (-3.00000 dBm)",
               "\n\t\t    3             N/A    43.000 mAmps",
               "\nMSA Data (Upper Memory Page 03)\n0x0200: 4b 00 fb 00 "});
  // Four lanes are reported, so row 4 must be missing even though g_status holds readings for it.
  EXPECT_EQ(t.find("\n\t\t    4 "), std::string::npos);
  // Fields the module leaves undefined or blank get no line; the flat printer's texts are not used here.
  for (const char *absent : {"SONET", "SAS/SATA", "Gigabit", "Encoding:", "Fibre Channel", "Transmitter Technology",
                             "Device Tech:"})
    EXPECT_EQ(t.find(absent), std::string::npos) << absent;
}

TEST_F(ShowText, FlatModuleLineOrder) {
  // Has to be set before run(), as the port's flag and not the image selects the flat text here.
  port_.flat_mem = 1;
  std::string t;
  ASSERT_EQ(run(image(kDAC), 9000, &t), 0);
  // A flat module has no lane or threshold section, so the hardware status is not read at all.
  EXPECT_EQ(g_status_calls, 0);
  // CLEIDAC001, V02 and the blank lot code come from the image; g_info holds CLEI777777, V01 and
  // "AB", which must not appear in these lines.
  in_order(t, {"\nQSFP8636 EEPROM port: 7",
               "\n\tXcvr Type: QSFP28",
               "\n\tExt Type: 1.5W, ",
               "\n\tConnector Type: No Separable",
               "\n\tEthernet Compliance Codes: 100GBASE-CR4, 25GBASE-CR CA-25G-L or 50GBASE-CR2 with RS FEC, ",
               "\n\tBR, nominal: ",
               "\n\tLength SMF: 0KM, OM3: 0M, OM2: 0M, OM1: 0M, Cable: 3M",
               "\n\tDevice Tech: Copper cable unequalized, ",
               "\n\tVendor Name: ",
               "\n\tVendor OUI: ",
               "\n\tVendor Part Number: AQ28-CU3M  (rev.: A1)",
               "\n\tWavelength: 2.5GHz: 5 dB, 5.0GHz: 8 dB",
               "\n\tWavelength Tolerance: ",
               "\n\tVendor Serial Number: SN12345678\n\tDate Code (yy/mm/dd): 26/01/15  lot code:   ",
               "\n\tDiagnostic Monitoring Type: ",
               "\n\tEnhanced Options: ",
               "\n\tExtended Module Codes: ",
               "\n\tOptions: ",
               "\nMSA Data (Lower Memory)\n0x0000: 11 07 04 ",
               "\n\nMSA Data (Upper Memory Page 00)\n0x0080: 11 00 23 80 ",
               "\n\tCLEI Code: CLEIDAC001",
               "\n\tPart Number:  (ver.: V02)",
               "\n\tProduct Id: TV-QSFP100G-CU3M"});
  EXPECT_EQ(t.find("Page 02"), std::string::npos);
  EXPECT_EQ(t.find("Thresholds"), std::string::npos);
}

// A plain LR4 leaves these bytes at zero and gets no lines for them; here each one receives a
// defined code, and its line must appear.
TEST_F(ShowText, CompliancesThatTheModuleDefinesAreShown) {
  std::vector<uint8_t> img = image(kLR4);
  // Bytes 132 to 138 feed SONET, SAS/SATA, Gigabit Ethernet, link length, transmitter, media and
  // speed in turn, and 139 the encoding. The text is not in byte order: the encoding line comes
  // before the Fibre Channel lines.
  img[132] = 0x04, img[133] = 0x40, img[134] = 0x01, img[135] = 0x02, img[136] = 0x40, img[137] = 0x01,
  img[138] = 0x80, img[139] = 0x05;
  std::string t;
  ASSERT_EQ(run(img, 9000, &t), 0);
  in_order(t, {"\n\tEthernet Compliance Codes: ", "\n\tSONET Compliance codes: OC48 Long, ",
               "\n\tSAS/SATA compliance codes: SAS 12.0G, ", "\n\tGigabit Ethernet Compliant codes: 1000BASE-SX, ",
               "\n\tEncoding: 64B66B, ", "\n\tBR, nominal: ", "\n\tOptions: ",
               "\n\tFibre Channel link length: Undefined, Longwave Laser, ",
               "\n\tTransmitter Technology: Shortwave Laser w/o OFC, ",
               "\n\tFibre Channel transmission media: SM, ", "\n\tFibre Channel Speed: 1200MB, ", "\n\tL-Tx/Rx LOS: "});
}

TEST_F(ShowText, CatalogueCableHasNoLaneSection) {
  std::vector<uint8_t> img = image(kLR4);
  // Writes the pid field of page 02h in the image, while g_info.pid keeps its LR4 text, so the
  // decision rests on the image. The added "-X" shows that the field need not equal the constant
  // exactly.
  std::memcpy(img.data() + 384 + 64, QSFP8636_NO_LANE_SECTION_PID "-X  ", 20);
  std::string t;
  ASSERT_EQ(run(img, 9000, &t), 0);
  // The closing line break matters: the line "Module DDM: " is still printed and would match a
  // search for the bare word.
  EXPECT_EQ(t.find("\n\tModule\n"), std::string::npos);
  EXPECT_EQ(t.find("\n\tThresholds"), std::string::npos);
  EXPECT_EQ(t.find("\n\n\tLanes"), std::string::npos);
  // Only the decoded section is left out; the hex dumps of both pages remain.
  in_order(t, {"\nMSA Data (Upper Memory Page 02)\n", "\nMSA Data (Upper Memory Page 03)\n"});
}

TEST_F(ShowText, LaneCountBoundsTheLaneRows) {
  // The count is an unchecked byte from the hardware record. The text shows at most eight rows, so
  // 200 gives 8.
  const struct {
    uint8_t lanes;
    int rows;
  } cases[] = {{0, 0}, {1, 1}, {8, 8}, {200, 8}};
  for (const auto &c : cases) {
    g_status.module_kind = c.lanes;
    std::string t;
    ASSERT_EQ(run(image(kLR4), 9000, &t), 0);
    int rows = 0;
    // The Temp column reads "N/A" in each lane row, so counting that padded cell counts the rows.
    for (size_t p = t.find("             N/A "); p != std::string::npos; p = t.find("             N/A ", p + 1)) ++rows;
    EXPECT_EQ(rows, c.rows) << int(c.lanes);
  }
  qsfp8636_dom_lane_text lt;
  std::memset(&lt, 0, sizeof lt);
  g_status.module_kind = 9;
  // The decoder reports the count as it got it, 9, although it has text for eight lanes. Whoever
  // loops over the result must limit the count to 8, as the show text does.
  EXPECT_EQ(qsfp8636_xcvr_decode_qsfp8636_dom_lane_info(&g_status, &lt), 9);
  EXPECT_EQ(lt.lanes, 9);
  EXPECT_STREQ(lt.bias[7], "47.000 mAmps");
  EXPECT_STREQ(lt.rx_power[0], " 0.50119 mW (-3.00000 dBm)");
}

TEST_F(ShowText, OverflowKeepsTheLinesThatFit) {
  std::string full;
  ASSERT_EQ(run(image(kLR4), 9000, &full), 0);
  // The sizes on either side of the limits matter most: 24 and 25 around the first line, and the
  // full length with and without the one byte for the terminator.
  for (int32_t size : {1, 2, 24, 25, 100, 700, 2000, int32_t(full.size()), int32_t(full.size()) + 1}) {
    std::string t;
    int rc = run(image(kLR4), size, &t);
    // Only a size greater than the text length leaves room for the terminator. A size equal to the
    // length already loses the last line and returns -1.
    if (size_t(size) > full.size()) {
      EXPECT_EQ(rc, 0) << size;
      EXPECT_EQ(t, full);
      continue;
    }
    EXPECT_EQ(rc, -1) << size;
    // A prefix of the full text that ends at a line boundary.
    EXPECT_EQ(full.compare(0, t.size(), t), 0) << size;
    EXPECT_LT(t.size(), size_t(size));
  }
  // The first line is "\nQSFP8636 EEPROM port: 7" (24 characters): it must be shorter than the size.
  std::string t;
  EXPECT_EQ(run(image(kLR4), 24, &t), -1);
  // Too small for even one line, the buffer still receives an empty, terminated string; untouched
  // "#" bytes would fail here.
  EXPECT_EQ(t, "");
  EXPECT_EQ(run(image(kLR4), 25, &t), -1);
  EXPECT_EQ(t, "\nQSFP8636 EEPROM port: 7");
  // With 100: 24 + 19 + 34 + 20 characters fit, the Ethernet compliance line does not.
  EXPECT_EQ(run(image(kLR4), 100, &t), -1);
  EXPECT_EQ(t, "\nQSFP8636 EEPROM port: 7\n\tXcvr Type: QSFP28\n\tExt Type: 3.5W, TX CDR, RX CDR, \n\tConnector Type: LC");
}

// Each bad argument returns 22 before the first write, so the buffer does not even get a
// terminator. This differs from a size that is merely too small, which returns -1 and leaves a
// terminated text.
TEST_F(ShowText, BadArgumentsCopyNothing) {
  std::vector<uint8_t> img = image(kLR4);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(nullptr, buf, 16, img.data()), 22);
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(&port_, nullptr, 16, img.data()), 22);
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(&port_, buf, 16, nullptr), 22);
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(&port_, buf, 0, img.data()), 22);
  // The size is signed, so negative values must be rejected as such; converted to an unsigned
  // size, -5 would become a huge limit.
  EXPECT_EQ(qsfp_drv_qsfp8636_get_eeprom_str(&port_, buf, -5, img.data()), 22);
  for (char c : buf) EXPECT_EQ(c, '#');
}

}  // namespace

}  // namespace decode_sff8636_test
