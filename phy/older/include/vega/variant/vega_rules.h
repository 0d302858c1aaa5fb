/* The older build's interface rules records, their pinned layouts and the older device record (libvegaphy_v0): its part of vega/vega_rules.h, included there only. */
#ifndef VEGA_VARIANT_RULES_H
#define VEGA_VARIANT_RULES_H

/* The older build has its own hitless-mux record: no squelch
 * flag, no milliseconds, the whole byte of seconds. */
typedef struct {
  /* Lands in bit 8 of the rules register and enable in bit 9; pack() and unpack() move each flag
     by name, so the order here need not follow the register. */
  bool interrupt_on_timeout;
  bool enable;
  /* Fills the register's low byte exactly, so no value is cut off when it is packed. */
  uint8_t timeout_to_lf; /* seconds, 0-255 */
} vega_hmux_timer_rules_v0_t;

/* The unpacked form of the hitless-mux register word. The selectors are full enums here but get
   only four bits each in the register. */
typedef struct {
  VEGA_HMUX mode;
  VEGA_HMUX_SWITCH default_position;
  bool broadcast_enable;
  VEGA_HMUX_PATTERN pattern_sel;
  vega_hmux_timer_rules_v0_t timer;
} vega_hmux_rules_v0_t;

/* The unversioned names resolve to the older records, so shared code such as the mux prints
   compiles against this layout without naming a version. */
typedef vega_hmux_timer_rules_v0_t vega_hmux_timer_rules_t;
typedef vega_hmux_rules_v0_t vega_hmux_rules_t;

/* The older build's interface record (692 bytes). Its parts are the older ones; the public names are those its
 * hosts use. */
typedef struct {
  /* The four flags share one register word with the two thresholds that are cut to 5 and 7 bits;
     snr_threshold has a register of its own. */
  bool retry;
  bool pause;
  bool dis;
  bool data_mode_dis;
  /* Larger values lose their upper bits when packed: 33 would arrive as 1. */
  uint32_t ber_threshold;    /* low 5 bits: 6 = 1e-2, 10 = 1e-3, 13 = 1e-4, 16 = 1e-5 */
  uint16_t snr_threshold;
  /* The 7-bit field can carry up to 127, so the mask alone does not hold the value to 100 percent. */
  uint32_t slicer_err_limit; /* percent, low 7 bits */
} vega_lrx_qc_rule_v0;

/* Receive settings for one whole side of an interface. Apart from ctle and invert_chan, a setting
   here applies to the side's channels together; the device record keeps a separate entry per
   channel instead. */
typedef struct {
  VEGA_SIGNAL_MODE signalling;
  VEGA_DSP_MODE dsp_mode;
  bool gray_mapping;
  bool dfe_precoder_en;
  uint16_t ctle_code; /* not 0: used (and stored into ctle) for every channel of the side */
  /* Per-channel values, which count only while ctle_code is 0; a nonzero ctle_code replaces them. */
  uint8_t ctle[8];
  VEGA_AFE_TRIM afe_trim;
  bool vga_tracking_en;
  /* One bit for each of the eight channels, where the device record has a bool in each channel
     entry. Converting between the two means gathering bits, not copying the field. */
  uint8_t invert_chan; /* channel bitmap */
  bool ac_coupling_bypass;
  vega_fec_rules_t fec;
} vega_rx_rules_v0;

/* Transmit settings for one side. Modes and flags are shared by the side, while swing, taps and
   inner-eye values are arrays with one entry per channel. */
typedef struct {
  bool squelch_lock;
  VEGA_SIGNAL_MODE signalling;
  VEGA_TX_LUT lut_mode;
  bool gray_mapping;
  bool precoder_en;
  uint8_t invert_chan; /* channel bitmap */
  bool const_vpk;
  /* A signed 16-bit value per channel. The device record's swing is a 32-bit step number, so the
     types and the scales must not be assumed to match. */
  int16_t swing[8];
  int16_t pre_tap[8];
  int16_t main_tap[8];
  int16_t post_tap[8];
  /* The inner-eye values are unsigned, unlike the taps before them, which can be negative. */
  uint16_t inner_eye1[8];
  uint16_t inner_eye2[8];
  vega_fec_rules_t fec;
} vega_tx_rules_v0;

