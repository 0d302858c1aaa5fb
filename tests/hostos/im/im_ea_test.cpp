// The interface-manager stand-in's EA side: the message builder's bytes, delivery by channel, the reply recorder's
// deep copies, PIC values of several PICs, the notifications of attribute changes in the table, display names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/evm/evm.h"
#include "hostos/im/im.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos_test.h"

namespace {

// Reads a T from p + off through memcpy, so the offset needs no alignment and the value comes out
// in host byte order. Nothing bounds the read: the caller has to know that off + sizeof(T) lies
// inside the buffer.
template <typename T>
T at(const uint8_t *p, size_t off) {
  T v;
  std::memcpy(&v, p + off, sizeof v);
  return v;
}

// Every notification a callback got, copied.
struct seen {
  std::vector<std::vector<uint8_t>> msgs;
};
// Takes ctx as the `seen` given at registration, so that object must stay in place until the event
// manager has run. The bytes are copied, which lets a test look at them after the handler has
// returned.
int keep(void *ctx, const uint8_t *notif, uint32_t len) {
  static_cast<seen *>(ctx)->msgs.emplace_back(notif, notif + len);
  return IMC_NOTIF_CONSUMED;
}

class ImEa : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    hostos_im_ctl_reset();
    evm_ = hostos_evm_new("im_ea_test");
    // A fatal failure in SetUp makes gtest skip the test body, so no test registers a callback
    // with a null manager.
    ASSERT_NE(evm_, nullptr);
  }
  void TearDown() override {
    hostos_im_ctl_reset();
    HostosTest::TearDown();
  }
  // The agent's two channels: the capability handler with its message class, the PIC handler with 0x44.
  void channels() {
    // One record serves both binds, since the channel kind is the second argument: 4 for
    // capabilities, 8 for PIC. The helper returns void because gtest's ASSERT macros need that.
    const imc_server_bind_info info{IMC_DB_SELECTOR_AGENT, 0};
    ASSERT_EQ(0, imc_control_server_bind(&info, 4, &caps_));
    ASSERT_EQ(0, imc_control_server_bind(&info, 8, &pic_));
    const imc_callback_reg c{evm_, "caps", keep, &caps_seen_, {4, 10, 31}};
    const imc_callback_reg p{evm_, "pic", keep, &pic_seen_, {}};
    // The ids written here are what attribute registrations and replies name later, so this helper
    // has to run before a test uses caps_cb_ or pic_cb_.
    ASSERT_EQ(0, imc_register_callback(caps_, &c, 0, &caps_cb_));
    ASSERT_EQ(0, imc_register_callback(pic_, &p, 0x44, &pic_cb_));
  }
  // The record is zeroed first and at most size - 1 name characters are copied, so a long name is
  // cut but keeps its terminator.
  static hostos_im_intf row(uint32_t ifh, const char *name, uint16_t type, uint32_t parent = 0) {
    hostos_im_intf i{};
    i.ifh = ifh;
    std::strncpy(i.name, name, sizeof i.name - 1);
    i.im_type = type;
    i.parent = parent;
    return i;
  }
  static void add(const hostos_im_intf &r) { ASSERT_EQ(0, hostos_im_add(&r)); }
  void *evm_ = nullptr;
  imc_conn *caps_ = nullptr;
  imc_conn *pic_ = nullptr;
  uint32_t caps_cb_ = 0, pic_cb_ = 0;
  // The address of each recorder is handed to its callback as context, so the handlers write
  // straight into the fixture.
  seen caps_seen_, pic_seen_;
};

