// NEIGHBOUR STAND-INS: what the core code and the policy code need of the QoS statistics, show and PFC watchdog
// code, which later work builds. Final names, arguments and documented results; the real code replaces entries.
// No thread is started here and nothing is registered with a collector.
#pragma once

#include <stdint.h>

struct if_qos;
struct class_info;
struct npu_ctx;
struct dpa_qosea_oper_ctx;

// Scripted answers: the stand-ins of start-up and registration (node group and delayed-L3 timer in qosea_nb_policy.cpp)
// answer the code set for their name (0, their default, until set), and count their calls. The reset forgets both.
void qosea_nb_set_result(const char *fn, uint32_t code);
uint32_t qosea_nb_result(const char *fn);
uint32_t qosea_nb_calls_of(const char *fn);
void qosea_nb_script_reset(void);
