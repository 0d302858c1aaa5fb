// NEIGHBOUR STAND-INS of the statistics, show and PFC watchdog code (see qosea_nb_stats.h).
#include "qosea_nb_stats.h"

#include <string.h>

#include <map>
#include <string>

#include "hostos/qosclient/qosclient.h"
#include "qosea_ctx.h"
#include "qosea_scol.h"
#include "qosea_shm.h"
#include "qosea_types.h"

namespace {
// Scripted answers of the stand-ins that have one, by function name, and the calls they took.
struct nb_script {
  std::map<std::string, uint32_t> results;
  std::map<std::string, uint32_t> calls;
};
nb_script &nb_scripts() {
  static nb_script s;
  return s;
}
}  // namespace

void qosea_nb_set_result(const char *fn, uint32_t code) { nb_scripts().results[fn] = code; }
uint32_t qosea_nb_result(const char *fn) {
  nb_scripts().calls[fn]++;
  auto it = nb_scripts().results.find(fn);
  return it != nb_scripts().results.end() ? it->second : 0;
}
uint32_t qosea_nb_calls_of(const char *fn) {
  auto it = nb_scripts().calls.find(fn);
  return it != nb_scripts().calls.end() ? it->second : 0;
}
void qosea_nb_script_reset(void) {
  nb_scripts().results.clear();
  nb_scripts().calls.clear();
}
