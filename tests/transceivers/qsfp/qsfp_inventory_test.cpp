// SFF-8636 inventory: the inventory block, generic ids, check codes, trimming.
#include <cstring>

#include "qsfp_fixture.h"

namespace qsfptest {
namespace {

class Inventory : public QsfpTest {};

TEST_F(Inventory, OtherVendorGetsTheGenericPid) {
  // These settings must come before load(), which builds the image from the descriptor; later
  // edits would not reach the module.
  desc.identifier = 0x0D;
  desc.eth_compliance = 0x04;  // 40G SR4
  desc.pid = "OWN-PRODUCT-TEXT    ";
  desc.vid = "V02 ";
  desc.ext_identifier = 0x10;  // CLEI present
  desc.clei = "WMOTB0ACAA";
  load();
  create(0, 0);
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_STREQ(h.vendor_name, "ACME OPTICS");
  EXPECT_STREQ(h.vendor_pn, "AQ28-LR4-10");
  EXPECT_STREQ(h.serial_no, "SN12345678");
  EXPECT_STREQ(h.vendor_rev, "A1");
  EXPECT_STREQ(h.date_code, "260115");
  EXPECT_STREQ(h.vid, "V02");
  // For this vendor the driver puts a generic name chosen by module type in pid and moves the
  // module's own text to module_pid.
  EXPECT_STREQ(h.pid, "BASIC-40G-SR4");
  EXPECT_STREQ(h.module_pid, "OWN-PRODUCT-TEXT");  // the module's own text, its blank padding dropped
  EXPECT_STREQ(h.clei, "WMOTB0ACAA");
  EXPECT_EQ(h.qsfp_type, 66u);
  EXPECT_STREQ(h.qsfp_type_str, "QSFP+ 40G SR4");
  EXPECT_EQ(h.vendor_oui[1], 0x1B);
  // The first revision character sits in the low byte: "A1" gives 0x41 | 0x31 << 8 = 0x3141.
  EXPECT_EQ(h.vendor_rev_num, uint32_t('A') | (uint32_t('1') << 8));
  EXPECT_EQ(h.compliance, 0u);
  EXPECT_EQ(h.si_support, 0u);
}

TEST_F(Inventory, QualifiedVendorPidComesFromPage2) {
  desc.vendor_name = "TARVO";
  desc.pid = "QSFP-100G-LR4-S";
  desc.clei = "IGNORED123";  // byte 129 bit 4 clear: no CLEI
  load();
  create(0, 0);
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_STREQ(h.pid, "QSFP-100G-LR4-S");
  // The reverse of the generic case: the module's text is accepted as pid, so module_pid stays
  // empty.
  EXPECT_STREQ(h.module_pid, "");
  EXPECT_STREQ(h.clei, "");
}

TEST_F(Inventory, FlatModuleFallsBackToPartNumberAndRevision) {
  desc.flat = 1;
  desc.eth_compliance = 0x80;
  desc.ext_compliance = 0x0B;
  desc.dev_tech = 0xA0;
  desc.vendor_name = "TARVO";
  desc.vendor_rev = "B2";
  desc.clei = "CLEIFLAT01";
  load();
  create(0, 0);
  qsfp_port_hw_info_rec h{};
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  // A flat module has no page 2 to read, so vid is taken from the vendor revision and pid from the
  // part number, even for a vendor whose page 2 text would otherwise be used.
  EXPECT_STREQ(h.vid, "B2");
  EXPECT_STREQ(h.pid, "AQ28-LR4-10");
  EXPECT_STREQ(h.clei, "CLEIFLAT01");
  EXPECT_EQ(qsfp_get_module_type(port), 1);
}

TEST_F(Inventory, LumentumSr4ReadsFlagsByteByByte) {
  desc.identifier = 0x0D;
  desc.eth_compliance = 0x04;
  desc.vendor_name = "TARVO-LUMENTUM";
  load();
  create(0, 0);
  // Creation sets this from the vendor name and module type; the status call below then depends on
  // it.
  EXPECT_EQ(port->byte_read_delay, 1u);
  // Cleared after creation so that the sum below covers the status call alone.
  hostos_module_log_clear(mod);
  qsfp_port_hw_status_rec r{};
  ASSERT_EQ(qsfp_port_hw_status(port, &r), 0);
  size_t bb = 0;
  for (const auto &e : log()) bb += e.bb;
  EXPECT_EQ(bb, 12u);
}

TEST_F(Inventory, ChecksumVerdicts) {
  load();
  uint8_t img[640];
  std::memcpy(img, image.data(), sizeof img);
  int32_t code = -1;
  EXPECT_EQ(qsfp_xcvr_check_compliance(img, &code), 0);
  EXPECT_EQ(code, 0);
  uint8_t stored = 0, computed = 0;
  // Only the low 8 bits of the sum count: bytes 128-190 summing to 0x1A3 against a stored 0xA3.
  std::memset(img + 128, 0, 63);
  // 0xFF + 0xA4 = 0x1A3, with the other bytes of the range cleared just above, so the carry out of
  // the low byte must be dropped for the sum to match.
  img[128] = 0xFF;
  img[129] = 0xA4;
  img[191] = 0xA3;
  EXPECT_EQ(qsfp_xcvr_check_compliance_base_chksum(img, &stored, &computed), 0);
  EXPECT_EQ(computed, 0xA3);
  // Inverting the stored code breaks the extended sum only; the base sum still matches, so the
  // combined verdict is 4.
  img[223] ^= 0xFF;
  EXPECT_EQ(qsfp_xcvr_check_compliance_ext_chksum(img, &stored, &computed), 4);
  qsfp_xcvr_check_compliance(img, &code);
  EXPECT_EQ(code, 4);
  img[191] = 0x00;  // base wrong too: base wins
  qsfp_xcvr_check_compliance(img, &code);
  EXPECT_EQ(code, 3);
  qsfp_xcvr_check_compliance(nullptr, &code);
  EXPECT_EQ(code, 1);
  // A module with a corrupted check code is still inventoried, with the verdict.
  image[200] ^= 0x01;
  // The changed image is loaded directly, because load() would rebuild it from the descriptor and
  // undo the flipped bit.
  hostos_module_load(mod, image.data(), image.size());
  create(0, 0);
  EXPECT_EQ(port->hw_info.compliance, 4u);
  EXPECT_EQ(port->hw_info_valid, 1u);
}

TEST_F(Inventory, GenericPidTable) {
  const struct {
    uint32_t type;
    const char *id;
  } cases[] = {{1, "BASIC-100G-AOC"},   {24, "BASIC-100G-AOC"},   {9, "BASIC-100G-CWDM4"}, {13, "BASIC-100G-CU"},
               {26, "BASIC-100GE-DWDM2"}, {40, "BASIC-100G-ERL-S"}, {377, "BASIC-40G-LR4"},   {353, "BASIC-4x10G-CU"},
               {371, "BASIC-4x10G-CU"},  {357, "BASIC-4x10G-ACU"},  {360, "BASIC-UNKNOWN"},   {364, "BASIC-40G-ACU"},
               {382, "BASIC-40G-CSR-S"}, {3, "BASIC-100G-LR4"},   {0, "BASIC-UNKNOWN"},    {127, "BASIC-UNKNOWN"}};
  for (const auto &c : cases) {
    char id[21];
    // The buffer starts without any terminator, so the string comparison holds only if the call
    // writes its own.
    std::memset(id, 'x', sizeof id);
    ASSERT_EQ(qsfp_port_generic_pid(nullptr, c.type, id), 0);
    EXPECT_STREQ(id, c.id) << c.type;
  }
}

TEST_F(Inventory, TrimTrailingSpaces) {
  char a[] = "AB  ";
  trim_trailing_spaces(a, 4);
  EXPECT_STREQ(a, "AB");
  char b[] = "    ";
  trim_trailing_spaces(b, 4);
  EXPECT_STREQ(b, "");
  char c[] = "AB  ";
  // With length 0 nothing may be trimmed, although the text does end in blanks.
  trim_trailing_spaces(c, 0);
  EXPECT_STREQ(c, "AB  ");
  char d[] = "A\t\n ";
  trim_trailing_spaces(d, 4);
  EXPECT_STREQ(d, "A");
  // A null text must simply return; there is no result to compare.
  trim_trailing_spaces(nullptr, 4);
}

TEST_F(Inventory, HwInfoRereadsWhenNeverFilled) {
  load();
  create(0, 0);
  port->hw_info_valid = 0;
  // The name is blanked as well as the valid flag, so finding it again later proves a new read and
  // not a leftover.
  std::memset(port->hw_info.vendor_name, 0, sizeof port->hw_info.vendor_name);
  // The fault hits the read of page 2, byte 130. Its code 5 must reach the caller and the record
  // must stay invalid, so that the next call, which no longer meets the fault, reads again.
  hostos_module_inject_fault(mod, HOSTOS_MODULE_READ, 2, 130, 5, 0, 1);
  qsfp_port_hw_info_rec h{};
  EXPECT_EQ(qsfp_port_hw_info(port, &h), 5);
  EXPECT_EQ(port->hw_info_valid, 0u);
  ASSERT_EQ(qsfp_port_hw_info(port, &h), 0);
  EXPECT_STREQ(h.vendor_name, "ACME OPTICS");
  // The re-read visits page 2, so the call has to select page 0 again before it returns.
  EXPECT_EQ(hostos_module_page_select(mod), 0);
}

}  // namespace
}  // namespace qsfptest
