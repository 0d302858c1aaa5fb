// Shared harness of the codec benchmarks: each fixture is one record of one type, encoded by us and checked to
// parse in protobuf-c and libprotobuf C++ with the same size; every fixture is timed for decode + free, encode as
// a library does it (measure, allocate, write) and duplicate, and the ratios ours/peer are printed after the run.
#pragma once

#include <google/protobuf/message.h>
#include <protobuf-c/protobuf-c.h>

#include <string>
#include <vector>

#include "codec_support.h"

namespace vexlbench {

struct Fixture {
  std::string name;    // short name in the benchmark names
  std::string type;    // registered type
  std::string record;  // the record in the test tools' text form
  const ProtobufCMessageDescriptor *pbc;
  const google::protobuf::Message *cpp;
  // Encoded message: built by the harness from `record`, unless the caller hands it in already built.
  std::vector<uint8_t> bytes;
  // filled by the harness
  const vexl_reg_type *t = nullptr;
  std::vector<uint8_t> rec;  // decoded once, for encode and duplicate
  bool zero_copy = false;    // also time our zero-copy decode and encode (byte strings stay in the buffer)
  // Also time the floor of each operation, the memory work that no codec of this record layout can skip: decode
  // writes every byte of the record (and allocates and copies the input's bodies, in copy mode); encode allocates
  // the output, writes each of its bytes and frees it. Its ratio to protobuf-c is the lowest ours could reach.
  bool floor = false;
};

// A further ratio to print after the run: time of benchmark `a` over time of benchmark `b`.
struct Ratio {
  std::string label, a, b;
};

// Sets up and registers every fixture, lets `extra` register more benchmarks, runs them all and prints the
// ratios (and `extra_ratios`). Ends the process with a message naming `prog` when a fixture does not hold.
int run(const char *prog, std::vector<Fixture> &fixtures, int argc, char **argv, void (*extra)() = nullptr,
        const std::vector<Ratio> &extra_ratios = {});

}  // namespace vexlbench