// Builds two entries, one with every optional part and one with none, and compares raw offsets
// instead of struct fields, so a shift in the layout shows up as a wrong value at a known place.
TEST_F(ImEa, CapabilityEntriesAtTheirOffsets) {
  const uint32_t members[] = {0x6100, 0x6200};
  const hostos_im_ea_init init{0x1000, 28, 3, 2, 24, 0x80, 25, "pm-egress", "spi-1"};
  // Only the address of ref matters: it must come back as the 8 bytes at offset 104, and the test
  // never reads through it.
  const int ref = 0;
  const hostos_im_ea_entry e[2] = {{0x1001, 0x1234, 166, &ref, &init, 1, members, 2, 7},
                                   {0x1002, 0, 165, nullptr, nullptr, 0, nullptr, 0, 0}};
  hostos_im_ea *m = hostos_im_ea_caps_add(e, 2);
  size_t len = 0;
  const uint8_t *b = hostos_im_ea_bytes(m, &len);
  ASSERT_EQ(len, 2u * HOSTOS_IM_EA_ENTRY_LEN);
  struct field {
    size_t off;
    size_t width;
    uint64_t want;
  };
  // Message type and count stand only in the first entry: offset 4 holds 26 and offset 12 holds 2,
  // while the second entry, which starts at 496, has 0 at 500 and 508. Its other offsets are the
  // first entry's plus 496, for example 20 + 496 = 516 for the handle and 112 + 496 = 608 for the
  // null init-data pointer.
  const field golden[] = {
      {0, 4, HOSTOS_IM_EA_ENTRY_LEN}, {4, 2, 26}, {12, 4, 2}, {20, 4, 0x1001}, {24, 2, 0x1234}, {26, 2, 166},
      {104, 8, reinterpret_cast<uintptr_t>(&ref)}, {144, 4, 1}, {216, 2, 2}, {488, 4, 7},
      // The second entry: its own length, no type or count of its own.
      {496, 4, HOSTOS_IM_EA_ENTRY_LEN}, {500, 2, 0}, {508, 4, 0}, {516, 4, 0x1002}, {522, 2, 165}, {608, 8, 0},
      {720, 8, 0},
  };
  for (const field &f : golden) {
    // Starts at zero because narrow fields fill only the low bytes; a 2-byte field then compares
    // directly with its 64-bit expected value on a little-endian host.
    uint64_t v = 0;
    std::memcpy(&v, b + f.off, f.width);
    EXPECT_EQ(v, f.want) << "offset " << f.off;
  }
  EXPECT_EQ(hostos_im_ea_entry_at(m, 1), 496);
  EXPECT_EQ(hostos_im_ea_entry_at(m, 2), -1);
  // The init-data record and the member array the entry points to (the builder's copies).
  const auto *rec = at<const uint8_t *>(b, 112);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(at<uint32_t>(rec, 4), 0x1000u);
  EXPECT_EQ(at<uint16_t>(rec, 8), 28u);
  EXPECT_EQ(at<uint16_t>(rec, 10), 3u);
  EXPECT_EQ(at<uint32_t>(rec, 12), 2u);
  EXPECT_EQ(at<uint32_t>(rec, 16), 24u);
  EXPECT_EQ(at<uint32_t>(rec, 20), 0x80u);
  EXPECT_EQ(at<uint16_t>(rec, 24), 25u);
  EXPECT_STREQ(reinterpret_cast<const char *>(rec + 32), "pm-egress");
  EXPECT_STREQ(reinterpret_cast<const char *>(rec + 96), "spi-1");
  const auto *mem = at<const uint32_t *>(b, 224);
  ASSERT_NE(mem, nullptr);
  // A different address with equal contents shows that the builder made its own array and does not
  // lean on the caller's.
  EXPECT_NE(mem, members);
  EXPECT_EQ(mem[0], 0x6100u);
  EXPECT_EQ(mem[1], 0x6200u);
  // Raw edits make malformed batches; none lands outside the message.
  EXPECT_EQ(0, hostos_im_ea_put32(m, 1, 0, 0));
  EXPECT_EQ(0, hostos_im_ea_put64(m, 0, 104, 0x1122334455667788ull));
  // The bytes are fetched again so that the checks read the message as it stands after both edits.
  b = hostos_im_ea_bytes(m, &len);
  EXPECT_EQ(at<uint32_t>(b, 496), 0u);
  EXPECT_EQ(at<uint64_t>(b, 104), 0x1122334455667788ull);
  // Four bytes at 496 - 2 = 494 would end at 498, two past the entry, so the edit is refused
  // although it starts inside. The next check names entry 2 of a message whose entries are 0 and
  // 1.
  EXPECT_EQ(EINVAL, hostos_im_ea_put32(m, 1, HOSTOS_IM_EA_ENTRY_LEN - 2, 1));
  EXPECT_EQ(EINVAL, hostos_im_ea_put16(m, 2, 0, 1));
  hostos_im_ea_free(m);
}

