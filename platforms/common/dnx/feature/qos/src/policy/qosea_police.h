// Policers of a class on the NPU object client (`dpa_policer`), with the platform's rate tuning and burst limits,
// and the police actions of a class (conform, exceed, violate) as its police-action block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "qosea.h"
#include "qosea_core.h"

struct if_qos;
struct dpa_qosea_pwalk_ctx;

// The policer's key as the object client takes it.
struct dpa_qosea_policer_key {
  uint32_t ifh;  // 0 when an SPI id names the policer
  uint32_t zero;
  uint64_t spi_id;
  uint32_t npu_id;
  uint32_t offset;
};
static_assert(sizeof(dpa_qosea_policer_key) == 24 && offsetof(dpa_qosea_policer_key, spi_id) == 8 &&
                  offsetof(dpa_qosea_policer_key, npu_id) == 16 && offsetof(dpa_qosea_policer_key, offset) == 20,
              "policer key layout");

struct dpa_qosea_policer_create_req {
  uint32_t ifh;             // 0
  uint32_t pad4;
  uint64_t spi_id;          // 8
  uint32_t parent_ifh;      // 16
  uint8_t npu_id;           // 20
  uint8_t pad21[3];
  uint32_t policer_id;      // 24
  uint32_t offset;          // 28
  uint32_t cir_kbps;        // 32
  uint32_t cir_burst;       // 36: bytes
  uint32_t pir_kbps;        // 40
  uint32_t pir_burst;       // 44: bytes
  uint32_t num_policers;    // 48
  uint32_t policer_type;    // 52
  uint16_t pkt_mode;        // 56
  uint16_t pad58;
  uint32_t is_parent;       // 60
  uint32_t conform_fwd;     // 64
  uint32_t exceed_fwd;      // 68
  uint32_t violate_fwd;     // 72
  uint8_t conform_dc;       // 76
  uint8_t exceed_dc;
  uint8_t violate_dc;
  uint8_t pad79;
};
static_assert(sizeof(dpa_qosea_policer_create_req) == 80 && offsetof(dpa_qosea_policer_create_req, npu_id) == 20 &&
                  offsetof(dpa_qosea_policer_create_req, cir_kbps) == 32 &&
                  offsetof(dpa_qosea_policer_create_req, pkt_mode) == 56 &&
                  offsetof(dpa_qosea_policer_create_req, conform_dc) == 76,
              "policer create request layout");

struct dpa_qosea_policer_update_req {
  uint32_t ifh;           // 0
  uint32_t pad4;
  uint64_t spi_id;        // 8
  uint8_t npu_id;         // 16
  uint8_t pad17[3];
  uint32_t policer_id;    // 20
  uint32_t offset;        // 24
  uint32_t cir_kbps;      // 28
  uint32_t cir_burst;     // 32
  uint32_t pir_kbps;      // 36
  uint32_t pir_burst;     // 40
  uint32_t policer_type;  // 44
  uint32_t pkt_mode;      // 48
  uint32_t is_parent;     // 52
  uint64_t handle;        // 56: 0 names the policer by its key
};
static_assert(sizeof(dpa_qosea_policer_update_req) == 64 && offsetof(dpa_qosea_policer_update_req, cir_kbps) == 28 &&
                  offsetof(dpa_qosea_policer_update_req, handle) == 56,
              "policer update request layout");

// Delete and read request (the read ignores the handle).
struct dpa_qosea_policer_req {
  uint32_t ifh;        // 0
  uint32_t pad4;
  uint64_t spi_id;     // 8
  uint32_t offset;     // 16
  uint8_t npu_id;      // 20
  uint8_t pad21[3];
  uint32_t is_parent;  // 24
  uint32_t pad28;
  uint64_t handle;     // 32
};
static_assert(sizeof(dpa_qosea_policer_req) == 40 && offsetof(dpa_qosea_policer_req, npu_id) == 20 &&
                  offsetof(dpa_qosea_policer_req, handle) == 32,
              "policer delete/read request layout");

struct dpa_qosea_policer_resp {
  uint32_t policer_id;
  uint32_t cir_kbps;
  uint32_t cir_burst;  // bytes
  uint32_t pir_kbps;
  uint32_t pir_burst;  // bytes
  uint32_t policer_type;
};
static_assert(sizeof(dpa_qosea_policer_resp) == 24, "policer read response layout");

constexpr uint32_t QOSEA_POLICE_NONE = 0;
constexpr uint32_t QOSEA_MAX_CIR_BURST_KBITS = 32768;
constexpr uint8_t QOSEA_POLICER_NO_CORE = 255;
constexpr uint32_t QOSEA_POLICER_DEFAULT_CIR = 100000000;  // kbps

// dpa_qosea_policer_get and dpa_qosea_policer_resource_cfg_default are exported (qosea.h).
uint32_t dpa_qosea_policer_create(dpa_qosea_policer_create_req *req);
uint32_t dpa_qosea_policer_update(dpa_qosea_policer_update_req *req, uint8_t core);
uint32_t dpa_qosea_policer_delete(dpa_qosea_policer_req *req);
uint32_t dpa_qosea_policer_type_2_policer_mode(uint32_t type);
uint32_t dpa_qosea_policer_mode_2_policer_type(uint32_t mode);
const char *dpa_qosea_police_actn_to_str(uint8_t action);
uint32_t dpa_qosea_police_action_process(dpa_qosea_pwalk_ctx *ctx, class_info *cls);
uint32_t dpa_qosea_policer_action_extract(class_info *cls, dpa_qosea_police_cat *blk);
uint32_t dpa_qosea_normalize_police_actions(dpa_qosea_police_cat *cat);
void dpa_qosea_police_action_print(const dpa_qosea_police_cat *cat, const char *label);
// Writes the print of one category into buf (at most size bytes, 512 in use); the text that the print logs.
void dpa_qosea_police_action_format(const dpa_qosea_police_cat *cat, const char *label, char *buf, size_t size);
uint32_t dpa_qosea_policer_resource_update(if_qos *rec, class_info *cls);

// Test hook: how many policer re-programmings of a class were asked for.
uint32_t qosea_nb_policer_update_count(void);

// Resolves the interface's policy again at intf_kbps, keeps the rate, and refreshes every class's resolved rates;
// the policers of a class whose rates changed are updated.
uint32_t dpa_qosea_policy_resolve_n_update(if_qos *rec, uint64_t intf_kbps, uint32_t b, uint32_t c, uint32_t d);
