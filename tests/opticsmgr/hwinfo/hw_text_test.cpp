// The module's vendor and firmware texts and the coherent configuration dump: what each shows, bounded reads of
// the identity block, and lines that do not fit.
#include "hwinfo_fixture.h"
#include "optics_coh_internal.h"
#include "optics_coh_records.h"

namespace hwinfotest {
namespace {

using Text = HwInfoTest;

// The vendor tests pass an identity block straight to optics_fill_vendor_info() through this
// helper and need no card, while the dump tests build one with make() and go through dump(). The
// buffer starts full of 'X' with a terminator at its end, so a call that writes nothing returns
// the X's and one that writes an empty text returns "". The helper also expects a return of 0,
// even when the buffer is left untouched.
std::string vendor(const hw_id_block &b, const optics_hw_status_alarms *s = nullptr) {
  char out[OPTICS_HW_INFO_TEXT_SIZE];
  memset(out, 'X', sizeof out);
  out[sizeof out - 1] = '\0';
  EXPECT_EQ(0, optics_fill_vendor_info(&b, out, s));
  return out;
}

TEST_F(Text, VendorTextOfAModule) {
  hw_id_block b = identity();
  EXPECT_EQ("\t Adapter type \t\t: QSFP28\n\t Name \t\t\t: ACME OPTICS\n\t OUI Number \t\t: 00.1b.c5\n"
            "\t Part Number \t\t: PN-4711\n\t Rev Number \t\t: A1\n\t Serial Number \t\t: SN0042\n"
            "\t PID \t\t\t: QSFP-100G-SR4\n\t VID \t\t\t: V02\n",
            vendor(b));
  // A "BASIC" module shows its second product id; an unprintable field shows N/A.
  b = identity("ACME", "BASIC-ZR");
  // This text takes the second product id for a BASIC module, whereas the pid field of the status
  // record shows the part number for it.
  snprintf(b.basic_pid, sizeof b.basic_pid, "%s", "ZR-ALT-1");
  b.revision[0] = '\x7f';
  const std::string t = vendor(b);
  EXPECT_NE(std::string::npos, t.find("\t PID \t\t\t: ZR-ALT-1\n"));
  EXPECT_NE(std::string::npos, t.find("\t Rev Number \t\t: N/A\n"));
  // A name filling its whole field is read up to the next field only.
  b = identity();
  // The copy fills the field exactly and leaves no terminator, so only the field's size can end
  // the read. The newline right after the U shows that nothing of the next field was taken in.
  memcpy(b.manufacturer, "ABCDEFGHIJKLMNOPQRSTU", sizeof b.manufacturer);
  EXPECT_NE(std::string::npos, vendor(b).find("\t Name \t\t\t: ABCDEFGHIJKLMNOPQRSTU\n"));
}

TEST_F(Text, FirmwareTextAndInvalidTypes) {
  hw_id_block b = identity();
  b.vendor_data_present = 0;
  b.version = 515;
  optics_hw_status_alarms s{};
  EXPECT_EQ("", vendor(b, &s)) << "no extended monitoring: nothing";
  s.vdm_valid = 1;
  EXPECT_EQ("Firmware Version \t: 515", vendor(b, &s)) << "no firmware-present byte: the single line";
  s.eeprom_valid2133 = 1;
  // The high byte is the major and the low byte the minor number: 0x0307 with build 12 reads
  // 3.7.12. The identity block's own version is printed as plain decimal instead.
  s.eeprom_version = 0x0307;
  s.fw_active_build = 12;
  s.fw_inactive_version = 0x0206;
  s.fw_inactive_build = 9;
  EXPECT_EQ("Firmware Version \t: 515Firmware Version \t: Major.Minor.Build\n\t\t Active \t: 3.7.12\n"
            "\t\t Inactive \t: 2.6.9",
            vendor(b, &s));
  b.type_valid = 0;
  EXPECT_EQ(std::string(OPTICS_HW_INFO_TEXT_SIZE - 1, 'X'), vendor(b, &s)) << "a module of unknown type: untouched";
  EXPECT_TRUE(optest::has_trace_line("optics_err",
                                     "Optics hw vendor information is notvalid as we dont have type of optics"));
  char out[OPTICS_HW_INFO_TEXT_SIZE];
  // A missing block or buffer is refused with 22, while a missing status is accepted, as the calls
  // without one show.
  EXPECT_EQ(22, optics_fill_vendor_info(nullptr, out, &s));
  EXPECT_EQ(22, optics_fill_vendor_info(&b, nullptr, &s));
}

// A text is added only if its terminator fits too. At position 6 of 10, three characters need 6 +
// 3 + 1 = 10 and go in; at position 7 they need 11, so the position stays where it was.
TEST_F(Text, AppendOnlyWhatFits) {
  struct Case {
    uint32_t size, pos;
    const char *text;
    uint32_t want_pos;
  } cases[] = {{10, 0, "abc", 3}, {10, 6, "abc", 9}, {10, 7, "abc", 7}, {10, 9, "", 9}, {0, 0, "a", 0}};
  for (const Case &c : cases) {
    char buf[16] = "..............";
    uint32_t pos = c.pos;
    optics_buf_append(buf, c.size, &pos, c.text);
    EXPECT_EQ(c.want_pos, pos) << c.size << "/" << c.pos;
  }
}

std::string dump(uint32_t ctrl, uint32_t p, uint32_t size) {
  std::string buf(size, '\0');
  // The odd start value shows that the dump sets the position itself instead of continuing from
  // the caller's.
  uint32_t pos = 12345;
  optics_coh_cfg_dump(0, ctrl, p, buf.data(), size, &pos);
  EXPECT_LT(pos, size + 1);
  return buf.substr(0, pos);
}

TEST_F(Text, ADumpTooSmallForTheHeaderStillWritesLaterShorterLines) {
  make();
  const std::string d = dump(0, 1, 46);
  EXPECT_EQ("\n Firmware Version [0x00000000] \n\n FW Err: \n", d);
}

TEST_F(Text, APortWithoutCoherentRecordsDumpsHeaderRestartSimulationAndFirmware) {
  make();
  optics_ctx *p = port(0, 1);
  p->restart_rec->coh.traffic.fec = 3;
  // This frequency is above the largest signed 32-bit number, so printing it as signed would show
  // a negative value.
  p->restart_rec->coh.hw.frequency = 4000000000u;
  p->ifhandles[0] = 0xabc;
  hw_id_block b = identity();
  set_identity(p, b);
  snprintf(p->fw_err_str, sizeof p->fw_err_str, "%s", "none");
  const std::string d = dump(0, 1, 8192);
  const char *in_order[] = {"\n\n *** [Instance 0, port 1] data base dump *** \n\n",
                            "\n fec[3], modulation[0], dac-rate[0] flags[0x0] \n",
                            "frequency[4000000000] flags[0x0]",
                            "\n optics_type[10], is_coherent_optics[0], breakout_type[0] \n",
                            "\n optics-ifhandle_0[0xabc], is_valid_client_admin_state_0[0], client_admin_state_0[0] \n",
                            "\n optics-ifhandle_8[0x0], is_valid_client_admin_state_8[0], client_admin_state_8[0] \n",
                            "\n SIM optics-alarms-bmp[0x0], ntwk-alarms-bmp[0x0],  fec-uncor-words[0x0] fec-cor-bits[0x0] \n",
                            "\n Firmware Version [0x00000203] \n",
                            "\n Firmware thread-id[0x0], fw_download_state[0] \n",
                            "\n FW Err: none\n"};
  size_t at = 0;
  for (const char *line : in_order) {
    // Each search starts at the previous match, so a line that is present but out of order fails
    // as well.
    const size_t found = d.find(line, at);
    ASSERT_NE(std::string::npos, found) << line;
    at = found;
  }
  for (const char *absent : {"coh-dsp-ifhandle", "optics_tas_state", "pcs client", "host lane"})
    EXPECT_EQ(std::string::npos, d.find(absent)) << absent;
  EXPECT_EQ(d.size(), d.rfind("\n FW Err: none\n") + strlen("\n FW Err: none\n")) << "the firmware lines end it";
}

}  // namespace
}  // namespace hwinfotest
