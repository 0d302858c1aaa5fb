// Lock wrappers of the agent and the ETM-port test (the lock and VOQ services' code).
#pragma once

#include <pthread.h>
#include <stdint.h>

uint32_t dpa_qosea_pthread_mutex_init(pthread_mutex_t *mutex);
uint32_t dpa_qosea_pthread_mutex_lock(pthread_mutex_t *mutex);
uint32_t dpa_qosea_pthread_mutex_unlock(pthread_mutex_t *mutex);
int dpa_qosea_is_etm_port(uint32_t ifh);
