// Signal-integrity defaults of the host's records (with the switches of the RX quality check), the
// autonegotiation fill, and the FEC and autonegotiation updates of a running interface on the simulated retimer.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glue/port.h"
#include "variant/port_kran.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings_ctl.h"
#include "vega_test.h"

namespace {

using vegatest::intf_cfg_for_mode;

// Follows signal-integrity and autonegotiation settings from the host's record into the chip's
// rules and on to a running interface. zerud_update_si_settings fills the record,
// za115050_interface_kran_rules_fill turns a side block into rules, and the update calls compare a
// request with the running rules, write the difference and reactivate. Fields that must stay alone
// are recognised by a sentinel or by comparison with a saved copy. The tests of a running
// interface share port_ and requests_, which up() sets, so up() has to come before an update and
// before the helpers that count requests or look at the cache.
class SiDefaults : public vegatest::VegaTest {
 protected:
  // The file is created under the path that run_path returns, while the library's warning names
  // the bare /misc/scratch path; the tests therefore use both forms.
  static std::string marker() { return vegatest::run_path("/misc/scratch/zerud_qc_disable"); }
  // Whatever file or link an earlier step left is removed first, so its mode and owner do not
  // carry over. The mode is set with chmod because open() applies the umask: under a umask of 022,
  // asking for 0620 would give 0600, and the test of a group-writable marker would test nothing.
  void plant_marker(mode_t mode) {
    const std::string m = marker();
    unlink(m.c_str());
    int fd = open(m.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(m.c_str(), mode), 0);
  }
  // A record full of a sentinel so that what the defaults leave alone shows.
  static zerud_si_settings_wrapper filled(uint32_t port_mode, uint8_t an) {
    // Untouched fields read 0x77, 0x7777 or 0x77777777 depending on their width. The port mode and
    // the AN switch are inputs of the defaults and so are set after the fill.
    zerud_si_settings_wrapper w;
    memset(&w, 0x77, sizeof w);
    w.cfg.port_mode = port_mode;
    w.cfg.line.an_enable = an;
    return w;
  }
};

TEST_F(SiDefaults, ChannelsUpToTheCountAndTheAnSettingsByPortMode) {
  // Five port modes, AN off and on, and nine counts make 90 combinations. For example, port mode 2
  // with AN on and count 3 gives channels 0 to 2 a swing of 4 and a line target SNR of 18000,
  // leaves channels 3 to 7 at the sentinel and sets the budget to 420.
  for (uint32_t port_mode : {0u, 1u, 2u, 3u, 4u}) {
    for (uint8_t an : {0, 1}) {
      for (int count = 0; count <= 8; ++count) {
        SCOPED_TRACE("port_mode " + std::to_string(port_mode) + " an " + std::to_string(an) + " count " +
                     std::to_string(count));
        zerud_si_settings_wrapper w = filled(port_mode, an);
        zerud_update_si_settings(&w, count);
        const zerud_phy_intf_cfg &c = w.cfg;
        for (const zerud_phy_side_cfg *s : {&c.line, &c.host}) {
          // Trim and VGA tracking depend on the port mode alone: modes 0 to 2 set them on both
          // sides, whatever the count, even 0.
          EXPECT_EQ(s->rx_afe_trim, port_mode <= 2 ? 4u : 0x77777777u);
          EXPECT_EQ(s->rx_vga_tracking, port_mode <= 2 ? 1 : 0x77);
          for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(s->chan[i].swing, i < count ? 4u : 0x77777777u);
            EXPECT_EQ(s->chan[i].inner_eye1, i < count ? 1000u : 0x77777777u);
            EXPECT_EQ(s->chan[i].inner_eye2, i < count ? 2000u : 0x77777777u);
            EXPECT_EQ(s->chan[i].pre_tap, 0x77777777u);
          }
        }
        // With AN on, port modes without a budget of their own get an explicit 0, not the
        // sentinel; with AN off the field is not written at all.
        const uint16_t budget = port_mode == 1 ? 450 : port_mode == 2 ? 420 : 0;
        EXPECT_EQ(c.line.tx_lut_mode, an ? 2u : 0x77777777u);
        EXPECT_EQ(c.line.rx_ctle_override, an ? 1 : 0x77);
        EXPECT_EQ(c.line.link_time_budget, an ? budget : 0x7777);
        for (int i = 0; i < 8; ++i) {
          // These need both AN and a channel below the count, and they exist for the line side
          // only; the host's target SNR stays as it was.
          EXPECT_EQ(c.line.rx_ctle[i], an && i < count ? 2 : 0x7777);
          EXPECT_EQ(c.line.chan[i].target_snr, an && i < count ? 18000 : 0x7777);
          EXPECT_EQ(c.host.chan[i].target_snr, 0x7777);
        }
        EXPECT_EQ(c.host.link_time_budget, 0x7777);
        // The quality-check blocks are filled in every combination, also with count 0, and the two
        // sides have different thresholds.
        EXPECT_EQ(c.line_qc.enable, 1);
        EXPECT_EQ(c.line_qc.snr_threshold, 19000);
        EXPECT_EQ(c.host_qc.enable, 1);
        EXPECT_EQ(c.host_qc.snr_threshold, 20000);
        for (uint32_t h : w.header) EXPECT_EQ(h, 0x77777777u);
      }
    }
  }
  EXPECT_EQ(log_count("RX quality check disabled"), 0u);
}

