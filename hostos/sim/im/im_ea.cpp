// EA messages of the interface manager as its agents receive them: one builder per message type, raw edits for
// malformed batches, PIC value blocks.
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/sim/im/im_ea_enc.h"

// Builds interface manager messages as flat byte buffers, with the arrays that their pointer words
// name kept alive beside them. Each builder fills bytes, notes every record's start in entry_at
// and takes side records from own(). Tests may then overwrite single fields through the put
// functions before delivery. Delivery hands out copy_of() results, in which pointer words that
// name owned blocks are redirected to fresh copies. The message therefore has to outlive the
// deliver call but not the receivers' use of it, and freeing it ends every pointer obtained from
// it.
struct hostos_im_ea {
  uint16_t type = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> entry_at;  // where each entry (or attribute record) starts
  // What the entries point to (init-data records, member arrays, DPC parameter blocks): stable addresses until the
  // free, each with its size.
  struct block {
    std::unique_ptr<uint8_t[]> p;
    size_t n;
  };
  std::vector<block> owned;
  std::vector<uint8_t *> param_of;  // DPC records: the parameter block of each

  // The array lives on the heap, so growth of owned moves only the holder and pointers already
  // written into bytes stay valid. The zero fill matters: fields and name terminators that the
  // builders skip are expected to read as zero.
  uint8_t *own(size_t n) {
    owned.push_back(block{std::make_unique<uint8_t[]>(n), n});
    std::memset(owned.back().p.get(), 0, n);
    return owned.back().p.get();
  }
};

