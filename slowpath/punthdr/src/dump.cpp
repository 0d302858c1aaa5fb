// Debugging dumps of a packet's first bytes. The text goes nowhere: the calls stay for callers that expect them.
#include <cstdio>

#include "punthdr/punthdr.h"

namespace {

constexpr uint32_t kMaxDump = 300;

void format_hex(const uint8_t *bytes, uint32_t length) {
  char text[kMaxDump * 3 + 1];
  const uint32_t n = length < kMaxDump ? length : kMaxDump;
  text[0] = '\0';
  for (uint32_t i = 0; i < n; i++) std::snprintf(text + i * 3, 4, "%02x ", bytes[i]);
  asm volatile("" : : "r"(text) : "memory");
}

}  // namespace

extern "C" {

void dnx_fwd_dump_packet_iov(const uint8_t *bytes, uint32_t length) {
  if (bytes != nullptr) format_hex(bytes, length);
}

void dnx_fwd_dump_netio_packet(const netio_pak *pak) {
  uint8_t head[kMaxDump];
  format_hex(head, pak_netio_read(pak, 0, head, kMaxDump));
}

}  // extern "C"
