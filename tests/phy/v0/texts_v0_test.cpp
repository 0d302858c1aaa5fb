// The older build's version texts, package decoding, translation tables, the bootloader dump and the PCS tables.
#include <string.h>

#include <string>

#include "older/pcs_status.h"
#include "vega/vega_v0.h"
#include "vega_test.h"

namespace {

using TextsV0 = vegatest::VegaTest;

// Sets registers of the simulated die, or passes a code or buffer directly, and compares the text
// or number that the older build makes of it, with unknown codes, a null pointer and short buffers
// among the inputs. The dump tests hold their registers at one value, capture the printed text and
// compare it whole, so a change in spacing or line order fails them. Their expected text is put
// together from shared pieces, such as the EEPROM lines and the table rows.
TEST_F(TextsV0, PackageCodeInTheLowSixBits) {
  struct Case {
    uint16_t reg;
    uint32_t type, dies;
  };
  // Bits above the low six are ignored: 0x0043 & 0x3f is 3, giving type 0 with one die, and 0x0102
  // & 0x3f is 2, giving the same answer as 0x0002.
  for (const Case &c : {Case{0x0002, 3, 2}, Case{0x0043, 0, 1}, Case{0x0000, 1, 1}, Case{0x0001, 2, 2},
                        Case{0x0102, 3, 2}, Case{0x0003, 0, 1}}) {
    hostos_retimer_poke(0, vreg::package, c.reg);
    EXPECT_EQ(vega_package_get_type(0), c.type) << std::hex << c.reg;
    EXPECT_EQ(vega_package_get_num_dies(0), c.dies) << std::hex << c.reg;
  }
}

TEST_F(TextsV0, VersionTextAlwaysEndsInATerminator) {
  const std::string full = "API Version 0.27.830\nAPI Built on Aug 27, 2018 at 14:10:39\n";
  // One byte longer than the length passed, so that the last byte shows a write past the end.
  // Length 16 leaves room for 15 characters and the terminator.
  char small[17];
  memset(small, 'x', sizeof small);
  ASSERT_EQ(vega_version(small, 16), 0);
  EXPECT_STREQ(small, "API Version 0.2");
  EXPECT_EQ(small[16], 'x');  // nothing past the length

  char big[100];
  memset(big, 'x', sizeof big);
  ASSERT_EQ(vega_version(big, sizeof big), 0);
  EXPECT_EQ(std::string(big), full);
  for (size_t i = full.size(); i < sizeof big; ++i) EXPECT_EQ(big[i], '\0') << i;

  EXPECT_EQ(vega_version(nullptr, 16), -1);
  char none = 'x';
  // Length 0 has no room even for the terminator, so the call succeeds without touching the
  // buffer.
  EXPECT_EQ(vega_version(&none, 0), 0);
  EXPECT_EQ(none, 'x');
}

TEST_F(TextsV0, TranslationTables) {
  EXPECT_STREQ(vega_dbg_translate_an_mode(0), "IEEE");
  EXPECT_STREQ(vega_dbg_translate_an_mode(2), "BRCM");
  EXPECT_STREQ(vega_dbg_translate_an_mode(3), "???");
  EXPECT_STREQ(vega_dbg_translate_an_mode(4), "???");  // the older table stops at BRCM
  EXPECT_STREQ(vega_dbg_translate_an_mode(-1), "???");
  struct Ber {
    int32_t code;
    const char *text;
  };
  // 7 lies between the valid codes 6 and 10, and -6 is a valid code negated: the lookup takes
  // exact codes, not ranges or magnitudes.
  for (const Ber &b : {Ber{6, "1e-2"}, Ber{10, "1e-3"}, Ber{13, "1e-4"}, Ber{16, "1e-5"}, Ber{7, "Unknown"},
                       Ber{-6, "Unknown"}})
    EXPECT_STREQ(vega_dbg_translate_lrx_qc_ber_threshold(b.code), b.text) << b.code;
}

TEST_F(TextsV0, BootloaderDumpPerMode) {
  const std::string head = "\nBootloader Status\n-----------------\n";
  const std::string eeprom_lines =
      "  Boot from EEPROM failed: 0\n  Boot from EEPROM abort:  0\n  EEPROM Empty:            0\n"
      "  Corrupt Image Detected:  0\n  Boot in Progress:        0\n  Bootloader retries:      0\n";
  struct Case {
    uint16_t mode;
    std::string want;
  };
  // The mode decides which lines appear: the EEPROM lines are left out in BOOT_UPGRADE, and the
  // bootloader status line comes in BOOT_FROM_EEPROM alone. Boot status is held at 0 for each row,
  // hence the zero counters.
  const Case cases[] = {
      {0xACC0, head + "  Firmware mode:           APPLICATION (ACC0)\n  Stalled:                 No\n"
                      "  Boot complete:           1\n" + eeprom_lines},
      {0xBCDD, head + "  Firmware mode:           BOOT_UPGRADE (BCDD)\n  Stalled:                 No\n"
                      "  Boot complete:           0\n"},
      {0xBCEE, head + "  Firmware mode:           BOOT_FROM_EEPROM (BCEE)\n  Stalled:                 No\n"
                      "  Boot complete:           0\n  Bootloader status:       Unknown\n" + eeprom_lines},
  };
  for (const Case &c : cases) {
    capture_buffer(4096);
    hostos_retimer_stick(0, vreg::fw_mode, c.mode);
    hostos_retimer_stick(0, vreg::boot_status, 0);
    EXPECT_EQ(vega_bootloader_status_query_dump(0), 0);
    EXPECT_EQ(buffer_text(), c.want) << std::hex << c.mode;
  }
}

}  // namespace

