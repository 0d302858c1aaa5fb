// Private to libsfpdrv: the trace seam, the type table and the helpers shared by the library's sources.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "xcvr/sff8472_map.h"
#include "xcvr_module_catalogue.h"
#include "hostos/common/trace_text.h"
#include "sfp/sfpdrv.h"
#include "xcvr_frame.h"

// The SFF-8472 memory map by name.
namespace m8472 = xcvr::sff8472;

namespace sfp {

// ---- Traces ----
enum Buf { kErr = 0, kEvt = 1 };
void *trace_open(const char *name);
int trace_enable(void *handle, void *evm);
// The port's buffer when there is a port, else the library's.
void *err_of(const sfp_port_ctx *p);
void *evt_of(const sfp_port_ctx *p);
#define SFP_ERR(p, fmt, ...) ::hostos::trace_text(::sfp::err_of(p), 0, fmt, ##__VA_ARGS__)
#define SFP_EVT(p, fmt, ...) ::hostos::trace_text(::sfp::evt_of(p), 0, fmt, ##__VA_ARGS__)
// "Controller %d Port %d: " arguments.
#define SFP_CP(p) XCVR_CP(p)

// ---- Type table ----
constexpr uint32_t kUnknown = SFP_TYPE_UNKNOWN;
constexpr uint32_t kMaxType = SFP_TYPE_1G_1000BASE_SX2;
struct TypeRow {
  uint32_t type;
  uint32_t low;
  uint32_t high;
  uint16_t vendor;
  int32_t itu;
  std::string pid;
  std::string desc;
  uint8_t cable_len;
  uint8_t ext_code;
  uint32_t supported;
};
std::vector<TypeRow> &type_table();
TypeRow *first_row(uint32_t type);


// The catalogue's capability flags of a type (xcvr::catalogue::Flag); false for a code it does not list.
bool has_flag(uint32_t type, uint16_t flag);
// The catalogue's optics speed class (25000 for a code it does not list) and port rate (0: none).
uint32_t optics_speed(uint32_t type);
uint32_t port_rate(uint32_t type);

// Vendor-specific code -> product id (synthetic configuration data).
const char *vendor_code_pid(uint32_t code);

// Library start: lists and flags.
void lib_reset_lists_for_tests();

// ---- Helpers ----
uint32_t crc32_ieee(const uint8_t *d, size_t n);
uint32_t be32(const uint8_t *p);
uint16_t be16(const uint8_t *p);
uint32_t vendor_code_of(const uint8_t *a0);
bool type_in(uint32_t t, std::initializer_list<uint32_t> set);
bool sfp28_set(uint32_t t);
bool ctle_set(uint32_t t);
bool is_tunable(const sfp_port_ctx *p);
void ensure_type(sfp_port_ctx *p);
// Product id text (20 characters max) chosen by the copper/cable rule.
std::string choose_pid(sfp_port_ctx *p);
int check_init(const sfp_port_ctx *p, uint32_t line);
uint32_t direct_rd();
uint32_t direct_wr();
// Writes the table-select byte (A2h 127) directly through write_fn; the caller restores.
int table_select(sfp_port_ctx *p, uint8_t table);
// Reads the current table select (A2h 127, page 1).
int table_get(sfp_port_ctx *p, uint8_t *table);

// Diagnostic file under the run directory: one "%s:%s:%s\n" line per record. 0 or an errno-style code.
int write_records_file(const char *platform_path, const xcvr_decoded_field *r, size_t n);

}  // namespace sfp
