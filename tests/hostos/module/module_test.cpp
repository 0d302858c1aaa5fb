/*
 * Exercises a simulated optical module whose memory image comes from a descriptor. The fixture
 * builds and loads that image before each test, and the tests then reach the same module by three
 * routes: bus accesses, which go through the page selected in byte 127; direct accesses, which
 * carry their own page; and the callbacks, which take either route depending on a mode. The
 * selected page, latched flags, scheduled bits, pending faults and access log live in the module
 * between calls, so the order of reads and writes inside a test is part of what it checks. Time
 * moves only where a test advances the virtual clock.
 */
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module.h"
#include "hostos_test.h"

namespace {

struct ModuleDeleter {
  void operator()(hostos_module *m) const { hostos_module_free(m); }
};
using ModulePtr = std::unique_ptr<hostos_module, ModuleDeleter>;

class ModuleSim : public lctest::HostosTest {
 protected:
  // The image is built before the module is loaded from it. A test that changes desc afterwards
  // must build and load again, as the flat memory test does.
  void SetUp() override {
    HostosTest::SetUp();
    hostos_sff8636_desc_default(&desc);
    hostos_sff8636_build(&desc, image.data());
    m.reset(hostos_module_new());
    ASSERT_EQ(hostos_module_load(m.get(), image.data(), image.size()), 0);
  }
  // v starts as 0xEE so that a read that fails or stores nothing does not look like a zero byte.
  // In the flag area the read itself changes the module, because it clears latched bits.
  uint8_t bus_byte(uint32_t off) {
    uint8_t v = 0xEE;
    EXPECT_EQ(hostos_module_bus_read(m.get(), off, 1, &v), 0);
    return v;
  }
  // The ASSERT leaves only this helper when it fails; the calling test records the failure and
  // runs on.
  void select(uint8_t page) { ASSERT_EQ(hostos_module_bus_write(m.get(), 127, 1, &page), 0); }

  hostos_sff8636_desc desc{};
  std::array<uint8_t, HOSTOS_MODULE_IMAGE_SIZE> image{};
  ModulePtr m;
};

// The builder follows the published SFF-8636 upper page 00h layout: fields at their byte numbers, text fields
// space padded, both check codes over their ranges.
TEST_F(ModuleSim, BuilderPlacesFieldsAtTheirPublishedOffsets) {
  // Upper page 0 starts at image byte 128, so up0 + 20 is module byte 148, and the 192 - 128 forms
  // below keep the published byte numbers visible.
  const uint8_t *up0 = image.data() + 128;
  EXPECT_EQ(image[0], 0x11);
  EXPECT_EQ(up0[0], 0x11);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(up0 + 20), 16), "ACME OPTICS     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(up0 + 40), 16), "AQ28-LR4-10     ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(up0 + 68), 16), "SN12345678      ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(up0 + 84), 8), "260115  ");
  EXPECT_EQ(up0[192 - 128], 0x03);
  // The wavelength is stored high byte first in steps of 0.05 nm: 1310 * 20 = 26200 = 0x6658, so
  // byte 186 holds 0x66 and byte 187 holds 0x58.
  EXPECT_EQ((up0[186 - 128] << 8) | up0[187 - 128], 1310 * 20);
  unsigned base = 0, ext = 0;
  // Each check code is the low 8 bits of a plain byte sum. The ranges stop just before the byte
  // that holds the code, 191 and 223, since a code cannot be part of its own sum.
  for (int i = 128; i <= 190; ++i) base += image[i];
  for (int i = 192; i <= 222; ++i) ext += image[i];
  EXPECT_EQ(image[191], base & 0xFF);
  EXPECT_EQ(image[223], ext & 0xFF);
  // Page 3 thresholds: temperature high alarm at 128-129, Tx power low warning at 198-199.
  EXPECT_EQ(image[512 + 0], 75);
  // In the image, byte n of upper page p sits at 128 * p + n. Page 3 byte 198 is therefore 384 +
  // 198 = 582 = 512 + 70, and 1148 is stored as 0x04, 0x7C.
  EXPECT_EQ((image[512 + 70] << 8) | image[512 + 71], 1148);
}

TEST_F(ModuleSim, PageSelectChoosesTheUpperPage) {
  EXPECT_EQ(bus_byte(128), 0x11);  // upper page 0
  select(3);
  EXPECT_EQ(hostos_module_page_select(m.get()), 3);
  EXPECT_EQ(bus_byte(127), 3);
  EXPECT_EQ(bus_byte(128), 75);  // page 3 byte 128
  EXPECT_EQ(bus_byte(0), 0x11);  // the lower page does not move
  // The write to byte 127 succeeds even for a page the module lacks; the error shows up only when
  // the upper half is read.
  select(0x20);                  // absent page: reads fail
  uint8_t v;
  EXPECT_EQ(hostos_module_bus_read(m.get(), 128, 1, &v), EIO);
  // The buffer covers offsets 128 to 255, so index 122 appears at offset 250. Page 0x20 is still
  // selected, and its bytes become readable without selecting it again.
  std::array<uint8_t, 128> p20{};
  p20[122] = 0x5A;
  ASSERT_EQ(hostos_module_set_page(m.get(), 0x20, p20.data()), 0);
  EXPECT_EQ(bus_byte(250), 0x5A);
  // Beyond the 256-byte window
  EXPECT_EQ(hostos_module_bus_read(m.get(), 250, 8, p20.data()), EIO);
}

