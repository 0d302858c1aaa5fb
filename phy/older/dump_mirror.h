// The older build's register-dump mirror: buffered prints appended to a platform file.
#pragma once

#include <stdint.h>

#include "glue/sink.h"  // mirror_print, mirror_recheck

namespace VEGA_NS {

inline constexpr char dump_log_setting[] = "tarvo.eqo.kq.platform.zerud.register_dump_log";
inline constexpr char dump_log_path[] = "/tmp/register_dump.log";
inline constexpr uint64_t dump_log_cap = uint64_t{16} << 20;  // 16 MiB

}  // namespace VEGA_NS
