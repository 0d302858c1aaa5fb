/*
 * Sends requests to the optics dispatcher over its message channel and unpacks what comes back.
 * Registration goes through the same call path as plain requests, so both share one timeout and
 * reply buffer. Events are queued on the client handle and drained separately, and the helpers at
 * the end pack and unpack little-endian fields.
 */
#include "dispatch_client.h"

#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "hostos/msg/msg_ctl.h"
#include "optics_servers.h"

namespace optest {

namespace {
constexpr int kWaitMs = 5000;  // a bound on a broken test, never reached by a working one
}

bool attach_dispatcher(void *evm) { return optics_dispatch_init(evm, 0) == 0; }

DispatchClient::DispatchClient(void *evm, const char *channel) : evm_(evm) {
  c_ = hostos_msg_client_open(channel, evm, kWaitMs);
}

bool DispatchClient::as_process(pid_t pid) {
  const uint32_t clinfo = evm_ != nullptr ? hostos_msg_ctl_newest_client(evm_) : 0;
  return c_ != nullptr && clinfo != 0 && hostos_msg_ctl_set_peer(clinfo, getuid(), pid) == 0;
}

DispatchClient::~DispatchClient() { hostos_msg_client_close(c_); }

int DispatchClient::call(uint32_t code, const std::vector<uint8_t> &body, int32_t *status,
                         std::vector<uint8_t> *data) {
  std::vector<uint8_t> buf(64 * 1024);
  size_t len = 0;
  const int rc = hostos_msg_client_call(c_, OPTICS_DISPATCH_MSG_TYPE(code), body.data(), body.size(), status,
                                        buf.data(), buf.size(), &len, kWaitMs);
  // The reported length is capped at the buffer size, so a longer reply is cut to 64 KiB instead
  // of read past the end.
  if (rc == 0 && data != nullptr) data->assign(buf.begin(), buf.begin() + (ptrdiff_t)std::min(len, buf.size()));
  return rc;
}

int32_t DispatchClient::register_as(const std::string &name, uint32_t *id, uint32_t sigev_code) {
  // Offsets count from the header, which body leaves out, hence each subtraction. The extra zero
  // byte terminates the name.
  std::vector<uint8_t> body(OPTICS_DISPATCH_NAME_OFF - OPTICS_DISPATCH_HDR + name.size() + 1, 0);
  hostos_msg_client_sigev(c_, sigev_code, body.data() + (OPTICS_DISPATCH_SIGEV_OFF - OPTICS_DISPATCH_HDR));
  memcpy(body.data() + (OPTICS_DISPATCH_NAME_OFF - OPTICS_DISPATCH_HDR), name.c_str(), name.size());
  int32_t status = -1;
  std::vector<uint8_t> data;
  // A failed call gives -1 and leaves *id untouched, as does a reply under 4 bytes.
  if (call(DISPATCH_CLIENT_REGISTER, body, &status, &data) != 0) return -1;
  if (id != nullptr && data.size() >= 4) *id = get32(data, 0);
  return status;
}

std::vector<uint32_t> DispatchClient::events() {
  int32_t status = 0;
  // Only the round trip matters here; its result is ignored.
  call(DISPATCH_ADMIN_EVM_REQ, {}, &status);
  std::vector<uint32_t> out;
  uint32_t code = 0, value = 0;
  while (hostos_msg_client_wait_event(c_, &code, &value, 0) == 0) out.push_back(value);
  return out;
}

void put16(std::vector<uint8_t> &b, size_t off, uint16_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = (uint8_t)v;
  b[off + 1] = (uint8_t)(v >> 8);
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  for (int i = 0; i < 4; ++i) b[off + (size_t)i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t> &b, size_t off) {
  // A short buffer yields this marker instead of an out-of-bounds read.
  if (b.size() < off + 4) return 0xdeadbeefu;
  return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}

ClientEvent decode_event(uint32_t v) {
  // Bits 4 to 7 are dropped: 0x10532104 gives type 4, first 1, second 2, ctrl 3, port 5, slot 1.
  return {v & 0xfu, (v >> 8) & 0xfu, (v >> 12) & 0xfu, (v >> 16) & 0xfu, (v >> 20) & 0xffu, v >> 28};
}

}  // namespace optest
