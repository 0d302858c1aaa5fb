/* The current build's MCU status record and queries: its part of vega/vega_mcu_status.h, included there only. */
#ifndef VEGA_VARIANT_MCU_STATUS_H
#define VEGA_VARIANT_MCU_STATUS_H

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

/* Fills status; with measure set, reads the loop counter twice 100 ms apart (at least 200 ms in all). The
 * registers are read without the lock; the result is that of the program-counter read (0, or -1 on a lock
 * failure). */
VEGA_API int vega_mcu_status_query_ex(uint32_t die, uint8_t measure, vega_mcu_status_t *status);
VEGA_API int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *status);
/* Prints the record. 0. */
VEGA_API int vega_mcu_status_dump(uint32_t die, const vega_mcu_status_t *status);
VEGA_API int vega_mcu_status_query_dump(uint32_t die);

#endif
