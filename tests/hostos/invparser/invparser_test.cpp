// The inventory description parser stand-in: a card of tens of thousands of entities answers every entity's data
// and every query from its indexes exactly as a walk over the description would (first entity of a repeated id,
// description order, a near miss is no hit), per handle, with the list bound and the control kit's keys.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/common/ctl.h"
#include "hostos/invparser/invparser.h"
#include "hostos/sim/invparser/invparser_ctl.h"
#include "hostos_test.h"

namespace {

constexpr uint32_t kPi = 0x31, kPd = 0x42;

class InvParser : public lctest::HostosTest {
 protected:
  // A failed assertion here returns only from this helper, not from the test that called it. Tests
  // that need a description therefore check the handle from open() as well.
  void add(const std::string &text, uint32_t pi = kPi, const char *pid = nullptr) {
    char err[96];
    ASSERT_EQ(0, hostos_invparser_add_text(pi, kPd, pid, text.data(), text.size(), err, sizeof err)) << err;
  }
  // The request starts zeroed and snprintf cuts the pid to fit its field. The default empty pid
  // finds a description that add() registered with a null pid, and an unknown description yields a
  // null handle.
  void *open(uint32_t pi = kPi, const char *pid = "") {
    inv_parser_open_req req{};
    req.pi_hw_type = pi;
    req.pd_hw_type = kPd;
    snprintf(req.pid, sizeof req.pid, "%s", pid);
    return inv_parser_hal_open_file(&req);
  }
};

// The id a line with level words `a,b` and rack/slot 0 describes.
inv_eid id_of(uint32_t a, uint32_t b, uint16_t rack = 0, uint16_t slot = 0) {
  inv_eid e{};
  e.rack = rack;
  e.slot = slot;
  // Two levels, to match the two numbers that line() writes. Everything past them stays zero from
  // the initializer, which matters because same() compares those bytes too.
  e.level_count = 2;
  for (int k = 0; k < 4; ++k) {
    // Most significant byte first: 0x1000 becomes the bytes 00 00 10 00.
    e.level[0][k] = static_cast<uint8_t>(a >> (24 - 8 * k));
    e.level[1][k] = static_cast<uint8_t>(b >> (24 - 8 * k));
  }
  return e;
}

// Compares the whole structure, including the reserved byte and the levels beyond level_count.
// That is stricter than comparing only the counted levels, so both sides must start out zeroed.
bool same(const inv_eid &a, const inv_eid &b) { return memcmp(&a, &b, sizeof a) == 0; }

// Builds one line of eight fields, or ten when the tail adds a rack and a slot as in " | 3 | 4".
// The text must fit the buffer: snprintf would cut a longer one and lose the newline, joining it
// to the next line.
std::string line(uint32_t third, const std::string &name, uint32_t port, uint32_t a, uint32_t b,
                 const char *tail = "") {
  char buf[160];
  snprintf(buf, sizeof buf, "4 10 %u | %s | d | 7 | 0 | 0 | %u | %u,%u%s\n", third, name.c_str(), port, a, b, tail);
  return buf;
}

TEST_F(InvParser, EveryEntityOfALargeCardAnswersItsOwnDataAndQueriesKeepDescriptionOrder) {
  // 30,000 entities of three kinds interleaved; the last line repeats the first id under another name.
  constexpr uint32_t kCount = 30000;
  std::string text;
  for (uint32_t i = 0; i < kCount; ++i) text += line(i % 3, "e" + std::to_string(i), i, 0x1000 + i, i * 7);
  // This line has the id of e0 but third value 1, while e0 has third value 0. It must show up in
  // the type query for 1, yet never in a lookup by id.
  text += line(1, "again", 99, 0x1000, 0);
  add(text);
  void *h = open();
  ASSERT_NE(nullptr, h);
  for (uint32_t i = 0; i < kCount; ++i) {
    inv_eid_data *d = nullptr;
    ASSERT_EQ(0, inv_parser_hal_get_eid_data(h, id_of(0x1000 + i, i * 7), &d)) << i;
    ASSERT_STREQ(("e" + std::to_string(i)).c_str(), d->name);
    ASSERT_EQ(i, d->port_index);
    ASSERT_EQ(7u, d->owner);
  }
  for (uint32_t third = 0; third < 3; ++third) {
    uint16_t n = 0;
    inv_eid *l = nullptr;
    ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(h, 4, 10, third, &n, &l));
    // 30,000 entities over three kinds give 10,000 each, and the repeated id makes it 10,001 for
    // kind 1.
    const uint32_t expected = kCount / 3 + (third == 1 ? 1 : 0);
    ASSERT_EQ(expected, n) << third;
    for (uint32_t k = 0; k < kCount / 3; ++k) {
      // Undoes the interleaving: for third 2 and k 1 this gives entity 5, and 5 % 3 is 2 again.
      const uint32_t i = 3 * k + third;
      ASSERT_TRUE(same(l[k], id_of(0x1000 + i, i * 7))) << third << "/" << k;
    }
    if (third == 1) {
      // The repeated line was written last, so it takes the last place, index 10,000, after the
      // regular entities of its kind.
      EXPECT_TRUE(same(l[n - 1], id_of(0x1000, 0)));
    }
    // The list is handed over to the caller, so each query that returned one is paired with this
    // release.
    inv_parser_free_eid_tree(l);
  }
  inv_eid_data *first = nullptr;
  ASSERT_EQ(0, inv_parser_hal_get_eid_data(h, id_of(0x1000, 0), &first));
  EXPECT_STREQ("e0", first->name);  // a repeated id answers with its first entity
  EXPECT_EQ(0u, first->port_index);
  EXPECT_EQ(0, inv_parser_hal_close_file(h));
}

