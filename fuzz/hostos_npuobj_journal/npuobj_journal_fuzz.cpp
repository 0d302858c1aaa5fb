// The object store's journal as a later process finds it: any bytes, a record torn by a kill, records of unknown
// tables, keys and values of any length, handles and allocations of any value. The replay takes what it can use and
// cuts the rest; afterwards the store must work: a field written is read back, in this life and, through the
// journal, in the next one.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/private_root.h"
#include "hostos/common/ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/sim/npuobj/npuobj_ctl.h"

namespace {

void check(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "hostos_npuobj_journal_fuzz: check at line %d failed\n", line);
  std::abort();
}

bool write_journal(const uint8_t *data, size_t size) {
  char path[4096];
  if (hostos_path_mkparents(NPUOBJ_JOURNAL_PATH, path, sizeof path) != 0) return false;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < size;) {
    const ssize_t w = write(fd, data + done, size - done);
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  return close(fd) == 0 && ok;
}

// A field of a port's watchdog object written and read back.
void round_trip(uint32_t port, uint32_t value) {
  check(hostos_npuobj_ctl_put(DPA_TABLE_ID_PFC_WATCHDOG, &port, sizeof port, "intf", 0, &value, sizeof value) == 0,
        __LINE__);
  uint64_t got = 0;
  check(hostos_npuobj_ctl_get(DPA_TABLE_ID_PFC_WATCHDOG, &port, sizeof port, "intf", 0, 0, &got) == 0 &&
            got == value,
        __LINE__);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  check(fuzzsupport::use_private_root("hostos_npuobj_journal_fuzz"), __LINE__);
  struct ResetAfterInput {
    ~ResetAfterInput() { hostos_ctl_reset_all(); }  // the store emptied and its journal removed
  } reset_after_input;
  hostos_ctl_reset_all();
  check(write_journal(data, size), __LINE__);
  hostos_npuobj_ctl_restart();

  // The first use replays; every table answers.
  for (uint32_t t = 0; t < 4096; ++t) hostos_npuobj_ctl_count(t);
  constexpr uint32_t kPort = 0x01000010;
  round_trip(kPort, 2);
  uint64_t hdl = 0;
  uint32_t uses = 0;
  check(hostos_npuobj_ctl_object(DPA_TABLE_ID_PFC_WATCHDOG, &kPort, sizeof kPort, &hdl, &uses) == 0, __LINE__);

  // The next life replays what this one kept and wrote.
  hostos_npuobj_ctl_restart();
  uint64_t got = 0;
  check(hostos_npuobj_ctl_get(DPA_TABLE_ID_PFC_WATCHDOG, &kPort, sizeof kPort, "intf", 0, 0, &got) == 0 && got == 2,
        __LINE__);
  uint64_t hdl_after = 0;
  check(hostos_npuobj_ctl_object(DPA_TABLE_ID_PFC_WATCHDOG, &kPort, sizeof kPort, &hdl_after, &uses) == 0 &&
            hdl_after == hdl,
        __LINE__);
  round_trip(kPort + 1, 7);
  return 0;
}
