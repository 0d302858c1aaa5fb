/* The older build's MCU status record and queries (libvegaphy_v0): its part of vega/vega_mcu_status.h, included there only. */
#ifndef VEGA_VARIANT_MCU_STATUS_H
#define VEGA_VARIANT_MCU_STATUS_H

/* The older build's status record. */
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

/* Fills status, sampling the loop counter one second apart (two seconds in all). The registers are read without
 * the lock; the result is that of the program-counter read. */
VEGA_API int vega_mcu_status_query(uint32_t die, vega_mcu_status_t *status);
/* Queries and prints the record. 0. */
VEGA_API int vega_mcu_status_query_dump(uint32_t die);

#endif
