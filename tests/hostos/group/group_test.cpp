// The group-messaging stand-in: an agent member and test endpoints on one in-process bus (sends to all and to a
// node set, stamped sender words, membership records, injected failures and delays), and two processes that
// exchange a 1 MiB message over the bus directory.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/evm/evm.h"
#include "hostos/group/group.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos_test.h"

namespace {

constexpr const char *kGroup = "DNX_QOSEA_VOQ_GROUP";

struct Got {
  uint32_t type, len, gid, sender;
  std::vector<uint8_t> data;
  group_notification note;
  std::thread::id thread;
};

struct Agent {
  std::vector<Got> got;
  static Agent *self;
  static void handler(void *msg, uint32_t type, uint32_t len, uint32_t gid, uint32_t, uint32_t, uint32_t sender) {
    Got g{type, len, gid, sender, {}, {}, std::this_thread::get_id()};
    if (type == GROUP_MSG_MEMBERSHIP)
      g.note = **static_cast<group_notification **>(msg);
    else
      g.data.assign(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
    self->got.push_back(std::move(g));
  }
};
Agent *Agent::self = nullptr;

class Group : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    Agent::self = &agent_;
    evm_ = hostos_evm_new("group_test");
    const uint32_t attr = 0x00010004;
    ASSERT_EQ(0, group_create(kGroup, 0, &attr, &Agent::handler, evm_, &gid_, 0));
    ASSERT_EQ(0, group_set_notify(gid_, 0x4115));
    ASSERT_EQ(0, group_get_memberid(gid_, &member_));
    uint32_t id = 0;
    ASSERT_EQ(0, platform_get_my_nodeid(&id));
    node_ = static_cast<uint16_t>((id >> 8) & 0xffff);
  }
  void TearDown() override {
    hostos_ctl_reset_all();
    event_manager_destroy(evm_);
    Agent::self = nullptr;
    HostosTest::TearDown();
  }
  Got captured(size_t i, hostos_group_msg *m) {
    std::vector<uint8_t> buf(4096);
    const int64_t n = hostos_group_captured_get(i, m, buf.data(), buf.size());
    EXPECT_GE(n, 0);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    Got g{};
    g.data = buf;
    return g;
  }
  void *evm_ = nullptr;
  uint32_t gid_ = 0, member_ = 0;
  uint16_t node_ = 0;
  Agent agent_;
};

