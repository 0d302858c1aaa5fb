// Simulated FPD flash of the card: both FPD operation sets over two byte-array SPI flash chips, with the flash
// maps, regions, versions, backup state and metadata a test describes (hostos/sim/card/card_ctl.h).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/card/card_internal.h"

namespace {

// Two in-memory flash chips and a set of tables answer the card's flash operations. Control
// functions at the end fill the tables, fpd_sim_output hands out two sets of function pointers
// built by fill, and the operations behind them read or change the same state. That state is g,
// guarded by g.mu; the fault plan and call log sit beside it and are used before the lock is
// taken. Turn the simulation on or reset it before describing a card, because the first switch-on
// without a reset loads the defaults over earlier settings.
constexpr uint32_t kDevices = 41;   // codes 0..40
constexpr uint32_t kInstances = 38; // FPGA instances, like the device map
// Slots count from 1 in the fault plan, the call log and the dropped table, so those are sized
// kSlots + 1. The array in fill counts from 0: slot 18 is slots[17].
constexpr uint32_t kSlots = 23;
constexpr uint32_t kChips = 2;

struct Chip {
  optics_pd_flash_id id{0x20, 0xba, 20, 0};
  uint8_t status_reg = 0x1c;
  uint8_t bp_mask = 0x1c;
  std::vector<uint8_t> bytes;
  bool erased = false;  // bytes are all 0xff and nothing outside the stand-in holds their address
};

// State of one device code. Devices 0 and 1 share chip 0, and 2 and 3 share chip 1, but each keeps
// its own words, so write protection is per device and not per chip.
struct Dev {
  std::string region_name;
  optics_pd_flash_region region{};
  bool has_region = false;
  // Major first, then minor, as in Inst::running. The version getters take their out parameters
  // the other way round, minor before major.
  uint32_t installed[2] = {1, 0};
  std::array<uint32_t, HOSTOS_CARD_FPD_W_COUNT> word{};
  std::string protected_text, md_text;
};

struct Inst {
  uint32_t running[2] = {1, 0};
  uint32_t backup = 0;
  std::string backup_text;
};

struct Map {
  // Each name has its own heap string because the entries keep c_str() pointers. A short string
  // stores its characters inside the object, so a plain vector of strings would move them as it
  // grew and leave earlier entries dangling.
  std::vector<std::unique_ptr<std::string>> names;
  std::vector<optics_pd_flash_map_entry> entries;
  uint32_t expected = 0;
};

// g.mu is not recursive: helpers such as span, fill and defaults expect the caller to hold it,
// while chunked and write_protected take it themselves and must be called without it.
struct Sim {
  std::mutex mu;
  bool on = false;
  bool inited = false;
  Chip chip[kChips];
  Dev dev[kDevices];
  Inst inst[kInstances];
  Map map[2][3];  // set, kind 0..2
  uint32_t instances = 1;
  uint32_t card_word[HOSTOS_CARD_FPD_W_COUNT] = {};
  bool dropped[2][kSlots + 1] = {};
};

// These three objects are allocated once and never destroyed, so a call made during static
// destruction at exit still finds them alive.
Sim &g = *new Sim;
hostos::ctl::fault_plan &g_plan = *new hostos::ctl::fault_plan(kSlots + 1);
hostos::ctl::call_log<> &g_calls = *new hostos::ctl::call_log<>(kSlots + 1);

// A null name means the device has no region. The region's own name pointer stays null here and is
// filled in by get_region.
void set_region(Dev &d, const char *name, uint32_t start, uint32_t size) {
  d.has_region = name != nullptr;
  d.region_name = name != nullptr ? name : "";
  d.region = optics_pd_flash_region{nullptr, 0, start, size};
}

// Restores everything but g.on, which the callers set. The caller holds g.mu.
void defaults() {
  g.inited = true;
  for (Chip &c : g.chip) {
    // Erased flash again in the chip's own buffer: every reset allocating a fresh megabyte faults it all in anew,
    // and a chip nothing wrote since it was erased is left as it is (rigs reset the card once an input).
    std::vector<uint8_t> bytes = std::move(c.bytes);
    // Both the buffer and this flag have to be taken out before the assignment below overwrites
    // the chip.
    const bool erased = c.erased;
    c = Chip{};
    const size_t capacity = size_t{1} << c.id.capacity_exp;
    // The default exponent of 20 gives 1 MiB. A chip that set_chip made 16 MiB fails the size test
    // and is refilled at 1 MiB even if it was still erased.
    if (!erased || bytes.size() != capacity) bytes.assign(capacity, 0xff);
    c.bytes = std::move(bytes);
    c.erased = true;
  }
  for (Dev &d : g.dev) d = Dev{};
  for (Inst &i : g.inst) i = Inst{};
  for (auto &set : g.map)
    for (Map &m : set) m = Map{};
  set_region(g.dev[0], "MIFPGA", 0, 0x40000);
  set_region(g.dev[1], "MIFPGA_GOLDEN", 0x80000, 0x40000);
  set_region(g.dev[2], "DC_MIFPGA", 0, 0x40000);
  set_region(g.dev[3], "DC_MIFPGA_GOLDEN", 0x80000, 0x40000);
  g.instances = 1;
  std::fill(std::begin(g.card_word), std::end(g.card_word), 0u);
  g.card_word[HOSTOS_CARD_FPD_W_CHUNK] = 4096;
  for (auto &set : g.dropped) std::fill(std::begin(set), std::end(set), false);
}

// Truncates to fit and always terminates: "injected" into a 4-byte buffer becomes "inj". A null or
// zero-sized buffer is skipped, so callers may pass either.
void text(char *out, uint32_t size, const char *s) {
  if (out != nullptr && size > 0) snprintf(out, size, "%s", s);
}

// One call of slot for key: the injected error, if any.
std::optional<int> enter(uint32_t slot, uint64_t key) {
  // The call is counted before the fault is looked up, so calls that fail by injection are in the
  // count too.
  g_calls.note(static_cast<int>(slot));
  return g_plan.take(static_cast<int>(slot), key);
}

// Codes 4 and up have no chip, so identification, read, program and erase fail for them, while the
// table-driven queries still work.
int chip_of(uint32_t dev) { return dev < 2 ? 0 : dev < 4 ? 1 : -1; }

// Where [start, start + len) of the device's chip lies, or false when outside it.
bool span(uint32_t dev, uint32_t start, uint64_t len, Chip **chip) {
  const int c = chip_of(dev);
  if (c < 0) return false;
  *chip = &g.chip[c];
  return uint64_t{start} + len <= (*chip)->bytes.size();
}

// Runs op over [0, total) in chunks, reporting progress after each on the calling thread (the lock is not held).
template <class Step>
void chunked(void *flash_cb, uint32_t phase, uint32_t total, Step step) {
  optics_pd_fpd_progress_fn progress = hostos_card::fpd_progress();
  uint32_t chunk;
  {
    std::lock_guard lk(g.mu);
    // The chunk size is read once per operation. A configured 0 becomes 1, since a zero step would
    // never finish the loop.
    chunk = std::max(1u, g.card_word[HOSTOS_CARD_FPD_W_CHUNK]);
  }
  for (uint32_t done = 0; done < total;) {
    // The last chunk is cut to what remains: 10000 bytes in chunks of 4096 report 4096, 8192 and
    // 10000. A total of 0 runs no step and reports nothing.
    const uint32_t n = std::min(chunk, total - done);
    {
      std::lock_guard lk(g.mu);
      step(done, n);
    }
    done += n;
    // Called after the lock is released, so the callback may itself use an operation or control
    // function; under the lock that would deadlock. It also means other calls can run between two
    // chunks.
    if (progress != nullptr) progress(flash_cb, phase, done, total);
  }
}

// ---- The operations ----

int get_flash_id(uint32_t dev, optics_pd_flash_id *id, char *err, uint32_t err_size) {
  if (auto e = enter(1, dev)) return text(err, err_size, "injected identification failure"), *e;
  std::lock_guard lk(g.mu);
  const int c = chip_of(dev);
  if (c < 0 || id == nullptr) return text(err, err_size, "no SPI flash for the device"), CERR_POSIX_ENODEV;
  *id = g.chip[c].id;
  return 0;
}

int get_status_reg(uint32_t dev, uint8_t *sr, uint8_t *mask, char *err, uint32_t err_size) {
  if (auto e = enter(2, dev)) return text(err, err_size, "injected status register failure"), *e;
  std::lock_guard lk(g.mu);
  const int c = chip_of(dev);
  if (c < 0 || sr == nullptr || mask == nullptr) return text(err, err_size, "no SPI flash for the device"), CERR_POSIX_ENODEV;
  *sr = g.chip[c].status_reg;
  *mask = g.chip[c].bp_mask;
  return 0;
}

int flash_read(uint32_t dev, void *flash_cb, uint32_t start, uint8_t *buf, uint32_t *len, char *err,
               uint32_t err_size, int *status) {
  if (auto e = enter(3, dev)) return text(err, err_size, "injected read failure"), *e;
  Chip *chip = nullptr;
  {
    std::lock_guard lk(g.mu);
    // The null tests come first because *len is read to check the range. The whole range is
    // checked before the first chunk, so a refused read copies nothing and reports no progress.
    if (buf == nullptr || len == nullptr || !span(dev, start, *len, &chip))
      return text(err, err_size, "read outside the flash"), CERR_POSIX_EINVAL;
  }
  // The second argument is the phase handed to the progress callback: 0 for program, 1 for erase,
  // 2 for read.
  chunked(flash_cb, 2, *len, [&](uint32_t at, uint32_t n) { memcpy(buf + at, chip->bytes.data() + start + at, n); });
  if (status != nullptr) *status = 0;
  return 0;
}

int flash_verify(uint32_t dev, void *flash_cb, uint32_t start, char *err, uint32_t err_size, int *status) {
  (void)flash_cb;
  (void)start;
  // An injected error goes to both the return value and status here; read, program and erase leave
  // status untouched when they fail.
  if (auto e = enter(4, dev)) {
    text(err, err_size, "injected verify failure");
    if (status != nullptr) *status = *e;
    return *e;
  }
  if (status != nullptr) *status = 0;
  return 0;
}

// Takes and releases the lock itself, so it has to run before the caller's own locked block. An
// unknown device counts as unprotected and is left for span to refuse.
bool write_protected(uint32_t dev, char *err, uint32_t err_size) {
  std::lock_guard lk(g.mu);
  if (dev >= kDevices || g.dev[dev].word[HOSTOS_CARD_FPD_W_WRITE_PROTECT] == 0) return false;
  text(err, err_size, "flash is write protected");
  return true;
}

int flash_program(uint32_t dev, void *flash_cb, uint32_t start, const uint8_t *data, uint32_t size, char *err,
                  uint32_t err_size, int *status) {
  if (auto e = enter(5, dev)) return text(err, err_size, "injected program failure"), *e;
  if (write_protected(dev, err, err_size)) return 1;
  Chip *chip = nullptr;
  {
    std::lock_guard lk(g.mu);
    if (data == nullptr || !span(dev, start, size, &chip)) return text(err, err_size, "program outside the flash"), CERR_POSIX_EINVAL;
    // Cleared before the first byte is written, so that the next reset refills the chip. Left set,
    // defaults would keep the programmed bytes as if they were erased flash.
    chip->erased = false;
  }
  // Bytes are replaced outright. Real NOR flash can only clear bits when programming, so here data
  // lands correctly even where no erase came before it.
  chunked(flash_cb, 0, size, [&](uint32_t at, uint32_t n) { memcpy(chip->bytes.data() + start + at, data + at, n); });
  if (status != nullptr) *status = 0;
  return 0;
}

int flash_erase(uint32_t dev, void *flash_cb, uint32_t start, uint32_t size, char *err, uint32_t err_size,
                int *status) {
  if (auto e = enter(6, dev)) return text(err, err_size, "injected erase failure"), *e;
  if (write_protected(dev, err, err_size)) return 1;
  Chip *chip = nullptr;
  {
    std::lock_guard lk(g.mu);
    if (!span(dev, start, size, &chip)) return text(err, err_size, "erase outside the flash"), CERR_POSIX_EINVAL;
  }
  // The erased flag needs no change: writing 0xff keeps an erased chip erased. A used chip stays
  // marked as used even when all of it is erased, which only costs a refill at the next reset. Any
  // start and size inside the chip are accepted, with no sector alignment.
  chunked(flash_cb, 1, size, [&](uint32_t at, uint32_t n) { memset(chip->bytes.data() + start + at, 0xff, n); });
  if (status != nullptr) *status = 0;
  return 0;
}

int get_backup_status(uint32_t inst, uint32_t *backup, char *out, uint32_t size) {
  if (auto e = enter(7, inst)) return *e;
  std::lock_guard lk(g.mu);
  if (inst >= kInstances || backup == nullptr) return CERR_POSIX_EINVAL;
  *backup = g.inst[inst].backup;
  text(out, size, g.inst[inst].backup_text.c_str());
  return 0;
}

// The verdict travels in status and the return value stays 0, even for an injected error, so a
// caller has to look at status. It works on the caller's image alone and needs no lock.
int check_image_crc(uint32_t dev, const uint8_t *image, uint64_t len, char *err, uint32_t err_size, int *status) {
  int st = 0;
  if (auto e = enter(8, dev)) {
    st = *e;
  } else if (image == nullptr || len < 4) {
    st = 1;
  } else {
    uint32_t want = 0;
    // The last four bytes hold the expected CRC in host byte order and are left out of the sum. An
    // image of exactly 4 bytes sums nothing, giving 0, and passes only if those bytes are zero.
    memcpy(&want, image + len - 4, 4);
    // zlib's crc32 takes at most 4 GiB at a time; images are far smaller, but stay correct for larger ones.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (uint64_t at = 0; at < len - 4;) {
      const uInt n = static_cast<uInt>(std::min<uint64_t>(len - 4 - at, 1u << 30));
      crc = crc32(crc, image + at, n);
      at += n;
    }
    st = static_cast<uint32_t>(crc) == want ? 0 : 1;
  }
  if (st != 0) text(err, err_size, "image CRC check failed");
  if (status != nullptr) *status = st;
  return 0;
}

