// Helpers of the trace buffer tests: a fixture that opens buffers, records of a buffer as plain values, ltrace_show
// output capture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos_test.h"

namespace lttest {

// A fresh run directory whose buffers the case opens with open(); they are closed after the case.
class BufferTest : public lctest::HostosTest {
 protected:
  ltrace_handle_t open(const char *name, uint32_t entries = 64) {
    ltrace_handle_t h = nullptr;
    EXPECT_EQ(ltrace_init2(name, 64, 5120, entries, 0x10000, 0, &h), 0) << name;
    handles_.push_back(h);
    return h;
  }
  void TearDown() override {
    for (auto h : handles_) ltrace_close(h);
    lctest::HostosTest::TearDown();
  }

 private:
  std::vector<ltrace_handle_t> handles_;
};

struct Rec {
  uint64_t id = 0;
  unsigned nwords = 0;
  uint8_t strmask = 0;
  uint32_t pid = 0;
  uint64_t ts = 0;
  uint64_t words[LTRACE_MAX_WORDS] = {};  // string words: 0 (see strs)
  std::vector<std::string> strs;          // per word: its text, or "" for a number
};

Rec to_rec(const ltrace_show_record *r);

// Records of buffer `name` read from its file; `rc` gets ltrace_ctl_records' result.
std::vector<Rec> records(const char *name, int *rc = nullptr);

// Records parsed from raw bytes.
std::vector<Rec> parse(const std::vector<unsigned char> &bytes, int *rc, size_t *damaged);

// Runs ltrace_show with output captured; returns the printed text.
std::string show(const std::vector<std::string> &args, const char *own, ltrace_show_filter_cb filter,
                 ltrace_show_decode_cb decode, const std::vector<const char *> &names, int *rc);

// A decoder that knows every id whose point (low 32 bits) is below 1000: "P<point> w0,w1,... s=<text>".
int test_decode(const ltrace_show_record *r, void *ctx, char *out, int size);

std::vector<unsigned char> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<unsigned char> &bytes);
std::string buffer_path(const char *name);

// Offset of slot i in a buffer file's bytes (the header's geometry).
size_t slot_offset(const std::vector<unsigned char> &bytes, size_t i);
// Re-seals slot i after an edit (its check word over at most the string room), so that only the field checks
// can catch the edit.
void reseal_slot(std::vector<unsigned char> &bytes, size_t i);

}  // namespace lttest