TEST_F(Group, SendsReachTheAddressedMembersWithTheStampedSender) {
  const int ep1 = hostos_group_join(kGroup, 0x0102), ep2 = hostos_group_join(kGroup, 0x0103);
  ASSERT_GT(ep1, 0);
  ASSERT_GT(ep2, 0);
  hostos_evm_run_until_idle(evm_);
  agent_.got.clear();
  hostos_group_captured_clear();  // the second endpoint's arrival

  // To all: both endpoints, whole payload, sender word from the agent's identity.
  const char payload[] = "voq distribution";
  ASSERT_EQ(0, group_send(gid_, 0, 0, payload, sizeof payload, 3));
  ASSERT_EQ(2u, hostos_group_captured());
  const uint32_t want_sender = static_cast<uint32_t>(node_) << 16 | member_;
  for (size_t i = 0; i < 2; i++) {
    hostos_group_msg m{};
    const Got g = captured(i, &m);
    EXPECT_EQ(GROUP_MSG_DATA, m.type);
    EXPECT_EQ(want_sender, m.sender);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + sizeof payload), g.data);
  }
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(agent_.got.empty());  // not to the sender

  // A node set of one node: only that endpoint.
  hostos_group_captured_clear();
  group_node_vector vec;
  std::memset(&vec, 0xee, sizeof vec);
  ASSERT_EQ(0, grp_snv_clear(&vec));
  ASSERT_EQ(0, gsp_snv_add_node(0x0103, &vec, 9));
  ASSERT_EQ(0, group_send_nodeset(gid_, &vec, payload, 4, 1, 0));
  ASSERT_EQ(1u, hostos_group_captured());
  hostos_group_msg m{};
  EXPECT_EQ(4, hostos_group_captured_get(0, &m, nullptr, 0));
  EXPECT_EQ(static_cast<uint32_t>(ep2), m.member);

  // An endpoint's crafted message reaches the agent on its manager, stamped with the endpoint's identity
  // whatever the payload says.
  const uint32_t forged[2] = {0xdeadbeef, 0x01020001};
  ASSERT_EQ(1, hostos_group_ep_send(kGroup, static_cast<uint32_t>(ep1), node_,
                                    GROUP_MSG_DATA, forged, sizeof forged));
  EXPECT_TRUE(agent_.got.empty());  // never inside the send
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1u, agent_.got.size());
  EXPECT_EQ(GROUP_MSG_DATA, agent_.got[0].type);
  EXPECT_EQ(sizeof forged, agent_.got[0].len);
  EXPECT_EQ(gid_, agent_.got[0].gid);
  EXPECT_EQ(0x0102u << 16 | static_cast<uint32_t>(ep1), agent_.got[0].sender);
  EXPECT_EQ(std::this_thread::get_id(), agent_.got[0].thread);

  // Bad arguments.
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_send(gid_, 0, 0, nullptr, 4, 3));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_send(gid_, 0, 0, payload, 0, 3));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_send(999, 0, 0, payload, 4, 3));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_send_nodeset(gid_, nullptr, payload, 4, 1, 0));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_get_memberid(gid_, nullptr));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, group_create(kGroup, 0, nullptr, nullptr, evm_, &gid_, 0));
  EXPECT_EQ(GROUP_ERR_BAD_ARG, gsp_snv_add_node(1, nullptr, 9));
  hostos_group_set_max_frame(16);
  EXPECT_EQ(GROUP_ERR_TOO_BIG, group_send(gid_, 0, 0, payload, sizeof payload, 3));
}

TEST_F(Group, MembershipRecordsCarryTheirFieldsAtTheirOffsets) {
  const int ep = hostos_group_join(kGroup, 0x0205);
  ASSERT_GT(ep, 0);
  ASSERT_EQ(0, hostos_group_leave(kGroup, static_cast<uint32_t>(ep)));
  ASSERT_GT(hostos_group_join(kGroup, 0x0307), 0);
  ASSERT_GT(hostos_group_join(kGroup, 0x0307), 0);
  EXPECT_EQ(2u, hostos_group_node_down(0x0307));
  hostos_evm_run_until_idle(evm_);

  struct Want {
    uint32_t event;
    uint16_t node;
    uint32_t down;
  };
  const Want want[] = {{GROUP_EV_NEW_MBR, 0x0205, 0},
                       {GROUP_EV_DEL_MBR, 0x0205, 0},
                       {GROUP_EV_NEW_MBR, 0x0307, 0},
                       {GROUP_EV_NEW_MBR, 0x0307, 0},
                       {GROUP_EV_NODE_DN, 0x0307, 0x0307}};
  ASSERT_EQ(std::size(want), agent_.got.size());
  for (size_t i = 0; i < std::size(want); i++) {
    SCOPED_TRACE(i);
    const Got &g = agent_.got[i];
    EXPECT_EQ(GROUP_MSG_MEMBERSHIP, g.type);
    const auto *raw = reinterpret_cast<const uint8_t *>(&g.note);
    uint32_t ev, down;
    uint16_t mnode, node;
    std::memcpy(&ev, raw, 4);
    std::memcpy(&mnode, raw + 26, 2);
    std::memcpy(&node, raw + 34, 2);
    std::memcpy(&down, raw + 120, 4);
    EXPECT_EQ(want[i].event, ev);
    EXPECT_EQ(want[i].node, mnode);
    EXPECT_EQ(want[i].node, node);
    EXPECT_EQ(want[i].down, down);
  }
  EXPECT_EQ(1u, hostos_group_members(kGroup));

  // Without the mask, no events.
  ASSERT_EQ(0, group_set_notify(gid_, 0));
  agent_.got.clear();
  ASSERT_GT(hostos_group_join(kGroup, 0x0400), 0);
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(agent_.got.empty());
}

