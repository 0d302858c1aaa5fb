// Replies to data-path control commands: copied whole during the call (the agent frees what they point to once
// the call returns) and kept in order for the tests.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "hostos/common/ctl_kit.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/im/im_ea_enc.h"

namespace {

// Keeps a log of the replies passed to imc_ea_dpc, so that a test can look at them afterwards.
// Each call is checked by dpc_gate, flattened by copy_reply into a fixed record plus a byte
// vector, and appended to one mutex-guarded list. The query functions read that list by index
// under the same mutex and copy results out, so callers hold no pointers into it.
struct dpc_reply {
  hostos_im_dpc_reply rec{};
  std::vector<uint8_t> data;
};

struct dpc_state {
  std::mutex mu;
  std::vector<dpc_reply> replies;
};

dpc_state &dst() {
  static dpc_state s;
  return s;
}

// Takes the mutex itself, so it must not be called with it held: std::mutex is not recursive.
void dpc_reset() {
  dpc_state &s = dst();
  std::lock_guard lock(s.mu);
  s.replies.clear();
}

// What the reply points to, read while the caller still owns it.
dpc_reply copy_reply(const imc_ea_dpc_reply &r, int connid, uint32_t count) {
  dpc_reply out;
  hostos_im_dpc_reply &c = out.rec;
  c.connid = connid;
  c.count = count;
  c.reg_id = r.reg_id;
  c.ifh = r.ifh != nullptr ? *r.ifh : 0;
  c.w16 = r.w16;
  c.tag = r.tag;
  c.kind = r.kind;
  c.has_result = r.result != nullptr;
  c.result = r.result != nullptr ? *r.result : 0;
  c.has_data = r.data != nullptr;
  // The flags, length and pointer fields stay zero from the record's initializer.
  if (r.data == nullptr) return out;
  c.flags = r.data->flags;
  c.has_len = r.data->data_len_array != nullptr;
  c.data_len = c.has_len ? r.data->data_len_array[0] : 0;
  c.has_ptr = r.data->data_ptr_array != nullptr && r.data->data_ptr_array[0] != nullptr;
  // Bytes are copied only with both a length and a pointer. A length of 16 with a null pointer
  // keeps data_len 16 but stores no bytes.
  if (c.has_ptr && c.has_len) {
    const auto *p = static_cast<const uint8_t *>(r.data->data_ptr_array[0]);
    out.data.assign(p, p + c.data_len);
  }
  return out;
}

}  // namespace

HOSTOS_CTL_REGISTER(im_dpc, dpc_reset)

extern "C" {

int imc_ea_dpc(imc_conn *conn, const imc_ea_dpc_reply *reply, uint32_t count) {
  int connid = 0;
  if (const int32_t err = hostos_im_ea_enc::dpc_gate(conn, &connid)) return err;
  if (reply == nullptr) return IMC_ERR_BAD_ARG;
  // Copied before locking, so the mutex covers only the append.
  dpc_reply r = copy_reply(*reply, connid, count);
  dpc_state &s = dst();
  std::lock_guard lock(s.mu);
  s.replies.push_back(std::move(r));
  return 0;
}

size_t hostos_im_dpc_replies(void) {
  dpc_state &s = dst();
  std::lock_guard lock(s.mu);
  return s.replies.size();
}

int hostos_im_dpc_reply_get(size_t index, hostos_im_dpc_reply *out) {
  dpc_state &s = dst();
  std::lock_guard lock(s.mu);
  if (index >= s.replies.size() || out == nullptr) return EINVAL;
  *out = s.replies[index].rec;
  return 0;
}

size_t hostos_im_dpc_reply_data(size_t index, uint8_t *buf, size_t cap) {
  dpc_state &s = dst();
  std::lock_guard lock(s.mu);
  if (index >= s.replies.size()) return 0;
  const std::vector<uint8_t> &d = s.replies[index].data;
  // A null buf just asks for the size; with 20 bytes stored and cap 8, 8 are copied and 20
  // returned.
  if (buf != nullptr) std::memcpy(buf, d.data(), std::min(cap, d.size()));
  return d.size();
}

void hostos_im_dpc_replies_clear(void) { dpc_reset(); }

}  // extern "C"
