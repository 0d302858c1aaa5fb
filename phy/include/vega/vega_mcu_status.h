/* Views of the embedded MCU for diagnosis: a status snapshot, the firmware's debug log (a circular text buffer in
 * MCU memory with a filter word and a channel mask the host may set) and the program-counter trace. */
#ifndef VEGA_MCU_STATUS_H
#define VEGA_MCU_STATUS_H

#include <stddef.h>
#include <stdint.h>

#include "vega/vega_api.h"

VEGA_BEGIN_DECLS

#ifdef VEGA_BUILD_V0
/* The older build's status record (libvegaphy_v0; its users define VEGA_BUILD_V0). */
typedef struct vega_mcu_status_v0_t {
  uint32_t mode;           /* mode code 0-3 of 0x1ee061 */
  const char *mode_str;    /* "APPLICATION (ACC0)", ..., "UNKNOWN" */
  uint8_t runstall;        /* bit 0 of 0x1ee001 */
  uint32_t pc[10];         /* program-counter samples */
  uint32_t loop_count_start;
  uint32_t loop_count_end; /* 0x1ee064 one second apart */
  uint32_t num_loops;      /* |end - start|, no 16-bit wrap correction */
  uint32_t loop_duration_us; /* 1000000 / num_loops; 0 for 0 loops */
  uint32_t mdio_addr_error;  /* 0x1ee02b << 16 | 0x1ee02a */
  uint32_t app_version;      /* 0x1ee053 << 16 | 0x1ee052 */
  uint8_t app_major;
  uint8_t app_minor;
  uint16_t app_update;
  uint32_t api_version; /* 0x1ee05f << 16 | 0x1ee05e */
  uint8_t api_major;
  uint8_t api_minor;
  uint16_t api_build;
} vega_mcu_status_v0_t;
typedef vega_mcu_status_v0_t vega_mcu_status_t;
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, pc) == 20, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, app_update) == 86, "mcu status layout");
#else
typedef struct vega_mcu_status_t {
  uint32_t fw_mode;        /* mode code 0-3 of 0x1ee061 */
  const char *mode_text;   /* "APPLICATION (ACC0)", ..., "UNKNOWN" */
  uint8_t runstall;        /* bit 0 of 0x1ee001 */
  uint8_t loop_measured;   /* the caller's measure flag */
  uint32_t pc_trace[10];   /* program-counter samples */
  uint32_t loop_count_start;
  uint32_t loop_count_end; /* 0x1ee064 100 ms apart (0 when not measured) */
  uint32_t loop_delta;     /* |end - start|, no 16-bit wrap correction */
  uint32_t loop_duration_us; /* 1000000 / loop_delta; 0 for a delta of 0 */
  uint32_t mdio_addr_error;  /* 0x1ee02b << 16 | 0x1ee02a */
  uint32_t app_version;      /* 0x1ee053 << 16 | 0x1ee052 */
  uint8_t app_major;
  uint8_t app_minor;
  uint16_t app_build;
  uint32_t api_version; /* 0x1ee05f << 16 | 0x1ee05e, or 0x13f0751 when both read 0 */
  uint8_t api_major;
  uint8_t api_minor;
  uint16_t api_build;
} vega_mcu_status_t;
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, mode_text) == 8, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, runstall) == 16, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, pc_trace) == 20, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, loop_count_start) == 60, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, app_version) == 80, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, app_build) == 86, "mcu status layout");
#endif
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, api_version) == 88, "mcu status layout");
VEGA_STATIC_ASSERT(offsetof(vega_mcu_status_t, api_build) == 94, "mcu status layout");
VEGA_STATIC_ASSERT(sizeof(vega_mcu_status_t) == 96, "mcu status size");

#ifdef VEGA_BUILD_V0
/* Fills status, sampling the loop counter one second apart (two seconds in all). The registers are read without
 * the lock; the result is that of the program-counter read. */
VEGA_API int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *status);
/* Queries and prints the record. 0. */
VEGA_API int vega_mcu_status_query_dump(uint32_t die);
#else
/* Fills status; with measure set, reads the loop counter twice 100 ms apart (at least 200 ms in all). The
 * registers are read without the lock; the result is that of the program-counter read (0, or -1 on a lock
 * failure). */
VEGA_API int vega_mcu_status_query_ex(uint32_t die, uint8_t measure, vega_mcu_status_t *status);
VEGA_API int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *status);
/* Prints the record. 0. */
VEGA_API int vega_mcu_status_dump(uint32_t die, const vega_mcu_status_t *status);
VEGA_API int vega_mcu_status_query_dump(uint32_t die);
#endif

/* Sets bit 13 of 0x1ee001 (it stays set), then reads count samples of 0x1ee0a3 << 16 | 0x1ee0a2. 0; -1 on a lock or
 * unlock failure. */
VEGA_API int vega_mcu_pc_log_query(uint32_t die, uint32_t *samples, int count);
VEGA_API int vega_mcu_pc_log_query_dump(uint32_t die, int count);

/* Prints the debug log under the die lock, oldest byte first. The firmware's header is not trusted: at most
 * 65,536 bytes are printed and a write offset at or beyond the length counts as 0. OR of the window reads; -1 on
 * a lock failure or an absent info block. */
VEGA_API int vega_mcu_debug_log_query_dump(uint32_t die);
/* The filter word and channel mask as stored (so 0xFFFFFFFF cannot be told from failure); -1 when the info block
 * is absent. The setters return the OR of the window results. */
VEGA_API uint32_t vega_mcu_debug_log_filter_get(uint32_t die);
VEGA_API int vega_mcu_debug_log_filter_set(uint32_t die, uint32_t filter);
VEGA_API uint32_t vega_mcu_debug_log_channel_mask_get(uint32_t die);
VEGA_API int vega_mcu_debug_log_channel_mask_set(uint32_t die, uint32_t mask);

VEGA_END_DECLS

#endif
