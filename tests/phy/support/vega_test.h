// Fixture of the PHY suites: registers a context whose log callback is the host stub's, the simulated retimer's
// register callbacks and the stub's lock hooks; adds die 0 (revision B, application running at fw_level());
// captures prints in buffer or stream mode; and after each test checks that no die lock is left held and no
// unlock went unmatched.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/build.h"
#include "hostos/sim/phyhost/phyhost_ctl.h"
#include "hostos/sim/retimer/retimer_ctl.h"
#include "hostos_test.h"
#include "vega/vega.h"
#include "vega_regmap.h"

// A suite both builds' programs compile: a case that holds in one build only is registered in that build's program
// alone, so the other lists nothing for it (rather than a skipped case).
#define VEGA_BUILD_TEST_F_(want_older, Fixture, Name)                                                      \
  class Fixture##_##Name##_BuildTest : public Fixture {                                                    \
   public:                                                                                                 \
    void TestBody() override;                                                                              \
  };                                                                                                       \
  [[maybe_unused]] static const bool Fixture##_##Name##_registered =                                      \
      ::vegatest::register_in_build<Fixture, Fixture##_##Name##_BuildTest>(want_older, #Fixture, #Name,    \
                                                                           __FILE__, __LINE__);            \
  void Fixture##_##Name##_BuildTest::TestBody()
#define VEGA_CURRENT_TEST_F(Fixture, Name) VEGA_BUILD_TEST_F_(false, Fixture, Name)
#define VEGA_OLDER_TEST_F(Fixture, Name) VEGA_BUILD_TEST_F_(true, Fixture, Name)

// The chip's one register catalogue, by name; regmap_test pins the names to the numbers. The suites use these
// aliases rather than naming the catalogue's namespaces themselves.
namespace vmap = ::vega_regmap;
namespace vreg = ::vega_regmap::reg;
namespace vfield = ::vega_regmap::field;
namespace vside = ::vega_regmap::side;
namespace vwiring = ::vega_regmap::wiring;

namespace vegatest {

// The build the program links: the older firmware's library or the current one.
inline constexpr bool older = VEGA_NS::older_build;
using VEGA_NS::per_build;

// Registers a case of one build's program only; its fixture type stays the suite's, as TEST_F's does.
template <class Fixture, class Case>
bool register_in_build(bool want_older, const char *suite, const char *name, const char *file, int line) {
  if (want_older != older) return false;
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line, []() -> Fixture * { return new Case; });
  return true;
}

// The MCU's control word (bit 0 stalls it, 0x1000 starts it) and the firmware's mode word.
constexpr uint32_t kMcuControl = vreg::mcu_control;
constexpr uint32_t kMcuMode = vreg::fw_mode;

class VegaTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Level of the firmware running on die 0.
  virtual uint32_t fw_level() const { return 20; }

  // Replaces die 0 by a die of the given revision running the application at fw_level() (in the older build's
  // programs: the older firmware).
  void replace_die(bool rev_b);
  // Adds a die of the default revision and level running the application (in the older build's programs: the
  // older firmware).
  void add_running_die(uint32_t die);
  // Writes text to name under the test's run directory; returns its path.
  std::string write_file(const std::string &name, const std::string &text);

  // Buffer mode: prints go to a buffer of size bytes (print_buf_used starts at 0).
  void capture_buffer(uint32_t size);
  std::string buffer_text() const;
  // Stream mode: prints go to a memory stream; text() closes nothing and returns what was written so far.
  void capture_stream();
  std::string stream_text();
  // Texts the log callback received, in order ("name: text").
  std::vector<std::string> logs() const;
  // The log texts that contain needle.
  size_t log_count(const std::string &needle) const;

  // Port objects: ctx_.ports[instance][port] set up by the host (valid, instance, port, board variant, the
  // recording per-port log callback, intf_cfg slots from cfgs); its rules caches are freed when the port is made
  // again and after the test.
  zerud_phy_port &make_port(uint8_t instance, uint8_t port, int32_t board_variant = 0,
                            const std::vector<zerud_phy_intf_cfg *> &cfgs = {});
  // One line of a port log callback.
  struct PortLine {
    std::string name;
    int instance;
    int port;
    std::string text;
  };
  std::vector<PortLine> port_logs() const;
  // The port log texts that contain needle.
  size_t port_log_count(const std::string &needle) const;

  // The context's decode-text stream: text as a read-only stream; or a stream that gives text and then fails
  // every read (an error, not the end of the stream). Closed after the test.
  void decode_text(const std::string &text);
  void decode_text_failing(const std::string &text);
  // Makes the context mutex error-checking: its holder's second lock gets EDEADLK, another thread's trylock
  // EBUSY.
  void errorcheck_mutex();

  zerud_sdk_ctx ctx_{};

 private:
  std::vector<char> buf_;
  FILE *stream_ = nullptr;
  char *stream_data_ = nullptr;
  size_t stream_size_ = 0;
  std::string decode_text_;
  size_t decode_pos_ = 0;
  static ssize_t read_then_fail(void *cookie, char *buf, size_t size);
};