/* Auto-negotiation settings for one side, host or line. The abilities are separate named records
   rather than an array, so code that walks them depends on their declared order. */
typedef struct {
  bool enable;
  /* The value 0 is the IEEE mode, the only one in which vega_kran_get_an_ability() fills its list. */
  VEGA_AN_MODE mode;
  uint16_t retry_threshold;
  uint32_t master;
  /* First of eight ability records of 10 bytes each. Their order is also the order of the flags
     that vega_kran_get_an_ability() returns, so reordering them changes what its callers read. */
  vega_kran_an_capability_t an_10gbase_kr;
  vega_kran_an_capability_t an_25gbase_kr;
  vega_kran_an_capability_t an_40gbase_kr4;
  vega_kran_an_capability_t an_40gbase_cr4;
  vega_kran_an_capability_t an_50gbase_kr;
  vega_kran_an_capability_t an_100gbase_kr2;
  vega_kran_an_capability_t an_100gbase_kr4;
  vega_kran_an_capability_t an_200gbase_kr4;
  uint8_t an_pause_ability;
  uint8_t an_remote_fault;
} vega_kran_an_rules_v0;

/* Must agree with the number of ability records above and with the 8-entry list of
   vega_kran_get_an_ability(). Nothing derives it from the struct. */
#define VEGA_KRAN_AN_TECHNOLOGIES_V0 8

/* Link-training settings for one side, kept apart from auto-negotiation with an enable and a retry
   threshold of their own. */
typedef struct {
  bool enable;
  VEGA_KRAN_TRAIN clk_src;
  uint16_t retry_threshold;
  uint16_t target_snr[8];
} vega_kran_training_rules_v0;

/* Everything for one side. An interface record holds two of these, and a getter's side argument
   picks between them. */
typedef struct {
  vega_kran_an_rules_v0 an;
  vega_kran_training_rules_v0 training;
} vega_kran_rules_v0;

/* The advanced record has no older form of its own, so a change to the shared type changes both
   the interface and the device record. The size checks below would catch a change in its size. */
typedef vega_advanced_rules_t vega_advanced_rules_v0;

/* One interface with its host and line sides, as used by the rules calls. The struct tag matches
   the typedef name, so C code can also write struct vega_rules. */
typedef struct vega_rules {
  vega_operational_mode operational_mode;
  uint32_t ref_clk;   /* kHz */
  uint32_t data_rate; /* kHz; 1250000 selects the 1.25 Gb/s special cases */
  vega_lrx_qc_rule_v0 lrx_qc;
  /* A single byte followed by a 4-byte field, so three padding bytes follow it. They hold no
     setting; a bytewise comparison of two records could differ there. */
  bool show_debug_info;
  uint32_t fw_dwld_timeout; /* ms */
  bool fw_warn_if_mismatched;
  uint32_t vddr_tx;
  bool ieee_demap;
  /* Host comes before line in this record; the device record places line first. Copy by name,
     never as one block. */
  vega_rx_rules_v0 hrx;
  vega_rx_rules_v0 lrx;
  vega_tx_rules_v0 htx;
  vega_tx_rules_v0 ltx;
  vega_xbar_rules_t xbar;
  /* Neither gearbox nor channels has a counterpart in the device record, so a conversion has to
     supply them from elsewhere. */
  vega_gearbox_rules_t gearbox;
  vega_channels_t channels;
  vega_hmux_rules_v0_t hmux;
  /* An unnamed struct that only groups the two sides as kran.host and kran.line. Both have the
     same type, so one routine can serve either through a pointer. */
  struct {
    vega_kran_rules_v0 host;
    vega_kran_rules_v0 line;
  } kran;
  vega_advanced_rules_v0 advanced;
} vega_rules;

/* From here on the plain names stand for the older types, and hosts and shared sources use those.
   Renaming a v0 type must keep these aliases. */
typedef vega_rules vega_rules_v0;
typedef vega_lrx_qc_rule_v0 vega_lrx_qc_rule_t;
typedef vega_rx_rules_v0 vega_interface_rx_rules_t;
typedef vega_tx_rules_v0 vega_interface_tx_rules_t;
typedef vega_kran_rules_v0 vega_kran_rules_t;

