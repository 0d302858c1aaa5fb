/*
 * Checks whom peer_policy_check admits: local processes are judged by uid, request class and the
 * allow-lists held in the settings, nodes by group membership and interface ownership. The fixture
 * sets the platform user to uid 500 and hooks the policy's trace, so that refusals collect in a
 * vector which the tests compare with the verdicts. Tests write their settings keys before the
 * check that should see them. The last two tests remove the fixed uid, which gives this process's
 * own user the platform role, and the final one also damages the settings file.
 */
#include <errno.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <vector>

#include "hostos/peer_policy/peer_policy.h"
#include "hostos/platform/platform.h"
#include "hostos/rundir/rundir.h"
#include "hostos/settings/settings.h"
#include "hostos/settings/settings_ctl.h"
#include "hostos_test.h"

namespace {

constexpr uint32_t kRoot = 0, kPlatform = 500, kOther = 1000;
// Ends in a dot, so a service name, or a service and class such as "optics_driver.card", can be
// appended as it is.
const std::string kKey = "tarvo.eqo.kq.platform.peer_policy.";

// One traced refusal. The text is copied into a string, so it stays readable after the trace
// callback returns; req_class is 99 when the check was given no request.
struct Refusal {
  std::string text;
  uint32_t req_class;
};

class PeerPolicyTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    ASSERT_EQ(hostos_settings_set((kKey + "platform_uid").c_str(), "500"), 0);
    // The lambda captures nothing, which lets it convert to a plain function pointer; the vector
    // reaches it through the context argument instead.
    peer_policy_set_trace(
        [](void *ctx, const peer_identity_t *, const peer_request_t *req, const char *text) {
          static_cast<std::vector<Refusal> *>(ctx)->push_back({text, req ? req->req_class : 99});
        },
        &refusals_);
  }
  void TearDown() override {
    // The hook holds a pointer to refusals_, a member of this fixture, so it must be gone before
    // the fixture is destroyed.
    peer_policy_set_trace(nullptr, nullptr);
    HostosTest::TearDown();
  }
  std::vector<Refusal> refusals_;
};

// The pid is fixed because the refusal text is searched for "pid 4321"; the last field, the
// sender's node id, is 0 for a local peer.
peer_identity_t local(uint32_t uid) { return peer_identity_t{PEER_LOCAL, uid, 4321, 0}; }

