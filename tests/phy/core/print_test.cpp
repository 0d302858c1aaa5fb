// The print step and the log report: which sink takes a text, the buffer bookkeeping and its two reports.
// Texts are printed by real operations of the library (the boot loader dump, the lock report).
#include <string>
#include <vector>

#include "vega_test.h"

namespace {

class Print : public vegatest::VegaTest {};

// vega_version_firmware does not print; the boot loader dump does, through the print step only.
const char dump_head[] = "\nBootloader Status\n-----------------\n";

TEST_F(Print, StreamWinsOverBuffer) {
  capture_stream();
  capture_buffer(64);
  vega_bootloader_status_query_dump(0);
  EXPECT_EQ(stream_text().rfind(dump_head, 0), 0u);
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  EXPECT_EQ(buffer_text(), "");
  EXPECT_TRUE(logs().empty());
}

TEST_F(Print, BufferTakesWholeTextsAndReportsWhatDoesNotFit) {
  // 10 bytes, a 12-character line: refused, the buffer keeps 9 characters and a zero.
  capture_buffer(10);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0x123, 1, 0, 1);  // the heading only
  EXPECT_EQ(vega_diags_register_dump(0x123), -1);                   // "DIE 123\n-----------\n" (20)
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  EXPECT_EQ(std::string(ctx_.print_buf, 10), std::string("DIE 123\n-\0", 10));
  EXPECT_EQ(logs().front(), "vega_diags_register_dump: ERR: bytes(20) >= remaining(10)\n");
}

TEST_F(Print, RoomOfExactlyTheTextPlusOneFits) {
  capture_buffer(21);
  vega_is_fw_running_ok(0);  // healthy: prints nothing
  vega_soft_reset(0);        // prints nothing
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  vega_set_callback_for_lock(nullptr);
  vega_set_callback_for_unlock(nullptr);
  // The dump heading of die 0x123 is 20 characters: it fits in 21 bytes, and the first register line is refused
  // with one byte left.
  ctx_.print_buf_used = 0;
  hostos_phyhost_log_clear();
  vega_diags_register_dump(0x123);
  EXPECT_EQ(ctx_.print_buf_used, 20u);
  EXPECT_EQ(buffer_text(), "DIE 123\n-----------\n");
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().front(), "vega_diags_register_dump: ERR: bytes(18) >= remaining(1)\n");
}

TEST_F(Print, UsedBeyondSizeIsRefusedWithoutWriting) {
  capture_buffer(8);
  ctx_.print_buf_used = 12;  // a host that broke the invariant: no room, no write past the buffer
  vega_bootloader_status_query_dump(0);
  EXPECT_EQ(ctx_.print_buf_used, 12u);
  EXPECT_EQ(std::string(ctx_.print_buf, 8), std::string(8, '\0'));
  ASSERT_FALSE(logs().empty());
  EXPECT_EQ(logs().front(), "vega_bootloader_status_query_dump: ERR: bytes(37) >= remaining(0)\n");
}

TEST_F(Print, CriticalReportsReachOnlyTheLogCallback) {
  capture_buffer(256);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_init_api_version(0), -1);
  EXPECT_EQ(ctx_.print_buf_used, 0u);
  EXPECT_EQ(logs(), std::vector<std::string>{"vega_lock: [CRITICAL]Could not obtain lock on die 0\n"});
}

TEST_F(Print, WithoutStreamOrBufferTheLogCallbackGetsTheNamedText) {
  vega_bootloader_status_query_dump(0);
  ASSERT_GE(logs().size(), 2u);
  EXPECT_EQ(logs()[0], std::string("vega_bootloader_status_query_dump: ") + dump_head);
  EXPECT_EQ(logs()[1], "vega_bootloader_status_query_dump:   Firmware mode:           APPLICATION (ACC0)\n");
}

TEST_F(Print, NoSinkAtAllDropsEverything) {
  ctx_.log_cb = nullptr;
  EXPECT_EQ(vega_bootloader_status_query_dump(0), 0);
  hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, 0, 1);
  EXPECT_EQ(vega_init_api_version(0), -1);
  EXPECT_EQ(hostos_phyhost_log_count(), 0u);
}

}  // namespace
