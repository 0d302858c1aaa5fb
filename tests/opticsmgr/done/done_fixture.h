// The operation queue's card and library rig, with what the completion suites add: request copies as the library
// hands them back, the interfaces of a send, and trace lines by their text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "optics_events.h"
#include "optics_queue.h"
#include "tests/opticsmgr/queue/queue_fixture.h"

namespace donetest {

using queuetest::G;
using queuetest::kSlot;

// One create entry of a library copy.
struct Entry {
  uint8_t port = 0;
  uint8_t instance = 0;
  uint8_t flag = 1;
  int32_t speed = 100 * 1000000;
  uint32_t ifh = 0;
  uint32_t ifspeed = 0;
  std::vector<uint32_t> lane_ifh;  // one lane per handle
  uint8_t in_im = 0;
  std::vector<uint8_t> lane_in_im;
};
// An entry of one interface for the port.
inline Entry one(uint8_t port, uint32_t ifh, uint8_t in_im = 0) {
  Entry e;
  e.port = port;
  e.ifh = ifh;
  e.in_im = in_im;
  return e;
}

class DoneTest : public queuetest::QueueTest {
 protected:
  // Create replies carry the handle (and second value) as the interface manager encodes them.
  void SetUp() override;

  // A create request copy as the library hands it to the completion (every array the completion's to free).
  static optics_driver_controller_create_type *create_copy(const std::vector<Entry> &entries,
                                                           uint32_t intf_type = OPTICS_INTF_TYPE_OPTICS,
                                                           uint32_t op_type = 1, uint32_t is_resync = 0);
  // A delete request copy of ports of controller 0.
  static optics_driver_controller_delete_type *delete_copy(const std::vector<uint32_t> &ports, uint32_t op_type,
                                                           const std::vector<uint32_t> &handles = {});
  // An update request copy of ports of controller 0.
  static optics_driver_controller_update_type *update_copy(const std::vector<uint32_t> &ports, uint32_t op_type);

  // Index of the last owner-channel send of the attribute, or -1.
  static int last_send(uint32_t attr);
  // The handles (or, for sends by name, the names) of a send's interfaces.
  static std::vector<uint32_t> send_handles(int index);
  static std::vector<std::string> send_names(int index);
  // Lines of a trace buffer that contain the text.
  static size_t lines_with(const char *buf, const std::string &text);
  // A create of the ports whose entries know whether their interfaces exist, as controller initialisation and
  // replay build them.
  optics_driver_controller_create_type *known_create(const std::vector<uint32_t> &ports);
  // A queued create of the ports through the library, its replies held until released.
  void queue_create(const std::vector<uint32_t> &ports);
};

}  // namespace donetest