// Each builder must stamp its own type. Even the two end markers, which take no entries, produce
// one full-length entry with count 1; only the attribute message can consist of a bare header.
TEST_F(ImEa, OneBuilderPerMessageType) {
  struct row {
    hostos_im_ea *m;
    uint16_t type;
  };
  const hostos_im_ea_entry e{0x1001, 0, 165, nullptr, nullptr, 0, nullptr, 0, 3};
  const row rows[] = {{hostos_im_ea_resync_end(), 9},          {hostos_im_ea_attr_end(), 21},
                      {hostos_im_ea_caps_add(&e, 1), 26},      {hostos_im_ea_caps_remove(&e, 1), 27},
                      {hostos_im_ea_ul_add(&e, 1), 28},        {hostos_im_ea_ul_remove(&e, 1), 29},
                      {hostos_im_ea_dpc(&e, 1), 31},           {hostos_im_ea_init_data_update(&e, 1), 32},
                      {hostos_im_ea_attrs(nullptr, 0), 20}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.type);
    size_t len = 0;
    const uint8_t *b = hostos_im_ea_bytes(r.m, &len);
    ASSERT_GE(len, 16u);
    EXPECT_EQ(at<uint16_t>(b, 4), r.type);
    // Type 20 built from no records is just the 16-byte header with count 0, which is why its
    // expected length and count differ from the others.
    EXPECT_EQ(at<uint32_t>(b, 0), r.type == 20 ? 16u : HOSTOS_IM_EA_ENTRY_LEN);
    EXPECT_EQ(at<uint32_t>(b, 12), r.type == 20 ? 0u : 1u);
    if (r.type == 32) {
      // The entry's last field, 3 here, lands at offset 488, the same place where the
      // capability-add test finds its 7.
      EXPECT_EQ(at<uint32_t>(b, 488), 3u);
    }
    hostos_im_ea_free(r.m);
  }
}

TEST_F(ImEa, AttributeRecordsCarryTheirValuesInside) {
  // A member list as the table encodes it: a 4-byte count of 1, then 8 bytes per member with the
  // handle 0x6100 in little-endian order, state 3 and three zero bytes, 12 in all.
  const uint8_t list[12] = {1, 0, 0, 0, 0x00, 0x61, 0, 0, 3};
  // The first attribute carries plain numbers. The second has its new value (all 12 bytes) and its
  // old value (the first 4 bytes, a bare count) outside the 16-byte attribute, so the builder has
  // to append both to the record.
  const hostos_im_ea_attr attrs[] = {{28, 40000000, 1, 100000000, nullptr, 0, nullptr, 0},
                                     {82, 0, 1, 0, list, sizeof list, list, 4}};
  // The second record passes a count of 1 and so uses only the first attribute of the shared
  // array.
  const hostos_im_ea_attr_rec recs[] = {{0x6000, 28, attrs, 2}, {0x1000, 30, attrs, 1}};
  hostos_im_ea *m = hostos_im_ea_attrs(recs, 2);
  size_t len = 0;
  const uint8_t *b = hostos_im_ea_bytes(m, &len);
  // Record 0 is its header, two attributes of 16 bytes, and the appended 12 and 4 bytes: header +
  // 48. The message is then 16 + (header + 48) + (header + 16), as the next check says.
  const uint32_t r0 = 16, r0_len = IMC_ATTR_NOTIF_REC_HDR + 2 * 16 + sizeof list + 4;
  ASSERT_EQ(len, 16u + r0_len + IMC_ATTR_NOTIF_REC_HDR + 16);
  EXPECT_EQ(at<uint16_t>(b, 4), 20u);
  EXPECT_EQ(at<uint32_t>(b, 12), 2u);
  EXPECT_EQ(at<uint32_t>(b, r0), r0_len);
  EXPECT_EQ(at<uint32_t>(b, r0 + 4), 0x6000u);
  EXPECT_EQ(at<uint32_t>(b, r0 + 8), 2u);
  EXPECT_EQ(at<uint16_t>(b, r0 + 12), 28u);
  const size_t a0 = r0 + IMC_ATTR_NOTIF_REC_HDR;
  EXPECT_EQ(at<uint32_t>(b, a0), 28u);
  EXPECT_EQ(at<uint32_t>(b, a0 + 4), 40000000u);
  EXPECT_EQ(at<uint32_t>(b, a0 + 8), 1u);
  EXPECT_EQ(at<uint32_t>(b, a0 + 12), 100000000u);
  // The list attribute: offsets from the record's start of the copies appended to the record.
  const uint32_t nv = at<uint32_t>(b, a0 + 16 + 4), ov = at<uint32_t>(b, a0 + 16 + 12);
  // The new value follows both attributes, at header + 32, and the old value follows those 12
  // bytes. Both offsets count from the record, not from the message, so r0 must be added to reach
  // the bytes.
  EXPECT_EQ(nv, IMC_ATTR_NOTIF_REC_HDR + 32u);
  EXPECT_EQ(ov, nv + sizeof list);
  EXPECT_EQ(std::memcmp(b + r0 + nv, list, sizeof list), 0);
  // Records differ in length, so the second one's position depends on the first one's size rather
  // than on a fixed entry length.
  EXPECT_EQ(hostos_im_ea_entry_at(m, 1), static_cast<int64_t>(r0 + r0_len));
  EXPECT_EQ(at<uint16_t>(b, r0 + r0_len + 12), 30u);
  hostos_im_ea_free(m);
}

