/*
 * Connects the library under test to a simulated retimer and host stub, and gives the suites
 * helpers to drive and observe both. SetUp registers the callbacks and puts die 0 in place; a test
 * then captures prints, feeds decode text or builds ports through ctx_, and TearDown checks the
 * lock balance before it takes everything down again. The fixture owns the streams, buffers and
 * cached rules that ctx_ points to, so they are released in step with those pointers. The free
 * functions read the simulator's access log and completed mailbox requests, or run checks that
 * several suites share.
 */
#include "vega_test.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/build.h"
#include "hostos/clock/clock.h"
#include "hostos/rundir/rundir.h"

namespace vegatest {

void VegaTest::SetUp() {
  HostosTest::SetUp();
  ctx_ = zerud_sdk_ctx{};
  ctx_.log_cb = hostos_phyhost_log;
  zerud_sdk_register_cb(&ctx_, hostos_retimer_reg_read, hostos_retimer_reg_write);
  vega_set_callback_for_lock(hostos_phyhost_lock);
  vega_set_callback_for_unlock(hostos_phyhost_unlock);
  vega_set_callback_for_rmw(nullptr);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  // Only the default revision is taken from cfg; replace_die builds its own record and adds the
  // running state and fw_level(), which a suite can override.
  replace_die(cfg.rev_b);
}

void VegaTest::replace_die(bool rev_b) {
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.rev_b = rev_b;
  cfg.app_running = 1;
  cfg.fw_level = fw_level();
  ASSERT_EQ(hostos_retimer_add_die(0, &cfg), 0);
  // The personality is applied to a die that already exists, so this follows the add.
  if (VEGA_NS::older_build) hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);  // the older firmware
}

void VegaTest::add_running_die(uint32_t die) {
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  ASSERT_EQ(hostos_retimer_add_die(die, &cfg), 0);
  if (VEGA_NS::older_build) hostos_retimer_personality(die, HOSTOS_RETIMER_FW_OLDER);
}

