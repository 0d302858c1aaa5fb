/* The platform layer's 2,152-byte alarm and status record of one port, filled on every poll.
 *
 * This is not libqsfpdrv's 1,624-byte qsfp_port_hw_status_rec: the two are never aliased. Fields not named here
 * belong to the coherent, PM and sensor code, which name them in this same struct. */
#ifndef OPTICS_HW_STATUS_ALARMS_H
#define OPTICS_HW_STATUS_ALARMS_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/optics_pd/optics_pd.h"

#define OPTICS_HW_LANES 8
#define OPTICS_PCS_CLIENTS 4

#define OPTICS_HW_VDM_PARAMS 22
#define OPTICS_HW_VDM_GROUPS 16

typedef struct optics_hw_status_alarms {
  /* Module readings of the sensor notifications (single-precision, the platform's units). */
  float lane_rx_power[OPTICS_HW_LANES]; /*  0 */
  float lane_tx_power[OPTICS_HW_LANES]; /* 32 */
  float lane_tx_bias[OPTICS_HW_LANES];  /* 64 */
  union {
    uint32_t lane_mask[OPTICS_HW_LANES]; /* 96: non-zero masks lane k's alarm rows */
    float lane_value[OPTICS_HW_LANES];   /* 96: what a coherent module's platform puts in the same words */
  };
  /* The status display reads the three module readings one word earlier than the sensor code does (the
   * platform layers differ); each names the words it reads. */
  union {
    uint32_t reserved128;
    float module_voltage;   /* 128: supply voltage, as the status display reads it */
  };
  union {
    float coh_value132;     /* 132: reported x 100 */
    float voltage;          /* 132: module supply voltage */
    float module_temperature; /* 132: as the status display reads it */
  };
  union {
    float coh_value136;     /* 136: reported x 100 */
    float temperature;      /* 136: module temperature */
    float module_value;     /* 136: the third module reading of the status display */
  };
  float thresholds[20];     /* 140: the 80-byte threshold block (byte 140 + 4k) */
  uint32_t rx_los[OPTICS_HW_LANES];   /* 220 */
  uint32_t tx_los[OPTICS_HW_LANES];   /* 252 */
  uint32_t tx_fault[OPTICS_HW_LANES]; /* 284 */
  uint32_t rx_lol[OPTICS_HW_LANES];   /* 316 */
  uint32_t tx_lol[OPTICS_HW_LANES];   /* 348 */
  uint32_t tx_power_high_alarm[OPTICS_HW_LANES]; /* 380 */
  uint32_t tx_power_low_alarm[OPTICS_HW_LANES];  /* 412 */
  uint32_t tx_power_high_warn[OPTICS_HW_LANES];  /* 444 */
  uint32_t tx_power_low_warn[OPTICS_HW_LANES];   /* 476 */
  uint32_t rx_power_high_alarm[OPTICS_HW_LANES]; /* 508 */
  uint32_t rx_power_low_alarm[OPTICS_HW_LANES];  /* 540 */
  uint32_t rx_power_high_warn[OPTICS_HW_LANES];  /* 572 */
  uint32_t rx_power_low_warn[OPTICS_HW_LANES];   /* 604 */
  uint32_t tx_bias_high_alarm[OPTICS_HW_LANES];  /* 636 */
  uint32_t tx_bias_low_alarm[OPTICS_HW_LANES];   /* 668 */
  uint32_t tx_bias_high_warn[OPTICS_HW_LANES];   /* 700 */
  uint32_t tx_bias_low_warn[OPTICS_HW_LANES];    /* 732 */
  uint32_t temp_high_alarm; /* 764 */
  uint32_t temp_low_alarm;  /* 768 */
  uint32_t temp_high_warn;  /* 772 */
  uint32_t temp_low_warn;   /* 776 */
  uint32_t vcc_high_alarm;  /* 780 */
  uint32_t vcc_low_alarm;   /* 784 */
  uint32_t vcc_high_warn;   /* 788 */
  uint32_t vcc_low_warn;    /* 792 */
  uint8_t lane_count;       /* 796: lanes in use; more than 8 is read as 8 */
  uint8_t module_state;     /* 797 */
  uint8_t reserved798[2];
  union {
    uint32_t coh_value800;  /* 800 */
    uint32_t tx_disabled;   /* 800: the whole module's transmitter is disabled */
  };
  uint32_t vdm_valid;       /* 804: the monitor flag words are valid */
  float vdm_value[OPTICS_HW_VDM_PARAMS]; /* 808 + 4i: extended monitored parameters */
  uint64_t vdm_flags[2];    /* 896: four flag bits per parameter (low 32 bits of each word) */
  float vdm_thresh[OPTICS_HW_VDM_GROUPS][4]; /* 912 + 16g: threshold groups of the extended parameters */
  /* Coherent DSP counters and readings. */
  uint32_t coh_value1168;   /* 1168 */
  uint8_t eeprom_valid1172; /* 1172: with eeprom_valid2133, set when eeprom_version is valid */
  uint8_t reserved1173[3];
  float pre_fec_ber;        /* 1176 */
  float post_fec_ber;       /* 1180 */
  uint8_t reserved1184[16];
  uint64_t fec_corrected_bits;   /* 1200 */
  uint64_t reserved1208;
  uint64_t fec_uncorrected_words; /* 1216: non-zero raises 0x1000 of the DSP bitmap */
  float pre_fec_ber_min;    /* 1224 */
  float pre_fec_ber_max;    /* 1228 */
  float pre_fec_ber_avg;    /* 1232 */
  float post_fec_ber_min;   /* 1236 */
  float post_fec_ber_max;   /* 1240 */
  float post_fec_ber_avg;   /* 1244 */
  uint8_t reserved1248[16];
  struct {
    float ber_cur;          /* 1264 + 40i */
    float ferc_cur;         /* 1268 + 40i */
    uint64_t bits_rx;       /* 1272 + 40i */
    uint64_t corr_bits_rx;  /* 1280 + 40i */
    uint64_t frames_rx;     /* 1288 + 40i */
    uint64_t frames_uncorr; /* 1296 + 40i */
  } host_pm[OPTICS_HW_LANES];
  struct {
    float ber_min, ber_max, ber_avg;    /* 1584 + 24i */
    float ferc_min, ferc_max, ferc_avg; /* 1596 + 24i */
  } host_pm_stats[OPTICS_HW_LANES];
  uint8_t reserved1776[24];
  float cd;                 /* 1800 */
  uint32_t reserved1804;
  uint32_t dgd;             /* 1808 */
  float sopmd;              /* 1812 */
  uint32_t pdl;             /* 1816 */
  uint32_t osnr;            /* 1820 */
  uint32_t snr;             /* 1824 */
  uint32_t low_sig_freq_off; /* 1828 */
  uint32_t pcr;             /* 1832 */
  uint32_t tx_power;        /* 1836: with rx_power one 64-bit value in the reply, halves swapped */
  uint32_t rx_power;        /* 1840 */
  int32_t rx_sig_pow;       /* 1844: thousandths of a dBm */
  float laser_bias_pc;      /* 1848 */
  uint32_t q_margin;        /* 1852 */
  uint32_t q_factor;        /* 1856 */
  float coh_value1860;      /* 1860: reported x 100 */
  int32_t laser_bias;       /* 1864 */
  uint32_t acquisition_cnt; /* 1868 */
  uint8_t acquisition_cnt_valid; /* 1872 */
  uint8_t reserved1873[3];
  uint32_t cd_stats[3];     /* 1876, 1880, 1884 */
  uint32_t dgd_stats[3];    /* 1888 */
  uint32_t sopmd_stats[3];  /* 1900 */
  uint32_t pdl_stats[3];    /* 1912 */
  uint32_t osnr_stats[3];   /* 1924 */
  uint8_t reserved1936[2008 - 1936];
  uint32_t q_factor_avg;    /* 2008 */
  uint32_t q_factor_min;    /* 2012 */
  uint32_t q_factor_max;    /* 2016 */
  uint8_t reserved2020[12];
  uint32_t fec_mode;        /* 2032: 2 is one FEC type, anything else the other */
  uint32_t reserved2036;
  uint32_t mode_word;       /* 2040 */
  int32_t dac_rate;         /* 2044: index of the DAC rate text */
  uint32_t reserved2048;
  float coh_value2052;      /* 2052 */
  float coh_value2056;      /* 2056 */
  float coh_value2060;      /* 2060 */
  uint8_t aux_alarm_bits;   /* 2064 */
  uint8_t reserved2065[3];
  uint8_t pm_data_ready;    /* 2068 */
  uint8_t reserved2069[3];
  uint32_t ntwk_alarms;                         /* 2072 */
  uint32_t pcs_alarm_bmap[OPTICS_PCS_CLIENTS];  /* 2076 */
  uint32_t host_alarm_bmap[OPTICS_HW_LANES];    /* 2092 */
  uint32_t opt_alarms;      /* 2124 */
  uint32_t module_alarms;   /* 2128 */
  uint8_t aux_alarm_flag;   /* 2132 */
  uint8_t eeprom_valid2133; /* 2133 */
  uint8_t reserved2134[2];
  uint32_t eeprom_version;  /* 2136: the module's identity version word; the active firmware version (major in
                             * bits 8-15, minor in 0-7) when a firmware-present byte (1172, 2133) is set */
  uint32_t fw_inactive_version; /* 2140 */
  uint8_t reserved2144[4];
  uint16_t fw_active_build;   /* 2148 */
  uint16_t fw_inactive_build; /* 2150 */
} optics_hw_status_alarms;

