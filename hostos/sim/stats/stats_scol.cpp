// Collector stand-in, drop reports: the generic and basic records of the polls read back as rows.
#include <vector>

#include "hostos/sim/stats/stats_ctl.h"
#include "hostos/stats/stats.h"

// Turns the decoded records of polls into drop rows, skipping pushes and other block types, and
// returns the full number of rows even when out is null or too short.
extern "C" size_t hostos_scol_rows(hostos_scol_row *out, size_t max) {
  std::vector<hostos_scol_record> recs(hostos_scol_records(nullptr, 0));
  recs.resize(hostos_scol_records(recs.data(), recs.size()));
  size_t n = 0;
  for (const hostos_scol_record &r : recs) {
    if (r.source != 0) continue;
    hostos_scol_row row{r.stats_type, r.id, 0, 0};
    // The two blocks hold the pair in opposite order, v[0] being out here and in below; each value
    // keeps its low 32 bits.
    if (r.block_type == STATS_BLOCK_GENERIC) {
      row.out_delta = static_cast<uint32_t>(r.v[0]);
      row.in_delta = static_cast<uint32_t>(r.v[1]);
    } else if (r.block_type == STATS_BLOCK_BASIC) {
      row.in_delta = static_cast<uint32_t>(r.v[0]);
      row.out_delta = static_cast<uint32_t>(r.v[1]);
    } else {
      continue;
    }
    if (out != nullptr && n < max) out[n] = row;
    n++;
  }
  return n;
}