// Sends one message of each kind while two callbacks share the capability channel, and checks
// which handler gets which message and when.
TEST_F(ImEa, DeliveryByChannelOnTheRegisteringManager) {
  channels();
  // An optics-style callback without a message class on the capability kind gets none of the EA messages.
  seen other;
  const imc_callback_reg o{evm_, "optics", keep, &other, {}};
  uint32_t other_cb = 0;
  ASSERT_EQ(0, imc_register_callback(caps_, &o, 0, &other_cb));
  hostos_im_ea *caps = hostos_im_ea_resync_end();
  uint8_t block[8 + IMC_PIC_REC_SIZE];
  const hostos_im_pic p{0x1234, 0x30, 1};
  ASSERT_EQ(sizeof block, hostos_im_encode_pics(&p, 1, block, sizeof block));
  const hostos_im_ea_attr a{60, 0, 1, 0, block, sizeof block, nullptr, 0};
  const hostos_im_ea_attr_rec rec{0x1000, 30, &a, 1};
  hostos_im_ea *pic = hostos_im_ea_attrs(&rec, 1);
  // The result counts the callbacks reached: 1 although two are registered on this channel,
  // because the one with an empty message class is passed over.
  EXPECT_EQ(hostos_im_ea_deliver(caps), 1u);
  EXPECT_EQ(hostos_im_ea_deliver(pic), 1u);
  EXPECT_TRUE(caps_seen_.msgs.empty());  // never inside the call
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(caps_seen_.msgs.size(), 1u);
  EXPECT_EQ(at<uint16_t>(caps_seen_.msgs[0].data(), 4), 9u);
  ASSERT_EQ(pic_seen_.msgs.size(), 1u);
  EXPECT_EQ(at<uint16_t>(pic_seen_.msgs[0].data(), 4), 20u);
  EXPECT_TRUE(other.msgs.empty());
  hostos_im_ea_free(caps);
  hostos_im_ea_free(pic);
}

// What a capability handler reads through an entry's pointers when it runs: the init-data record and the member
// array, and where they were.
struct pointed {
  std::vector<std::vector<uint8_t>> init, members;
  std::vector<const void *> init_at, members_at;
};
// Walks the batch by the count in the first entry but also stops when another whole entry would
// run past len. It has to look through the pointers while it runs, since they belong to the
// delivery and not to the test.
int read_through(void *ctx, const uint8_t *notif, uint32_t len) {
  auto *p = static_cast<pointed *>(ctx);
  const uint32_t count = at<uint32_t>(notif, 12);
  for (uint32_t i = 0, off = 0; i < count && off + HOSTOS_IM_EA_ENTRY_LEN <= len; i++, off += HOSTOS_IM_EA_ENTRY_LEN) {
    const auto *init = at<const uint8_t *>(notif + off, 112);
    const auto *members = at<const uint8_t *>(notif + off, 224);
    const uint16_t n = at<uint16_t>(notif + off, 216);
    p->init_at.push_back(init);
    p->members_at.push_back(members);
    // A null pointer gives an empty range and so an empty vector, which keeps the four vectors in
    // step: index i is entry i in each of them.
    p->init.emplace_back(init, init + (init != nullptr ? HOSTOS_IM_EA_INIT_DATA_LEN : 0));
    p->members.emplace_back(members, members + (members != nullptr ? n * sizeof(uint32_t) : 0));
  }
  return IMC_NOTIF_CONSUMED;
}

