// Texts only the older build translates.
#include "core/enum_text.h"
#include "core/internal.h"
#include "vega/vega_v0.h"

namespace VEGA_NS {
namespace {
// BER threshold codes of the LRX quality check.
constexpr EnumText lrx_qc_ber_threshold[] = {{6, "1e-2"}, {10, "1e-3"}, {13, "1e-4"}, {16, "1e-5"}};
}  // namespace
}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

const char *vega_dbg_translate_lrx_qc_ber_threshold(int32_t v) { return lookup(lrx_qc_ber_threshold, v, "Unknown"); }

}  // extern "C"
