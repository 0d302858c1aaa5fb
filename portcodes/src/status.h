// Statuses the library returns, and the guard of its exported entry points.
#ifndef PORTCODES_SRC_STATUS_H
#define PORTCODES_SRC_STATUS_H

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"

// The platform's codes under the library's names.
namespace portcodes {
inline constexpr int ok = 0;
inline constexpr int not_started = CERR_POSIX_EAGAIN;
inline constexpr int no_memory = CERR_POSIX_ENOMEM;
inline constexpr int bad_argument = CERR_POSIX_EINVAL;
inline constexpr int not_supported = CERR_POSIX_EOPNOTSUPP;
}  // namespace portcodes

#endif