int check_image(uint32_t dev, const uint8_t *image, uint64_t len, char *err, uint32_t err_size, int *status) {
  if (auto e = enter(9, dev)) return text(err, err_size, "injected check failure"), *e;
  std::lock_guard lk(g.mu);
  if (dev >= kDevices) return CERR_POSIX_EINVAL;
  const Dev &d = g.dev[dev];
  // A verdict set by the test wins. Only when it is 0 is the image compared with the flash.
  int st = static_cast<int>(d.word[HOSTOS_CARD_FPD_W_CHECK_IMAGE]);
  Chip *chip = nullptr;
  // The image is laid out like the whole chip, so the region sits at the same offset in both. For
  // a region at 0x80000 of size 0x40000 the image needs at least 0xc0000 bytes; a shorter one is
  // not compared. Devices without a chip fail in span and never get 21 from this comparison.
  if (st == 0 && d.has_region && image != nullptr && uint64_t{d.region.start} + d.region.size <= len &&
      span(dev, d.region.start, d.region.size, &chip) &&
      memcmp(chip->bytes.data() + d.region.start, image + d.region.start, d.region.size) == 0)
    st = 21;
  switch (st) {
    case 4: text(err, err_size, "image is not for this device"); break;
    case 8: text(err, err_size, "image is invalid"); break;
    case 9: text(err, err_size, "image is older than the running one"); break;
    case 21: text(err, err_size, "image is up to date"); break;
    default: text(err, err_size, ""); break;
  }
  if (status != nullptr) *status = st;
  // Only verdict 8 is also a failing return. The others, 4, 9 and 21 among them, return 0 and are
  // seen through status and the text.
  return st == 8 ? 8 : 0;
}

