// Trace points of the optics client library and its interface-manager layer. Every record carries three words;
// the decoders own the texts.
#pragma once

#include <cstdint>

#include "hostos/ltrace/optics_ltrace.h"

namespace optics_lib {

enum class tp : uint32_t {
  // library
  init = 0x0101, init_fail, connect_fail, connect_skip, create_send, create_send_fail, create_reply_fail,
  create_reply_bad, create_retry, create_give_up, create_done, resync_start_fail, resync_end_fail, resync_end,
  delete_send, delete_send_fail, delete_held, delete_flush, delete_expire, delete_reply_fail, delete_done,
  update_send, update_send_fail, update_reply_fail, update_done, name_lookup_fail, merge_fail, alloc_fail,
  // interface-manager layer
  im_init = 0x0201, im_conn_fail, im_open, im_bind_fail, im_register_fail, im_attr_fail, im_down, im_replay,
  im_notif, im_notif_bad, im_send_fail, im_encode_fail, im_reply, im_find_fail, im_ifname_fail, im_uninit_fail,
};

inline uint64_t tp_id(tp p) { return (uint64_t{3} << 32) | static_cast<uint32_t>(p); }

inline void ev(const optics_ltrace_buffers &b, tp p, uint64_t a = 0, uint64_t c = 0, uint64_t d = 0) {
  _ltrace_3(b.events, tp_id(p), a, c, d);
}
inline void err(const optics_ltrace_buffers &b, tp p, uint64_t a = 0, uint64_t c = 0, uint64_t d = 0) {
  _ltrace_3(b.errors, tp_id(p), a, c, d);
}

}  // namespace optics_lib