// Binds its own channel instead of calling channels(), because it needs the handler that follows
// the pointers.
TEST_F(ImEa, DeliveryCopiesWhatEntriesPointToSoTheSenderMayFreeAtOnce) {
  const imc_server_bind_info info{IMC_DB_SELECTOR_AGENT, 0};
  ASSERT_EQ(0, imc_control_server_bind(&info, 4, &caps_));
  pointed got;
  const imc_callback_reg c{evm_, "caps", read_through, &got, {4, 10, 31}};
  ASSERT_EQ(0, imc_register_callback(caps_, &c, 0, &caps_cb_));
  const uint32_t members[] = {0x6100, 0x6200};
  const hostos_im_ea_init init{0x1000, 28, 3, 2, 24, 0x80, 25, "pm-egress", "spi-1"};
  const hostos_im_ea_entry e[2] = {{0x1001, 0, 166, nullptr, &init, 1, members, 2, 0},
                                   {0x1002, 0, 165, nullptr, nullptr, 0, nullptr, 0, 0}};
  hostos_im_ea *m = hostos_im_ea_caps_remove(e, 2);
  const uint8_t *sent = hostos_im_ea_bytes(m, nullptr);
  // Both addresses and the record's bytes are taken before the message is freed. Afterwards the
  // addresses are only compared, never followed.
  const void *sent_init = at<const void *>(sent, 112), *sent_members = at<const void *>(sent, 224);
  std::vector<uint8_t> init_bytes(static_cast<const uint8_t *>(sent_init),
                                  static_cast<const uint8_t *>(sent_init) + HOSTOS_IM_EA_INIT_DATA_LEN);
  ASSERT_EQ(hostos_im_ea_deliver(m), 1u);
  // The sender is done with its message before the handler runs.
  hostos_im_ea_free(m);
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(got.init.size(), 2u);
  // The addresses must differ because the delivery made its copies while the sender's records were
  // still allocated.
  EXPECT_NE(got.init_at[0], sent_init);
  EXPECT_NE(got.members_at[0], sent_members);
  EXPECT_EQ(got.init[0], init_bytes);
  EXPECT_STREQ(reinterpret_cast<const char *>(got.init[0].data() + 32), "pm-egress");
  ASSERT_EQ(got.members[0].size(), sizeof members);
  EXPECT_EQ(std::memcmp(got.members[0].data(), members, sizeof members), 0);
  // An entry without records keeps its null pointers.
  EXPECT_EQ(got.init_at[1], nullptr);
  EXPECT_EQ(got.members_at[1], nullptr);
}

// A reply carries only pointers and an entry count, not the length of each per-member status
// array. The recorder learns those lengths from the message that was delivered before, so the
// delivery has to come first.
TEST_F(ImEa, RepliesAreDeepCopiesSizedByTheAnsweredMessage) {
  channels();
  const uint32_t members[] = {0x6100, 0x6200, 0x6300};
  const hostos_im_ea_entry e[2] = {{0x6000, 0, 166, nullptr, nullptr, 1, members, 3, 0},
                                   {0x1000, 0, 166, nullptr, nullptr, 0, nullptr, 0, 0}};
  hostos_im_ea *m = hostos_im_ea_caps_add(e, 2);
  ASSERT_EQ(hostos_im_ea_deliver(m), 1u);
  hostos_evm_run_until_idle(evm_);
  hostos_im_ea_free(m);
  // The agent's arrays, freed as soon as the call returns.
  auto *ifhs = static_cast<uint32_t *>(std::malloc(2 * sizeof(uint32_t)));
  auto *statuses = static_cast<int32_t *>(std::malloc(2 * sizeof(int32_t)));
  auto *mstat = static_cast<int32_t *>(std::malloc(3 * sizeof(int32_t)));
  // calloc leaves per_entry[1] null, which suits the second entry: it has no members and so no
  // status array.
  auto **per_entry = static_cast<int32_t **>(std::calloc(2, sizeof(int32_t *)));
  ifhs[0] = 0x6000;
  ifhs[1] = 0x1000;
  statuses[0] = 0;
  statuses[1] = 0x4f9b8200;
  mstat[0] = 0;
  mstat[1] = 22;
  mstat[2] = 0;
  per_entry[0] = mstat;
  uint8_t reply[IMC_EA_REPLY_SIZE] = {};
  const uint16_t type = 26, w16 = 0x55, w18 = 166;
  std::memcpy(reply, &type, 2);
  std::memcpy(reply + 4, &caps_cb_, 4);
  // Copies the pointer itself into the reply, not the handles behind it; the same goes for the
  // pointers at 48 and 56.
  std::memcpy(reply + 8, &ifhs, 8);
  std::memcpy(reply + 16, &w16, 2);
  std::memcpy(reply + 18, &w18, 2);
  std::memcpy(reply + 48, &statuses, 8);
  std::memcpy(reply + 56, &per_entry, 8);
  ASSERT_EQ(0, imc_ea_notif_reply(caps_, 2, reply));
  std::free(ifhs);
  std::free(statuses);
  std::free(mstat);
  std::free(per_entry);

  // All four arrays are gone by now, so whatever the checks below read must come from the
  // recorder's own copies.
  ASSERT_EQ(hostos_im_ea_replies(), 1u);
  hostos_im_ea_reply r{};
  ASSERT_EQ(0, hostos_im_ea_reply_get(0, &r));
  EXPECT_EQ(r.type, 26u);
  EXPECT_EQ(r.reg, caps_cb_);
  EXPECT_EQ(r.count, 2u);
  EXPECT_EQ(r.w16, 0x55u);
  EXPECT_EQ(r.w18, 166u);
  uint32_t ifh = 0, n = 0;
  int32_t st = -1;
  // Filled with -1 so that untouched slots can be told apart: three statuses are written for three
  // members, and got[3] must still be -1.
  int32_t got[4] = {-1, -1, -1, -1};
  ASSERT_EQ(0, hostos_im_ea_reply_entry(0, 0, &ifh, &st, got, 4, &n));
  EXPECT_EQ(ifh, 0x6000u);
  EXPECT_EQ(st, 0);
  ASSERT_EQ(n, 3u);  // the entry's member count in the answered message
  EXPECT_EQ(got[1], 22);
  EXPECT_EQ(got[3], -1);
  ASSERT_EQ(0, hostos_im_ea_reply_entry(0, 1, &ifh, &st, got, 4, &n));
  EXPECT_EQ(ifh, 0x1000u);
  EXPECT_EQ(st, 0x4f9b8200);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(EINVAL, hostos_im_ea_reply_entry(0, 2, &ifh, &st, got, 4, &n));
  // A reply without arrays is recorded with zeros; bad calls are refused.
  uint8_t bare[IMC_EA_REPLY_SIZE] = {};
  ASSERT_EQ(0, imc_ea_notif_reply(caps_, 1, bare));
  ASSERT_EQ(0, hostos_im_ea_reply_entry(1, 0, &ifh, &st, got, 4, &n));
  EXPECT_EQ(ifh, 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_ea_notif_reply(caps_, 1, nullptr));
  // Unbinding clears the pointer it is given, so a copy is kept to call with the released
  // connection.
  imc_conn *gone = pic_;
  ASSERT_EQ(0, imc_control_server_unbind(&pic_, 0));
  EXPECT_EQ(IMC_ERR_NOT_BOUND, imc_ea_notif_reply(gone, 1, bare));
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_EA_REPLY, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_ea_notif_reply(caps_, 1, bare));
  // Still two: the calls refused for a null reply, a released connection or an injected failure
  // left no record.
  EXPECT_EQ(hostos_im_ea_replies(), 2u);
}

