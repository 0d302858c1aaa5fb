// The operational side of the database stand-in: the backend's walk of a provider's parse and terminal arrays,
// show requests through registered providers (get, list, datalist, continuation, two providers on one path,
// bindings that end), and the show-data records: registration by group and the encoding read back through the
// type text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/evm/evm.h"
#include "hostos/sim/sysdb/sysdb_ctl.h"
#include "hostos/sysdb/sysdb.h"
#include "hostos_test.h"

namespace sysdb_edm_test {

namespace {

// What the last terminal handler saw: its name, then each key ("-" absent), flags, limit and continuation.
std::string g_called;

// Turns one parsed key back into text so a test can compare whole calls as strings. The absent bit
// is tested first, so the key pointer is not read for a key that was not given. Bit i of the mask
// belongs to key i. Kinds other than the two numeric ones are read as NUL-terminated text, which
// covers both TEXT and IFNAME.
std::string key_text(const sysdb_edm_parsed_t *r, uint32_t i, uint32_t kind) {
  if (r->absent & (1u << i)) return "-";
  if (kind == SYSDB_EDM_KIND_KEY32) return std::to_string(*static_cast<const uint32_t *>(r->keys[i]));
  if (kind == SYSDB_EDM_KIND_KEY8) return std::to_string(*static_cast<const uint8_t *>(r->keys[i]));
  return static_cast<const char *>(r->keys[i]);
}

// Keys of every terminal below, by kind in path order.
std::string seen(const char *name, const sysdb_edm_parsed_t *r, std::initializer_list<uint32_t> kinds) {
  // The kinds must be listed in path order, because the position in the list is also the index
  // into the keys and the absent mask. Absent keys still count in num_keys: "ifs" alone gives
  // "intf-list - -" with no suffix. A walk that hands over another number of keys adds " keys=n",
  // which breaks the comparison in the test.
  std::string s = name;
  uint32_t i = 0;
  for (uint32_t k : kinds) s += " " + key_text(r, i++, k);
  if (r->num_keys != kinds.size()) s += " keys=" + std::to_string(r->num_keys);
  return s;
}

// List terminal that makes up its entries as consecutive numbers, so a test can tell from the
// names alone where a list began and ended. Without a limit it gives "0", "1", "2". With limit 2
// and a continuation after "1" it starts at 2 and gives "2" and "3".
int t_intf_list(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *r) {
  g_called = seen("intf-list", r, {SYSDB_EDM_KIND_KEY32, SYSDB_EDM_KIND_TEXT});
  sysdb_edm_list_t *l = nullptr;
  if (const int rc = sysdb_edm_list_create(&l)) return rc;
  const uint32_t n = r->limit != 0 ? r->limit : 3;
  // Both the flag and a last name are needed to continue; otherwise the numbering starts again at
  // 0.
  const int start = (r->flags & SYSDB_EDM_REQ_CONTINUE) && r->last != nullptr ? atoi(r->last) + 1 : 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (const int rc = sysdb_edm_list_add(l, std::to_string(start + static_cast<int>(i)).c_str(), 7, 0)) {
      // The list has not been handed to the reply yet, so the handler must free it before giving
      // up. RegistrationCallsAndInjection reaches this path by making the add of "1" fail after
      // "0" went in.
      sysdb_edm_list_free(l);
      return rc;
    }
  }
  // A limited request is reported as having more whatever the limit, since the made-up numbering
  // has no natural end.
  if (r->limit != 0) sysdb_edm_list_set_more_flag(l);
  reply->list = l;
  reply->count = n;
  return 0;
}
int t_class_get(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *r) {
  g_called = seen("class", r, {SYSDB_EDM_KIND_KEY32, SYSDB_EDM_KIND_TEXT, SYSDB_EDM_KIND_TEXT, SYSDB_EDM_KIND_TEXT});
  static const char kValue[] = "class-bytes";
  reply->kind = SYSDB_EDM_VALUE_BAG;
  reply->buffer = strdup(kValue);
  // sizeof counts the closing NUL, so the length is 11 characters plus 1, or 12. That lets the
  // test compare the returned value as a C string.
  reply->length = sizeof kValue;
  return 0;
}
int t_class_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_parsed_t *r) {
  g_called =
      seen("class-dl", r, {SYSDB_EDM_KIND_KEY32, SYSDB_EDM_KIND_TEXT, SYSDB_EDM_KIND_TEXT, SYSDB_EDM_KIND_TEXT});
  sysdb_edm_datalist_t *d = nullptr;
  if (const int rc = sysdb_edm_datalist_create(&d)) return rc;
  const uint32_t a = 7, b = 9;
  // The second add runs only if the first succeeded, and either failure frees the whole datalist.
  // The values are passed by address from locals, and the test reads the 9 back after this
  // function has returned, so it relies on the add keeping its own copy of the four bytes.
  if (sysdb_edm_datalist_add(d, "c1,________", 7, 0, &a, 4) != 0 || sysdb_edm_datalist_add(d, "c1,c2", 7, 0, &b, 4)) {
    sysdb_edm_datalist_free(d);
    return static_cast<int>(CERR_EDM_INTERNAL_ERROR);
  }
  reply->datalist = d;
  return 0;
}
int t_npu(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *r) {
  g_called = seen("npu", r, {SYSDB_EDM_KIND_KEY8});
  return 0;
}
int t_named(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *r) {
  g_called = seen("named", r, {SYSDB_EDM_KIND_IFNAME});
  return 0;
}
// Answers with a code other than 0 although the path is described. The test can thus tell a
// terminal's own refusal, where g_called is "status", from a path that reaches no terminal, where
// g_called stays empty.
int t_status(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *r) {
  g_called = seen("status", r, {});
  return static_cast<int>(CERR_EDM_NO_DATA);
}