TEST_F(InvParser, AnIdThatDiffersInAnyByteIsNotFound) {
  // The levels 16,32 in the third line are decimal for 0x10 and 0x20, so "kept" and "forced" have
  // equal rack, slot and level bytes. Only the level count, 2 against the forced 5, tells them
  // apart.
  add(line(5, "kept", 1, 0x10, 0x20) + line(5, "racked", 2, 0x10, 0x21, " | 3 | 4") +
      "4 10 5 | forced | d | 7 | 0 | 0 | 3 | 16,32/5\n");
  void *h = open();
  ASSERT_NE(nullptr, h);
  struct Case {
    const char *what;
    inv_eid id;
    const char *name;  // nullptr: ENOENT
  };
  // This and the three ids below each change a single field of the id of "kept", so a lookup that
  // ignored that field would wrongly answer "kept".
  inv_eid forced = id_of(0x10, 0x20);
  forced.level_count = 5;
  inv_eid reserved = id_of(0x10, 0x20);
  reserved.reserved = 1;
  inv_eid third_level = id_of(0x10, 0x20);
  third_level.level[2][3] = 1;
  // The second level still holds 0x20 here. Only the count says one level, which is enough to make
  // it another id.
  inv_eid fewer = id_of(0x10, 0x20);
  fewer.level_count = 1;
  const Case cases[] = {
      {"exact", id_of(0x10, 0x20), "kept"},
      {"with rack and slot", id_of(0x10, 0x21, 3, 4), "racked"},
      {"forced level count", forced, "forced"},
      {"rack and slot left out", id_of(0x10, 0x21), nullptr},
      {"other rack", id_of(0x10, 0x20, 1, 0), nullptr},
      {"other slot", id_of(0x10, 0x20, 0, 1), nullptr},
      {"fewer levels", fewer, nullptr},
      {"reserved byte", reserved, nullptr},
      {"a byte past the levels", third_level, nullptr},
      {"last byte of a level", id_of(0x10, 0x22), nullptr},
  };
  for (const Case &c : cases) {
    inv_eid_data *d = nullptr;
    const int rc = inv_parser_hal_get_eid_data(h, c.id, &d);
    if (c.name == nullptr) {
      EXPECT_EQ(CERR_POSIX_ENOENT, rc) << c.what;
    } else {
      ASSERT_EQ(0, rc) << c.what;
      EXPECT_STREQ(c.name, d->name) << c.what;
    }
  }
  inv_eid_data *d = nullptr;
  // The handle is still open and the id exists, so the null output pointer alone causes this
  // refusal. After the close below, the same id is refused because of the handle.
  EXPECT_EQ(CERR_POSIX_EINVAL, inv_parser_hal_get_eid_data(h, id_of(0x10, 0x20), nullptr));
  EXPECT_EQ(0, inv_parser_hal_close_file(h));
  EXPECT_EQ(CERR_POSIX_EINVAL, inv_parser_hal_get_eid_data(h, id_of(0x10, 0x20), &d));
  uint16_t n = 0;
  inv_eid *l = nullptr;
  EXPECT_EQ(CERR_POSIX_EINVAL, inv_parser_hal_get_eid_by_type_subtype(h, 4, 10, 5, &n, &l));
}

