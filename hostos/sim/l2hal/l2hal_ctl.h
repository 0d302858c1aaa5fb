// Test control of the L2 hardware-abstraction recorder: every call is logged with its arguments and snapshots of
// the contexts it was given; results, outputs and effects are scripted per call name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS
/* Forgets the log and every script. */
HOSTOS_API void hostos_l2hal_ctl_reset(void);
HOSTOS_END_DECLS

namespace hostos::l2hal {

struct arg {
  uint32_t kind;                // hostos_l2hal_arg_kind
  uint64_t value;               // the scalar or the pointer as given
  const void *block = nullptr;  // pd: the start of the PD block the pointer lies in
  std::vector<uint8_t> snapshot;  // pd: the whole PD block, rec: the record, at the time of the call
};

struct call {
  std::string name;
  std::vector<arg> args;
  uint64_t result;
};

HOSTOS_API std::vector<call> log();
// The calls of one name, in order.
HOSTOS_API std::vector<call> calls(const std::string &name);
// The answer of every later call of name (nth 0), of its nth call only (counted from 1 since the reset), or of
// its calls whose key (first non-null pd, else rec argument) is `key`. The most specific script wins: key, nth, all.
HOSTOS_API void script(const std::string &name, uint64_t result);
HOSTOS_API void script_nth(const std::string &name, uint64_t nth, uint64_t result);
HOSTOS_API void script_key(const std::string &name, const void *key, uint64_t result);
// What every output argument of name's calls receives.
HOSTOS_API void script_output(const std::string &name, uint64_t value);
// Runs on each call of name, after the snapshots, with the call's arguments as given (the layer's own effect on
// the contexts: an AC flag, a PW's AC count).
HOSTOS_API void effect(const std::string &name, std::function<void(const std::vector<uint64_t> &args)> fn);
// Off: calls are answered, scripted and their effects run, but neither logged nor snapshotted (the cheapest mode,
// for benchmarks); on again after the reset.
HOSTOS_API void set_logging(bool on);
// Names of every call of the list.
HOSTOS_API std::vector<std::string> names();

}  // namespace hostos::l2hal