TEST_F(ImEa, PicValuesOfSeveralPics) {
  const hostos_im_pic pics[] = {{0x1111, 0x30, 1}, {0x2222, 0x40, 0}, {0x3333, 0x50, 1}};
  // With no buffer the encoder only returns the size it needs. The parentheses matter: braces
  // would make a vector holding that number as its single element.
  std::vector<uint8_t> block(hostos_im_encode_pics(pics, 3, nullptr, 0));
  ASSERT_EQ(block.size(), 8u + 3 * IMC_PIC_REC_SIZE);
  hostos_im_encode_pics(pics, 3, block.data(), block.size());
  const imc_attr_entry e{0, 0, block.data()};
  uint32_t count = 0;
  ASSERT_EQ(0, imc_pic_get_count(&e, &count));
  EXPECT_EQ(count, 3u);
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    uint32_t node = 0;
    imc_pic_desc d{};
    ASSERT_EQ(0, imc_pic_get_node(&e, i, &node, &d));
    // The second PIC is not present, yet its value and node must still be readable; the flag alone
    // tells the two cases apart.
    ASSERT_NE(d.pic, nullptr);
    uint64_t pic = 0;
    std::memcpy(&pic, d.pic, sizeof pic);
    EXPECT_EQ(pic, pics[i].pic);
    EXPECT_EQ(node, pics[i].node);
    EXPECT_EQ(d.present, pics[i].present);
  }
  uint32_t node = 0;
  imc_pic_desc d{};
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_pic_get_node(&e, 3, &node, &d));
  // A length that is no PIC list, an entry without a value, a null count.
  const uint64_t odd = 24;
  // Overwrites the leading 8-byte length only and leaves the records behind it alone, so the
  // refusals below come from the length check.
  std::memcpy(block.data(), &odd, sizeof odd);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_pic_get_count(&e, &count));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_pic_get_node(&e, 0, &node, &d));
  const imc_attr_entry empty{0, 0, nullptr};
  EXPECT_EQ(IMC_ERR_ABSENT, imc_pic_get_count(&empty, &count));
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_pic_get_count(&e, nullptr));
  // The block still has its bad length, so without the injection this call would answer
  // IMC_ERR_BAD_ARG; getting the injected code shows that injected failures are checked first.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_PIC_GET_COUNT, HOSTOS_CTL_ANY, IMC_ERR_NO_MEMORY, 0, 1));
  EXPECT_EQ(IMC_ERR_NO_MEMORY, imc_pic_get_count(&e, &count));
}