TEST_F(Group, InjectedFailuresAndDelays) {
  ASSERT_GT(hostos_group_join(kGroup, 0x0102), 0);
  ASSERT_GT(hostos_group_join(kGroup, 0x0103), 0);
  hostos_group_captured_clear();
  const uint32_t v = 7;
  // The third send fails, and only it.
  ASSERT_EQ(0, hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, HOSTOS_CTL_ANY, 0x4f9b0a00, 2, 1));
  const int want[] = {0, 0, 0x4f9b0a00, 0};
  for (int w : want) EXPECT_EQ(w, group_send(gid_, 0, 0, &v, sizeof v, 3));
  EXPECT_EQ(6u, hostos_group_captured());
  // Deliveries to one node dropped while the send succeeds.
  hostos_group_captured_clear();
  ASSERT_EQ(0, hostos_group_ctl_fail(HOSTOS_GROUP_OP_DELIVER, 0x0103, 5, 0, HOSTOS_CTL_UNTIL_CLEARED));
  EXPECT_EQ(0, group_send(gid_, 0, 0, &v, sizeof v, 3));
  ASSERT_EQ(1u, hostos_group_captured());
  // Sends to one node fail.
  ASSERT_EQ(0, hostos_group_ctl_fail(HOSTOS_GROUP_OP_SEND, 0x0102, 6, 0, 1));
  EXPECT_EQ(6, group_send(gid_, 0x0102, 0, &v, sizeof v, 3));
  EXPECT_EQ(0, group_send(gid_, GROUP_ALL_NODES, 0, &v, sizeof v, 3));

  // Delayed delivery to the agent: nothing until the clock has moved on.
  const int ep = hostos_group_join(kGroup, 0x0104);
  hostos_evm_run_until_idle(evm_);
  agent_.got.clear();
  hostos_group_set_delay_ms(100);
  ASSERT_EQ(1, hostos_group_ep_send(kGroup, static_cast<uint32_t>(ep), node_, GROUP_MSG_DATA, &v, sizeof v));
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(agent_.got.empty());
  EXPECT_EQ(1u, hostos_group_pending());
  hostos_clock_advance_ms(99);
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(agent_.got.empty());
  hostos_clock_advance_ms(1);
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1u, agent_.got.size());
  EXPECT_EQ(0u, hostos_group_pending());

  // A member that leaves before a delivery runs does not get it.
  ASSERT_EQ(1, hostos_group_ep_send(kGroup, static_cast<uint32_t>(ep), node_, GROUP_MSG_DATA, &v, sizeof v));
  ASSERT_EQ(0, hostos_group_end_member(gid_));
  hostos_clock_advance_ms(100);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1u, agent_.got.size());
}

