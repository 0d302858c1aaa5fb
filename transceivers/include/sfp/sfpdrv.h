/* libsfpdrv: SFP, SFP+, SFP28, tunable SFP+ and copper SFP module drivers, and QSA adapter ports, for the
 * platform's optics layer. The caller creates one port per cage with its register callbacks and the module's
 * identification bytes, then calls the exports below directly with the handle it got back.
 *
 * Address spaces of the callbacks: page 0 is A0h, any other page A2h; offsets are absolute (0-255) within the
 * two-wire address. Pages 2-5 are A2h with table select (A2h byte 127) set to page - 2, so A2h 128-255 show that
 * table. The library restores the table select on every path that changes it.
 *
 * Results are 0 or an errno-style code: 2 not found, 11 not ready, 12 no memory, 14 library start failed,
 * module never data-ready or an unexpected failure inside the library, 19 no QSA adapter, 22 invalid argument,
 * 35 deadlock, 95 not supported, or the callback's own code. Record layouts below are contracts with the caller
 * and are pinned by tests. */
#ifndef SFPDRV_H
#define SFPDRV_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "xcvr/xcvr_helpers.h"

/* Declares the C interface of an SFP port driver: the caller fills one argument struct with its
   bus callbacks and the module's identification bytes, creates a port from it and gets back an
   opaque handle. Later calls take either that handle or the port struct itself, and reach the
   module through the stored callbacks. Library-wide state sits in one context that heads a list of
   ports. Results come back through caller-supplied records whose sizes and offsets are part of the
   interface, so reordering a field breaks code that is not rebuilt with it. */