TEST_F(ImEa, AttributeChangesInTheTableNotifyTheRegistrationsThatCoverThem) {
  channels();
  add(row(0x1000, "HundredGigE0_0_0_0", 30));
  add(row(0x1001, "HundredGigE0_0_0_0.1", 25, 0x1000));
  add(row(0x6000, "Bundle-Ether1", 28));
  add(row(0x6100, "HundredGigE0_0_0_1", 30));
  // The first entry covers attribute 82 on type 28 rows only. The second uses type 0xffff for
  // attribute 28 and is expected to cover both the type 30 port and the type 25 sub-interface
  // below.
  const imc_attr_reg caps_regs[] = {{caps_cb_, {28, 0xff}, 82, 0}, {caps_cb_, {0xffff, 0xff}, 28, 0}};
  ASSERT_EQ(0, imc_attr_register(caps_, 2, caps_regs, IMC_ATTR_MODE_ON, nullptr));
  const imc_attr_reg pic_reg{pic_cb_, {30, 0xff}, 60, 0};
  ASSERT_EQ(0, imc_attr_register(pic_, 1, &pic_reg, IMC_ATTR_MODE_PIC, nullptr));

  // Off by default.
  ASSERT_EQ(0, hostos_im_set_bandwidth(0x1000, 100000000));
  hostos_evm_run_until_idle(evm_);
  EXPECT_TRUE(caps_seen_.msgs.empty());
  hostos_im_set_attr_notify(1);

  struct bw_row {
    uint32_t ifh;
    uint64_t kbps;
    uint32_t changed, old_value;
  };
  // Each row builds on the one before. Setting 40000000 a second time still notifies, with changed
  // 0 and the old value equal to the new. Handle 0x1001 never had a bandwidth, so its old value is
  // 0.
  const bw_row bws[] = {{0x1000, 40000000, 1, 100000000}, {0x1000, 40000000, 0, 40000000}, {0x1001, 1000, 1, 0}};
  for (const bw_row &w : bws) {
    SCOPED_TRACE(w.ifh);
    caps_seen_.msgs.clear();
    ASSERT_EQ(0, hostos_im_set_bandwidth(w.ifh, w.kbps));
    EXPECT_TRUE(caps_seen_.msgs.empty());
    hostos_evm_run_until_idle(evm_);
    ASSERT_EQ(caps_seen_.msgs.size(), 1u);
    const uint8_t *b = caps_seen_.msgs[0].data();
    EXPECT_EQ(at<uint16_t>(b, 4), 20u);
    EXPECT_EQ(at<uint32_t>(b, 16 + 4), w.ifh);
    const imc_attr_notif_attr a = at<imc_attr_notif_attr>(b, 16 + IMC_ATTR_NOTIF_REC_HDR);
    EXPECT_EQ(a.attr, 28u);
    EXPECT_EQ(a.value, w.kbps);
    EXPECT_EQ(a.changed, w.changed);
    EXPECT_EQ(a.old_value, w.old_value);
  }
  EXPECT_TRUE(pic_seen_.msgs.empty());

  // Membership: new and old lists inside the record; the table's attribute 82 follows the members.
  caps_seen_.msgs.clear();
  ASSERT_EQ(0, hostos_im_bundle_add_member(0x6000, 0x6100, 3));
  hostos_evm_run_until_idle(evm_);
  ASSERT_EQ(caps_seen_.msgs.size(), 1u);
  const std::vector<uint8_t> &mm = caps_seen_.msgs[0];
  const uint8_t *rec = mm.data() + 16;
  const imc_attr_notif_attr ma = at<imc_attr_notif_attr>(rec, IMC_ATTR_NOTIF_REC_HDR);
  EXPECT_EQ(ma.attr, 82u);
  const uint32_t rec_len = at<uint32_t>(rec, 0);
  imc_vimi_list *now = nullptr;
  imc_vimi_list *before = nullptr;
  // For a list attribute, value and old_value are offsets from the record's start, so what is left
  // of the record, rec_len minus the offset, bounds each decode.
  ASSERT_EQ(0, imc_attr_vimi_decode(rec + ma.value, rec_len - ma.value, IMC_VIMI_FORM, &now));
  ASSERT_EQ(0, imc_attr_vimi_decode(rec + ma.old_value, rec_len - ma.old_value, IMC_VIMI_FORM, &before));
  ASSERT_EQ(now->count, 1u);
  EXPECT_EQ(now->members[0].ifh, 0x6100u);
  EXPECT_EQ(now->members[0].state, 3u);
  // A bundle without members has an encoded list with count 0 rather than no value at all, so the
  // old side can be decoded as well.
  EXPECT_EQ(before->count, 0u);
  imc_attr_vimi_decode_cleanup(now);
  imc_attr_vimi_decode_cleanup(before);
  const uint32_t bundle = 0x6000;
  imc_attr_entry entry{};
  const imc_attr_req req{&bundle, HOSTOS_IM_ATTR_BUNDLE_MEMBERS, 0};
  imc_attr_result res{&entry, nullptr, 0};
  ASSERT_EQ(0, imc_attr_query(caps_, 1, &req, 1, &res));
  uint64_t vlen = 0;
  const void *v = imc_attr_entry_value(&entry, &vlen);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(0, imc_attr_vimi_decode(v, static_cast<uint32_t>(vlen), IMC_VIMI_FORM, &now));
  EXPECT_EQ(now->count, 1u);
  imc_attr_vimi_decode_cleanup(now);
  imc_attr_value_free(entry.block);

  // PIC: on the PIC channel, present on set and not present on clear, on the row's node.
  hostos_im_intf port = row(0x1000, "HundredGigE0_0_0_0", 30);
  // Adding a row under a handle that is already in the table replaces it, which is how the port
  // gets its node here.
  port.pic_node = 0x300;
  ASSERT_EQ(0, hostos_im_add(&port));
  for (const uint8_t present : {1, 0}) {
    SCOPED_TRACE(present);
    pic_seen_.msgs.clear();
    ASSERT_EQ(0, present ? hostos_im_set_pic(0x1000, 0xabcd) : hostos_im_clear_attr(0x1000, 60));
    hostos_evm_run_until_idle(evm_);
    ASSERT_EQ(pic_seen_.msgs.size(), 1u);
    const uint8_t *pr = pic_seen_.msgs[0].data() + 16;
    EXPECT_EQ(at<uint16_t>(pr, 12), 30u);
    const imc_attr_notif_attr pa = at<imc_attr_notif_attr>(pr, IMC_ATTR_NOTIF_REC_HDR);
    EXPECT_EQ(pa.attr, 60u);
    const imc_attr_entry pe{0, 0, const_cast<uint8_t *>(pr + pa.value)};
    uint32_t node = 0;
    imc_pic_desc d{};
    ASSERT_EQ(0, imc_pic_get_node(&pe, 0, &node, &d));
    EXPECT_EQ(node, 0x300u);
    EXPECT_EQ(d.present, present);
    // The PIC value is still in the message when present is 0, so a handler can tell which PIC
    // went away.
    EXPECT_EQ(at<uint64_t>(reinterpret_cast<const uint8_t *>(d.pic), 0), 0xabcdull);
  }
  EXPECT_EQ(hostos_im_vimi_lists_held(), 0u);
}

