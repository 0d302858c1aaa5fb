// Records for the QoS decoder's tests: built by hand for ids no writer produces, or read back from a buffer the
// trace library wrote, and decoded into a pre-filled buffer so an untouched buffer can be told from an empty line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decoded_record.h"
#include "hostos/cerr/cerr.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "qostracefmt.h"

namespace qostest {

inline std::string err_text(uint32_t code) { return cerr_strerror(code); }

// A record as the library hands it over, the slots past the given words holding the library's unused fill.
inline ltrace_show_record bare(uint64_t id, std::initializer_list<uint64_t> words = {}) {
  return tdrec::handed(id, words);
}

// The result, and the line (or nothing when the buffer kept its fill).
using decoded = tdrec::decoded;

inline decoded decode(const ltrace_show_record &r, int size = 512) {
  return tdrec::decode_filled(dpa_qosea_ltrace_decode, r, size);
}

// A buffer opened for writing as the agent opens it.
inline ltrace_handle_t open_buffer(const char *name) {
  ltrace_handle_t h = nullptr;
  EXPECT_EQ(0, ltrace_init2(name, 0, 0, 0, 0, 0, &h));
  return h;
}

// Every record of a buffer, decoded.
inline std::vector<decoded> decode_buffer(const char *name) {
  std::vector<decoded> out;
  EXPECT_EQ(0, ltrace_ctl_records(
                   name,
                   [](const ltrace_show_record *rec, void *ctx) {
                     static_cast<std::vector<decoded> *>(ctx)->push_back(decode(*rec));
                     return 0;
                   },
                   &out));
  return out;
}

}  // namespace qostest
