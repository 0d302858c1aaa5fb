// NetIO packet stand-in: the buffer header's named fields as rows of (id, offset, width).
#include "hostos/sim/pak/pak.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostos/common/ctl_kit.h"
#include "hostos/sim/pak/pak_ctl.h"

namespace {

// Builds packets in memory and serves bounded reads and buffer header field access on them. Each
// packet is one block with the packet, its header and the helper area, plus a separate data
// buffer. Header fields have no stored offsets: these follow from a table of widths that the get,
// set and size functions all go through. Reads and field accesses first ask a shared control
// object, which can make them fail on request.
struct pak_field {
  uint32_t id;
  uint32_t width;
};
// Widths as the platform gives them; laid out in order from byte 104, clear of the raw words.
constexpr pak_field kPakFields[] = {{0, 1},  {3, 2},  {7, 1},  {8, 4},  {9, 4},  {10, 4}, {11, 16}, {14, 6},
                                    {18, 1}, {20, 4}, {21, 4}, {25, 1}, {32, 1}, {33, 4}, {34, 4},  {35, 1},
                                    {39, 4}, {40, 1}, {41, 1}, {43, 1}, {47, 1}, {48, 1}, {49, 2}};
constexpr uint32_t kPakFieldBase = 104;

// Adds up the table at compile time: the widths total 69, so the fields end at 104 + 69 = 173.
// Adding a field that would run into the raw words stops the build.
constexpr uint32_t pak_fields_end() {
  uint32_t off = kPakFieldBase;
  for (const pak_field &f : kPakFields) off += f.width;
  return off;
}
static_assert(pak_fields_end() <= DNX_BUFFHDR_WORD_284, "named fields stay clear of the raw words");

// Offset of a field, or 0 when the id is unknown.
uint32_t pak_field_off(uint32_t id, uint32_t *width) {
  uint32_t off = kPakFieldBase;
  for (const pak_field &f : kPakFields) {
    if (f.id == id) {
      *width = f.width;
      return off;
    }
    off += f.width;
  }
  return 0;
}

constexpr uint32_t kHssdSize = 64;

// pak must stay the first member: the helper area lookup and the free cast a netio_pak pointer
// back to the box. Both therefore need a packet made by hostos_pak_new.
struct pak_box {
  netio_pak pak;
  dnx_buffhdr hdr;
  uint8_t hssd[kHssdSize];
};

hostos::ctl::packet_control &pak_ctl() {
  static auto *c = new hostos::ctl::packet_control(HOSTOS_PAK_OP_COUNT);  // outlives packet threads at exit
  return *c;
}

}  // namespace

extern "C" {

uint32_t pak_netio_read(const netio_pak *pak, uint32_t offset, void *buf, uint32_t len) {
  if (pak_ctl().enter(HOSTOS_PAK_OP_READ)) return 0;
  if (pak == nullptr || buf == nullptr || offset >= pak->length) return 0;
  // Cuts the read at the packet's end: length 10, offset 8 and len 4 give 2 bytes. Comparing with
  // the remainder avoids a sum of offset and len that could wrap.
  const uint32_t n = len < pak->length - offset ? len : pak->length - offset;
  std::memcpy(buf, pak->start + offset, n);
  return n;
}

uint8_t *pak_netio_hssd_get_ptr(netio_pak *pak, uint32_t hssd_id) {
  if (pak == nullptr || hssd_id != HOSTOS_PAK_MPLS_HSSD_ID) return nullptr;
  return reinterpret_cast<pak_box *>(pak)->hssd;
}

uint32_t get_mpls_hssd_id(void) { return HOSTOS_PAK_MPLS_HSSD_ID; }

uint32_t dnx_buffhdr_field_size(uint32_t field) {
  uint32_t width = 0;
  return pak_field_off(field, &width) != 0 ? width : 0;
}

int dnx_buffhdr_get_field(const dnx_buffhdr *hdr, uint32_t field, void *value) {
  // The order of checks decides the answer: an armed failure comes first, then an unknown id, then
  // null pointers.
  if (auto err = pak_ctl().enter(HOSTOS_PAK_OP_GET_FIELD, field)) return *err;
  uint32_t width = 0;
  const uint32_t off = pak_field_off(field, &width);
  if (off == 0) return static_cast<int>(DNX_BUFFHDR_ERR_FIELD);
  if (hdr == nullptr || value == nullptr) return EINVAL;
  // Fields are packed without alignment (id 20 takes four bytes from 143), so they are copied
  // bytewise. value must have room for the full width.
  std::memcpy(value, hdr->bytes + off, width);
  return 0;
}

int dnx_buffhdr_set_field(dnx_buffhdr *hdr, uint32_t field, const void *value) {
  if (auto err = pak_ctl().enter(HOSTOS_PAK_OP_SET_FIELD, field)) return *err;
  uint32_t width = 0;
  const uint32_t off = pak_field_off(field, &width);
  if (off == 0) return static_cast<int>(DNX_BUFFHDR_ERR_FIELD);
  if (hdr == nullptr || value == nullptr) return EINVAL;
  std::memcpy(hdr->bytes + off, value, width);
  return 0;
}

int hostos_pak_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  return pak_ctl().arm(op, key, err, skip, count);
}
uint64_t hostos_pak_ctl_calls(int op) { return pak_ctl().calls(op); }
void hostos_pak_ctl_reset(void) { pak_ctl().reset(); }

// Copies the input, so the caller keeps its own buffer. An empty packet still gets a one byte
// allocation and a non-null start.
netio_pak *hostos_pak_new(const void *bytes, uint32_t len, uint32_t head_off) {
  if (bytes == nullptr && len != 0) return nullptr;
  auto *box = static_cast<pak_box *>(std::calloc(1, sizeof(pak_box)));
  auto *data = static_cast<uint8_t *>(std::malloc(len != 0 ? len : 1));  // exactly the packet's bytes
  if (box == nullptr || data == nullptr) {
    std::free(box);
    std::free(data);
    return nullptr;
  }
  if (len != 0) std::memcpy(data, bytes, len);
  box->pak.start = data;
  box->pak.length = len;
  // A head offset beyond the data is cut to the end: len 10 with head_off 14 puts head at start +
  // 10.
  box->pak.head = data + (head_off < len ? head_off : len);
  box->pak.buffhdr = &box->hdr;
  return &box->pak;
}

void hostos_pak_free(netio_pak *pak) {
  if (pak == nullptr) return;
  std::free(pak->start);
  std::free(reinterpret_cast<pak_box *>(pak));
}

}  // extern "C"

HOSTOS_CTL_REGISTER(pak, hostos_pak_ctl_reset)