TEST_F(PeerPolicyTest, LocalClientsByUidClassAndAllowList) {
  struct Case {
    uint32_t uid;
    uint32_t cls;
    const char *class_list;    // "…optics_driver.<class>", nullptr = absent
    const char *service_list;  // "…optics_driver", nullptr = absent
    int want;
  } cases[] = {
      // Reads: root or the platform user, no list needed.
      {kRoot, PEER_CLASS_READ, nullptr, nullptr, PEER_POLICY_ALLOWED},
      {kPlatform, PEER_CLASS_READ, nullptr, nullptr, PEER_POLICY_ALLOWED},
      {kOther, PEER_CLASS_READ, nullptr, nullptr, PEER_POLICY_REFUSED},
      {kOther, PEER_CLASS_READ, "1000", nullptr, PEER_POLICY_REFUSED},  // a list never admits other users
      // Destructive classes without a list: the platform user alone.
      {kPlatform, PEER_CLASS_PORT_CONTROL, nullptr, nullptr, PEER_POLICY_ALLOWED},
      {kRoot, PEER_CLASS_PORT_CONTROL, nullptr, nullptr, PEER_POLICY_REFUSED},
      {kRoot, PEER_CLASS_FIRMWARE, nullptr, nullptr, PEER_POLICY_REFUSED},
      {kOther, PEER_CLASS_CARD, nullptr, nullptr, PEER_POLICY_REFUSED},
      // With lists.
      {kRoot, PEER_CLASS_FIRMWARE, "0", nullptr, PEER_POLICY_ALLOWED},
      {kPlatform, PEER_CLASS_FIRMWARE, "0", nullptr, PEER_POLICY_REFUSED},
      {kPlatform, PEER_CLASS_FIRMWARE, "0, platform", nullptr, PEER_POLICY_ALLOWED},
      {kRoot, PEER_CLASS_CARD, nullptr, "0 500", PEER_POLICY_ALLOWED},            // service-wide list
      {kRoot, PEER_CLASS_CARD, "500", "0 500", PEER_POLICY_REFUSED},             // the class list wins
      {kOther, PEER_CLASS_PORT_CONTROL, "1000", nullptr, PEER_POLICY_REFUSED},   // still not root/platform
      {kRoot, PEER_CLASS_PORT_CONTROL, "0,abc", nullptr, PEER_POLICY_REFUSED},   // a bad list admits nobody
      {kPlatform, PEER_CLASS_PORT_CONTROL, "", nullptr, PEER_POLICY_REFUSED},    // an empty list too
      {kPlatform, PEER_CLASS_PORT_CONTROL, "-1", nullptr, PEER_POLICY_REFUSED},
  };
  // Indexed by the class value of each case, so the order of the names must match the numbering of
  // the PEER_CLASS constants.
  const char *classes[] = {"read", "port_control", "firmware", "card"};
  for (const auto &c : cases) {
    std::string class_key = kKey + "optics_driver." + classes[c.cls];
    // A nullptr value takes the key away, which the policy reads as "no list" and not as a list
    // without entries.
    ASSERT_EQ(hostos_settings_set(class_key.c_str(), c.class_list), 0);
    ASSERT_EQ(hostos_settings_set((kKey + "optics_driver").c_str(), c.service_list), 0);
    peer_identity_t peer = local(c.uid);
    peer_request_t req{"optics_driver", c.cls, nullptr, 0, 0};
    // Without this the size check below would also count refusals of earlier cases.
    refusals_.clear();
    EXPECT_EQ(peer_policy_check(&peer, &req), c.want)
        << "uid " << c.uid << " class " << classes[c.cls] << " list " << (c.class_list ? c.class_list : "-")
        << " service list " << (c.service_list ? c.service_list : "-");
    // Exactly one trace per refusal, naming the requester; none for an allowed request.
    ASSERT_EQ(refusals_.size(), c.want == PEER_POLICY_REFUSED ? 1u : 0u);
    if (!refusals_.empty()) {
      EXPECT_NE(refusals_[0].text.find("uid " + std::to_string(c.uid) + " pid 4321"), std::string::npos)
          << refusals_[0].text;
      EXPECT_NE(refusals_[0].text.find(std::string("optics_driver ") + classes[c.cls]), std::string::npos);
    }
    // The next case may use another class and so another key, and would leave this one behind. The
    // service-wide key needs no removal here, since each case overwrites it.
    ASSERT_EQ(hostos_settings_set(class_key.c_str(), nullptr), 0);
  }
}

TEST_F(PeerPolicyTest, ListsBelongToTheirService) {
  // The list names root for one service and one class. Root therefore gets the card class of
  // dying_gasp, while optics_driver has no list and falls back to the platform user alone.
  ASSERT_EQ(hostos_settings_set((kKey + "dying_gasp.card").c_str(), "0"), 0);
  peer_identity_t root = local(kRoot);
  peer_request_t dg{"dying_gasp", PEER_CLASS_CARD, nullptr, 0, 0};
  peer_request_t other{"optics_driver", PEER_CLASS_CARD, nullptr, 0, 0};
  EXPECT_EQ(peer_policy_check(&root, &dg), PEER_POLICY_ALLOWED);
  EXPECT_EQ(peer_policy_check(&root, &other), PEER_POLICY_REFUSED);
}

