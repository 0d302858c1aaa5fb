// Classification of SFF-8472 identification fields into transceiver types, the support check, spaces, lists and
// conversions.
#include <cstring>
#include <functional>

#include "sfp_fixture.h"
#include "xcvr/xcvr_module_types.h"

namespace sfptest {
namespace {

// Checks how identification bytes become a transceiver type, and what follows from that type:
// names, speeds, readable memory spaces, supported lists and channel conversions. Most tests edit
// the module description, load it and classify it through a hand-made port context, so no port has
// to be created. The supported lists are the exception, because they exist once the library has
// started. The context carries state between calls, since classification can set its multi-rate
// flag, which in turn changes the names returned.
class SfpTypes : public SfpTest {
 protected:
  // A port context on the simulated module, without creating it through the library.
  sfp_port_ctx bare() {
    // Copies a0_ as it is now, so load() has to run first, and a later load() needs a new context.
    // Whatever is not set here is zero, including the rate selector and the SONET flag.
    sfp_port_ctx p{};
    p.opaque = m_;
    p.read_fn = hostos_sfp_cb_read;
    p.write_fn = hostos_sfp_cb_write;
    p.trc_err = trc_[0];
    p.trc_evt = trc_[1];
    memcpy(p.a0, a0_, 256);
    return p;
  }
};

struct ClassCase {
  const char *name;
  // Applied to the default description, which is a 1000BASE-SX module (type 529). An edit for
  // another kind of module therefore has to clear codes[3] as well.
  std::function<void(hostos_sff8472_desc &)> edit;
  // Matters for multi-rate modules: in the table 1 gives the 25G type and 2 the 10G one.
  uint32_t oper_rate_sel;
  uint32_t sonet;
  uint32_t type;
  // 0 is supported, 3 a wrong identifier, 9 a wrong extended identifier and 10 an unknown type;
  // with the last three the type is 512.
  uint32_t status;
};

TEST_F(SfpTypes, ClassifierTable) {
  auto eth = [](uint8_t b3, uint8_t b6) {
    return [=](hostos_sff8472_desc &d) {
      // codes[0] is A0h byte 3, so codes[n] is byte 3 + n; codes[3] is byte 6.
      d.codes[0] = b3;
      d.codes[3] = b6;
    };
  };
  auto g25 = [](uint8_t ext, uint8_t len) {
    return [=](hostos_sff8472_desc &d) {
      d.codes[3] = 0;
      // 0xFF means that the rate is found in the next field in units of 250 MBd: 0x67 = 103 gives
      // 25750.
      d.br_nominal = 0xFF;
      d.br_max = 0x67;
      d.ext_compliance = ext;
      d.length[4] = len;
    };
  };
  auto g50 = [](uint8_t ext, uint8_t len) {
    return [=](hostos_sff8472_desc &d) {
      d.codes[3] = 0;
      d.br_nominal = 0xFF;
      // 0x6A = 106 gives 106 x 250 = 26500 MBd, which is what sets a 50G module apart from the 25G
      // ones above.
      d.br_max = 0x6A;
      d.ext_compliance = ext;
      d.length[4] = len;
    };
  };
  auto cable = [](uint8_t b8, uint8_t len, uint8_t vc) {
    return [=](hostos_sff8472_desc &d) {
      d.codes[3] = 0;
      d.codes[5] = b8;
      d.connector = 0x21;
      d.length[4] = len;
      // The vendor code affects the result: a passive 1 m cable is type 744 with code 0 but 692
      // with 0x33.
      d.vendor_code[0] = vc;
      // This product id matches no breakout model, so the cable is classified by its kind, length
      // and vendor code.
      d.pid = "OTHER-CABLE";
    };
  };
  // A cable of a vendor with a code, with the given product id (none: nullptr). Breakout cables are told by their
  // model's product id; a cable that carries none is a plain cable of its length.
  auto cable_pid = [&](uint8_t b8, uint8_t len, const char *pid) {
    return [=](hostos_sff8472_desc &d) {
      // The product id has to be set after this call, which puts its own one in.
      cable(b8, len, 0x33)(d);
      d.pid = pid;
    };
  };
  auto fc = [](uint8_t b8, uint8_t b10) {
    return [=](hostos_sff8472_desc &d) {
      d.codes[3] = 0;
      d.codes[5] = b8;
      d.codes[7] = b10;
    };
  };
  // Where rules overlap, the rows fix which one wins: a 1000BASE-LX code with 10 km stays 530 but
  // with 80 km becomes 531, and a 50G module that also has the tunable option is still 811.
  const ClassCase cases[] = {
      {"1000BASE-SX", eth(0, 0x01), 0, 0, 529, 0},
      {"1000BASE-LX", [](hostos_sff8472_desc &d) { d.codes[3] = 0x02, d.length[0] = 10; }, 0, 0, 530, 0},
      {"1000BASE-LX 80 km is ZX", [](hostos_sff8472_desc &d) { d.codes[3] = 0x02, d.length[0] = 80; }, 0, 0, 531, 0},
      {"1000BASE-ZX", eth(0, 0x42), 0, 0, 531, 0},
      {"1000BASE-T", eth(0, 0x08), 0, 0, 533, 0},
      {"10G SR", eth(0x10, 0), 0, 0, 594, 0},
      {"10G LR", eth(0x20, 0), 0, 0, 596, 0},
      {"10G LRM", eth(0x40, 0), 0, 0, 597, 0},
      {"10G ER", eth(0x80, 0), 0, 0, 598, 0},
      {"unknown low code", eth(0, 0x80), 0, 0, 512, 10},
      {"25G SR", g25(0x02, 0), 0, 0, 784, 0},
      {"25G LR", g25(0x03, 0), 0, 0, 786, 0},
      {"25G ER", g25(0x04, 0), 0, 0, 787, 0},
      {"25G AOC 3 m", g25(0x01, 3), 0, 0, 798, 0},
      {"25G AOC odd length", g25(0x01, 9), 0, 0, 796, 0},
      {"25G CU 2 m", g25(0x0D, 2), 0, 0, 790, 0},
      {"25G CU 3 m by ext code 13 is unknown", g25(0x0D, 3), 0, 0, 512, 10},
      {"25G CU 1.5 m", g25(0x0B, 0), 0, 0, 793, 0},
      {"50G SR", g50(0x41, 0), 0, 0, 811, 0},
      {"50G CU 3 m", g50(0x40, 3), 0, 0, 816, 0},
      {"50G LR", g50(0x45, 0), 0, 0, 820, 0},
      {"50G beats tunable", [&](hostos_sff8472_desc &d) { g50(0x41, 0)(d), d.options[1] |= 0x40; }, 0, 0, 811, 0},
      {"tunable", [](hostos_sff8472_desc &d) { d.options[1] |= 0x40; }, 0, 0, 765, 0},
      {"passive 1 m, vendor code 0", cable(0x04, 1, 0), 0, 0, 744, 0},
      {"passive 1 m", cable(0x04, 1, 0x33), 0, 0, 692, 0},
      {"passive 2 m", cable(0x04, 2, 0x33), 0, 0, 745, 0},
      {"passive 3 m", cable(0x04, 3, 0x33), 0, 0, 693, 0},
      {"passive 4 m", cable(0x04, 4, 0x33), 0, 0, 512, 10},
      {"passive 1 m without a product id is no breakout", cable_pid(0x04, 1, nullptr), 0, 0, SFP_TYPE_SFP10_10G_CU1M, 0},
      {"passive 3 m without a product id is no breakout", cable_pid(0x04, 3, nullptr), 0, 0, SFP_TYPE_SFP10_10G_CU3M, 0},
      {"passive 5 m without a product id is no breakout", cable_pid(0x04, 5, nullptr), 0, 0, SFP_TYPE_SFP10_10G_AOC1M, 0},
      {"passive 3 m of the breakout model", cable_pid(0x04, 3, "TV-4X10G-CU3M"), 0, 0, SFP_TYPE_BO4X10G_CU_5M_BO, 0},
      {"active 2 m without a product id is no breakout", cable_pid(0x08, 2, nullptr), 0, 0, SFP_TYPE_SFP10_10G_AOC3M, 0},
      {"active 2 m of the breakout model", cable_pid(0x08, 2, "TV-4X10G-AOC2M"), 0, 0, SFP_TYPE_BO4X10G_AOC_3M, 0},
      {"active 7 m", cable(0x08, 7, 0x33), 0, 0, 752, 0},
      {"active 10 m", cable(0x08, 10, 0x33), 0, 0, 753, 0},
      {"FC 8G shortwave", fc(0x20, 0x40), 0, 0, 774, 0},
      {"FC 8G longwave", fc(0x10, 0x40), 0, 0, 775, 0},
      {"FC 1G and 32G: the later bit wins", fc(0x20, 0x09), 0, 0, 778, 0},
      {"SONET OC-48 SR", [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.codes[1] = 0x01; }, 0, 1, 780, 0},
      {"SONET OC-192 SR", [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.codes[1] = 0x20; }, 0, 1, 783, 0},
      {"SONET codes ignored without sonet types", [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.codes[1] = 0x01; },
       0, 0, 512, 10},
      {"10GBASE-T", [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.ext_compliance = 0x1C; }, 0, 0, 766, 0},
      {"1G CWDM 1490 nm by vendor code",
       [](hostos_sff8472_desc &d) {
         // Bytes 7-10 read 82 00 01 05, the same code word that type 541 has in the lookup table.
         // The vendor code separates them: 1 is 541 and 2 is 542.
         d.codes[3] = 0, d.codes[4] = 0x82, d.codes[6] = 0x01, d.codes[7] = 0x05, d.vendor_code[0] = 2;
       },
       0, 0, 542, 0},
      {"1G DWDM by vendor code", [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.vendor_code[0] = 0x28; }, 0, 0, 549, 0},
      {"10G ZR by vendor part number",
       [](hostos_sff8472_desc &d) { d.codes[3] = 0, d.part_number = "SPP5110ZR-GL"; }, 0, 0, 599, 0},
      {"multi-rate 25G SR at 10G", [&](hostos_sff8472_desc &d) { g25(0x02, 0)(d), d.multi_rate = 3; }, 2, 0, 594, 0},
      {"multi-rate 25G SR at 25G", [&](hostos_sff8472_desc &d) { g25(0x02, 0)(d), d.multi_rate = 3; }, 1, 0, 784, 0},
      {"multi-rate CSR (OM3 300 m) at 10G",
       [&](hostos_sff8472_desc &d) { g25(0x02, 0)(d), d.multi_rate = 3, d.om3 = 30; }, 2, 0, 595, 0},
      {"extended id not 4", [](hostos_sff8472_desc &d) { d.ext_identifier = 0x05; }, 0, 0, 512, 9},
      {"not an SFP", [](hostos_sff8472_desc &d) { d.identifier = 0x0D; }, 0, 0, 512, 3},
  };
  for (const ClassCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from the default again, as the edits of one row would otherwise leak into the next.
    hostos_sff8472_desc_default(&desc_);
    c.edit(desc_);
    load();
    sfp_port_ctx p = bare();
    p.oper_rate_sel = c.oper_rate_sel;
    p.sonet_types = c.sonet;
    // 99 is neither a status nor a type in the table, so an output left unwritten is noticed.
    uint32_t status = 99, type = 99;
    int rc = sfp_xcvr_check_supported(&p, a0_, &status, &type, desc_.pid ? desc_.pid : "");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(status, c.status);
    // The return value alone does not mean supported: statuses 3 and 9 also return 0, and an
    // unknown type returns 95. Callers have to look at the status too.
    EXPECT_EQ(rc, c.status == 0 || c.status == 9 || c.status == 3 ? 0 : 95);
  }
}

TEST_F(SfpTypes, SonetNeedsThePortFlag) {
  desc_.codes[3] = 0;
  desc_.codes[1] = 0x01;
  load();
  sfp_port_ctx p = bare();
  uint32_t st = 0, ty = 0;
  sfp_xcvr_check_supported(&p, a0_, &st, &ty, "");
  EXPECT_EQ(ty, 512u);
  // The image is unchanged; the port's flag alone turns the unknown type into 780.
  p.sonet_types = 1;
  sfp_xcvr_check_supported(&p, a0_, &st, &ty, "");
  EXPECT_EQ(ty, 780u);
  EXPECT_TRUE(traced("sfp_evt", "SFP_OC48_SR (780)"));
}

TEST_F(SfpTypes, MultiRateMappingNamesAndBaseTypes) {
  desc_.codes[3] = 0;
  desc_.br_nominal = 0xFF;
  desc_.br_max = 0x67;
  desc_.ext_compliance = 0x02;
  desc_.multi_rate = 3;
  load();
  sfp_port_ctx p = bare();
  // 784 -> 806 (multi-rate SR) -> per-rate 594 at the 10G selector.
  EXPECT_EQ(sfp_get_base_xcvr_type_frm_sub_xcvr_type(&p, 2, 784), 806u);
  EXPECT_EQ(sfp_get_base_xcvr_type_frm_sub_xcvr_type(&p, 3, 596), 807u);
  // A type without a multi-rate counterpart is returned as it came in.
  EXPECT_EQ(sfp_get_base_xcvr_type_frm_sub_xcvr_type(&p, 3, 529), 529u);
  p.oper_rate_sel = 2;
  uint32_t st, ty;
  sfp_xcvr_check_supported(&p, a0_, &st, &ty, "");
  // Classification sets this flag in the context. While it is set, type 594 carries the multi-rate
  // name of 806; clearing it brings back the type's own name.
  EXPECT_EQ(p.multi_rate, 1u);
  EXPECT_EQ(ty, 594u);
  EXPECT_STREQ(sfp_xcvr_get_name_from_type(&p, 594), sfp_xcvr_get_name_from_type(&p, 806));
  p.multi_rate = 0;
  EXPECT_STREQ(sfp_xcvr_get_name_from_type(&p, 594), "SFP+ 10G SR");
  EXPECT_STREQ(sfp_xcvr_get_name_from_type(&p, 4000), "Unknown");
}

TEST_F(SfpTypes, SpacesAndBlanking) {
  load();
  sfp_port_ctx p = bare();
  sfp_spaces_supported s{};
  ASSERT_EQ(sfp_xcvr_which_space_supported2(&p, a0_, &s, ""), 0);
  // With flags of 0 or 1, a sum of 4 means that every space is available.
  EXPECT_EQ(s.half_a0 + s.full_a0 + s.a2 + s.dom, 4u);
  // Copper SFP: no A2h.
  ASSERT_EQ(sfp_xcvr_which_space_supported(&p, a0_, 0, 533, &s), 0);
  EXPECT_EQ(s.a2, 0u);
  EXPECT_EQ(s.full_a0, 1u);
  // The third argument is the status of the support check. With 11, an unsupported type, just the
  // lower half of A0h remains.
  ASSERT_EQ(sfp_xcvr_which_space_supported(&p, a0_, 11, 529, &s), 0);
  EXPECT_EQ(s.full_a0, 0u);
  EXPECT_EQ(sfp_xcvr_which_space_supported(&p, nullptr, 0, 529, &s), 22);

  uint8_t img[512];
  // A fill other than zero proves that the A2h half of the image was cleared by the call.
  memset(img, 0xEE, sizeof img);
  memcpy(img, a0_, 256);
  ASSERT_EQ(sfp_xcvr_adjust_eeprom(&p, img, 0, 533), 0);
  for (int i = 256; i < 512; ++i) ASSERT_EQ(img[i], 0) << i;
  EXPECT_EQ(img[128], a0_[128]);  // full A0h kept

  // Unknown type: 95 and the record untouched.
  desc_.codes[3] = 0;
  load();
  // The context still holds the previous A0h bytes and has to be built again.
  p = bare();
  // The sevens show whether a failing call writes to the record.
  sfp_spaces_supported u{7, 7, 7, 7};
  EXPECT_EQ(sfp_xcvr_which_space_supported2(&p, a0_, &u, ""), 95);
  EXPECT_EQ(u.a2, 7u);
  char text[64];
  // s still holds the result for status 11, as the null call after it failed.
  EXPECT_STREQ(sfp_eeprom_space_supported_to_string(&s, text, sizeof text), "{ half_a0=1, full_a0=0, a2=0, dom=0 }");
  EXPECT_STREQ(sfp_eeprom_space_supported_to_string(nullptr, text, sizeof text), "(null)");
}

TEST_F(SfpTypes, TableLookups) {
  uint32_t lo, hi, ch;
  uint16_t vc;
  EXPECT_EQ(sfp_xcvr_get_code_id(541, &lo, &hi, &vc), 0);
  EXPECT_EQ(hi, 0x82000105u);
  EXPECT_EQ(vc, 1);
  EXPECT_EQ(sfp_xcvr_get_code_id(4000, &lo, &hi, &vc), -1);
  // The outputs are zeroed on failure as well, so a caller finds no leftovers from the lookup
  // before.
  EXPECT_EQ(lo + hi + vc, 0u);
  EXPECT_EQ(sfp_xcvr_get_kq_itu_chan(549, &ch), 0);
  // Types 549 and 612 are both 1530.33 nm, and both work out to channel 5: 123 - 118 and 97 - 92.
  EXPECT_EQ(ch, 123u - 2 * 59);
  EXPECT_EQ(sfp_xcvr_get_50Ghz_kq_itu_chan(612, &ch), 0);
  EXPECT_EQ(ch, 97u - 92);
  EXPECT_EQ(sfp_xcvr_get_kq_itu_chan(529, &ch), 22);
  EXPECT_STREQ(sfp_xcvr_get_name_from_type(nullptr, 549), "SFP 1G DWDM 1530.33nm");
  EXPECT_STREQ(sfp_xcvr_get_name_from_type(nullptr, 612), "SFP+ 10G DWDM 1530.33nm");
  EXPECT_EQ(sfp_get_optics_speed(529), 1000u);
  EXPECT_EQ(sfp_get_optics_speed(765), 10000u);
  EXPECT_EQ(sfp_get_optics_speed(815), 50000u);
  EXPECT_EQ(sfp_get_optics_speed(784), 25000u);
  // Type 100 is far below the types used here and still gets 25000, so that speed does not prove a
  // known 25G module.
  EXPECT_EQ(sfp_get_optics_speed(100), 25000u);
  EXPECT_STREQ(sfp_xcvr_supported_to_str(11), "Failed - Unsupported Xcvr type");
  EXPECT_STREQ(sfp_xcvr_supported_to_str(7), "Unknown Status");
  EXPECT_STREQ(sfp_xcvr_pid_supported_to_str(5), "Unknown Status");
}

TEST_F(SfpTypes, SupportedListsAndPartNumberRevision) {
  load();
  ASSERT_EQ(create(), 0);  // starts the library, which builds the lists
  EXPECT_EQ(sfp_xcvr_get_attribute_supported(529), 1u);
  EXPECT_EQ(sfp_xcvr_get_attribute_supported(805), 0u);
  EXPECT_GT(sfp_xcvr_get_pid_supported_count(), 100);
  EXPECT_EQ(sfp_xcvr_get_vendor_pn_supported_count(), 3);
  uint8_t e[16];
  EXPECT_EQ(sfp_xcvr_get_pid_supported_data(0, e), 0);
  // The count itself is one past the last valid index.
  EXPECT_EQ(sfp_xcvr_get_pid_supported_data(sfp_xcvr_get_pid_supported_count(), e), 22);
  EXPECT_EQ(sfp_xcvr_get_pn_supported_data(0, nullptr), 22);

  sfp_supported_entry pn{700, "XY-1234-05"};
  ASSERT_EQ(sfp_xcvr_set_pn_supported(&pn), 0);
  uint32_t st = 99;
  // The part number matches up to its last two digits, which are compared as a revision: 07 is at
  // least the listed 05 and passes, 04 is older and gives status 3. The call returns 0 either way,
  // so the status decides.
  EXPECT_EQ(sfp_xcvr_get_pn_supported(port_, 700, "XY-1234-07", &st), 0);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(sfp_xcvr_get_pn_supported(port_, 700, "XY-1234-04", &st), 0);
  EXPECT_EQ(st, 3u);
  EXPECT_EQ(sfp_xcvr_get_pn_supported(port_, 700, nullptr, &st), 22);
  EXPECT_EQ(st, 2u);
  EXPECT_EQ(sfp_xcvr_get_pid_supported(port_, 529, "TV-SFP-GE-SX", &st), 0);
  EXPECT_EQ(st, 0u);
  // Any one of the three ids is enough; here the last one matches.
  EXPECT_EQ(sfp_xcvr_get_pid_ext_supported(port_, 533, "nope", "nope", "TVCU-1000T-B", &st), 0);
  EXPECT_EQ(st, 0u);
  // Type 515 passes although none of its ids is listed.
  EXPECT_EQ(sfp_xcvr_get_pid_ext_supported(port_, 515, "nope", "nope", "nope", &st), 0);
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(sfp_xcvr_set_pid_supported(nullptr), 22);
}

TEST_F(SfpTypes, Conversions) {
  EXPECT_EQ(sfp_xcvr_kq_channel_2_freq(1), 196100u);
  EXPECT_EQ(sfp_xcvr_kq_channel_2_freq(0), 0u);
  // Channels count from 1: (191400 - 191350) / 50 + 1 = 2. A frequency below the first one gives
  // 0, which is no channel.
  EXPECT_EQ(sfp_xcvr_get_chan_from_freq(191400, 191350, 50), 2u);
  EXPECT_EQ(sfp_xcvr_get_chan_from_freq(191300, 191350, 50), 0u);
  // A setpoint is in steps of 50 pm: 1550120 / 50 is cut to 31002, so converting back yields
  // 1550100 and loses 20 pm.
  EXPECT_EQ(sfp_xcvr_wavelength_setpoint_from_wl(1550120), 31002u);
  EXPECT_EQ(sfp_xcvr_wl_from_wavelength_setpoint(31002), 1550100u);
  EXPECT_EQ(sfp_xcvr_wl_from_wavelength_error(3), 15u);
  // The added 5 rounds to the nearest GHz: 1933995 + 5 = 1934000, divided by 10 is 193400.
  EXPECT_EQ(sfp_xcvr_wl_to_freq(1550120), (2997924580000ull / 1550120 + 5) / 10);
  // The exact value is about 1550116 pm; the result is rounded to 10 pm.
  EXPECT_EQ(sfp_xcvr_freq_to_wl(193400), 1550120u);
  EXPECT_EQ(sfp_xcvr_kq_channel_2_optic_pm(1), 1528770u);
  // Zero inputs to the conversions that divide: 0, not a crash.
  struct Zero {
    const char *name;
    uint32_t got;
  };
  // The calls run while the table is being built, so a division by zero would end the test here.
  // Channel 3923 is chosen because 196100 - 3922 x 50 = 0 GHz.
  const Zero zero[] = {{"wl_to_freq", sfp_xcvr_wl_to_freq(0)},
                       {"freq_to_wl", sfp_xcvr_freq_to_wl(0)},
                       {"channel_2_optic_pm", sfp_xcvr_kq_channel_2_optic_pm(0)},
                       {"channel_2_wavelength at f=0", sfp_xcvr_kq_channel_2_wavelength(3923)},
                       {"chan_from_freq spacing 0", sfp_xcvr_get_chan_from_freq(191400, 191350, 0)},
                       {"setpoint_from_wl", sfp_xcvr_wavelength_setpoint_from_wl(0)}};
  for (const Zero &z : zero) EXPECT_EQ(z.got, 0u) << z.name;
}

}  // namespace
}  // namespace sfptest
