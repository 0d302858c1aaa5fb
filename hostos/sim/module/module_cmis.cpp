// CMIS module simulator (see module_cmis.h).
#include "hostos/sim/module/module_cmis.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/sim/module/module_core.h"
#include "xcvr/cmis_map.h"

namespace {

namespace cm = xcvr::cmis;
constexpr uint8_t kCtl = cm::kPage10, kSts = cm::kPage11, kCdb = cm::kPageCdb, kEplFirst = cm::kPageEplFirst,
                  kEplLast = cm::kPageEplLast;
// Lane masks such as the apply byte and cfg_lanes hold one bit per lane in a uint8_t, so this
// count cannot grow past 8 without widening them.
constexpr uint32_t kLanes = 8;

uint64_t now_ns() { return hostos_clock_mono_ns(); }
// Turns a delay into an absolute due time in nanoseconds: 20 ms gives now + 20,000,000.
// HOSTOS_CMIS_NEVER maps to UINT64_MAX, the same value the due fields use for nothing pending, so
// a move that should never happen is simply never seen as due.
uint64_t after_ms(uint64_t ms) { return ms == HOSTOS_CMIS_NEVER ? UINT64_MAX : now_ns() + ms * 1000000ull; }

using hostos_module_core::put_be16;
using hostos_module_core::put_text;

// One lane's pending data-path move: once the clock reaches due, settle() writes state into the
// lane's nibble.
struct LaneMove {
  uint64_t due;
  uint8_t state;
};

}  // namespace

// The methods take no lock themselves: callers hold mu for the whole call, and calls into the
// memory underneath are made while it is held. No timer runs; register writes only record due
// times, and settle() turns those that have passed into register bytes on the next access.
struct hostos_cmis_module {
  std::mutex mu;
  // Owned: created in hostos_cmis_new and released in hostos_cmis_free.
  hostos_module *mem = nullptr;
  bool direct_rd = false, direct_wr = false;
  bool cmis4 = false;
  hostos_cmis_hook_fn hook = nullptr;
  void *hook_ctx = nullptr;

  uint64_t ready_delay_ms = 20, dp_delay_ms = 10, cfg_delay_ms = 10, cdb_delay_ms = 20;
  uint64_t ready_due = UINT64_MAX;  // powering up until then
  // Value-initialisation leaves due at 0, which would count as already due, so hostos_cmis_new
  // sets each entry to UINT64_MAX before the module is handed out.
  std::array<LaneMove, kLanes> dp{};  // pending data-path moves (due UINT64_MAX: none)
  // The scripted outcome: lanes in cfg_lanes end with cfg_status, the others are accepted. Both
  // are read when the configuration settles, not when it is applied.
  uint8_t cfg_lanes = 0, cfg_status = 1;
  uint64_t cfg_due = UINT64_MAX;
  uint8_t cfg_pending = 0;  // lanes in progress
  uint32_t applies = 0;

  // CDB
  uint64_t cdb_due = UINT64_MAX;
  uint8_t cdb_status = 0;  // status to show at completion; 0: never completes
  hostos::ctl::fault_plan cdb_faults{1};  // one op; key: the command
  uint8_t header_len = 16;
  // The first byte is the length of what follows, here 3.
  std::vector<uint8_t> query_reply{3, 0x00, 0x01, 0x00};
  std::deque<uint16_t> cmd_log;
  hostos_cmis_cdb_state st{};
  std::vector<uint8_t> header, image;
  // Runs parallel to image, one flag per byte, so that a block sent twice adds to st.received only
  // once.
  std::vector<bool> have;

  // Uses peek, so the simulator's own reads neither clear latched flags nor depend on the selected
  // page.
  uint8_t get(uint8_t page, uint32_t off) {
    uint8_t v = 0;
    hostos_module_peek(mem, page, off, 1, &v);
    return v;
  }
  // The memory below latches lower bytes 3-21 (the SFF-8636 flags); of those CMIS latches only 8-13, so the
  // others are kept as live values that survive reads.
  void set(uint8_t page, uint32_t off, uint8_t v) {
    hostos_module_poke(mem, page, off, 1, &v);
    if (off >= 3 && off <= 21 && (off < 8 || off > 13)) hostos_module_set_condition(mem, off, v);
  }

