// The CMIS module simulator through its callbacks, as a bus master sees it.
#include "hostos/sim/module/module_cmis.h"

#include <vector>

#include "hostos/clock/clock.h"
#include "hostos_test.h"

namespace {

// SetUp fills only the descriptor, and m stays null until a test calls make(); rd, wr and cdb need
// that call first.
class CmisSim : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_cmis_desc_default(&d);
  }
  void TearDown() override {
    hostos_cmis_free(m);
    HostosTest::TearDown();
  }
  void make() { m = hostos_cmis_new(&d); }
  // Offsets from 128 up belong to a page, so the page is selected first; lower offsets leave the
  // selection alone. Reading a latched flag clears it, so two calls for the same byte may differ.
  uint8_t rd(uint8_t page, uint8_t off) {
    if (off >= 128) {
      EXPECT_EQ(wr(0, 127, page), 0);
    }
    uint8_t v = 0;
    EXPECT_EQ(hostos_cmis_cb_read(m, off, page, 1, &v), 0);
    return v;
  }
  // If the page select fails, its code is returned and the data byte is not written, since it
  // would land on whichever page was selected before.
  int wr(uint8_t page, uint8_t off, uint8_t v) {
    if (off >= 128) {
      uint8_t p = page;
      if (int rc = hostos_cmis_cb_write(m, 127, 0, 1, &p)) return rc;
    }
    return hostos_cmis_cb_write(m, off, page, 1, &v);
  }
  // Sends a CDB command the way the standard lays it out; `check` overrides the check code.
  void cdb(uint16_t id, std::vector<uint8_t> lpl, int check = -1, uint16_t epl = 0) {
    std::vector<uint8_t> h{uint8_t(id >> 8), uint8_t(id), uint8_t(epl >> 8), uint8_t(epl), uint8_t(lpl.size()), 0, 0, 0};
    h.insert(h.end(), lpl.begin(), lpl.end());
    unsigned sum = 0;
    for (uint8_t b : h) sum += b;
    // The sum is taken while h[5] is still zero, then its complement is stored there. For command
    // 0 with two zero bytes the only nonzero header byte is the length 2, giving 0xFD.
    h[5] = check >= 0 ? uint8_t(check) : uint8_t(~sum);
    // The command id goes last, with byte 129 at the very end, because writing the id starts the
    // command. The lengths, check code and payload must already be in place by then.
    for (size_t i = 2; i < h.size(); ++i) ASSERT_EQ(wr(0x9F, uint8_t(128 + i), h[i]), 0);
    ASSERT_EQ(wr(0x9F, 128, h[0]), 0);
    ASSERT_EQ(wr(0x9F, 129, h[1]), 0);
  }
  hostos_cmis_desc d{};
  hostos_cmis_module *m = nullptr;
};

TEST_F(CmisSim, LowPowerThenReadyAfterDelay) {
  make();
  // The module state is in bits 3 to 1 of byte 3: 1 is low power, 2 is powering up and 3 is ready.
  // Writing 0 to byte 26 starts the ramp, which ends at exactly 20 ms.
  EXPECT_EQ((rd(0, 3) >> 1) & 7, 1);
  ASSERT_EQ(wr(0, 26, 0x00), 0);
  EXPECT_EQ((rd(0, 3) >> 1) & 7, 2);
  hostos_clock_advance_ms(19);
  EXPECT_EQ((rd(0, 3) >> 1) & 7, 2);
  hostos_clock_advance_ms(1);
  EXPECT_EQ((rd(0, 3) >> 1) & 7, 3);
  EXPECT_EQ((rd(0, 3) >> 1) & 7, 3);  // not a latched flag
  EXPECT_EQ(rd(0, 14), 0x1A);         // monitors survive reads too
  EXPECT_EQ(rd(0, 14), 0x1A);
}