std::string VegaTest::write_file(const std::string &name, const std::string &text) {
  const std::string path = root() + "/" + name;
  FILE *f = fopen(path.c_str(), "w");
  EXPECT_NE(f, nullptr) << path;
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

void VegaTest::TearDown() {
  // The lock counts are read first, because the base TearDown at the end resets the stub that
  // keeps them.
  EXPECT_EQ(hostos_phyhost_total_depth(), 0) << "a die lock was left held";
  EXPECT_EQ(hostos_phyhost_underflows(), 0u) << "an unlock had no matching lock";
  // The context lets go of the print targets before the stream is closed and its memory freed
  // below, so it never holds a dead pointer.
  ctx_.print_file = nullptr;
  ctx_.print_buf = nullptr;
  if (ctx_.xml_file) fclose(ctx_.xml_file);
  ctx_.xml_file = nullptr;
  for (auto &instance : ctx_.ports)
    for (zerud_phy_port &p : instance)
      for (vega_rules *&slot : p.rules_cache) {
        // Clearing the slot after the free keeps a later pass over the same port from freeing it
        // twice; an empty slot is null, which free accepts.
        free(slot);
        slot = nullptr;
      }
  if (stream_) fclose(stream_);
  // The memory behind open_memstream belongs to the caller and may still move while the stream is
  // flushed, so it is freed only after fclose.
  free(stream_data_);
  stream_ = nullptr;
  stream_data_ = nullptr;
  vega_set_callback_for_lock(nullptr);
  vega_set_callback_for_unlock(nullptr);
  vega_set_callback_for_rmw(nullptr);
  zerud_sdk_register_cb(nullptr, nullptr, nullptr);
  HostosTest::TearDown();  // resets the retimer and the host stub with every other stand-in
}

void VegaTest::capture_buffer(uint32_t size) {
  buf_.assign(size, '\0');
  // The context points straight into buf_, so another capture_buffer call replaces the storage and
  // must set this pointer again, as it does here.
  ctx_.print_buf = buf_.data();
  ctx_.print_buf_size = size;
  ctx_.print_buf_used = 0;
}

// The length comes from print_buf_used, not from a terminator, so the result holds exactly the
// bytes counted as printed, and is empty before the first print.
std::string VegaTest::buffer_text() const { return std::string(buf_.data(), ctx_.print_buf_used); }

void VegaTest::capture_stream() {
  // A second capture in one test starts afresh.
  if (stream_) fclose(stream_);
  // Closing a memory stream does not free its text, so the old block is released here before
  // open_memstream overwrites the pointer.
  free(stream_data_);
  stream_data_ = nullptr;
  stream_size_ = 0;
  stream_ = open_memstream(&stream_data_, &stream_size_);
  ASSERT_NE(stream_, nullptr);
  ctx_.print_file = stream_;
}

std::string VegaTest::stream_text() {
  if (!stream_) return {};
  // stream_data_ and stream_size_ are only brought up to date by a flush or close; without this
  // line the text could be stale or missing.
  fflush(stream_);
  return std::string(stream_data_, stream_size_);
}

// Walks the stub's log by index and copies each text through one buffer of 8192 bytes. An entry
// the stub does not return with 0 is skipped, so positions in the result can differ from log
// indexes.
std::vector<std::string> VegaTest::logs() const {
  std::vector<std::string> out;
  std::vector<char> text(8192);
  for (size_t i = 0; i < hostos_phyhost_log_count(); ++i)
    if (hostos_phyhost_log_get(i, nullptr, 0, text.data(), text.size()) == 0) out.emplace_back(text.data());
  return out;
}

size_t VegaTest::log_count(const std::string &needle) const {
  size_t n = 0;
  // The comparison adds 0 or 1, so a text that contains needle twice still counts once.
  for (const auto &l : logs()) n += l.find(needle) != std::string::npos;
  return n;
}

zerud_phy_port &VegaTest::make_port(uint8_t instance, uint8_t port, int32_t board_variant,
                                    const std::vector<zerud_phy_intf_cfg *> &cfgs) {
  // The reference leads into ctx_ itself, so making the same port again changes what an earlier
  // caller holds. Both indexes are used as given and must lie within ctx_.ports.
  zerud_phy_port &p = ctx_.ports[instance][port];
  for (vega_rules *slot : p.rules_cache) free(slot);  // a port made again starts without a cache
  p = zerud_phy_port{};
  p.valid = 1;
  p.instance = instance;
  p.port = port;
  p.log_cb = hostos_phyhost_port_log;
  p.board_variant = board_variant;
  // Only the pointers are stored, so the caller's records must outlive the use of the port.
  // Entries beyond ZERUD_INTF_PER_PORT are dropped without a message.
  for (size_t i = 0; i < cfgs.size() && i < ZERUD_INTF_PER_PORT; ++i) p.intf_cfg[i] = cfgs[i];
  return p;
}

void VegaTest::decode_text(const std::string &text) {
  // The open stream may read from decode_text_ in place, so it is closed before the string
  // changes.
  if (ctx_.xml_file) fclose(ctx_.xml_file);
  decode_text_ = text;
  decode_text_.push_back('\0');  // fmemopen refuses a size of 0; the stream stops before this byte
  // For "abc" the string now has 4 bytes and the stream opens on 3; for an empty text it has 1,
  // and the size is held at 1.
  ctx_.xml_file = fmemopen(decode_text_.data(), decode_text_.size() - 1 ? decode_text_.size() - 1 : 1, "r");
  ASSERT_NE(ctx_.xml_file, nullptr);
}

// Read callback of the cookie stream: hands out the text in pieces, then reports an error.
// Returning 0 would mean end of file, so the spent text is tested first and gives -1 with EIO.
ssize_t VegaTest::read_then_fail(void *cookie, char *buf, size_t size) {
  auto *self = static_cast<VegaTest *>(cookie);
  if (self->decode_pos_ >= self->decode_text_.size()) {
    errno = EIO;
    return -1;
  }
  // With 10 bytes of text and reads of 4, the calls give 4, 4 and 2 bytes, and the next one fails.
  const size_t n = std::min(size, self->decode_text_.size() - self->decode_pos_);
  memcpy(buf, self->decode_text_.data() + self->decode_pos_, n);
  self->decode_pos_ += n;
  return static_cast<ssize_t>(n);
}

void VegaTest::decode_text_failing(const std::string &text) {
  if (ctx_.xml_file) fclose(ctx_.xml_file);
  decode_text_ = text;
  decode_pos_ = 0;
  cookie_io_functions_t io{};
  io.read = read_then_fail;
  // A rewind starts the text again.
  io.seek = [](void *cookie, off64_t *pos, int whence) {
    // Only absolute positions are accepted. A position past the text is taken as well, and the
    // next read then fails at once.
    if (whence != SEEK_SET || *pos < 0) return -1;
    static_cast<VegaTest *>(cookie)->decode_pos_ = static_cast<size_t>(*pos);
    return 0;
  };
  // The cookie is the fixture itself, so the stream must be closed while the fixture lives;
  // TearDown does that.
  ctx_.xml_file = fopencookie(this, "r", io);
  ASSERT_NE(ctx_.xml_file, nullptr);
}

void VegaTest::errorcheck_mutex() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&ctx_.mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

std::vector<VegaTest::PortLine> VegaTest::port_logs() const {
  std::vector<PortLine> out;
  std::vector<char> name(256), text(8192);
  for (size_t i = 0; i < hostos_phyhost_port_log_count(); ++i) {
    PortLine l{};
    if (hostos_phyhost_port_log_get(i, name.data(), name.size(), &l.instance, &l.port, text.data(), text.size()) == 0) {
      l.name = name.data();
      l.text = text.data();
      out.push_back(l);
    }
  }
  return out;
}

size_t VegaTest::port_log_count(const std::string &needle) const {
  size_t n = 0;
  for (const auto &l : port_logs()) n += l.text.find(needle) != std::string::npos;
  return n;
}

zerud_phy_intf_cfg intf_cfg_for_mode(uint32_t port_mode, uint8_t lanes) {
  zerud_phy_intf_cfg c{};
  c.port_mode = port_mode;
  for (zerud_phy_side_cfg *side : {&c.line, &c.host}) {
    // Both sides get the same bitmap for receive and transmit; 0x0f stands for lanes 0 to 3. The
    // channel values below are filled in for every entry, whether its lane is in the bitmap or
    // not.
    side->rx_lanes = side->tx_lanes = lanes;
    for (zerud_phy_chan_cfg &ch : side->chan) {
      ch.main_tap = 100;
      ch.swing = 4;
      ch.inner_eye1 = 1000;
      ch.inner_eye2 = 2000;
    }
  }
  return c;
}

// An operation that takes the lock three times is run once to count and then three times more,
// with lock call 0, 1 and 2 failing in turn.
void expect_no_unlock_after_failed_lock(const std::vector<LockOp> &ops, const std::function<void()> &before) {
  for (const LockOp &op : ops) {
    before();
    // Read after before(), so that locks taken by the preparation are not counted as the
    // operation's own.
    const uint64_t calls_before = hostos_phyhost_lock_calls(0);
    op.call();
    const int lock_calls = static_cast<int>(hostos_phyhost_lock_calls(0) - calls_before);
    // With a count of 0 the loop below would not run and the check would pass without testing
    // anything.
    ASSERT_GT(lock_calls, 0) << op.name;
    for (int n = 0; n < lock_calls; ++n) {
      before();
      // Armed after before() and disarmed right after the call, so the failure can only hit the
      // operation.
      hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 1, n, 1);
      op.call();
      hostos_phyhost_ctl_fail(HOSTOS_PHYHOST_OP_LOCK, 0, 0, 0, 0);
      EXPECT_EQ(hostos_phyhost_lock_depth(0), 0) << op.name << ", lock call " << n << " failing";
      EXPECT_EQ(hostos_phyhost_underflows(), 0u) << op.name << ", lock call " << n << " failing";
    }
  }
}

