// The QoS agent in the NPU side of `make run`: libqosea.so loaded as its host loads it, the card's policies attached
// to the ports through the interface manager's capability messages, and what they programmed read from the store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hostos/sim/card/card_ctl.h"

namespace npuside {

// A port the NPU side made known to the interface manager.
struct QosPort {
  uint32_t ifh = 0;
  std::string name;
  uint32_t slot = 0, ctrl = 0, port = 0, kbps = 0;
};

class QosSide {
 public:
  QosSide() = default;
  QosSide(const QosSide &) = delete;
  QosSide &operator=(const QosSide &) = delete;
  ~QosSide();

  // The running card's policies; false, said, when the card cannot be read.
  bool read_card();
  // Starts the agent, gives the ports their default queues and attaches each policy: what each attach programmed is
  // said, and each refusal with the agent's code and text. False when the agent or the queues could not be set up.
  bool attach(const char *path, const std::vector<QosPort> &ports);
  // Detaches what was attached, deletes the default queues and stops the agent; 0, or 1 when a step failed.
  int take_down();
  // The objects the agent's own start-up made (store-change lines): it keeps them for its life, as on a router,
  // where the host never unloads it.
  const std::set<std::string> &own_objects() const { return own_; }

 private:
  bool start(const char *path);
  bool connect();
  bool default_queues();
  void attach_one(size_t i);
  void stop();
  const QosPort *port_of(const hostos_card_qos &q) const;
  uint32_t ifh_of(const hostos_card_qos &q) const;
  std::string where_of(const hostos_card_qos &q) const;

  std::vector<hostos_card_qos> policies_;
  std::vector<QosPort> ports_;
  std::vector<uint32_t> queued_;  // ports with default queues
  std::vector<size_t> attached_;  // indexes of the policies the agent took
  std::set<std::string> own_;
  void *lib_ = nullptr;
  void *evm_ = nullptr;
  bool stopping_ = false;  // written on the agent's thread only
  std::thread thread_;
};

}  // namespace npuside
