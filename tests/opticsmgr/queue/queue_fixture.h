// A described card (slot 3) with the real client library against the interface-manager simulator and the
// operation-complete timers on the test's own main event manager, which the test dispatches. Requests are built
// the way the manager builds them; completions are reported as the dispatcher and the create-done handler report
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostos/evm/evm_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "optics_config.h"
#include "optics_driver_lib.h"
#include "optics_queue.h"
#include "tests/opticsmgr/port/port_fixture.h"
#include "tests/opticsmgr/support/dispatch_client.h"

struct optics_srv_proxy_rec;
typedef struct optics_srv_client_handle optics_srv_client_handle_t;

namespace queuetest {

using porttest::kSlot;
constexpr uint32_t G = 1000000;

// A card of `ports` 100G ports on controller 0 (modules in every cage), with extra card words and lines.
std::string card_text(uint32_t ports, const std::string &card_words = "", const std::string &ctrl_words = "",
                      const std::string &lines = "");

class QueueTest : public porttest::PortTest {
 public:
  // A client of the request server (started on the test's manager by the first call), for the proxy records of
  // card commands; the answers of card commands of a request id it received.
  optics_srv_client_handle_t *proxy_client();
  uint32_t proxy_conn() const { return proxy_conn_; }  // its id at the server stand-in
  static size_t card_cmd_answers(uint32_t req_id);
  // The running case (the batches make their proxy records for its client).
  static QueueTest *current();

 protected:
  void SetUp() override;
  // Leaves the fixture ready to be set up again (a case may run several scripts, each on a fixture of its own).
  void TearDown() override;

  // Builds the card and brings the library up on the test's event manager.
  void start(const std::string &text);
  int run();
  // Moves the virtual clock one second at a time, dispatching after each.
  void advance_s(unsigned s);

  // Requests for ports of controller 0 (entries named as the manager names them: through port_location_get).
  optics_driver_controller_create_type *create_req(const std::vector<uint32_t> &ports, uint32_t op_type = 1,
                                                    void *verify_info = nullptr, void *sysdb_info = nullptr);
  optics_driver_controller_delete_type *delete_req(const std::vector<uint32_t> &ports,
                                                    const std::vector<uint32_t> &handles, uint32_t op_type = 1,
                                                    void *verify_info = nullptr);
  optics_driver_controller_update_type *update_req(const std::vector<uint32_t> &ports, uint32_t op_type = 1,
                                                    void *verify_info = nullptr, void *sysdb_info = nullptr);
  // The completion the dispatcher or the create-done handler reports for ports of controller 0.
  void complete(const std::vector<uint32_t> &ports, uint32_t is_create);

  optics_ctx *p(uint32_t q) { return port(0, q); }
  // The interface manager holds an interface of this handle (deletes name their interfaces through it).
  static void known(uint32_t ifh);
  uint32_t queue_len(uint32_t port);
  // Owner-channel sends of one attribute (OPTICS_IM_ATTR_*) so far.
  size_t sends(uint32_t attr);
  // Armed or expired operation timer leaves.
  std::vector<hostos_evm_leaf_info_t> leaves();
  // Completions that only release the request copy, for suites about the queue's own rules (set before start).
  bool inert_completions_ = false;
  // Resumes of the item's batch the configuration database was asked for (accepted or refused).
  static size_t resumes_of(const void *item);
  // A client registered with the dispatcher (attached to the test's manager by the first call), which hears every
  // client event from then on; the events of one type it has received (since the last forget_heard).
  optest::DispatchClient &listener();
  // Attaches the dispatcher to the test's manager once.
  void attach_dispatcher();
  std::vector<optest::ClientEvent> heard(uint32_t type);
  void forget_heard();
  // The port-location offset of the card (0: identity).
  uint32_t offset_ = 0;
  void *evm_ = nullptr;

 private:
  std::unique_ptr<optest::DispatchClient> listener_;
  std::vector<uint32_t> heard_;
  bool dispatcher_up_ = false;
  optics_driver_lib_callbacks cbs_{};
  bool lib_up_ = false;
  optics_srv_client_handle_t *proxy_client_ = nullptr;
  uint32_t proxy_conn_ = 0;
};

// The handles a configuration handler or a card command hands the queue: the configuration item, and a card
// command's proxy record for the running case's request-server client (made on first use; the request server
// answers and frees it when the operations that carry it complete, else it goes with the batch).
struct Batch {
  optics_cfg_item item{};
  Batch() = default;
  Batch(const Batch &) = delete;
  Batch &operator=(const Batch &) = delete;
  ~Batch();
  optics_sysdb_info *proxy();
  // Answers the card command of the proxy record received.
  size_t answers() const;

 private:
  optics_srv_proxy_rec *rec_ = nullptr;
  uint32_t req_id_ = 0;
};

}  // namespace queuetest