TEST_F(SiDefaults, CountsOutsideTheChannelRecordsAreRefused) {
  // 9 is the first count past the eight channel records. The whole wrapper is compared, so a
  // refused call may not write the quality-check blocks or the trims either.
  for (int count : {9, 300, -1}) {
    zerud_si_settings_wrapper w = filled(1, 1);
    const zerud_si_settings_wrapper before = w;
    zerud_update_si_settings(&w, count);
    EXPECT_EQ(memcmp(&w, &before, sizeof w), 0) << count;
    EXPECT_EQ(log_count("zerud_update_si_settings: [CRITICAL]count " + std::to_string(count) + " out of range 0..8\n"),
              1u);
  }
}

TEST_F(SiDefaults, QualityCheckSwitchedOffBySettingOrBySafeMarkerOnly) {
  // Runs the defaults once and returns whether the quality check came out off. The parameter is
  // the source the warning must name: the setting's key or the marker's path.
  auto qc_off = [&](const std::string &by) {
    hostos_phyhost_log_clear();
    zerud_si_settings_wrapper w = filled(0, 0);
    zerud_update_si_settings(&w, 0);
    // Off means enable and threshold are 0 on both sides. Together with the opposite test below
    // this rejects a half-switched result, such as one side off or a threshold left behind.
    const bool off = w.cfg.line_qc.enable == 0 && w.cfg.host_qc.enable == 0 && w.cfg.line_qc.snr_threshold == 0 &&
                     w.cfg.host_qc.snr_threshold == 0;
    const bool on = w.cfg.line_qc.enable == 1 && w.cfg.line_qc.snr_threshold == 19000 && w.cfg.host_qc.enable == 1 &&
                    w.cfg.host_qc.snr_threshold == 20000;
    EXPECT_TRUE(off || on);
    const size_t warned =
        log_count("zerud_update_si_settings: [WARNING]RX quality check disabled by " + by + "\n");
    EXPECT_EQ(warned, off ? 1u : 0u);
    // The expected warning must be the only line. If the check went off for another source than
    // the one given, the warning would not match and this would fail.
    EXPECT_EQ(logs().size(), warned);
    return off;
  };
  const std::string key = "tarvo.eqo.kq.platform.zerud.qc_disable";
  const std::string path = "/misc/scratch/zerud_qc_disable";

  EXPECT_FALSE(qc_off(key));
  ASSERT_EQ(hostos_settings_set(key.c_str(), "true"), 0);
  EXPECT_TRUE(qc_off(key));
  // The setting stays at "false" from here on, so every switch-off further down is the marker's
  // doing.
  ASSERT_EQ(hostos_settings_set(key.c_str(), "false"), 0);
  EXPECT_FALSE(qc_off(key));

  plant_marker(0600);
  EXPECT_TRUE(qc_off(path));
  // Being readable by others does no harm to the marker; only write permission for group or others
  // makes it ignored.
  plant_marker(0644);
  EXPECT_TRUE(qc_off(path));
  plant_marker(0620);  // group may write it
  EXPECT_FALSE(qc_off(path));
  plant_marker(0602);  // others may write it
  EXPECT_FALSE(qc_off(path));

  // A link under the marker's name is ignored, whatever it points at.
  const std::string m = marker();
  unlink(m.c_str());
  // The target is a regular file with mode 0600 made by this user, which would be accepted under
  // the marker's own name. The link is thus the only reason to refuse it.
  const std::string target = m + ".real";
  int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(symlink(target.c_str(), m.c_str()), 0);
  EXPECT_FALSE(qc_off(path));
  unlink(m.c_str());

  // A directory of that name is not a file.
  ASSERT_EQ(mkdir(m.c_str(), 0700), 0);
  EXPECT_FALSE(qc_off(path));
  // The unlink in plant_marker does not remove a directory, so it has to go here before a marker
  // can be planted again.
  rmdir(m.c_str());

  // Giving a file to another user takes root, so for other users this part is skipped.
  if (geteuid() == 0) {
    // Owned by neither root nor this user.
    plant_marker(0600);
    ASSERT_EQ(chown(m.c_str(), 4242, 4242), 0);
    EXPECT_FALSE(qc_off(path));
    // Only the owner changes between the two calls; the marker counting again shows that ownership
    // alone had ruled it out.
    ASSERT_EQ(chown(m.c_str(), 0, 0), 0);
    EXPECT_TRUE(qc_off(path));
  }
}