  // Two lanes share a byte, the even lane in the low nibble: lane 5 is the high nibble of the
  // third byte.
  uint8_t lane_state(uint32_t lane) {
    uint8_t b = get(kSts, cm::kDataPathState + lane / 2);
    return (lane & 1) ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
  }
  // Rewrites one lane's nibble and keeps its neighbour's. With the byte at 0x11, setting lane 5 to
  // 4 gives 0x41, and lane 4 stays at 1.
  void set_nibble(uint32_t base, uint32_t lane, uint8_t v) {
    uint8_t b = get(kSts, base + lane / 2);
    b = (lane & 1) ? uint8_t((b & 0x0F) | (v << 4)) : uint8_t((b & 0xF0) | (v & 0x0F));
    set(kSts, base + lane / 2, b);
  }

  // Replaces only the state field, so the other bits of the byte keep their values.
  void set_module_state(uint8_t s) {
    set(0, cm::kModuleState,
        uint8_t((get(0, cm::kModuleState) & ~cm::kModuleStateMask) | (s << cm::kModuleStateShift)));
  }

  // Moves whatever is due by now.
  void settle() {
    // The clock is read once, so every move in this pass is judged against the same instant.
    uint64_t t = now_ns();
    if (ready_due != UINT64_MAX && t >= ready_due) {
      set_module_state(cm::kStateReady);
      ready_due = UINT64_MAX;
    }
    // Each lane has its own due time, so lanes switched by different writes finish independently.
    for (uint32_t l = 0; l < kLanes; ++l)
      if (dp[l].due != UINT64_MAX && t >= dp[l].due) {
        set_nibble(cm::kDataPathState, l, dp[l].state);
        dp[l].due = UINT64_MAX;
      }
    // With the outcome set to in progress the lanes stay pending however late it is. A later
    // hostos_cmis_set_config_outcome with another status lets them finish at the next settle,
    // because the due time is kept.
    if (cfg_pending && cfg_status != cm::kCfgInProgress && t >= cfg_due) {
      for (uint32_t l = 0; l < kLanes; ++l) {
        if (!(cfg_pending & (1u << l))) continue;
        uint8_t s = (cfg_lanes & (1u << l)) ? cfg_status : cm::kCfgAccepted;
        set_nibble(cm::kConfigStatus, l, s);
        // A rejected lane keeps its old active set; only its status nibble changes.
        if (s == cm::kCfgAccepted) {
          set(kSts, cm::kActiveSet + l, get(kCtl, cm::kStagedSet0 + l));
        }
      }
      // Tx and Rx settings are per module here: accepted lanes take the staged blocks whole.
      if ((cfg_pending & ~cfg_lanes) || cfg_status == 1) {
        // Runs when at least one pending lane was accepted. With cfg_lanes 0x0F and a rejecting
        // status, applying 0x0F copies nothing, while applying 0xFF copies bytes 153-173 to
        // 214-234 because lanes 4-7 were accepted.
        for (uint32_t i = 0; i < 21; ++i) set(kSts, 214 + i, get(kCtl, 153 + i));
      }
      cfg_pending = 0;
      // Counts settled configurations: apply writes that overlap before the delay ends are merged
      // and count once.
      ++applies;
    }
    if (cdb_due != UINT64_MAX && t >= cdb_due) {
      // Cleared first so that one command raises its completion flag once; the status is stored
      // before the flag that tells the host to read it.
      cdb_due = UINT64_MAX;
      set(0, cm::kCdbStatus, cdb_status);
      set(0, cm::kModuleFlags, uint8_t(get(0, cm::kModuleFlags) | cm::kCdbComplete));  // latched: the next read of byte 8 clears it
    }
  }