// The display form turns the underscores of the location into slashes and leaves the hyphen of a
// bundle name as it is.
TEST_F(ImEa, DisplayNamesAndNamesByHandle) {
  struct row_ {
    const char *name, *display;
  };
  const row_ rows[] = {{"HundredGigE0_0_0_1", "HundredGigE0/0/0/1"},
                       {"TenGigE0_3_0_5_2", "TenGigE0/3/0/5/2"},
                       {"Bundle-Ether7", "Bundle-Ether7"},
                       {"Null0", "Null0"}};
  for (const row_ &r : rows) {
    char out[IMC_IFNAME_SIZE];
    ASSERT_EQ(0, imc_display_namestring(r.name, out));
    EXPECT_STREQ(out, r.display);
  }
  // A name longer than the buffer is cut and still terminated.
  const std::string longname(100, 'x');
  char out[IMC_IFNAME_SIZE];
  ASSERT_EQ(0, imc_display_namestring(longname.c_str(), out));
  EXPECT_EQ(std::strlen(out), IMC_IFNAME_SIZE - 1u);
  EXPECT_EQ(IMC_ERR_BAD_ARG, imc_display_namestring(nullptr, out));
  // interface_name answers the same for both forms its callers use.
  add(row(0x20, "Bundle-Ether7", 28));
  EXPECT_STREQ(interface_name(0x20, 0), "Bundle-Ether7");
  EXPECT_STREQ(interface_name(0x20, 1), "Bundle-Ether7");
  EXPECT_EQ(interface_name(0x21, 0), nullptr);
}

}  // namespace
