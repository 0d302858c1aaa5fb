// The trace-show front end's loader: the decoder plug-in is loaded once and kept, as on the platform.
#include "hostos/ltrace/ltrace_front.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>

#include <mutex>

namespace {

// dlerror() is per thread but its text is overwritten by the next loader call; one caller at a time reads it.
std::mutex g_front_mu;

void say_loader_error(const char *what, const char *name) {
  const char *msg = dlerror();
  fprintf(stderr, "ltrace_front: %s '%s': %s\n", what, name, msg ? msg : "unknown loader error");
}

}  // namespace

extern "C" int ltrace_front_run(const char *plugin, const char *entry, int argc, char **argv, int *result) {
  if (!plugin || !*plugin || !entry || !*entry || argc < 0 || (argc > 0 && !argv) || !result) return EINVAL;
  ltrace_front_entry_fn fn = nullptr;
  {
    std::lock_guard lock(g_front_mu);
    dlerror();
    void *handle = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      say_loader_error("cannot load", plugin);
      return ELIBACC;
    }
    // Loaded again by name, the plug-in keeps the state of the earlier call; the handle is never closed.
    dlerror();
    void *sym = dlsym(handle, entry);
    if (!sym) {
      say_loader_error("no entry", entry);
      dlclose(handle);  // only this call's reference
      return ELIBACC;
    }
    fn = reinterpret_cast<ltrace_front_entry_fn>(sym);
  }
  *result = fn(argc, argv);
  return 0;
}
