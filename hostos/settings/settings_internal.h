// Private to libhostos: the settings lookup for services inside the library that must tell "not set" from "out of
// memory" (a getter answers its default for both).
#pragma once

#include <optional>
#include <string>

namespace hostos::settings {

// The value of key as set, nullopt when not set. Throws std::bad_alloc when memory runs out.
std::optional<std::string> lookup(const char *key);

}  // namespace hostos::settings