TEST_F(InvParser, EachHandleAnswersFromItsOwnDescription) {
  add(line(1, "card", 1, 0x10, 0x20), kPi);
  // The module repeats the card's id under another name and adds an id of its own. An index shared
  // between handles would show up as a wrong name or as a hit where ENOENT is due.
  add(line(1, "module", 2, 0x10, 0x20) + line(2, "module only", 3, 0x11, 0x20), kPi + 1, "MOD");
  void *card = open(kPi);
  void *module = open(kPi + 1, "MOD");
  ASSERT_NE(nullptr, card);
  ASSERT_NE(nullptr, module);
  inv_eid_data *d = nullptr;
  ASSERT_EQ(0, inv_parser_hal_get_eid_data(card, id_of(0x10, 0x20), &d));
  EXPECT_STREQ("card", d->name);
  ASSERT_EQ(0, inv_parser_hal_get_eid_data(module, id_of(0x10, 0x20), &d));
  EXPECT_STREQ("module", d->name);
  EXPECT_EQ(CERR_POSIX_ENOENT, inv_parser_hal_get_eid_data(card, id_of(0x11, 0x20), &d));
  // Both outputs start with values that a correct answer cannot leave behind. An empty result is a
  // success that must write a zero count and a null list.
  uint16_t n = 7;
  inv_eid *l = reinterpret_cast<inv_eid *>(&n);
  ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(card, 4, 10, 2, &n, &l));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(nullptr, l);
  ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(module, 4, 10, 2, &n, &l));
  ASSERT_EQ(1u, n);
  EXPECT_TRUE(same(l[0], id_of(0x11, 0x20)));
  inv_parser_free_eid_tree(l);
  // Type 4 and third value 2 do exist in this description, so only the subtype, 11 instead of 10,
  // empties the result.
  ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(module, 4, 11, 2, &n, &l));  // another subtype
  EXPECT_EQ(0u, n);
}

TEST_F(InvParser, AQueryOfMoreThanTheListBoundIsRefusedAndLeavesItsOutputs) {
  std::string text;
  // 65,536 matches are one more than the 16-bit count can express. A truncated count would read 0
  // and look like an empty result.
  for (uint32_t i = 0; i < 65536; ++i) text += line(9, "p", i, i, 0);
  text += line(8, "other", 0, 1, 1);
  add(text);
  void *h = open();
  ASSERT_NE(nullptr, h);
  // The 3 is a marker: the refused query must leave it, and the null list, as they are.
  uint16_t n = 3;
  inv_eid *l = nullptr;
  EXPECT_EQ(EOVERFLOW, inv_parser_hal_get_eid_by_type_subtype(h, 4, 10, 9, &n, &l));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(nullptr, l);
  ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(h, 4, 10, 8, &n, &l));
  EXPECT_EQ(1u, n);
  inv_parser_free_eid_tree(l);
  inv_eid_data *d = nullptr;
  // The bound applies to the list of a query, not to the description, so even the last of the
  // 65,536 entities is still found by its id.
  ASSERT_EQ(0, inv_parser_hal_get_eid_data(h, id_of(65535, 0), &d));
  EXPECT_EQ(65535u, d->port_index);
}

