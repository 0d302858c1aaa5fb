// CEM attachment circuits: the platform's programming callback, and the point-to-point PLE AC callback that runs it
// once the AC and its cross-connect are both bound.
#include <link.h>

#include <cstring>

#include "hostos/common/c_entry.h"
#include "hostos/im/im.h"
#include "engine_internal.h"
#include "portcodes/portcodes.h"

namespace {

using l2fib::dnx_l2fib_ac_ctx_type;

// Values compared with what the object fields and contexts deliver: a segment type other than this
// one is ignored, and programming waits until both the AC and its cross-connect report the bound
// state.
constexpr uint32_t kSegTypePle = 24;
constexpr uint32_t kStateBound = 2;
constexpr uint32_t kAcFieldMainIfh = 2, kAcFieldSegType = 5, kAcFieldPle = 237, kAtomFieldLb = 185;
constexpr uint32_t kImServerSelector = 10, kImServerBindType = 257;

// The callback lives in the cross-process platform block, so its address is checked against what this process
// has loaded: it is called only when it falls in an executable segment of a loaded object.
bool in_loaded_text(const void *fn) {
  struct probe {
    uintptr_t addr;
    bool found;
  } p{reinterpret_cast<uintptr_t>(fn), false};
  // The lambda must be captureless to serve as a C callback, so the address and the answer travel
  // through the void pointer. A non-zero return ends the iteration at the first match.
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *arg) {
        auto *pr = static_cast<probe *>(arg);
        for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
          const ElfW(Phdr) &ph = info->dlpi_phdr[i];
          // Only loadable segments with execute permission count; an address in a data segment is
          // not accepted.
          if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
          const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          // Comparing the distance from the start avoids overflow in start + memsz. With start
          // 0x1000 and size 0x200, 0x11ff matches and 0x1200 does not.
          if (pr->addr >= start && pr->addr - start < ph.p_memsz) pr->found = true;
        }
        return pr->found ? 1 : 0;
      },
      &p);
  return p.found;
}

// The AC's interface name over the interface manager's control server; empty when it cannot be had.
void ac_name(uint32_t ifh, char (&name)[IMC_IFNAME_SIZE]) {
  name[0] = '\0';
  const imc_server_bind_info info{kImServerSelector, 0};
  imc_conn *conn = nullptr;
  if (int rc = imc_control_server_bind(&info, kImServerBindType, &conn); rc != 0) {
    engine::trace<l2fib::tp::engine_cem_bind_failed>(ifh, static_cast<uint32_t>(rc));
    return;
  }
  if (int rc = imc_interface_name(conn, ifh, name, sizeof name); rc != 0) {
    engine::trace<l2fib::tp::engine_cem_name_failed>(ifh, static_cast<uint32_t>(rc));
    // Cleared again because a failed call may have left part of a name, and the caller takes an
    // empty string as the only sign of failure. The unbind below still runs, so the connection is
    // released either way.
    name[0] = '\0';
  }
  if (int rc = imc_control_server_unbind(&conn, 0); rc != 0)
    engine::trace<l2fib::tp::engine_cem_unbind_failed>(ifh, static_cast<uint32_t>(rc));
}

// Programs or removes a CEM circuit through the platform callback. The interface name supplies the
// rack, slot, instance and port for the request. cem_programmed changes only after the callback
// succeeds, so a failed request can be repeated.
uint32_t cem_prog(dnx_l2fib_ac_ctx_type *ac, uint32_t peer, uint32_t bind) {
  if (ac == nullptr) return l2fib::ERR_NO_AC_CTX;
  engine::trace<l2fib::tp::engine_cem_request>(ac->ac_ifh, peer, bind);
  const dnx_l2fib_shm_platf_ctx_type *p = engine::platform_block();
  // A platform without CEM support is not an error: there is nothing to program, so the answer is
  // 0.
  if (p == nullptr || !(p->flags & l2fib::kPlatfCemEnabled) || p->cem_cb == nullptr) return 0;
  // A second bind is dropped while the circuit is marked programmed. An unbind is not filtered and
  // reaches the callback whatever the mark says.
  if (bind != 0 && ac->cem_programmed != 0) return 0;
  const l2fib_cem_cb_fn cb = p->cem_cb;
  if (!in_loaded_text(reinterpret_cast<const void *>(cb))) {
    engine::trace<l2fib::tp::engine_cem_cb_not_code>(ac->ac_ifh, reinterpret_cast<uint64_t>(cb));
    return l2fib::ERR_CEM_CB_NOT_CODE;
  }
  char name[IMC_IFNAME_SIZE];
  ac_name(ac->ac_ifh, name);
  if (name[0] == '\0') {
    engine::trace<l2fib::tp::engine_cem_no_name>(ac->ac_ifh, l2fib::ERR_TIMER);
    return l2fib::ERR_TIMER;  // 0x4b628a00: also the code of an AC without a name
  }
  uint8_t rack = 0, slot = 0, inst = 0, port = 0;
  if (int rc = dpa_fwdlib_decode_port_ifname(name, &rack, &slot, &inst, &port, nullptr, nullptr, nullptr, nullptr,
                                             nullptr);
      rc != 0) {
    engine::trace<l2fib::tp::engine_cem_decode_failed>(ac->ac_ifh, static_cast<uint32_t>(rc));
    return static_cast<uint32_t>(rc);
  }
  // On unbind the peer is sent as 0 whatever the caller passed. The request and the name it refers
  // to are on this stack frame, so they last only for the duration of the callback.
  const l2fib::dnx_l2fib_cem_prog_req req{rack, slot, inst, port, ac->ac_ifh, bind != 0 ? peer : 0, name};
  const uint32_t rc = cb(p->cem_data, &req);
  if (rc == 0) {
    ac->cem_programmed = bind != 0 ? 1 : 0;
    engine::trace<l2fib::tp::engine_cem_programmed>(ac->ac_ifh, req.peer_ifh, bind);
  } else {
    engine::trace<l2fib::tp::engine_cem_failed>(ac->ac_ifh, req.peer_ifh, rc);
  }
  return rc;
}