// Ends a link in the parse array. In each entry below, the fourth value is the index of the next
// entry down the path, the fifth the index of the alternative at the same level, and the sixth the
// index into kTerms. "ifs/1f,output/class/c1,c2" runs through entries 0, 5, 6, 7, 8, 9 and ends at
// terminal 1. The indexes are plain positions, so inserting an entry means renumbering the links
// and the trailing comments.
constexpr int32_t N = SYSDB_EDM_NONE;
// "ifs"/ifh,dir (list), "ifs"/ifh,dir/"class"/name,name (get, datalist), "npu"/id (get),
// "named"/ifname (get), "status" (get).
const sysdb_edm_parse_t kParse[] = {
    {"ifs", 0, SYSDB_EDM_KIND_LITERAL, 5, 1, N, 0, SYSDB_EDM_SEP_ELEM, {}},       // 0
    {"npu", 0, SYSDB_EDM_KIND_LITERAL, 10, 2, N, 0, SYSDB_EDM_SEP_ELEM, {}},      // 1
    {"named", 0, SYSDB_EDM_KIND_LITERAL, 11, 3, N, 0, SYSDB_EDM_SEP_ELEM, {}},    // 2
    {"status", 0, SYSDB_EDM_KIND_LITERAL, N, N, 4, 0, SYSDB_EDM_SEP_NONE, {}},    // 3
    {"unused", 0, SYSDB_EDM_KIND_LITERAL, N, N, N, 0, SYSDB_EDM_SEP_NONE, {}},    // 4
    {nullptr, 0, SYSDB_EDM_KIND_KEY32, 6, N, N, 0, SYSDB_EDM_SEP_COMMA, {}},      // 5
    {nullptr, 0, SYSDB_EDM_KIND_TEXT, 7, N, 0, 0, SYSDB_EDM_SEP_ELEM, {}},        // 6
    {"class", 0, SYSDB_EDM_KIND_LITERAL, 8, N, N, 0, SYSDB_EDM_SEP_ELEM, {}},     // 7
    {nullptr, 0, SYSDB_EDM_KIND_TEXT, 9, N, N, 1, SYSDB_EDM_SEP_COMMA, {}},       // 8
    {nullptr, 0, SYSDB_EDM_KIND_TEXT, N, N, 1, 1, SYSDB_EDM_SEP_NONE, {}},        // 9
    {nullptr, 0, SYSDB_EDM_KIND_KEY8, N, N, 2, 0, SYSDB_EDM_SEP_NONE, {}},        // 10
    {nullptr, 0, SYSDB_EDM_KIND_IFNAME, N, N, 3, 0, SYSDB_EDM_SEP_NONE, {}},      // 11
};
// The order matters, as kParse refers to these by position. The handler slots are get, list and
// datalist, in that order after the first member; an empty slot makes that kind of request not
// found even when the path itself fits, as with a get on "ifs/0x1,input".
const sysdb_edm_term_t kTerms[] = {
    {{}, nullptr, {}, t_intf_list, nullptr},
    {{}, t_class_get, {}, nullptr, t_class_datalist},
    {{}, t_npu, {}, nullptr, nullptr},
    {{}, t_named, {}, nullptr, nullptr},
    {{}, t_status, {}, nullptr, nullptr},
};
// The third value matches the number of entries in kTerms, as the 1 in kOtherDesc matches
// kOtherTerms; keep it in step when adding a terminal.
const sysdb_edm_desc_t kDesc = {kParse, kTerms, 5, 0};

// The registered callbacks receive just a reply and a request, with no place for a descriptor.
// These three wrappers supply kDesc and leave the walk to the backend, which then calls the
// matching terminal above.
int e_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *req) { return backend_edm_get(&kDesc, reply, req); }
int e_list(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *req) { return backend_edm_list(&kDesc, reply, req); }
int e_datalist(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *req) {
  return backend_edm_datalist(&kDesc, reply, req);
}
const sysdb_edm_handlers_t kHandlers = {nullptr, e_get, {}, e_list, e_datalist};

// A second provider on the same binding path that only knows "other".
int o_get(sysdb_edm_reply_t *, const sysdb_edm_parsed_t *) {
  g_called = "other";
  return 0;
}
const sysdb_edm_parse_t kOtherParse[] = {{"other", 0, SYSDB_EDM_KIND_LITERAL, N, N, 0, 0, SYSDB_EDM_SEP_NONE, {}}};
const sysdb_edm_term_t kOtherTerms[] = {{{}, o_get, {}, nullptr, nullptr}};
const sysdb_edm_desc_t kOtherDesc = {kOtherParse, kOtherTerms, 1, 0};
// Same wrapper as e_get but with the other descriptor, so the two providers differ in what their
// arrays describe and not in how they are called.
int other_get(sysdb_edm_reply_t *reply, const sysdb_edm_request_t *req) {
  return backend_edm_get(&kOtherDesc, reply, req);
}
const sysdb_edm_handlers_t kOtherHandlers = {nullptr, other_get, {}, nullptr, nullptr};