// A host record of port mode 0..4 (its data rate and sides follow the mode) whose four lane bitmaps are lanes;
// no autonegotiation, no QC request, no test mode.
zerud_phy_intf_cfg intf_cfg_for_mode(uint32_t port_mode, uint8_t lanes = 0x0f);

// A locking operation of the library, named for the failure message.
struct LockOp {
  const char *name;
  std::function<void()> call;
};
// Runs each operation once to count its lock calls on die 0, then again with each of those calls failing in
// turn (before runs ahead of every call): no level may stay held and no unlock may go unmatched.
void expect_no_unlock_after_failed_lock(const std::vector<LockOp> &ops, const std::function<void()> &before);

// Where the host's run directory puts path (its parent folders made).
std::string run_path(const char *path);
// The whole text of a file ("" when it cannot be read).
std::string file_text(const std::string &path);
// Where the register dump's mirror file lies.
inline std::string dump_mirror_path() { return run_path("/tmp/register_dump.log"); }

// Host register accesses of a die so far (reads, writes).
struct Traffic {
  uint64_t reads;
  uint64_t writes;
};
Traffic traffic(uint32_t die = 0);

// The values written to addr in the retimer's access log, in order.
std::vector<uint16_t> writes_to(uint32_t addr);
// Every logged access to addr, in order: (write, value).
std::vector<std::pair<int, uint16_t>> accesses_to(uint32_t addr);
// Log index of the first write to addr (SIZE_MAX: none).
size_t first_write(uint32_t addr);

// The words of request i the die's firmware completed (empty when there is none).
std::vector<uint32_t> mbox_request(uint32_t die, size_t i);
// Request i of die 0, which the test expects its firmware to have completed.
std::vector<uint32_t> completed_mbox_request(size_t i);
// The words of the last request the die's firmware completed (empty when there is none).
std::vector<uint32_t> last_mbox_request(uint32_t die = 0);
// The requests of one type die 0's firmware completed from index from on, each as its words.
std::vector<std::vector<uint32_t>> mbox_requests(uint8_t type, size_t from = 0);
// One word of die 0's MCU memory, read raw (0 outside mapped memory).
uint32_t mcu_word(uint32_t addr);

// Interface 0 on every lane of die 0 (the default duplex retimer rules), a PRBS partner at snr_mdb on each
// receive lane, and the virtual clock moved past the lanes' PLL, DSP and ready times.
void all_lanes_up(uint32_t snr_mdb);

// The setters that fill each side of a rules record in their argument order (channels, inversions, signalling
// with its Gray mapping, the generator pattern, the default taps), checked member by member on r.
void expect_side_setters(vega_rules &r);

// Expects every crossbar selector and loopback selector of x to pick its own lane.
void expect_identity_xbar(const vega_xbar_rules_t &x);

// In a fresh child process: registers the simulated die's callbacks with the library and adds die 0 running the
// older firmware's application. 0, or non-zero when the die could not be added.
int start_older_die_in_child(zerud_sdk_ctx &ctx);

// A caller's image handed word by word to the external-memory download; records the indexes it is asked for.
struct ImageReader {
  std::vector<uint32_t> image;
  std::vector<uint32_t> indexes;
};
// The reader callback over an ImageReader (user): the word at index, 0xEEEEEEEE past the image.
uint32_t read_image_word(uint32_t index, void *user);

}  // namespace vegatest
