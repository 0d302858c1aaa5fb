// The Jericho buffer form on any NetIO packet: the Jericho targets' three configuration bytes, a fourth that makes
// one read come back short (bit 7 set; low bits: how many reads succeed first), then the packet's bytes from the
// FTMH on. Results stay 0, 14 or 95, and a parsed record's header length leaves room for the Ethernet header read.
#include <cerrno>
#include <cstdint>

#include "fuzz/fuzz_reader.h"
#include "fuzz/punthdr_config.h"
#include "hostos/sim/pak/pak_ctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  punthdr_fuzz::configure_j1(data[0], data[1], data[2]);
  if (data[3] & 0x80) hostos_pak_ctl_fail(HOSTOS_PAK_OP_READ, HOSTOS_CTL_ANY, EIO, data[3] & 7, 1);
  const uint32_t len = uint32_t(size - 4);
  netio_pak *pak = hostos_pak_new(data + 4, len, 0);
  fuzzsupport::check(pak != nullptr, "punthdr_buffer", __LINE__);
  dnx_fwd_punt_info rec{};
  dnx_pi_set_alt_trap_space(&rec, data[1] & 1);
  const int rc = dnx_fwd_parse_punt_bcm_system_header(pak, &rec);
  fuzzsupport::check(rc == 0 || rc == 14 || rc == 95, "punthdr_buffer", __LINE__);
  if (rc == 0) fuzzsupport::check(uint32_t(rec.hdr_len) + 14 <= len, "punthdr_buffer", __LINE__);
  dnx_fwd_dump_netio_packet(pak);
  hostos_pak_free(pak);
  hostos_ctl_reset_all();  // the syslog lines and call counts of this input go with it
  return 0;
}