  // Going to low power takes effect at once and cancels a pending power-up. Leaving it starts the
  // ready delay only from the low-power state, so writing the cleared bit again while powering up
  // does not restart the delay. Modules below CMIS 4.0 ignore the bit and stay in the state they
  // were built with.
  void on_power_control(uint8_t v) {
    if (!cmis4) return;
    uint8_t st = uint8_t((get(0, cm::kModuleState) & cm::kModuleStateMask) >> cm::kModuleStateShift);
    if (v & cm::kLowPwr) {
      set_module_state(cm::kStateLowPwr);
      ready_due = UINT64_MAX;
    } else if (st == cm::kStateLowPwr) {
      set_module_state(cm::kStatePwrUp);
      ready_due = after_ms(ready_delay_ms);
    }
  }

  // The register bit has opposite senses: in CMIS 4.0 a set bit takes the lane down, before that a
  // set bit brings it up. Writing 0x0F therefore deactivates lanes 0-3 and initialises 4-7 on a
  // 4.0 module, but activates 0-3 and deactivates 4-7 on an older one.
  void on_dp_control(uint8_t v) {
    for (uint32_t l = 0; l < kLanes; ++l) {
      bool bit = (v >> l) & 1;
      uint8_t target = cmis4 ? (bit ? cm::kDpDeactivated : cm::kDpInitialized) : (bit ? cm::kDpActivated : cm::kDpDeactivated);
      if (lane_state(l) == target) {
        // The lane is already where the write wants it, so a move still under way to the other
        // state is cancelled.
        dp[l].due = UINT64_MAX;
        continue;
      }
      dp[l] = LaneMove{after_ms(dp_delay_ms), target};
    }
  }

  // Shows the lanes as in progress at once and leaves the outcome to settle(). A second apply
  // during the delay adds its lanes to those pending and restarts the shared delay for all of
  // them.
  void on_apply(uint8_t lanes) {
    for (uint32_t l = 0; l < kLanes; ++l)
      if (lanes & (1u << l)) set_nibble(cm::kConfigStatus, l, cm::kCfgInProgress);
    cfg_pending = uint8_t(cfg_pending | lanes);
    cfg_due = after_ms(cfg_delay_ms);
  }

  // ---- CDB ----
  void cdb_finish(uint16_t cmd, uint8_t status) {
    // An injected status replaces whatever the command earned, including a refusal for a bad
    // length or check code.
    if (auto injected = cdb_faults.take_exact(0, cmd)) status = static_cast<uint8_t>(*injected);
    set(0, cm::kCdbStatus, 0x80 | 0x01);  // busy
    // There is a single completion slot: a command started while another is busy overwrites its
    // status and due time, so only the later one completes.
    cdb_status = status;
    cdb_due = status ? after_ms(cdb_delay_ms) : UINT64_MAX;
  }