// Raw bytes at a bus member's socket: an oversized frame is dropped and the link goes on; a frame without the
// magic closes the link; the member and the process carry on.
TEST_F(Group, BusReaderDropsOversizedFramesAndClosesMalformedLinks) {
  const std::string bus = root() + "/bus";
  ASSERT_EQ(0, mkdir(bus.c_str(), 0700));
  ASSERT_EQ(0, hostos_group_set_bus_dir(bus.c_str()));
  hostos_group_set_max_frame(64);
  hostos_group_set_local_node(0x0909);
  uint32_t gid = 0;
  ASSERT_EQ(0, group_create("BUS_GROUP", 0, nullptr, &Agent::handler, evm_, &gid, 0));
  uint32_t mid = 0;
  ASSERT_EQ(0, group_get_memberid(gid, &mid));
  const std::string path = bus + "/BUS_GROUP@0909." + std::to_string(mid);
  struct stat sb{};
  ASSERT_EQ(0, stat(path.c_str(), &sb));
  EXPECT_EQ(0600u, sb.st_mode & 0777);

  auto connect_to = [&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    return fd;
  };
  auto frame = [](uint32_t magic, uint32_t len, uint32_t sender, std::vector<uint8_t> body) {
    std::vector<uint8_t> f(24);
    const uint32_t words[6] = {magic, len, GROUP_MSG_DATA, sender, 0, 0};
    std::memcpy(f.data(), words, sizeof words);
    f.insert(f.end(), body.begin(), body.end());
    return f;
  };
  agent_.got.clear();
  int fd = connect_to();
  auto big = frame(0x31505247, 100, 0x01020003, std::vector<uint8_t>(100, 1));
  auto small = frame(0x31505247, 3, 0x01020003, {7, 8, 9});
  big.insert(big.end(), small.begin(), small.end());
  ASSERT_EQ(static_cast<ssize_t>(big.size()), write(fd, big.data(), big.size()));
  close(fd);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1u, hostos_group_frames_dropped());
  ASSERT_EQ(1u, agent_.got.size());
  EXPECT_EQ((std::vector<uint8_t>{7, 8, 9}), agent_.got[0].data);

  fd = connect_to();
  auto bad = frame(0x12345678, 3, 0, {1, 2, 3});
  bad.insert(bad.end(), small.begin(), small.end());
  ASSERT_EQ(static_cast<ssize_t>(bad.size()), write(fd, bad.data(), bad.size()));
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(1u, hostos_group_links_closed());
  EXPECT_EQ(1u, agent_.got.size());  // nothing after the bad header is read
  char byte;
  EXPECT_EQ(0, read(fd, &byte, 1));  // the stand-in closed its end
  close(fd);
  EXPECT_EQ(GROUP_ERR_TOO_BIG, group_send(gid, 0, 0, big.data(), 65, 3));
}

// Raw links to a bus member, written by hand, as a peer that stops in the middle of its frames would.
class BusLinks {
 public:
  explicit BusLinks(const std::string &path) : path_(path) {}
  ~BusLinks() {
    for (int fd : fds_) close(fd);
  }
  int open() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    fds_.push_back(fd);
    return fd;
  }
  // A header announcing len payload bytes, and the first `sent` of them.
  static void start_frame(int fd, uint32_t len, uint32_t sent) {
    std::vector<uint8_t> f(24 + sent, 0x5a);
    const uint32_t words[6] = {0x31505247, len, GROUP_MSG_DATA, 0x01020003, 0, 0};
    std::memcpy(f.data(), words, sizeof words);
    ASSERT_EQ(static_cast<ssize_t>(f.size()), write(fd, f.data(), f.size()));
  }
  static void more(int fd, uint32_t n) {
    std::vector<uint8_t> b(n, 0x5a);
    ASSERT_EQ(static_cast<ssize_t>(n), write(fd, b.data(), n));
  }
  // Whether the member closed its end.
  static bool closed(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  std::string path_;
  std::vector<int> fds_;
};

