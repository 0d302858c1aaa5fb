// Prints frames rebuilt by the L2PT re-injection and the VLAN edits, one per line as "<case> <frame hex>": the
// inner frame behind the inject header (by its known length), or the whole edited frame. The inject handle's
// mapper record is seeded as the port mapper holds it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostos/sim/portmapper/portmapper_ctl.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "l2pt_frames.h"
#include "punthdr/punthdr.h"

namespace {

void print(const std::string &name, const uint8_t *p, size_t n) {
  std::printf("%s ", name.c_str());
  for (size_t i = 0; i < n; i++) std::printf("%02x", p[i]);
  std::printf("\n");
}

// The inner frame after a 10-byte system header, re-injected with qualifier q; skip: the inject header's length.
int reinject(const std::string &name, const std::vector<uint8_t> &inner, uint32_t q, uint32_t skip,
         const dpa_pm_ifh_rec *map) {
  std::vector<uint8_t> frame(24, 0xCC);
  frame.insert(frame.end(), inner.begin(), inner.end());
  spp_ctx *ctx = hostos_spp_ctx_new(frame.data(), uint32_t(frame.size()), 128);
  dnx_fwd_punt_info rec{};
  dnx_pi_set_trap_qualifier(&rec, q);
  rec.fwd_hdr_offset = 10;
  rec.punt_reason = 92;
  const int rc = dnx_spio_l2pt_processing(ctx, &rec, map);
  if (rc == 0) print(name, ctx->data + skip, ctx->data_len - skip);
  hostos_spp_ctx_free(ctx);
  return rc;
}

int edit(const std::string &name, const std::vector<uint8_t> &frame, const dnx_fwd_encap_info &e, int cos) {
  spp_ctx *ctx = hostos_spp_ctx_new(frame.data(), uint32_t(frame.size()), 16);
  int rc = dnx_fwd_strip_vlans_and_add_encap(ctx, &e);
  if (rc == 0 && cos >= 0) rc = dnx_fwd_impose_cos(ctx, uint8_t(cos));
  if (rc == 0) print(name, ctx->data, ctx->data_len);
  hostos_spp_ctx_free(ctx);
  return rc;
}

}  // namespace

int main() {
  char dir[] = "/tmp/punthdr_edits_probe_XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("HOSTOS_ROOT", dir, 1);  // the default card: not in native mode
  if (dnx_fwd_parse_init() != 0) return 1;
  hostos_pm_intf d{};
  d.ifh = 0x7000;
  d.slot = 3, d.unit = 1, d.pp_port = 0x44, d.itmh_version = 2, d.voq = 0x1234;
  if (hostos_portmapper_seed_intf(&d) != 0) return 1;
  dpa_pm_ifh_rec map{};
  if (dpa_ifh_mapper(0x7000, &map) != 0) return 1;

  int rc = reinject("encap_stp", l2pt::stp_bpdu(true), 23, 28, &map);
  rc |= reinject("stp_tagged", l2pt::stp_bpdu(true), 25, 20, &map);
  rc |= reinject("stp_double", l2pt::double_tagged(l2pt::stp_bpdu(false)), 25, 20, &map);
  rc |= reinject("cdp", l2pt::snap(0x2000, true), 25, 20, &map);
  rc |= reinject("vtp_double", l2pt::double_tagged(l2pt::snap(0x2003, false)), 25, 20, &map);
  rc |= reinject("pvst", l2pt::snap(0x010B, true), 25, 20, &map);
  rc |= reinject("other_snap", l2pt::snap(0x0111, true), 25, 20, &map);

  std::vector<uint8_t> ip = {0x08, 0x00, 0x45, 0x00, 0x00, 0x14};
  ip.resize(2 + 20, 0);
  std::vector<uint8_t> untagged = {0x00, 0x1b, 0x21, 0x3c, 0x4d, 0x5e, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  untagged.insert(untagged.end(), ip.begin(), ip.end());
  std::vector<uint8_t> single(untagged.begin(), untagged.begin() + 12);
  single.insert(single.end(), {0x81, 0x00, 0x00, 0x07});
  single.insert(single.end(), ip.begin(), ip.end());
  const std::vector<uint8_t> dbl = l2pt::double_tagged(untagged);
  const dnx_fwd_encap_info qinq{100, 200, 0x88A8, 0, 0};
  rc |= edit("encap_untagged", untagged, qinq, -1);
  rc |= edit("encap_single", single, qinq, -1);
  rc |= edit("encap_double", dbl, qinq, -1);
  rc |= edit("encap_send_untagged", dbl, dnx_fwd_encap_info{100, 200, 0x88A8, 1, 0}, -1);
  rc |= edit("cos_single", single, dnx_fwd_encap_info{300, 0, 0x8100, 0, 0}, 5);
  rc |= edit("cos_untagged", untagged, dnx_fwd_encap_info{0, 0, 0, 0, 0}, 5);
  return rc == 0 ? 0 : 1;
}