  // Stores a reply at a byte address of the CDB page and drops whatever would run past byte 255.
  void reply(uint32_t off, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n && off + i < 256; ++i) set(kCdb, uint32_t(off + i), p[i]);
  }

  // Runs one command from the header and local payload already in the CDB page. The command's
  // effects happen here, at once; only the status and the completion flag wait for the delay.
  void on_cdb_start() {
    // Indexed by page byte address, so hdr[133] is byte 133 of the page; the first 128 entries are
    // not used.
    uint8_t hdr[256];
    hostos_module_peek(mem, kCdb, 128, 128, hdr + 128);
    uint16_t cmd = uint16_t((hdr[128] << 8) | hdr[129]);
    uint16_t epl = uint16_t((hdr[130] << 8) | hdr[131]);
    uint8_t lpl = hdr[132];
    ++st.commands;
    // Drops the oldest id so the log stays at 4096 entries, while st.commands goes on counting.
    if (cmd_log.size() >= 4096) cmd_log.pop_front();
    cmd_log.push_back(cmd);
    // The payload starts at byte 136, so 120 bytes is all that fits before the page ends. Checking
    // this first also keeps the sum below inside hdr.
    if (lpl > 120) return cdb_finish(cmd, 0x46);
    unsigned sum = 0;
    // The check code is the complement of the byte sum over header and payload, with the check
    // byte itself left out. Command 0x0041 with no payload sums to 0x41, so byte 133 must hold
    // 0xBE.
    for (uint32_t i = 128; i < 136u + lpl; ++i) sum += i == 133 ? 0 : hdr[i];
    if (uint8_t(~sum) != hdr[133]) {
      ++st.bad_checks;
      return cdb_finish(cmd, 0x45);
    }
    const uint8_t *lp = hdr + 136;
    uint8_t status = 0x01;
    switch (cmd) {
      case 0x0000:
        reply(136, query_reply.data(), query_reply.size());
        break;
      case 0x0041: {
        uint8_t r[3] = {0, 0, header_len};
        reply(136, r, 3);
        break;
      }
      case 0x0100: {
        const uint8_t a[6] = {0x01, 0x02, 2, 3, 0x00, 0x2A};  // status flag, info block, image A 2.3.42
        const uint8_t b[4] = {2, 1, 0x00, 0x07};                // image B 2.1.7
        reply(136, a, 6);
        reply(174, b, 4);
        break;
      }
      // Start of a download: a four-byte image size, four bytes that are not looked at, then the
      // vendor header. It discards any earlier download.
      case 0x0101: {
        if (lpl < 8) {
          status = 0x46;
          break;
        }
        st.image_size = uint32_t(lp[0]) << 24 | uint32_t(lp[1]) << 16 | uint32_t(lp[2]) << 8 | lp[3];
        header.assign(lp + 8, lp + lpl);
        st.header_len = uint32_t(header.size());
        // The size includes the vendor header, so only the rest is expected as EPL blocks: size
        // 1000 with lpl 24 carries 16 header bytes and leaves 984. A size smaller than the header
        // leaves nothing to send.
        uint32_t data = st.image_size > header.size() ? st.image_size - uint32_t(header.size()) : 0;
        image.assign(data, 0);
        have.assign(data, false);
        st.received = st.blocks = 0;
        st.downloading = 1;
        st.complete = 0;
        break;
      }
      // The header and the bytes received so far are kept, so tests can still read them after an
      // abort.
      case 0x0102:
        st.downloading = 0;
        break;
      case 0x0104: {
        uint32_t addr = uint32_t(lp[0]) << 24 | uint32_t(lp[1]) << 16 | uint32_t(lp[2]) << 8 | lp[3];
        // A block is at most 2048 bytes, the sixteen EPL pages of 128. The end is computed in 64
        // bits so that an address near the top of the 32-bit range cannot wrap round and pass the
        // check.
        if (!st.downloading || lpl < 4 || epl == 0 || epl > 2048 || uint64_t(addr) + epl > image.size()) {
          status = 0x46;
          break;
        }
        for (uint32_t i = 0; i < epl; ++i) {
          // The block runs on through consecutive EPL pages: byte 300 is in the third page at
          // address 172.
          uint8_t v = get(uint8_t(kEplFirst + i / 128), 128 + i % 128);
          image[addr + i] = v;
          if (!have[addr + i]) {
            have[addr + i] = true;
            ++st.received;
          }
        }
        ++st.blocks;
        break;
      }
      case 0x0107:
        // Every expected byte must have arrived. A refusal leaves the download open, so the
        // missing blocks can still be sent and the command repeated.
        if (!st.downloading || st.received != image.size()) {
          status = 0x46;
          break;
        }
        st.downloading = 0;
        st.complete = 1;
        break;
      case 0x0109:
        ++st.runs;
        break;
      case 0x010A:
        ++st.commits;
        break;
      default:
        status = 0x42;  // unknown command
    }
    cdb_finish(cmd, status);
  }

  // Effects of a successful write of len bytes at offset on `page`.
  void after_write(uint8_t page, uint32_t offset, uint32_t len, const uint8_t *buf) {
    for (uint32_t i = 0; i < len; ++i) {
      uint32_t a = offset + i;
      if (a < 128) {
        if (a == cm::kGlobalControls) on_power_control(buf[i]);
        continue;
      }
      if (page == kCtl && a == cm::kDataPathDeinit) on_dp_control(buf[i]);
      if (page == kCtl && a == cm::kApplyDpInit) on_apply(buf[i]);
      // The second byte of the command id is the trigger. A host that writes the command in pieces
      // must write this byte last, since the length, check code and payload are read at that
      // moment.
      if (page == kCdb && a == cm::kCdbCommand + 1u) on_cdb_start();
    }
  }

  // The page an upper-half access lands on.
  uint8_t page_for(uint8_t page, bool direct) { return direct ? page : hostos_module_page_select(mem); }
};

