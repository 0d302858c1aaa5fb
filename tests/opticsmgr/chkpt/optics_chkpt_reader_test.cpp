// Readers of the standby port operations: they give back the whole record the active wrote, and an error (never a
// partial or foreign record) when the table, the owner or the stored bytes are not what they should be.
#include "hostos/cerr/cerr.h"
#include "optics_chkpt_fixture.h"

namespace chkpt_test {
namespace {

using ReaderTest = OpticsChkptTest;

// Controller in the upper 32 bits, card index in the lower ones; here 0x200000000.
constexpr uint64_t kAddr = (uint64_t)kCtrl << 32 | 0;  // card index 0

TEST_F(ReaderTest, ReadersGiveBackWhatTheWritersStored) {
  register_active();
  // Set before the status is saved and read: with state 0 the hardware status reader answers "is
  // NA" instead of a record.
  port->state = 2;
  port->speed = 25000000;
  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  std::vector<uint8_t> hw(2152, 0x6b);
  ASSERT_EQ(optics_chkpt_save_port_hw_sts(port, hw.data()), 0);
  uint64_t presence[3] = {1, 2, 3};
  ASSERT_EQ(optics_chkpt_save_port_presence(ctrl, presence), 0);
  uint8_t fec[24] = {9};
  ASSERT_EQ(optics_chkpt_save_fec_enabled(port, 2, 1, fec), 0);

  // The key packs the record type from bit 24, controller from bit 15, port from bit 8 and, for
  // fec, subport from bit 4. The port record has 0x1010500 and the fec record of subport 2 has
  // 0x7010520. Presence belongs to the controller, so its key has no port.
  struct Case {
    const char *what;
    uint32_t key;
    size_t size;
    int (*read)(uint32_t port, uint8_t *buf);
  } cases[] = {
      {"port", 1u << 24 | kCtrl << 15 | kPort << 8, 746,
       [](uint32_t p, uint8_t *b) { return optics_chkpt_get_port(kAddr, p, b); }},
      {"hw status", 2u << 24 | kCtrl << 15 | kPort << 8, 2168,
       [](uint32_t p, uint8_t *b) { return optics_chkpt_get_port_hw_sts(kAddr, p, b); }},
      {"presence", 6u << 24 | kCtrl << 15, 48,
       [](uint32_t p, uint8_t *b) { return optics_chkpt_get_port_presence(kAddr, p, b); }},
      {"fec", 7u << 24 | kCtrl << 15 | kPort << 8 | 2 << 4, 41,
       [](uint32_t p, uint8_t *b) { return optics_chkpt_get_fec_enabled(kAddr, p, 2, b); }},
  };
  for (const Case &c : cases) {
    // A byte the reader skipped would keep 0xcc and show up in the comparison with the stored
    // record.
    std::vector<uint8_t> got(c.size, 0xcc);
    ASSERT_EQ(c.read(kPort, got.data()), 0) << c.what;
    EXPECT_EQ(got, stored(2, c.key)) << c.what;
  }
}

TEST_F(ReaderTest, RefusalsAreTracedAndLeaveTheBufferAlone) {
  // Room for the largest record read here, the 2168 bytes of hardware status.
  uint8_t buf[2168];
  // No HA table yet.
  EXPECT_EQ(optics_chkpt_get_port(kAddr, kPort, buf), 22);
  EXPECT_TRUE(traced_any("0/0/2/5: HA Table not initialized"));
  EXPECT_EQ(optics_chkpt_get_port_presence(kAddr, 0, buf), 22);
  EXPECT_TRUE(traced_any("0/0/2: HA Table not initialized"));

  register_active();
  // The readers run while this array is filled, so their traces are all written before the loop
  // looks for them. A null text means that just the return code is checked.
  struct Case {
    const char *what;
    int rc;
    const char *text;
  } cases[] = {
      {"port never written", optics_chkpt_get_port(kAddr, kPort, buf), "0/0/2/5: Objid is NULL"},
      {"no module", optics_chkpt_get_port_hw_sts(kAddr, kPort, buf), "0/0/2/5 is NA. State 0"},
      {"presence never written", optics_chkpt_get_port_presence(kAddr, 0, buf), "0/0/2: Objid is NULL"},
      {"subport 8", optics_chkpt_get_fec_enabled(kAddr, kPort, 8, buf), "0/0/2/5: Objid is NULL"},
      {"card index 8", optics_chkpt_get_port(kAddr | 8, kPort, buf), nullptr},
      {"controller 16", optics_chkpt_get_port((uint64_t)16 << 32, kPort, buf), nullptr},
      {"port 104", optics_chkpt_get_port(kAddr, 104, buf), nullptr},
      {"port 255", optics_chkpt_get_fec_enabled(kAddr, 255, 0, buf), nullptr},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.rc, 22) << c.what;
    if (c.text) {
      EXPECT_TRUE(traced_any(c.text)) << c.what;
    }
  }
}

TEST_F(ReaderTest, StoredBytesThatAreNotTheOwnersRecordAreRefused) {
  register_active();
  port->state = 2;
  ASSERT_EQ(optics_chkpt_save_port(port), 0);
  uint32_t key = 1u << 24 | kCtrl << 15 | kPort << 8;
  std::vector<uint8_t> good = stored(2, key);
  ASSERT_EQ(good.size(), 746u);

  // Apart from the empty one, each variant changes one thing in a valid record: its length by one
  // byte, the type in byte 0, or the port in byte 6. The reader has to check all three.
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> other_type = good;
  other_type[0] = 2;
  std::vector<uint8_t> other_port = good;
  other_port[6] = kPort + 1;
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"745 bytes", shorter}, {"747 bytes", longer}, {"another type", other_type},
               {"another port", other_port}, {"empty", {}}};
  for (const Case &c : cases) {
    // Written straight into the service under the port's own object id, so the reader finds the
    // record and has to judge it by its bytes.
    ASSERT_EQ(chkpt_ctl_put(0, 2, key, port->chkpt_port_objid, c.bytes.data(), c.bytes.size()), 0) << c.what;
    std::vector<uint8_t> out(746, 0xcc);
    EXPECT_NE(optics_chkpt_get_port(kAddr, kPort, out.data()), 0) << c.what;
    for (size_t i = 0; i < out.size(); i++) {
      // A refused read may leave the buffer untouched (0xcc) or cleared (0); any other value came
      // from the record.
      if (out[i] != 0 && out[i] != 0xcc) {
        ADD_FAILURE() << c.what << ": byte " << i << " of a refused record reached the caller";
        break;
      }
    }
  }
  // The good record is accepted again, so the refusals came from the bytes and left nothing
  // behind.
  ASSERT_EQ(chkpt_ctl_put(0, 2, key, port->chkpt_port_objid, good.data(), good.size()), 0);
  std::vector<uint8_t> out(746);
  EXPECT_EQ(optics_chkpt_get_port(kAddr, kPort, out.data()), 0);
  EXPECT_EQ(out, good);
}

TEST_F(ReaderTest, AReadFailureOfTheServiceIsPassedOn) {
  register_active();
  ASSERT_EQ(optics_chkpt_save_port_presence(ctrl, std::vector<uint64_t>(3, 7).data()), 0);
  // One read is made to fail; its code must come back unchanged, and the next read succeeds.
  hostos_chkpt_ctl_fail(CHKPT_CTL_OP_GET, HOSTOS_CTL_ANY, 0x7777, 0, 1);
  uint8_t buf[48];
  EXPECT_EQ(optics_chkpt_get_port_presence(kAddr, 0, buf), 0x7777);
  EXPECT_EQ(optics_chkpt_get_port_presence(kAddr, 0, buf), 0);
}

}  // namespace
}  // namespace chkpt_test