/* The checks from here on stop the build when a field is added, moved or retyped, instead of
   letting a host and the library disagree about where a value lies. */
VEGA_STATIC_ASSERT(sizeof(vega_hmux_timer_rules_t) == 3, "hmux timer size");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, enable) == 1, "hmux timer layout");
VEGA_STATIC_ASSERT(offsetof(vega_hmux_timer_rules_t, timeout_to_lf) == 2, "hmux timer layout");
/* The three enums and the padded bool take 16 bytes and the timer 3; one byte of tail padding
   restores 4-byte alignment. */
VEGA_STATIC_ASSERT(sizeof(vega_hmux_rules_t) == 20, "hmux rules size");

VEGA_STATIC_ASSERT(sizeof(vega_lrx_qc_rule_v0) == 16, "qc rule size");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, pause) == 1, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, dis) == 2, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, data_mode_dis) == 3, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, ber_threshold) == 4, "qc rule layout");
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, snr_threshold) == 8, "qc rule layout");
/* snr_threshold ends at byte 10, so two padding bytes come before this 4-byte field. */
VEGA_STATIC_ASSERT(offsetof(vega_lrx_qc_rule_v0, slicer_err_limit) == 12, "qc rule layout");

VEGA_STATIC_ASSERT(sizeof(vega_rx_rules_v0) == 36, "rx rules size");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, dsp_mode) == 4, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, gray_mapping) == 8, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, dfe_precoder_en) == 9, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, ctle_code) == 10, "rx rules layout");
/* ctle_code fills bytes 10 and 11, which lets the array follow with no gap. */
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, ctle) == 12, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, afe_trim) == 20, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, vga_tracking_en) == 24, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, invert_chan) == 25, "rx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, ac_coupling_bypass) == 26, "rx rules layout");
/* The last flag ends at byte 27; one padding byte aligns fec, whose 8 bytes complete the 36. */
VEGA_STATIC_ASSERT(offsetof(vega_rx_rules_v0, fec) == 28, "rx rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_tx_rules_v0) == 120, "tx rules size");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, signalling) == 4, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, lut_mode) == 8, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, gray_mapping) == 12, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, precoder_en) == 13, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, invert_chan) == 14, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, const_vpk) == 15, "tx rules layout");
/* Six arrays of eight 16-bit values follow, 16 bytes apiece: 16 + 6 * 16 = 112, where fec begins. */
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, swing) == 16, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, pre_tap) == 32, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, main_tap) == 48, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, post_tap) == 64, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, inner_eye1) == 80, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, inner_eye2) == 96, "tx rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_rules_v0, fec) == 112, "tx rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_kran_an_rules_v0) == 100, "an rules size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, mode) == 4, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, retry_threshold) == 8, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, master) == 12, "an rules layout");
/* Each ability record is 10 bytes, so the eight run from 16 to 95. A size change in the shared
   ability type shows up first at the next offset, 26. */
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_10gbase_kr) == 16, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_25gbase_kr) == 26, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_40gbase_kr4) == 36, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_40gbase_cr4) == 46, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_50gbase_kr) == 56, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_100gbase_kr2) == 66, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_100gbase_kr4) == 76, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_200gbase_kr4) == 86, "an rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_pause_ability) == 96, "an rules layout");
/* This byte ends at 98; two bytes of tail padding bring the record to 100, a multiple of 4. */
VEGA_STATIC_ASSERT(offsetof(vega_kran_an_rules_v0, an_remote_fault) == 97, "an rules layout");
VEGA_STATIC_ASSERT(sizeof(vega_kran_training_rules_v0) == 28, "training rules size");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_v0, clk_src) == 4, "training rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_v0, retry_threshold) == 8, "training rules layout");
/* Eight 16-bit targets take bytes 10-25, and two padding bytes round the record to 28. */
VEGA_STATIC_ASSERT(offsetof(vega_kran_training_rules_v0, target_snr) == 10, "training rules layout");
VEGA_STATIC_ASSERT(sizeof(vega_kran_rules_v0) == 128, "kran side size");
/* The two parts meet without a gap: 100 + 28 = 128. */
VEGA_STATIC_ASSERT(offsetof(vega_kran_rules_v0, training) == 100, "kran side layout");