// ---- The autonegotiation fill ----

class KranFill : public vegatest::VegaTest {};

// Maps the host's an_type number to its entry in the rules, for example 5 to an_100gbase_kr2 and 6
// to an_100gbase_kr4. The result refers into k, so writing through it changes k. The index is not
// checked: callers stay within 0 to 9. an_50gbase_kr2 has no number here.
vega_kran_an_capability_t &entry_of(vega_kran_side_rules_t &k, uint32_t an_type) {
  vega_kran_an_capability_t *e[] = {&k.an.an_10gbase_kr,   &k.an.an_25gbase_kr,   &k.an.an_40gbase_kr4,
                                    &k.an.an_40gbase_cr4,  &k.an.an_50gbase_kr,   &k.an.an_100gbase_kr2,
                                    &k.an.an_100gbase_kr4, &k.an.an_100gbase_cr4, &k.an.an_200gbase_kr4,
                                    &k.an.an_400gbase_kr8};
  return *e[an_type];
}

TEST_F(KranFill, EveryAbilityAndFecFromTheSideBlock) {
  zerud_phy_port &p = make_port(0, 0);
  vega_rules defaults;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &defaults);
  for (uint32_t an_type = 0; an_type <= 9; ++an_type) {
    // Entries have three FEC slots, 0 to 2. With 3 no slot matches, so the flags of all three must
    // end up cleared.
    for (uint32_t fec = 0; fec <= 3; ++fec) {
      for (int flags = 0; flags < 4; ++flags) {
        SCOPED_TRACE("type " + std::to_string(an_type) + " fec " + std::to_string(fec) + " flags " +
                     std::to_string(flags));
        zerud_phy_side_cfg side{};
        side.an_enable = 1;
        side.an_type = an_type;
        side.an_fec = fec;
        side.an_fec_capable = flags & 1;
        // Bit 0 of flags stands for capable, bit 1 for request. The request is 7 and not 1 to show
        // that any non-zero byte counts as true.
        side.an_fec_request = (flags & 2) ? 7 : 0;
        side.an_advertise = 3;
        side.an_mode = 2;
        side.an_master = 1;
        side.link_time_budget = 450;
        // Every channel gets its own value, so a fill that mixes up the indices or copies channel
        // 0 throughout is caught.
        for (int ch = 0; ch < 8; ++ch) side.chan[ch].target_snr = static_cast<uint16_t>(17000 + ch);
        vega_kran_side_rules_t k = defaults.kran.line;
        // Every FEC flag of the entry set beforehand: the fill clears them (passthrough stays).
        for (auto &f : entry_of(k, an_type).fec) f.capable = f.request = f.passthroughs = true;
        ASSERT_EQ(vega_cur::za115050_interface_kran_rules_fill(&p, 0, 1, &side, &k, 25781250), 0);
        EXPECT_TRUE(k.an.enable);
        EXPECT_EQ(k.an.master, 1u);
        EXPECT_EQ(static_cast<uint32_t>(k.an.mode), 2u);
        EXPECT_EQ(k.an.link_time_budget, 450);
        EXPECT_FALSE(k.an.hmux_rstrt_linkdn);
        // an_retry_threshold is 0 in this side block, and 0 means keep: both thresholds stay at
        // their defaults.
        EXPECT_EQ(k.an.retry_threshold, defaults.kran.line.an.retry_threshold);
        EXPECT_EQ(k.training.retry_threshold, defaults.kran.line.training.retry_threshold);
        EXPECT_TRUE(k.training.enable);
        EXPECT_TRUE(k.training.ctle_tune);
        EXPECT_EQ(k.training.algorithm, 0);
        for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(k.training.target_snr[ch], 17000 + ch);
        const vega_kran_an_capability_t &e = entry_of(k, an_type);
        EXPECT_TRUE(e.advertize);
        for (uint32_t f = 0; f < 3; ++f) {
          EXPECT_EQ(e.fec[f].capable, f == fec && (flags & 1)) << f;
          EXPECT_EQ(e.fec[f].request, f == fec && (flags & 2)) << f;
          EXPECT_TRUE(e.fec[f].passthroughs);
        }
        // The other entries are the defaults'.
        for (uint32_t other = 0; other <= 9; ++other)
          if (other != an_type) {
            EXPECT_EQ(memcmp(&entry_of(k, other), &entry_of(defaults.kran.line, other), sizeof e), 0) << other;
          }
        // No an_type leads to this entry, so the loop above does not reach it and it is compared
        // separately.
        EXPECT_EQ(memcmp(&k.an.an_50gbase_kr2, &defaults.kran.line.an.an_50gbase_kr2, sizeof e), 0);
      }
    }
  }
}