Traffic traffic(uint32_t die) { return {hostos_retimer_access_count(die, 0), hostos_retimer_access_count(die, 1)}; }

std::vector<uint16_t> writes_to(uint32_t addr) {
  std::vector<uint16_t> out;
  hostos_retimer_access e;
  // The log ends at the first index that does not return 0. Entries are chosen by address and
  // direction alone; no die is compared.
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.addr == addr && e.write) out.push_back(e.value);
  return out;
}

std::vector<uint32_t> mbox_request(uint32_t die, size_t i) {
  std::vector<uint32_t> w(512);
  size_t n = 0;
  if (hostos_retimer_mbox_request_get(die, i, w.data(), w.size(), &n) != 0) return {};
  // n is capped at the buffer's 512 words, so a longer request comes back cut and the resize never
  // adds words that were not read.
  w.resize(std::min(n, w.size()));
  return w;
}

void expect_side_setters(vega_rules &r) {
  // Each side gets a different bit, so two swapped arguments show up as a wrong value in two
  // members.
  vega_interface_rules_set_channels(&r, 0x01, 0x02, 0x04, 0x08);
  EXPECT_EQ(r.channels.hrx, 0x01);
  EXPECT_EQ(r.channels.ltx, 0x02);
  EXPECT_EQ(r.channels.lrx, 0x04);
  EXPECT_EQ(r.channels.htx, 0x08);
  vega_interface_rules_set_inversions(&r, 0x10, 0x20, 0x40, 0x80);
  EXPECT_EQ(r.hrx.invert_chan, 0x10);
  EXPECT_EQ(r.ltx.invert_chan, 0x20);
  EXPECT_EQ(r.lrx.invert_chan, 0x40);
  EXPECT_EQ(r.htx.invert_chan, 0x80);

  // The host pair first, then the line pair; PAM brings Gray mapping, NRZ none.
  vega_interface_rules_set_signalling(&r, VEGA_SIGNAL_MODE_NRZ, VEGA_SIGNAL_MODE_PAM);
  EXPECT_EQ(r.hrx.signalling, VEGA_SIGNAL_MODE_NRZ);
  EXPECT_EQ(r.htx.signalling, VEGA_SIGNAL_MODE_NRZ);
  EXPECT_FALSE(r.hrx.gray_mapping);
  EXPECT_FALSE(r.htx.gray_mapping);
  EXPECT_EQ(r.lrx.signalling, VEGA_SIGNAL_MODE_PAM);
  EXPECT_EQ(r.ltx.signalling, VEGA_SIGNAL_MODE_PAM);
  EXPECT_TRUE(r.lrx.gray_mapping);
  EXPECT_TRUE(r.ltx.gray_mapping);

  for (VEGA_HMUX_PATTERN p : {VEGA_HMUX_PATTERN_REMOTE_FAULT, VEGA_HMUX_PATTERN_LOCAL_FAULT}) {
    vega_interface_rules_set_gen_pattern(&r, p);
    EXPECT_EQ(r.hmux.default_position, VEGA_HMUX_SWITCH_TO_PATTERN);
    EXPECT_EQ(r.hmux.pattern_sel, p);
  }

  struct Taps {
    int pre, main, post;
  };
  // The second set differs from the first in every tap and in the signs of pre and post, so values
  // left over from the first call are noticed.
  for (const Taps &t : {Taps{-50, 800, -120}, Taps{-3, 900, 12}}) {
    vega_interface_rules_set_default_taps(&r, t.pre, t.main, t.post);
    for (const vega_interface_tx_rules_t *tx : {&r.htx, &r.ltx})
      for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(tx->pre_tap[c], t.pre) << c;
        EXPECT_EQ(tx->main_tap[c], t.main) << c;
        EXPECT_EQ(tx->post_tap[c], t.post) << c;
      }
  }
}

