// Show requests of the database: any path below the providers' bindings reaches the data trees' walk, the name
// parsers and the item handlers of both providers. Every request is answered with a database code, a refused one
// leaves no reply behind, and no port record changes.
//
// The key (the path's last element) also goes to the interface-name parser directly, which must read no further
// than the key and answer 0 with a whole location or 22.
//
// Input: one byte choosing the provider and request kind (bit 0: internal show; bits 1-2: get, list, datalist),
// then the path below the binding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/im/im_ctl.h"
#include "optics_servers.h"
#include "tests/opticsmgr/support/hwinfo_rig.h"

namespace {

using entry = int (*)(sysdb_edm_reply_t *, const sysdb_edm_request_t *);
const entry kEntries[2][3] = {
    {optics_phy_edm_get, optics_phy_edm_list, optics_phy_edm_datalist},
    {optics_internal_show_edm_get, optics_internal_show_edm_list, optics_internal_show_edm_datalist},
};

void setup_once() {
  static const bool done = [] {
    optest::HwInfoRig &g = optest::hwinfo_rig(4);
    g.port(2)->host_lane_data = 1;
    const char *names[] = {"HundredGigE0_1_0_1", "Null0", "MgmtEth0_RP0_CPU0_0", "FourHundredGigE0_1_0_2"};
    uint32_t ifh = 0x10;
    for (const char *n : names) {
      hostos_im_intf i{};
      i.ifh = ifh++;
      strncpy(i.name, n, sizeof i.name - 1);
      hostos_im_add(&i);
    }
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  optest::HwInfoRig &g = optest::hwinfo_rig(4);
  if (size < 1 || size > 512) return 0;
  const uint32_t provider = data[0] & 1u, kind = (data[0] >> 1) % 3u;
  const std::string path(reinterpret_cast<const char *>(data + 1), strnlen(reinterpret_cast<const char *>(data + 1),
                                                                           size - 1));
  std::vector<optics_ctx> before(g.ports);
  for (uint32_t q = 0; q < g.ports; ++q) memcpy(static_cast<void *>(&before[q]), g.port(q), sizeof(optics_ctx));

  // The key alone, in a buffer of exactly its bytes and terminator, so a read past it shows.
  const std::string key = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  std::vector<char> name(key.begin(), key.end());
  name.push_back('\0');
  uint32_t slot = 0, inst = 0, port = 0, sub = 7, present = 7;
  const int prc = optics_edm_ifname_to_port(name.data(), &slot, &inst, &port, &sub, &present);
  if (prc != 0 && prc != 22) abort();
  if (prc == 0 && (present > 1 || (present == 0 && sub != 0))) abort();

  sysdb_edm_request_t req{path.c_str(), 0, 0, 0, nullptr};
  sysdb_edm_reply_t reply{};
  const int rc = kEntries[provider][kind](&reply, &req);
  if (!reply.described && (rc == 0 || reply.buffer != nullptr || reply.list != nullptr || reply.datalist != nullptr))
    abort();
  if (rc != 0 && (reply.buffer != nullptr || reply.list != nullptr)) abort();  // a refusal hands nothing over
  free(reply.buffer);
  sysdb_edm_list_free(reply.list);
  sysdb_edm_datalist_free(reply.datalist);

  for (uint32_t q = 0; q < g.ports; ++q)
    if (memcmp(static_cast<const void *>(g.port(q)), &before[q], sizeof(optics_ctx)) != 0) abort();
  return 0;
}