int get_cold_reset(uint32_t dev, uint32_t *needed) {
  if (auto e = enter(10, dev)) return *e;
  std::lock_guard lk(g.mu);
  if (dev >= kDevices || needed == nullptr) return CERR_POSIX_EINVAL;
  *needed = g.dev[dev].word[HOSTOS_CARD_FPD_W_COLD_RESET];
  return 0;
}

int get_metadata(uint32_t dev, uint32_t *v1, uint32_t *v2, uint32_t *v3, uint32_t *flag, char *out, uint32_t size,
                 char *err, uint32_t err_size, int *status) {
  if (auto e = enter(11, dev)) return text(err, err_size, "injected metadata failure"), *e;
  std::lock_guard lk(g.mu);
  if (dev >= kDevices) return CERR_POSIX_EINVAL;
  const Dev &d = g.dev[dev];
  if (v1 != nullptr) *v1 = d.word[HOSTOS_CARD_FPD_W_MD_V1];
  if (v2 != nullptr) *v2 = d.word[HOSTOS_CARD_FPD_W_MD_V2];
  if (v3 != nullptr) *v3 = d.word[HOSTOS_CARD_FPD_W_MD_V3];
  if (flag != nullptr) *flag = d.word[HOSTOS_CARD_FPD_W_MD_FLAG];
  text(out, size, d.md_text.c_str());
  // A non-zero status still returns 0 with the values filled in. get_image_version uses the same
  // word but returns it and leaves the versions unwritten, so setting it affects both.
  const int st = static_cast<int>(d.word[HOSTOS_CARD_FPD_W_MD_STATUS]);
  if (st != 0) text(err, err_size, "metadata status error");
  if (status != nullptr) *status = st;
  return 0;
}

