// Trace buffers, the typed trace writer and the syslog records.
#pragma once

#include <cstdint>

#include "hostos/ltrace/ltrace.h"
#include "hostos/syslog/syslog.h"
#include "vlanea_tp.h"

// Exported (libvlanea.map); the library builds with hidden visibility.
#pragma GCC visibility push(default)
extern "C" {
extern ltrace_handle_t dnx_ether_ea_trace_err;
extern ltrace_handle_t dnx_ether_ea_trace_event;
extern ltrace_handle_t dnx_ether_ea_trace_warn;
extern ltrace_handle_t dnx_ether_ea_trace_info;
ltrace_handle_t dnx_ether_ea_get_error_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_eve_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_warn_ltrace(void);
ltrace_handle_t dnx_ether_ea_get_info_ltrace(void);

extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_config_error;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_error;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_hsrp_no_support;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_hsrp_support;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_max_vrrp;
extern eqo_msg_rec_type eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp;
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_config_error_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_error_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_hsrp_no_support_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_hsrp_support_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_max_vrrp_getfn(void);
eqo_msg_rec_type *eqo_msg_rec_dnx_vlan_ea_vrrp_hsrp_getfn(void);
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_config_error;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_error;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_hsrp_no_support;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_hsrp_support;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_max_vrrp;
extern eqo_msg_limit_type eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp;
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_config_error_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_error_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_hsrp_no_support_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_hsrp_support_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_max_vrrp_getfn(void);
eqo_msg_limit_type *eqo_msg_limit_dnx_vlan_ea_vrrp_hsrp_getfn(void);
}  // extern "C"
#pragma GCC visibility pop

// Opens the four buffers still closed, each whatever became of the others: 0, or the code of the first that failed
// (said in syslog; its handle stays null and its traces go nowhere).
uint32_t dnx_ether_ea_ltrace_init(void);
void dnx_ether_ea_ltrace_close(void);

namespace vlanea {

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The buffer of a catalogue point, by its row: 0 error, 1 event, 2 warn, 3 info (-1: not a point).
constexpr int buffer_of(uint64_t id) {
  for (const auto &p : tp::trace_points)
    if (p.id == id)
      return same_text(p.buffer, "error")   ? 0
             : same_text(p.buffer, "event") ? 1
             : same_text(p.buffer, "warn")  ? 2
             : same_text(p.buffer, "info")  ? 3
                                            : -1;
  return -1;
}

ltrace_handle_t trace_handle(int buffer);

// Writes point Id with its argument words to its buffer; numbers are widened to 64-bit words.
template <uint64_t Id, class... A>
void trace(A... a) {
  constexpr int buffer = buffer_of(Id);
  static_assert(buffer >= 0, "not a point of the catalogue");
  static_assert(LTRACE_ID_COUNT(Id) == sizeof...(A), "argument words differ from the catalogue");
  static_assert(LTRACE_ID_STRMASK(Id) == 0, "points with strings go through trace_str");
  const ltrace_handle_t h = trace_handle(buffer);
  if constexpr (sizeof...(A) == 0) {
    _ltrace(h, Id);
  } else {
    const uint64_t w[] = {static_cast<uint64_t>(a)...};
    if constexpr (sizeof...(A) == 1) _ltrace_1(h, Id, w[0]);
    if constexpr (sizeof...(A) == 2) _ltrace_2(h, Id, w[0], w[1]);
    if constexpr (sizeof...(A) == 3) _ltrace_3(h, Id, w[0], w[1], w[2]);
    if constexpr (sizeof...(A) == 4) _ltrace_4(h, Id, w[0], w[1], w[2], w[3]);
    if constexpr (sizeof...(A) == 5) _ltrace_5(h, Id, w[0], w[1], w[2], w[3], w[4]);
    if constexpr (sizeof...(A) == 6) _ltrace_6(h, Id, w[0], w[1], w[2], w[3], w[4], w[5]);
    if constexpr (sizeof...(A) == 7) _ltrace_7(h, Id, w[0], w[1], w[2], w[3], w[4], w[5], w[6]);
  }
}

// A point with string arguments: the caller passes each argument as the catalogue's mask says (const char * for
// a string, a 64-bit word otherwise).
template <uint64_t Id, class... A>
void trace_str(A... a) {
  constexpr int buffer = buffer_of(Id);
  static_assert(buffer >= 0 && LTRACE_ID_COUNT(Id) == sizeof...(A) && LTRACE_ID_STRMASK(Id) != 0);
  _lstrace(trace_handle(buffer), Id, a...);
}
}  // namespace vlanea