class SysdbEdmTest : public lctest::HostosTest {
 protected:
  // The event manager is made anew for each test, and g_called is cleared because it is a global
  // that would otherwise carry the last call of an earlier test.
  void SetUp() override {
    HostosTest::SetUp();
    g_called.clear();
    evm_ = hostos_evm_new("edm-test");
    ASSERT_NE(nullptr, evm_);
  }
  void TearDown() override {
    // Tests leave bindings and registrations behind, and some later ones count registrations
    // exactly, so the database state has to be dropped here. This comes before the event manager
    // goes, since the registrations were made with it.
    hostos_sysdb_ctl_reset();
    event_manager_destroy(evm_);
    HostosTest::TearDown();
  }
  // Binds the path and registers the handlers on the new binding, so two calls with one path give
  // two separate bindings. It uses EXPECT because the fatal ASSERT macros cannot be used in a
  // function that returns a value. The 1 passed before &reg is the flags value that the
  // registration listing is later checked for.
  sysdb_binding_t *provider(const char *path, const sysdb_edm_handlers_t &h, uint32_t *id = nullptr) {
    sysdb_binding_t *b = nullptr;
    EXPECT_EQ(0, _sysdb_bind(&b, path, SYSDB_BIND_OPER));
    uint32_t reg = 0;
    EXPECT_EQ(0, sysdb_register_edm(b, "", &h, evm_, 0, 0, 0, 1, &reg));
    if (id != nullptr) *id = reg;
    return b;
  }
  // Sends one request and returns its answer. A non-null last name is what turns the request into
  // a continuation, and a limit of 0 means no limit to the list terminal. Entries of a list are
  // not in the result itself; pass id_out and fetch them with entries().
  hostos_sysdb_show_result show(int kind, const std::string &path, uint64_t *id_out = nullptr, uint16_t limit = 0,
                                const char *last = nullptr) {
    hostos_sysdb_show_req req{kind, path.c_str(), last != nullptr ? SYSDB_EDM_REQ_CONTINUE : 0u, limit, last};
    const uint64_t id = hostos_sysdb_ctl_show(&req);
    EXPECT_NE(0u, id);
    // The answer is produced by events on this manager, so it must be run dry before the result is
    // asked for.
    hostos_evm_run_until_idle(evm_);
    hostos_sysdb_show_result r{};
    EXPECT_EQ(0, hostos_sysdb_ctl_show_result(id, &r));
    EXPECT_EQ(1, r.answered);
    if (id_out != nullptr) *id_out = id;
    return r;
  }
  // The count n should come from the result's entries field; an index past the end is refused and
  // would fail the check here.
  static std::vector<std::string> entries(uint64_t id, size_t n) {
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
      hostos_sysdb_show_entry e{};
      EXPECT_EQ(0, hostos_sysdb_ctl_show_entry(id, i, &e));
      out.push_back(e.name);
    }
    return out;
  }
  void *evm_ = nullptr;
};

// The node name stands where the binding path has "&&". What follows this prefix is the part that
// is matched against the parse arrays.
constexpr const char *kBase = "/oper/test_provider/node0_3_CPU0/";

