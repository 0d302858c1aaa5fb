// The request server on the test's own main event manager (which the test dispatches) over card 0 of the port
// fixture, with test clients of the optics service stand-in: requests go in encoded, replies come back decoded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hostos/sim/optics_srv/optics_srv_ctl.h"
#include "optics_servers.h"
#include "tests/opticsmgr/port/port_fixture.h"

namespace srvtest {

// A local client the policy lets do anything (the platform user) and one it refuses everything.
inline peer_identity_t allowed_peer() { return peer_identity_t{PEER_LOCAL, (uint32_t)getuid(), 100, 0}; }
inline peer_identity_t refused_peer() { return peer_identity_t{PEER_LOCAL, 4242, 101, 0}; }


// Encodes a record with its generated codec.
template <class Rec>
std::vector<uint8_t> encode(const Rec &rec, uint64_t (*enc)(const Rec *, uint8_t *, uint64_t, vexl_gather_entry *,
                                                            uint32_t *, uint32_t)) {
  std::vector<uint8_t> b(enc(&rec, nullptr, 0, nullptr, nullptr, 0));
  enc(&rec, b.data(), b.size(), nullptr, nullptr, 0);
  return b;
}

// A decoded reply or notification, freed with the fixture.
template <class Rec>
struct Decoded {
  Rec rec{};
  int rc = -1;
  size_t len = 0;
  std::vector<uint8_t> bytes;
};

// Card 0 of the port fixture with a module in each of its four cages.
std::string with_modules();

// Contains the text somewhere in one line of the buffer.
bool traced(const char *buf, const std::string &text);

class SrvTest : public porttest::PortTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the card and starts the node-scope server.
  void start(const std::string &card_text = "");
  void run();
  uint32_t connect(uint32_t scope = OPTICS_SRV_SCOPE_NODE, peer_identity_t peer = allowed_peer());

  // Sends an encoded request; 0 when delivered (the callback ran).
  template <class Rec>
  int send(uint32_t client, int kind, const Rec &rec,
           uint64_t (*enc)(const Rec *, uint8_t *, uint64_t, vexl_gather_entry *, uint32_t *, uint32_t)) {
    const std::vector<uint8_t> b = encode(rec, enc);
    uint32_t id = 0;
    const int rc = hostos_optics_srv_ctl_request(client, kind, b.data(), b.size(), &id);
    run();
    return rc;
  }

  // The last message of the kind sent to the client, decoded (rc != 0 when none).
  template <class Rec>
  Decoded<Rec> last(uint32_t client, int kind,
                    int (*dec)(Rec *, const uint8_t *, uint64_t, vexl_alloc_fn, void *, uint32_t)) {
    Decoded<Rec> d;
    std::vector<hostos_optics_srv_msg> m(hostos_optics_srv_ctl_msgs(nullptr, 0));
    m.resize(hostos_optics_srv_ctl_msgs(m.data(), m.size()));
    for (size_t i = m.size(); i-- > 0;)
      if (m[i].client == client && m[i].kind == kind) {
        d.bytes.resize(hostos_optics_srv_ctl_msg_bytes(i, nullptr, 0));
        hostos_optics_srv_ctl_msg_bytes(i, d.bytes.data(), d.bytes.size());
        d.len = d.bytes.size();
        d.rc = dec(&d.rec, d.bytes.data(), d.bytes.size(), arena_alloc, this, 0);
        break;
      }
    return d;
  }
  // Messages of the kind sent to the client.
  static size_t count(uint32_t client, int kind);

  void *evm_ = nullptr;

 private:
  static void *arena_alloc(uint64_t size, void *self);
  std::vector<void *> arena_;
};

}  // namespace srvtest
