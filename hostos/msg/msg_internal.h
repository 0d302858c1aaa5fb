// Private to the message layer: the frame format on the channel sockets and the shared fault table.
#pragma once

#include <endian.h>
#include <stdint.h>
#include <string.h>

#include "hostos/msg/msg.h"

namespace hostos::msg {

// Frame kinds (header word 2). Clients send only requests; servers send the rest.
enum FrameKind : uint32_t {
  kRequest = 1,
  kReply = 2,
  kError = 3,
  kEvent = 4,
  kOpenAnswer = 5,  // aux 0 accepted, else the error of the refusal
};

// The sigev a client hands out: magic, its code, zeros.
constexpr uint32_t kSigevMagic = 0x76656753u;  // "Sgev"

inline void put32(uint8_t *p, uint32_t v) {
  v = htole32(v);
  memcpy(p, &v, 4);
}
inline uint32_t get32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return le32toh(v);
}

struct Hdr {
  uint32_t type, len, kind, seq, aux;
};
inline void put_hdr(uint8_t *p, const Hdr &h) {
  put32(p, h.type);
  put32(p + 4, h.len);
  put32(p + 8, h.kind);
  put32(p + 12, h.seq);
  put32(p + 16, h.aux);
}
inline Hdr get_hdr(const uint8_t *p) { return Hdr{get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)}; }

// Write all of buf to a blocking socket with a send timeout; no SIGPIPE. 0 or -1 with errno.
int send_all(int fd, const void *buf, size_t len);

// Control shared by the message layer and the event connections: counts the call; true when it must fail
// (*err set).
bool fault_take(int op, int *err);

// Event connections: forget them all (part of hostos_msg_ctl_reset).
void conns_reset();

}  // namespace hostos::msg
