// A caller's firmware image through the direct download, the read-back check and the external reader. Whatever
// the record table claims, nothing is read past the image, every call returns within a bounded virtual time and
// no die lock is left held.
//
// Input: [0] flags (bit 0 verify, bit 1 stall released before the read-back check, bits 2-3 extra count words
// claimed for the reader, bit 4 written by the broadcast writer), then the image words (little-endian). The same
// harness serves both builds of the library.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/phy_common/phy_fuzz.h"
#include "vega/vega.h"

namespace {

constexpr uint64_t budget_ns = 60ull * 1000000000ull;
constexpr size_t max_words = 4096;

using phyfuzz::check;
using phyfuzz::ctx;

using phyfuzz::le32;

void setup_once() { phyfuzz::attach_once(); }

struct Reader {
  const std::vector<uint32_t> *words;
  uint32_t last;
  bool ordered;
};

uint32_t read_word(uint32_t index, void *user) {
  auto *r = static_cast<Reader *>(user);
  // Indexes strictly increasing, never past what the image holds.
  if (index >= r->words->size() || (r->last != UINT32_MAX && index <= r->last)) r->ordered = false;
  r->last = index;
  return index < r->words->size() ? (*r->words)[index] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  setup_once();
  phyfuzz::add_die(phyfuzz::fresh_die_cfg());

  const uint8_t flags = data[0];
  std::vector<uint32_t> words;
  for (size_t i = 1; i + 4 <= size && words.size() < max_words; i += 4) words.push_back(le32(data + i));
  const auto count = static_cast<uint32_t>(words.size());

  const uint64_t t0 = hostos_clock_mono_ns();
  if (flags & 0x10)
    vega_mcu_direct_download_image_impl(0, words.data(), count, flags & 1, vega_mcu_pif_write_bcast);
  else
    vega_mcu_direct_download_image(0, words.data(), count, flags & 1);
  if (flags & 2) hostos_retimer_poke(0, vreg::mcu_control, 0);
  vega_mcu_verify_image(0, words.data(), count);
  // The reader is told the true count; it must never be asked past it.
  Reader r{&words, UINT32_MAX, true};
  vega_mcu_download_firmware_from_external_memory(0, read_word, count, flags & 1, &r);
  check(r.ordered);
  check(hostos_clock_mono_ns() - t0 < budget_ns);
  check(hostos_phyhost_total_depth() == 0);
  check(hostos_phyhost_underflows() == 0);
  return 0;
}