using Lock = std::lock_guard<std::mutex>;

extern "C" {

// The strings are literals, so the descriptor owns nothing and callers may point the fields
// elsewhere.
void hostos_cmis_desc_default(hostos_cmis_desc *d) {
  if (!d) return;
  *d = hostos_cmis_desc{};
  d->revision = 0x40;
  d->media_type = 2;
  const uint8_t app[4] = {17, 29, 0x84, 0x01};  // 400GAUI-8 C2M, 400GBASE-FR4
  std::memcpy(d->apps[0], app, 4);
  d->vendor_name = "ACME OPTICS";
  d->oui[1] = 0x1B;
  d->oui[2] = 0x21;
  d->part_number = "ADD-400G-FR4";
  d->vendor_rev = "B2";
  d->serial = "DD0001234";
  d->date_code = "26011500";
  d->smf_length = 0x02;
  // In units of 0.05 nm: 1301 nm is stored as 26020.
  d->wavelength = 1301 * 20;
  d->dp_durations = 0x43;   // deinit code 4, init code 3
  d->monitors = 0x07;
  d->si_ctrl[0] = 0x04;     // fixed Tx input EQ
  d->si_ctrl[1] = 0x1C;     // Rx pre, post, amplitude
  d->mod_durations = 0x44;
  d->temp = 0x1A00;  // 26 C
  d->vcc = 33000;
  // Each lane gets a different value, so a test notices swapped lanes: Tx power runs from 10000 on
  // lane 0 to 10700 on lane 7.
  for (int i = 0; i < 8; ++i) {
    d->tx_power[i] = uint16_t(10000 + 100 * i);
    d->tx_bias[i] = uint16_t(3000 + 10 * i);
    d->rx_power[i] = uint16_t(8000 + 100 * i);
  }
  // Each table is in the order high alarm, low alarm, high warning, low warning. Temperatures are
  // signed 1/256 degrees, so -5 becomes -1280, stored as 0xFB00.
  const uint16_t temp[4] = {uint16_t(75 << 8), uint16_t(-5 * 256), uint16_t(70 << 8), 0};
  const uint16_t vcc[4] = {36300, 29700, 34650, 31350};
  const uint16_t txp[4] = {31623, 457, 25119, 1148};
  const uint16_t bias[4] = {50000, 5000, 45000, 7500};
  const uint16_t rxp[4] = {34673, 36, 27542, 91};
  std::memcpy(d->th_temp, temp, sizeof temp);
  std::memcpy(d->th_vcc, vcc, sizeof vcc);
  std::memcpy(d->th_tx_power, txp, sizeof txp);
  std::memcpy(d->th_tx_bias, bias, sizeof bias);
  std::memcpy(d->th_rx_power, rxp, sizeof rxp);
}

// Returns null for a null descriptor or when the module or its memory cannot be created. No lock
// is taken because no other thread has the pointer yet.
hostos_cmis_module *hostos_cmis_new(const hostos_cmis_desc *d) {
  if (!d) return nullptr;
  auto *m = new (std::nothrow) hostos_cmis_module;
  if (!m) return nullptr;
  m->mem = hostos_module_new();
  if (!m->mem) {
    delete m;
    return nullptr;
  }
  // Fixes for the module's life how the power and data-path controls behave; other revisions start
  // out ready.
  m->cmis4 = d->revision >= 0x40;
  uint8_t img[256] = {};
  uint8_t *lo = img;
  auto U = [&img](int b) -> uint8_t & { return img[b]; };
  lo[cm::kIdentifier] = xcvr::sff8024::kIdQsfpDd;
  lo[cm::kRevision] = d->revision;
  lo[cm::kCharacteristics] = uint8_t((d->flat ? cm::kFlatMem : 0) | (d->clei_present ? cm::kCleiPresent : 0));
  lo[cm::kModuleState] = uint8_t((m->cmis4 ? cm::kStateLowPwr : cm::kStateReady) << cm::kModuleStateShift);
  put_be16(lo + cm::kTemperature, d->temp);
  put_be16(lo + cm::kSupplyVoltage, d->vcc);
  lo[cm::kGlobalControls] = m->cmis4 ? cm::kLowPwr : 0x00;
  lo[cm::kMediaType] = d->media_type;
  for (int a = 0; a < cm::kAppCount; ++a)
    std::memcpy(lo + cm::kAppAdvert + cm::kAppAdvertLen * a, d->apps[a], cm::kAppAdvertLen);
  U(cm::kUpperIdentifier) = xcvr::sff8024::kIdQsfpDd;
  put_text(&U(cm::kVendorName), cm::kVendorNameLen, d->vendor_name);
  for (int i = 0; i < 3; ++i) U(cm::kVendorOui + i) = d->oui[i];
  put_text(&U(cm::kVendorPn), cm::kVendorPnLen, d->part_number);
  put_text(&U(cm::kVendorRev), 2, d->vendor_rev);
  put_text(&U(cm::kVendorSn), cm::kVendorSnLen, d->serial);
  put_text(&U(cm::kDateCode), cm::kDateCodeLen, d->date_code);
  if (d->clei) put_text(&U(cm::kClei), cm::kCleiLen, d->clei);
  U(cm::kCableLength) = d->cable_length;
  U(cm::kCustom) = d->ext_id;
  // Flat modules have only page 0; the 256-byte image keeps the memory flat (byte 2 bit 2 is not the CMIS bit,
  // so the pages below are added by hand for paged modules).
  hostos_module_load(m->mem, img, 256);
  if (!d->flat) {
    uint8_t p[128] = {};
    // Lets the fields be addressed by their page byte number: P(148) is p[20].
    auto P = [&p](int byte) -> uint8_t & { return p[byte - 128]; };
    P(cm::kLengthSmf) = d->smf_length;
    put_be16(&P(cm::kWavelength), d->wavelength);
    P(cm::kDpDurations) = d->dp_durations;
    P(cm::kMonitorsAdvert) = d->monitors;
    P(cm::kSiControlsAdvert) = d->si_ctrl[0];
    P(cm::kSiControlsAdvert + 1) = d->si_ctrl[1];
    P(cm::kModDurations) = d->mod_durations;
    hostos_module_set_page(m->mem, 1, p);
    // One buffer serves all the pages in turn and is cleared before each, so no byte of one page
    // shows up in the next.
    std::memset(p, 0, sizeof p);
    // The two tables are matched by index, so their quantities must stay in the same order.
    const uint16_t *th[5] = {d->th_temp, d->th_vcc, d->th_tx_power, d->th_tx_bias, d->th_rx_power};
    const int base[5] = {cm::kThTemperature, cm::kThVcc, cm::kThTxPower, cm::kThTxBias, cm::kThRxPower};
    for (int k = 0; k < 5; ++k)
      for (int i = 0; i < 4; ++i) put_be16(&P(base[k]) + 2 * i, th[k][i]);
    hostos_module_set_page(m->mem, 2, p);
    std::memset(p, 0, sizeof p);
    // The maker's identity in the user EEPROM of qualified modules.
    if (d->vid) put_text(&P(148), 4, d->vid);
    if (d->pid) put_text(&P(192), 20, d->pid);
    P(154) = d->qual_dom;
    hostos_module_set_page(m->mem, 3, p);
    std::memset(p, 0, sizeof p);
    // Has to agree with the deactivated lane states written below, and the two register senses
    // need opposite values for that.
    P(cm::kDataPathDeinit) = m->cmis4 ? 0xFF : 0x00;  // all data paths off
    P(cm::kTxDisable) = 0x00;
    hostos_module_set_page(m->mem, kCtl, p);
    std::memset(p, 0, sizeof p);
    for (int i = 0; i < 4; ++i) P(cm::kDataPathState + i) = 0x11;  // every lane deactivated
    for (int i = 0; i < 8; ++i) {
      put_be16(&P(cm::kLaneTxPower) + 2 * i, d->tx_power[i]);
      put_be16(&P(cm::kLaneTxBias) + 2 * i, d->tx_bias[i]);
      put_be16(&P(cm::kLaneRxPower) + 2 * i, d->rx_power[i]);
    }
    hostos_module_set_page(m->mem, kSts, p);
    std::memset(p, 0, sizeof p);
    hostos_module_set_page(m->mem, kCdb, p);
    for (int e = kEplFirst; e <= kEplLast; ++e) hostos_module_set_page(m->mem, uint8_t(e), p);
    // These pages are read-only by default; without this the host's control and CDB writes would
    // be refused and nothing would be triggered.
    hostos_module_set_writable(m->mem, kCtl, 128, 128, 1);
    hostos_module_set_writable(m->mem, kCdb, 128, 128, 1);
    for (int e = kEplFirst; e <= kEplLast; ++e) hostos_module_set_writable(m->mem, uint8_t(e), 128, 128, 1);
  }
  // Loading the image puts these bytes in the latched range with no live value, so the first read
  // would wipe the module state, temperature and voltage. Storing them again through set()
  // registers them as live.
  for (uint32_t off : {3u, 4u, 5u, 6u, 7u, 14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u}) m->set(0, off, lo[off]);
  hostos_module_set_writable(m->mem, 0, cm::kGlobalControls, 1, 1);
  for (auto &l : m->dp) l.due = UINT64_MAX;
  return m;
}

void hostos_cmis_free(hostos_cmis_module *m) {
  if (!m) return;
  hostos_module_free(m->mem);
  delete m;
}

// The module keeps ownership. Access through this pointer does not settle due moves or trigger
// register effects; call hostos_cmis_settle first to see current state.
hostos_module *hostos_cmis_memory(hostos_cmis_module *m) { return m ? m->mem : nullptr; }

int hostos_cmis_cb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<hostos_cmis_module *>(opaque);
  if (!m) return EINVAL;
  Lock g(m->mu);
  // Moves that have come due must be in memory before the read, or the host would see the old
  // state.
  m->settle();
  return m->direct_rd ? hostos_module_direct_read(m->mem, offset, page, len, buf)
                      : hostos_module_bus_read(m->mem, offset, len, buf);
}

