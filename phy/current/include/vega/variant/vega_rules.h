/* The current build's interface rules records, their pinned layouts and the older device record: its part of vega/vega_rules.h, included there only. */
#ifndef VEGA_VARIANT_RULES_H
#define VEGA_VARIANT_RULES_H

/* RX quality-check rule of one receive side. */
typedef struct {
  /* The ten one-byte members from here to teardown_retry_fail_max fill offsets 0 to 9, so the
     16-bit snr_threshold lands on 10 with no padding. A byte added among them would move both
     thresholds and trip the layout checks below. */
  uint8_t retry_threshold; /* line side only */
  bool retry;              /* kept in the record only */
  bool pause;
  bool dis;
  bool data_mode_dis;
  bool hist_dis;
  bool hist_data_mode_dis;
  bool full_snr_range;
  uint8_t bringup_retry_pass_max;
  uint8_t teardown_retry_fail_max;
  uint16_t snr_threshold;
  uint16_t teardown_snr_threshold; /* 0: snr_threshold - 1000 is stored */
  bool interrupt_no_teardown;
} vega_lrx_qc_rule_t;

/* RX LOS rule: three 4-bit settings. */
typedef struct {
  /* Three padding bytes follow, because the 32-bit value_lo has to start on a multiple of 4. The
     members run hi, lo, mid, so a positional initializer written in order of significance would
     fill the wrong ones. */
  uint8_t value_hi;
  uint32_t value_lo;
  uint32_t value_mid;
} vega_rx_los_rule_t;

/* One layout serves both receive sides: vega_rules embeds it as hrx and again as lrx. The
   per-entry arrays hold eight elements, as many as invert_chan has bits. */
typedef struct {
  VEGA_SIGNAL_MODE signalling;
  VEGA_DSP_MODE dsp_mode;
  bool gray_mapping;
  bool dfe_precoder_en;
  bool ffe_1g_en;
  /* Preceded by one padding byte: the three flags end at offset 10 and a 16-bit member needs an
     even offset, hence 12. */
  uint16_t ctle_code;
  uint8_t ctle[8];
  VEGA_AFE_TRIM afe_trim;
  /* Eight 4-byte entries cover offsets 28 to 59. This holds only while the enum is stored in 4
     bytes; a compiler option that shrinks enums would break the checks below. */
  VEGA_AFE_TRIM afe_trim_array[8];
  bool vga_tracking_en;
  bool pga_att_en;
  uint8_t invert_chan; /* channel bitmap */
  bool ac_coupling_bypass;
  uint8_t rx_aux;
  /* rx_aux is a single byte at 64, so three bytes of padding come before this record at 68. It
     takes 8 bytes, which puts ppm_tracking at 76. */
  vega_fec_rules_t fec;
  uint32_t ppm_tracking;
  uint16_t ext_param[4];
} vega_interface_rx_rules_t;

/* Embedded twice in vega_rules, as htx and as ltx. Unlike the receive record it starts with a lone
   flag, so three padding bytes precede signalling at offset 4. */
typedef struct {
  bool squelch_lock;
  VEGA_SIGNAL_MODE signalling;
  VEGA_TX_LUT lut_mode;
  bool gray_mapping;
  bool precoder_en;
  uint8_t invert_chan; /* channel bitmap */
  bool const_vpk;
  /* The six arrays from here to inner_eye2 take 16 bytes each and so start at 16, 32, 48, 64, 80
     and 96. Swing and the taps are signed and can hold negative values; the two eye arrays are
     unsigned. */
  int16_t swing[8];
  int16_t pre_tap[8];
  int16_t main_tap[8];
  int16_t post_tap[8];
  uint16_t inner_eye1[8];
  uint16_t inner_eye2[8];
  vega_fec_rules_t fec;
  uint16_t tx_aux;
  /* Starts at 122, straight after tx_aux, and ends at 130. Two tail bytes round the record up to
     132, so that the ltx copy following htx in vega_rules stays aligned to 4. */
  uint16_t ext_param[4];
} vega_interface_tx_rules_t;

