// The decode-text stream is the host's file. Fuzzer bytes are the stream (embedded NULs, no final line end,
// lines longer than a read, keywords split across reads) and pick the section; the display never reads past the
// stream and its output stays within a bound of the stream's size.
//
// Input: [0] section index (modulo the sections the autoneg display asks for), then the stream's bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "glue/debug.h"

namespace {

using phyfuzz::check;
using phyfuzz::ctx;

const char *const sections[] = {
    "AN-FSM-STATE",         "AN-STATUS",           "LT-STATUS",        "LT-FSM-STATE",     "AN-LP-LINK-CW-LO",
    "AN-LP-LINK-CW-MID",    "AN-LP-LINK-CW-HI",    "AN-LP-NP-MESSAGE-LO", "AN-LP-NP-MESSAGE-MID",
    "AN-LP-NP-MESSAGE-HI",  "AN-LP-NP-EXT-LO",     "AN-LP-NP-EXT-MID", "AN-LP-NP-EXT-HI",  "K",
};

std::vector<char> print_buffer(1 << 20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  phyfuzz::attach_once();
  const char *keyword = sections[data[0] % (sizeof sections / sizeof sections[0])];
  // Exactly the stream's bytes, no terminator: a read past them is the sanitizer's to catch.
  std::vector<char> text(data + 1, data + size);
  FILE *f = fmemopen(text.data(), text.size(), "r");
  if (!f) return 0;
  ctx.xml_file = f;
  phyfuzz::print_into(print_buffer.data(), print_buffer.size());
  VEGA_NS::zerud_parse_and_display_xml(keyword);
  // At most every byte once, a blank and a line end per piece and the closing line's frame.
  const size_t pieces = text.size();
  check(ctx.print_buf_used <= text.size() + 3 * pieces + 32);
  check(ctx.print_buf_used < print_buffer.size());
  ctx.xml_file = nullptr;
  ctx.print_buf = nullptr;
  fclose(f);
  return 0;
}
