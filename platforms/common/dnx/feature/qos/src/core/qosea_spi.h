// Shared policy instances: a policy attached once under a name and shared by sub-interfaces of one parent. The
// manager gives each name a 64-bit id (node id << 16 | index of the id bit list) and keeps, per instance and
// direction, an instance if_qos that counts its registrations. Name hash, id hash, records and bit list live in the
// window (header words spi_table1, spi_table2, spi_id_list), so instances survive a restart.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea_bitlist.h"

struct if_qos;

constexpr uint32_t QOSEA_SPI_NAME_MAX = 32;            // characters, without the NUL
constexpr uint32_t QOSEA_SPI_ANY = 0xFFFFFFFFu;        // npu_id / ul_ifh of the instance itself
constexpr uint64_t QOSEA_SPI_NO_ID = 0xFFFFFFFFFFFFFFFFull;  // like 0: no id
constexpr uint32_t QOSEA_SPI_IDS = 65536;
constexpr uint32_t QOSEA_SPI_BUCKETS = 8192;

// The caller's description of one registration.
struct spi_info {
  const char *iname;  // at most 32 characters; may be null when id is given
  int32_t npu_id;     // -1 for the instance itself
  uint32_t ul_ifh;    // bundle member of a per-member registration, else 0xFFFFFFFF
  uint64_t id;        // 0 or all ones: find or make by name; written back
};
static_assert(sizeof(spi_info) == 24 && offsetof(spi_info, npu_id) == 8 && offsetof(spi_info, ul_ifh) == 12 &&
                  offsetof(spi_info, id) == 16,
              "spi_info layout");

// Id hash key (16 bytes).
struct qosea_spi_id_key {
  uint64_t id;
  uint32_t npu_id;
  uint32_t ul_ifh;
};
static_assert(sizeof(qosea_spi_id_key) == 16, "SPI id key");

// Instance record in the window (56 bytes).
struct qosea_spi_record {
  if_qos *instance_if_qos_in;   // 0
  if_qos *instance_if_qos_out;  // 8
  char name[33];                // 16
  uint8_t unused[7];            // 49
};
static_assert(sizeof(qosea_spi_record) == 56 && offsetof(qosea_spi_record, name) == 16, "SPI instance record");

// The SPI role byte of an if_qos (instance_flags): an instance's own record.
constexpr uint8_t QOSEA_SPI_ROLE_INSTANCE = 2;

// instance_id_bl is exported (qosea.h).

uint32_t qos_ea_instance_manager_init(void);
uint32_t init_spi_id_allocator(void);
// Binds the process globals to the window's tables and re-installs the tables' callbacks in this process.
uint32_t qos_ea_instance_manager_init_globals(void);
// The shared instances' region of the window (start-up's table of regions): the two tables and the id list built,
// their stored addresses checked.
uint32_t qos_ea_instance_region_build(void);
uint32_t qos_ea_instance_region_check(void);
uint32_t instance_manager_add_subint(spi_info *info, uint32_t direction, uint32_t spi_intf_type, uint16_t intf_type,
                                     uint32_t replay, if_qos **instance_out, if_qos **other_out, uint32_t *first_out);
uint32_t instance_manager_remove_subint(uint64_t id, uint32_t npu_id, uint32_t ul_ifh, uint32_t direction,
                                        uint32_t *last_out);
uint32_t instance_manager_get_instance_if_qos(uint64_t id, uint32_t npu_id, uint32_t ul_ifh, uint32_t direction,
                                              if_qos **out);
uint32_t instance_manager_get_instance_if_qos_by_name(const char *name, uint32_t spi_intf_type, uint32_t direction,
                                                      if_qos **out);
uint32_t instance_manager_get_spi_id_by_name(const char *name, uint32_t spi_intf_type, uint32_t direction,
                                             uint64_t *id_out);
uint32_t dpa_qosea_ea_intf_type_to_spi_intf_type(uint32_t ea_intf_type);
