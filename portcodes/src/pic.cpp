// Port information codes: construction and decoding.
#include "pic.h"

#include "portcodes/portcodes.h"
#include "status.h"
#include "trace.h"

using namespace portcodes;

namespace {


// Packs port, sub-interface, loopback-style and management identities into 64-bit codes and
// unpacks them again. The low three bits hold the type, and the decoder uses them to choose which
// field layout applies to the rest. Constructors for ports accept speed codes 1 to 8 only, because
// a speed field of 0 is how code 8 is stored. Nothing is kept between calls, and the dpa_, dnx_
// and durmox_ construction names forward to the velkor_ functions.
bool speed_ok(uint32_t speed) { return speed >= 1 && speed <= pic::speed_400g; }

uint64_t port_like(uint32_t type, uint32_t speed, uint32_t sysport, uint32_t voq_base, uint32_t conn_map_index,
                   uint16_t pp_port, uint8_t core, uint8_t npu, uint32_t remote_credit) {
  // Each put cuts its value to the width of its field, so an oversized argument loses its high
  // bits without an error: npu 17 is stored as 1. The VOQ base also loses its low three bits, so
  // 1005 comes back as 1000. Bits 61 and up stay zero.
  return pic::put_speed(speed) | pic::sysport.put(sysport) | pic::pp_port.put(pp_port) | pic::npu.put(npu) |
         pic::put_voq(voq_base) | pic::conn_map_index.put(conn_map_index) | pic::core.put(core) |
         pic::remote_credit.put(remote_credit) | pic::type.put(type);
}

}  // namespace