typedef struct {
  bool enable;
  bool interrupt_on_timeout;
  /* The two timeouts are separate members with different units. With only the low 4 bits used,
     this one reaches 15 seconds at most: a value of 20 (0x14) would count as 4. The 16-bit
     millisecond member can hold up to 65535. */
  uint8_t timeout_to_lf;        /* seconds, low 4 bits used */
  uint16_t timeout_to_lf_in_ms; /* milliseconds */
  bool timeout_squelch_en;
} vega_hmux_timer_rules_t;

typedef struct {
  VEGA_HMUX mode;
  VEGA_HMUX_SWITCH default_position;
  bool broadcast_enable;
  VEGA_HMUX_PATTERN pattern_sel;
  /* Sits at offset 16: two 4-byte enums, the flag with three bytes of padding, then the pattern
     enum. Its 8 bytes complete the record's 24. */
  vega_hmux_timer_rules_t timer;
} vega_hmux_rules_t;

/* Equals the number of capability members in the record below, an_10gbase_kr to an_400gbase_kr8.
   vega_kran_get_an_ability writes 11 literally for its array and loop, so changing this value
   alone does not resize them. */
#define VEGA_KRAN_AN_TECHNOLOGIES 11

/* Auto-negotiation settings of one side. vega_kran_side_rules_t holds one of these for the host
   and another for the line, so the two sides can differ in mode, master lane and advertised
   technologies. */
typedef struct {
  bool split_die;
  bool enable;
  bool probe;
  bool hmux_rstrt_linkdn;
  VEGA_AN_SURROGATE surrogate;
  VEGA_AN_MODE mode;
  uint16_t retry_threshold;
  /* The channel whose registers hold this side's AN and LT status: the status getters pass it to
     vega_reg_channel_read in place of the HRX number they were called with. In a zeroed record it
     selects channel 0. */
  uint32_t master;
  /* First of eleven consecutive 10-byte records, at offsets 20, 30 and so on to 120. Their order
     matches the slot numbers of vega_kran_get_an_ability, with this one as slot 0, so a reorder
     has to be made in both places. */
  vega_kran_an_capability_t an_10gbase_kr;
  vega_kran_an_capability_t an_25gbase_kr;
  vega_kran_an_capability_t an_40gbase_kr4;
  vega_kran_an_capability_t an_40gbase_cr4;
  vega_kran_an_capability_t an_50gbase_kr;
  /* Slot 5 of the ability array. Mode 0 skips it, while mode 1 reports it together with slot 1,
     an_25gbase_kr. */
  vega_kran_an_capability_t an_50gbase_kr2;
  vega_kran_an_capability_t an_100gbase_kr2;
  vega_kran_an_capability_t an_100gbase_kr4;
  vega_kran_an_capability_t an_100gbase_cr4;
  vega_kran_an_capability_t an_200gbase_kr4;
  /* Slot 10, reported in mode 0 and the only one reported for modes other than 0 and 1. */
  vega_kran_an_capability_t an_400gbase_kr8;
  uint8_t an_pause_ability;
  uint8_t an_remote_fault;
  uint16_t link_time_budget;
  /* Two padding bytes precede it, since link_time_budget ends at 134. The ten words run from 136
     to 175, and ext_value follows at 176. */
  uint32_t ext_word[10];
  uint32_t ext_value;
  uint8_t ext_flag0;
  uint8_t ext_flag1;
} vega_kran_an_rules_t;

/* Link-training settings of one side, stored right behind that side's AN settings. */
typedef struct {
  bool enable;
  bool tune_term;
  VEGA_KRAN_TRAIN clk_src;
  uint16_t retry_threshold;
  /* Eight 16-bit entries at offsets 10 to 25. Being of even size, they let ctle_tune and
     extended_link_time_en fill 26 and 27, and extended_link_time follows at 28 without padding. */
  uint16_t target_snr[8];
  bool ctle_tune;
  bool extended_link_time_en;
  uint16_t extended_link_time;
  uint8_t algorithm;
  uint16_t algorithm_duty_cycle;
  bool ctle_cache;
  bool honor_ieee_link_time;
  bool pam4_fir_scan;
} vega_kran_training_rules_t;