// Unfinished frames of every link share one budget of two maximum payloads: a frame the others leave no room for
// closes its link, a finished one gives its share back, and a link whose frame got no byte for 10 s is closed.
TEST_F(Group, UnfinishedFramesShareOneBudgetAndIdleOnesAreClosed) {
  const std::string bus = root() + "/bus";
  ASSERT_EQ(0, mkdir(bus.c_str(), 0700));
  ASSERT_EQ(0, hostos_group_set_bus_dir(bus.c_str()));
  hostos_group_set_local_node(0x0909);
  uint32_t gid = 0, mid = 0;
  ASSERT_EQ(0, group_create("BUS_GROUP", 0, nullptr, &Agent::handler, evm_, &gid, 0));
  ASSERT_EQ(0, group_get_memberid(gid, &mid));
  agent_.got.clear();
  {
    // Twelve peers each announce the largest frame (32 MiB) and stop after its first kilobyte: two fit the 64 MiB.
    BusLinks links(bus + "/BUS_GROUP@0909." + std::to_string(mid));
    std::vector<int> fds;
    for (int i = 0; i < 12; i++) {
      fds.push_back(links.open());
      BusLinks::start_frame(fds.back(), 32u << 20, 1024);
      hostos_evm_run_until_idle(evm_);
    }
    EXPECT_EQ(64ull << 20, hostos_group_frames_held());
    EXPECT_EQ(10u, hostos_group_links_closed());
    for (int i = 0; i < 12; i++) EXPECT_EQ(i >= 2, BusLinks::closed(fds[i])) << i;
  }
  hostos_evm_run_until_idle(evm_);  // the two peers went: their links close with what they held
  EXPECT_EQ(0u, hostos_group_frames_held());

  hostos_group_set_max_frame(64);  // a budget of 128 bytes
  BusLinks links(bus + "/BUS_GROUP@0909." + std::to_string(mid));
  const int a = links.open(), b = links.open(), c = links.open(), d = links.open();
  BusLinks::start_frame(a, 64, 10);
  hostos_evm_run_until_idle(evm_);
  BusLinks::start_frame(b, 60, 5);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(124u, hostos_group_frames_held());
  const uint64_t closed = hostos_group_links_closed();
  BusLinks::start_frame(c, 5, 5);  // whole, but the budget has 4 bytes left
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(BusLinks::closed(c));
  EXPECT_EQ(closed + 1, hostos_group_links_closed());
  EXPECT_TRUE(agent_.got.empty());

  BusLinks::more(a, 54);  // a's frame is whole: delivered, and its 64 bytes are free again
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1u, agent_.got.size());
  EXPECT_EQ(64u, agent_.got[0].len);
  EXPECT_EQ(60u, hostos_group_frames_held());

  // Ten seconds on, b's frame is still where it stopped: b goes. d, which got a byte meanwhile, stays.
  hostos_clock_advance_ms(9000);
  BusLinks::start_frame(d, 8, 1);
  hostos_evm_run_until_idle(evm_);
  EXPECT_EQ(68u, hostos_group_frames_held());
  hostos_clock_advance_ms(1001);
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(BusLinks::closed(b));
  EXPECT_FALSE(BusLinks::closed(d));
  EXPECT_EQ(8u, hostos_group_frames_held());
  EXPECT_EQ(closed + 2, hostos_group_links_closed());
  BusLinks::more(d, 7);
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(2u, agent_.got.size());
  EXPECT_EQ(8u, agent_.got[1].len);
  EXPECT_EQ(0u, hostos_group_frames_held());
}