extern "C" {

int velkor_fwdlib_construct_port_pic(uint64_t *pic, uint32_t speed, uint32_t sysport, uint32_t voq_base,
                                     uint32_t conn_map_index, uint16_t pp_port, uint8_t core, uint8_t npu,
                                     uint32_t remote_credit) {
  // Checked before anything is written, so a refused call leaves the caller's code as it was.
  if (pic == nullptr || !speed_ok(speed)) return bad_argument;
  uint64_t code = port_like(pic::type_port, speed, sysport, voq_base, conn_map_index, pp_port, core, npu,
                            remote_credit);
  *pic = code;
  trace::write<trace::port_pic_made>(speed, core, pp_port, code);
  return ok;
}

// voq_base and conn_map_index come last here but before pp_port in the port constructor; the
// integer types convert silently, so the compiler will not catch a swapped order.
int velkor_fwdlib_construct_sub_intf_pic(uint64_t *pic, uint32_t speed, uint32_t sysport, uint16_t pp_port,
                                         uint8_t core, uint8_t npu, uint32_t voq_base, uint32_t conn_map_index) {
  if (pic == nullptr || !speed_ok(speed)) return bad_argument;
  // The final 0 is the remote-credit bit, which sub-interface codes leave clear.
  uint64_t code = port_like(pic::type_sub_intf, speed, sysport, voq_base, conn_map_index, pp_port, core, npu, 0);
  *pic = code;
  trace::write<trace::sub_intf_pic_made>(speed, core, pp_port, code);
  return ok;
}

// Only the lowest bit of flag is kept, with ten bits of lb_index and four of npu. Index 5 on npu 2
// with flag 0 gives 40 + 16384 + 3, which is 0x402b.
int velkor_fwdlib_construct_lb_pic(uint64_t *pic, uint16_t lb_index, uint16_t npu, uint32_t flag) {
  if (pic == nullptr) return bad_argument;
  *pic = pic::lb_index.put(lb_index) | pic::lb_npu.put(npu) | pic::lb_flag.put(flag) | pic::type.put(pic::type_lb);
  return ok;
}

int velkor_fwdlib_construct_mgmt_pic(uint64_t *pic) {
  // The code is the bare type value 2: a management port carries no other field.
  if (pic == nullptr) return bad_argument;
  *pic = pic::type_mgmt;
  return ok;
}

int velkor_fwdlib_construct_physical_pic(void) { return not_supported; }

int velkor_fwdlib_get_port_from_pic(uint64_t pic, int32_t *type, int32_t *speed, uint8_t *npu, uint8_t *core,
                                    uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port,
                                    int32_t *voq_base, int32_t *conn_map_index, uint16_t *lb_index, int32_t *etm) {
  // Every output is optional, and only those belonging to the decoded type are written. A
  // management or unknown type sets just the type and still returns ok, so callers preset their
  // variables or test the type before using the rest.
  auto t = static_cast<uint32_t>(pic::type.get(pic));
  if (type) *type = static_cast<int32_t>(t);
  if (pic::is_port_like(t)) {
    auto unit = static_cast<uint32_t>(pic::npu.get(pic));
    auto pp = static_cast<uint32_t>(pic::pp_port.get(pic));
    if (sysport) *sysport = static_cast<uint16_t>(pic::sysport.get(pic));
    if (speed) *speed = static_cast<int32_t>(pic::get_speed(pic));
    if (npu) *npu = static_cast<uint8_t>(unit);
    if (voq_base) *voq_base = static_cast<int32_t>(pic::get_voq(pic));
    if (conn_map_index) *conn_map_index = static_cast<int32_t>(pic::conn_map_index.get(pic));
    if (pp_port) *pp_port = static_cast<uint16_t>(pp);
    if (core) *core = static_cast<uint8_t>(pic::core.get(pic));
    // The local id keeps three bits of the four-bit unit: unit 9 with pp_port 5 gives 261, while
    // npu still reports 9.
    if (local_port_id) *local_port_id = pic::local_port_id(unit, pp);
    if (etm) *etm = static_cast<int32_t>(pic::etm.get(pic));
  } else if (pic::is_lb_like(t)) {
    if (lb_index) *lb_index = static_cast<uint16_t>(pic::lb_index.get(pic));
    if (npu) *npu = static_cast<uint8_t>(pic::lb_npu.get(pic));
  }
  return ok;
}

int velkor_fwdlib_get_voq_from_pic(uint64_t pic, int32_t *voq_base) {
  // Only port and sub-interface codes hold a VOQ base; in other types the same bits mean something
  // else, so they are refused rather than decoded.
  if (voq_base == nullptr || !pic::is_port_like(static_cast<uint32_t>(pic::type.get(pic)))) return bad_argument;
  *voq_base = static_cast<int32_t>(pic::get_voq(pic));
  return ok;
}

int velkor_fwdlib_get_port_speed_from_pic(uint64_t pic, int32_t *speed) {
  if (speed == nullptr || !pic::is_port_like(static_cast<uint32_t>(pic::type.get(pic)))) return bad_argument;
  *speed = static_cast<int32_t>(pic::get_speed(pic));
  return ok;
}

int velkor_fwdlib_get_voq_base_format_from_pic(void) { return not_supported; }

int dnx_fwdlib_get_remote_credit_size_from_pic(uint64_t pic, int32_t *flag) {
  *flag = static_cast<int32_t>(pic::remote_credit.get(pic));
  return ok;
}

int dpa_fwdlib_is_mgmt_pic(uint64_t pic, int32_t *is_mgmt) {
  // Type 0 belongs to no constructor here, so an all-zero code is refused instead of being
  // reported as not management.
  if (pic == 0 || is_mgmt == nullptr) return bad_argument;
  *is_mgmt = pic::type.get(pic) == pic::type_mgmt ? 1 : 0;
  return ok;
}

int dpa_fwdlib_construct_port_pic(uint64_t *pic, uint32_t speed, uint32_t sysport, uint32_t voq_base,
                                  uint32_t conn_map_index, uint16_t pp_port, uint8_t core, uint8_t npu,
                                  uint32_t /*single_core*/, uint32_t remote_credit) {
  return velkor_fwdlib_construct_port_pic(pic, speed, sysport, voq_base, conn_map_index, pp_port, core, npu,
                                          remote_credit);
}

int dpa_fwdlib_construct_sub_intf_pic(uint64_t *pic, uint32_t speed, uint32_t sysport, uint16_t pp_port,
                                      uint8_t core, uint8_t npu, uint32_t voq_base, uint32_t conn_map_index,
                                      uint32_t /*unused1*/, uint32_t /*unused2*/) {
  return velkor_fwdlib_construct_sub_intf_pic(pic, speed, sysport, pp_port, core, npu, voq_base, conn_map_index);
}

int dpa_fwdlib_construct_lb_pic(uint64_t *pic, uint16_t lb_index, uint16_t npu, uint32_t flag) {
  return velkor_fwdlib_construct_lb_pic(pic, lb_index, npu, flag);
}

int dnx_fwdlib_construct_mgmt_pic(uint64_t *pic) { return velkor_fwdlib_construct_mgmt_pic(pic); }
int durmox_fwdlib_construct_mgmt_pic(uint64_t *pic) { return velkor_fwdlib_construct_mgmt_pic(pic); }
int dpa_fwdlib_construct_physical_pic(void) { return velkor_fwdlib_construct_physical_pic(); }

int dpa_fwdlib_get_port_from_pic(uint64_t pic, int32_t *type, int32_t *speed, uint8_t *npu, uint8_t *core,
                                 uint16_t *sysport, uint16_t *local_port_id, uint16_t *pp_port, int32_t *voq_base,
                                 int32_t *conn_map_index, uint16_t *lb_index) {
  return velkor_fwdlib_get_port_from_pic(pic, type, speed, npu, core, sysport, local_port_id, pp_port, voq_base,
                                         conn_map_index, lb_index, nullptr);
}

int dpa_fwdlib_get_etm_mode(uint64_t pic, int32_t *etm) {
  // For a code that is not a port or sub-interface, etm is left unwritten although the call
  // returns ok.
  return velkor_fwdlib_get_port_from_pic(pic, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr, etm);
}

int dpa_fwdlib_get_npu_id_from_pic(uint64_t pic, uint8_t *npu) {
  // Serves both layouts: the decoder takes the unit from bits 29 to 32 of port codes and from bits
  // 13 to 16 of loopback codes.
  return velkor_fwdlib_get_port_from_pic(pic, nullptr, nullptr, npu, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr);
}

int dpa_fwdlib_get_lb_npu_id_from_pic(uint64_t pic, uint8_t *npu) { return dpa_fwdlib_get_npu_id_from_pic(pic, npu); }

int dpa_fwdlib_get_voq_from_pic(uint64_t pic, int32_t *voq_base) { return velkor_fwdlib_get_voq_from_pic(pic, voq_base); }

}  // extern "C"
