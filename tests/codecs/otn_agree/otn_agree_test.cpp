// The OTN unit is described twice: once by its catalogue and field tables, once again by its encoding and
// release descriptions. Both were transcribed into data files on their own; this walks the generated unit (through
// the registry) against each, so that a slip in the schema or in either transcription shows up as a disagreement.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "codec_support.h"
#include "codecs/runtime/vexl_rt.h"

namespace otn_agree_test {

using namespace vexltest;

namespace {

// Indexed by a field's kind value, so the order must follow the runtime's kind enumeration. The
// same words appear in the data files, because kind_of's result is compared with their text as a
// plain string.
const char *const kKindNames[] = {"bool", "u8", "i8", "u16", "i16", "u32", "i32", "enum", "u64", "i64",
                                  "fixed32", "fixed32_u8", "fixed64", "string", "bytes", "msg"};
// Stops the build when a kind is added or removed without a name here. A reordering keeps the
// count and gets through, so the order has to be kept by hand.
static_assert(sizeof kKindNames / sizeof kKindNames[0] == vexl_rt::K_COUNT);

struct Row {
  uint32_t num;
  std::string kind;  // "u32", "rep u8", "msg vexl_x", "rep msg vexl_x"
  std::string name;  // member name: "name=<member>" ends the row where a field has a meaning, else f<num>
};
// nfields is the count written on the type line, kept apart from rows.size() so that check_table
// can compare the two. line is the data file's line number, used in failure messages.
struct TypeBlock {
  std::string name;
  size_t nfields;
  std::vector<Row> rows;
  int line;
};
// States that each field of type numbered in nums is a single nested record of type sub.
struct Use {
  std::string type, sub;
  std::vector<uint32_t> nums;
  int line;
};
// States how many single nested fields of type sub the record has in total, so a stray extra one
// is noticed too.
struct Nests {
  std::string type, sub;
  size_t count;
  int line;
};
// The rows keep the order of the items on the line, which is compared as the release order. Their
// name stays empty.
struct Releases {
  std::string type;
  std::vector<Row> rows;
  int line;
};
struct Desc {
  std::vector<TypeBlock> types;
  std::vector<Use> uses;
  std::vector<Nests> nests;
  std::vector<Releases> releases;
  std::vector<std::string> owns_nothing;
};

// Expands a comma list with inclusive ranges: "3,5-7" gives 3, 5, 6, 7. A range whose end is below
// its start gives nothing, and a part that does not start with a number makes std::stoul throw.
std::vector<uint32_t> parse_nums(const std::string &s) {
  std::vector<uint32_t> out;
  std::stringstream ss(s);
  std::string part;
  while (std::getline(ss, part, ',')) {
    const auto dash = part.find('-');
    const uint32_t a = std::stoul(part.substr(0, dash));
    const uint32_t b = dash == std::string::npos ? a : std::stoul(part.substr(dash + 1));
    for (uint32_t n = a; n <= b; ++n) out.push_back(n);
  }
  return out;
}

Desc load(const std::string &file) {
  Desc d;
  std::ifstream in(std::string(OTN_AGREE_DIR) + "/" + file);
  // A fatal assertion cannot be used in a function that returns a value, so an unreadable file is
  // recorded as a failure and an empty Desc goes back to the caller.
  EXPECT_TRUE(in.good()) << file;
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string w;
    // Extraction skips leading blanks, so for an indented row w holds the number list and the
    // stream is left at the kind words.
    ss >> w;
    if (w == "type") {
      TypeBlock t;
      ss >> t.name >> t.nfields;
      t.line = n;
      d.types.push_back(t);
    } else if (line[0] == ' ') {
      // "  <numbers> <kind words>" belongs to the type above
      std::string rest;
      std::getline(ss, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      if (d.types.empty()) {
        ADD_FAILURE() << file << ":" << n << " row outside a type";
        continue;
      }
      std::string name;
      // For "  5 msg vexl_x name=foo" the rest is "msg vexl_x name=foo": the key is found at 10,
      // the name is read from 16, and erasing from 10 leaves "msg vexl_x" as the kind.
      const auto key = rest.find(" name=");
      if (key != std::string::npos) {
        name = rest.substr(key + 6);
        rest.erase(key);
      }
      // A range makes one row per number: "3-5 u32" becomes f3, f4 and f5, whereas an explicit
      // name would be given to all three.
      for (uint32_t num : parse_nums(w))
        d.types.back().rows.push_back({num, rest, name.empty() ? "f" + std::to_string(num) : name});
    } else if (w == "use") {
      Use u;
      std::string nums;
      ss >> u.type >> nums >> u.sub;
      u.nums = parse_nums(nums);
      u.line = n;
      d.uses.push_back(u);
    } else if (w == "nests") {
      Nests x;
      ss >> x.type >> x.sub >> x.count;
      x.line = n;
      d.nests.push_back(x);
    } else if (w == "releases") {
      Releases r;
      ss >> r.type;
      r.line = n;
      std::string item;
      while (ss >> item) {
        const auto colon = item.find(':');
        std::string kind = item.substr(colon + 1);  // rep_u8, string, msg_vexl_x, rep_msg_vexl_x
        // "rep_msg_" has to be tried before "rep_", which would also match and leave "rep
        // msg_vexl_x". Only the underscores of the prefix become blanks, since type names contain
        // their own: "rep_msg_vexl_x" ends as "rep msg vexl_x".
        for (const char *pre : {"rep_msg_", "msg_", "rep_"})
          if (kind.rfind(pre, 0) == 0) {
            std::string p = pre;
            for (auto &c : p)
              if (c == '_') c = ' ';
            kind = p + kind.substr(p.size());
            break;
          }
        r.rows.push_back({static_cast<uint32_t>(std::stoul(item.substr(0, colon))), kind, {}});
      }
      d.releases.push_back(r);
    } else if (w == "owns_nothing") {
      std::string t;
      ss >> t;
      d.owns_nothing.push_back(t);
    } else {
      ADD_FAILURE() << file << ":" << n << " unknown line: " << line;
    }
  }
  return d;
}

// Spells a registry field the way the data files do, such as "rep u8" or "msg vexl_x". For a
// nested record, sub is an index into the whole registry array, not into one unit's types.
std::string kind_of(const vexl_reg_field &f) {
  std::string k = f.rep ? "rep " : "";
  k += kKindNames[f.kind];
  if (f.kind == vexl_rt::K_MSG) {
    uint32_t n = 0;
    const vexl_reg_type *all = types(&n);
    k += " ";
    k += all[f.sub].name;
  }
  return k;
}

const vexl_reg_field *field_of(const vexl_reg_type &t, uint32_t num) {
  for (uint32_t i = 0; i < t.nfields; ++i)
    if (t.fields[i].num == num) return &t.fields[i];
  return nullptr;
}

// Keeps registry order, which the catalogue test relies on when it compares names position by
// position.
std::vector<const vexl_reg_type *> unit_types(const std::string &unit) {
  uint32_t n = 0;
  const vexl_reg_type *all = types(&n);
  std::vector<const vexl_reg_type *> out;
  for (uint32_t i = 0; i < n; ++i)
    if (unit == all[i].unit) out.push_back(&all[i]);
  return out;
}

// A whole field table: same count, and row k is the k-th declared field (number, kind, presence bit k).
void check_table(const std::string &file, const TypeBlock &b) {
  SCOPED_TRACE(file + ":" + std::to_string(b.line) + " " + b.name);
  const vexl_reg_type *t = find_type(b.name);
  ASSERT_NE(nullptr, t);
  EXPECT_STREQ("otn", t->unit);
  // Checked apart from the registry, so a miscounted transcription can be told from a disagreement
  // with the schema.
  EXPECT_EQ(b.nfields, b.rows.size()) << "the transcription's own count";
  // Fatal because the loop below indexes the registry's fields by row number.
  ASSERT_EQ(b.rows.size(), t->nfields);
  for (size_t k = 0; k < b.rows.size(); ++k) {
    const vexl_reg_field &f = t->fields[k];
    EXPECT_EQ(b.rows[k].num, f.num) << "row " << k;
    EXPECT_EQ(b.rows[k].kind, kind_of(f)) << "field " << f.num;
    EXPECT_EQ(k, f.bit) << "field " << f.num;
    EXPECT_EQ(b.rows[k].name, f.name) << "field " << f.num;
  }
}

bool owns(const vexl_reg_type &t) { return t.flags & vexl_rt::T_OWNS; }

TEST(OtnAgreement, CatalogueMatchesTheUnit) {
  const Desc d = load("catalogue.txt");
  const auto unit = unit_types("otn");
  ASSERT_EQ(76u, d.types.size());
  ASSERT_EQ(d.types.size(), unit.size());
  for (size_t i = 0; i < unit.size(); ++i) EXPECT_EQ(d.types[i].name, unit[i]->name) << "catalogue position " << i + 1;
  size_t empty = 0;
  for (const auto &b : d.types) {
    check_table("catalogue.txt", b);
    if (!b.nfields) ++empty;
  }
  EXPECT_EQ(4u, empty);
}

TEST(OtnAgreement, RestatedTablesMatchTheUnit) {
  const Desc d = load("restated.txt");
  // A set, so a type restated in several places is checked each time but counted once.
  std::set<std::string> seen;
  for (const auto &b : d.types) {
    check_table("restated.txt", b);
    seen.insert(b.name);
  }
  // the encoding descriptions give the interface parts in full; their tables and lists together cover 42 types
  EXPECT_EQ(42u, seen.size());
}

TEST(OtnAgreement, RestatedNestingMatchesTheUnit) {
  const Desc d = load("restated.txt");
  // An empty list would let the loop pass without checking anything.
  ASSERT_FALSE(d.uses.empty());
  for (const auto &u : d.uses) {
    SCOPED_TRACE("restated.txt:" + std::to_string(u.line));
    const vexl_reg_type *t = find_type(u.type);
    ASSERT_NE(nullptr, t);
    for (uint32_t num : u.nums) {
      const vexl_reg_field *f = field_of(*t, num);
      ASSERT_NE(nullptr, f) << num;
      // The match is exact, so a repeated field, spelled "rep msg ...", does not satisfy a use
      // line.
      EXPECT_EQ("msg " + u.sub, kind_of(*f)) << num;
    }
  }
  ASSERT_FALSE(d.nests.empty());
  for (const auto &x : d.nests) {
    const vexl_reg_type *t = find_type(x.type);
    ASSERT_NE(nullptr, t) << x.type;
    size_t c = 0;
    for (uint32_t i = 0; i < t->nfields; ++i)
      if (kind_of(t->fields[i]) == "msg " + x.sub) ++c;
    EXPECT_EQ(x.count, c) << "restated.txt:" << x.line;
  }
}

// What a free releases follows from the schema: strings, byte strings and arrays, and nested records that own
// something, in declaration order. The release descriptions list exactly those, in that order.
TEST(OtnAgreement, ReleaseListsMatchTheUnit) {
  const Desc d = load("restated.txt");
  const auto unit = unit_types("otn");
  std::set<std::string> listed;
  for (const auto &r : d.releases) {
    SCOPED_TRACE("restated.txt:" + std::to_string(r.line) + " " + r.type);
    const vexl_reg_type *t = find_type(r.type);
    ASSERT_NE(nullptr, t);
    EXPECT_TRUE(owns(*t));
    std::vector<std::string> want, got;
    for (const auto &row : r.rows) want.push_back(std::to_string(row.num) + " " + row.kind);
    uint32_t n = 0;
    const vexl_reg_type *all = types(&n);
    for (uint32_t i = 0; i < t->nfields; ++i) {
      const vexl_reg_field &f = t->fields[i];
      // A repeated field counts whatever its element kind, because the array itself is memory to
      // release. A single nested record lies inside its holder and counts only if its type owns
      // something.
      const bool rel = f.rep || f.kind == vexl_rt::K_STRING || f.kind == vexl_rt::K_BYTES ||
                       (f.kind == vexl_rt::K_MSG && owns(all[f.sub]));
      if (rel) got.push_back(std::to_string(f.num) + " " + kind_of(f));
    }
    // Comparing whole vectors checks the order as well as the contents.
    EXPECT_EQ(want, got);
    listed.insert(r.type);
  }
  for (const auto &name : d.owns_nothing) {
    const vexl_reg_type *t = find_type(name);
    ASSERT_NE(nullptr, t) << name;
    EXPECT_FALSE(owns(*t)) << name;
    // insert reports false if the name already had a release list or was named before on an
    // owns_nothing line.
    EXPECT_TRUE(listed.insert(name).second) << name << " listed twice";
  }
  EXPECT_EQ(32u, d.releases.size());
  EXPECT_EQ(44u, d.owns_nothing.size());
  // 32 and 44 entries make 76, the unit's size, so a type with two release lists would leave the
  // set one short.
  EXPECT_EQ(unit.size(), listed.size());
  for (const auto *t : unit) EXPECT_TRUE(listed.count(t->name)) << t->name;
}

}  // namespace

}  // namespace otn_agree_test