TEST_F(KranFill, RetryThresholdSplitDieAndOff) {
  vega_rules defaults;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &defaults);
  zerud_phy_side_cfg side{};
  side.an_enable = 1;
  // One value of the host goes to two places, the AN and the training threshold.
  side.an_retry_threshold = 9;
  vega_kran_side_rules_t k = defaults.kran.host;
  zerud_phy_port &p0 = make_port(0, 0, 1);
  ASSERT_EQ(vega_cur::za115050_interface_kran_rules_fill(&p0, 0, 0, &side, &k, 25781250), 0);
  EXPECT_EQ(k.an.retry_threshold, 9);
  EXPECT_EQ(k.training.retry_threshold, 9);
  // Board 1 alone does not make a split die; at 25781250 the flag keeps its default.
  EXPECT_EQ(k.an.split_die, defaults.kran.host.an.split_die);

  // Split die: board 1 at 26562500; port 1 also leaves AN off, even when asked for it.
  struct Case {
    int32_t board;
    uint8_t port;
    uint32_t rate;
    uint8_t an;
    bool split, enable;
  } cases[] = {{1, 0, 26562500, 1, true, true},  {1, 1, 26562500, 1, true, false},
               {1, 1, 26562500, 0, true, false}, {0, 1, 26562500, 1, false, true},
               {1, 1, 25781250, 1, false, true}, {1, 0, 26562500, 0, true, false}};
  for (const Case &c : cases) {
    zerud_phy_port &p = make_port(0, c.port, c.board);
    side.an_enable = c.an;
    k = defaults.kran.line;
    // Both flags start out false, so a true found afterwards was set by the fill.
    k.an.enable = false;
    k.an.split_die = false;
    ASSERT_EQ(vega_cur::za115050_interface_kran_rules_fill(&p, c.port, 1, &side, &k, c.rate), 0);
    EXPECT_EQ(k.an.split_die, c.split) << c.board << " " << int(c.port) << " " << c.rate;
    EXPECT_EQ(k.an.enable, c.enable) << c.board << " " << int(c.port) << " " << c.rate;
  }

  // Without AN nothing else moves; an unknown type with AN off is no error.
  zerud_phy_port &p = make_port(0, 0);
  side = zerud_phy_side_cfg{};
  // An an_type of 42 is looked at only when AN is on. The same block first passes with status 0
  // and, once AN is enabled, gives -1.
  side.an_type = 42;
  k = defaults.kran.line;
  ASSERT_EQ(vega_cur::za115050_interface_kran_rules_fill(&p, 0, 1, &side, &k, 25781250), 0);
  EXPECT_EQ(memcmp(&k, &defaults.kran.line, sizeof k), 0);
  side.an_enable = 1;
  EXPECT_EQ(vega_cur::za115050_interface_kran_rules_fill(&p, 0x301, 1, &side, &k, 25781250), -1);
  EXPECT_EQ(log_count("za115050_interface_kran_rules_fill: Die 0x301: Line side Unsupported KR AN type 42\n"), 1u);
  // The type is refused before anything is written: the rules are still the defaults, with the
  // enable flag included.
  EXPECT_EQ(memcmp(&k, &defaults.kran.line, sizeof k), 0);
}

// ---- Updates of a running interface ----