int get_image_version(uint32_t dev, uint32_t *minor, uint32_t *major, int *status) {
  if (auto e = enter(12, dev)) return *e;
  std::lock_guard lk(g.mu);
  if (dev >= kDevices || minor == nullptr || major == nullptr) return CERR_POSIX_EINVAL;
  const Dev &d = g.dev[dev];
  const int st = static_cast<int>(d.word[HOSTOS_CARD_FPD_W_MD_STATUS]);
  if (status != nullptr) *status = st;
  if (st != 0) return st;
  *major = d.installed[0];
  *minor = d.installed[1];
  return 0;
}

int get_running_version(uint32_t inst, uint32_t *minor, uint32_t *major, int *status) {
  if (auto e = enter(13, inst)) return *e;
  std::lock_guard lk(g.mu);
  if (inst >= kInstances || minor == nullptr || major == nullptr) return CERR_POSIX_EINVAL;
  *major = g.inst[inst].running[0];
  *minor = g.inst[inst].running[1];
  if (status != nullptr) *status = 0;
  return 0;
}

const optics_pd_flash_region *get_region(uint32_t dev) {
  if (enter(14, dev)) return nullptr;
  std::lock_guard lk(g.mu);
  if (dev >= kDevices || !g.dev[dev].has_region) return nullptr;
  Dev &d = g.dev[dev];
  // Bound on each call because set_region replaces the whole region and leaves the name null. The
  // result points into g, so a later set_region or reset changes what the caller sees.
  d.region.name = d.region_name.c_str();
  return &d.region;
}

