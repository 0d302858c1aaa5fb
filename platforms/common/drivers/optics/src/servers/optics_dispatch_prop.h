/* The port-properties record a client receives for each entry of request 0 (192 bytes, little-endian). Bytes
 * 56-59, 68-71 and 76-79 belong to the forwarding library's own view of the record (port flags, P2P delay,
 * timestamp adjust); the manager writes 0 there. */
#ifndef OPTICS_DISPATCH_PROP_H
#define OPTICS_DISPATCH_PROP_H

#include <stddef.h>
#include <stdint.h>

/* Clients see this as the record's fixed length, so a field can't simply be appended: the closing
   assert compares it with sizeof, and growth needs both changed together. */
#define OPTICS_PORT_PROP_SIZE 192
/* Changing this length moves what follows: with 60, the text would end at 181, the three reserved
   bytes at 184, and autoneg would land there instead of at 188, failing its assert. */
#define OPTICS_PORT_PROP_TYPE_STR 64

/* Fields are in host byte order, so the raw struct matches the little-endian record only on a
   little-endian CPU. */
typedef struct optics_port_prop {
  uint32_t optics_type;        /*   0 */
  uint32_t npu_position;       /*   4 */
  uint8_t inserted;            /*   8 */
  /* Gaps are spelled out as members, so the compiler adds no hidden padding and zeroing the
     members clears all 192 bytes. Here 9 + 3 = 12, the next 4-byte boundary. */
  uint8_t reserved9[3];
  uint32_t pre;                /*  12 */
  uint32_t main;               /*  16 */
  uint32_t post;               /*  20 */
  uint32_t driver;             /*  24 */
  uint32_t fec_enable;         /*  28 */
  uint32_t fec_line_side;      /*  32 */
  uint32_t dfe;                /*  36 */
  uint32_t lp_dfe;             /*  40 */
  uint32_t br_dfe;             /*  44 */
  uint32_t cr_mode;            /*  48 */
  uint8_t fec_supported;       /*  52 */
  uint8_t reserved53[3];
  uint32_t fwd_flags;          /*  56: the forwarding library's */
  uint32_t fec_type;           /*  60 */
  uint32_t reserved64;
  int32_t fwd_p2p_delay;       /*  68: the forwarding library's */
  uint32_t carrier_delay;      /*  72 */
  int32_t fwd_ts_adjust;       /*  76: the forwarding library's */
  uint32_t quad_speed;         /*  80 */
  uint8_t need_phy_init_sync;  /*  84 */
  uint8_t reserved85[3];
  uint32_t pre2;               /*  88 */
  uint32_t post2;              /*  92 */
  uint32_t post3;              /*  96 */
  uint32_t bo_type;            /* 100 */
  uint32_t card_type;          /* 104 */
  uint32_t port_mode;          /* 108 */
  uint8_t skip_mirror_port;    /* 112 */
  uint8_t is_coherent_optics;  /* 113 */
  uint8_t fips;                /* 114 */
  uint8_t reserved115;
  uint32_t media_type;         /* 116 */
  uint8_t is_power_budget_granted; /* 120 */
  char type_str[OPTICS_PORT_PROP_TYPE_STR]; /* 121 */
  /* The text runs from 121 through 184, and these three bytes bring autoneg to 188, a multiple of
     4. */
  uint8_t reserved185[3];
  uint32_t autoneg;            /* 188 */
} optics_port_prop;

#ifdef __cplusplus
/* The expansion carries its own semicolon, so the uses below have none. C++ builds alone run these
   checks; a C includer gets the layout unchecked. */
#define OPTICS_PROP_AT(f, off) static_assert(offsetof(optics_port_prop, f) == (off), #f " offset");
OPTICS_PROP_AT(npu_position, 4)
OPTICS_PROP_AT(inserted, 8)
OPTICS_PROP_AT(pre, 12)
OPTICS_PROP_AT(fec_enable, 28)
OPTICS_PROP_AT(fec_line_side, 32)
OPTICS_PROP_AT(lp_dfe, 40)
OPTICS_PROP_AT(cr_mode, 48)
OPTICS_PROP_AT(fec_supported, 52)
OPTICS_PROP_AT(fwd_flags, 56)
OPTICS_PROP_AT(fec_type, 60)
OPTICS_PROP_AT(fwd_p2p_delay, 68)
OPTICS_PROP_AT(carrier_delay, 72)
OPTICS_PROP_AT(fwd_ts_adjust, 76)
OPTICS_PROP_AT(quad_speed, 80)
OPTICS_PROP_AT(need_phy_init_sync, 84)
OPTICS_PROP_AT(pre2, 88)
OPTICS_PROP_AT(post3, 96)
OPTICS_PROP_AT(bo_type, 100)
OPTICS_PROP_AT(card_type, 104)
OPTICS_PROP_AT(port_mode, 108)
OPTICS_PROP_AT(skip_mirror_port, 112)
OPTICS_PROP_AT(is_coherent_optics, 113)
OPTICS_PROP_AT(fips, 114)
OPTICS_PROP_AT(media_type, 116)
OPTICS_PROP_AT(is_power_budget_granted, 120)
OPTICS_PROP_AT(type_str, 121)
OPTICS_PROP_AT(autoneg, 188)
#undef OPTICS_PROP_AT
static_assert(sizeof(optics_port_prop) == OPTICS_PORT_PROP_SIZE, "port properties record");
#endif

#endif