class AnUpdates : public vegatest::VegaTest {
 protected:
  // Interface 0 of port 0 in port mode 1, line AN as given.
  zerud_phy_intf_cfg up(uint8_t an, uint32_t an_fec = 0, uint8_t capable = 1) {
    // Type 6 selects the an_100gbase_kr4 entry that CapabilityStep reads back. Passthrough with
    // RS528 on the line is the running FEC that FecRequest starts from.
    zerud_phy_intf_cfg cfg = intf_cfg_for_mode(1);
    cfg.line.an_enable = an;
    cfg.line.an_type = 6;
    cfg.line.an_fec = an_fec;
    cfg.line.an_fec_capable = capable;
    cfg.line.tx_fec_mode = cfg.line.rx_fec_mode = VEGA_FEC_MODE_PASSTHROUGH;
    cfg.line.tx_fec_type = cfg.line.rx_fec_type = VEGA_FEC_TYPE_RS528;
    port_ = &make_port(0, 0);
    // ASSERT cannot be used in a function that returns a value, so a failed bring-up is recorded
    // here and the code goes on.
    EXPECT_EQ(zerud_phy_interface_init(port_, 0, &cfg), 0);
    // A mark in the cache shows whether an update refreshed it.
    port_->rules_cache[0]->vddr_tx = 0xabcd;
    // The log is cleared and the request count taken last, after the bring-up, so that tests see
    // only what the update itself logs and sends.
    hostos_phyhost_port_log_clear();
    requests_ = hostos_retimer_mbox_request_count(0);
    return cfg;
  }
  // Counts the mailbox requests of one type sent since requests_ was last set. The type sits in
  // bits 16 to 23 of the first word: a word of 0x001e0000 counts as 0x1e. A test with several
  // steps moves requests_ forward itself.
  size_t requests_of(uint32_t type) const {
    size_t n = 0;
    for (size_t i = requests_; i < hostos_retimer_mbox_request_count(0); ++i) {
      uint32_t w[2] = {};
      size_t len = 0;
      hostos_retimer_mbox_request_get(0, i, w, 2, &len);
      n += (w[0] >> 16 & 0xff) == type;
    }
    return n;
  }
  // True once the mark set by up() is gone. It stays true until the mark is planted again.
  bool cache_refreshed() const { return port_->rules_cache[0]->vddr_tx != 0xabcd; }
  // Asks the chip and not the port's cache, so it shows what really runs even when the cache was
  // left alone.
  vega_rules running() {
    vega_rules r;
    EXPECT_EQ(vega_interface_rules_query(0, 0, &r), 0);
    return r;
  }
  std::string last() const { return port_logs().empty() ? "" : port_logs().back().text; }
  zerud_phy_port *port_ = nullptr;
  size_t requests_ = 0;
};

const std::string fec_pre = "zerud_phy_fec_autoneg_update: EVT Inst 0, Port 0:";

TEST_F(AnUpdates, FecRequest) {
  zerud_phy_intf_cfg cfg = up(0);
  // This flag makes the call compare FEC mode and type and not the autonegotiation settings.
  cfg.fec_update = 1;
  // Equal to what runs: the warning with the eight numbers, no reactivation.
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), fec_pre +
                        "Warning: ignore FEC update request,TX-req-FEC mode 1, TX-hw-FEC mode 1,TX-req-FEC Type 1, "
                        "TX-hw-FEC Type 1,RX-req-FEC mode 1, RX-hw-FEC mode 1,RX-req-FEC Tyep 1, RX-hw-FEC Type 1 \n");
  EXPECT_EQ(requests_of(0x1e), 0u);

  // A different FEC: written on both line sides, reactivated, the cache left alone.
  cfg.line.tx_fec_mode = VEGA_FEC_MODE_ENCODE;
  cfg.line.rx_fec_mode = VEGA_FEC_MODE_DECODE;
  cfg.line.tx_fec_type = cfg.line.rx_fec_type = VEGA_FEC_TYPE_RS544;
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  // 0x1e carries the changed rules, one request for line TX and one for line RX; 0x20 is the
  // reactivation.
  EXPECT_EQ(requests_of(0x1e), 2u);
  EXPECT_EQ(requests_of(0x20), 1u);
  EXPECT_FALSE(cache_refreshed());
  const vega_rules r = running();
  EXPECT_EQ(r.ltx.fec.mode, VEGA_FEC_MODE_ENCODE);
  EXPECT_EQ(r.lrx.fec.mode, VEGA_FEC_MODE_DECODE);
  EXPECT_EQ(r.ltx.fec.type, VEGA_FEC_TYPE_RS544);
  EXPECT_EQ(r.lrx.fec.type, VEGA_FEC_TYPE_RS544);
  EXPECT_EQ(r.hrx.fec.type, VEGA_FEC_TYPE_FIRECODE);  // the host side is not the request's

  // No interface, a failed query.
  cfg.host.rx_lanes = 0;
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), -1);
  EXPECT_EQ(last(), fec_pre + "ERROR: unknown HRx channel, skip fec update, instane 0, port 0 \n");
  cfg.host.rx_lanes = 0x0f;
  // 0x26 is the request behind vega_interface_rules_query. Without the running rules there is
  // nothing to compare with, so the update stops there.
  hostos_retimer_mbox_fault(0, 0x26, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_NE(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), fec_pre + "ERROR: API vega_interface_rules_query, skip fec update\n");
  EXPECT_FALSE(cache_refreshed());
}