VEGA_STATIC_ASSERT(sizeof(vega_rules) == 692, "rules record size");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ref_clk) == 4, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, data_rate) == 8, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, lrx_qc) == 12, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, show_debug_info) == 28, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, fw_dwld_timeout) == 32, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, fw_warn_if_mismatched) == 36, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, vddr_tx) == 40, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ieee_demap) == 44, "rules layout");
/* Four side records follow back to back: 48 + 36 = 84, 84 + 36 = 120, 120 + 120 = 240, and 240 +
   120 = 360 for xbar. */
VEGA_STATIC_ASSERT(offsetof(vega_rules, hrx) == 48, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, lrx) == 84, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, htx) == 120, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, ltx) == 240, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, xbar) == 360, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, gearbox) == 392, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, channels) == 396, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, hmux) == 400, "rules layout");
/* hmux ends at 400 + 20 = 420, and two sides of 128 bytes lead to advanced at 676. Its 16 bytes
   complete the 692. */
VEGA_STATIC_ASSERT(offsetof(vega_rules, kran.host) == 420, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, kran.line) == 548, "rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rules, advanced) == 676, "rules layout");

/* The older build's device record: a whole die, one RX and one TX entry per channel and side, brought up with
 * vega_init and vega_enter_operational_state. Natural alignment, pinned below. */
typedef struct {
  /* One receive channel of the device record. It holds what the interface record keeps once per
     side, so channels of a side can be given different values here. */
  VEGA_SIGNAL_MODE signalling;
  VEGA_DSP_MODE dsp_mode;
  bool gray_mapping;
  bool dfe_precoder_en;
  /* The only equalizer code in a channel entry; there is no per-channel array beside it as in the
     interface record. */
  uint16_t ctle_code;
  bool invert; /* this channel */
  VEGA_AFE_TRIM afe_trim;
  bool vga_tracking_en;
  bool ac_coupling_bypass;
  vega_fec_rules_t fec;
} vega_rx_chan_rules_v0;

/* One transmit channel of the device record, with single values where the interface record has
   arrays of eight. */
typedef struct {
  bool squelch_lock;
  VEGA_SIGNAL_MODE signalling;
  VEGA_TX_LUT lut_mode;
  bool gray_mapping;
  bool precoder_en;
  bool invert; /* this channel */
  bool const_vpk;
  /* An index, not a percentage: 0 stands for 60 % and 6 for 120 %. */
  uint32_t swing; /* 0-6: 60 % to 120 % */
  int16_t pre_tap;
  int16_t main_tap;
  int16_t post_tap;
  uint16_t inner_eye1;
  uint16_t inner_eye2;
  vega_fec_rules_t fec;
} vega_tx_chan_rules_v0;

/* Settings for a whole die. vega_init() starts the die from it, then
   vega_enter_operational_state() converts it to an interface record and programs that. It carries
   no auto-negotiation or training rules. */
typedef struct {
  /* One more than the code read from the chip, so code 1 gives 2; 0 is left for codes that are not
     known. With 2, device_first_host_channel() starts the host entries at 4. */
  uint32_t package; /* 0 unmapped, 1 retimer, 2 dual-die reverse gearbox, 3 16-channel dual-die */
  vega_operational_mode operational_mode;
  /* Has no field of the same name in the interface record. */
  uint32_t ref_clk_mode; /* 0: local reference clock */
  uint32_t ref_clk;      /* kHz */
  uint32_t data_rate;    /* kBd/s */
  vega_lrx_qc_rule_v0 lrx_qc;
  bool show_debug_info;
  uint32_t fw_dwld_timeout; /* ms */
  uint32_t vddr_tx;
  /* These two flags sit together here but are apart, and in the other order, in the interface
     record. The leading fields of the two records therefore cannot be copied as a block. */
  bool ieee_demap;
  bool fw_warn_if_mismatched;
  /* Indexed by channel within the side, line entries first. */
  vega_rx_chan_rules_v0 lrx[8];
  /* On package 2 only entries 4-7 are in use on the host side, here and in htx; the defaults leave
     entries 0-3 zero. */
  vega_rx_chan_rules_v0 hrx[8];
  vega_tx_chan_rules_v0 ltx[8];
  vega_tx_chan_rules_v0 htx[8];
  vega_xbar_rules_t xbar;
  vega_hmux_rules_v0_t hmux;
  vega_advanced_rules_v0 advanced;
} vega_device_rules_v0;

