// One printer for the modules' show texts (SFF-8636, CMIS and SFF-8472): a line is kept only while it is
// shorter than the budget left; the first line that is not ends the text (`failed`) and later lines are
// dropped. Kept lines go to the QSFP library's fixed accumulator or to a growing string.
#pragma once

#include <cstdint>
#include <string>

#include "qsfp/qsfp8636_decode.h"

namespace xcvr {

// The threshold table of every show text: its heading and one row per monitor.
inline constexpr const char *kThresholdHead =
    "\n\tThresholds:                   Alarm High          Warning High          Warning Low          Alarm Low";
inline constexpr const char *kThresholdRow = "\n\t  %15s: %20s  %20s  %20s  %20s";

class show_printer {
 public:
  // Into the accumulator; its budget counts down. `fn` names the text in the overflow diagnostic.
  show_printer(xcvr_show_text *acc, const char *fn) : acc_(acc), fn_(fn) {}
  // Into a string, with a budget of its own.
  show_printer(std::string *text, uint64_t budget, const char *fn) : str_(text), budget_(budget), fn_(fn) {}
  show_printer(const show_printer &) = delete;
  show_printer &operator=(const show_printer &) = delete;

  // One line; false once the text has ended.
  bool line(int pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
  // One 128-byte page of `image` at `offset` as a hex dump. *rc: the conversion's code; a failed conversion
  // prints nothing.
  bool dump(int pos, const uint8_t *image, uint32_t offset, int32_t *rc);
  // The same, with `suffix` on the line after the dump.
  bool dump(int pos, const uint8_t *image, uint32_t offset, const char *suffix = "");
  // One threshold row from four records in the decoders' order (high alarm, low alarm, high warning, low
  // warning from `first` on), printed as alarm high, warning high, warning low, alarm low.
  bool threshold_row(int pos, const char *name, const xcvr_decoded_field *th, int first);
  bool failed() const { return failed_; }

 private:
  bool keep(int pos, const char *l, uint32_t len);
  bool dump_page(int pos, const uint8_t *image, uint32_t offset, const char *suffix, int32_t *rc);

  xcvr_show_text *acc_ = nullptr;
  std::string *str_ = nullptr;
  uint64_t budget_ = 0;
  const char *fn_;
  bool failed_ = false;
};

}  // namespace xcvr
