// The slow path. The packet-path host loads its platform plug-in with dlopen, hands register_thyself its lookup
// and then runs the nodes the plug-in made on its message and packet threads; at its end it calls
// deregister_thyself and unloads it. Here the host's stand-in does the same, and what the plug-in registered is
// read back through the host's inspection of its nodes and handlers and through the plug-in's own info command.
#include "npuside_spp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/cerr/cerr.h"
#include "hostos/sim/spp/spp_ctl.h"
#include "npuside.h"

namespace npuside::spp {
namespace {

constexpr uint32_t kInjectMsg = 6;  // the inject message clients send
constexpr uint32_t kPacketThreads = 1;
constexpr const char *kNodes[] = {"velkor/classify", "client/inject"};
bool g_started = false;

// The names of a node's next nodes, in its order.
std::string next_names(const spp_node &n) {
  auto nodes = reinterpret_cast<spp_get_nodes_fn>(hostos_spp_lookup("spp_get_nodes"));
  std::string out;
  for (uint32_t i = 0; i < n.n_next && nodes != nullptr; i++) {
    const spp_node *next = nodes()[n.next[i]];
    out += (i ? ", " : "") + std::string(next != nullptr ? next->name : "?");
  }
  return out;
}

// The classify node's next node a disposition the plug-in exports names.
std::string disposition(const char *symbol) {
  const auto *d = static_cast<const uint32_t *>(hostos_spp_sym(symbol));
  const spp_node *classify = hostos_spp_node(kNodes[0]);
  auto nodes = reinterpret_cast<spp_get_nodes_fn>(hostos_spp_lookup("spp_get_nodes"));
  if (d == nullptr || classify == nullptr || nodes == nullptr || *d >= classify->n_next) return "?";
  return nodes()[classify->next[*d]]->name;
}

void show_registration() {
  say("slow path: registered; the host's lookup was asked %zu names", hostos_spp_lookups());
  for (const char *name : kNodes) {
    const spp_node *n = hostos_spp_node(name);
    if (n == nullptr) {
      say("slow path:   node '%s': not registered", name);
      continue;
    }
    say("slow path:   node '%s' (index %u): %u counters; next nodes %s", name, n->index, n->n_counters,
        next_names(*n).c_str());
  }
  say("slow path:   inject messages (id %u): %s", kInjectMsg,
      hostos_spp_msg_handler(kInjectMsg) != nullptr ? "handled" : "no handler");
  const auto *copp = static_cast<const int *>(hostos_spp_sym("velkor_enable_copp"));
  say("slow path:   classify punts to %s, control-plane policing %s (to %s)",
      disposition("velkor_classify_disposition").c_str(), copp != nullptr && *copp != 0 ? "on" : "off",
      disposition("velkor_classify_copp_disposition").c_str());
  char *info = hostos_spp_command("velkor_spp info");
  if (info == nullptr) {
    say("slow path:   'velkor_spp info': no such command");
    return;
  }
  say("slow path:   'velkor_spp info':");
  for (char *line = std::strtok(info, "\n"); line != nullptr; line = std::strtok(nullptr, "\n"))
    say("slow path:     %s", line);
  std::free(info);
}

}  // namespace

bool start(const char *path) {
  if (hostos_spp_load(path) != 0) {
    say("slow path: cannot load %s: %s", path, hostos_spp_last_error());
    return false;
  }
  say("slow path: loaded %s", path);
  if (const int rc = hostos_spp_register(); rc != 0) {
    say("slow path: register_thyself answered %d (%s)", rc, cerr_strerror(static_cast<uint32_t>(rc)));
    hostos_spp_unload();
    hostos_spp_ctl_reset();
    return false;
  }
  g_started = true;
  show_registration();
  if (const int rc = hostos_spp_threads_start(kPacketThreads); rc != 0) {
    say("slow path: the host's threads did not start: %d (%s)", rc, cerr_strerror(static_cast<uint32_t>(rc)));
    return false;
  }
  say("slow path: serving on the host's message thread and %u packet thread", kPacketThreads);
  return true;
}

bool stop() {
  if (!g_started) return true;
  g_started = false;
  hostos_spp_threads_stop();
  hostos_spp_deregister();
  auto **gen = static_cast<void **>(hostos_spp_sym("p_gen_ctx"));
  const bool kept = gen != nullptr && *gen != nullptr;
  const int unloaded = hostos_spp_unload();
  const size_t vectors = hostos_spp_vectors_live();
  hostos_spp_ctl_reset();  // the host forgets the nodes it made for the plug-in
  say("slow path: deregistered%s and unloaded%s; the host held %zu of its vectors", kept ? " (its context kept)" : "",
      unloaded == 0 ? "" : " (the unload failed)", vectors);
  return !kept && unloaded == 0 && vectors == 0;
}

}  // namespace npuside::spp
