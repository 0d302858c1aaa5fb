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

// ---- Readings of the A0h/A2h fields that several entry points show ----

// The eight state bits of A2h byte 110, in bit order, each with the text of the diagnostics record and of the
// long status text. Data_Ready_Bar is active when clear.
struct StateBit {
  uint8_t mask;
  bool active_clear;
  const char *record;
  const char *line;
};
inline constexpr StateBit kStateBits[8] = {
    {m8472::kStTxDisableState, false, "Tx Disabled", "Tx Disable"},
    {m8472::kStSoftTxDisable, false, "Soft Tx Disabled", "Soft Tx Disable"},
    {m8472::kStRs1State, false, "Tx Rate Select", "Tx Rate Select"},
    {m8472::kStRateSelectState, false, "Rx Rate Select", "Rx Rate Select"},
    {m8472::kStSoftRateSelect, false, "Soft Rx Rate Select", "Soft Rx Rate Select"},
    {m8472::kStTxFault, false, "Tx Fault", "Tx Fault"},
    {m8472::kStRxLos, false, "LOS", "LOS"},
    {m8472::kStDataNotReady, true, "Data Ready", "Data Ready"}};
inline constexpr const StateBit &kStateSoftTxDisable = kStateBits[1];
inline constexpr const StateBit &kStateTxFault = kStateBits[5];
inline constexpr const StateBit &kStateRxLos = kStateBits[6];
constexpr bool state_set(const StateBit &b, uint8_t status_control) {
  return ((status_control & b.mask) != 0) != b.active_clear;
}

// A direct-attach cable (A0h byte 8 bit 2 passive, bit 3 active) keeps its cable compliance in byte 60, not a
// wavelength in bytes 60-61.
inline bool sfp_cable(const uint8_t *a0) {
  return (a0[m8472::kCableTech] & (m8472::kCablePassive | m8472::kCableActive)) != 0;
}
// Byte 18 is a length in metres on a cable or a copper port (RJ45, copper pigtail), an OM4 reach in 10 m units
// otherwise.
inline bool copper_length(const uint8_t *a0) {
  const uint8_t conn = a0[m8472::kConnector];
  return sfp_cable(a0) || conn == xcvr::sff8024::kConnRj45 || conn == xcvr::sff8024::kConnCopperPigtail;
}

// The maker's bytes no standard names: the vendor code's high byte when byte 96 is FFh, the maker's id byte and
// the CRC-32 of bytes 96-123 in 124-127 (least significant byte first); the identity of its qualified modules in
// the upper half of A0h, or of A2h when the module has monitoring (offsets from 128).
namespace maker {
inline constexpr uint8_t kVendorCodeHigh = 97;
inline constexpr uint8_t kVendorId = 98;
inline constexpr uint8_t kCrcFirst = m8472::kVendorSpecific, kCrcSpan = 28;
inline constexpr uint8_t kCrc = 124;
inline constexpr uint8_t kUpperClei = 0, kUpperPartNumber = 10, kUpperVersion = 20, kUpperPid = 64;
inline constexpr uint8_t kUpperFlags = 24, kUpperMinTemp = 25, kUpperMaxTemp = 26;  // range/alarm/power, degC
// A tunable module's words in the user EEPROM (A2h upper, offsets from 128), low byte first: first and last
// laser frequency in THz and in 0.1 GHz, then the wavelength channel.
inline constexpr uint8_t kTunableFirstThz = 109, kTunableFirstGhz = 111, kTunableLastThz = 113,
                         kTunableLastGhz = 115, kTunableChannel = 118;
inline constexpr uint8_t kCleiLen = 10, kPartNumberLen = 10, kVersionLen = 4, kPidLen = 20;
}  // namespace maker

// Records 19-22 and 24 of the user-EEPROM array from a tunable module's words (A2h upper, offsets from 128).
void tunable_records(const uint8_t *a2_upper, xcvr_decoded_field *r);

// Diagnostic file under the run directory: one "%s:%s:%s\n" line per record. 0 or an errno-style code.
int write_records_file(const char *platform_path, const xcvr_decoded_field *r, size_t n);

}  // namespace sfp