// The walk over the arrays: literals by name, keys by kind (hex for numbers), commas where the tree puts them,
// missing keys taken as absent up to the terminal, and everything else refused as not described.
TEST_F(SysdbEdmTest, BackendWalksTheProvidersArrays) {
  provider("/oper/test_provider/&&/", kHandlers);
  struct Row {
    int kind;
    const char *path;
    int rc;           // the answer's code
    const char *call; // what the terminal saw ("" none)
  };
  const int NF = static_cast<int>(CERR_SYSDB_NOT_FOUND);
  const Row rows[] = {
      {HOSTOS_SYSDB_SHOW_LIST, "ifs/0x1f,input", 0, "intf-list 31 input"},
      {HOSTOS_SYSDB_SHOW_LIST, "ifs", 0, "intf-list - -"},
      {HOSTOS_SYSDB_SHOW_GET, "ifs/1f,output/class/c1,c2", 0, "class 31 output c1 c2"},
      {HOSTOS_SYSDB_SHOW_DATALIST, "ifs/0x2,input/class", 0, "class-dl 2 input - -"},
      {HOSTOS_SYSDB_SHOW_GET, "npu/0xff", 0, "npu 255"},
      {HOSTOS_SYSDB_SHOW_GET, "named/HundredGigE0_3_0_1", 0, "named HundredGigE0_3_0_1"},
      {HOSTOS_SYSDB_SHOW_GET, "status", static_cast<int>(CERR_EDM_NO_DATA), "status"},
      // Not described: the database finds no provider for them.
      {HOSTOS_SYSDB_SHOW_GET, "npu/0x100", NF, ""},                  // an 8-bit key out of range
      {HOSTOS_SYSDB_SHOW_LIST, "ifs/zz,input", NF, ""},              // not hexadecimal
      {HOSTOS_SYSDB_SHOW_LIST, "ifs/0x1/input", NF, ""},             // "/" where the tree wants a comma
      {HOSTOS_SYSDB_SHOW_GET, "ifs/0x1,input,class", NF, ""},        // a comma where it wants "/"
      {HOSTOS_SYSDB_SHOW_GET, "ifs/0x1,input", NF, ""},              // the terminal has no get
      {HOSTOS_SYSDB_SHOW_GET, "unused", NF, ""},                     // an element without a terminal
      {HOSTOS_SYSDB_SHOW_GET, "nothing", NF, ""},
      {HOSTOS_SYSDB_SHOW_GET, "status/more", NF, ""},
      {HOSTOS_SYSDB_SHOW_GET, "", NF, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    // Cleared for each row, so an empty g_called proves that no terminal ran for this path and not
    // merely that the code was right.
    g_called.clear();
    const hostos_sysdb_show_result res = show(r.kind, std::string(kBase) + r.path);
    EXPECT_EQ(r.rc, res.rc);
    EXPECT_EQ(r.call, g_called);
  }
}

TEST_F(SysdbEdmTest, RepliesAreTakenAsTheDatabaseTakesThem) {
  uint32_t reg = 0;
  provider("/oper/test_provider/&&/", kHandlers, &reg);
  uint64_t id = 0;
  hostos_sysdb_show_result r = show(HOSTOS_SYSDB_SHOW_GET, std::string(kBase) + "ifs/1,input/class/a,b", &id);
  ASSERT_EQ(0, r.rc);
  // The answer names the provider by the id that its registration returned.
  EXPECT_EQ(reg, r.provider);
  EXPECT_EQ(SYSDB_EDM_VALUE_BAG, r.kind);
  ASSERT_EQ(12u, r.length);
  EXPECT_STREQ("class-bytes", static_cast<const char *>(r.value));

  r = show(HOSTOS_SYSDB_SHOW_LIST, std::string(kBase) + "ifs", &id);
  EXPECT_EQ(3u, r.count);
  EXPECT_EQ(0, r.more);
  EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), entries(id, r.entries));

  // A cut list and its continuation: the provider sees the flag, the limit and the last name.
  r = show(HOSTOS_SYSDB_SHOW_LIST, std::string(kBase) + "ifs", &id, 2);
  EXPECT_EQ(1, r.more);
  EXPECT_EQ((std::vector<std::string>{"0", "1"}), entries(id, r.entries));
  // Passing "1" as the last name makes this a continuation, so the numbering goes on at 2 instead
  // of repeating "0" and "1".
  r = show(HOSTOS_SYSDB_SHOW_LIST, std::string(kBase) + "ifs", &id, 2, "1");
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), entries(id, r.entries));

  r = show(HOSTOS_SYSDB_SHOW_DATALIST, std::string(kBase) + "ifs/1,input/class", &id);
  ASSERT_EQ(2u, r.entries);
  hostos_sysdb_show_entry e{};
  ASSERT_EQ(0, hostos_sysdb_ctl_show_entry(id, 1, &e));
  EXPECT_STREQ("c1,c2", e.name);
  ASSERT_EQ(4u, e.length);
  EXPECT_EQ(9u, *static_cast<const uint32_t *>(e.value));
  // Two entries have indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(EINVAL, hostos_sysdb_ctl_show_entry(id, 2, &e));
}

TEST_F(SysdbEdmTest, TwoProvidersShareOneBindingPathAndAnEndedBindingServesNothing) {
  uint32_t first = 0, second = 0;
  sysdb_binding_t *b1 = provider("/oper/test_provider/&&/", kHandlers, &first);
  provider("/oper/test_provider/&&/", kOtherHandlers, &second);
  // Both bindings cover this path, and the arrays decide who answers: "npu" is described by the
  // first provider alone and "other" by the second alone. The first provider's not-found must
  // therefore not end the search.
  EXPECT_EQ(first, show(HOSTOS_SYSDB_SHOW_GET, std::string(kBase) + "npu/1").provider);
  EXPECT_EQ(second, show(HOSTOS_SYSDB_SHOW_GET, std::string(kBase) + "other").provider);
  EXPECT_EQ("other", g_called);
  // Another node's path and another provider's name are not covered.
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_NOT_FOUND),
            show(HOSTOS_SYSDB_SHOW_GET, "/oper/other_provider/node0/npu/1").rc);

  ASSERT_EQ(0, _sysdb_unbind(b1));
  // The second provider is still bound to the same path but does not describe "npu", so nobody is
  // left to answer.
  EXPECT_EQ(static_cast<int>(CERR_SYSDB_NOT_FOUND), show(HOSTOS_SYSDB_SHOW_GET, std::string(kBase) + "npu/1").rc);
  hostos_sysdb_edm_info info[2];
  // An ended binding keeps its place in the listing and is marked inactive, so the count stays 2
  // and the order is that of registration.
  ASSERT_EQ(2u, hostos_sysdb_ctl_edm_registrations(info, 2));
  EXPECT_EQ(0, info[0].active);
  EXPECT_EQ(1, info[1].active);
  EXPECT_EQ(SYSDB_BIND_OPER, info[1].bind_flags);
  EXPECT_EQ(1u, info[1].flags);
  EXPECT_EQ(EINVAL, sysdb_edm_unregister(b1, first)) << "its binding is gone";
}

