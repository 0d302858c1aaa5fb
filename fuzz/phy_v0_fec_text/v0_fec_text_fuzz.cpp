// The older build's FEC texts: four fuzzer strings (any length, any bytes) into one record. Whatever the words,
// the parser stays inside its buffers, the result is 0 or -1, every side holds a known mode and type, a refused
// call reports once, and a side after a refused one is left as it was.
//
// Input: the four texts separated by '\n' (missing ones are empty).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega_v0.h"

using phyfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  phyfuzz::attach_once();
  std::vector<std::string> texts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && texts.size() < 4) texts.emplace_back();
    else texts.back().push_back(static_cast<char>(data[i]));
  }
  texts.resize(4);

  vega_rules rules;
  check(vega_interface_rules_set_default(0, VEGA_OPERATIONAL_MODE_DUPLEX_RETIMER, &rules) == 0);
  const vega_rules before = rules;
  hostos_phyhost_log_clear();
  const int rc = vega_interface_rules_set_fec(&rules, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                              texts[3].c_str());
  check(rc == 0 || rc == -1);
  check(hostos_phyhost_log_count() == (rc == 0 ? 0u : 1u));
  const vega_fec_rules_t *sides[4] = {&rules.hrx.fec, &rules.ltx.fec, &rules.lrx.fec, &rules.htx.fec};
  const vega_fec_rules_t *old_sides[4] = {&before.hrx.fec, &before.ltx.fec, &before.lrx.fec, &before.htx.fec};
  bool refused = false;
  for (int k = 0; k < 4; ++k) {
    check(sides[k]->mode <= VEGA_FEC_MODE_DECODE && sides[k]->type <= VEGA_FEC_TYPE_RS544);
    if (refused) check(memcmp(sides[k], old_sides[k], sizeof *sides[k]) == 0);
    // A C string ends at its first NUL: the side's text is what the parser saw.
    const char *t = texts[static_cast<size_t>(k)].c_str();
    const char c = t[0];
    if (!refused && (c == 'B' || c == 'P'))
      check(sides[k]->mode == (c == 'B' ? VEGA_FEC_MODE_BYPASS : VEGA_FEC_MODE_PASSTHROUGH));
    if (!refused && c != 'B' && c != 'P' && rc == 0)
      check(sides[k]->mode == VEGA_FEC_MODE_ENCODE || sides[k]->mode == VEGA_FEC_MODE_DECODE);
    if (!refused && c != 'B' && c != 'P' && !(c == 'E' || c == 'D')) refused = true;
    if (!refused && (c == 'E' || c == 'D') && !(sides[k]->mode == VEGA_FEC_MODE_ENCODE ||
                                               sides[k]->mode == VEGA_FEC_MODE_DECODE))
      refused = true;
  }
  check((rc == 0) == !refused);
  check(hostos_phyhost_total_depth() == 0);
  return 0;
}
