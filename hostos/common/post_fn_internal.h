// Stand-ins deliver their callbacks on the caller's event manager: a function object posted to a manager (or its
// lightweight face), run once on its dispatching thread and freed there. For libhostos only.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "hostos/evm/evm.h"

namespace hostos::ctl {

// 0 (posted), or the post's failure (fn is dropped).
inline int post_fn(void *evm_or_levm, std::function<void()> fn) {
  auto *job = new std::function<void()>(std::move(fn));
  const int rc = hostos_evm_post(
      hostos_evm_of(evm_or_levm),
      [](void *c) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()> *>(c));
        (*f)();
      },
      job);
  if (rc != 0) delete job;
  return rc;
}

}  // namespace hostos::ctl