// Membership events between processes: a member of another process, played here by a raw socket in the bus
// directory, hears this process's member join, end and its node go down as type-48 frames carrying the record; a
// type-48 frame at this process's member reaches its handler as an event, under its notification mask.
TEST_F(Group, BusCarriesMembershipEventsBetweenProcesses) {
  const std::string bus = root() + "/bus";
  ASSERT_EQ(0, mkdir(bus.c_str(), 0700));
  ASSERT_EQ(0, hostos_group_set_bus_dir(bus.c_str()));
  hostos_group_set_local_node(0x0909);
  const std::string other = bus + "/EV_GROUP@0303.77";
  const int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, other.c_str(), other.size() + 1);
  ASSERT_EQ(0, bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a));
  ASSERT_EQ(0, listen(lfd, 8));
  // One frame from the other process's listening socket: header words and the record.
  auto next_frame = [&](uint32_t *type, uint32_t *sender, group_notification *note) {
    const int fd = accept(lfd, nullptr, nullptr);
    ASSERT_GE(fd, 0);
    uint8_t buf[24 + sizeof(group_notification)];
    size_t got = 0;
    for (ssize_t n; got < sizeof buf && (n = read(fd, buf + got, sizeof buf - got)) > 0;) got += static_cast<size_t>(n);
    close(fd);
    ASSERT_EQ(sizeof buf, got);
    uint32_t words[6];
    std::memcpy(words, buf, sizeof words);
    EXPECT_EQ(0x31505247u, words[0]);
    EXPECT_EQ(sizeof(group_notification), words[1]);
    *type = words[2];
    *sender = words[3];
    std::memcpy(note, buf + 24, sizeof *note);
  };
  struct want {
    uint32_t event;
    uint16_t node;
    bool member;  // the record names the member
  };
  uint32_t gid = 0, mid = 0;
  ASSERT_EQ(0, group_create("EV_GROUP", 0, nullptr, &Agent::handler, evm_, &gid, 0));
  ASSERT_EQ(0, group_get_memberid(gid, &mid));
  uint32_t gid2 = 0, mid2 = 0;
  ASSERT_EQ(0, group_create("EV_GROUP", 0, nullptr, &Agent::handler, evm_, &gid2, 0));
  ASSERT_EQ(0, group_get_memberid(gid2, &mid2));
  // The next membership frame the other process got, its event checked; the sender word through sender.
  auto next_event = [&](const want &w, uint32_t *sender) {
    uint32_t type = 0;
    group_notification note{};
    next_frame(&type, sender, &note);
    EXPECT_EQ(GROUP_MSG_MEMBERSHIP, type);
    EXPECT_EQ(w.event, note.event);
    return note;
  };
  for (const want &w : {want{GROUP_EV_NEW_MBR, 0x0909, true}, want{GROUP_EV_NEW_MBR, 0x0909, true}}) {
    uint32_t sender = 0;
    const group_notification note = next_event(w, &sender);
    EXPECT_EQ(w.node, note.member_node);
    EXPECT_EQ(0x0909u, sender >> 16);
    EXPECT_TRUE(note.member_id == mid || note.member_id == mid2);
  }
  // The other process's events at this member: a join it asked for, a node going down it did not.
  ASSERT_EQ(0, group_set_notify(gid, GROUP_EV_NEW_MBR));
  const std::string mine = bus + "/EV_GROUP@0909." + std::to_string(mid);
  auto send_event = [&](uint32_t event, uint16_t node) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un b{};
    b.sun_family = AF_UNIX;
    std::memcpy(b.sun_path, mine.c_str(), mine.size() + 1);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&b), sizeof b));
    group_notification note{};
    note.event = event;
    note.member_node = note.node = node;
    note.down_node = event == GROUP_EV_NODE_DN ? node : 0;
    note.member_id = 77;
    uint8_t buf[24 + sizeof note];
    const uint32_t words[6] = {0x31505247, sizeof note, GROUP_MSG_MEMBERSHIP, uint32_t{node} << 16 | 77, 0, 0};
    std::memcpy(buf, words, sizeof words);
    std::memcpy(buf + 24, &note, sizeof note);
    ASSERT_EQ(static_cast<ssize_t>(sizeof buf), write(fd, buf, sizeof buf));
    close(fd);
  };
  agent_.got.clear();
  send_event(GROUP_EV_NEW_MBR, 0x0303);
  send_event(GROUP_EV_NODE_DN, 0x0303);
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(1u, agent_.got.size());
  EXPECT_EQ(GROUP_MSG_MEMBERSHIP, agent_.got[0].type);
  EXPECT_EQ(gid, agent_.got[0].gid);
  EXPECT_EQ(GROUP_EV_NEW_MBR, agent_.got[0].note.event);
  EXPECT_EQ(0x0303u, agent_.got[0].note.member_node);
  EXPECT_EQ(77u, agent_.got[0].note.member_id);
  // This process's member ends, then its node goes down: the other process hears both.
  ASSERT_EQ(0, hostos_group_end_member(gid2));
  ASSERT_EQ(1u, hostos_group_node_down(0x0909));
  for (const want &w : {want{GROUP_EV_DEL_MBR, 0x0909, true}, want{GROUP_EV_NODE_DN, 0x0909, false}}) {
    uint32_t sender = 0;
    const group_notification note = next_event(w, &sender);
    EXPECT_EQ(w.node, note.node);
    EXPECT_EQ(w.member ? mid2 : 0u, note.member_id);
    if (w.event == GROUP_EV_NODE_DN) {
      EXPECT_EQ(0x0909u, note.down_node);
    }
  }
  close(lfd);
}

