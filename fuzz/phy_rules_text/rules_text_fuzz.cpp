// The FEC texts of a rules record and a rules record of fuzzer bytes through the 1.25 Gb/s check and the dump.
// Whatever the bytes, the parser stays inside its buffers, every enumeration prints a text and no lock is left
// held; the sanitizers watch the rest.
//
// Input: [0] flags (bit 0 revision A, bit 1 force the 1.25 Gb/s rate), then the record's bytes (zero-filled when
// short), then up to four FEC texts separated by '\n'.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/internal.h"
#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

using phyfuzz::check;
using phyfuzz::ctx;

std::vector<char> print_buffer(1 << 16);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  phyfuzz::attach_once();
  hostos_retimer_die_cfg cfg = phyfuzz::fresh_die_cfg();
  cfg.rev_b = (data[0] & 1) ? 0 : 1;
  hostos_retimer_add_die(0, &cfg);
  phyfuzz::print_into(print_buffer.data(), print_buffer.size() - 1);

  vega_rules rules;
  memset(&rules, 0, sizeof rules);
  const size_t record_bytes = size - 1 < sizeof rules ? size - 1 : sizeof rules;
  memcpy(&rules, data + 1, record_bytes);
  if (data[0] & 2) rules.data_rate = 1250000;
  const int rc = vega_interface_check_rules(0, &rules);
  check(rc == 0 || rc == -1);
  vega_interface_rules_dump(0, &rules);
  print_buffer[ctx.print_buf_used < print_buffer.size() ? ctx.print_buf_used : print_buffer.size() - 1] = '\0';
  check(strstr(print_buffer.data(), "(null)") == nullptr);

  std::vector<std::string> texts;
  std::string cur;
  for (size_t i = 1 + record_bytes; i < size && texts.size() < 4; ++i) {
    if (data[i] == '\n') {
      texts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(data[i]));
    }
  }
  if (texts.size() < 4) texts.push_back(cur);
  while (texts.size() < 4) texts.push_back("");
  vega_rules fec;
  vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &fec);
  const int frc = vega_interface_rules_set_fec(&fec, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                               texts[3].c_str());
  check(frc == 0 || frc == -1);
  for (const vega_fec_rules_t *f : {&fec.hrx.fec, &fec.ltx.fec, &fec.lrx.fec, &fec.htx.fec})
    check(f->mode <= VEGA_FEC_MODE_DECODE && f->type <= VEGA_FEC_TYPE_RS544);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  ctx.print_buf = nullptr;
  return 0;
}