TEST_F(InvParser, ADataFaultIsKeyedByTheEntityNameTheIdFinds) {
  add(line(1, "hit", 1, 0x10, 0x20) + line(1, "spared", 2, 0x10, 0x21));
  void *h = open();
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(0, hostos_invparser_ctl_fail(HOSTOS_INVPARSER_OP_DATA, hostos_ctl_key_name("hit"), CERR_POSIX_EFAULT, 0, 1));
  inv_eid_data *d = nullptr;
  // The key is the name "hit", so this lookup of another entity neither fails nor uses up the
  // single injection.
  EXPECT_EQ(0, inv_parser_hal_get_eid_data(h, id_of(0x10, 0x21), &d));
  EXPECT_STREQ("spared", d->name);
  EXPECT_EQ(CERR_POSIX_EFAULT, inv_parser_hal_get_eid_data(h, id_of(0x10, 0x20), &d));
  ASSERT_EQ(0, inv_parser_hal_get_eid_data(h, id_of(0x10, 0x20), &d));  // the one injection is spent
  EXPECT_STREQ("hit", d->name);
  // Three lookups were made, and the one that was made to fail counts as well.
  EXPECT_EQ(3u, hostos_invparser_ctl_calls(HOSTOS_INVPARSER_OP_DATA));
}

TEST_F(InvParser, ABadLineRefusesTheWholeDescriptionWithItsLineAndReason) {
  const std::string good = line(1, "ok", 1, 0x10, 0x20);
  struct Case {
    const char *bad;
    const char *why;
  } cases[] = {
      {"4 10 1 | n | d | 7 | 0 | 0 | 1\n", "line 3: expected 8 or 10 fields"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 2 | 3\n", "line 3: expected 8 or 10 fields"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 2 | 3 | 4 | 5\n", "line 3: expected 8 or 10 fields"},
      {"4 10 | n | d | 7 | 0 | 0 | 1 | 2\n", "line 3: bad type, subtype or third value"},
      {"4 10 1 1 | n | d | 7 | 0 | 0 | 1 | 2\n", "line 3: bad type, subtype or third value"},
      {"4 x 1 | n | d | 7 | 0 | 0 | 1 | 2\n", "line 3: bad type, subtype or third value"},
      {"4 10 1 | n | d | -7 | 0 | 0 | 1 | 2\n", "line 3: bad owner, bandwidth or port index"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n", "line 3: more than 16 levels"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 1,,2\n", "line 3: bad level"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 1/256\n", "line 3: bad level count"},
      {"4 10 1 | n | d | 7 | 0 | 0 | 1 | 1 | 70000 | 1\n", "line 3: bad rack or slot"},
  };
  // The good line follows the bad one, so a parser that skipped bad lines would still register an
  // entity. The null handle after the loop shows that it does not.
  for (const Case &c : cases) {
    // A comment and a blank line count as lines.
    const std::string text = "# card\n\n" + std::string(c.bad) + good;
    // The initial text shows whether the call wrote the buffer at all. A refusal puts its reason
    // there, and the successful call further down replaces it with an empty string.
    char err[96] = "unset";
    EXPECT_EQ(CERR_POSIX_EINVAL, hostos_invparser_add_text(kPi, kPd, nullptr, text.data(), text.size(), err, sizeof err))
        << c.bad;
    EXPECT_STREQ(c.why, err) << c.bad;
  }
  EXPECT_EQ(nullptr, open());  // nothing was registered
  // Blanks around words and a sixteen-level id with a forced count are fine.
  const std::string fine =
      "  4\t 10   1 |  n | d | 7 | 0 | 0 | 1 |  1, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16 /3 | 2 | 9 \n" + good;
  char err[96] = "unset";
  ASSERT_EQ(0, hostos_invparser_add_text(kPi, kPd, nullptr, fine.data(), fine.size(), err, sizeof err)) << err;
  EXPECT_STREQ("", err);
  void *h = open();
  ASSERT_NE(nullptr, h);
  uint16_t n = 0;
  inv_eid *l = nullptr;
  ASSERT_EQ(0, inv_parser_hal_get_eid_by_type_subtype(h, 4, 10, 1, &n, &l));
  ASSERT_EQ(2u, n);
  // The suffix /3 sets only the count. All sixteen levels are stored all the same, so the last one
  // still holds 16 below.
  EXPECT_EQ(3, l[0].level_count);
  EXPECT_EQ(2, l[0].rack);
  EXPECT_EQ(9, l[0].slot);
  EXPECT_EQ(16, l[0].level[15][3]);
  inv_parser_free_eid_tree(l);
}

}  // namespace
