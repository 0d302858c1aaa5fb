/* QSA adapter ports of libsfpdrv: a QSFP cage holding a QSFP-to-SFP adapter, and the SFP inside it driven as an
 * ordinary SFP port of the same library. Page codes: 0xA0 is the adapter's lower page, 0xA00 + n upper page n.
 * Results as in sfpdrv.h; 19 = no QSA adapter. */
#ifndef QSADRV_H
#define QSADRV_H

#include <pthread.h>
#include <stdint.h>

#include "sfp/sfpdrv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The page is 8 bits wide, so the adapter's page codes cannot be passed on unchanged. Code 0xA03
   cut to 8 bits happens to give 3, the right upper page, but 0xA0 for the lower page would stay
   160 and needs its own mapping. */
typedef int (*qsa_read_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
typedef int (*qsa_write_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
/* Insertion report of the SFP: called with (opaque, 0) and then (opaque, 1). */
typedef void (*qsa_oir_report_fn)(void *opaque, uint32_t value);

/* Unlike a QSFP port, this context contains its mutex instead of pointing to the caller's, so it
   must not be copied or moved while in use, and the mutex ends with the context. */
typedef struct qsa_port_ctx {
  pthread_mutex_t mutex;
  uint32_t initialised;
  void *opaque;
  uint32_t controller;
  uint32_t port;
  int32_t last_page;
  void *trc_err;
  void *trc_evt;
  qsa_read_fn read_fn;
  qsa_write_fn write_fn;
  qsa_oir_report_fn oir_fn;
  uint32_t inner_type;
  char inner_name[64];
  uint32_t tarvo_qualified;
  uint8_t image[512];
  /* Untyped handle of the inner SFP, a port of its own with separate state, so the adapter's lock
     does not by itself cover that port. */
  void *sfp;
  struct qsa_port_ctx *next;
  uint32_t type_defaulted;
  uint8_t kind;
} qsa_port_ctx;

typedef struct qsa_lib_ctx {
  uint32_t initialised;
  qsa_port_ctx *head;
  pthread_mutex_t mutex;
  void *evm;
  void *trc_err;
  void *trc_evt;
  void *port_trc_err;
  void *port_trc_evt;
  uint32_t is_direct_page_wr_support;
  uint32_t is_direct_page_rd_support;
} qsa_lib_ctx;

/* With 8-byte pointers, spare sits at 60 and fills the gap before the image at 64, giving 576
   bytes in total. The image is stored in the record itself, not referenced. */
typedef struct qsa_port_create_args {
  void *opaque;
  uint32_t controller;
  uint32_t port;
  void *evm;
  qsa_read_fn read_fn;
  qsa_write_fn write_fn;
  qsa_oir_report_fn oir_fn;
  uint32_t create_flag;
  uint32_t is_direct_page_wr_support;
  uint32_t is_direct_page_rd_support;
  uint32_t spare; /* the image starts at offset 64 */
  uint8_t image[512];
} qsa_port_create_args;

/* The rc member is signed here, unlike the one in qsfp_port_create_result, so negative results can
   be compared directly. */
typedef struct qsa_port_create_result {
  void *hdl;
  uint32_t create_flag;
  int32_t rc;
} qsa_port_create_result;

/* The spare arrays place type at 60 and compliance at 160 without compiler padding. The revision
   and product id sizes differ from those in qsfp_port_hw_info_rec, so the two records cannot be
   cast to each other. */
typedef struct qsa_hw_info_rec {
  char vendor_name[17]; /* 0 */
  char vendor_rev[5];   /* 17 */
  char vid[5];          /* 22 */
  char pid[19];         /* 27 */
  uint8_t spare1[14];   /* 46 */
  uint32_t type;        /* 60 */
  char type_pid[41];    /* 64 */
  char vendor_pn[17];   /* 105 */
  char vendor_sn[17];   /* 122 */
  uint8_t oui[3];       /* 139 */
  uint8_t spare2[18];   /* 142 */
  uint32_t compliance;  /* 160 */
} qsa_hw_info_rec;

SFP_API qsa_lib_ctx *qsa_get_ctx(void);
SFP_API int qsa_check_and_lock_hdl(void *hdl, uint32_t line);
/* Takes the full 32-bit page code, with the length before it. qsa_port_read and qsa_port_write
   have the code first, and a swap compiles without complaint. */
SFP_API int qsa_access(void *hdl, uint32_t offset, uint32_t len, uint32_t code, uint8_t *buf, uint32_t read);
SFP_API int qsa_is_sfp_instantiated(void *hdl);
SFP_API int qsa_is_sfp_inserted(void *hdl);
SFP_API int is_qsa_inserted(void *hdl);
SFP_API int qsa_port_tx_enable(void *hdl);
SFP_API int qsa_port_tx_disable(void *hdl);
SFP_API int qsa_port_tx_cdr_enable(void *hdl, uint32_t enable);
SFP_API int qsa_port_rx_cdr_enable(void *hdl, uint32_t enable);
SFP_API int qsa_port_handle_event_irq(void *hdl);
SFP_API int qsa_port_ctle_ena_dis(void *hdl, uint32_t enable);
SFP_API int qsa_port_high_power_class_ena_dis(void *hdl, uint32_t enable);
SFP_API int qsa_port_rx_output_ena_dis(void *hdl, uint32_t enable);
/* Like the two functions below, it leaves the arguments after the handle unchecked by the
   compiler. */
SFP_API int qsa_modify_eq(void *hdl, ...);
SFP_API int qsa_modify_deemphasis(void *hdl, ...);
SFP_API int qsa_modify_amp(void *hdl, ...);
/* Has no buffer argument, so it can return only a result code and no text. */
SFP_API int qsa_port_dom_info(void *hdl);
SFP_API int qsa_port_create(const qsa_port_create_args *args, qsa_port_create_result *result);
SFP_API int qsa_port_delete(void *hdl);
SFP_API int qsa_port_read(void *hdl, uint8_t offset, uint32_t code, uint32_t len, uint8_t *buf);
SFP_API int qsa_port_write(void *hdl, uint8_t offset, uint32_t code, uint32_t len, const uint8_t *buf);
SFP_API int qsa_port_read_reg(void *hdl, char **text, uint32_t *length);
SFP_API int qsa_port_rate(void *hdl, uint32_t *rate);
SFP_API int qsa_port_is_tarvo_qualified(void *hdl, const uint8_t *upper0);
SFP_API int qsa_port_get_type(void *hdl, uint32_t *type, char *name, uint32_t size, uint32_t *qualified,
                              uint32_t *type_defaulted);
SFP_API int qsa_port_type(void *hdl, uint32_t *type, char *name, uint32_t size, uint32_t *qualified,
                          uint32_t *type_defaulted);
SFP_API int qsa_port_admin_state(void *hdl, uint32_t lanes, uint32_t state);
SFP_API int qsa_port_detect_sfp_oir(void *hdl);
SFP_API int qsa_port_hw_status(void *hdl, sfp_port_hw_status_rec *rec);
SFP_API int qsa_port_copy_hw_info(void *hdl, qsa_hw_info_rec *rec);
/* Fills two separate records, one for the SFP and one for the adapter, since each has its own
   inventory data. */
SFP_API int qsa_port_hw_info(void *hdl, sfp_port_hw_info_rec *sfp_rec, qsa_hw_info_rec *qsa_rec);
SFP_API int qsa_port_get_state(void *hdl, uint8_t *state);
SFP_API int qsa_port_set_sfp_phy_speed(void *hdl, uint32_t speed, uint32_t autoneg);
SFP_API int qsa_port_phy_reg_decode(void *hdl, void **text, uint32_t *length);
SFP_API int qsa_xcvr_check_compliance(const uint8_t *image, int32_t *code);

#ifdef __cplusplus
}
#endif

#endif