TEST_F(SysdbEdmTest, RegistrationCallsAndInjection) {
  sysdb_binding_t *b = nullptr;
  ASSERT_EQ(0, _sysdb_bind(&b, "/oper/test_provider/&&/", SYSDB_BIND_OPER));
  uint32_t id = 0;
  EXPECT_EQ(EINVAL, sysdb_register_edm(b, "", nullptr, evm_, 0, 0, 0, 0, &id));
  EXPECT_EQ(EINVAL, sysdb_register_edm(nullptr, "", &kHandlers, evm_, 0, 0, 0, 0, &id));
  // The injected failure is keyed by the binding path and hits a single call. The next
  // registration gets EIO, and the identical call after it succeeds, which also shows that the
  // failed one left nothing in the way.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_REGISTER_EDM, hostos_ctl_key_name("/oper/test_provider/&&/"),
                                     EIO, 0, 1));
  EXPECT_EQ(EIO, sysdb_register_edm(b, "", &kHandlers, evm_, 0, 0, 0, 0, &id));
  ASSERT_EQ(0, sysdb_register_edm(b, "", &kHandlers, evm_, 0, 0, 0, 0, &id));
  const int coid = sysdb_conn_to_coid(b);
  EXPECT_GE(coid, 0);
  // This call reports failure as -1 and not as an error code, so the injected EIO does not show in
  // the return value. It fails even though the binding was given an id just before.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_CONN_TO_COID, HOSTOS_CTL_ANY, EIO, 0, 1));
  EXPECT_EQ(-1, sysdb_conn_to_coid(b));
  EXPECT_EQ(-1, sysdb_conn_to_coid(nullptr));
  ASSERT_EQ(0, sysdb_edm_unregister(b, id));
  EXPECT_EQ(EINVAL, sysdb_edm_unregister(b, id)) << "once";

  // A failing list add reaches the provider's handler, which gives up with the code.
  provider("/oper/test_provider/&&/", kHandlers);
  // The key is the entry's name, so "0" is added normally and the failure comes in the middle of
  // the list.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_EDM_LIST_ADD, hostos_ctl_key_name("1"), EIO, 0, 1));
  EXPECT_EQ(EIO, show(HOSTOS_SYSDB_SHOW_LIST, std::string(kBase) + "ifs").rc);
}

