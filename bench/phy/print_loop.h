// One buffered print per iteration, the text a register dump writes: the print step's cost in either PHY build.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/internal.h"

namespace phybench {

template <class Ctx>
void print_loop(benchmark::State &st, Ctx &ctx, char *buf, size_t size) {
  ctx.print_buf = buf;
  ctx.print_buf_size = size;
  zerud_sdk_register_cb(&ctx, nullptr, nullptr);
  uint32_t a = 0x1e4000;
  for (auto _ : st) {
    ctx.print_buf_used = 0;
    ZERUD_PRINTF("vega_diags_register_dump", "0x%06x = 0x%04x\n", a, a & 0xffff);
    benchmark::DoNotOptimize(buf);
    ++a;
  }
  zerud_sdk_register_cb(nullptr, nullptr, nullptr);
}

}  // namespace phybench