std::string run_path(const char *path) {
  char out[4096];
  EXPECT_EQ(hostos_path_mkparents(path, out, sizeof out), 0) << path;
  return out;
}

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void all_lanes_up(uint32_t snr_mdb) {
  for (uint32_t side : {VEGA_INTF_LRX, VEGA_INTF_HRX})
    for (uint32_t c = 0; c < 8; ++c) {
      // The partners are in place before the interface starts, and only the two receiving sides
      // need one.
      hostos_retimer_partner_cfg p{1, 0, snr_mdb, 0};
      ASSERT_EQ(hostos_retimer_partner(0, side, c, &p), 0);
    }
  vega_rules r;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  vega_interface_rules_set_channels(&r, 0xff, 0xff, 0xff, 0xff);
  ASSERT_EQ(vega_interface_enter_operational_state(0, 0, &r), 0);
  hostos_sleep_ms(HOSTOS_RETIMER_LANE_PLL_MS + HOSTOS_RETIMER_LANE_DSP_MS + HOSTOS_RETIMER_LANE_READY_MS + 1);
}

std::vector<uint32_t> completed_mbox_request(size_t i) {
  // A missing request fails the test without stopping it, and the words then come back empty, so a
  // caller must not index them unchecked.
  EXPECT_LT(i, hostos_retimer_mbox_request_count(0)) << "request " << i << " never completed";
  return mbox_request(0, i);
}

