/* libqsfpdrv: QSFP+, QSFP28 and QSFP-DD module drivers for the platform's optics layer. The caller creates one
 * port per cage with its own register callbacks and mutex, then drives the module through the exported wrappers,
 * which lock the port and dispatch through the port's copy of one of the three function-vector tables.
 *
 * Results are 0 or an errno-style code: 11 retry / not ready, 12 no memory, 14 library start failed or an
 * unexpected failure inside the library, 22 invalid argument, 35 deadlock, 95 not supported, 2 port not found,
 * -1 empty table slot, or the callback's own code.
 * Record layouts below are contracts with the caller: member order and sizes are pinned. */
#ifndef QSFPDRV_H
#define QSFPDRV_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

/* Marks a symbol as exported, so it stays visible when the library is built with hidden visibility
   as the default. A function without it could then be called only from inside the library. */
#define QSFP_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Caller callbacks ---- */
typedef int (*qsfp_read_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
/* Takes the arguments of qsfp_read_fn plus a trailing flag, so the two callback types are not
   interchangeable and a port keeps a separate pointer for each. */
typedef int (*qsfp_bb_read_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf,
                               uint32_t flag);
/* Offset and page are 8 bits wide here, while the exported access functions take 32-bit values. A
   larger value loses its high bits on the way in: page 0x103 would reach the callback as page 3. */
typedef int (*qsfp_write_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
/* Returns nothing, so the caller cannot report a failure back through it. */
typedef void (*qsfp_init_done_fn)(void *opaque, uint32_t port);
/* op 0: *pending = 1 while an admin-state notification is being handled; op 1: end of that handling. */
typedef int (*qsfp_admin_notify_fn)(uint32_t controller, uint32_t port, uint32_t op, uint32_t *pending);

/* Three 32-bit numbers and the text, 52 bytes in all. The text holds at most 39 characters and the
   terminator, while the type text in qsfp_port_hw_info_rec has 65 bytes, so a longer one has to be
   cut to fit. */
typedef struct qsfp_si_update_in {
  uint32_t controller;
  uint32_t port;
  uint32_t qsfp_type;
  char qsfp_type_str[40];
} qsfp_si_update_in;

/* The three bytes are followed by one byte of padding, which puts skip_tx_eq at offset 4 and makes
   the record 28 bytes. It has no pre or post cursor members, so an override cannot carry new
   values for rx_pre and rx_post. */
typedef struct qsfp_si_update_out {
  uint8_t tx_eq;
  uint8_t rx_emph;
  uint8_t rx_amp;
  uint32_t skip_tx_eq;
  uint32_t skip_rx_eq;
  uint32_t skip_amp;
  uint32_t no_rx_squelch_ctl;
  uint32_t no_tx_squelch_ctl;
  uint32_t fixed_eq;
} qsfp_si_update_out;

/* 0 = the output overrides the port's signal-integrity values. */
typedef int (*qsfp_si_update_fn)(const qsfp_si_update_in *in, qsfp_si_update_out *out);

/* With 8-byte pointers the record is 144 bytes, including padding after oper_mode, rx_amp and
   retimer_port. A new member in the middle would shift the callbacks and the lock behind it, and a
   caller built with the old layout would then pass wrong pointers. */
typedef struct qsfp_port_create_args {
  void *opaque;
  uint32_t controller;
  uint32_t port;
  uint32_t oper_mode;
  void *evm;
  qsfp_read_fn read_fn;
  qsfp_bb_read_fn bb_read_fn;
  qsfp_write_fn write_fn;
  qsfp_init_done_fn init_done_fn;
  qsfp_si_update_fn update_func;
  uint32_t hw_init;
  /* One byte per setting for the whole port. The port context holds eight entries per setting, so
     these bytes cannot be copied across as a block. */
  uint8_t tx_eq;
  uint8_t rx_emph;
  uint8_t rx_pre;
  uint8_t rx_post;
  uint8_t rx_amp;
  uint32_t skip_tx_eq;
  uint32_t skip_rx_eq;
  uint32_t si_rx_pre_set;
  uint32_t si_rx_post_set;
  uint32_t fixed_eq;
  uint32_t is_direct_page_wr_support;
  uint32_t is_direct_page_rd_support;
  uint32_t retimer_port;
  qsfp_admin_notify_fn admin_notify_fn;
  /* Passed by pointer because a POSIX mutex must not be copied. The caller owns the storage and
     has to keep it alive for as long as the port exists. */
  pthread_mutex_t *lock;
  uint32_t multirate_port_speed;
  uint32_t default_unknown;
} qsfp_port_create_args;

/* The rc member is unsigned, so a result of -1 stored there reads back as 4294967295 unless it is
   converted to int before the comparison. */
typedef struct qsfp_port_create_result {
  void *handle;
  uint32_t retry;
  uint32_t hw_init;
  uint32_t rc;
} qsfp_port_create_result;

/* ---- Monitoring and inventory records ---- */

/* Alarms then warnings; power in dBm, bias mA, voltage V, temperature degC. */
typedef struct qsfp_hw_thresholds_rec {
  /* Twenty floats, 80 bytes. The warnings repeat the order of the alarms, so each warning lies 40
     bytes after its alarm: rx_pwr_high_alarm is at 0 and rx_pwr_high_warn at 40. The page 02h
     decoder for QSFP-DD starts with temperature and keeps four limits together per quantity, so
     its record indexes do not map straight onto these members. */
  float rx_pwr_high_alarm, rx_pwr_low_alarm, tx_pwr_high_alarm, tx_pwr_low_alarm;
  float tx_bias_high_alarm, tx_bias_low_alarm, vcc_high_alarm, vcc_low_alarm;
  float temp_high_alarm, temp_low_alarm;
  float rx_pwr_high_warn, rx_pwr_low_warn, tx_pwr_high_warn, tx_pwr_low_warn;
  float tx_bias_high_warn, tx_bias_low_warn, vcc_high_warn, vcc_low_warn;
  float temp_high_warn, temp_low_warn;
} qsfp_hw_thresholds_rec;

/* Extended monitoring parameters (pages 20h/21h) by type 1-16. */
typedef struct qsfp_ext_values {
  /* The member types matter when values are copied or printed: t1 is floating point, t2 is signed
     and t3 is unsigned. Some types hold two values and the others one, 22 four-byte values or 88
     bytes in total. */
  float t1[2];
  int32_t t2[2];
  uint32_t t3[2];
  float t4, t5;
  float t6[2], t7[2], t8[2];
  float t9, t10, t11, t12, t13, t14, t15, t16;
} qsfp_ext_values;

/* Alarm high, alarm low, warning high, warning low of each type. */
typedef struct qsfp_ext_thresholds {
  /* Each type has one set of four limits, even where qsfp_ext_values holds two values, so both t1
     values are compared with the same t1 limits. The whole record is 16 x 4 x 4 = 256 bytes. */
  float t1[4];
  int32_t t2[4];
  uint32_t t3[4];
  float t4[4], t5[4], t6[4], t7[4], t8[4], t9[4], t10[4], t11[4], t12[4], t13[4], t14[4], t15[4], t16[4];
} qsfp_ext_thresholds;

/* Sizes the per-lane arrays of the status record, whose layout is pinned. Changing it moves nearly
   all members there, and the signal-integrity arrays of the port context, written with a literal
   8, would not follow. */
#define QSFP_MAX_LANES 8

/* Each per-lane array takes 8 x 4 = 32 bytes. The four arrays at the front end at 128, the three
   floats at 140 and the thresholds at 220. Adding a member anywhere but at the end breaks callers
   that use these offsets. */
typedef struct qsfp_port_hw_status_rec {
  float rx_power[QSFP_MAX_LANES];
  float tx_power[QSFP_MAX_LANES];
  float tx_bias[QSFP_MAX_LANES];
  int32_t tx_disable[QSFP_MAX_LANES];
  float vcc;
  float temperature;
  float wavelength;
  qsfp_hw_thresholds_rec thresholds;
  int32_t rx_los[QSFP_MAX_LANES];
  int32_t tx_los[QSFP_MAX_LANES];
  int32_t tx_fault[QSFP_MAX_LANES];
  int32_t rx_cdr_lol[QSFP_MAX_LANES];
  int32_t tx_cdr_lol[QSFP_MAX_LANES];
  int32_t tx_pwr_high_alarm[QSFP_MAX_LANES], tx_pwr_low_alarm[QSFP_MAX_LANES];
  int32_t tx_pwr_high_warn[QSFP_MAX_LANES], tx_pwr_low_warn[QSFP_MAX_LANES];
  int32_t rx_pwr_high_alarm[QSFP_MAX_LANES], rx_pwr_low_alarm[QSFP_MAX_LANES];
  int32_t rx_pwr_high_warn[QSFP_MAX_LANES], rx_pwr_low_warn[QSFP_MAX_LANES];
  int32_t tx_bias_high_alarm[QSFP_MAX_LANES], tx_bias_low_alarm[QSFP_MAX_LANES];
  int32_t tx_bias_high_warn[QSFP_MAX_LANES], tx_bias_low_warn[QSFP_MAX_LANES];
  int32_t temp_flags[4]; /* high alarm, low alarm, high warning, low warning */
  int32_t vcc_flags[4];
  /* A single byte before a 32-bit member, so three bytes of padding follow it: module_kind is at
     796 and copper at 800. */
  uint8_t module_kind; /* 1 types 37-40, 2 type 26, 4 others */
  int32_t copper;
  int32_t ext_monitoring;
  qsfp_ext_values ext;
  /* The 64-bit members give the record 8-byte alignment. They start at 896 without padding, and
     the total size is rounded up from 1620 to 1624. */
  uint64_t ext_flags_a;
  uint64_t ext_flags_b;
  qsfp_ext_thresholds ext_thresholds;
  uint32_t coh_value;
  uint8_t coh_marker;
  /* The marker at 1172 and this block at 1173 together fill 432 bytes, so inv_present begins at
     1604. A different block length would shift the members after it. */
  uint8_t coh_block[431]; /* filled by the coherent driver */
  uint8_t inv_present;
  uint32_t inv_val1;
  uint32_t inv_val2;
  uint16_t inv_val3;
  uint16_t inv_val4;
} qsfp_port_hw_status_rec;

/* The text members are one byte longer than an even field width, for example 17 for a 16-character
   name, which leaves room for the terminator that the module's own fixed-width fields lack. The
   record is 236 bytes. */
typedef struct qsfp_port_hw_info_rec {
  char vendor_name[17];
  char vendor_rev[3];
  char vid[5];
  char pid[21];
  char clei[11];
  uint32_t qsfp_type;
  char qsfp_type_str[65];
  char vendor_pn[17];
  char serial_no[17];
  char module_pid[21];
  /* Three raw bytes, not text: there is no terminator, so they must be printed byte by byte. */
  uint8_t vendor_oui[3];
  uint32_t vendor_rev_num;
  char date_code[9];
  uint32_t ext_value;
  uint32_t cmis_val1;
  uint16_t cmis_val2;
  uint16_t cmis_val3;
  uint32_t cmis_val4;
  uint32_t si_support;
  uint32_t ext_pages;
  uint32_t compliance;
  uint8_t cmis_byte;
  uint8_t spare;
} qsfp_port_hw_info_rec;

/* ---- Function-vector table ---- */
struct qsfp_port_ctx;
/* Declared ahead of its definition because the two types need each other: the table's functions
   take a port pointer, and the port context contains a whole table by value. */
typedef struct qsfp_port_ctx qsfp_port_ctx;

/* Holds nothing but function pointers, so it has no padding and can also be walked as an array of
   slots. The numbers on the right are slot positions. A new function belongs at the end, because
   one inserted earlier would renumber the slots after it. */
typedef struct qsfp_fvt_table {
  int (*device_init)(qsfp_port_ctx *, uint32_t hw_init);                                   /* 0 */
  /* The lanes arguments in the table are 8 bits wide, while several wrappers take 32 bits. A value
     of 0x1FF passed on to a slot becomes 0xFF, and 0x100 becomes 0. */
  int (*lane_tx_ena_dis)(qsfp_port_ctx *, uint8_t lanes, uint32_t enable);                /* 1 */
  int (*lane_rx_ena_dis)(qsfp_port_ctx *, uint8_t lanes, uint32_t enable);                /* 2 */
  int (*tx_cdr_ena_dis)(qsfp_port_ctx *, uint8_t lanes, uint32_t enable);                 /* 3 */
  int (*rx_cdr_ena_dis)(qsfp_port_ctx *, uint8_t lanes, uint32_t enable);                 /* 4 */
  int (*get_type)(qsfp_port_ctx *, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                  int32_t *defaulted);                                                     /* 5 */
  int (*set_tx_eq)(qsfp_port_ctx *, uint8_t lanes, const uint8_t *value);                 /* 6 */
  int (*set_rx_emphasis)(qsfp_port_ctx *, uint8_t lanes, const uint8_t *value);           /* 7 */
  int (*set_rx_amplitude)(qsfp_port_ctx *, uint8_t lanes, const uint8_t *value);          /* 8 */
  /* One member that takes six slots, one for each kind of monitoring text. An index outside 0 to 5
     would land on a neighbouring slot with a different signature, so the kind must be checked
     before the call. */
  int (*dom_text[6])(qsfp_port_ctx *, char *buf, int32_t *len, uint32_t size);           /* 9-14 */
  int (*get_hw_status)(qsfp_port_ctx *, qsfp_port_hw_status_rec *);                       /* 15 */
  int (*get_hw_info)(qsfp_port_ctx *, qsfp_port_hw_info_rec *);                           /* 16 */
  int (*disable)(qsfp_port_ctx *, uint8_t lanes, uint32_t tx_only);                       /* 17 */
  int (*enable)(qsfp_port_ctx *, uint8_t lanes, uint32_t tx_only);                        /* 18 */
  int (*mode_config)(qsfp_port_ctx *, uint32_t mode);                                     /* 19 */
  /* Four pairs of lanes and value pointer. qsfp_port_fvt_unsupported has exactly this signature,
     so it can fill the slot without a cast. */
  int (*modify_si)(qsfp_port_ctx *, uint8_t l1, const uint8_t *v1, uint8_t l2, const uint8_t *v2, uint8_t l3,
                   const uint8_t *v3, uint8_t l4, const uint8_t *v4);                     /* 20 */
  int (*reg_decode)(qsfp_port_ctx *, char **text, int32_t *len, char *buffer);            /* 21 */
  /* This slot and the later ones with void pointers give up type checking: caller and driver have
     to agree on the record behind the pointer. */
  int (*config_traffic)(qsfp_port_ctx *, void *rec);                                      /* 22 */
  int (*config_perf_mon)(qsfp_port_ctx *, void *rec);                                     /* 23 */
  int (*config_update)(qsfp_port_ctx *, void *a, void *b);                                /* 24 */
  int (*cdb_cmd)(qsfp_port_ctx *, void *cmd);                                             /* 25 */
  int (*debug_info)(qsfp_port_ctx *, char *buf, uint32_t size, int32_t *len);             /* 26 */
  /* The length comes before the page here, whereas qsfp_port_read and qsfp_port_write take the
     page first. All three numbers are uint32_t, so the compiler does not notice a swap. */
  int (*reg_read_write)(qsfp_port_ctx *, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf,
                        uint32_t is_read);                                                 /* 27 */
  int (*delete_device)(qsfp_port_ctx *);                                                  /* 28 */
  int (*set_sim_alarms)(qsfp_port_ctx *, void *alarms);                                   /* 29 */
  int (*fw_update_progress)(qsfp_port_ctx *, void *a, void *b, void *c);                  /* 30 */
} qsfp_fvt_table;

/* 25 single members plus the six entries of dom_text give 31. The table definition does not use
   this number, so it has to be changed by hand together with the table. */
#define QSFP_FVT_SLOTS 31

/* The shared tables are constant. A port works with its own writable copy, so changing a slot of
   one port leaves the tables and the other ports as they were. */
QSFP_API extern const qsfp_fvt_table qsfp_fvt;
QSFP_API extern const qsfp_fvt_table qsfp_dd_fvt;
QSFP_API extern const qsfp_fvt_table qsfp_dd_coh_dsp_fvt;

/* ---- Library and port contexts ---- */

/* The CMIS driver's own state; its members belong to that driver. */
typedef struct qsfp_cmis_state {
  /* A byte array guarantees an alignment of only 1, so code that keeps wider values here has to
     copy them in and out or take care of the alignment itself. */
  uint8_t bytes[512];
} qsfp_cmis_state;

/* State shared by the ports, which form a singly linked list that starts at ports and continues
   through each port's next pointer. The mutex is stored by value, so this context must not be
   copied once it is in use. */
typedef struct qsfp_lib_ctx {
  uint32_t initialised;
  qsfp_port_ctx *ports;
  pthread_mutex_t lock;
  void *evm;
  void *trc_err, *trc_evt, *trc_periodic, *trc_alpm, *trc_port_periodic;
  void *timer_tree;
  uint32_t default_unknown;
} qsfp_lib_ctx;

/* Complete state of one port. Driver functions receive it as a typed pointer, while the exported
   wrappers take an untyped handle, so a wrong pointer passed to a wrapper is not caught at compile
   time. */
struct qsfp_port_ctx {
  /* Points to the mutex from the create arguments. It belongs to the caller, so freeing the
     context does not free the mutex. */
  pthread_mutex_t *lock;
  int32_t initialised;
  void *opaque;
  uint32_t controller, port;
  uint32_t oper_mode;
  qsfp_fvt_table fvt;
  uint32_t cur_page;
  void *trc_err, *trc_evt, *trc_periodic, *trc_alpm, *trc_port_periodic;
  qsfp_read_fn read_fn;
  qsfp_bb_read_fn bb_read_fn;
  qsfp_write_fn write_fn;
  qsfp_init_done_fn init_done_fn;
  qsfp_si_update_fn update_func;
  uint32_t is_tarvo_qualified_qsfp;
  uint32_t flat_mem;
  uint32_t dom_supported;
  uint8_t opt_bytes[3];
  uint8_t dev_tech;
  uint8_t wavelength_bytes[2];
  uint8_t enh_options;
  uint8_t length_bytes[5];
  uint32_t tec_present;
  /* One entry per lane, eight for each setting. The create arguments and qsfp_si_update_out supply
     a single byte per setting instead. */
  uint8_t si_tx_eq[8], si_rx_emph[8], si_rx_pre[8], si_rx_post[8], si_rx_amp[8];
  uint32_t skip_tx_eq, skip_rx_eq;
  uint32_t si_rx_pre_set, si_rx_post_set;
  /* This switch and the two squelch members below have no counterpart in the create arguments. Of
     the two input records, only qsfp_si_update_out carries them. */
  uint32_t skip_amp;
  uint32_t no_rx_squelch_ctl, no_tx_squelch_ctl;
  uint32_t skip_rx_disable;
  uint32_t cool_done;
  uint32_t is_copper;
  uint32_t passive_lb;
  uint32_t fixed_eq;
  void *cool_timer, *page20_timer;
  uint8_t pending_lanes;
  uint32_t retimer_port;
  /* Link in the library's port list. A port has to be unlinked before its memory is released, or a
     walk of the list would follow a dangling pointer. */
  qsfp_port_ctx *next;
  uint32_t rate;
  /* Has the same type as the thresholds member of the status record, so one struct assignment
     copies all twenty limits. */
  qsfp_hw_thresholds_rec thresholds;
  qsfp_port_hw_info_rec hw_info;
  /* The inventory record has no member that tells whether it has been filled, so that is kept
     apart from it here. */
  uint32_t hw_info_valid;
  uint32_t byte_read_delay;
  uint32_t pages_20_21;
  uint32_t is_direct_page_wr_support, is_direct_page_rd_support;
  qsfp_cmis_state cmis_state;
  qsfp_admin_notify_fn admin_notify_fn;
  uint32_t multirate_port_speed;
  uint32_t type_defaulted;
};

/* ---- Frame ---- */
QSFP_API qsfp_lib_ctx *qsfp_get_ctx(void);
/* Reports in two places: the return value and the rc member of the result record. */
QSFP_API int qsfp_port_create(const qsfp_port_create_args *args, qsfp_port_create_result *result);
QSFP_API int qsfp_port_delete(void *handle);
/* A successful call leaves the port locked and must be matched by qsfp_port_unlock on every path
   out. Code that already holds the lock should use the driver functions on the context, not the
   wrappers, because taking an ordinary mutex twice in one thread hangs or ends with 35. */
QSFP_API int qsfp_check_and_lock_hdl(void *handle, uint32_t call_site);
QSFP_API int qsfp_port_unlock(void *handle);
/* The order is offset, length, page. Reading 128 bytes at offset 128 of page 3 is (handle, 128,
   128, 3, buffer, 1) here, but (handle, 128, 3, 128, buffer) with qsfp_port_read. */
QSFP_API int qsfp_access(void *handle, uint32_t offset, uint32_t length, uint32_t page, uint8_t *buffer,
                         uint32_t is_read);
/* The page comes first and the handle second, the reverse of the neighbouring functions. */
QSFP_API int qsfp_set_page(uint8_t page, void *handle);
/* Works from an identifier byte alone, without a port, and its return value is the rate itself.
   qsfp_port_rate returns a result code and delivers the rate through a pointer. */
QSFP_API uint32_t qsfp_port_get_rate(uint8_t identifier);
QSFP_API int qsfp_port_read(void *handle, uint32_t offset, uint32_t page, uint32_t length, uint8_t *buffer);
QSFP_API int qsfp_port_write(void *handle, uint32_t offset, uint32_t page, uint32_t length, uint8_t *buffer);
QSFP_API int qsfp_port_rate(void *handle, int32_t *rate);
/* Arguments after the handle are not checked by the compiler, and a prototype change would not
   show up at the call sites. */
QSFP_API int qsfp_port_handle_event_irq(void *handle, ...);
QSFP_API int qsfp_port_hw_thresholds(void *handle, qsfp_hw_thresholds_rec *out);
/* The size is signed here but unsigned in the table's text slots, where -1 would turn into
   4294967295. It has to be checked before it is passed on. */
QSFP_API int qsfp_port_dom_info(void *handle, char *buf, uint32_t kind, int32_t size);
QSFP_API int qsfp_port_admin_state(void *handle, uint32_t pre_admin, uint32_t state, uint8_t lanes);
QSFP_API int qsfp_port_tx_disable(void *handle, uint32_t pre_admin, uint32_t state, uint8_t lanes);
QSFP_API int qsfp_port_mode_config(void *handle, uint32_t mode);
QSFP_API int qsfp_get_module_type(void *handle);
QSFP_API int qsfp_is_active_copper_type(void *handle);
QSFP_API int qsfp_port_get_default_fec(void *handle, int32_t *on);
QSFP_API int qsfp_port_get_default_autoneg(void *handle, int32_t *on);
/* Slot 21 of the table takes a buffer that this wrapper's caller does not supply, so the buffer
   has to come from the library side. */
QSFP_API int qsfp_port_phy_reg_decode(void *handle, char **text, int32_t *len);

QSFP_API int qsfp_port_lane_tx_enable(void *handle, uint32_t lanes, uint32_t enable);
QSFP_API int qsfp_port_lane_rx_enable(void *handle, uint32_t lanes, uint32_t enable);
QSFP_API int qsfp_port_lane_tx_cdr_enable(void *handle, uint32_t lanes, uint32_t enable);
QSFP_API int qsfp_port_lane_rx_cdr_enable(void *handle, uint32_t lanes, uint32_t enable);
QSFP_API int qsfp_port_type(void *handle, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                            int32_t *defaulted);
QSFP_API int qsfp_modify_eq(void *handle, uint32_t lanes, const uint8_t *value);
QSFP_API int qsfp_modify_deemphasis(void *handle, uint32_t lanes, const uint8_t *value);
QSFP_API int qsfp_modify_amp(void *handle, uint32_t lanes, const uint8_t *value);
QSFP_API int qsfp_modify_si_values(void *handle, uint32_t l1, const uint8_t *v1, uint32_t l2, const uint8_t *v2,
                                   uint32_t l3, const uint8_t *v3, uint32_t l4, const uint8_t *v4);
QSFP_API int qsfp_port_set_sim_alarms(void *handle, void *alarms);
QSFP_API int qsfp_port_hw_status(void *handle, qsfp_port_hw_status_rec *out);
QSFP_API int qsfp_port_hw_info(void *handle, qsfp_port_hw_info_rec *out);
QSFP_API int qsfp_module_config_traffic(void *handle, void *rec);
QSFP_API int qsfp_module_config_perf_mon(void *handle, void *rec);
QSFP_API int qsfp_module_config_update(void *handle, void *a, void *b);
QSFP_API int qsfp_module_cdb_cmd_execute(void *handle, void *cmd);
QSFP_API int qsfp_module_get_debug_info(void *handle, char *buf, uint32_t size, int32_t *len);
QSFP_API int qsfp_port_get_firmware_update_progress(void *handle, void *a, void *b, void *c);

/* ---- SFF-8636 driver ---- */
QSFP_API int qsfp_port_device_init(qsfp_port_ctx *ctx, uint32_t hw_init);
/* This function and those for the other slots have the exact signatures of the table, so they can
   be entered without casts. Changing a parameter means changing the slot type and the matching
   functions of the other two tables as well. */
QSFP_API int qsfp_port_lane_tx_ena_dis(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_port_lane_rx_ena_dis(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_port_tx_cdr_ena_dis(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_port_rx_cdr_ena_dis(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t enable);
QSFP_API int qsfp_port_get_type(qsfp_port_ctx *ctx, uint32_t *type, char *text, uint32_t size, int32_t *qualified,
                                int32_t *defaulted);
QSFP_API int qsfp_port_set_tx_eq(qsfp_port_ctx *ctx, uint8_t lanes, const uint8_t *value);
QSFP_API int qsfp_port_set_rx_emphasis(qsfp_port_ctx *ctx, uint8_t lanes, const uint8_t *value);
QSFP_API int qsfp_port_set_rx_amplitude(qsfp_port_ctx *ctx, uint8_t lanes, const uint8_t *value);
QSFP_API int qsfp_port_disable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t tx_only);
QSFP_API int qsfp_port_enable(qsfp_port_ctx *ctx, uint8_t lanes, uint32_t tx_only);
QSFP_API int qsfp_port_speed_mode_config(qsfp_port_ctx *ctx, uint32_t mode);
QSFP_API int qsfp_port_fvt_unsupported(qsfp_port_ctx *ctx, uint8_t l1, const uint8_t *v1, uint8_t l2,
                                       const uint8_t *v2, uint8_t l3, const uint8_t *v3, uint8_t l4,
                                       const uint8_t *v4);
QSFP_API int qsfp_port_get_debug_info(qsfp_port_ctx *ctx, char *buf, uint32_t size, int32_t *len);
QSFP_API void qsfp_timer_tree_handler(void *tree);
QSFP_API int qsfp_reg_access(void *handle, char **text, int32_t *len, uint32_t is_read);
QSFP_API int qsfp_port_read_reg(void *handle, char **text, int32_t *len);
QSFP_API int qsfp_special_bit_bang_read(void *handle, uint32_t offset, uint32_t length, uint32_t page,
                                        uint8_t *buf, uint32_t flag);
QSFP_API int qsfp_port_qsa_sfp_inserted(void *handle, int32_t *present);
QSFP_API int is_qsfp_multirate(void *handle, uint8_t *multirate);
/* The length pointer is uint32_t here but int32_t in the debug slot, so a driver cannot hand its
   own len pointer straight through. */
QSFP_API int qsfp_debug_copy_page_info(char *buf, uint32_t offset, int32_t page, const uint8_t *data, uint32_t size,
                                       uint32_t *len);

/* ---- SFF-8636 monitoring ---- */
QSFP_API int qsfp_dom_chan_intr_flags(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
/* The six monitoring text functions share one signature because they have to fit the dom_text
   array. */
QSFP_API int qsfp_dom_module_monitor(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
QSFP_API int qsfp_dom_channel_monitor(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
QSFP_API int qsfp_dom_alarm_warn_monitor(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
QSFP_API int qsfp_dom_channel_ctrl_monitor_mask(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
QSFP_API int qsfp_dom_channel_alarm_warn(qsfp_port_ctx *ctx, char *buf, int32_t *len, uint32_t size);
QSFP_API int qsfp_port_get_hw_status(qsfp_port_ctx *ctx, qsfp_port_hw_status_rec *rec);
QSFP_API int qsfp_port_save_threshold_data(qsfp_port_ctx *ctx, const uint8_t *page3);

/* ---- SFF-8636 inventory and checksums ---- */
QSFP_API int qsfp_port_save_hw_info(qsfp_port_ctx *ctx, const uint8_t *image);
/* No size is passed for id, so the caller must provide a buffer large enough for the longest
   identifier. The product id members in this header have 21 bytes. */
QSFP_API int qsfp_port_generic_pid(qsfp_port_ctx *ctx, uint32_t type, char *id);
QSFP_API int qsfp_port_get_hw_info(qsfp_port_ctx *ctx, qsfp_port_hw_info_rec *out);
QSFP_API int qsfp_phy_reg_decode(qsfp_port_ctx *ctx, char **text, int32_t *len, char *buffer);
QSFP_API void trim_trailing_spaces(char *text, int32_t length);
/* Hands back the stored and the computed byte separately, so a caller can show both values when
   they differ. */
QSFP_API int qsfp_xcvr_check_compliance_base_chksum(const uint8_t *image, uint8_t *stored, uint8_t *computed);
QSFP_API int qsfp_xcvr_check_compliance_ext_chksum(const uint8_t *image, uint8_t *stored, uint8_t *computed);
QSFP_API int qsfp_xcvr_check_compliance(const uint8_t *image, int32_t *code);

/* The QSFP library's name for the shared page dump. */
QSFP_API int32_t velkor_phy_qsfp_plug_eeprom_page_to_ascii(const uint8_t *image, uint32_t start, char *text,
                                                           int32_t size, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