/* Both halves are multiples of 4 in size, so training follows an directly: 184 + 40 = 224 bytes. */
typedef struct {
  vega_kran_an_rules_t an;
  vega_kran_training_rules_t training;
} vega_kran_side_rules_t;

/* Host comes first and line second, while the QC members of vega_rules start with the line side.
   Select a side by member name, not by a common index. */
typedef struct {
  vega_kran_side_rules_t host;
  vega_kran_side_rules_t line;
} vega_kran_rules_t;

/* The complete rule set of one interface, filled by vega_interface_rules_query. It holds its parts
   by value with no pointers among the members declared here, and at 1044 bytes it is small enough
   for the status getters to keep on the stack. */
typedef struct vega_rules {
  vega_operational_mode operational_mode;
  uint32_t ref_clk;   /* kHz */
  uint32_t data_rate; /* kHz; 1250000 selects the 1.25 Gb/s special cases */
  vega_lrx_qc_rule_t lrx_qc;
  vega_lrx_qc_rule_t hrx_qc;
  /* Only the line side has a LOS rule here, although QC rules exist for both receive sides. */
  vega_rx_los_rule_t lrx_los;
  bool show_debug_info;
  uint32_t fw_dwld_timeout; /* ms */
  bool fw_warn_if_mismatched;
  uint32_t vddr_tx;
  bool ieee_demap;
  /* The receive and transmit blocks are ordered host before line, the reverse of lrx_qc and hrx_qc
     above. */
  vega_interface_rx_rules_t hrx;
  vega_interface_rx_rules_t lrx;
  vega_interface_tx_rules_t htx;
  vega_interface_tx_rules_t ltx;
  vega_xbar_rules_t xbar;
  vega_gearbox_rules_t gearbox;
  vega_channels_t channels;
  vega_hmux_rules_t hmux;
  vega_kran_rules_t kran;
  vega_advanced_rules_t advanced;
} vega_rules;

/* The members end at offset 14, so one tail byte makes up 16. These checks turn a changed member,
   order or packing into a build error instead of shifted fields between separately built users of
   the record. */
VEGA_STATIC_ASSERT(sizeof(vega_lrx_qc_rule_t) == 16, "qc rule size");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, retry) == 1, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, pause) == 2, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, dis) == 3, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, data_mode_dis) == 4, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, hist_dis) == 5, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, hist_data_mode_dis) == 6, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, full_snr_range) == 7, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, bringup_retry_pass_max) == 8, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, teardown_retry_fail_max) == 9, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, snr_threshold) == 10, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, teardown_snr_threshold) == 12, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_t, interrupt_no_teardown) == 14, "qc rule layout");

VEGA_STATIC_ASSERT(sizeof(vega_rx_los_rule_t) == 12, "los rule size");
VEGA_STATIC_ASSERT(offsetof(vega_rx_los_rule_t, value_lo) == 4, "los rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_los_rule_t, value_mid) == 8, "los rule layout");

/* 80 bytes up to ext_param plus four 16-bit values give 88. */
VEGA_STATIC_ASSERT(sizeof(vega_interface_rx_rules_t) == 88, "rx rules size");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, dsp_mode) == 4, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, gray_mapping) == 8, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, dfe_precoder_en) == 9, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ffe_1g_en) == 10, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ctle_code) == 12, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ctle) == 14, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, afe_trim) == 24, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, afe_trim_array) == 28, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, vga_tracking_en) == 60, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, pga_att_en) == 61, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, invert_chan) == 62, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ac_coupling_bypass) == 63, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, rx_aux) == 64, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, fec) == 68, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ppm_tracking) == 76, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_rx_rules_t, ext_param) == 80, "rx rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_interface_tx_rules_t) == 132, "tx rules size");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, signalling) == 4, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, lut_mode) == 8, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, gray_mapping) == 12, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, precoder_en) == 13, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, invert_chan) == 14, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, const_vpk) == 15, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, swing) == 16, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, pre_tap) == 32, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, main_tap) == 48, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, post_tap) == 64, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, inner_eye1) == 80, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, inner_eye2) == 96, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, fec) == 112, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, tx_aux) == 120, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_interface_tx_rules_t, ext_param) == 122, "tx rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_hmux_timer_rules_t) == 8, "hmux timer size");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, interrupt_on_timeout) == 1, "hmux timer layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, timeout_to_lf) == 2, "hmux timer layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, timeout_to_lf_in_ms) == 4, "hmux timer layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, timeout_squelch_en) == 6, "hmux timer layout");
VEGA_STATIC_ASSERT(sizeof(vega_hmux_rules_t) == 24, "hmux rules size");