int hostos_cmis_cb_bb_read(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf, uint32_t) {
  // Each byte is a separate locked access, so states may change between bytes. On an error, the
  // bytes read before it are already in buf.
  for (uint32_t i = 0; i < len; ++i)
    if (int rc = hostos_cmis_cb_read(opaque, uint8_t(offset + i), page, 1, buf + i)) return rc;
  return 0;
}

int hostos_cmis_cb_write(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  auto *m = static_cast<hostos_cmis_module *>(opaque);
  if (!m || (!buf && len)) return EINVAL;
  hostos_cmis_hook_fn hook;
  void *hook_ctx;
  {
    Lock g(m->mu);
    hook = m->hook;
    hook_ctx = m->hook_ctx;
  }
  int rc;
  {
    Lock g(m->mu);
    // Due moves come first, because the write's effects depend on the current module and lane
    // states.
    m->settle();
    uint8_t in_force = m->page_for(page, m->direct_wr);
    rc = m->direct_wr ? hostos_module_direct_write(m->mem, offset, page, len, buf)
                      : hostos_module_bus_write(m->mem, offset, len, buf);
    if (rc == 0) m->after_write(in_force, offset, len, buf);
  }
  // Called with mu released, so the hook can itself use the callbacks; the mutex is not recursive
  // and would deadlock otherwise.
  if (hook && rc == 0) hook(hook_ctx, offset, len, buf);
  return rc;
}