namespace {

// Entry offsets the agents read.
constexpr uint32_t kLenAt = 0, kTypeAt = 4, kCountAt = 12, kIfhAt = 20, kW24At = 24, kCapsAt = 26;
constexpr uint32_t kPolicyRefAt = 104, kInitAt = 112, kReplAt = 144, kMemberCountAt = 216, kMembersAt = 224;
constexpr uint32_t kInitCmdAt = 488;
constexpr uint32_t kParamWordAt = 504;  // DPC records: the parameter block pointer
constexpr uint32_t kMsgHeader = 16;
constexpr uint16_t kTypeAttr = 20;
constexpr uint32_t kAttrPic = 60;

// The argument's type decides how many bytes are written, which is why callers cast literals and
// pointers to the exact field width. memcpy also allows offsets that are not aligned for T. There
// is no bounds check, so the caller must have sized the buffer.
template <typename T>
void put(uint8_t *p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Copies at most IMC_IFNAME_SIZE - 1 characters and no terminator. The result is terminated only
// because the destination record was zeroed beforehand.
void put_name(uint8_t *p, const char *name) {
  if (name != nullptr) std::memcpy(p, name, strnlen(name, IMC_IFNAME_SIZE - 1));
}

// The count occupies bytes 12 to 15, so b must already hold at least 16 bytes.
void header(std::vector<uint8_t> &b, uint32_t entry_len, uint16_t type, uint32_t count) {
  put(b.data() + kLenAt, entry_len);
  put(b.data() + kTypeAt, type);
  put(b.data() + kCountAt, count);
}

hostos_im_ea *bare(uint16_t type) {
  auto *m = new hostos_im_ea;
  m->type = type;
  m->bytes.assign(HOSTOS_IM_EA_ENTRY_LEN, 0);
  header(m->bytes, HOSTOS_IM_EA_ENTRY_LEN, type, 1);
  m->entry_at.push_back(0);
  return m;
}

// An empty batch becomes the bare message, which still has one zeroed entry and a count of 1.
// Otherwise entries lie back to back, each with its own length word, while type and count are
// written into the first entry alone.
hostos_im_ea *entries(uint16_t type, const hostos_im_ea_entry *e, uint32_t n) {
  if (n == 0 || e == nullptr) return bare(type);
  auto *m = new hostos_im_ea;
  m->type = type;
  m->bytes.assign(static_cast<size_t>(n) * HOSTOS_IM_EA_ENTRY_LEN, 0);
  for (uint32_t i = 0; i < n; i++) {
    const uint32_t at = i * HOSTOS_IM_EA_ENTRY_LEN;
    uint8_t *p = m->bytes.data() + at;
    m->entry_at.push_back(at);
    put(p + kLenAt, HOSTOS_IM_EA_ENTRY_LEN);
    put(p + kIfhAt, e[i].ifh);
    put(p + kW24At, e[i].w24);
    put(p + kCapsAt, e[i].caps_id);
    put(p + kPolicyRefAt, e[i].policy_ref);
    put(p + kReplAt, e[i].replication_type);
    // The count is stored as given, even when members is null, so a test can build an entry that
    // announces members but has no list.
    put(p + kMemberCountAt, e[i].member_count);
    put(p + kInitCmdAt, e[i].init_data_cmd);
    if (e[i].init != nullptr) {
      const hostos_im_ea_init &in = *e[i].init;
      uint8_t *rec = m->own(HOSTOS_IM_EA_INIT_DATA_LEN);
      put(rec + 4, in.parent_ifh);
      put(rec + 8, in.parent_type);
      put(rec + 10, in.im_caps_type);
      put(rec + 12, in.acct_type);
      put(rec + 16, in.acct_value);
      put(rec + 20, in.intf_flags);
      put(rec + 24, in.intf_type);
      put_name(rec + 32, in.policy_name);
      put_name(rec + 96, in.spi_name);
      put(p + kInitAt, static_cast<const void *>(rec));
    }
    if (e[i].members != nullptr && e[i].member_count != 0) {
      uint8_t *list = m->own(e[i].member_count * sizeof(uint32_t));
      std::memcpy(list, e[i].members, e[i].member_count * sizeof(uint32_t));
      put(p + kMembersAt, static_cast<const void *>(list));
    }
  }
  // These go in after the loop and only at the start of the buffer; later entries keep zero in
  // their type and count words.
  put(m->bytes.data() + kTypeAt, type);
  put(m->bytes.data() + kCountAt, n);
  return m;
}

// The copy a receiver gets: the bytes, with every pointer word of an entry that names a record of the message
// turned to a copy of that record, so the receiver never reads what the sender frees.
hostos_im_ea_enc::deep_copy copy_of(const hostos_im_ea &m) {
  hostos_im_ea_enc::deep_copy c;
  c.bytes = m.bytes;
  // All three pointer offsets are tried on every entry whatever the message type. A word is
  // replaced only if it equals the start of an owned block, so null words, ordinary data and
  // pointers put there by an edit stay as they are.
  for (uint32_t at : m.entry_at) {
    for (uint32_t word : {kInitAt, kMembersAt, kParamWordAt}) {
      const size_t off = static_cast<size_t>(at) + word;
      // Attribute records can be shorter than these offsets, so a word that would run past the end
      // of the message is skipped. Testing off first keeps the subtraction from wrapping.
      if (off > c.bytes.size() || c.bytes.size() - off < sizeof(void *)) continue;
      const uint8_t *ptr = nullptr;
      std::memcpy(&ptr, c.bytes.data() + off, sizeof ptr);
      for (const auto &b : m.owned) {
        if (ptr != b.p.get()) continue;
        c.blocks.push_back(std::make_unique<uint8_t[]>(b.n));
        std::memcpy(c.blocks.back().get(), b.p.get(), b.n);
        const uint8_t *to = c.blocks.back().get();
        std::memcpy(c.bytes.data() + off, &to, sizeof to);
        break;
      }
    }
  }
  return c;
}

// The bound is the whole message, not the chosen entry, so a large at can reach into a later
// entry. entry_at is not recomputed: overwriting a length word changes what a receiver reads but
// not where later edits land.
int edit(hostos_im_ea *m, uint32_t index, uint32_t at, const void *v, size_t n) {
  if (m == nullptr || index >= m->entry_at.size()) return EINVAL;
  const size_t off = static_cast<size_t>(m->entry_at[index]) + at;
  if (off > m->bytes.size() || m->bytes.size() - off < n) return EINVAL;
  std::memcpy(m->bytes.data() + off, v, n);
  return 0;
}

}  // namespace

namespace hostos_im_ea_enc {

std::vector<uint8_t> attrs(const hostos_im_ea_attr_rec *recs, uint32_t n) {
  std::vector<uint8_t> b(kMsgHeader, 0);
  header(b, kMsgHeader, kTypeAttr, n);
  for (uint32_t r = 0; recs != nullptr && r < n; r++) {
    const hostos_im_ea_attr_rec &rec = recs[r];
    const uint32_t count = rec.attrs != nullptr ? rec.count : 0;
    // A record is its header, then count fixed slots, then the variable data. The slots are
    // reserved first so that data can be appended behind them while they are filled in.
    std::vector<uint8_t> body(IMC_ATTR_NOTIF_REC_HDR + count * sizeof(imc_attr_notif_attr), 0);
    for (uint32_t i = 0; i < count; i++) {
      const hostos_im_ea_attr &a = rec.attrs[i];
      imc_attr_notif_attr w{a.attr, a.value, a.changed, a.old_value};
      auto append = [&body](const void *data, uint32_t len) {
        // The returned offset counts from the start of the record, not of the message. Data is
        // packed without padding: if a.data has 3 bytes, old_data starts exactly 3 bytes after it.
        const auto at = static_cast<uint32_t>(body.size());
        const auto *p = static_cast<const uint8_t *>(data);
        body.insert(body.end(), p, p + len);
        return at;
      };
      if (a.data != nullptr) w.value = append(a.data, a.data_len);
      if (a.old_data != nullptr) w.old_value = append(a.old_data, a.old_data_len);
      // The slot is written only after both appends, because an insert may reallocate body and
      // would invalidate a pointer held into it.
      std::memcpy(body.data() + IMC_ATTR_NOTIF_REC_HDR + i * sizeof w, &w, sizeof w);
    }
    // The length is known only now, since it includes the appended data. Readers step from record
    // to record by it.
    put(body.data(), static_cast<uint32_t>(body.size()));
    put(body.data() + 4, rec.ifh);
    put(body.data() + 8, count);
    put(body.data() + 12, rec.intf_type);
    b.insert(b.end(), body.begin(), body.end());
  }
  return b;
}

bool carries_pic(const uint8_t *msg, size_t len) {
  uint16_t type = 0;
  // The minimum is one message header, one record header and one attribute slot, which covers both
  // reads below. Only the first attribute is examined, so attribute 60 further on does not count.
  if (len < kMsgHeader + IMC_ATTR_NOTIF_REC_HDR + sizeof(imc_attr_notif_attr)) return false;
  std::memcpy(&type, msg + kTypeAt, sizeof type);
  uint32_t attr = 0;
  std::memcpy(&attr, msg + kMsgHeader + IMC_ATTR_NOTIF_REC_HDR, sizeof attr);
  return type == kTypeAttr && attr == kAttrPic;
}

}  // namespace hostos_im_ea_enc

extern "C" {

hostos_im_ea *hostos_im_ea_resync_end(void) { return bare(9); }
hostos_im_ea *hostos_im_ea_attr_end(void) { return bare(21); }

hostos_im_ea *hostos_im_ea_attrs(const hostos_im_ea_attr_rec *recs, uint32_t n) {
  auto *m = new hostos_im_ea;
  m->type = kTypeAttr;
  m->bytes = hostos_im_ea_enc::attrs(recs, n);
  // Record sizes vary with their data, so the starts are recovered by following the length words
  // just written. If the first record is 40 bytes long, the starts are 16 and 56.
  uint32_t at = kMsgHeader;
  for (uint32_t r = 0; r < n; r++) {
    m->entry_at.push_back(at);
    uint32_t len = 0;
    std::memcpy(&len, m->bytes.data() + at, sizeof len);
    at += len;
  }
  return m;
}

hostos_im_ea *hostos_im_ea_caps_add(const hostos_im_ea_entry *e, uint32_t n) { return entries(26, e, n); }
hostos_im_ea *hostos_im_ea_caps_remove(const hostos_im_ea_entry *e, uint32_t n) { return entries(27, e, n); }
hostos_im_ea *hostos_im_ea_ul_add(const hostos_im_ea_entry *e, uint32_t n) { return entries(28, e, n); }
hostos_im_ea *hostos_im_ea_ul_remove(const hostos_im_ea_entry *e, uint32_t n) { return entries(29, e, n); }
hostos_im_ea *hostos_im_ea_dpc(const hostos_im_ea_entry *e, uint32_t n) { return entries(31, e, n); }
hostos_im_ea *hostos_im_ea_init_data_update(const hostos_im_ea_entry *e, uint32_t n) { return entries(32, e, n); }

void hostos_im_ea_free(hostos_im_ea *m) { delete m; }

// The pointer is borrowed from the message. The put functions write in place, so their changes
// show through it, and it ends with hostos_im_ea_free.
const uint8_t *hostos_im_ea_bytes(const hostos_im_ea *m, size_t *len) {
  if (len != nullptr) *len = m != nullptr ? m->bytes.size() : 0;
  return m != nullptr ? m->bytes.data() : nullptr;
}

int64_t hostos_im_ea_entry_at(const hostos_im_ea *m, uint32_t index) {
  if (m == nullptr || index >= m->entry_at.size()) return -1;
  return m->entry_at[index];
}

int hostos_im_ea_put16(hostos_im_ea *m, uint32_t index, uint32_t at, uint16_t v) { return edit(m, index, at, &v, 2); }
int hostos_im_ea_put32(hostos_im_ea *m, uint32_t index, uint32_t at, uint32_t v) { return edit(m, index, at, &v, 4); }
int hostos_im_ea_put64(hostos_im_ea *m, uint32_t index, uint32_t at, uint64_t v) { return edit(m, index, at, &v, 8); }

// The kind of channel is chosen from the current bytes, so earlier edits to the type or first
// attribute can change it. A copy-making function is passed rather than one copy, which gives each
// receiver blocks of its own.
size_t hostos_im_ea_deliver(const hostos_im_ea *m) {
  if (m == nullptr) return 0;
  const bool pic = hostos_im_ea_enc::carries_pic(m->bytes.data(), m->bytes.size());
  return hostos_im_ea_enc::deliver(pic ? IMC_BIND_TYPE_OWNER : IMC_BIND_TYPE_LOCAL, [m] { return copy_of(*m); });
}

// DPC commands: records of HOSTOS_IM_DPC_REC_LEN bytes, parameter words in network order.
hostos_im_ea *hostos_im_ea_dpc_cmds(const hostos_im_dpc_cmd *cmds, uint32_t n) {
  constexpr uint32_t kTagAt = 26, kCmdAt = 492, kParamLenAt = 496, kParamAt = kParamWordAt, kSpiAt = 20, kSpiLen = 36;
  auto *m = new hostos_im_ea;
  m->type = 31;
  m->bytes.assign(static_cast<size_t>(n == 0 ? 1 : n) * HOSTOS_IM_DPC_REC_LEN, 0);
  // With n of 0 the body still runs once and leaves at the break, giving one record with only its
  // length set. Unlike the bare message, its count is then 0.
  for (uint32_t i = 0; i < n || (i == 0 && n == 0); i++) {
    const uint32_t at = i * HOSTOS_IM_DPC_REC_LEN;
    m->entry_at.push_back(at);
    uint8_t *p = m->bytes.data() + at;
    put(p + kLenAt, HOSTOS_IM_DPC_REC_LEN);
    if (n == 0 || cmds == nullptr) break;
    const hostos_im_dpc_cmd &c = cmds[i];
    put(p + kIfhAt, c.ifh);
    put(p + kTagAt, c.tag);
    put(p + kCmdAt, c.type);
    if (c.with_params == 0) continue;
    const uint32_t len = c.param_len != 0 ? c.param_len : HOSTOS_IM_DPC_PARAM_LEN;
    // The stated length may be smaller than the block. A param_len of 8 is reported as 8, yet the
    // block keeps at least HOSTOS_IM_DPC_PARAM_LEN bytes because the fixed words below are written
    // up to byte 60.
    const size_t room = std::max<size_t>(len, HOSTOS_IM_DPC_PARAM_LEN);
    uint8_t *block = m->own(room);
    const uint32_t words[6][2] = {{0, c.w0}, {4, c.intf_type}, {8, c.ma_caps}, {12, c.cmd_code}, {16, c.ul_ifh},
                                  {56, c.counter_set}};
    for (const auto &w : words) put(block + w[0], htonl(w[1]));
    // The name may fill all 36 bytes, 20 to 55, and then has no terminator; the word at 56 follows
    // directly.
    if (c.spi_name != nullptr) std::memcpy(block + kSpiAt, c.spi_name, strnlen(c.spi_name, kSpiLen));
    put(p + kParamLenAt, static_cast<uint64_t>(len));
    put(p + kParamAt, static_cast<const void *>(block));
    // Commands without parameters leave gaps that resize fills with null. If only command 2 has a
    // block, param_of becomes null, null, block, so the index still matches the command.
    m->param_of.resize(i + 1, nullptr);
    m->param_of[i] = block;
  }
  put(m->bytes.data() + kTypeAt, static_cast<uint16_t>(31));
  put(m->bytes.data() + kCountAt, n);
  return m;
}

uint8_t *hostos_im_ea_dpc_params(hostos_im_ea *m, uint32_t index) {
  return m != nullptr && index < m->param_of.size() ? m->param_of[index] : nullptr;
}

// Always returns the size needed, and writes nothing when the buffer is null or too small, so a
// caller can ask for the size first. The leading 8-byte length counts the records but not itself.
size_t hostos_im_encode_pics(const hostos_im_pic *pics, uint32_t count, uint8_t *buf, size_t cap) {
  const uint64_t body = static_cast<uint64_t>(count) * IMC_PIC_REC_SIZE;
  const size_t len = sizeof(uint64_t) + body;
  if (buf == nullptr || cap < len || (count != 0 && pics == nullptr)) return len;
  std::memset(buf, 0, len);
  std::memcpy(buf, &body, sizeof body);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t *r = buf + sizeof(uint64_t) + i * IMC_PIC_REC_SIZE;
    std::memcpy(r, &pics[i].pic, 8);
    std::memcpy(r + 8, &pics[i].node, 4);
    r[12] = pics[i].present;
  }
  return len;
}

}  // extern "C"
