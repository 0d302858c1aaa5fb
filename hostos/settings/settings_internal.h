// Private to libhostos: the settings lookup for services inside the library that must tell "not set" from "out of
// memory" (a getter answers its default for both).
#pragma once

#include <optional>
#include <string>

namespace hostos::settings {

// The value of key as set, nullopt when not set. Throws std::bad_alloc when memory runs out.
std::optional<std::string> lookup(const char *key);

// Why the settings file cannot be read whole ("<file>: line N: <reason>"), nullopt while it can (or is absent).
// A damaged file holds no keys: a caller guarding something with a setting must refuse rather than take the
// default. Throws std::bad_alloc when memory runs out.
std::optional<std::string> damage();

}  // namespace hostos::settings
