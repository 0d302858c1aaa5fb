// The stand-ins' one plug-in loader: the Ethernet agent host and the packet-path host load their plug-ins the same
// way ("NO_DLLMAIN" set around the load and unload as asked, the unload inside hostos_loader_set_in_dlclose(1)).
#pragma once

#include <string>

namespace hostos::sim {

// dlopen(path, RTLD_NOW | RTLD_LOCAL): the handle, or NULL with the loader's text in error.
void *plugin_open(const char *path, int no_dllmain, std::string &error);
// dlclose: 0, or EIO with the loader's text in error.
int plugin_close(void *lib, int no_dllmain, std::string &error);

}  // namespace hostos::sim
