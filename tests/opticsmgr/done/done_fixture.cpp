/*
 * Builds the request copies that the tests pass to the completions, and reads back what the
 * completions sent and traced. The copies come from the library's request allocators and are
 * filled in by position, with lane arrays added from calloc. The send readers take the index that
 * last_send returns, and its -1 for no match gives an empty list, so the calls can be nested.
 * queue_create works on the real queue instead: it holds the interface manager's replies first, so
 * that the create stays at the head while a test completes a copy of it.
 */
#include "done_fixture.h"

#include <cstdlib>
#include <cstring>

#include "hostos/sim/im/im_ctl.h"
#include "optics_im.h"
#include "optics_queue.h"
#include "tests/opticsmgr/support/opticsmgr_test.h"
#include "vexl_envelope.h"

namespace donetest {

namespace {

// A count of zero still allocates one element, because calloc may return NULL for a zero size.
template <class T>
T *zeroed(size_t n) {
  return static_cast<T *>(calloc(n == 0 ? 1 : n, sizeof(T)));
}

uint64_t encode_reply(uint32_t handle, uint32_t second, uint8_t has_second, uint8_t *buf, uint64_t cap) {
  vexl_icpe_ext_intf_create_reply_data r{};
  vexl_icpe_ext_intf_create_reply_data_set_ifh(&r, handle);
  // Without a second value the field is left unset, which the encoding can tell apart from a speed
  // of zero.
  if (has_second != 0) vexl_icpe_ext_intf_create_reply_data_set_ifspeed(&r, second);
  return vexl_icpe_ext_intf_create_reply_data_encode_ext(&r, buf, cap, nullptr, nullptr, 0);
}

}  // namespace

void DoneTest::SetUp() {
  QueueTest::SetUp();
  hostos_im_set_create_reply_encoder(encode_reply);
}

optics_driver_controller_create_type *DoneTest::create_copy(const std::vector<Entry> &entries, uint32_t intf_type,
                                                            uint32_t op_type, uint32_t is_resync) {
  optics_driver_controller_create_type *r = optics_create_req_alloc((uint32_t)entries.size(), 0);
  r->intf_type = intf_type;
  r->op_type = op_type;
  r->is_resync = is_resync;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &s = entries[i];
    optics_driver_intf_attr_type &e = r->intf_attr_array[i];
    e.flag = s.flag;
    e.slot = kSlot;
    e.instance = s.instance;
    e.port = s.port;
    e.speed = s.speed;
    e.ifh = s.ifh;
    e.ifspeed = s.ifspeed;
    e.in_im = s.in_im;
    // An entry without lane handles is a single interface: its lane count and arrays stay as the
    // allocator left them, and lane_in_im is ignored.
    if (s.lane_ifh.empty()) continue;
    const size_t n = s.lane_ifh.size();
    // The count is narrowed to eight bits, so an entry can describe at most 255 lanes.
    e.subport_count = (uint8_t)n;
    e.subport_array = zeroed<uint8_t>(n);
    e.subport_ifh_array = zeroed<uint32_t>(n);
    e.subport_ifspeed_array = zeroed<uint32_t>(n);
    for (size_t k = 0; k < n; ++k) {
      // Lanes are numbered by position: handles {0x10, 0x11} become subports 0 and 1. Their speeds
      // stay zero.
      e.subport_array[k] = (uint8_t)k;
      e.subport_ifh_array[k] = s.lane_ifh[k];
    }
    if (!s.lane_in_im.empty()) {
      e.subif_in_im_array = zeroed<uint8_t>(n);
      // A short flag list leaves the remaining lanes at 0 and a long one is cut off: four handles
      // with flags {1} give 1, 0, 0, 0.
      for (size_t k = 0; k < n && k < s.lane_in_im.size(); ++k) e.subif_in_im_array[k] = s.lane_in_im[k];
    }
  }
  return r;
}

optics_driver_controller_delete_type *DoneTest::delete_copy(const std::vector<uint32_t> &ports, uint32_t op_type,
                                                            const std::vector<uint32_t> &handles) {
  optics_driver_controller_delete_type *r = optics_delete_req_alloc((uint32_t)ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    r->slot_num_optics_delete_type[i] = kSlot;
    r->optics_num_optics_delete_type[i] = ports[i];
    // Missing handles become 0: ports {0, 1} with handles {0x61} give 0x61 and 0.
    r->ifhandle_array[i] = i < handles.size() ? handles[i] : 0;
  }
  r->intf_type = OPTICS_INTF_TYPE_OPTICS;
  r->op_type = op_type;
  return r;
}

optics_driver_controller_update_type *DoneTest::update_copy(const std::vector<uint32_t> &ports, uint32_t op_type) {
  optics_driver_controller_update_type *r = optics_update_req_alloc((uint32_t)ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    r->slot_num_optics_update_type[i] = kSlot;
    r->optics_num_optics_update_type[i] = ports[i];
  }
  r->op_type = op_type;
  return r;
}

int DoneTest::last_send(uint32_t attr) {
  int found = -1;
  for (size_t i = 0; i < hostos_im_sends(); ++i) {
    hostos_im_send s{};
    // A later match overwrites an earlier one, so the whole log is scanned and the newest send
    // wins.
    if (hostos_im_send_get(i, &s) == 0 && s.attr == attr) found = (int)i;
  }
  return found;
}

std::vector<uint32_t> DoneTest::send_handles(int index) {
  std::vector<uint32_t> out;
  hostos_im_send s{};
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || hostos_im_send_get((size_t)index, &s) != 0) return out;
  for (size_t i = 0; i < s.count; ++i) {
    char name[IMC_IFNAME_SIZE];
    uint16_t type = 0;
    uint32_t ifh = 0;
    hostos_im_send_intf((size_t)index, i, name, &type, &ifh);
    out.push_back(ifh);
  }
  return out;
}

std::vector<std::string> DoneTest::send_names(int index) {
  std::vector<std::string> out;
  hostos_im_send s{};
  if (index < 0 || hostos_im_send_get((size_t)index, &s) != 0) return out;
  for (size_t i = 0; i < s.count; ++i) {
    // Zeroed so that the string built below is empty, not garbage, if nothing is written to it.
    char name[IMC_IFNAME_SIZE] = {};
    uint16_t type = 0;
    uint32_t ifh = 0;
    hostos_im_send_intf((size_t)index, i, name, &type, &ifh);
    out.emplace_back(name);
  }
  return out;
}

size_t DoneTest::lines_with(const char *buf, const std::string &text) {
  size_t n = 0;
  for (const std::string &l : optest::trace_lines(buf)) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

void DoneTest::queue_create(const std::vector<uint32_t> &ports) {
  hostos_im_hold_replies(1);
  // A failed assertion returns from this helper alone; the test body that called it carries on.
  ASSERT_EQ(0u, add_create_req_to_list(known_create(ports), 0));
}

optics_driver_controller_create_type *DoneTest::known_create(const std::vector<uint32_t> &ports) {
  optics_driver_controller_create_type *r = create_req(ports);
  (void)optics_verify_if_in_im(r->intf_attr_array, (uint32_t)r->bulk_count);
  return r;
}

}  // namespace donetest