TEST_F(CmisSim, DataPathAndConfiguration) {
  make();
  ASSERT_EQ(wr(0x10, 145, 0x10), 0);
  ASSERT_EQ(wr(0x10, 146, 0x10), 0);
  // Mask 0x02 picks lane 2, which will report result 3 after 5 ms. The write of 0x03 to byte 143
  // then applies the settings staged for lanes 1 and 2 together.
  hostos_cmis_set_config_outcome(m, 0x02, 3, 5);
  ASSERT_EQ(wr(0x10, 143, 0x03), 0);
  // Each lane has one nibble, with lane 1 in the low one. 0xCC means both are in progress; 0x31
  // later means 1 for lane 1 and 3 for lane 2. Only the accepted lane's setting reaches the active
  // bytes at 206 and 207.
  EXPECT_EQ(rd(0x11, 202), 0xCC);
  hostos_clock_advance_ms(5);
  EXPECT_EQ(rd(0x11, 202), 0x31);  // lane 1 accepted, lane 2 rejected (invalid code)
  EXPECT_EQ(rd(0x11, 206), 0x10);
  EXPECT_EQ(rd(0x11, 207), 0x00);
  ASSERT_EQ(wr(0x10, 128, 0xFC), 0);  // CMIS 4.0: lanes 1-2 out of deinit
  hostos_clock_advance_ms(10);
  // 0xFC clears bits 0 and 1 only, so lanes 1 and 2 reach state 7 while lanes 3 and 4 stay in
  // state 1.
  EXPECT_EQ(rd(0x11, 128), 0x77);
  EXPECT_EQ(rd(0x11, 129), 0x11);
}

TEST_F(CmisSim, CdbCheckCodeAndLatchedCompletion) {
  make();
  // 0x00 is a wrong check code here, as the right one is 0xFD. The command still completes and
  // sets the latched bit, but with failure status 0x45.
  cdb(0x0000, {0, 0}, 0x00);
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 8) & 0x40, 0x40);
  EXPECT_EQ(rd(0, 8) & 0x40, 0);  // cleared by the read
  EXPECT_EQ(rd(0, 37), 0x45);
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(m, &s);
  EXPECT_EQ(s.bad_checks, 1u);
  cdb(0x0000, {0, 0});
  EXPECT_EQ(rd(0, 37), 0x81);  // busy
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x01);
  EXPECT_EQ(rd(0x9F, 138), 0x01);
}

TEST_F(CmisSim, CdbCompleteNeedsEveryByte) {
  make();
  cdb(0x0101, {0, 0, 0, 12, 0, 0, 0, 0, 0xAA, 0xBB});  // 12 bytes: 2 header, 10 data
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x01);
  for (uint8_t i = 0; i < 4; ++i) ASSERT_EQ(wr(0xA0, uint8_t(128 + i), uint8_t(0x10 + i)), 0);
  // Address 0 with 4 extended bytes covers image bytes 0 to 3. Complete is refused with 0x46
  // because only 4 of the 10 data bytes have arrived.
  cdb(0x0104, {0, 0, 0, 0}, -1, 4);
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x01);
  cdb(0x0107, {});
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x46);
  cdb(0x0104, {0, 0, 0, 8}, -1, 4);  // past the image end
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x46);
  // Address 4 with 6 bytes covers 4 to 9 and closes the gap: 4 + 6 = 10. Page A0h was not
  // rewritten, so image byte 4 is again 0x10.
  cdb(0x0104, {0, 0, 0, 4}, -1, 6);
  hostos_clock_advance_ms(20);
  cdb(0x0107, {});
  hostos_clock_advance_ms(20);
  EXPECT_EQ(rd(0, 37), 0x01);
  hostos_cmis_cdb_state s{};
  hostos_cmis_cdb_get_state(m, &s);
  EXPECT_EQ(s.complete, 1);
  EXPECT_EQ(s.received, 10u);
  uint8_t img[10];
  ASSERT_EQ(hostos_cmis_cdb_image(m, img, sizeof img), 10u);
  EXPECT_EQ(img[0], 0x10);
  EXPECT_EQ(img[4], 0x10);
}

TEST_F(CmisSim, CdbInjectedFailureThenRecovery) {
  make();
  // One matching command is let through and the next one fails, which gives the statuses 0x01,
  // 0x4F, 0x01 in the loop.
  hostos_cmis_cdb_fail(m, 0x0109, 0x4F, 1, 1);
  for (uint8_t want : {0x01, 0x4F, 0x01}) {
    cdb(0x0109, {0, 0, 0, 0});
    hostos_clock_advance_ms(20);
    EXPECT_EQ(rd(0, 37), want);
  }
}

}  // namespace