#ifdef __cplusplus
#define OPTICS_HWSA_ASSERT(field, off) static_assert(offsetof(optics_hw_status_alarms, field) == (off), #field)
OPTICS_HWSA_ASSERT(lane_mask, 96);
OPTICS_HWSA_ASSERT(rx_los, 220);
OPTICS_HWSA_ASSERT(tx_los, 252);
OPTICS_HWSA_ASSERT(tx_fault, 284);
OPTICS_HWSA_ASSERT(rx_lol, 316);
OPTICS_HWSA_ASSERT(tx_lol, 348);
OPTICS_HWSA_ASSERT(tx_power_high_alarm, 380);
OPTICS_HWSA_ASSERT(tx_power_low_alarm, 412);
OPTICS_HWSA_ASSERT(tx_power_high_warn, 444);
OPTICS_HWSA_ASSERT(tx_power_low_warn, 476);
OPTICS_HWSA_ASSERT(rx_power_high_alarm, 508);
OPTICS_HWSA_ASSERT(rx_power_low_alarm, 540);
OPTICS_HWSA_ASSERT(rx_power_high_warn, 572);
OPTICS_HWSA_ASSERT(rx_power_low_warn, 604);
OPTICS_HWSA_ASSERT(tx_bias_high_alarm, 636);
OPTICS_HWSA_ASSERT(tx_bias_low_alarm, 668);
OPTICS_HWSA_ASSERT(tx_bias_high_warn, 700);
OPTICS_HWSA_ASSERT(tx_bias_low_warn, 732);
OPTICS_HWSA_ASSERT(temp_high_alarm, 764);
OPTICS_HWSA_ASSERT(temp_low_warn, 776);
OPTICS_HWSA_ASSERT(vcc_high_alarm, 780);
OPTICS_HWSA_ASSERT(vcc_low_warn, 792);
OPTICS_HWSA_ASSERT(lane_count, 796);
OPTICS_HWSA_ASSERT(lane_rx_power, 0);
OPTICS_HWSA_ASSERT(lane_tx_power, 32);
OPTICS_HWSA_ASSERT(lane_tx_bias, 64);
OPTICS_HWSA_ASSERT(voltage, 132);
OPTICS_HWSA_ASSERT(temperature, 136);
OPTICS_HWSA_ASSERT(vdm_value, 808);
OPTICS_HWSA_ASSERT(vdm_thresh, 912);
OPTICS_HWSA_ASSERT(vdm_valid, 804);
OPTICS_HWSA_ASSERT(vdm_flags, 896);
OPTICS_HWSA_ASSERT(lane_value, 96);
OPTICS_HWSA_ASSERT(coh_value132, 132);
OPTICS_HWSA_ASSERT(coh_value136, 136);
OPTICS_HWSA_ASSERT(thresholds, 140);
OPTICS_HWSA_ASSERT(coh_value800, 800);
OPTICS_HWSA_ASSERT(coh_value1168, 1168);
OPTICS_HWSA_ASSERT(pre_fec_ber, 1176);
OPTICS_HWSA_ASSERT(post_fec_ber, 1180);
OPTICS_HWSA_ASSERT(fec_corrected_bits, 1200);
OPTICS_HWSA_ASSERT(fec_uncorrected_words, 1216);
OPTICS_HWSA_ASSERT(pre_fec_ber_min, 1224);
OPTICS_HWSA_ASSERT(post_fec_ber_avg, 1244);
OPTICS_HWSA_ASSERT(host_pm, 1264);
OPTICS_HWSA_ASSERT(host_pm[1].ferc_cur, 1308);
OPTICS_HWSA_ASSERT(host_pm[0].frames_uncorr, 1296);
OPTICS_HWSA_ASSERT(host_pm_stats, 1584);
OPTICS_HWSA_ASSERT(host_pm_stats[1].ferc_avg, 1628);
OPTICS_HWSA_ASSERT(cd, 1800);
OPTICS_HWSA_ASSERT(dgd, 1808);
OPTICS_HWSA_ASSERT(sopmd, 1812);
OPTICS_HWSA_ASSERT(pdl, 1816);
OPTICS_HWSA_ASSERT(osnr, 1820);
OPTICS_HWSA_ASSERT(snr, 1824);
OPTICS_HWSA_ASSERT(low_sig_freq_off, 1828);
OPTICS_HWSA_ASSERT(pcr, 1832);
OPTICS_HWSA_ASSERT(tx_power, 1836);
OPTICS_HWSA_ASSERT(rx_power, 1840);
OPTICS_HWSA_ASSERT(rx_sig_pow, 1844);
OPTICS_HWSA_ASSERT(laser_bias_pc, 1848);
OPTICS_HWSA_ASSERT(q_margin, 1852);
OPTICS_HWSA_ASSERT(q_factor, 1856);
OPTICS_HWSA_ASSERT(coh_value1860, 1860);
OPTICS_HWSA_ASSERT(laser_bias, 1864);
OPTICS_HWSA_ASSERT(acquisition_cnt, 1868);
OPTICS_HWSA_ASSERT(acquisition_cnt_valid, 1872);
OPTICS_HWSA_ASSERT(cd_stats, 1876);
OPTICS_HWSA_ASSERT(dgd_stats, 1888);
OPTICS_HWSA_ASSERT(sopmd_stats, 1900);
OPTICS_HWSA_ASSERT(pdl_stats, 1912);
OPTICS_HWSA_ASSERT(osnr_stats, 1924);
OPTICS_HWSA_ASSERT(q_factor_avg, 2008);
OPTICS_HWSA_ASSERT(q_factor_max, 2016);
OPTICS_HWSA_ASSERT(fec_mode, 2032);
OPTICS_HWSA_ASSERT(mode_word, 2040);
OPTICS_HWSA_ASSERT(dac_rate, 2044);
OPTICS_HWSA_ASSERT(coh_value2052, 2052);
OPTICS_HWSA_ASSERT(coh_value2060, 2060);
OPTICS_HWSA_ASSERT(pm_data_ready, 2068);
OPTICS_HWSA_ASSERT(aux_alarm_bits, 2064);
OPTICS_HWSA_ASSERT(ntwk_alarms, 2072);
OPTICS_HWSA_ASSERT(pcs_alarm_bmap, 2076);
OPTICS_HWSA_ASSERT(host_alarm_bmap, 2092);
OPTICS_HWSA_ASSERT(opt_alarms, 2124);
OPTICS_HWSA_ASSERT(module_alarms, 2128);
OPTICS_HWSA_ASSERT(aux_alarm_flag, 2132);
OPTICS_HWSA_ASSERT(eeprom_valid1172, 1172);
OPTICS_HWSA_ASSERT(eeprom_valid2133, 2133);
OPTICS_HWSA_ASSERT(eeprom_version, 2136);
OPTICS_HWSA_ASSERT(module_voltage, 0x80);
OPTICS_HWSA_ASSERT(module_temperature, 0x84);
OPTICS_HWSA_ASSERT(module_value, 0x88);
OPTICS_HWSA_ASSERT(module_state, 0x31d);
OPTICS_HWSA_ASSERT(tx_disabled, 0x320);
OPTICS_HWSA_ASSERT(fw_inactive_version, 0x85c);
OPTICS_HWSA_ASSERT(fw_active_build, 0x864);
OPTICS_HWSA_ASSERT(fw_inactive_build, 0x866);
#undef OPTICS_HWSA_ASSERT
static_assert(sizeof(optics_hw_status_alarms) == 2152, "the platform's 2,152-byte status record");
/* The alarm words the platform layer's simulated alarms raise sit where the driver's status record reads them. */
#define OPTICS_HWSA_CHECK_(field, off) \
  static_assert(offsetof(optics_hw_status_alarms, field) == (off), #field " in the platform's status record")
OPTICS_HWSA_CHECK_(module_alarms, OPTICS_PD_HWS_MODULE_ALARMS);
OPTICS_HWSA_CHECK_(opt_alarms, OPTICS_PD_HWS_OPT_ALARMS);
OPTICS_HWSA_CHECK_(ntwk_alarms, OPTICS_PD_HWS_NTWK_ALARMS);
OPTICS_HWSA_CHECK_(pcs_alarm_bmap, OPTICS_PD_HWS_PCS_ALARMS0);
#undef OPTICS_HWSA_CHECK_
#endif

#endif