TEST_F(ModuleSim, FlatMemoryShowsOnlyPageZero) {
  desc.flat = 1;
  hostos_sff8636_build(&desc, image.data());
  // Only the lower page and upper page 0 are loaded, 256 bytes in total, which is why a direct
  // read of 257 bytes from offset 0 fails below.
  ASSERT_EQ(hostos_module_load(m.get(), image.data(), 256), 0);
  select(3);  // accepted on the bus, but there is nothing to select
  EXPECT_EQ(bus_byte(128), 0x11);
  uint8_t buf[256];
  EXPECT_EQ(hostos_module_direct_read(m.get(), 128, 3, 1, buf), EIO);
  EXPECT_EQ(hostos_module_direct_read(m.get(), 0, 0, 256, buf), 0);
  EXPECT_EQ(hostos_module_direct_read(m.get(), 0, 0, 257, buf), EIO);
}

TEST_F(ModuleSim, DirectLongReadRunsThroughTheUpperPages) {
  std::array<uint8_t, HOSTOS_MODULE_IMAGE_SIZE> got{};
  // One read from offset 0 of page 0 crosses into pages 1, 2 and 3 in image order, so the result
  // can be compared with the whole image at once.
  ASSERT_EQ(hostos_module_direct_read(m.get(), 0, 0, got.size(), got.data()), 0);
  EXPECT_EQ(got, image);
  uint8_t v = 0;
  ASSERT_EQ(hostos_module_direct_read(m.get(), 128, 3, 1, &v), 0);
  EXPECT_EQ(v, 75);
  EXPECT_EQ(hostos_module_page_select(m.get()), 0);  // direct access leaves byte 127 alone
}

TEST_F(ModuleSim, LatchedFlagsClearOnReadButLiveConditionsStay) {
  // While the condition holds, a read clears the latch but the bit is set again at once. After the
  // condition ends, the latched bit survives for exactly one more read.
  hostos_module_set_condition(m.get(), 3, 0x01);  // Rx1 LOS now
  EXPECT_EQ(bus_byte(3), 0x01);
  EXPECT_EQ(bus_byte(3), 0x01);  // still there
  hostos_module_set_condition(m.get(), 3, 0x00);
  EXPECT_EQ(bus_byte(3), 0x01);  // latched
  EXPECT_EQ(bus_byte(3), 0x00);  // cleared by the read
  uint8_t v = 0x04;
  ASSERT_EQ(hostos_module_poke(m.get(), 0, 4, 1, &v), 0);  // a latched Tx fault
  EXPECT_EQ(bus_byte(4), 0x04);
  EXPECT_EQ(bus_byte(4), 0x00);
  // Bytes outside the flag area keep their value.
  EXPECT_EQ(bus_byte(22), 0x19);
  EXPECT_EQ(bus_byte(22), 0x19);
}

TEST_F(ModuleSim, ScheduledBitsFollowTheVirtualClock) {
  // Byte 2 under mask 0x01 reads 1 now and 0 once the delay has passed. The steps of 149 ms and 1
  // ms pin the change to exactly 150 ms.
  hostos_module_schedule_bits(m.get(), 2, 0x01, 0x01, 0x00, 150);  // data not ready for 150 ms
  EXPECT_EQ(bus_byte(2) & 1, 1);
  hostos_clock_advance_ms(149);
  EXPECT_EQ(bus_byte(2) & 1, 1);
  hostos_clock_advance_ms(1);
  EXPECT_EQ(bus_byte(2) & 1, 0);
  hostos_module_schedule_bits(m.get(), 8, 0x01, 0x00, 0x01, UINT64_MAX);  // a TEC that never gets ready
  hostos_clock_advance_ms(3600 * 1000);
  EXPECT_EQ(bus_byte(8) & 1, 0);
}