// Keys named by the mask reach the terminal as not given wherever they stand; the others as the path writes them.
TEST_F(SysdbEdmTest, KeysLeftOutByMask) {
  provider("/oper/test_provider/&&/", kHandlers);
  struct Row {
    int kind;
    const char *path;
    // Bit i leaves out key i, counted along the path without the literals. 0x2 drops key 1,
    // "output". 0x9 is binary 1001 and drops keys 0 and 3, "1f" and "c2". In the last row
    // 0xfffffffe spares bit 0, the one key that path has, so bits beyond the keys must do no harm.
    uint32_t missing;
    const char *call;
  } rows[] = {
      {HOSTOS_SYSDB_SHOW_GET, "ifs/1f,output/class/c1,c2", 0x2, "class 31 - c1 c2"},
      {HOSTOS_SYSDB_SHOW_GET, "ifs/1f,output/class/c1,c2", 0x9, "class - output c1 -"},
      {HOSTOS_SYSDB_SHOW_LIST, "ifs", 0x1, "intf-list - -"},
      {HOSTOS_SYSDB_SHOW_GET, "named/HundredGigE0_3_0_1", 0xfffffffe, "named HundredGigE0_3_0_1"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    g_called.clear();
    const std::string path = std::string(kBase) + r.path;
    // Built by hand because show() has no way to pass a mask; the steps are otherwise the same,
    // including running the event manager before asking for the result.
    hostos_sysdb_show_req req{r.kind, path.c_str(), 0, 0, nullptr};
    const uint64_t id = hostos_sysdb_ctl_show_missing(&req, r.missing);
    ASSERT_NE(0u, id);
    hostos_evm_run_until_idle(evm_);
    hostos_sysdb_show_result res{};
    ASSERT_EQ(0, hostos_sysdb_ctl_show_result(id, &res));
    EXPECT_EQ(0, res.rc);
    EXPECT_EQ(r.call, g_called);
  }
  // The mask belongs to its request only.
  g_called.clear();
  EXPECT_EQ(0, show(HOSTOS_SYSDB_SHOW_GET, std::string(kBase) + "ifs/1f,output/class/c1,c2").rc);
  EXPECT_EQ("class 31 output c1 c2", g_called);
}

// A provider that asks for its connection id at its open and registers later (on the up event) is listed with it.
TEST_F(SysdbEdmTest, ConnectionIdGivenBeforeTheRegistration) {
  sysdb_binding_t *b = nullptr;
  ASSERT_EQ(0, _sysdb_bind(&b, "/oper/test_provider/&&/", SYSDB_BIND_OPER));
  const int coid = sysdb_conn_to_coid(b);
  ASSERT_GE(coid, 0);
  uint32_t id = 0;
  ASSERT_EQ(0, sysdb_register_edm(b, "", &kHandlers, evm_, 0, 0, 0, 0, &id));
  hostos_sysdb_edm_info info[1];
  ASSERT_EQ(1u, hostos_sysdb_ctl_edm_registrations(info, 1));
  // The id was given to the binding before the registration existed, so the listing has to take it
  // from the binding.
  EXPECT_EQ(coid, info[0].coid);
  // A new binding starts without one.
  ASSERT_EQ(0, _sysdb_unbind(b));
  ASSERT_EQ(0, _sysdb_bind(&b, "/oper/test_provider/&&/", SYSDB_BIND_OPER));
  ASSERT_EQ(0, sysdb_register_edm(b, "", &kHandlers, evm_, 0, 0, 0, 0, &id));
  hostos_sysdb_edm_info two[2];
  ASSERT_EQ(2u, hostos_sysdb_ctl_edm_registrations(two, 2));
  // The ended binding's registration still fills slot 0, so the new one is in slot 1. No id was
  // asked for on the new binding, and it must not inherit the old one even though the path is the
  // same.
  EXPECT_EQ(-1, two[1].coid);
}

// ---- Show-data records ----

struct sub_rec {
  uint32_t mark_type;
  uint16_t mark_value;
};
// The trailing numbers are the byte offsets with 8-byte pointers and must agree with kAllOffsets.
// Gaps are alignment: u8 ends at 11 but u64 starts at 16. Changing a member means changing the
// offsets, both type texts and the expected values together.
struct all_rec {
  uint32_t u32;         // 0
  int32_t s32;          // 4
  uint16_t u16;         // 8
  uint8_t u8;           // 10
  uint64_t u64;         // 16
  uint32_t flag;        // 24
  uint32_t level;       // 28
  const char *name;     // 32
  uint32_t marks_count; // 40
  sub_rec *marks;       // 48
  uint64_t lanes[3];    // 56
  uint32_t *opt;        // 80
  sub_rec inline_sub;   // 88
};
// There are 13 offsets for the 12 fields of the type text, because the counted array takes two: 40
// for marks_count and 48 for the marks pointer. The fixed array and the inline sub-structure take
// one each.
const uint64_t kAllOffsets[] = {0, 4, 8, 10, 16, 24, 28, 32, 40, 48, 56, 80, 88};
const uint64_t kSubOffsets[] = {0, 4};
// Keeps the sub-structure layouts directly behind the top one. The descriptor points at top alone,
// so the layout of $2 can be found only by its place after it.
struct all_layout {
  bag_layout_t top;
  bag_layout_sub_t subs[1];
};
const all_layout kAllLayout = {{1, sizeof(all_rec), kAllOffsets}, {{2, sizeof(sub_rec), kSubOffsets}}};
// The named text is the plain text with a {name} before each field; with the names removed it must
// equal kAllType exactly, or the record is refused. The names in braces, not the C member names,
// are what decoded fields are called. $2 is the sub_rec part, used both inside the array and
// inline.
const char kAllNamed[] = "$1={U}D{S}d{I}I{C}C{H}H{B}b{E}[level_en]e{Name}P64s{Marks}a($2){Lanes}3A(H){Opt}p(D)"
                         "{Inline}$2;$2={MarkType}[mark_en]e{MarkValue}I;";
const char kAllType[] = "$1=DdICHb[level_en]eP64sa($2)3A(H)p(D)$2;$2=[mark_en]eI;";
// The first number is the version, which must be 1, and the third member is the group the record
// belongs to.
const bag_desc_t kAll = {1, "all_rec", 5, 1, "libtest_bag.so", &kAllLayout.top, kAllNamed, kAllType};

// Flattens the decoded fields into name and text, so tests can compare by name without regard to
// order. A refused decode returns -1, which fails the check and gives an empty map. The loop also
// stops at 64, the room in f, in case the decoder reports more fields than fit.
std::map<std::string, std::string> decode(const void *buf, uint32_t len, const bag_desc_t *d) {
  std::vector<hostos_sysdb_bag_field> f(64);
  const long n = hostos_sysdb_ctl_bag_decode(buf, len, d, f.data(), f.size());
  EXPECT_GE(n, 0);
  std::map<std::string, std::string> out;
  for (long i = 0; i < n && i < 64; ++i)
    out[f[i].name] = f[i].is_null ? "(null)" : f[i].is_text ? f[i].text : std::to_string(f[i].value);
  return out;
}

TEST_F(SysdbEdmTest, BagEncodingReadsEveryTypeThroughTheLayout) {
  sub_rec marks[2] = {{3, 0x1234}, {4, 7}};
  uint32_t opt = 99;
  all_rec r{0xdeadbeef, -5, 0xbeef, 0xab, 0x1122334455667788ull, 1, 2, "policy", 2, marks, {10, 20, 30}, &opt,
            {6, 8}};
  void *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, bag_encode(&buf, &len, &r, &kAll));
  // Numbers come back as unsigned 64-bit values, so the signed -5 appears sign-extended as
  // 18446744073709551611. Array elements are named by index, and a counted array adds a ".count"
  // field of its own.
  const std::map<std::string, std::string> want = {
      {"U", "3735928559"}, {"S", std::to_string(static_cast<uint64_t>(-5ll))}, {"I", "48879"}, {"C", "171"},
      {"H", "1234605616436508552"}, {"B", "1"}, {"E", "2"}, {"Name", "policy"}, {"Marks.count", "2"},
      {"Marks[0].MarkType", "3"}, {"Marks[0].MarkValue", "4660"}, {"Marks[1].MarkType", "4"},
      {"Marks[1].MarkValue", "7"}, {"Lanes[0]", "10"}, {"Lanes[1]", "20"}, {"Lanes[2]", "30"}, {"Opt", "99"},
      {"Inline.MarkType", "6"}, {"Inline.MarkValue", "8"}};
  EXPECT_EQ(want, decode(buf, len, &kAll));
  free(buf);

  // An absent optional and a NULL text; a text past its bound is refused.
  r.opt = nullptr;
  r.name = nullptr;
  // The marks pointer stays set; the count alone decides how many elements are encoded.
  r.marks_count = 0;
  ASSERT_EQ(0, bag_encode(&buf, &len, &r, &kAll));
  const std::map<std::string, std::string> got = decode(buf, len, &kAll);
  // An absent optional has no field at all, while a NULL text keeps its field and is flagged as
  // null.
  EXPECT_EQ(0u, got.count("Opt"));
  EXPECT_EQ("(null)", got.at("Name"));
  EXPECT_EQ("0", got.at("Marks.count"));
  // Bytes cut short or with a byte too many do not decode.
  hostos_sysdb_bag_field f[64];
  EXPECT_EQ(-1, hostos_sysdb_ctl_bag_decode(buf, len - 1, &kAll, f, 64));
  std::vector<uint8_t> longer(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + len);
  longer.push_back(0);
  EXPECT_EQ(-1, hostos_sysdb_ctl_bag_decode(longer.data(), len + 1, &kAll, f, 64));
  free(buf);
  // One character more than the 64 that P64s allows for this field.
  const std::string big(65, 'x');
  r.name = big.c_str();
  EXPECT_EQ(EINVAL, bag_encode(&buf, &len, &r, &kAll));
}

