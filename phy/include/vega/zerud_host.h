/* What the host hands the PHY library: the device context, the register callbacks, and the die word.
 *
 * The host allocates the context, fills it and keeps it alive while it uses the library; the library keeps only
 * the pointers given to zerud_sdk_register_cb and writes only print_buf_used. A context must be registered before
 * any library operation that can print or report: every print reads it without a null check.
 *
 * Host-owned room: the host may keep data of its own in host_head, host_mid and host_tail. Their sizes are part
 * of this interface (ZERUD_CTX_HOST_*_BYTES); the library never reads or writes them. */
#ifndef VEGA_ZERUD_HOST_H
#define VEGA_ZERUD_HOST_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

/* Register read: stores the 16-bit value of (die, addr) through val; 0 on success. */
typedef int (*zerud_reg_read_fn)(uint32_t die, uint32_t addr, uint16_t *val);
/* Register write of a 16-bit value; 0 on success. */
typedef int (*zerud_reg_write_fn)(uint32_t die, uint32_t addr, uint16_t val);
/* Log callback: printf-like; the format always begins "%s: " and name fills it. The result is ignored. */
typedef int (*zerud_log_fn)(const char *fmt, const char *name, ...);

#define ZERUD_MAX_INSTANCES 32
#define ZERUD_PORTS_PER_INSTANCE 2
#define ZERUD_INTF_PER_PORT 8

#define ZERUD_CTX_HOST_HEAD_BYTES 64
#define ZERUD_CTX_HOST_MID_BYTES 64
#define ZERUD_CTX_HOST_TAIL_BYTES 64

/* Defined by the port operations and the rules record; only pointed to here. */
struct zerud_phy_intf_cfg;
struct vega_rules;

typedef struct zerud_phy_port {
  int32_t valid;                                          /* non-zero once the host set the port up */
  uint8_t instance;                                       /* PHY instance 0..31 */
  uint8_t port;                                           /* port 0..1 within the instance */
  zerud_log_fn log_cb;                                    /* the port's messages; NULL = none */
  uint8_t fw_downloaded;                                  /* set once firmware is downloaded; never cleared */
  struct zerud_phy_intf_cfg *intf_cfg[ZERUD_INTF_PER_PORT]; /* host records; NULL where none */
  int32_t board_variant;                                  /* board type code */
  struct vega_rules *rules_cache[ZERUD_INTF_PER_PORT];    /* owned by the port object; NULL until allocated */
} zerud_phy_port;

typedef struct zerud_sdk_ctx {
  unsigned char host_head[ZERUD_CTX_HOST_HEAD_BYTES];     /* the host's own; untouched by the library */
  pthread_mutex_t mutex;                                  /* taken by the debug shell only */
  unsigned char host_mid[ZERUD_CTX_HOST_MID_BYTES];       /* the host's own */
  zerud_log_fn log_cb;                                    /* library-wide log sink; NULL = none */
  zerud_phy_port ports[ZERUD_MAX_INSTANCES][ZERUD_PORTS_PER_INSTANCE];
  unsigned char host_tail[ZERUD_CTX_HOST_TAIL_BYTES];     /* the host's own */
  char *print_buf;                                        /* buffer mode when set */
  uint32_t print_buf_size;                                /* capacity of print_buf in bytes */
  uint32_t print_buf_used;                                /* bytes of text in print_buf, NUL not counted */
  FILE *print_file;                                       /* stream mode when set (wins over the buffer) */
  FILE *xml_file;                                         /* read by the debug shell's XML display only */
} zerud_sdk_ctx;

#if defined(__x86_64__) || defined(__aarch64__)
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, valid) == 0, "port: valid");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, instance) == 4, "port: instance");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, port) == 5, "port: port");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, log_cb) == 8, "port: log_cb");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, fw_downloaded) == 16, "port: fw_downloaded");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, intf_cfg) == 24, "port: intf_cfg");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, board_variant) == 88, "port: board_variant");
VEGA_STATIC_ASSERT(offsetof(zerud_phy_port, rules_cache) == 96, "port: rules_cache");
VEGA_STATIC_ASSERT(sizeof(zerud_phy_port) == 160, "port: size");
VEGA_STATIC_ASSERT(sizeof(pthread_mutex_t) == 40, "mutex size assumed by the context layout");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, host_head) == 0, "ctx: host_head");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, mutex) == 64, "ctx: mutex");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, host_mid) == 104, "ctx: host_mid");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, log_cb) == 168, "ctx: log_cb");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, ports) == 176, "ctx: ports");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, host_tail) == 10416, "ctx: host_tail");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, print_buf) == 10480, "ctx: print_buf");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, print_buf_size) == 10488, "ctx: print_buf_size");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, print_buf_used) == 10492, "ctx: print_buf_used");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, print_file) == 10496, "ctx: print_file");
VEGA_STATIC_ASSERT(offsetof(zerud_sdk_ctx, xml_file) == 10504, "ctx: xml_file");
VEGA_STATIC_ASSERT(sizeof(zerud_sdk_ctx) == 10512, "ctx: size");
#endif

/* Stores the context and the two register callbacks, replacing earlier ones; no check, no copy. Call it before
 * any other library operation. Any thread; the library reads the pointers from whichever thread calls it. */
VEGA_API void zerud_sdk_register_cb(zerud_sdk_ctx *ctx, zerud_reg_read_fn rd, zerud_reg_write_fn wr);

/* The context of the last registration, as stored; NULL before any. */
VEGA_API zerud_sdk_ctx *zerud_device_ctx(void);

/* Calls the registered read callback with exactly these arguments and returns its result; without one returns
 * 0 and leaves *val untouched. */
VEGA_API int vega_reg_get(uint32_t die, uint32_t addr, uint16_t *val);

/* Calls the registered write callback with exactly these arguments and returns its result; 0 without one. */
VEGA_API int vega_reg_set(uint32_t die, uint32_t addr, uint16_t val);

/* Die word of (instance, port): instance << 8 | (port & ~2). */
VEGA_API uint32_t za115050_generate_die(uint32_t instance, uint32_t port);

VEGA_END_DECLS

#endif
