/* The coherent records of a port: the CoherentDSP and coherent configuration blocks and the hardware-status
 * record the alarm poll and the status display share. The port record holds them by pointer; they are allocated
 * for coherent cards only. Offsets are pinned: the checkpoint tables carry these records byte for byte, which is
 * why they stand with the core's records, below both the checkpoint and the coherent code that fills them. */
#ifndef OPTICS_COH_RECORDS_H
#define OPTICS_COH_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "optics_hw_status_alarms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Per-port heap records of coherent cards (members beyond these belong to the coherent code) ---- */

/* A controller's identity as the PM engine takes it (92 bytes). */
typedef struct optics_ctrl_info {
  char name[64];       /*  0 */
  uint32_t ifhandle;   /* 64 */
  uint16_t intf_type;  /* 68 */
  uint8_t reserved70[92 - 70];
} optics_ctrl_info;

typedef struct optics_coh_cfg {
  optics_ctrl_info ctrl_info; /* 0: Optics controller, type 122 */
  int32_t tx_power;           /* 92: copies of the last configured values */
  int32_t cd_min;             /* 96 */
  int32_t cd_max;             /* 100 */
  uint32_t modulation;        /* 104 */
  uint8_t reserved108[0xb4 - 108];
  uint8_t opt_pm_port_created;     /* 0xb4 */
  uint8_t opt_ptah_port_created;   /* 0xb5 */
  uint8_t optics_pm_admin_state;   /* 0xb6 */
  uint8_t optics_ptah_admin_state; /* 0xb7 */
  uint8_t port_oper_inprogress;    /* 0xb8: a CoherentDSP create completion is being handled */
  uint8_t reserved_b9[188 - 0xb9];
} optics_coh_cfg;

/* CoherentDSP controller states. */
#define OPTICS_DSP_CREATE_REQ 1
#define OPTICS_DSP_CREATED 2
#define OPTICS_DSP_DELETE_REQ 3
#define OPTICS_DSP_DELETED 4

typedef struct optics_dsp_cfg {
  uint8_t reserved0[0x18];
  char name[64];         /* 0x18: "CoherentDSP0_0_<ctrl>_<port>" */
  uint32_t dsp_ifhandle; /* 0x58 */
  uint16_t intf_type;    /* 0x5c: 186 once created */
  uint8_t reserved5e[2];
  uint32_t ptah_value;   /* 0x60: handed to the CoherentDSP alarm port's creation */
  uint32_t create_del_state; /* 0x64 */
  uint8_t reserved68[4];
  uint8_t dsp_pm_port_created;   /* 0x6c */
  uint8_t dsp_ptah_port_created; /* 0x6d */
  uint8_t otu_pm_admin_state;    /* 0x6e */
  uint8_t otu_ptah_admin_state;  /* 0x6f */
  uint8_t reserved2[152 - 0x70];
  void *coh_block; /* 152: the DSP record's 188-byte coherent block, or NULL */
} optics_dsp_cfg;
#define OPTICS_DSP_COH_BLOCK_SIZE 188

#define OPTICS_HW_STATUS_STATUS_SIZE 2152
typedef struct optics_hw_status {
  uint8_t status[OPTICS_HW_STATUS_STATUS_SIZE]; /* what the PD fills and get_coh_hw_status_alarms hands out */
  /* PCS-client alarm counters of the fault mapping, client k = 0..3 (never reset). */
  uint64_t fed_counter[4]; /* 0x868 */
  uint64_t fdd_counter[4];
  uint64_t lf_counter[4];
  uint64_t alarm_flags;            /* 0x8c8: the CoherentDSP layer's bitmap as read back from the alarm library */
  uint8_t fec_counters[72];        /* 0x8d0: CoherentDSP FEC counters (the library's area of the DSP handle) */
  uint32_t fec_counter_word;       /* 0x918 */
  uint32_t reserved91c;
  uint64_t optics_bmap;            /* 0x920: the Optics layer's bitmap as read back */
  uint32_t lane_counters[83];      /* 0x928: Optics per-lane counters (the library's area of the Optics handle) */
  uint8_t coh_data_valid;          /* 0xa74: set by a store, cleared when the environment poll's read fails */
  uint8_t reserved0[0xa78 - 0xa75];
  /* Per host lane FDD and FED counters of a coherent module, for the internal counters show. */
  uint64_t host_fdd_counter[8];    /* 0xa78 */
  uint64_t host_fed_counter[8];    /* 0xab8 */
  uint8_t reserved0b[0xb54 - 0xaf8];
  uint32_t pcs_alarm_bmap[4];  /* 0xb54 */
  uint32_t host_alarm_bmap[8]; /* 0xb64 */
  uint8_t reserved1[0x1000 - 0xb84];
} optics_hw_status;

#ifdef __cplusplus
}

static_assert(sizeof(optics_coh_cfg) == 188, "coherent configuration record");
static_assert(sizeof(optics_dsp_cfg) == 160, "DSP configuration record");
static_assert(offsetof(optics_dsp_cfg, dsp_ifhandle) == 0x58, "dsp_ifhandle");
static_assert(offsetof(optics_dsp_cfg, dsp_pm_port_created) == 0x6c, "dsp pm flag");
static_assert(offsetof(optics_dsp_cfg, otu_ptah_admin_state) == 0x6f, "dsp ptah admin state");
static_assert(offsetof(optics_dsp_cfg, name) + 64 == 0x58, "dsp name ends at the handle");
static_assert(offsetof(optics_dsp_cfg, coh_block) == 152, "dsp coherent block");
static_assert(sizeof(optics_ctrl_info) == 92 && offsetof(optics_ctrl_info, ifhandle) == 64 &&
                  offsetof(optics_ctrl_info, intf_type) == 68, "controller information");
static_assert(offsetof(optics_coh_cfg, tx_power) == 92 && offsetof(optics_coh_cfg, modulation) == 104, "coh copies");
static_assert(offsetof(optics_coh_cfg, opt_pm_port_created) == 0xb4, "coh pm flag");
static_assert(offsetof(optics_coh_cfg, optics_ptah_admin_state) == 0xb7, "coh ptah admin state");
static_assert(offsetof(optics_coh_cfg, port_oper_inprogress) == 0xb8, "coh operation flag");
static_assert(offsetof(optics_hw_status, alarm_flags) == 0x8c8 && offsetof(optics_hw_status, fec_counters) == 0x8d0 &&
                  offsetof(optics_hw_status, optics_bmap) == 0x920 &&
                  offsetof(optics_hw_status, lane_counters) == 0x928 &&
                  offsetof(optics_hw_status, coh_data_valid) == 0xa74,
              "coherent counters after the PCS-client counters");
static_assert(offsetof(optics_hw_status, pcs_alarm_bmap) == 0xb54, "pcs alarm bitmap");
static_assert(offsetof(optics_hw_status, host_fdd_counter) == 0xa78 &&
                  offsetof(optics_hw_status, host_fed_counter) == 0xab8,
              "host-lane counters");
static_assert(offsetof(optics_hw_status, fed_counter) == 0x868 && offsetof(optics_hw_status, lf_counter) == 0x8a8,
              "PCS-client counters between the status and the bitmaps");
static_assert(offsetof(optics_hw_status, host_alarm_bmap) == 0xb64, "host alarm bitmap");
#endif

#endif
