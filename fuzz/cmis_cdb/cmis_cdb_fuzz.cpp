// CDB replies through the CDB engine: the module answers every read of the CDB page, the completion flag and
// the status bytes from the input. Input: the CDB page 9Fh (128 bytes), an image size byte, the command byte,
// then the answers: one byte per read of lower byte 8, 37 or 38.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/ctl.h"
#include "hostos/evm/evm.h"
#include "hostos/rundir/rundir.h"
#include "qsfp/qsfp_cmis.h"

namespace {

struct Module {
  uint8_t lower[128] = {};
  uint8_t cdb[128] = {};
  uint8_t page = 0;
  const uint8_t *answers = nullptr;
  size_t n = 0, pos = 0;
  uint8_t next() { return pos < n ? answers[pos++] : 0x41; }
};

int rd(void *o, uint8_t offset, uint8_t, uint32_t len, uint8_t *buf) {
  auto *m = static_cast<Module *>(o);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    if (a == 8 || a == 37 || a == 38) buf[i] = m->next();
    else if (a < 128) buf[i] = m->lower[a];
    else if (a < 256 && m->page == 0x9F) buf[i] = m->cdb[a - 128];
    else if (a < 256) buf[i] = 0;
    else return 5;
  }
  return 0;
}

int wr(void *o, uint8_t offset, uint8_t, uint32_t len, const uint8_t *buf) {
  auto *m = static_cast<Module *>(o);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t a = offset + i;
    if (a == 127) m->page = buf[i];
    else if (a >= 256) return 5;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static void *evm = [] {
    // A run directory of its own: the per-input reset below empties whatever restart memory it holds.
    char tmpl[] = "/tmp/fuzz-cdb-XXXXXX";
    if (mkdtemp(tmpl)) setenv("HOSTOS_ROOT", tmpl, 1);
    hostos_root_reset();
    hostos_clock_set_virtual(1);
    return event_manager_create(0, "cdb_fuzz", 0, nullptr);
  }();
  if (size < 130) return 0;
  // Whichever way this input ends, the stand-ins' records of it (trace lines, syslog lines, logs) go, so memory
  // stays flat from one input to the next and libFuzzer keeps its leak check on.
  struct ResetAfterInput {
    ~ResetAfterInput() { hostos_ctl_reset_all(); }
  } reset_after_input;
  static uint8_t last_size = 0xFF;
  static bool have_file = false;
  Module m;
  m.lower[0] = 0x18;
  m.lower[1] = 0x07;  // an unsupported revision: the port comes up without touching the module further
  std::memcpy(m.cdb, data, 128);
  uint8_t img_size = data[128], command = data[129];
  m.answers = data + 130;
  m.n = size - 130;
  if (!have_file || img_size != last_size) {
    char path[512];
    if (hostos_path_mkparents(QSFP_DD_CDB_IMAGE_DIR "/fuzz.bin", path, sizeof path) == 0) {
      int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd >= 0) {
        std::vector<uint8_t> img(size_t(img_size) * 40, 0x5A);
        if (!img.empty() && ::write(fd, img.data(), img.size()) < 0) img.clear();
        ::close(fd);
      }
    }
    last_size = img_size;
    have_file = true;
  }
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  qsfp_port_create_args a{};
  a.opaque = &m;
  a.evm = evm;
  a.read_fn = rd;
  a.write_fn = wr;
  a.lock = &mu;
  qsfp_port_create_result r{};
  qsfp_port_create(&a, &r);
  if (!r.handle) return 0;
  static const uint32_t kCmds[] = {0, 400, 402, 403, 404, 406, 1};
  char text[256] = "";
  uint32_t len = 0;
  cdb_cmd_info ci{};
  ci.command = kCmds[command % 7];
  ci.file_name = "fuzz.bin";
  ci.result = text;
  ci.result_size = command & 0x80 ? 40 : sizeof text;
  ci.result_len = &len;
  qsfp_module_cdb_cmd_execute(r.handle, &ci);
  qsfp_port_delete(r.handle);
  return 0;
}
