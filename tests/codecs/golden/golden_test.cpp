// Golden byte vectors, one table per unit (<unit>.tsv): each row is checked in the directions its mode names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec_support.h"

using namespace vexltest;

namespace {

struct Row {
  std::string file;
  int line;
  std::string type, mode, record, hex;
};

std::vector<Row> load_rows() {
  std::vector<Row> rows;
  std::vector<std::filesystem::path> files;
  for (const auto &e : std::filesystem::directory_iterator(VEXL_GOLDEN_DIR))
    if (e.path().extension() == ".tsv") files.push_back(e.path());
  // Directory iteration order is unspecified, so sorting keeps the test parameter indexes the same
  // from one machine to another.
  std::sort(files.begin(), files.end());
  for (const auto &p : files) {
    std::ifstream in(p);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      ++n;
      if (line.empty() || line[0] == '#') continue;
      Row r{p.filename().string(), n, {}, {}, {}, {}};
      std::vector<std::string> cols;
      std::stringstream ss(line);
      std::string c;
      while (std::getline(ss, c, '\t')) cols.push_back(c);
      // getline yields no column after a trailing tab, so a row with an empty hex field arrives
      // with three columns. Padding to four makes the missing ones empty strings, and extra
      // columns are dropped.
      cols.resize(4);
      r.type = cols[0];
      r.mode = cols[1];
      r.record = cols[2];
      r.hex = cols[3];
      rows.push_back(r);
    }
  }
  return rows;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row. A
// failure then names the table and line.
void PrintTo(const Row &r, std::ostream *os) { *os << r.file << ":" << r.line << " " << r.type << " " << r.mode; }

class Golden : public ::testing::TestWithParam<Row> {};

TEST_P(Golden, Vector) {
  const Row &r = GetParam();
  const vexl_reg_type *t = find_type(r.type);
  ASSERT_NE(nullptr, t) << r.type;
  const std::vector<uint8_t> bytes = unhex(r.hex);
  ASSERT_EQ(hex(bytes), hex(unhex(r.hex)));
  const bool enc = r.mode == "both" || r.mode == "enc";
  const bool dec = r.mode == "both" || r.mode == "dec" || r.mode.rfind("rc=", 0) == 0;
  ASSERT_TRUE(enc || dec) << "bad mode " << r.mode;
  if (enc) {
    Rec rec(*t);
    std::string err;
    ASSERT_TRUE(parse(*t, rec.p(), r.record, &err)) << err;
    EXPECT_EQ(hex(bytes), hex(encode(*t, rec.p())));
    t->free(rec.p(), free_free, nullptr, 0);
  }
  if (dec) {
    // Mode "rc=-4" gives substr(3) = "-4", so -4 is expected; "both" and "dec" expect 0.
    const int want = r.mode.rfind("rc=", 0) == 0 ? std::stoi(r.mode.substr(3)) : 0;
    for (uint32_t flags : {0u, static_cast<uint32_t>(VEXL_FLAG_ZERO_COPY)}) {
      RecAlloc a;
      Rec rec(*t, 0x5A);
      EXPECT_EQ(want, t->decode(rec.p(), bytes.data(), bytes.size(), RecAlloc::alloc, &a, flags));
      // The record column is compared after a failing decode too, so an rc= row lists what the
      // record holds at that point. The free that follows must still return every block, and it
      // gets the same flags as the decode.
      EXPECT_EQ(r.record, dump(*t, rec.p()));
      t->free(rec.p(), RecAlloc::free, &a, flags);
      EXPECT_EQ(0u, a.balance());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Golden, ::testing::ValuesIn(load_rows()));

TEST(GoldenTables, EveryUnitHasOne) {
  for (const char *u : {"eth", "macsec", "testa", "testb", "optics", "otn", "sonet", "cpri", "cem", "fc", "t1e1",
                        "envelope", "srvmsg", "scheme"})
    EXPECT_TRUE(std::filesystem::exists(std::string(VEXL_GOLDEN_DIR) + "/" + u + ".tsv")) << u;
}

}  // namespace