const optics_pd_flash_map_entry *map_of(uint32_t set, uint32_t kind, uint32_t *count, uint32_t *unused,
                                        uint32_t *expected) {
  // Both sets share slot 15 and the key is the kind, so an injected fault cannot tell the two sets
  // apart.
  if (enter(15, kind)) return nullptr;
  std::lock_guard lk(g.mu);
  if (kind > 2) return nullptr;
  const Map &m = g.map[set][kind];
  if (count != nullptr) *count = static_cast<uint32_t>(m.entries.size());
  if (unused != nullptr) *unused = 0;
  if (expected != nullptr) *expected = m.expected;
  // An empty map returns null, but count and expected have already been written; with an injected
  // fault or a bad kind they are left alone. The entries stay valid until this map is set again or
  // the card is reset.
  return m.entries.empty() ? nullptr : m.entries.data();
}
const optics_pd_flash_map_entry *get_flash_map0(uint32_t kind, uint32_t *count, uint32_t *unused,
                                                uint32_t *expected) {
  return map_of(0, kind, count, unused, expected);
}
const optics_pd_flash_map_entry *get_flash_map1(uint32_t kind, uint32_t *count, uint32_t *unused,
                                                uint32_t *expected) {
  return map_of(1, kind, count, unused, expected);
}