// ---- Two processes over the bus directory ----

constexpr uint32_t kBig = 1u << 20;

uint8_t pattern(size_t i) { return static_cast<uint8_t>(i * 131 + (i >> 9)); }

struct ChildAgent {
  std::vector<uint8_t> data;
  uint32_t sender = 0;
  int messages = 0;
  static ChildAgent *self;
  static void handler(void *msg, uint32_t type, uint32_t len, uint32_t, uint32_t, uint32_t, uint32_t sender) {
    if (type != GROUP_MSG_DATA) return;
    self->data.assign(static_cast<uint8_t *>(msg), static_cast<uint8_t *>(msg) + len);
    self->sender = sender;
    self->messages++;
  }
};
ChildAgent *ChildAgent::self = nullptr;

// Runs the manager until done() or ten seconds of real time.
template <class Done>
bool pump(void *evm, Done done) {
  for (int i = 0; i < 1000 && !done(); i++) hostos_evm_run_one(evm, 10);
  return done();
}

// args: its own run directory, the bus directory, its node, the peer's node, "send" or "answer".
LC_CHILD(group_bus_member) {
  if (args.size() != 5) return 2;
  setenv("HOSTOS_ROOT", args[0].c_str(), 1);
  hostos_ctl_reset_all();
  const auto node = static_cast<uint16_t>(std::stoul(args[2], nullptr, 16));
  const auto peer = static_cast<uint16_t>(std::stoul(args[3], nullptr, 16));
  if (hostos_group_set_bus_dir(args[1].c_str()) != 0) return 3;
  hostos_group_set_local_node(node);
  ChildAgent agent;
  ChildAgent::self = &agent;
  void *evm = hostos_evm_new("bus_member");
  uint32_t gid = 0;
  const uint32_t attr = 0x00010004;
  if (group_create(kGroup, 0, &attr, &ChildAgent::handler, evm, &gid, 0) != 0) return 4;
  if (!pump(evm, [] { return hostos_group_bus_peers(kGroup) >= 2; })) return 5;
  if (args[4] == "send") {
    std::vector<uint8_t> big(kBig);
    for (size_t i = 0; i < big.size(); i++) big[i] = pattern(i);
    if (group_send(gid, 0, 0, big.data(), kBig, 3) != 0) return 6;
    if (!pump(evm, [&] { return agent.messages > 0; })) return 7;
    if (agent.data != std::vector<uint8_t>{'o', 'k'} || agent.sender >> 16 != peer) return 8;
  } else {
    if (!pump(evm, [&] { return agent.messages > 0; })) return 9;
    if (agent.data.size() != kBig || agent.sender >> 16 != peer) return 10;
    for (size_t i = 0; i < kBig; i++)
      if (agent.data[i] != pattern(i)) return 11;
    const uint8_t ok[2] = {'o', 'k'};
    if (group_send(gid, peer, 0, ok, sizeof ok, 3) != 0) return 12;
  }
  hostos_ctl_reset_all();
  event_manager_destroy(evm);
  return 0;
}

TEST_F(Group, TwoProcessesExchangeAMebibyteOverTheBus) {
  const std::string bus = root() + "/bus", a = root() + "/a", b = root() + "/b";
  for (const std::string &d : {bus, a, b}) ASSERT_EQ(0, mkdir(d.c_str(), 0700));
  int answer_rc = -1;
  std::thread answerer([&] { answer_rc = lctest::run_child("group_bus_member", {b, bus, "0203", "0102", "answer"}); });
  const int send_rc = lctest::run_child("group_bus_member", {a, bus, "0102", "0203", "send"});
  answerer.join();
  EXPECT_EQ(0, send_rc);
  EXPECT_EQ(0, answer_rc);
  struct stat sb{};
  EXPECT_NE(0, stat((bus + "/" + kGroup + "@0102.1").c_str(), &sb));  // sockets removed at the end
}

}  // namespace