template <class T>
uint32_t read_field(uint32_t type, void *obj, uint32_t field, T *out) {
  const uint32_t rc = l2fib_access_field(type, obj, field, out);
  if (rc != 0) engine::trace<l2fib::tp::engine_ple_read_failed>(field, rc);
  return rc;
}

// Checks the conditions in turn and calls cem_prog once all hold. A segment of another type, a
// zero PLE field or a side not yet bound returns 0 without programming, so the callback has to run
// again after the state changes.
uint32_t ple_prog(uint32_t type, void *obj, uint32_t *result) {
  if (result != nullptr) *result = 0;
  uint32_t seg_type = 0, ple = 0, main_ifh = 0;
  if (uint32_t rc = read_field(type, obj, kAcFieldSegType, &seg_type)) return rc;
  if (seg_type != kSegTypePle) return 0;
  if (uint32_t rc = read_field(type, obj, kAcFieldPle, &ple)) return rc;
  if (ple == 0) return 0;
  if (uint32_t rc = read_field(type, obj, kAcFieldMainIfh, &main_ifh)) return rc;
  dnx_l2fib_ac_ctx_type *ac = nullptr;
  // Field 0 delivers the pointer to the platform context, for the AC here and for the
  // cross-connect below.
  if (uint32_t rc = read_field(type, obj, 0, &ac)) return rc;
  if (ac == nullptr) {
    engine::trace<l2fib::tp::engine_ple_no_pd>(type);
    return l2fib::ERR_NO_COMMON_CTX;
  }
  uint32_t parent_state = 0;
  if (ac->state == kStateBound) {
    uint32_t parent_type = 0;
    void *parent = nullptr;
    const uint32_t prc = l2fib_get_parent(type, obj, 0, &parent_type, &parent);
    // The parent must be an ATOM object, since the fields read from it next are numbered for that
    // type.
    if (prc != 0 || parent_type != l2fib::OBJ_ATOM) {
      engine::trace<l2fib::tp::engine_ple_parent_failed>(prc, parent_type);
      return l2fib::ERR_NO_PARENT;
    }
    l2fib::dnx_l2fib_pw_ctx_type *xc = nullptr;
    if (uint32_t rc = read_field(parent_type, parent, 0, &xc)) return rc;
    if (xc == nullptr) {
      engine::trace<l2fib::tp::engine_ple_no_pd>(parent_type);
      return l2fib::ERR_NO_COMMON_CTX;
    }
    parent_state = xc->state;
    if (parent_state == kStateBound) {
      uint32_t lb[5] = {};  // the last word is the peer's interface handle
      if (uint32_t rc = read_field(parent_type, parent, kAtomFieldLb, &lb)) return rc;
      // Cleared so that cem_prog does not drop this bind as a repeat; the circuit is programmed
      // anew, with the peer just read, each time this point is reached.
      ac->cem_programmed = 0;
      const uint32_t rc = cem_prog(ac, lb[4], 1);
      engine::trace<l2fib::tp::engine_ple_programmed>(ac->ac_ifh, rc);
      return rc;
    }
  }
  // Reached when one side is not bound yet. A parent state of 0 in this trace can also mean that
  // the AC itself was unbound and the parent was never looked up.
  engine::trace<l2fib::tp::engine_ple_states>(ac->state, parent_state);
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) uint32_t dnx_l2fib_atom_cem_prog(dnx_l2fib_ac_ctx_type *ac, uint32_t peer,
                                                                        uint32_t bind) {
  return hostos::c_entry([&]() -> uint32_t { return cem_prog(ac, peer, bind); });
}

__attribute__((visibility("default"))) uint32_t dnx_l2fib_p2p_ple_hw_ac_prog_cb(uint32_t type, void *obj, uint32_t,
                                                                                uint32_t *result) {
  return hostos::c_entry([&]() -> uint32_t { return ple_prog(type, obj, result); });
}

}  // extern "C"