int get_instance(uint32_t dev) {
  g_calls.note(16);
  // Each pair sharing a chip is one instance, and later codes close the gap: devices 0 and 1 give
  // 0, 2 and 3 give 1, 4 gives 2.
  return dev < 2 ? 0 : dev < 4 ? 1 : static_cast<int>(dev) - 2;
}

int get_instance_count(uint32_t board_type) {
  (void)board_type;
  g_calls.note(17);
  std::lock_guard lk(g.mu);
  return static_cast<int>(g.instances);
}

uint32_t get_location_id(uint32_t nodeid) {
  g_calls.note(18);
  std::lock_guard lk(g.mu);
  return nodeid + g.card_word[HOSTOS_CARD_FPD_W_LOCATION_ID];
}

const char *get_protected_region(uint32_t dev) {
  g_calls.note(19);
  std::lock_guard lk(g.mu);
  // The pointer refers to the stored string, so it holds only until the text is set again or the
  // card is reset.
  return dev < kDevices ? g.dev[dev].protected_text.c_str() : "";
}

void get_dip_switch(uint32_t dev, uint32_t *position, uint32_t *error) {
  g_calls.note(20);
  std::lock_guard lk(g.mu);
  const bool ok = dev < kDevices;
  if (position != nullptr) *position = ok ? g.dev[dev].word[HOSTOS_CARD_FPD_W_DIP_POS] : 0;
  // An unknown device reads as position 0 with error 1, as there is no return value to report it.
  if (error != nullptr) *error = ok ? g.dev[dev].word[HOSTOS_CARD_FPD_W_DIP_ERR] : 1;
}

int oir_upgrade_supported(void) {
  g_calls.note(22);
  std::lock_guard lk(g.mu);
  return static_cast<int>(g.card_word[HOSTOS_CARD_FPD_W_OIR_UPGRADE]);
}

int device_action(uint32_t dev) {
  if (auto e = enter(23, dev)) return *e;
  std::lock_guard lk(g.mu);
  return dev < kDevices ? static_cast<int>(g.dev[dev].word[HOSTOS_CARD_FPD_W_ACTION_RC]) : CERR_POSIX_EINVAL;
}

// The cast drops the signature, so the compiler no longer checks it. Each function must match the
// type its slot is called through.
template <class Fn>
optics_pd_any_fn any(Fn fn) {
  return reinterpret_cast<optics_pd_any_fn>(fn);
}