#define SFP_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Caller callbacks ---- */
typedef int (*sfp_read_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
/* buf is const because the callback only sends it. offset has 8 bits while len has 32, so the pair
   must stay inside the 256-byte address: offset 128 with len 128 ends exactly at byte 255. */
typedef int (*sfp_write_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
/* The signature is the same as sfp_read_fn, so one function can serve both slots when the platform
   has a single read path. */
typedef int (*sfp_bb_read_fn)(void *opaque, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
/* Copper PHY byte register at two-wire address dev (0xAC write, 0xAD read). With word access the value points
 * to two bytes, most significant first. */
typedef int (*sfp_phy_read_fn)(void *opaque, uint8_t dev, uint8_t reg, uint8_t *value);
typedef int (*sfp_phy_write_fn)(void *opaque, uint8_t dev, uint8_t reg, const uint8_t *value);

/* Declared ahead of its definition because the two types refer to each other: the operations below
   take a port, and the port holds a pointer to its operations. */
typedef struct sfp_port_ctx sfp_port_ctx;

/* Copper PHY operations (the 1000BASE-T SFP). */
typedef struct sfp_phy_ops {
  /* Both addresses are in 8-bit form with the read bit included, which is why the write and read
     values differ only in bit 0: 0xAC and 0xAD are the same 7-bit address 0x56. */
  uint8_t wr_addr;
  uint8_t rd_addr;
  int (*set_link_speed)(sfp_port_ctx *port, uint32_t speed_mb, uint32_t autoneg);
  int (*get_link_state_speed)(sfp_port_ctx *port, uint32_t *link_up, uint32_t *speed_mb, uint32_t *host_link_up);
  int (*get_an_capability)(sfp_port_ctx *port, uint32_t *capability);
} sfp_phy_ops;

/* A constant table that ports can share, so it has no room for per-port state; the speed,
   autonegotiation and register access settings live in sfp_port_ctx. */
SFP_API extern const sfp_phy_ops kestrum_phy_access;

/* State of one cage. The struct is visible to callers, so adding or moving a field shifts the
   offsets of those after it for code that reads them directly. */
struct sfp_port_ctx {
  int32_t initialised;
  /* The caller's own pointer, the first argument of the callbacks, which lets one callback
     function serve many cages. */
  void *opaque;
  uint32_t controller;
  uint32_t port;
  void *trc_err;
  void *trc_evt;
  sfp_read_fn read_fn;
  sfp_write_fn write_fn;
  sfp_bb_read_fn bb_read_fn;
  sfp_phy_read_fn phy_read_fn;
  sfp_phy_write_fn phy_write_fn;
  uint32_t xcvr_type;
  /* Holds 64 characters and the terminator. The name field of sfp_port_hw_info_rec has 41 bytes,
     so a name longer than 40 characters cannot be carried there whole. */
  char xcvr_name[65];
  uint32_t tarvo_qualified;
  uint32_t admin_state;
  uint32_t supported_status;
  uint32_t half_a0;
  uint32_t full_a0;
  uint32_t a2;
  uint32_t dom;
  /* Indexed by module address: a0[i] is A0h byte i. The A2h image is split in two, so A2h byte 200
     is a2_upper[200 - 128], that is a2_upper[72]. */
  uint8_t a0[256];
  uint8_t a2_lower[128];
  uint8_t a2_upper[128];
  /* Sized for one table seen through A2h 128-255. It is separate from a2_upper because different
     tables appear at the same addresses, depending on the table select. */
  uint8_t a2_tsfp[128];
  uint32_t oper_rate_sel;
  const sfp_phy_ops *phy_ops;
  uint32_t phy_speed;
  uint32_t phy_an;
  uint32_t phy_reg_pairs;
  uint32_t skip_soft_tx;
  uint32_t multi_rate;
  /* Next port in the singly linked list that starts at sfp_lib_ctx.head. There is no back link, so
     unlinking a port in the middle means walking from the head to its predecessor. */
  sfp_port_ctx *next;
  uint32_t oper_rate;
  /* Tells whether the PHY callbacks' value pointer covers one byte or two, so buffers given to
     them must be sized for the wider case when this is set. */
  uint32_t phy_word_access;
  /* The channel limits are signed while sfp_port_tsfp_wavechannel_set takes an unsigned channel.
     In a mixed comparison C converts the signed side, so a limit of -1 would become 4294967295. */
  int32_t tsfp_first_chan;
  int32_t tsfp_last_chan;
  uint32_t type_defaulted;
  uint32_t sonet_types;
};

typedef struct sfp_lib_ctx {
  uint32_t initialised;
  sfp_port_ctx *head;
  /* Result code 35 is EDEADLK, which pthread_mutex_lock returns when a thread relocks an
     error-checking mutex it already holds. Code that runs with this mutex held must not call back
     into a function that takes it. */
  pthread_mutex_t mutex;
  void *evm;
  void *trc_err;
  void *trc_evt;
  void *port_trc_err;
  void *port_trc_evt;
  /* The two direct-page flags and default_unknown are kept once for the library. Each create call
     passes them, but sfp_port_ctx has no field for them, so they cannot differ from port to port. */
  uint32_t is_direct_page_wr_support;
  uint32_t is_direct_page_rd_support;
  uint32_t default_unknown;
} sfp_lib_ctx;

/* Input of sfp_port_create, which takes it as const. Clear the struct before filling it, so that
   flags the caller does not set are 0 and not stack contents. */
typedef struct sfp_port_create_args {
  void *opaque;
  uint32_t controller;
  uint32_t port;
  void *evm;
  sfp_read_fn read_fn;
  sfp_write_fn write_fn;
  sfp_bb_read_fn bb_read_fn;
  sfp_phy_read_fn phy_read_fn;
  sfp_phy_write_fn phy_write_fn;
  uint32_t init_module;
  uint32_t is_direct_page_wr_support;
  uint32_t is_direct_page_rd_support;
  uint32_t eeprom_len;
  uint32_t oper_rate_sel;
  /* Room for a whole module image, A0h followed by A2h, so in a full image A2h byte 110 lies at
     index 256 + 110 = 366. eeprom_len must not exceed this size. */
  uint8_t eeprom[512];
  uint32_t phy_reg_pairs;
  uint32_t skip_soft_tx;
  uint32_t oper_rate;
  uint32_t phy_word_access;
  uint32_t default_unknown;
  uint32_t sonet_types;
} sfp_port_create_args;

/* Output of sfp_port_create. It carries its own rc beside the function's int return, and
   init_module appears in both the arguments and the result. */
typedef struct sfp_port_create_result {
  void *hdl;
  uint32_t init_module;
  int32_t rc;
} sfp_port_create_result;

/* The same four flags, in the same order, as half_a0 to dom in sfp_port_ctx; keep the two in step. */
typedef struct sfp_spaces_supported {
  uint32_t half_a0;
  uint32_t full_a0;
  uint32_t a2;
  uint32_t dom;
} sfp_spaces_supported;

/* Holds a pointer to its text and not the characters, so copying an entry does not copy the
   string. */
typedef struct sfp_supported_entry {
  uint32_t type;
  const char *text;
} sfp_supported_entry;

typedef struct sfp_supported_list_node {
  sfp_supported_entry entry;
  struct sfp_supported_list_node *next;
} sfp_supported_list_node;

typedef struct sfp_supported_list {
  sfp_supported_list_node *head;
  sfp_supported_list_node *tail;
  /* Same width as the index of the supported_data getters. A list of 65535 entries is the limit,
     since one more would wrap the count to 0. */
  uint16_t count;
} sfp_supported_list;

/* The lists are exported as objects, so their node layout is part of the interface as well as the
   functions that add to and read them. */
SFP_API extern sfp_supported_list sfp_pid_supported_list;
SFP_API extern sfp_supported_list sfp_pn_supported_list;
SFP_API extern sfp_supported_list sfp_vendor_pn_supported_list;

/* 55 four-byte slots: floats or integers (see the slot numbers below). */
typedef union sfp_hw_slot {
  /* The three members share the same four bytes and nothing in the slot says which was written.
     The reader must know from the slot number: a float 1.0 read as an integer gives 0x3F800000, or
     1065353216. */
  float f;
  uint32_t u;
  uint8_t b[4];
} sfp_hw_slot;

/* 55 slots of 4 bytes, 220 bytes in all. Clearing the record to zero bytes gives 0.0 in float
   slots and 0 in integer slots. */
typedef struct sfp_port_hw_status_rec {
  sfp_hw_slot slot[55];
} sfp_port_hw_status_rec;

/* Some names stand for the first slot of a group, so slots without a name are not all free: 9-17
   belong to the alarm thresholds and 34-36 to the transmit power flags. The last name, 54, matches
   the 55-slot array. */
enum sfp_hw_status_slot {
  SFP_HWS_RX_POWER = 0,
  SFP_HWS_TX_POWER = 1,
  SFP_HWS_BIAS = 2,
  SFP_HWS_TX_DISABLED = 3,
  SFP_HWS_VCC = 4,
  SFP_HWS_TEMP = 5,
  SFP_HWS_WAVELENGTH = 6,
  SFP_HWS_CHANNEL = 7,
  /* Each quantity takes two slots, high then low. The low temperature alarm is 8 + 2 * 4 + 1 = 17,
     and the high bias warning is 18 + 2 * 2 = 22. */
  SFP_HWS_TH_ALARM = 8,  /* 8-17: rx hi/lo, tx hi/lo, bias hi/lo, vcc hi/lo, temp hi/lo */
  SFP_HWS_TH_WARN = 18,  /* 18-27: the same order */
  SFP_HWS_RX_LOS = 28,
  SFP_HWS_TX_FAULT = 30,
  /* Each flag group takes four slots in this order, so the receive power low warning is 37 + 3 =
     40. The groups run tx, rx, bias, temp, vcc, unlike the thresholds, which run rx, tx, bias,
     vcc, temp, so one index cannot serve both. */
  SFP_HWS_FLAGS_TX_POWER = 33, /* high alarm, low alarm, high warning, low warning */
  SFP_HWS_FLAGS_RX_POWER = 37,
  SFP_HWS_FLAGS_BIAS = 41,
  SFP_HWS_FLAGS_TEMP = 45,
  SFP_HWS_FLAGS_VCC = 49,
  SFP_HWS_VALID = 53,
  SFP_HWS_NO_DOM_COPPER = 54,
};

/* The spare arrays fill the gaps that would otherwise be compiler padding, so that the 32-bit
   fields fall on multiples of four (60, 144 and 160) and the record is 164 bytes long. Text fields
   are one byte longer than their content for the terminator. */
typedef struct sfp_port_hw_info_rec {
  char vendor_name[17];  /* 0 */
  char vendor_rev[5];    /* 17 */
  char vid[5];           /* 22 */
  char pid[19];          /* 27 */
  char clei[11];         /* 46 */
  uint8_t spare1[3];     /* 57 */
  uint32_t xcvr_type;    /* 60 */
  char xcvr_name[41];    /* 64 */
  char vendor_pn[17];    /* 105 */
  char vendor_sn[17];    /* 122 */
  /* Three raw bytes without a terminator, not text; xcvr_oui_to_string makes the printable form. */
  uint8_t oui[3];        /* 139 */
  uint8_t spare2[2];     /* 142 */
  uint32_t rev_raw;      /* 144 */
  char date_code[9];     /* 148 */
  uint8_t spare3[3];     /* 157 */
  uint32_t compliance;   /* 160 */
} sfp_port_hw_info_rec;

/* ---- Frame ---- */
SFP_API sfp_lib_ctx *sfp_get_ctx(void);
/* Handles are void pointers, so the compiler accepts a pointer of another type here without
   complaint. Only the functions that take sfp_port_ctx have their argument type checked. */
SFP_API int sfp_check_hdl(void *hdl, uint32_t line);
SFP_API int sfp_port_create(const sfp_port_create_args *args, sfp_port_create_result *result);
SFP_API int sfp_port_delete(void *hdl);
/* len comes before page here, while sfp_port_read and sfp_port_write take page before len. All are
   integers, so a swap compiles: 128 bytes from the start of A2h are (0, 128, 2) here and (0, 2,
   128) there. */
SFP_API int sfp_access(void *hdl, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf, uint32_t rw);
SFP_API int sfp_special_bitbang_access(void *hdl, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf,
                                       uint32_t rw);
/* offset and page are 8 bits wide, so a larger value is cut silently on the call: offset 256
   arrives as 0. */
SFP_API int sfp_port_read(void *hdl, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf);
SFP_API int sfp_port_write(void *hdl, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf);
SFP_API const char *sfp_get_pid(void *hdl);
/* value is the destination when is_read is set and the source when it is not, so it must point to
   a valid 16-bit variable in both directions. */
SFP_API int sfp_port_kestrum_access(void *hdl, uint8_t reg, uint16_t *value, uint32_t is_read);
SFP_API int sfp_port_rate(void *hdl, uint32_t *rate);
SFP_API int sfp_port_handle_event_irq(void *unused);
SFP_API int sfp_port_get_type(void *hdl, uint32_t *type, char *name, uint32_t name_size, uint32_t *tarvo_qualified,
                              uint32_t *type_defaulted);
SFP_API int sfp_port_type(void *hdl, uint32_t *type, char *name, uint32_t name_size, uint32_t *tarvo_qualified,
                          uint32_t *type_defaulted);
SFP_API int sfp_port_a2_set_clear_bits(sfp_port_ctx *port, uint8_t offset, uint32_t clear, uint8_t mask);

/* ---- Identification and classification ---- */
SFP_API int sfp_xcvr_check_supported(sfp_port_ctx *port, const uint8_t *a0, uint32_t *status, uint32_t *type,
                                     const char *pid);
SFP_API const char *sfp_xcvr_get_name_from_type(sfp_port_ctx *port, uint32_t type);
/* Takes the same classification inputs as sfp_xcvr_get_type_from_id, but out and out_size stand in
   the middle, before pid. Feed both from the same module bytes, or name and type can disagree. */
SFP_API void sfp_xcvr_get_name_from_xcvrCode(sfp_port_ctx *port, uint8_t identifier, uint32_t low, uint32_t high,
                                             uint32_t vendor_code, uint8_t length, uint8_t options, char *out,
                                             int32_t out_size, const char *pid, uint8_t ext_code,
                                             uint32_t speed_class);
SFP_API uint32_t sfp_xcvr_get_type_from_id(sfp_port_ctx *port, uint8_t identifier, uint32_t low, uint32_t high,
                                           uint32_t vendor_code, uint8_t length, uint8_t options, const char *pid,
                                           uint8_t ext_code, uint32_t speed_class);
SFP_API uint32_t sfp_get_base_xcvr_type_from_reg(sfp_port_ctx *port);
SFP_API uint32_t sfp_get_base_xcvr_type_frm_sub_xcvr_type(sfp_port_ctx *port, uint8_t ext_code, uint32_t type);
SFP_API uint32_t sfp_get_optics_speed(int32_t type);
SFP_API int sfp_xcvr_get_code_id(uint32_t type, uint32_t *low, uint32_t *high, uint16_t *vendor_code);
SFP_API int sfp_xcvr_get_50Ghz_kq_itu_chan(uint32_t type, uint32_t *channel);
SFP_API int sfp_xcvr_get_kq_itu_chan(uint32_t type, uint32_t *channel);
SFP_API int is_multi_rate_sfp(sfp_port_ctx *port);
SFP_API int sfp_xcvr_set_attribute_supported(uint32_t type, uint32_t value);
/* Returns the stored value itself, so unlike the setter it has no separate channel for an error
   code. */
SFP_API uint32_t sfp_xcvr_get_attribute_supported(uint32_t type);
SFP_API int sfp_xcvr_set_phy_access(sfp_port_ctx *port, uint32_t type);
SFP_API const char *sfp_xcvr_supported_to_str(uint32_t status);
SFP_API uint32_t sfp_xcvr_check_digital_monitoring(const uint8_t *a0);
SFP_API int sfp_xcvr_get_pid_supported(sfp_port_ctx *port, uint32_t type, const char *text, uint32_t *status);
SFP_API int sfp_xcvr_get_pn_supported(sfp_port_ctx *port, uint32_t type, const char *text, uint32_t *status);
SFP_API int sfp_xcvr_get_vendor_pn_supported(sfp_port_ctx *port, uint32_t type, const char *text, uint32_t *status);
SFP_API int sfp_xcvr_get_pid_ext_supported(sfp_port_ctx *port, uint32_t type, const char *pid, const char *pn,
                                           const char *vendor_pn, uint32_t *status);
SFP_API const char *sfp_xcvr_pid_supported_to_str(uint32_t status);
/* No size is passed for out, so providing enough room is up to the caller. */
SFP_API int sfp_xcvr_get_pid_supported_data(uint16_t index, uint8_t *out);
SFP_API int sfp_xcvr_get_pn_supported_data(uint16_t index, uint8_t *out);
SFP_API int sfp_xcvr_get_vendor_pn_supported_data(uint16_t index, uint8_t *out);
SFP_API uint16_t sfp_xcvr_get_pid_supported_count(void);
SFP_API uint16_t sfp_xcvr_get_pn_supported_count(void);
SFP_API uint16_t sfp_xcvr_get_vendor_pn_supported_count(void);
SFP_API int sfp_xcvr_set_pid_supported(const sfp_supported_entry *entry);
SFP_API int sfp_xcvr_set_pn_supported(const sfp_supported_entry *entry);
SFP_API int sfp_xcvr_set_vendor_pn_supported(const sfp_supported_entry *entry);
SFP_API int sfp_xcvr_check_a0_full_space_supported(sfp_port_ctx *port, const uint8_t *a0, const char *pid);
SFP_API int sfp_xcvr_check_a2_space_supported(sfp_port_ctx *port, const uint8_t *a0, const char *pid);
SFP_API char *sfp_eeprom_space_supported_to_string(const sfp_spaces_supported *s, char *text, int32_t size);
SFP_API int sfp_xcvr_which_space_supported(sfp_port_ctx *port, const uint8_t *a0, uint32_t status, uint32_t type,
                                           sfp_spaces_supported *s);
SFP_API int sfp_xcvr_which_space_supported2(sfp_port_ctx *port, const uint8_t *a0, sfp_spaces_supported *s,
                                            const char *pid);
SFP_API int sfp_xcvr_adjust_eeprom(sfp_port_ctx *port, uint8_t *eeprom, uint32_t status, uint32_t type);
SFP_API int sfp_xcvr_adjust_eeprom2(sfp_port_ctx *port, uint8_t *eeprom, const char *pid);

/* Conversions (pm, GHz). A zero divisor gives 0. */
SFP_API uint32_t sfp_xcvr_wavelength_setpoint_from_wl(uint32_t wl);
SFP_API uint32_t sfp_xcvr_wl_from_wavelength_setpoint(uint32_t x);
SFP_API uint32_t sfp_xcvr_waveLength_to_wl(uint32_t x);
SFP_API uint32_t sfp_xcvr_wl_from_wavelength_error(uint32_t x);
SFP_API uint32_t sfp_xcvr_wavelengthTolerance_to_wl(uint32_t x);
/* With wavelength in pm and frequency in GHz, the speed of light is the constant 299792458000,
   which does not fit 32 bits. 1550000 pm corresponds to about 193414 GHz, and whole-number
   rounding means a round trip need not return the exact input. */
SFP_API uint32_t sfp_xcvr_wl_to_freq(uint32_t wl);
SFP_API uint32_t sfp_xcvr_freq_to_wl(uint32_t f);
SFP_API uint32_t sfp_xcvr_kq_channel_2_freq(uint32_t ch);
SFP_API uint32_t sfp_xcvr_kq_channel_2_wavelength(uint32_t ch);
SFP_API uint32_t sfp_xcvr_kq_channel_2_optic_pm(uint32_t ch);
SFP_API uint32_t sfp_xcvr_get_chan_from_freq(uint32_t f, uint32_t first, uint32_t spacing);

/* ---- Copper PHY, vendor checks, checksums ---- */
SFP_API int sfp_port_is_tarvo_qualified(sfp_port_ctx *port, const uint8_t *a0);
SFP_API int sfp_is_tarvo_copper_optics(sfp_port_ctx *port, const uint8_t *a0, uint32_t *is_copper);
SFP_API int sfp_is_cable(sfp_port_ctx *port, uint32_t *is_cable);
SFP_API int sfp_vendor_sn_match(sfp_port_ctx *port, const char *serial, uint8_t length);
SFP_API int is_sfp_10g_dwdm_limiting_module(sfp_port_ctx *port);
/* Works on a 16-bit register value, whereas the PHY callbacks work on bytes. In word access the
   high byte goes first, so 0x1140 crosses the callback as 0x11, 0x40 whatever the host's byte
   order. */
SFP_API int kestrum_phy_rd(sfp_port_ctx *port, uint8_t dev, uint8_t reg, uint16_t *value);
SFP_API int kestrum_phy_wr(sfp_port_ctx *port, uint8_t dev, uint8_t reg, const uint16_t *value);
/* This signature, like those of the next two functions, must match its member of sfp_phy_ops to be
   usable in such a table. */
SFP_API int kestrum_get_link_state_speed(sfp_port_ctx *port, uint32_t *link_up, uint32_t *speed_mb,
                                         uint32_t *host_link_up);
SFP_API int kestrum_get_an_capability(sfp_port_ctx *port, uint32_t *capability);
SFP_API int kestrum_set_link_speed(sfp_port_ctx *port, uint32_t speed_mb, uint32_t autoneg);
SFP_API int sfp_multi_rate_sel_oper_rate(sfp_port_ctx *port);
/* Gives back both the stored and the computed code so that a mismatch can be shown with its
   values. In SFF-8472 this code is the low byte of a sum, so a sum of 0x1A7 is stored as 0xA7. */
SFP_API int sfp_xcvr_check_compliance_base_chksum(const uint8_t *a0, uint8_t *stored, uint8_t *computed);
SFP_API int sfp_xcvr_check_compliance_ext_chksum(const uint8_t *a0, uint8_t *stored, uint8_t *computed);
SFP_API int sfp_xcvr_check_compliance_vendor_chksum(const uint8_t *a0, uint32_t *stored, uint32_t *computed);
SFP_API int sfp_xcvr_check_compliance(const uint8_t *a0, uint32_t *result);

/* ---- Status, inventory, decoders ---- */
SFP_API int sfp_port_hw_status(void *hdl, sfp_port_hw_status_rec *rec);
SFP_API int sfp_port_hw_info(void *hdl, sfp_port_hw_info_rec *rec);
SFP_API int sfp_port_dom_info(void *unused);
SFP_API int sfp_xcvr_is_one_ge_sfp(int32_t type);
SFP_API int sfp_xcvr_lib_init(void);
SFP_API int sfp_xcvr_decode_sfp_status(sfp_port_ctx *port, const uint8_t *a2, sfp_port_hw_status_rec *rec,
                                       uint32_t ext_cal);
SFP_API int sfp_xcvr_decode_sfp_status_str(const uint8_t *a2, xcvr_decoded_field *records, uint32_t ext_cal);
SFP_API int sfp_xcvr_decode_sfp_id(sfp_port_ctx *port, const uint8_t *a0, xcvr_decoded_field *records,
                                   const char *pid);
SFP_API int sfp_xcvr_decode_a0_no_ddm(const uint8_t *a0_upper, xcvr_decoded_field *records);
SFP_API int sfp_xcvr_decode_user_eeprom(const uint8_t *a2_upper, xcvr_decoded_field *records);
/* The whole-module show text into out (size bytes): 0, a decoder's code, or -1 when it does not fit. */
SFP_API int32_t sfp_drv_sfp_get_eeprom_str(sfp_port_ctx *port, char *out, uint32_t size);
SFP_API int sfp_port_phy_reg_decode(void *hdl, void **text, uint32_t *length);
/* In SFF-8472 the slope is unsigned fixed point with 8 fraction bits, so slope 0x0100 with offset
   0 is the identity and slope 0x0180 multiplies by 1.5. */
SFP_API int sfp_get_ext_cal_temp(uint16_t raw, uint16_t *out, uint16_t slope, uint16_t offset);
SFP_API int sfp_get_ext_cal_dom(uint16_t raw, uint16_t *out, uint16_t slope, uint16_t offset);
/* The five coefficients are passed highest power first, each as a pointer to the four bytes of a
   single-precision number in module order. In the SFF-8472 polynomial, r1 = 1.0 with the others 0
   leaves the raw value as it is. */
SFP_API int sfp_get_ext_cal_rx_power(uint16_t raw, uint16_t *out, const uint8_t *r4, const uint8_t *r3,
                                     const uint8_t *r2, const uint8_t *r1, const uint8_t *r0);
SFP_API uint32_t sfp_id_diagMonType_ext_cal(uint8_t b);
SFP_API uint32_t sfp_id_diagMonType_int_cal(uint8_t b);
SFP_API uint32_t sfp_id_diagMonType_digital_mon(uint8_t b);
SFP_API uint32_t sfp_id_diagMonType_analog_mon(uint8_t b);

/* Record counts for the arrays given to the decoders, which take no length. At 259 bytes a record,
   43 records need 11137 bytes and 34 need 8806, which matters on a small thread stack. */
#define SFP_STATUS_RECORDS 43
#define SFP_ID_RECORDS 34

/* ---- Port controls and dumps ---- */
SFP_API int sfp_reg_access(void *hdl, char **text, uint32_t *length, uint32_t rw);
SFP_API int sfp_port_read_reg(void *hdl, char **text, uint32_t *length);
SFP_API int sfp_port_tx_ena_dis(sfp_port_ctx *port, uint32_t enable);
SFP_API int sfp_port_tx_enable(void *hdl);
SFP_API int sfp_port_tx_disable(void *hdl);
SFP_API int sfp_port_tx_cdr_ena_dis(sfp_port_ctx *port, uint32_t enable);
SFP_API int sfp_port_tx_cdr_enable(void *hdl, uint32_t enable);
SFP_API int sfp_port_rx_cdr_enable(void *hdl, uint32_t enable);
SFP_API int sfp_port_rx_output_ena_dis(void *hdl, uint32_t enable);
SFP_API int sfp_port_ctle_ena_dis(void *hdl, uint32_t enable);
SFP_API int sfp_port_configure_peaking_ctle(void *hdl, uint8_t value, uint8_t mask);
SFP_API int sfp_port_high_power_class_ena_dis(void *hdl, uint32_t enable);
SFP_API int sfp_port_set_sfp_type(void *hdl);
/* The arguments after the first are variadic, so the compiler checks neither their number nor
   their types. */
SFP_API int sfp_modify_eq(void *unused, ...);
SFP_API int sfp_modify_deemphasis(void *unused, ...);
SFP_API int sfp_modify_amp(void *unused, ...);
/* The old state comes before the new one and both have the same type, so swapped arguments compile
   silently. */
SFP_API int sfp_port_admin_state(void *hdl, uint32_t previous_state, uint32_t state);
SFP_API int sfp_port_set_phy_speed(void *hdl, uint32_t speed_mb, uint32_t autoneg);
SFP_API int sfp_port_tsfp_wavechannel_set(void *hdl, uint32_t channel);
SFP_API int sfp_port_get_debug_info(void *hdl, char *text, uint32_t size, uint32_t *length);
SFP_API int sfp_10G_copper_phy_configure(void *hdl);

#ifdef __cplusplus
}
#endif

#endif
