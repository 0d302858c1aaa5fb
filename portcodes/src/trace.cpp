#include "trace.h"

namespace portcodes::trace {

void write(uint64_t, std::initializer_list<uint64_t>) {}

}  // namespace portcodes::trace