void hostos_cmis_set_direct(hostos_cmis_module *m, int direct_read, int direct_write) {
  if (!m) return;
  Lock g(m->mu);
  m->direct_rd = direct_read != 0;
  m->direct_wr = direct_write != 0;
}

void hostos_cmis_set_write_hook(hostos_cmis_module *m, hostos_cmis_hook_fn fn, void *ctx) {
  if (!m) return;
  Lock g(m->mu);
  m->hook = fn;
  m->hook_ctx = ctx;
}

// Read when the module leaves low power, so a power-up already under way keeps its old due time.
void hostos_cmis_set_ready_delay(hostos_cmis_module *m, uint64_t ms) {
  if (!m) return;
  Lock g(m->mu);
  m->ready_delay_ms = ms;
}

void hostos_cmis_set_dp_delay(hostos_cmis_module *m, uint64_t ms) {
  if (!m) return;
  Lock g(m->mu);
  m->dp_delay_ms = ms;
}

void hostos_cmis_set_config_outcome(hostos_cmis_module *m, uint8_t lanes, uint8_t status, uint64_t delay_ms) {
  if (!m) return;
  Lock g(m->mu);
  m->cfg_lanes = lanes;
  m->cfg_status = status;
  m->cfg_delay_ms = delay_ms;
}

