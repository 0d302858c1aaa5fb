// Statuses the library returns.
#ifndef PORTCODES_SRC_STATUS_H
#define PORTCODES_SRC_STATUS_H

namespace portcodes {
inline constexpr int ok = 0;
inline constexpr int not_started = 11;
inline constexpr int no_memory = 12;
inline constexpr int bad_argument = 22;
inline constexpr int not_supported = 95;
}  // namespace portcodes

#endif
