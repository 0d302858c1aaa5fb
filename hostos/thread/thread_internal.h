// Shared by the thread starters and the message queues: one control for both (ops of thread_ctl.h).
#pragma once

#include "hostos/common/ctl_kit.h"

namespace hostos_thread {

hostos::ctl::control &ctl();
// Forgets every queue and descriptor (no thread may be waiting).
void mq_reset();

}  // namespace hostos_thread
