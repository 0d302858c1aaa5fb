// PIC construction and decoding, interface-name encoding and parsing. Peers measured in the same run: the LB
// constructor (no trace record) beside the port constructor, sscanf reading the same name beside the name parser.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "portcodes/portcodes.h"

namespace {

void BM_ConstructPortPic(benchmark::State &state) {
  uint32_t i = 0;
  uint64_t pic = 0;
  for (auto _ : state) {
    velkor_fwdlib_construct_port_pic(&pic, 1 + (i & 7), i, i << 3, i, static_cast<uint16_t>(i), 1, 2, 1);
    benchmark::DoNotOptimize(pic);
    ++i;
  }
}
BENCHMARK(BM_ConstructPortPic);

// Peer: the LB constructor, the same composition without a trace record.
void BM_ConstructLbPic(benchmark::State &state) {
  uint32_t i = 0;
  uint64_t pic = 0;
  for (auto _ : state) {
    velkor_fwdlib_construct_lb_pic(&pic, static_cast<uint16_t>(i), static_cast<uint16_t>(i), i);
    benchmark::DoNotOptimize(pic);
    ++i;
  }
}
BENCHMARK(BM_ConstructLbPic);

void BM_DecodePortPic(benchmark::State &state) {
  uint64_t pic = 0;
  velkor_fwdlib_construct_port_pic(&pic, 6, 0x1234, 0x10009, 5, 17, 1, 2, 1);
  int32_t type, speed, voq, cmi, etm;
  uint8_t npu, core;
  uint16_t sysport, lpid, pp, lb;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pic);
    velkor_fwdlib_get_port_from_pic(pic, &type, &speed, &npu, &core, &sysport, &lpid, &pp, &voq, &cmi, &lb, &etm);
    benchmark::DoNotOptimize(voq);
    benchmark::DoNotOptimize(lpid);
  }
}
BENCHMARK(BM_DecodePortPic);

void BM_EncodeIfname(benchmark::State &state) {
  char name[DPA_FWDLIB_IFNAME_SIZE];
  uint8_t port = 0;
  for (auto _ : state) {
    dpa_fwdlib_encode_port_ifname(name, 0, 3, 0, port++, 2, 0, 6);
    benchmark::DoNotOptimize(name);
  }
}
BENCHMARK(BM_EncodeIfname);

const char kName[] = "TwentyFiveGigE0_1_0_7_3";

void BM_ParseIfname(benchmark::State &state) {
  uint8_t rack, slot, inst, port, has_sub, speed;
  uint16_t sub;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kName);
    dpa_fwdlib_decode_port_ifname(kName, &rack, &slot, &inst, &port, &has_sub, &sub, nullptr, nullptr, &speed);
    benchmark::DoNotOptimize(port);
    benchmark::DoNotOptimize(sub);
  }
}
BENCHMARK(BM_ParseIfname);

// Peer: the same five numbers read by sscanf.
void BM_ParseIfnameSscanfPeer(benchmark::State &state) {
  unsigned rack, slot, inst, port, sub;
  char prefix[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(kName);
    std::sscanf(kName, "%63[A-Za-z]%u_%u_%u_%u_%u", prefix, &rack, &slot, &inst, &port, &sub);
    benchmark::DoNotOptimize(port);
  }
}
BENCHMARK(BM_ParseIfnameSscanfPeer);

}  // namespace

BENCHMARK_MAIN();