TEST_F(PeerPolicyTest, NodeMessagesComeFromCurrentMembersThatOwnTheInterface) {
  // Three different ids, of which c is left out of the member array, so its refusal can only come
  // from the missing membership.
  const uint32_t a = nodeid_create(0, 1, 0), b = nodeid_create(0, 2, 0), c = nodeid_create(0, 3, 0);
  const uint32_t members[] = {a, b};
  struct Case {
    uint32_t sender;
    const uint32_t *members;
    size_t n;
    uint32_t owner;
    int want;
  } cases[] = {
      {a, members, 2, 0, PEER_POLICY_ALLOWED},
      {b, members, 2, 0, PEER_POLICY_ALLOWED},
      {c, members, 2, 0, PEER_POLICY_REFUSED},        // not (or no longer) in the group
      {a, members, 1, 0, PEER_POLICY_ALLOWED},
      {b, members, 1, 0, PEER_POLICY_REFUSED},        // the list ends before b
      {a, nullptr, 0, 0, PEER_POLICY_REFUSED},        // an empty group admits nobody
      {a, members, 2, a, PEER_POLICY_ALLOWED},        // owns the interface it names
      {a, members, 2, b, PEER_POLICY_REFUSED},        // a member, but not the owner
  };
  // An owner of 0 means that the request names no interface and membership alone decides; a
  // nonzero owner must also equal the sender.
  for (const auto &k : cases) {
    // Both classes share one expected verdict: unlike for local clients, a destructive class asks
    // nothing more of a node than a read does.
    for (uint32_t cls : {PEER_CLASS_READ, PEER_CLASS_CARD}) {
      peer_identity_t peer{PEER_NODE, kOther, 0, k.sender};  // uid plays no part between nodes
      peer_request_t req{"qos_voq", cls, k.members, k.n, k.owner};
      refusals_.clear();
      EXPECT_EQ(peer_policy_check(&peer, &req), k.want) << std::hex << k.sender << " owner " << k.owner;
      if (k.want == PEER_POLICY_REFUSED) {
        ASSERT_EQ(refusals_.size(), 1u);
        // Exactly large enough: "node 0x" takes 7 characters, a 32-bit id at most 8 hex digits,
        // and the terminator 1, which makes 16.
        char node[16];
        snprintf(node, sizeof node, "node 0x%x", k.sender);
        EXPECT_NE(refusals_[0].text.find(node), std::string::npos) << refusals_[0].text;
      }
    }
  }
}

TEST_F(PeerPolicyTest, MalformedRequestsAreRefused) {
  peer_identity_t root = local(kRoot);
  // The uid is root's and would pass a read, so the refusal comes from the peer kind 7.
  peer_identity_t unknown{7, kRoot, 1, 0};
  peer_request_t ok{"optics_driver", PEER_CLASS_READ, nullptr, 0, 0};
  // A dot separates service and class in the settings keys, so this name would read like service
  // "optics" with class "driver".
  peer_request_t dotted{"optics.driver", PEER_CLASS_READ, nullptr, 0, 0};
  peer_request_t empty{"", PEER_CLASS_READ, nullptr, 0, 0};
  peer_request_t noname{nullptr, PEER_CLASS_READ, nullptr, 0, 0};
  peer_request_t badclass{"optics_driver", 4, nullptr, 0, 0};
  // Must stay alive as long as toolong, which only points at its characters.
  std::string longname(65, 's');
  peer_request_t toolong{longname.c_str(), PEER_CLASS_READ, nullptr, 0, 0};
  EXPECT_EQ(peer_policy_check(&root, &ok), PEER_POLICY_ALLOWED);
  EXPECT_EQ(peer_policy_check(&root, &dotted), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&root, &empty), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&root, &noname), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&root, &badclass), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&root, &toolong), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&unknown, &ok), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(nullptr, &ok), PEER_POLICY_REFUSED);
  EXPECT_EQ(peer_policy_check(&root, nullptr), PEER_POLICY_REFUSED);
  // Five bad requests, the unknown peer kind and the two null arguments make 8. The allowed
  // request adds nothing, and even a null peer or request is traced.
  EXPECT_EQ(refusals_.size(), 8u);
  // The verdict doubles as an errno value, so callers may pass it on unchanged.
  EXPECT_EQ(PEER_POLICY_REFUSED, EPERM);
  EXPECT_STREQ(peer_policy_class_name(PEER_CLASS_PORT_CONTROL), "port_control");
  EXPECT_STREQ(peer_policy_class_name(PEER_CLASS_CLEAR), "clear");
  // An unknown class has no placeholder name, so the result needs a null check before it is
  // printed.
  EXPECT_EQ(peer_policy_class_name(5), nullptr);
}