void hostos_cmis_settle(hostos_cmis_module *m) {
  if (!m) return;
  Lock g(m->mu);
  m->settle();
}

// Does not settle first, so a configuration that is due but not yet applied is missing until the
// next access or hostos_cmis_settle.
uint32_t hostos_cmis_apply_count(hostos_cmis_module *m) {
  if (!m) return 0;
  Lock g(m->mu);
  return m->applies;
}

void hostos_cmis_cdb_set_delay(hostos_cmis_module *m, uint64_t ms) {
  if (!m) return;
  Lock g(m->mu);
  m->cdb_delay_ms = ms;
}

// A count of 0 adds nothing, and a negative skip is taken as 0.
void hostos_cmis_cdb_fail(hostos_cmis_module *m, uint16_t cmd, uint8_t status, int skip, int count) {
  if (!m || count == 0) return;
  Lock g(m->mu);
  m->cdb_faults.add(0, cmd, status, skip < 0 ? 0 : skip, count);
}

void hostos_cmis_cdb_set_header_len(hostos_cmis_module *m, uint8_t len) {
  if (!m) return;
  Lock g(m->mu);
  m->header_len = len;
}

void hostos_cmis_cdb_set_query_reply(hostos_cmis_module *m, const uint8_t *reply, size_t len) {
  if (!m || (!reply && len)) return;
  Lock g(m->mu);
  // Cut to the 120 bytes between byte 136 and the end of the page.
  m->query_reply.assign(reply, reply + std::min<size_t>(len, 120));
}

void hostos_cmis_cdb_get_state(hostos_cmis_module *m, hostos_cmis_cdb_state *out) {
  if (!m || !out) return;
  Lock g(m->mu);
  *out = m->st;
}

// Copies the oldest ids first when cap is too small. With a null ids it returns the number logged
// instead, which lets a caller size its buffer.
size_t hostos_cmis_cdb_commands(hostos_cmis_module *m, uint16_t *ids, size_t cap) {
  if (!m) return 0;
  Lock g(m->mu);
  size_t n = std::min(cap, m->cmd_log.size());
  for (size_t i = 0; i < n && ids; ++i) ids[i] = m->cmd_log[i];
  return ids ? n : m->cmd_log.size();
}

size_t hostos_cmis_cdb_header(hostos_cmis_module *m, uint8_t *out, size_t cap) {
  if (!m) return 0;
  Lock g(m->mu);
  if (out) std::memcpy(out, m->header.data(), std::min(cap, m->header.size()));
  return m->header.size();
}

// The length is what the start command announced, even while blocks are missing; bytes not yet
// received read as zero.
size_t hostos_cmis_cdb_image(hostos_cmis_module *m, uint8_t *out, size_t cap) {
  if (!m) return 0;
  Lock g(m->mu);
  if (out) std::memcpy(out, m->image.data(), std::min(cap, m->image.size()));
  return m->image.size();
}

}  // extern "C"
