// The statistics collector's decode of what a producer hands it (the push model's update): entries of any type and
// id with any number of blocks, blocks of any type with any record count, arrays missing behind a count. Each array
// the harness hands over holds exactly what its count says. The decode must read every well-formed record into one
// row with the counters at their offsets (a block of 64-bit counters: one row per counter), skip and count every
// malformed entry, block or record, and answer the update 0 only when nothing was skipped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/stats/stats.h"
#include "hostos/sim/stats/stats_ctl.h"

namespace {

void check(bool ok, int line) { fuzzsupport::check(ok, "hostos_stats_decode_fuzz", line); }

using fuzzsupport::reader;

constexpr uint32_t kMaxBlocks = 8, kMaxRecords = 4096;
constexpr uint32_t kBlockTypes[] = {STATS_BLOCK_GENERIC, STATS_BLOCK_BASIC, STATS_BLOCK_TIMESTAMP,
                                    STATS_BLOCK_COUNTERS, STATS_BLOCK_U64};

size_t record_size(uint32_t type) {
  switch (type) {
    case STATS_BLOCK_GENERIC: return STATS_GENERIC_SIZE;
    case STATS_BLOCK_BASIC: return STATS_BASIC_SIZE;
    case STATS_BLOCK_TIMESTAMP: return 8;
    case STATS_BLOCK_COUNTERS: return sizeof(stats_counter_entry);
    case STATS_BLOCK_U64: return 8;
    default: return 1;
  }
}

uint64_t first_counter(uint32_t type, const uint8_t *rec) {
  uint32_t v32 = 0;
  uint64_t v64 = 0;
  switch (type) {
    case STATS_BLOCK_GENERIC: memcpy(&v32, rec + 64, 4); return v32;
    case STATS_BLOCK_BASIC: memcpy(&v32, rec + 32, 4); return v32;
    default: memcpy(&v64, rec, 8); return v64;
  }
}

// The producer's periodic handler, which no poll of this target calls.
int no_poll(void *, void *, uint32_t *, uint32_t *, void **, scol_free_fn *, void **) { return 1; }

struct expected_row {
  uint32_t stats_type, id, block_type, index;
  uint64_t v0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  struct ResetAfterInput {
    void *evm = nullptr;
    ~ResetAfterInput() {
      hostos_ctl_reset_all();
      if (evm != nullptr) event_manager_destroy(evm);
    }
  } reset_after_input;
  hostos_ctl_reset_all();
  void *evm = hostos_evm_new("stats_decode_fuzz");
  check(evm != nullptr, __LINE__);
  reset_after_input.evm = evm;
  const scol_bind_info bind{2, 0, evm};
  scol_handle *h = nullptr;
  check(scol_bind(&bind, 0, &h) == 0, __LINE__);
  const scol_callback_info info{&no_poll, 0, nullptr, nullptr, 0, nullptr, 30, 0};
  scol_cb_handle *cbh = nullptr;
  check(scol_specify_callback(h, &info, 52, &cbh) == 0, __LINE__);

  reader in{data, size};
  const uint32_t n = 1 + in.u8() % 4;
  std::vector<stats_type_td> entries(n);
  std::vector<std::vector<stats_block_td>> blocks(n);
  std::vector<std::vector<uint8_t>> arrays;
  arrays.reserve(n * (kMaxBlocks + 2));
  std::vector<expected_row> rows;
  uint32_t skipped = 0;
  for (uint32_t i = 0; i < n; ++i) {
    stats_type_td &e = entries[i];
    e.stats_type = in.u32();
    e.id_type = 1;
    e.id = in.u32();
    const uint8_t shape = in.u8();
    e.nblocks = (shape & 0x80) != 0 ? kMaxBlocks + 1 + shape % 4 : shape % (kMaxBlocks + 1);
    e.word16 = 100;
    const bool blocks_missing = (shape & 0x40) != 0 && e.nblocks != 0;
    blocks[i].resize(e.nblocks);
    e.blocks = blocks_missing ? nullptr : blocks[i].data();
    if (e.nblocks > kMaxBlocks || blocks_missing) {
      ++skipped;
      continue;
    }
    for (uint32_t b = 0; b < e.nblocks; ++b) {
      stats_block_td &blk = blocks[i][b];
      const uint8_t kind = in.u8();
      blk.block_type = (kind & 0x80) != 0 ? in.u8() : kBlockTypes[kind % std::size(kBlockTypes)];
      const uint8_t count = in.u8();
      blk.count = (count & 0x80) != 0 ? kMaxRecords + (count & 3) : count % 6;
      const bool data_missing = (kind & 0x40) != 0 && blk.count != 0;
      const size_t rsize = record_size(blk.block_type);
      if (blk.count > kMaxRecords || data_missing) {
        blk.data = nullptr;
        ++skipped;
        continue;
      }
      arrays.emplace_back(static_cast<size_t>(blk.count) * rsize);
      for (uint8_t &byte : arrays.back()) byte = in.u8();
      blk.data = arrays.back().empty() ? nullptr : arrays.back().data();
      for (uint32_t r = 0; r < blk.count; ++r) {
        if (rsize == 1) {
          ++skipped;  // a block type the decode does not know: each record skipped
          continue;
        }
        rows.push_back({e.stats_type, e.id, blk.block_type, r, first_counter(blk.block_type, arrays.back().data() + r * rsize)});
      }
    }
  }

  const int rc = scol_update_stats(h, cbh, 0, n, entries.data());
  check((rc == 0) == (skipped == 0), __LINE__);
  std::vector<hostos_scol_record> got(rows.size() + 1);
  check(hostos_scol_records(got.data(), got.size()) == rows.size(), __LINE__);
  for (size_t k = 0; k < rows.size(); ++k) {
    const hostos_scol_record &g = got[k];
    const expected_row &x = rows[k];
    check(g.source == 1 && g.stats_type == x.stats_type && g.id == x.id && g.block_type == x.block_type &&
              g.index == x.index && g.v[0] == x.v0,
          __LINE__);
  }
  return 0;
}
