// libmainportea.so beside the real QoS agent: libqosea.so loaded as its host loads it, on a host thread of its own,
// and the client library's registration and default-VOQ requests carried to it over its message channel. What the
// QoS agent programmed is what the port's PIC and PIDB record carry; a delete takes the agent's objects back.
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/syspro/syspro_ctl.h"
#include "mainport_fixture.h"
#include "portcodes/portcodes.h"
#include "qosea_tm_store.h"

namespace mainport_qos {

constexpr const char *kQosChannel = "/dev/qosea_beside_mainport";

struct qos_life : mainport_test::MainPortCreate {
  using MainPortCreate::intf;
  using MainPortCreate::l1;
};

// The QoS agent's host: its library opened, its entry run on a manager of its own, then that manager served until
// stop(). The thread is joined before the process's records go.
class qos_host {
 public:
  int start() {
    lib_ = dlopen(QOSEA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
      fprintf(stderr, "dlopen: %s\n", dlerror());
      return 1;
    }
    auto init = reinterpret_cast<uint32_t (*)(void *)>(dlsym(lib_, "dpa_qosea_init"));
    if (init == nullptr) return 2;
    std::atomic<int> started{-1};
    thread_ = std::thread([this, init, &started] {
      evm_ = hostos_evm_new(kQosChannel);
      started = evm_ != nullptr ? static_cast<int>(init(evm_)) : 3;
      while (!stopping_ && hostos_evm_run_one(evm_, -1) >= 0) {
      }
    });
    while (started < 0) std::this_thread::yield();
    return started;
  }
  ~qos_host() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    hostos_evm_post(evm_, [](void *self) { static_cast<qos_host *>(self)->stopping_ = true; }, this);
    thread_.join();
  }

 private:
  void *lib_ = nullptr;
  void *evm_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A card the QoS agent knows (its board and resource profile) with eight 100G ports for the main-port agent.
int start_card() {
  if (hostos_platform_set("board_type", std::to_string(VELKOR_BOARD_J2_1).c_str()) != 0) return 20;
  if (hostos_syspro_use_profile("distributed") != 0) return 21;
  if (hostos_optics_dispatch_set_instance(0, 1) != 0) return 22;
  for (uint16_t p = 0; p < 8; p++) {
    uint8_t props[192] = {};
    props[0] = 0x11;
    props[8] = 1;
    if (hostos_platform_set_nif(0, p, p) != 0 || hostos_optics_dispatch_set_props(p, 0, props) != 0) return 23;
  }
  return 0;
}

#define QOS_CHECK(cond, code)                                    \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "check failed: %s (%d)\n", #cond, code);   \
      return code;                                               \
    }                                                            \
  } while (0)

LC_CHILD(mainport_beside_qosea) {
  hostos_ctl_reset_all();
  if (const int rc = start_card()) return rc;
  qos_host qos;
  QOS_CHECK(qos.start() == 0, 1);
  QOS_CHECK(hostos_qosclient_ctl_set_integration(kQosChannel, nullptr, 20000) == 0, 2);
  QOS_CHECK(hostos_ethea_load(MAINPORTEA_PATH, 0) == 0, 3);
  QOS_CHECK(hostos_ethea_mp_init(nullptr, 0) == 0, 4);

  std::vector<hostos_ethea_mp_intf> b = {qos_life::intf(0x1000, "HundredGigE0_0_0_1"),
                                         qos_life::intf(0x2000, "HundredGigE0_0_0_2")};
  std::vector<hostos_ethea_mp_result> out(b.size());
  QOS_CHECK(hostos_ethea_mp_create(b.data(), static_cast<int32_t>(b.size()), 0, out.data()) == 0, 5);
  const uint32_t fapids = fia_hal_get_max_fapid();
  for (size_t i = 0; i < b.size(); i++) {
    const uint32_t ifh = b[i].ifh;
    QOS_CHECK(out[i].status == 0, 6);
    // The QoS agent's port: its VOQ base (in groups of 8) and connection map are what the PIC carries.
    const dpa_tmport_key k = qoseatest::port_key(ifh);
    QOS_CHECK(qoseatest::tm_exists("tmport", k), 7);
    const uint64_t voq8 = qoseatest::tm_field("tmport", k, "voq_base");
    const uint64_t conn = qoseatest::tm_field("tmport", k, "conn_map") / fapids;
    const uint64_t pic = out[i].pic;
    QOS_CHECK(((pic >> 33) & 0x3fff) == voq8, 8);
    QOS_CHECK(((pic >> 47) & 0xfff) == (conn & 0xfff), 9);
    QOS_CHECK(qoseatest::tm_field("tmport", k, "port_speed") == 100000000, 10);  // kbit/s of a 100G port
    QOS_CHECK(qoseatest::tm_field("tmport", k, "system_port") == ((pic >> 6) & 0x7fff), 11);
    QOS_CHECK(qoseatest::tm_field("tmport", k, "ifh") == ifh && qoseatest::tm_field("tmport", k, "l1port_refkey") == ifh,
              12);
    hostos_pidb_entry e{};
    QOS_CHECK(hostos_pidb_get(ifh, &e) == 0, 13);
    QOS_CHECK(((e.info.voq_word >> 7) & 0x1ffff) == ((voq8 * 8) & 0x1ffff), 14);
    // The recorder saw nothing: every request went to the agent.
    QOS_CHECK(hostos_qosclient_ctl_default_voq(ifh, nullptr, nullptr) == 0, 15);
  }
  // Two ports, two different VOQ ranges.
  QOS_CHECK(qoseatest::tm_field("tmport", qoseatest::port_key(0x1000), "voq_base") !=
                qoseatest::tm_field("tmport", qoseatest::port_key(0x2000), "voq_base"),
            16);

  // The interface manager learns the port's connection id once it is up; the delete finds the unit by it.
  hostos_im_intf im{};
  QOS_CHECK(hostos_im_get(0x1000, &im) == 0, 17);
  im.has_cid = 1;
  im.cid = out[0].local_port;
  QOS_CHECK(hostos_im_remove(0x1000) == 0 && hostos_im_add(&im) == 0, 17);
  QOS_CHECK(hostos_ethea_mp_delete(&b[0], 1, 0) == 0, 17);
  QOS_CHECK(!qoseatest::tm_exists("tmport", qoseatest::port_key(0x1000)), 18);
  QOS_CHECK(qoseatest::tm_exists("tmport", qoseatest::port_key(0x2000)), 19);

  hostos_ethea_unload(0);
  hostos_qosclient_ctl_set_integration(nullptr, nullptr, 0);
  qos.stop();
  return 0;
}

class MainPortBesideQos : public mainport_test::MainPortCreate {};

TEST_F(MainPortBesideQos, TheRealQosAgentGivesEachPortItsQueuesAndTakesThemBackOnDelete) {
  hostos_ethea_unload(0);
  EXPECT_EQ(0, lctest::run_child("mainport_beside_qosea"));
}

}  // namespace mainport_qos