// Builds one operation set in slot order; the two sets differ only in the flash map getter and in
// which slots were dropped. The caller holds g.mu.
void fill(optics_pd_fpd_ops &o, uint32_t set) {
  optics_pd_any_fn slots[kSlots] = {
      any(get_flash_id), any(get_status_reg), any(flash_read), any(flash_verify), any(flash_program),
      any(flash_erase), any(get_backup_status), any(check_image_crc), any(check_image), any(get_cold_reset),
      any(get_metadata), any(get_image_version), any(get_running_version), any(get_region),
      set == 0 ? any(get_flash_map0) : any(get_flash_map1), any(get_instance), any(get_instance_count),
      any(get_location_id), any(get_protected_region), any(get_dip_switch), nullptr, any(oir_upgrade_supported),
      any(device_action)};
  // The table is copied over the struct as raw pointers, so a changed member count has to stop the
  // build. The assertion cannot catch a changed order; that has to be kept by hand.
  static_assert(sizeof slots == sizeof o, "23 slots");
  for (uint32_t i = 0; i < kSlots; ++i)
    if (g.dropped[set][i + 1]) slots[i] = nullptr;
  // The location id exists only when a test asked for one.
  if (g.card_word[HOSTOS_CARD_FPD_W_LOCATION_ID] == 0) slots[17] = nullptr;
  memcpy(&o, slots, sizeof o);
}

}  // namespace

namespace hostos_card {

bool fpd_sim_output(optics_pd_fpd_output *out) {
  std::lock_guard lk(g.mu);
  // When the simulation is off, out is left untouched.
  if (!g.on) return false;
  memset(out, 0, sizeof *out);
  fill(out->fpga, 0);
  fill(out->module, 1);
  return true;
}

void fpd_sim_reset() {
  g_plan.clear();
  g_calls.clear();
  std::lock_guard lk(g.mu);
  g.on = false;
  defaults();
}

}  // namespace hostos_card