VEGA_STATIC_ASSERT(sizeof(vega_rx_chan_rules_v0) == 32, "rx channel rules size");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, dsp_mode) == 4, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, gray_mapping) == 8, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, dfe_precoder_en) == 9, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, ctle_code) == 10, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, invert) == 12, "rx channel rules layout");
/* invert takes byte 12 alone, and three padding bytes align the enum to 16. */
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, afe_trim) == 16, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, vga_tracking_en) == 20, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, ac_coupling_bypass) == 21, "rx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_rx_chan_rules_v0, fec) == 24, "rx channel rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_tx_chan_rules_v0) == 40, "tx channel rules size");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, signalling) == 4, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, lut_mode) == 8, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, gray_mapping) == 12, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, precoder_en) == 13, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, invert) == 14, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, const_vpk) == 15, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, swing) == 16, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, pre_tap) == 20, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, main_tap) == 22, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, post_tap) == 24, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, inner_eye1) == 26, "tx channel rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, inner_eye2) == 28, "tx channel rules layout");
/* The five 16-bit values end at byte 30; two padding bytes align fec, and its 8 bytes give 40. */
VEGA_STATIC_ASSERT(offsetof(vega_tx_chan_rules_v0, fec) == 32, "tx channel rules layout");

VEGA_STATIC_ASSERT(sizeof(vega_device_rules_v0) == 1272, "device rules size");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, operational_mode) == 4, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, ref_clk_mode) == 8, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, ref_clk) == 12, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, data_rate) == 16, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, lrx_qc) == 20, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, show_debug_info) == 36, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, fw_dwld_timeout) == 40, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, vddr_tx) == 44, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, ieee_demap) == 48, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, fw_warn_if_mismatched) == 49, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, lrx) == 52, "device rules layout");
/* Eight receive entries of 32 bytes make 256 per side: 52 + 256 = 308, and 308 + 256 = 564 for
   ltx. */
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, hrx) == 308, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, ltx) == 564, "device rules layout");
/* Eight transmit entries of 40 bytes make 320 per side: 564 + 320 = 884, and 884 + 320 = 1204 for
   xbar. */
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, htx) == 884, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, xbar) == 1204, "device rules layout");
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, hmux) == 1236, "device rules layout");
/* After the 32 bytes of xbar and 20 of hmux, the 16 bytes of advanced end the record at 1272. */
VEGA_STATIC_ASSERT(offsetof(vega_device_rules_v0, advanced) == 1256, "device rules layout");

/* Clears the record, reads the package from 0x1e0004 (bits 0-5: 0, 1, 2 give package 1, 2, 3, others 0) and
 * writes the device defaults; on package 2 the hrx and htx entries 0-3 stay zero. 0; -1 with a report for NULL. */
VEGA_API int vega_rules_set_default(uint32_t die, vega_operational_mode mode, vega_device_rules_v0 *rules);
/* Starts the die from the record: API version stamp, then under the die lock 0x1e000a cleared, 100 ms, the wait
 * for the application (fw_dwld_timeout), the version check when fw_warn_if_mismatched, and the init request for
 * every interface. 0, the failing step's result, or -1 on a lock failure or a NULL record. */
VEGA_API int vega_init(uint32_t die, const vega_device_rules_v0 *rules);
/* Converts the record into an interface record of all channels (interface 0) and programs it with
 * vega_rules_send and the enter-operational-state request under the die lock; with show_debug_info the record
 * is dumped first. The OR of the two results, or -1 on a lock failure or a NULL record. */
VEGA_API int vega_enter_operational_state(uint32_t die, const vega_device_rules_v0 *rules);
/* Prints the record (versions, top rules, one table per side). No lock of its own; nothing for NULL. */
VEGA_API void vega_dbg_dump_rules(uint32_t die, const vega_device_rules_v0 *rules);

#endif
