// A message server on a test manager, the library's callback table pointed at recording handlers, and
// helpers to build requests and read replies.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/sim/msgserver/msgserver_ctl.h"
#include "hostos_test.h"
#include "optics_driver_lib.h"

namespace hwtest {

constexpr size_t kHdr = 24;
constexpr size_t kRec = 8064;

struct Recorder {
  int get_calls = 0;
  uint32_t get_count = 0;
  std::vector<uint32_t> get_handles;
  int action_calls = 0;
  uint32_t action_count = 0, action_count2 = 0;
  std::vector<uint32_t> action_handles;
  int skip_calls = 0;
  uint32_t skip_args[3] = {};
};
extern Recorder g_rec;

inline uint32_t get32(const std::vector<uint8_t> &b, size_t pos) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + pos, 4);
  return v;
}
inline void put32(std::vector<uint8_t> &b, size_t pos, uint32_t v) { std::memcpy(b.data() + pos, &v, 4); }

// A request of `records` whole records with `count` in its count word; `extra` bytes more at the end.
std::vector<uint8_t> make_request(int32_t count, size_t records, uint32_t requester, size_t extra = 0);

class MsgServerTest : public lctest::HostosTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  uint32_t connect(int client_index, int64_t uid = -1);  // -1: this process as the peer
  // Injects and dispatches; the entry point's result.
  int send(uint32_t conn, uint32_t kind, const std::vector<uint32_t> &handles, const std::vector<uint8_t> &req);
  std::vector<std::vector<uint8_t>> replies(uint32_t conn);

  void *evm_ = nullptr;
  optics_driver_lib_callbacks table_{};
};

}  // namespace hwtest