/* The members end at 181 and two tail bytes round this up to 184, the offset at which training
   starts in the side record. */
VEGA_STATIC_ASSERT(sizeof(vega_kran_an_rules_t) == 184, "an rules size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, enable) == 1, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, probe) == 2, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, hmux_rstrt_linkdn) == 3, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, surrogate) == 4, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, mode) == 8, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, retry_threshold) == 12, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, master) == 16, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_10gbase_kr) == 20, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_25gbase_kr) == 30, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_40gbase_kr4) == 40, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_40gbase_cr4) == 50, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_50gbase_kr) == 60, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_50gbase_kr2) == 70, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_100gbase_kr2) == 80, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_100gbase_kr4) == 90, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_100gbase_cr4) == 100, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_200gbase_kr4) == 110, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_400gbase_kr8) == 120, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_pause_ability) == 130, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, an_remote_fault) == 131, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, link_time_budget) == 132, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, ext_word) == 136, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, ext_value) == 176, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, ext_flag0) == 180, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_t, ext_flag1) == 181, "an rules layout");

/* The last member is one byte at 36; three tail bytes follow because clk_src needs 4-byte
   alignment. */
VEGA_STATIC_ASSERT(sizeof(vega_kran_training_rules_t) == 40, "training rules size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, tune_term) == 1, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, clk_src) == 4, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, retry_threshold) == 8, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, target_snr) == 10, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, ctle_tune) == 26, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, extended_link_time_en) == 27, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, extended_link_time) == 28, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, algorithm) == 30, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, algorithm_duty_cycle) == 32, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, ctle_cache) == 34, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, honor_ieee_link_time) == 35, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_t, pam4_fir_scan) == 36, "training rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_kran_side_rules_t) == 224, "kran side size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_side_rules_t, training) == 184, "kran side layout");
VEGA_STATIC_ASSERT(sizeof(vega_kran_rules_t) == 448, "kran size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_rules_t, line) == 224, "kran layout");

/* Any growth of an embedded record moves everything behind it: 4 more bytes in the receive record,
   for example, would shift lrx by 4 and htx by 8. Such a change means updating these offsets along
   with the record's own. */
VEGA_STATIC_ASSERT(sizeof(vega_rules) == 1044, "rules record size");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ref_clk) == 4, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, data_rate) == 8, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, lrx_qc) == 12, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, hrx_qc) == 28, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, lrx_los) == 44, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, show_debug_info) == 56, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, fw_dwld_timeout) == 60, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, fw_warn_if_mismatched) == 64, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, vddr_tx) == 68, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ieee_demap) == 72, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, hrx) == 76, "rules layout");
/* The gap to hrx is one receive record: 76 + 88 = 164. The transmit records follow in the same
   way, 252 + 132 = 384 for ltx. */
VEGA_STATIC_ASSERT(offsetof(vega_rules, lrx) == 164, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, htx) == 252, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ltx) == 384, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, xbar) == 516, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, gearbox) == 548, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, channels) == 552, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, hmux) == 556, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, kran) == 580, "rules layout");
/* 580 + 448 = 1028, leaving 16 bytes for the advanced rules at the end. */
VEGA_STATIC_ASSERT(offsetof(vega_rules, advanced) == 1028, "rules layout");

#endif
