// The show-text printer (see xcvr_show.h).
#include "xcvr_show.h"

#include <safe_str_lib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xcvr/xcvr_helpers.h"

namespace xcvr {

namespace {
// The longest line a show text carries is a page dump (about 480 characters); longer lines are cut here.
constexpr size_t kLineMax = 2001;
constexpr int32_t kDumpMax = 1936;
}  // namespace

bool show_printer::line(int pos, const char *fmt, ...) {
  if (failed_) return false;
  char l[kLineMax];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(l, sizeof l, fmt, ap);
  va_end(ap);
  return keep(pos, l, n < 0 ? 0 : uint32_t(strnlen(l, sizeof l - 1)));
}

bool show_printer::keep(int pos, const char *l, uint32_t len) {
  if (str_) {
    if (len >= budget_) {
      std::printf("%s %d size %d len %d\n", fn_, int(str_->size()), int(len), int(budget_));
      failed_ = true;
      return false;
    }
    str_->append(l, len);
    budget_ -= len;
    return true;
  }
  if (len >= acc_->budget) {
    std::fprintf(stderr, " line %d  in FUN %s _size %u __SIZZE__ %u \n", pos, fn_, len, acc_->budget);
    failed_ = true;
    return false;
  }
  acc_->budget -= len;
  size_t used = strnlen(acc_->text, sizeof acc_->text);
  // A line that would run past the accumulator is refused here rather than by the safe append, which would
  // clear what is already there.
  if (used + len >= sizeof acc_->text) {
    std::fprintf(stderr, "SIZE%u size%u nrc%d \n", acc_->budget, len, ESNOSPC);
    return true;
  }
  errno_t rc = strncat_s(acc_->text, sizeof acc_->text, l, len);
  if (rc) std::fprintf(stderr, "SIZE%u size%u nrc%d \n", acc_->budget, len, int(rc));
  return true;
}

bool show_printer::dump(int pos, const uint8_t *image, uint32_t offset, int32_t *rc) {
  return dump_page(pos, image, offset, "", rc);
}

bool show_printer::dump(int pos, const uint8_t *image, uint32_t offset, const char *suffix) {
  int32_t rc = 0;
  return dump_page(pos, image, offset, suffix, &rc);
}

bool show_printer::threshold_row(int pos, const char *name, const xcvr_decoded_field *th, int first) {
  return line(pos, kThresholdRow, name, th[first].value, th[first + 2].value, th[first + 3].value,
              th[first + 1].value);
}

bool show_printer::dump_page(int pos, const uint8_t *image, uint32_t offset, const char *suffix, int32_t *rc) {
  if (failed_) return false;
  char page[kDumpMax];
  *rc = plug_eeprom_page_to_ascii(image, offset, page, sizeof page, 128);
  if (*rc) return false;
  return line(pos, "%s%s", page, suffix ? suffix : "");
}

}  // namespace xcvr