TEST_F(SysdbEdmTest, AWrongLayoutOrTextShows) {
  struct two {
    uint32_t a, b;
  } rec{1, 2};
  // Field a is described at offset 4 and field b at 0, the reverse of the struct. The encoder
  // cannot notice this, as both are valid 32-bit places, so the call succeeds and the mistake
  // shows only in the values: a reads 2 and b reads 1.
  const uint64_t swapped[] = {4, 0};
  const bag_layout_t layout = {0, sizeof rec, swapped};
  const bag_desc_t d = {1, "two", 5, 1, "lib", &layout, "$1={a}D{b}D;", "$1=DD;"};
  void *buf = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(0, bag_encode(&buf, &len, &rec, &d));
  const std::map<std::string, std::string> got = decode(buf, len, &d);
  EXPECT_EQ("2", got.at("a"));
  EXPECT_EQ("1", got.at("b"));
  free(buf);

  struct Row {
    const char *what;
    bag_desc_t desc;
  };
  // Each row changes one thing from the working descriptor d, so the refusal can be put down to
  // that change. Where a type code is wrong, both texts carry it, so that the comparison of the
  // two texts is not what fails.
  const Row bad[] = {
      {"version", {2, "two", 5, 1, "lib", &layout, "$1={a}D{b}D;", "$1=DD;"}},
      {"unnamed text differs", {1, "two", 5, 1, "lib", &layout, "$1={a}D{b}D;", "$1=DH;"}},
      {"unknown code", {1, "two", 5, 1, "lib", &layout, "$1={a}D{b}Q;", "$1=DQ;"}},
      {"no terminator", {1, "two", 5, 1, "lib", &layout, "$1={a}D{b}D", "$1=DD"}},
      {"unknown sub-structure", {1, "two", 5, 1, "lib", &layout, "$1={a}D{b}$9;", "$1=D$9;"}},
      {"no layout", {1, "two", 5, 1, "lib", nullptr, "$1={a}D{b}D;", "$1=DD;"}},
      {"no name", {1, nullptr, 5, 1, "lib", &layout, "$1={a}D{b}D;", "$1=DD;"}},
  };
  // One open registration takes all the refused records; the abort must still work after them.
  bag_registration_t *reg = nullptr;
  ASSERT_EQ(0, bag_register_start(&reg));
  for (const Row &r : bad) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(EINVAL, bag_encode(&buf, &len, &rec, &r.desc));
    EXPECT_EQ(EINVAL, bag_register(reg, &r.desc));
  }
  EXPECT_EQ(0, bag_register_abort(reg));
}

TEST_F(SysdbEdmTest, AGroupRegistersWholeOrNotAtAll) {
  const uint64_t off[] = {0};
  const bag_layout_t layout = {0, 4, off};
  const bag_desc_t d[3] = {{1, "r1", 5, 1, "lib", &layout, "$1={a}D;", "$1=D;"},
                           {1, "r2", 5, 1, "lib", &layout, "$1={a}D;", "$1=D;"},
                           {1, "r3", 5, 1, "lib", &layout, "$1={a}D;", "$1=D;"}};
  // The second register fails: the caller abandons, and none of the group is registered.
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER, hostos_ctl_key_name("r2"), EIO, 0, 1));
  bag_registration_t *reg = nullptr;
  ASSERT_EQ(0, bag_register_start(&reg));
  EXPECT_EQ(0, bag_register(reg, &d[0]));
  EXPECT_EQ(EIO, bag_register(reg, &d[1]));
  EXPECT_EQ(0, bag_register_abort(reg));
  // r1 was accepted before r2 failed, so this shows that acceptance alone registers nothing.
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("r1", nullptr));
  EXPECT_EQ(0u, hostos_sysdb_ctl_bag_registrations());

  ASSERT_EQ(0, bag_register_start(&reg));
  for (const bag_desc_t &x : d) EXPECT_EQ(0, bag_register(reg, &x));
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("r3", nullptr)) << "not before the end";
  ASSERT_EQ(0, bag_register_end(reg));
  uint32_t group = 0;
  EXPECT_EQ(1, hostos_sysdb_ctl_bag_registered("r3", &group));
  EXPECT_EQ(5u, group);
  // Three records ended together count as one registration.
  EXPECT_EQ(1u, hostos_sysdb_ctl_bag_registrations());

  // A failing end registers nothing of its group.
  const bag_desc_t other = {1, "r4", 6, 0, "lib", &layout, "$1={a}D;", "$1=D;"};
  ASSERT_EQ(0, hostos_sysdb_ctl_fail(HOSTOS_SYSDB_OP_BAG_REGISTER_END, HOSTOS_CTL_ANY, EIO, 0, 1));
  ASSERT_EQ(0, bag_register_start(&reg));
  ASSERT_EQ(0, bag_register(reg, &other));
  EXPECT_EQ(EIO, bag_register_end(reg));
  EXPECT_EQ(0, hostos_sysdb_ctl_bag_registered("r4", nullptr));
}