std::vector<uint32_t> last_mbox_request(uint32_t die) {
  const size_t n = hostos_retimer_mbox_request_count(die);
  // The test for 0 keeps n - 1 from wrapping to a huge index.
  return n ? mbox_request(die, n - 1) : std::vector<uint32_t>{};
}

std::vector<std::vector<uint32_t>> mbox_requests(uint8_t type, size_t from) {
  std::vector<std::vector<uint32_t>> out;
  for (size_t i = from; i < hostos_retimer_mbox_request_count(0); ++i) {
    std::vector<uint32_t> w = mbox_request(0, i);
    // The type sits in bits 16 to 23 of the first word: 0x05120001 has type 0x12. The test for an
    // empty request must come first, as w[0] is read next.
    if (!w.empty() && ((w[0] >> 16) & 0xff) == type) out.push_back(w);
  }
  return out;
}

std::vector<std::pair<int, uint16_t>> accesses_to(uint32_t addr) {
  std::vector<std::pair<int, uint16_t>> out;
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.addr == addr) out.emplace_back(e.write, e.value);
  return out;
}

size_t first_write(uint32_t addr) {
  hostos_retimer_access e;
  for (size_t i = 0; hostos_retimer_log_get(i, &e) == 0; ++i)
    if (e.addr == addr && e.write) return i;
  // SIZE_MAX is above every real index, so in an order check an address never written counts as
  // written last.
  return SIZE_MAX;
}

void expect_identity_xbar(const vega_xbar_rules_t &x) {
  for (uint8_t k = 0; k < 8; ++k) {
    EXPECT_EQ(x.htx[k], k);
    EXPECT_EQ(x.ltx[k], k);
    EXPECT_EQ(x.htx_lpbk[k], k);
    EXPECT_EQ(x.ltx_lpbk[k], k);
  }
}

int start_older_die_in_child(zerud_sdk_ctx &ctx) {
  zerud_sdk_register_cb(&ctx, hostos_retimer_reg_read, hostos_retimer_reg_write);
  hostos_retimer_die_cfg cfg;
  hostos_retimer_die_cfg_default(&cfg);
  cfg.app_running = 1;
  // Failure is returned as a code rather than asserted. Unlike SetUp, this sets no lock hooks and
  // no log callback.
  if (hostos_retimer_add_die(0, &cfg)) return 1;
  hostos_retimer_personality(0, HOSTOS_RETIMER_FW_OLDER);
  return 0;
}

uint32_t mcu_word(uint32_t addr) {
  uint32_t w = 0;
  // The result of the read is not looked at; w keeps its 0 when nothing is stored in it.
  hostos_retimer_mcu_read(0, addr, &w, 1);
  return w;
}

uint32_t read_image_word(uint32_t index, void *user) {
  auto *r = static_cast<ImageReader *>(user);
  // The index is recorded before the range test, so requests past the image are seen too. With 4
  // words, index 3 gives the last one and index 4 the filler.
  r->indexes.push_back(index);
  return index < r->image.size() ? r->image[index] : 0xEEEEEEEEu;
}

}  // namespace vegatest