namespace {

class PcsStatusV0 : public vegatest::VegaTest {};

TEST_F(PcsStatusV0, TablesOfBothSides) {
  struct Case {
    uint16_t reg;
    std::string lanes, lock, align;
  };
  // Each byte holds a lane number in its low bits. In 0x4C45, bits 14 and 6 mark the lanes as
  // valid and what is left is 12 and 5, printed with the low byte's lane first. 0xE763 also has
  // bits 13 and 5 set for block lock and bit 15 for alignment.
  const Case cases[] = {
      {0xE763, "3 7  ", "Y Y  ", "Y    "},    // lanes 3 and 7, every flag
      {0x4C45, "5 12  ", ". .  ", ".    "},   // valid lane numbers only; the two-digit lane widens its cell
      {0x0000, ". .  ", ". .  ", ".    "},
  };
  const std::string border = "+-----------------------------------------------------------+\n";
  for (const Case &c : cases) {
    for (uint32_t ch = 0; ch < 8; ++ch) {
      hostos_retimer_stick(0, vega_reg_channel_addr(0, ch, vreg::host_fec_server0),
                           c.reg);  // the FEC model computes bit 15
      hostos_retimer_stick(0, vega_reg_channel_addr(0, ch, vreg::fec_server0), c.reg);
    }
    std::string lanes = "|  PCS Lanes        ", lock = "|  Block Lock       ", align = "|  Alignment        ";
    for (int ch = 0; ch < 8; ++ch) {
      lanes += c.lanes;
      lock += c.lock;
      align += c.align;
    }
    const std::string rows = "|  Channel           0    1    2    3    4    5    6    7   |\n"
                             "|                   --------------------------------------- |\n" +
                             lanes + "|\n" + lock + "|\n" + align + "|\n" + border;
    capture_buffer(8192);
    zerud_phy_port port{};
    port.valid = 1;
    vega_v0::za115050_pcs_status(&port);
    // Both sides were given the same register value, so the same rows must appear under each
    // heading.
    EXPECT_EQ(buffer_text(), "\nRX PCS Status for ZA115050 inst 0, die 0\n" + border +
                                 "|  HRX PCS Status (STS1)                                    |\n" + rows +
                                 "|  LRX PCS Status (STS1)                                    |\n" + rows)
        << std::hex << c.reg;
  }
}

}  // namespace