TEST_F(ModuleSim, WritePermissionsFollowTheMap) {
  const struct {
    uint8_t page;
    uint32_t off;
    int rc;
  } cases[] = {
      {0, 86, 0},       {0, 93, 0},    {0, 22, EACCES}, {0, 150, EACCES}, {1, 130, EACCES},
      {2, 200, 0},      {3, 128, EACCES}, {3, 234, 0},   {3, 241, 0},      {3, 223, 0},
  };
  // The byte is read back with peek after each attempt, so a write that reports EACCES but still
  // changes the memory is caught. The offsets in the table are distinct, hence a write count of
  // exactly 1 for the accepted ones.
  for (const auto &c : cases) {
    uint8_t v = 0x5A;
    EXPECT_EQ(hostos_module_direct_write(m.get(), c.off, c.page, 1, &v), c.rc) << int(c.page) << ":" << c.off;
    uint8_t got = 0;
    ASSERT_EQ(hostos_module_peek(m.get(), c.page, c.off, 1, &got), 0);
    if (c.rc == 0) {
      EXPECT_EQ(got, 0x5A);
      EXPECT_EQ(hostos_module_writes_to(m.get(), c.page, c.off), 1u);
    } else {
      EXPECT_NE(got, 0x5A);
    }
  }
  // Byte 22 was refused with EACCES in the table above; the override opens it for this module.
  hostos_module_set_writable(m.get(), 0, 22, 1, 1);
  uint8_t v = 1;
  EXPECT_EQ(hostos_module_bus_write(m.get(), 22, 1, &v), 0);
}

TEST_F(ModuleSim, InjectedFaultsHitChosenOffsetsAndCountDown) {
  // The last two arguments are how many matching reads to let through and how many to fail: 1 and
  // 2. Reads that miss offset 130 or run on another page use up neither number, so the second
  // failure is still due when byte 130 is read alone.
  int id = hostos_module_inject_fault(m.get(), HOSTOS_MODULE_READ, 3, 130, 121, 1, 2);
  uint8_t buf[8];
  select(3);
  EXPECT_EQ(hostos_module_bus_read(m.get(), 128, 4, buf), 0);    // skipped once
  EXPECT_EQ(hostos_module_bus_read(m.get(), 128, 4, buf), 121);  // covers 130
  EXPECT_EQ(hostos_module_bus_read(m.get(), 131, 4, buf), 0);    // does not cover it
  select(0);
  EXPECT_EQ(hostos_module_bus_read(m.get(), 128, 4, buf), 0);    // other page
  select(3);
  EXPECT_EQ(hostos_module_bus_read(m.get(), 130, 1, buf), 121);
  EXPECT_EQ(hostos_module_bus_read(m.get(), 130, 1, buf), 0);  // count used up
  hostos_module_clear_fault(m.get(), id);
  // A page-select write failure leaves the page where it was.
  hostos_module_inject_fault(m.get(), HOSTOS_MODULE_WRITE, -1, 127, 6, 0, -1);
  uint8_t p = 2;
  // Had the write gone through, page 2 would be selected. The page is still 3, so a driver must
  // not assume a move after a failed select.
  EXPECT_EQ(hostos_module_bus_write(m.get(), 127, 1, &p), 6);
  EXPECT_EQ(hostos_module_page_select(m.get()), 3);
  hostos_module_clear_faults(m.get());
  EXPECT_EQ(hostos_module_bus_write(m.get(), 127, 1, &p), 0);
}

TEST_F(ModuleSim, CallbacksAndLog) {
  // The entries are addressed by absolute index below, so the log has to start empty.
  hostos_module_log_clear(m.get());
  uint8_t buf[4];
  EXPECT_EQ(hostos_module_cb_read(m.get(), 128, 3, 1, buf), 0);  // bus mode: page argument ignored
  EXPECT_EQ(buf[0], 0x11);
  hostos_module_set_direct(m.get(), 1, 1);
  EXPECT_EQ(hostos_module_cb_read(m.get(), 128, 3, 1, buf), 0);
  EXPECT_EQ(buf[0], 75);
  EXPECT_EQ(hostos_module_cb_bb_read(m.get(), 128, 3, 4, buf, 200000), 0);
  uint8_t v = 0x0F;
  EXPECT_EQ(hostos_module_cb_write(m.get(), 86, 0, 1, &v), 0);
  // Two single reads, four entries for the 4-byte bb read and one write make 1 + 1 + 4 + 1 = 7.
  // Indexes 2 to 5 belong to the bb read and index 6 is the write.
  ASSERT_EQ(hostos_module_log_size(m.get()), 7u);
  hostos_module_access a{};
  ASSERT_EQ(hostos_module_log_get(m.get(), 2, &a), 0);
  EXPECT_EQ(a.bb, 1);
  EXPECT_EQ(a.direct, 1);
  EXPECT_EQ(a.page, 3);
  ASSERT_EQ(hostos_module_log_get(m.get(), 6, &a), 0);
  EXPECT_EQ(a.dir, HOSTOS_MODULE_WRITE);
  EXPECT_EQ(a.offset, 86u);
  EXPECT_EQ(a.first, 0x0F);
  EXPECT_EQ(hostos_module_log_get(m.get(), 7, &a), EINVAL);
  EXPECT_EQ(hostos_module_load(m.get(), image.data(), 100), EINVAL);
}

}  // namespace