TEST_F(AnUpdates, AnSwitchedOff) {
  // Training runs: the line settings and a reactivation, the cache refreshed.
  zerud_phy_intf_cfg cfg = up(1);
  cfg.line.an_enable = 0;
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(requests_of(0x20), 1u);
  EXPECT_TRUE(cache_refreshed());
  vega_rules r = running();
  EXPECT_FALSE(r.kran.line.an.enable);
  EXPECT_FALSE(r.kran.line.training.enable);

  // Already off: both warnings, nothing sent, the cache refreshed all the same.
  port_->rules_cache[0]->vddr_tx = 0xabcd;
  hostos_phyhost_port_log_clear();
  requests_ = hostos_retimer_mbox_request_count(0);
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  const auto lines = port_logs();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, fec_pre + "Warning: fec-an update request, AN is disabled \n");
  EXPECT_EQ(lines[1].text, fec_pre + "Warning: skip fec-an update, AN is already disabled \n");
  EXPECT_EQ(requests_of(0x1e), 0u);
  EXPECT_TRUE(cache_refreshed());
}

TEST_F(AnUpdates, AnSwitchedOnWhileNotRunning) {
  zerud_phy_intf_cfg cfg = up(0);
  cfg.line.an_enable = 1;
  // 10 is the first type past the table. The fill fails before anything is sent, and its status
  // comes back to the caller.
  cfg.line.an_type = 10;
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), -1);
  EXPECT_EQ(last(), fec_pre + "ERROR: fec-an update, kran_rules_fill error, status -1 \n");
  EXPECT_EQ(requests_of(0x1e), 0u);
  EXPECT_FALSE(cache_refreshed());

  // Type 5 with FEC 2 must end up in slot 2 of an_100gbase_kr2, which is where the request flag is
  // looked for below.
  cfg.line.an_type = 5;
  cfg.line.an_fec = 2;
  cfg.line.an_fec_request = 1;
  EXPECT_EQ(zerud_phy_fec_autoneg_update(port_, &cfg), 0);
  EXPECT_TRUE(cache_refreshed());
  const vega_rules r = running();
  EXPECT_TRUE(r.kran.line.an.enable);
  EXPECT_TRUE(r.kran.line.training.enable);
  EXPECT_TRUE(r.kran.line.an.an_100gbase_kr2.fec[2].request);
  // The line settings of an AN update went out with the rules (the QC words come back through their own path).
  EXPECT_TRUE(port_->rules_cache[0]->lrx_qc.dis);
  EXPECT_EQ(port_->rules_cache[0]->lrx_qc.snr_threshold, 17000);
}

