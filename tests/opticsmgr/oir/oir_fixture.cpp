/*
 * Builds a known starting point for a test and turns the recorded traffic into values that compare
 * directly. begin() has to run first, since it creates the card that handles() and block_a() then
 * shape; the readers filter the sends, client events and syslog down to what a test asserts on.
 */
#include "oir_fixture.h"

#include <cstring>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/im/im_ctl.h"

namespace oirtest {

void OirTest::begin(const std::string &lines, const std::string &card_words, const std::string &ctrl_words) {
  start(queuetest::card_text(4, card_words, ctrl_words, lines));
  for (uint32_t q = 0; q < 4; ++q) {
    p(q)->state = OPTICS_STATE_NO_MODULE;
    p(q)->speed = 100 * G;
  }
  // Traffic from building the card is dropped, so tests count their own.
  hostos_im_sends_clear();
  hostos_card_log_clear();
  forget_heard();  // registers the listener before the first event
}

void OirTest::handles(uint32_t q, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i) p(q)->ifhandles[i] = 0x100 + 0x10 * q + i;
  p(q)->ifh_count = n;
}

void OirTest::block_a(uint32_t q, float power, uint32_t mode_word, const char *serial) {
  uint8_t a[OPTICS_HW_INFO_SIZE] = {};
  // At most 57 bytes are copied; the zeroed buffer ends the text.
  strncpy(reinterpret_cast<char *>(a + 150), serial, 57);
  memcpy(a + 260, &mode_word, sizeof mode_word);
  memcpy(a + 268, &power, sizeof power);
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, q, nullptr, a, nullptr));
}

std::vector<std::string> OirTest::messages(const char *mnemonic) {
  std::vector<std::string> out;
  for (const porttest::Syslog &s : syslogs())
    if (s.mnemonic == mnemonic) out.push_back(s.text);
  return out;
}

std::vector<OirTest::Notice> OirTest::notices() {
  std::vector<Notice> out;
  for (const optest::ClientEvent &e : heard(OPTICS_CLIENT_EV_OIR)) {
    EXPECT_EQ(kSlot, e.slot);
    // The event's second word is the speed change and its first the insertion flag, hence the
    // swapped order.
    out.push_back({e.port, e.second, e.first, e.type});
  }
  return out;
}

std::vector<std::vector<uint32_t>> OirTest::updates() {
  std::vector<std::vector<uint32_t>> out;
  for (size_t i = 0; i < hostos_im_sends(); ++i) {
    hostos_im_send s{};
    if (hostos_im_send_get(i, &s) == 0 && s.attr == OPTICS_IM_ATTR_UPDATE) out.push_back(send_handles((int)i));
  }
  return out;
}

}  // namespace oirtest