// Characters inside the record up to their first NUL, texts of any length, and a sub-structure described by a record
// registered before in the same group (with that record's layout); a record of another group cannot use it.
TEST_F(SysdbEdmTest, InlineCharactersLongTextsAndSubStructuresOfTheGroup) {
  struct entry {
    uint8_t k;
    uint32_t v;
  };
  // The last member is an array held in the struct itself, so a single offset serves for it,
  // unlike a counted array behind a pointer.
  struct outer {
    char when[32];
    const char *note;
    entry items[2];
  };
  const uint64_t entry_off[] = {offsetof(entry, k), offsetof(entry, v)};
  const bag_layout_t entry_layout = {0, sizeof(entry), entry_off};
  const uint64_t outer_off[] = {offsetof(outer, when), offsetof(outer, note), offsetof(outer, items)};
  // Names no sub-structure layouts, although the text uses $2. The layout of $2 has to come from
  // inner_desc, which describes $2 under its own number in the same group 9.
  const bag_layout_t outer_layout = {0, sizeof(outer), outer_off};
  const bag_desc_t inner_desc = {1, "inner_rec", 9, 1, "lib", &entry_layout, "$2={k}C{v}D;", "$2=CD;"};
  const bag_desc_t outer_desc = {1, "outer_rec", 9, 1, "lib", &outer_layout, "$3={when}32x%S{note}s{items}2A($2);",
                                 "$3=32x%SsA($2);"};
  const bag_desc_t outer_ok = {1, "outer_rec", 9, 1, "lib", &outer_layout, "$3={when}32x%S{note}s{items}2A($2);",
                               "$3=32x%Ss2A($2);"};
  // Same layout and texts as outer_ok; the group number 10 is the one difference that matters, so
  // its refusal shows that $2 is looked up within a group.
  const bag_desc_t stranger = {1, "stranger_rec", 10, 1, "lib", &outer_layout, "$3={when}32x%S{note}s{items}2A($2);",
                               "$3=32x%Ss2A($2);"};

  bag_registration_t *reg = nullptr;
  ASSERT_EQ(0, bag_register_start(&reg));
  EXPECT_EQ(EINVAL, bag_register(reg, &outer_desc)) << "unnamed text differs";
  // The same descriptor is accepted two calls later, after inner_desc. The order within a group
  // therefore matters, and a refused record does not spoil the open registration.
  EXPECT_EQ(EINVAL, bag_register(reg, &outer_ok)) << "$2 not yet described in the group";
  ASSERT_EQ(0, bag_register(reg, &inner_desc));
  ASSERT_EQ(0, bag_register(reg, &outer_ok));
  ASSERT_EQ(0, bag_register_end(reg));
  ASSERT_EQ(0, bag_register_start(&reg));
  EXPECT_EQ(EINVAL, bag_register(reg, &stranger));
  EXPECT_EQ(0, bag_register_abort(reg));

  const std::string note(100000, 'n');
  outer rec{};
  // Copies 20 bytes: 19 characters and the NUL that ends the text inside the 32-byte field.
  std::memcpy(rec.when, "Nov 14 22:13:20.250", 20);
  rec.note = note.c_str();
  rec.items[0] = {7, 70000};
  rec.items[1] = {8, 80000};
  void *buf = nullptr;
  uint32_t len = 0;
  // Works because the group was registered above; the descriptor by itself does not say how $2 is
  // laid out.
  ASSERT_EQ(0, bag_encode(&buf, &len, &rec, &outer_ok));
  std::map<std::string, std::string> got = decode(buf, len, &outer_ok);
  EXPECT_EQ("Nov 14 22:13:20.250", got.at("when"));
  EXPECT_EQ("7", got.at("items[0].k"));
  EXPECT_EQ("80000", got.at("items[1].v"));
  // The text is part of the encoding, so len bytes plus one for the NUL are surely enough to hold
  // it.
  std::vector<char> whole(len + 1);
  EXPECT_EQ(100000, hostos_sysdb_ctl_bag_text(buf, len, &outer_ok, "note", whole.data(), whole.size()));
  EXPECT_EQ(note, std::string(whole.data()));
  // With no buffer the call just reports the length, here the 19 characters before the NUL and not
  // the field's 32.
  EXPECT_EQ(19, hostos_sysdb_ctl_bag_text(buf, len, &outer_ok, "when", nullptr, 0));
  EXPECT_EQ(-1, hostos_sysdb_ctl_bag_text(buf, len, &outer_ok, "items[0].k", nullptr, 0)) << "not a text";
  EXPECT_EQ(-1, hostos_sysdb_ctl_bag_text(buf, len - 1, &outer_ok, "note", nullptr, 0)) << "cut short";
  free(buf);

  // All 32 characters without a NUL, and a NULL text.
  std::memset(rec.when, 'w', sizeof rec.when);
  rec.note = nullptr;
  ASSERT_EQ(0, bag_encode(&buf, &len, &rec, &outer_ok));
  got = decode(buf, len, &outer_ok);
  EXPECT_EQ(std::string(32, 'w'), got.at("when"));
  EXPECT_EQ("(null)", got.at("note"));
  free(buf);
}

}  // namespace

}  // namespace sysdb_edm_test