TEST_F(AnUpdates, CapabilityStep) {
  const std::string caps = "za115050_get_kran_capability: EVT Inst 0, Port 0:";
  // up_fec and up_capable describe the interface as it is brought up, with type 6; the fields from
  // an_type to request are the later update. enters is the number of reactivations expected. The
  // cache is refreshed in the ignored cases too, and even after a failed reactivation; only the
  // unknown type leaves it alone.
  struct Case {
    const char *what;
    uint32_t up_fec;
    uint8_t up_capable;
    uint32_t an_type, an_fec;
    uint8_t capable, request;
    bool fail_reactivation;
    int rc;  // 1: non-zero
    const char *last;
    size_t enters;
    bool refreshed;
  } cases[] = {
      {"unknown type", 0, 1, 12, 0, 1, 0, false, -1, "ERROR: fec-an update request, unknown kran_caps \n", 0, false},
      {"off and not requested", 0, 0, 6, 0, 0, 0, false, 0,
       "Warning: Ignore FEC update, capability match, requested FEC is disable and Configured is also disable \n", 0,
       true},
      {"equal FEC", 0, 1, 6, 0, 1, 0, false, 0,
       "Warning: Ignore FEC update, capability match, requested FEC-type,0,configured,0 \n", 0, true},
      {"RS544 over FIRECODE", 0, 1, 6, 2, 1, 1, false, 0, "SUCCESS: interface reint,DIE 0, hrx_channel 0 \n", 1, true},
      {"failing reactivation", 0, 1, 6, 2, 1, 1, true, 1, "ERROR: FEC-AN update request failed \n", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zerud_phy_intf_cfg cfg = up(1, c.up_fec, c.up_capable);
    cfg.line.an_type = c.an_type;
    cfg.line.an_fec = c.an_fec;
    cfg.line.an_fec_capable = c.capable;
    cfg.line.an_fec_request = c.request;
    if (c.fail_reactivation) hostos_retimer_mbox_fault(0, 0x20, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
    const int rc = zerud_phy_fec_autoneg_update(port_, &cfg);
    // The failing reactivation passes on a status from further down, so only non-zero is required;
    // the other cases have exact values.
    if (c.rc == 1) {
      EXPECT_NE(rc, 0);
    } else {
      EXPECT_EQ(rc, c.rc);
    }
    const auto lines = port_logs();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, caps + "Line side, get kran_capability, user set kran_capabilities " +
                                 std::to_string(c.an_type) + " \n");
    ASSERT_GE(lines.size(), 2u);
    // Only types above 9 take the error text, and 12 is the only such type in the table; the other
    // rows all use 6, so both numbers are written out.
    EXPECT_EQ(lines[1].text, caps + (c.an_type > 9 ? "ERROR: get vega AN capabilities failed, is_line_side[1], user set "
                                                     "an_type 12 \n"
                                                   : "vega AN capabilities match, is_line_side[1], user set an_type 6 \n"));
    // The closing line does not come from the same function in every case, so the name before the
    // first colon is cut off and the rest compared.
    const std::string &tail = lines.back().text;
    EXPECT_EQ(tail.substr(tail.find(':') + 1), std::string(" EVT Inst 0, Port 0:") + c.last);
    // The number of reactivation requests is left unchecked when the reactivation is made to fail.
    if (!c.fail_reactivation) {
      EXPECT_EQ(requests_of(0x20), c.enters);
    }
    EXPECT_EQ(cache_refreshed(), c.refreshed);
    if (c.enters) {
      const vega_rules r = running();
      const vega_kran_an_capability_t &e = r.kran.line.an.an_100gbase_kr4;
      // The old FIRECODE slot 0 must be cleared as well as RS544 slot 2 set; otherwise both would
      // be advertised.
      EXPECT_FALSE(e.fec[0].capable);
      EXPECT_FALSE(e.fec[0].request);
      EXPECT_TRUE(e.fec[2].capable);
      EXPECT_TRUE(e.fec[2].request);
    }
    zerud_phy_intf_cfg all = intf_cfg_for_mode(1, 0xff);
    // The interface is taken down so that the next case can bring it up with its own FEC.
    zerud_phy_interface_disable(port_, &all);
  }
}

TEST_F(AnUpdates, AutonegUpdate) {
  const std::string pre = "zerud_phy_autoneg_update: EVT Inst 0, Port 0:";
  zerud_phy_intf_cfg cfg = up(1);
  // The same byte: ignored.
  EXPECT_EQ(zerud_phy_autoneg_update(port_, &cfg), 0);
  // The text says ERROR, yet the status is 0: a request that changes nothing is not a failure.
  EXPECT_EQ(last(), pre + "ERROR: Ignore autoneg update requested  1 configured 1\n");
  EXPECT_EQ(requests_of(0x1e), 0u);

  // 2 against a running 0 and then against a running 1: both count as a change, the rules get 1.
  cfg = up(0);
  // The request byte is compared as it is, not as true or false. 2 therefore differs from a
  // running 1 as well, and repeating the call updates again.
  cfg.line.an_enable = 2;
  EXPECT_EQ(zerud_phy_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), pre + "Success : autoneg updated, requested 2, configured 0\n");
  EXPECT_EQ(zerud_phy_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), pre + "Success : autoneg updated, requested 2, configured 1\n");
  vega_rules r = running();
  uint8_t byte;
  // The byte is copied out raw because a comparison as bool could hide a stored 2.
  memcpy(&byte, &r.kran.line.an.enable, 1);
  EXPECT_EQ(byte, 1);
  EXPECT_TRUE(r.kran.line.training.enable);
  EXPECT_TRUE(r.kran.line.training.ctle_tune);
  // Unlike zerud_phy_fec_autoneg_update, this call does not refresh the cached rules.
  EXPECT_FALSE(cache_refreshed());

  // The first call failing: all three still run, the OR is returned.
  requests_ = hostos_retimer_mbox_request_count(0);
  cfg.line.an_enable = 0;
  hostos_retimer_mbox_fault(0, 0x1e, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_NE(zerud_phy_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), pre + "ERROR: autoneg !updated, requested 0, configured 1\n");
  // The two rule writes and the one reactivation all went out although the first write failed; its
  // error still reaches the caller.
  EXPECT_EQ(requests_of(0x1e), 2u);
  EXPECT_EQ(requests_of(0x20), 1u);
  EXPECT_FALSE(cache_refreshed());

  // No interface: -1 without a word; a failed query.
  hostos_phyhost_port_log_clear();
  cfg.host.rx_lanes = 0;
  EXPECT_EQ(zerud_phy_autoneg_update(port_, &cfg), -1);
  EXPECT_TRUE(port_logs().empty());
  cfg.host.rx_lanes = 0x0f;
  hostos_retimer_mbox_fault(0, 0x26, HOSTOS_RETIMER_MBOX_WRONG_TYPE, 0x99, 1);
  EXPECT_NE(zerud_phy_autoneg_update(port_, &cfg), 0);
  EXPECT_EQ(last(), pre + "ERROR: API vega_interface_rules_query, skip autoneg update \n");
}