extern "C" {

void hostos_card_fpd_sim(int on) {
  std::lock_guard lk(g.mu);
  // Defaults load only once, so switching off and on again keeps the card as described. Settings
  // made before the first switch-on or reset are lost here.
  if (!g.inited) defaults();
  g.on = on != 0;
}

int hostos_card_fpd_set_map(uint32_t set, uint32_t kind, const hostos_card_fpd_entry *entries, uint32_t n,
                            uint32_t expected) {
  if (set > 1 || kind > 2 || (n > 0 && entries == nullptr)) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  Map &m = g.map[set][kind];
  // The old map goes away first, along with the strings its entries point to, so a pointer from an
  // earlier map getter must not be used after this.
  m = Map{};
  m.expected = expected;
  for (uint32_t i = 0; i < n; ++i) {
    optics_pd_flash_map_entry e{};
    e.dev_type = entries[i].dev_type;
    e.seq = entries[i].seq;
    if (entries[i].name != nullptr) {
      m.names.push_back(std::make_unique<std::string>(entries[i].name));
      e.name = m.names.back()->c_str();
    }
    m.entries.push_back(e);
  }
  return 0;
}

// Replaces the chip's contents as well as its identity. An exponent of 24 gives 16 MiB of 0xff;
// above 27 the array is empty and span refuses any access of non-zero length. Regions already set
// are not checked again, so resize the chip before placing them.
int hostos_card_fpd_set_chip(uint32_t chip, uint8_t mfg, uint8_t type, uint8_t capacity_exp, uint8_t status_reg,
                             uint8_t bp_mask) {
  if (chip >= kChips) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  Chip &c = g.chip[chip];
  c.id = optics_pd_flash_id{mfg, type, capacity_exp, 0};
  c.status_reg = status_reg;
  c.bp_mask = bp_mask;
  // Exponents the host cannot hold keep a small array: such a chip is only ever identified.
  c.bytes.assign(capacity_exp <= 27 ? size_t{1} << capacity_exp : 0, 0xff);
  c.erased = true;
  return 0;
}

int hostos_card_fpd_set_region(uint32_t dev, const char *name, uint32_t start, uint32_t size) {
  if (dev >= kDevices) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  const int c = chip_of(dev);
  // Only a named region on a device with a chip is checked. On the default 1 MiB chip, 0xc0000
  // plus 0x40000 just fits and one byte more is refused.
  if (name != nullptr && c >= 0 && uint64_t{start} + size > g.chip[c].bytes.size()) return CERR_POSIX_EINVAL;
  set_region(g.dev[dev], name, start, size);
  return 0;
}

void hostos_card_fpd_set_instances(uint32_t count) {
  std::lock_guard lk(g.mu);
  g.instances = count;
}

int hostos_card_fpd_set_running(uint32_t inst, uint32_t major, uint32_t minor) {
  if (inst >= kInstances) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  g.inst[inst].running[0] = major;
  g.inst[inst].running[1] = minor;
  return 0;
}

int hostos_card_fpd_set_installed(uint32_t dev, uint32_t major, uint32_t minor) {
  if (dev >= kDevices) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  g.dev[dev].installed[0] = major;
  g.dev[dev].installed[1] = minor;
  return 0;
}

int hostos_card_fpd_set_backup(uint32_t inst, uint32_t flag, const char *txt) {
  if (inst >= kInstances) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  g.inst[inst].backup = flag;
  g.inst[inst].backup_text = txt != nullptr ? txt : "";
  return 0;
}

int hostos_card_fpd_set_word(uint32_t dev, int word, uint32_t value) {
  if (word < 0 || word >= HOSTOS_CARD_FPD_W_COUNT) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  // Words numbered from this one up belong to the card, and dev is ignored for them. The numbering
  // therefore matters: a new per-device word has to come before it, or its value would go to
  // card_word, where the device operations do not look.
  if (word >= HOSTOS_CARD_FPD_W_LOCATION_ID) {
    g.card_word[word] = value;
    return 0;
  }
  if (dev >= kDevices) return CERR_POSIX_EINVAL;
  g.dev[dev].word[static_cast<size_t>(word)] = value;
  return 0;
}

int hostos_card_fpd_set_text(uint32_t dev, int kind, const char *txt) {
  if (dev >= kDevices || kind < 0 || kind > 1) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  (kind == 0 ? g.dev[dev].protected_text : g.dev[dev].md_text) = txt != nullptr ? txt : "";
  return 0;
}

// Takes effect the next time fpd_sim_output builds the sets; tables already handed out keep their
// pointers. Only a reload of the defaults brings a slot back.
int hostos_card_fpd_drop(uint32_t set, uint32_t slot) {
  if (set > 1 || slot < 1 || slot > kSlots) return CERR_POSIX_EINVAL;
  std::lock_guard lk(g.mu);
  g.dropped[set][slot] = true;
  return 0;
}

// The pointer is used without the lock. Fetch it again after a reset or set_chip: both mark the
// chip erased, so later writes through an old pointer would escape the next refill, and a change
// of size can move the buffer.
uint8_t *hostos_card_fpd_flash(uint32_t chip, size_t *size) {
  if (chip >= kChips) return nullptr;
  std::lock_guard lk(g.mu);
  if (size != nullptr) *size = g.chip[chip].bytes.size();
  g.chip[chip].erased = false;  // the caller may write through it
  return g.chip[chip].bytes.data();
}

// The key is the device, instance or map kind the operation passes to enter. Slots 16 to 20 and 22
// only count their calls, so arming them has no effect.
int hostos_card_fpd_ctl_fail(int slot, uint64_t key, int err, int skip, int count) {
  return g_plan.arm(slot, key, err, skip, count);
}
uint64_t hostos_card_fpd_ctl_calls(int slot) { return g_calls.calls(slot); }

}  // extern "C"