TEST_F(PeerPolicyTest, ThePlatformUserDefaultsToThisProcesssUser) {
  // Removes the uid 500 that SetUp stored; only with the key absent does the default apply.
  ASSERT_EQ(hostos_settings_set((kKey + "platform_uid").c_str(), nullptr), 0);
  peer_identity_t me = local((uint32_t)geteuid());
  // Firmware tells more than a read here: root may read without being the platform user, so a read
  // would prove nothing when the tests run as root.
  peer_request_t fw{"optics_driver", PEER_CLASS_FIRMWARE, nullptr, 0, 0};
  EXPECT_EQ(peer_policy_check(&me, &fw), PEER_POLICY_ALLOWED);
  // The offset gives a uid that differs from this process's own, and that is not 0 when the tests
  // run as root.
  peer_identity_t stranger = local((uint32_t)geteuid() + 4242);
  peer_request_t rd{"optics_driver", PEER_CLASS_READ, nullptr, 0, 0};
  EXPECT_EQ(peer_policy_check(&stranger, &rd), PEER_POLICY_REFUSED);
}

// One bad line drops every key of the file: the allow-list the file held must not turn into "not set" (the
// platform user alone, which is this process's user once platform_uid is lost too).
TEST_F(PeerPolicyTest, ADamagedSettingsFileRefusesLocalRequestsInsteadOfFallingBackToDefaults) {
  ASSERT_EQ(hostos_settings_set((kKey + "platform_uid").c_str(), nullptr), 0);
  // The list names a uid other than this process's, so the request is refused while the file is
  // still intact.
  ASSERT_EQ(hostos_settings_set((kKey + "optics_dispatch.port_control").c_str(), "4242"), 0);
  peer_identity_t me = local((uint32_t)geteuid());
  peer_request_t ctl{"optics_dispatch", PEER_CLASS_PORT_CONTROL, nullptr, 0, 0};
  EXPECT_EQ(peer_policy_check(&me, &ctl), PEER_POLICY_REFUSED) << "not on the list the file holds";
  // Filled beforehand to show that a good status overwrites the buffer.
  char why[256] = "x";
  EXPECT_EQ(0, hostos_settings_status(why, sizeof why));
  EXPECT_STREQ("", why);

  char path[512];
  // Maps the name to the real file to be damaged; the messages checked below still carry the name
  // /etc/hostos/settings.
  ASSERT_EQ(0, hostos_path("/etc/hostos/settings", path, sizeof path));
  {
    // Appending keeps the valid lines already stored, so the added line is the sole damage. The
    // close pushes it out to the file before the next check reads it.
    FILE *f = fopen(path, "a");
    ASSERT_NE(nullptr, f);
    fputs("this line has no equals sign\n", f);
    fclose(f);
  }
  refusals_.clear();
  // If the lost keys merely counted as absent, this user would now be the platform user without a
  // list and would be allowed. The trace text shows that the refusal has the unreadable file as
  // its cause.
  EXPECT_EQ(peer_policy_check(&me, &ctl), PEER_POLICY_REFUSED);
  ASSERT_EQ(1u, refusals_.size());
  EXPECT_NE(std::string::npos, refusals_[0].text.find(": settings unreadable (/etc/hostos/settings: line "))
      << refusals_[0].text;
  EXPECT_EQ(EINVAL, hostos_settings_status(why, sizeof why));
  EXPECT_NE(std::string::npos, std::string(why).find("/etc/hostos/settings: line ")) << why;
  EXPECT_NE(std::string::npos, std::string(why).find("expected \"key = value\"")) << why;
}

}  // namespace