TEST_F(AnUpdates, AutonegSiSettings) {
  vega_rules r;
  vega_interface_rules_set_default(1, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &r);
  r.data_rate = 26562500;
  // The two masks share no lane, lanes 0 and 2 for TX and 1 and 3 for RX, so using the wrong mask
  // shows in the loop below.
  r.channels.ltx = 0x05;
  r.channels.lrx = 0x0a;
  zerud_phy_intf_cfg cfg = intf_cfg_for_mode(0);
  cfg.line.an_enable = 1;
  cfg.line.rx_ctle_override = 1;
  cfg.line.tx_lut_mode = 3;
  cfg.line.rx_ctle_code = 11;
  cfg.host.rx_ctle_code = 12;
  // The values do not fit the rule's field: 0x10002 for lane 2 must arrive as 2, with the upper
  // part dropped.
  for (int ch = 0; ch < 8; ++ch) cfg.line.chan[ch].pre_tap = 0x10000u + static_cast<uint32_t>(ch);
  const vega_rules before = r;
  // Port 1 of board 1 at 26562500 is the split-die case: AN ends up off although the record asks
  // for it, while training stays on.
  zerud_phy_port &p = make_port(0, 1, 1);
  zerud_phy_update_autoneg_si_settings(&p, &cfg, &r);
  EXPECT_TRUE(r.kran.line.an.split_die);
  EXPECT_FALSE(r.kran.line.an.enable);
  EXPECT_TRUE(r.kran.line.training.enable);
  // With AN requested the line's quality check is disabled and given its own threshold of 17000,
  // even here where the split die keeps AN itself off.
  EXPECT_EQ(r.lrx_qc.snr_threshold, 17000);
  EXPECT_EQ(r.lrx_qc.bringup_retry_pass_max, 1);
  EXPECT_TRUE(r.lrx_qc.dis);
  EXPECT_TRUE(r.lrx_qc.data_mode_dis);
  EXPECT_FALSE(r.lrx_qc.pause);
  EXPECT_EQ(r.ltx.lut_mode, VEGA_TX_LUT_7TAP_LUT);
  EXPECT_EQ(r.lrx.ctle_code, 11);
  EXPECT_EQ(r.hrx.ctle_code, 12);
  EXPECT_EQ(static_cast<uint32_t>(r.lrx.afe_trim), 4u);
  for (int ch = 0; ch < 8; ++ch) {
    // Lanes outside the mask keep the value from before: lane 2 gets pre_tap 2, while lane 1 is
    // unchanged on TX but gets its CTLE value on RX.
    EXPECT_EQ(r.ltx.pre_tap[ch], (0x05 >> ch) & 1 ? ch : before.ltx.pre_tap[ch]) << ch;
    EXPECT_EQ(r.lrx.ctle[ch], (0x0a >> ch) & 1 ? 2 : before.lrx.ctle[ch]) << ch;
  }
  // Port 0 of the same board keeps AN on; AN off switches the QC words the other way.
  zerud_phy_port &q = make_port(0, 0, 1);
  // The call changes the rules in place, so each run starts again from the saved copy.
  r = before;
  zerud_phy_update_autoneg_si_settings(&q, &cfg, &r);
  EXPECT_TRUE(r.kran.line.an.enable);
  cfg.line.an_enable = 0;
  r = before;
  zerud_phy_update_autoneg_si_settings(&q, &cfg, &r);
  EXPECT_FALSE(r.kran.line.an.enable);
  EXPECT_FALSE(r.lrx_qc.dis);
  // With AN off the threshold of 17000 must not appear; the value the rules came with stays.
  EXPECT_EQ(r.lrx_qc.snr_threshold, before.lrx_qc.snr_threshold);
}

}  // namespace
