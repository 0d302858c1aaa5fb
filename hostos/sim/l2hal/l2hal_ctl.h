// Test control of the L2 hardware-abstraction recorder: every call is logged with its arguments and snapshots of
// the contexts it was given; results, outputs and effects are scripted per call name.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
// The hardware state the recorder keeps as the real layer does (calls that fail change nothing). An AC's
// cross-connect: BIND of dnx_l2fib_hal_l2xc_atom_modify programs it toward the PW given, MODIFY refreshes one
// programmed (PW and flag), UNBIND and dnx_l2fib_hal_l2xc_atom_delete remove it. Like the real layer, a BIND also
// writes the PW's XID into the AC's context (offset 96) and keeps the PW's count of programmed ACs (offset 72).
struct xc_entry {
  const void *pw;            // PW context it is programmed toward (none: null)
  uint32_t local_switching;  // the flag of the last BIND or MODIFY
};
HOSTOS_API bool xc_of(const void *ac, xc_entry *out);
// The peer of an AC's local-switching entry (dnx_l2fib_hal_fxs_locsw_bind and _modify set it, _unbind removes
// it); null when it has none.
HOSTOS_API const void *locsw_peer_of(const void *ac);
// Names of every call of the list.
HOSTOS_API std::vector<std::string> names();

// EVPN split-horizon objects the layer holds: a label object exists from a create the layer answered 0 (an update
// changes one that exists, the VES update with an action other than 2 sets one) until a delete it answered 0. Local
// labels are a main port's (record, interface @40, label @36), remote ones an SHG's (record, parent interface @28,
// peer @20, label @24), keyed by the PD record they were made from.
struct shl_object {
  const void *record;
  uint32_t ifh, peer, label;
};
HOSTOS_API std::vector<shl_object> local_shl_objects();
HOSTOS_API std::vector<shl_object> remote_shl_objects();
// Remote peer ids held, by peer IPv4 address: how many creates the deletes have not undone.
HOSTOS_API std::map<uint32_t, uint32_t> peer_id_objects();

}  // namespace hostos::l2hal
