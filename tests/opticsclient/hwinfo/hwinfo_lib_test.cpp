// The hardware-information road end to end: the library starts the message server on the manager's event
// manager, a client's request reaches the manager's handler on that thread, and the reply goes back.
#include <vector>

#include "hostos/ltrace/ltrace_ctl.h"
#include "../iclient_support/iclient_fixture.h"
#include "hostos/ltrace/optics_ltrace.h"

namespace {

// Kept in a global because the handler receives no context pointer through which a test could hand
// it an object.
struct Seen {
  int calls = 0;
  std::vector<uint32_t> handles;
};
Seen g_seen;

void manager_get_hw_info(uint32_t count, uint32_t *ifhandles, void *records) {
  ++g_seen.calls;
  g_seen.handles.assign(ifhandles, ifhandles + count);
  for (uint32_t i = 0; i < count; ++i) {
    // A module reading at 1264 (temperature x 100), as the manager fills it.
    const int32_t temp = 2150 + static_cast<int32_t>(i);
    // The records area starts after the request header, so record 1 has its reading at 8064 + 1264
    // = 9328 from the pointer received here.
    std::memcpy(static_cast<uint8_t *>(records) + size_t{i} * 8064 + 1264, &temp, 4);
  }
}

std::vector<uint8_t> request(int32_t count, size_t records, uint32_t requester) {
  // The buffer is sized from the record count, while the count word is written separately, so a
  // test can make the two disagree.
  std::vector<uint8_t> b(24 + records * 8064, 0);
  std::memcpy(b.data() + 8, &requester, 4);
  std::memcpy(b.data() + 12, &count, 4);
  return b;
}

struct TraceIds {
  std::vector<uint64_t> ids;
};

class HwInfoLib : public iclient::LibTest {};

TEST_F(HwInfoLib, RequestThroughTheLibrarysServerReachesTheManager) {
  g_seen = Seen{};
  // The handler is in place before the library starts, and g_seen is cleared first because it
  // outlives the test.
  cbs_.get_hw_info = manager_get_hw_info;
  start();
  uint32_t conn = 0;
  ASSERT_EQ(0, hostos_msgserver_connect(2, nullptr, &conn));
  const uint32_t handles[] = {0x5001, 0x5002};
  auto req = request(2, 2, 4);
  uint64_t id = 0;
  ASSERT_EQ(0, hostos_msgserver_inject(conn, OPTICS_SRVR_REQ_GET_HW_INFO, handles, 2, req.data(), req.size(), &id));
  // Injection only queues the request. The manager has to be run before a status or a reply can be
  // fetched.
  run();
  int status = -1;
  ASSERT_EQ(0, hostos_msgserver_result(id, &status));
  EXPECT_EQ(0, status);
  EXPECT_EQ(1, g_seen.calls);
  EXPECT_EQ((std::vector<uint32_t>{0x5001, 0x5002}), g_seen.handles);
  ASSERT_EQ(1u, hostos_msgserver_sent_count(conn));
  // 24216 is the 24-byte header plus three records of 8064: the two requested and one more at the
  // end.
  std::vector<uint8_t> reply(24216);
  size_t len = 0;
  ASSERT_EQ(0, hostos_msgserver_sent(conn, 0, reply.data(), reply.size(), &len));
  ASSERT_EQ(24216u, len);
  int32_t temp = 0;
  // Reads the second record, past the header and the first one. The handler stored 2150 + 1 there,
  // so 2151 also proves that the records kept their order.
  std::memcpy(&temp, reply.data() + 24 + 8064 + 1264, 4);
  EXPECT_EQ(2151, temp);
}

// A refused count leaves a record in the library's error buffer.
TEST_F(HwInfoLib, RefusedCountIsTraced) {
  start();
  uint32_t conn = 0;
  ASSERT_EQ(0, hostos_msgserver_connect(0, nullptr, &conn));
  const uint32_t h = 1;
  // One whole record and one handle are supplied, so the negative count is the only thing wrong
  // with this request.
  auto req = request(-1, 1, 0);
  uint64_t id = 0;
  ASSERT_EQ(0, hostos_msgserver_inject(conn, OPTICS_SRVR_REQ_GET_HW_INFO, &h, 1, req.data(), req.size(), &id));
  run();
  int status = -1;
  ASSERT_EQ(0, hostos_msgserver_result(id, &status));
  EXPECT_EQ(22, status);
  EXPECT_EQ(0u, hostos_msgserver_sent_count(conn));
  TraceIds seen;
  // The callback is a lambda without captures, so that it converts to a plain function pointer;
  // the collected ids travel through the context argument.
  ASSERT_EQ(0, ltrace_ctl_records(
                   OPTICS_LTRACE_LIB_ERRORS,
                   [](const ltrace_show_record *r, void *ctx) {
                     auto *t = static_cast<TraceIds *>(ctx);
                     t->ids.push_back(r->id);
                     // Only the low 32 bits of the id are compared, here and in the search below.
                     if ((r->id & 0xffffffffu) == 0x0302) {
                       EXPECT_EQ(uint64_t{OPTICS_SRVR_REQ_GET_HW_INFO}, r->words[0]);
                       EXPECT_EQ(0xffffffffffffffffull, r->words[1]);  // the count as sent, sign-extended
                       EXPECT_EQ(24u + 8064u, r->words[2]);
                     }
                     return 0;
                   },
                   &seen));
  // The expectations inside the callback run only if a matching record turns up, so its presence
  // is checked separately.
  bool found = false;
  for (uint64_t i : seen.ids) found = found || (i & 0xffffffffu) == 0x0302;
  EXPECT_TRUE(found);
}

}  // namespace
