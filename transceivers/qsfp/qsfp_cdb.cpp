// CDB command engine: status query and firmware download (start, EPL blocks, complete), run and commit, with
// the step log, the caller's result text and the event trace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hostos/rundir/rundir.h"
#include "qsfp_cmis_priv.h"

using namespace qsfp;
using namespace qsfp::cmis;

namespace {

// Drives a module's firmware commands through its CDB page: a request is dispatched by number,
// turned into one or more command blocks, and each block is written, started, polled and judged by
// one send routine. A download first reads the whole image into memory, asks the module for its
// header length, then sends start, the data in blocks and complete, with run and commit after that
// for some requests. Steps report their outcome to the trace, the log file and the caller's text.
// The port lock is held only for short groups of accesses, and the page select is put back at the
// end.
constexpr uint32_t kCdbPage = cm::kPageCdb, kEplPage = cm::kPageEplFirst;
constexpr uint32_t kLplMax = 120;      // bytes 136-255 of page 9Fh
// 120 - 8 = 112 bytes, the longest vendor header a start command can carry.
constexpr uint32_t kHeaderMax = kLplMax - 8;  // the start command carries 8 bytes before the vendor header
// One block fills 16 extended pages of 128 bytes, starting at kEplPage.
constexpr uint32_t kBlock = 2048;
// With a 10 ms sleep after each unsuccessful poll, a command gets at least 50 seconds to finish.
constexpr uint32_t kPolls = 5000;
constexpr uint64_t kLogCap = 4u << 20;

// The CDB sequence runs beside the port's other operations (its wrapper does not hold the port lock for the
// polls); every page select with the accesses that depend on it runs under the port lock, so a status or
// monitoring read cannot move the page in between.
class Group {
 public:
  // A port without a lock pointer runs unlocked. In this file groups are not nested: code that
  // holds one calls qsfp_access directly, never read_g, which would try to take the same lock
  // again.
  explicit Group(qsfp_port_ctx *c) : m_(c->lock) {
    if (m_) pthread_mutex_lock(m_);
  }
  ~Group() {
    if (m_) pthread_mutex_unlock(m_);
  }
  Group(const Group &) = delete;
  Group &operator=(const Group &) = delete;

 private:
  pthread_mutex_t *m_;
};

// Takes the lock for this one read only, so between two calls another operation may run and move
// the page; each call therefore names its page again.
int read_g(qsfp_port_ctx *c, uint32_t off, uint32_t len, uint32_t page, uint8_t *buf) {
  Group g(c);
  return qsfp_access(c, off, len, page, buf, 1);
}

void report(qsfp_port_ctx *c, cdb_cmd_info *info, const char *text) { qsfp_dd_cdb_cmd_report(c, text, info); }

// Failure texts end the call with "CDB operation FAILED.".
int fail(qsfp_port_ctx *c, cdb_cmd_info *info, int rc) {
  report(c, info, "CDB operation FAILED.");
  // Turns a zero rc into EINVAL, so a path that ends here cannot be taken for success.
  return rc ? rc : CERR_POSIX_EINVAL;
}

// Accepts a plain file name of 1 to 255 characters. Rejecting the slash and the two dot names
// keeps the joined path directly inside the image directory.
bool bare_name(const char *n) {
  if (!n || !*n) return false;
  if (!std::strcmp(n, ".") || !std::strcmp(n, "..")) return false;
  return std::strchr(n, '/') == nullptr && std::strlen(n) < 256;
}

// An image read whole into memory of our own (hostos_read_file), freed with the download.
struct Image {
  void *data = nullptr;
  size_t size = 0;
  ~Image() { std::free(data); }
  const uint8_t *bytes() const { return static_cast<const uint8_t *>(data); }
};

int send_simple(qsfp_port_ctx *c, cdb_cmd_info *info, uint16_t id, const uint8_t *lpl, uint8_t lpl_len) {
  cdb_cmd_block b{};
  b.cmd_id = id;
  b.lpl_len = lpl_len;
  // The copy is skipped for an empty payload because callers then pass a null pointer. lpl_len
  // must fit the block's payload array, as the length check in the send routine comes only after
  // this copy.
  if (lpl_len) std::memcpy(b.lpl, lpl, lpl_len);
  return qsfp_dd_cdb_cmd_send(c, &b, info);
}

int run_image(qsfp_port_ctx *c, cdb_cmd_info *info) {
  const uint8_t z[4] = {};
  int rc = send_simple(c, info, 0x0109, z, 4);
  report(c, info, rc ? "Error, CDB command run not executed." : "CDB command run executed.");
  return rc;
}

int commit_image(qsfp_port_ctx *c, cdb_cmd_info *info) {
  int rc = send_simple(c, info, 0x010A, nullptr, 0);
  report(c, info, rc ? "Error, CDB command commit executed." : "CDB command commit executed.");
  return rc;
}

int query(qsfp_port_ctx *c, cdb_cmd_info *info) {
  // The value is not used; the read itself matters, because the completion flags in byte 8 clear
  // when read. A flag left over from an earlier command would otherwise end the next wait at once.
  uint8_t v = 0;
  if (int rc = read_g(c, 8, 1, 0, &v)) {
    report(c, info, "Unable to clear CDB status register.");
    report(c, info, "Failed, CDB query.");
    return fail(c, info, rc);
  }
  const uint8_t lpl[2] = {0, 0};
  int rc = send_simple(c, info, 0x0000, lpl, 2);
  uint8_t reply[kLplMax] = {};
  uint8_t len = 0;
  if (!rc) rc = read_g(c, 136, 1, kCdbPage, &len);
  // Reading len - 1 bytes from 137 ends at byte 255 when len is 120; a larger length from the
  // module would run past both the page and reply.
  if (len > kLplMax) len = kLplMax;
  if (!rc && len > 1) rc = read_g(c, 137, len - 1u, kCdbPage, reply + 1);
  if (rc) {
    report(c, info, "Failed, CDB query.");
    return fail(c, info, rc);
  }
  // reply is indexed from byte 136, so this is byte 138. A reply shorter than 3 bytes leaves it at
  // its initial 0 and reports locked.
  report(c, info, reply[138 - 136] ? "Firmware Download Feature Unlocked." : "Firmware Download Feature locked.");
  report(c, info, "Success, CDB query.");
  report(c, info, "CDB operation SUCCESS.");
  return 0;
}

// Everything before the start command; its failures are reported and the download goes on, except the header
// length, which the start command needs.
int prepare(qsfp_port_ctx *c, cdb_cmd_info *info, uint8_t *hdr_len) {
  uint8_t v = 0;
  if (read_g(c, 8, 1, 0, &v)) report(c, info, "Unable to clear CDB status register.");
  // This command must succeed, because the header length read next from byte 138 is part of its
  // reply.
  int rc = send_simple(c, info, 0x0041, nullptr, 0);
  if (rc) {
    report(c, info, "Unable to send cdb feature implementation.");
    return rc;
  }
  if ((rc = read_g(c, 138, 1, kCdbPage, hdr_len)) != 0) {
    report(c, info, "I2C PAGE0 offset 138 read errors.");
    return rc;
  }
  QEVT(c, "Controller %d Port %d: cdb-cmd-id:%d, vendor payload %d\n", int(info->command), *hdr_len);
  // Everything from here on is for information or cleanup: a failure is reported and the function
  // still returns 0 with hdr_len set.
  if (send_simple(c, info, 0x0100, nullptr, 0)) {
    report(c, info, "Unable to send cdb firmware get.");
  } else {
    uint8_t a[4], b[4], f[2];
    if (read_g(c, 138, 4, kCdbPage, a) || read_g(c, 174, 4, kCdbPage, b)) {
      report(c, info, "Unable to read module firmware version.");
    } else {
      QEVT(c, "Controller %d Port %d: a-major[%d], a-minor[%d], a-bld[%d], a-bld[%d]\n", a[0], a[1], a[2], a[3]);
      qsfp_dd_cdb_cmd_debug_log_file("a-major[%d], a-minor[%d], a-bld[%d], a-bld[%d]", a[0], a[1], a[2], a[3]);
      QEVT(c, "Controller %d Port %d: b-major[%d], b-minor[%d], b-bld[%d], b-bld[%d]\n", b[0], b[1], b[2], b[3]);
      qsfp_dd_cdb_cmd_debug_log_file("b-major[%d], b-minor[%d], b-bld[%d], b-bld[%d]", b[0], b[1], b[2], b[3]);
    }
    if (read_g(c, 136, 2, kCdbPage, f)) {
      report(c, info, "Unable to read firmware status flag.");
    } else {
      QEVT(c, "Controller %d Port %d: status-flag [%d], info-block[%d]\n", f[0], f[1]);
      qsfp_dd_cdb_cmd_debug_log_file("status-flag [%d], info-block[%d]", f[0], f[1]);
    }
  }
  // Sent before the start command so that a download left open by an earlier attempt does not
  // stand in the way of the new one.
  if (send_simple(c, info, 0x0102, nullptr, 0)) report(c, info, "Unable to send cdb abort.");
  return 0;
}

// Writes one EPL block (the image's bytes from src, 128 at a time) and sends the write command.
int write_block(qsfp_port_ctx *c, cdb_cmd_info *info, const uint8_t *src, uint32_t addr, uint32_t len) {
  qsfp_dd_cdb_cmd_debug_log_file("[Start] Port %d, epl_blk_addr 0x%08x, data_len 0x%x", int(c->port), addr, len);
  uint8_t piece[128];
  // Each 128 bytes go to the next page. A block of 300 bytes is written as 128, 128 and 44 bytes
  // on kEplPage, kEplPage + 1 and kEplPage + 2.
  for (uint32_t done = 0, page = kEplPage; done < len; done += 128, ++page) {
    uint32_t n = len - done < 128 ? len - done : 128;
    // qsfp_access also reads into its buffer and so takes a writable pointer; the copy keeps the
    // const image out of its hands.
    std::memcpy(piece, src + done, n);
    // Held for one page and released before the next, so other port operations wait for at most
    // 128 byte writes at a time.
    Group g(c);
    for (uint32_t i = 0; i < n; ++i)
      if (int rc = qsfp_access(c, 128 + i, 1, page, piece + i, 0)) {
        report(c, info, "Unable to write EPL pages.");
        return rc;
      }
  }
  // The command goes out only after all pages are filled, since it tells the module to take
  // epl_len bytes from them. The target address is sent high byte first: 0x1800 becomes 00 00 18
  // 00.
  cdb_cmd_block b{};
  b.cmd_id = 0x0104;
  b.epl_len = uint16_t(len);
  b.lpl_len = 4;
  b.lpl[0] = uint8_t(addr >> 24);
  b.lpl[1] = uint8_t(addr >> 16);
  b.lpl[2] = uint8_t(addr >> 8);
  b.lpl[3] = uint8_t(addr);
  if (int rc = qsfp_dd_cdb_cmd_send(c, &b, info)) {
    report(c, info, "Unable to download EPL.");
    return rc;
  }
  qsfp_dd_cdb_cmd_debug_log_file("[End] Port %d, epl_blk_addr 0x%08x, data_len 0x%x", int(c->port), addr, len);
  return 0;
}

int download(qsfp_port_ctx *c, cdb_cmd_info *info) {
  if (!info->file_name) {
    report(c, info, "File name unknown.");
    return fail(c, info, CERR_POSIX_EINVAL);
  }
  // Images come only from the image directory, by bare name, and are read whole into memory of our own before the
  // module hears of them: the read refuses a link, a FIFO or device (at once), anything not ours, and a size out
  // of bounds, and a file rewritten or cut during the download cannot change what is written half-way.
  char path[512];
  Image image;
  // Starts as an error so that a name refused by bare_name reaches the refusal below without any
  // file being opened.
  int err = EINVAL;
  if (bare_name(info->file_name)) {
    std::snprintf(path, sizeof path, "%s/%s", QSFP_DD_CDB_IMAGE_DIR, info->file_name);
    err = hostos_read_file(path, 1, QSFP_DD_CDB_IMAGE_MAX, &image.data, &image.size);
  }
  if (err != 0) {
    const char *why = bare_name(info->file_name) ? hostos_read_file_error(err) : "not a bare name";
    QERR(c, "Controller %d Port %d: cdb firmware image %s refused: %s\n", info->file_name, why);
    qsfp_dd_cdb_cmd_debug_log_file("Port %d image %s refused: %s", int(c->port), info->file_name, why);
    // An empty or oversized file gets its own text, but the return code is EINVAL for each kind of
    // refusal; the exact cause is only in the trace and the log.
    report(c, info, err == ENODATA || err == EFBIG ? "Invalid image size." : "File open error.");
    return fail(c, info, CERR_POSIX_EINVAL);
  }
  // The narrowing relies on QSFP_DD_CDB_IMAGE_MAX fitting 32 bits, the width of the size field in
  // the start command.
  const uint32_t size = uint32_t(image.size);
  uint8_t hdr_len = 0;
  if (int rc = prepare(c, info, &hdr_len)) return fail(c, info, rc);
  // The vendor header rides in the start command's LPL after 8 bytes; a module asking for more than fits is
  // refused rather than written past the page.
  if (hdr_len > kHeaderMax || hdr_len > size) {
    if (hdr_len > kHeaderMax)
      QERR(c, "Controller %d Port %d: cdb vendor payload %d does not fit the LPL\n", hdr_len);
    else
      QERR(c, "Controller %d Port %d: cdb image of %u bytes is shorter than its vendor payload %d\n", size, hdr_len);
    report(c, info, "Unable to read vendor payload.");
    return fail(c, info, CERR_POSIX_EINVAL);
  }
  cdb_cmd_block b{};
  b.cmd_id = 0x0101;
  // Cannot exceed 112 + 8 = 120 after the check above. The size in the first four bytes counts the
  // whole image with its header, and bytes 4-7 stay 0 from the initialiser.
  b.lpl_len = uint8_t(hdr_len + 8);
  b.lpl[0] = uint8_t(size >> 24);
  b.lpl[1] = uint8_t(size >> 16);
  b.lpl[2] = uint8_t(size >> 8);
  b.lpl[3] = uint8_t(size);
  if (hdr_len) std::memcpy(b.lpl + 8, image.bytes(), hdr_len);
  if (int rc = qsfp_dd_cdb_cmd_send(c, &b, info)) {
    report(c, info, "Unable to send cdb start download.");
    return fail(c, info, rc);
  }
  // Addresses count from the first byte after the header, and the earlier check keeps size -
  // hdr_len from wrapping. An image of 5000 bytes with a 64-byte header has 4936 left, sent at 0,
  // 2048 and 4096 with lengths 2048, 2048 and 840.
  for (uint32_t addr = 0; addr < size - hdr_len; addr += kBlock) {
    uint32_t len = size - hdr_len - addr < kBlock ? size - hdr_len - addr : kBlock;
    if (int rc = write_block(c, info, image.bytes() + hdr_len + addr, addr, len)) {
      report(c, info, "Unable to download epl data.");
      return fail(c, info, rc);
    }
  }
  report(c, info, "Last epl block download success.");
  // The module checks the whole image before anything may run it.
  if (int rc = send_simple(c, info, 0x0107, nullptr, 0)) {
    report(c, info, "Unable to send cdb complete download.");
    return fail(c, info, rc);
  }
  int rc = 0;
  const uint32_t cmd = info->command;
  // 400 and 401 stop after the download, 404 and 405 also run the image, 406 and 407 run and
  // commit it. Commit is reached only if the run command succeeded.
  if (cmd >= 404 && cmd <= 407) {
    rc = run_image(c, info);
    if (!rc && cmd >= 406) rc = commit_image(c, info);
    if (rc) QERR(c, "Controller %d Port %d: firmware download-run-cmt failed cmd-id:%d\n", int(cmd));
    else QEVT(c, "Controller %d Port %d: firmware download-run-cmt success cmd-id:%d\n", int(cmd));
  }
  if (rc) return fail(c, info, rc);
  report(c, info, "CDB operation SUCCESS.");
  return 0;
}

}  // namespace

extern "C" {

uint8_t qsfp_dd_cdb_check_code(const cdb_cmd_block *b) {
  if (!b) return 0;
  // Sums the header fields and the payload but not the code itself, then inverts the low byte. The
  // run command with four zero bytes gives 0x01 + 0x09 + 0x04 = 0x0E, so its code is 0xF1.
  unsigned sum = (b->cmd_id >> 8) + (b->cmd_id & 0xFF) + (b->epl_len >> 8) + (b->epl_len & 0xFF) + b->lpl_len;
  uint32_t n = b->lpl_len < kLplMax ? b->lpl_len : kLplMax;
  for (uint32_t i = 0; i < n; ++i) sum += b->lpl[i];
  return uint8_t(~sum);
}

void qsfp_dd_cdb_cmd_debug_log_file(const char *fmt, ...) {
  if (!fmt) return;
  // The file is opened and closed for each line, and failing to open it is silent, so logging
  // trouble never changes the result of a command.
  int fd = hostos_open_file(QSFP_DD_CDB_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return;
  char msg[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  struct timespec ts;
  hostos_clock_wall_ts(&ts);
  time_t secs = ts.tv_sec;
  char date[64] = "";
  struct tm tmv;
  if (localtime_r(&secs, &tmv)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", &tmv);
  char line[640];
  // An overlong message has already been cut in msg, which is smaller than line, so the closing
  // newline still fits.
  int n = std::snprintf(line, sizeof line, "usec-%lu:%s %s\n", (unsigned long)(ts.tv_nsec / 1000), date, msg);
  // snprintf returns the length it wanted, which can exceed what was stored, so the count is
  // limited to the bytes really in line.
  if (n > 0) hostos_write_capped(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1, kLogCap);
  ::close(fd);
}

void qsfp_dd_cdb_cmd_report(qsfp_port_ctx *c, const char *text, cdb_cmd_info *info) {
  if (!c || !text) return;
  QEVT(c, "Controller %d Port %d: cdb - %s\n", text);
  qsfp_dd_cdb_cmd_debug_log_file("Port %d %s", int(c->port), text);
  if (!info || !info->result || !info->result_len) return;
  size_t n = std::strlen(text);
  // result_len is the current text length without the terminator, kept by the caller across calls;
  // it must be initialised before the first report. The test after it also keeps the subtraction
  // below from wrapping.
  uint32_t cur = *info->result_len;
  if (cur >= info->result_size) return;
  // A piece is added whole with its terminator or not at all. With size 64 and length 50, a
  // 13-character text fits and a 14-character one is dropped, though a shorter later one can still
  // be added.
  if (n < info->result_size - cur) {
    std::memcpy(info->result + cur, text, n + 1);
    *info->result_len = cur + uint32_t(n);
  }
}

int qsfp_dd_cdb_cmd_send(qsfp_port_ctx *c, cdb_cmd_block *b, cdb_cmd_info *info) {
  if (!c || !b) return CERR_POSIX_EINVAL;
  if (b->lpl_len > kLplMax) {
    report(c, info, "Cmd buf size error.");
    return CERR_POSIX_EINVAL;
  }
  uint8_t page[128] = {};  // bytes 128-255
  page[0] = uint8_t(b->cmd_id >> 8);
  page[1] = uint8_t(b->cmd_id);
  page[2] = uint8_t(b->epl_len >> 8);
  page[3] = uint8_t(b->epl_len);
  page[4] = b->lpl_len;
  std::memcpy(page + 8, b->lpl, b->lpl_len);
  // Byte 133 of the page. It is computed from the block and not from page, so the order of these
  // assignments does not affect it.
  page[5] = qsfp_dd_cdb_check_code(b);
  {
    // The lock covers the header, payload and command ID together, then is released for the
    // polling, which can last many seconds.
    Group g(c);
    // Writes bytes 130 up to the end of the payload: 130-135 when it is empty, 130-255 at the full
    // 120 bytes. Bytes 134 and 135 go out as 0.
    for (uint32_t off = 130; off <= 135u + b->lpl_len; ++off)
      if (int rc = qsfp_access(c, off, 1, kCdbPage, page + (off - 128), 0)) {
        report(c, info, "CDB send header failed.");
        return rc;
      }
    // The command ID is written last, because it is what sets the module to work; length, check
    // code and payload must already be in place by then.
    int rc = qsfp_access(c, cm::kCdbCommand, 1, kCdbPage, page, 0);
    if (!rc) rc = qsfp_access(c, 129, 1, kCdbPage, page + 1, 0);
    if (rc) {
      report(c, info, "CDB send cmd ID failed.");
      return rc;
    }
  }
  uint8_t flag = 0;
  uint32_t i = 0;
  for (; i < kPolls; ++i) {
    if (int rc = read_g(c, 8, 1, 0, &flag)) {
      report(c, info, "I2C PAGE0 offset 8 read errors.");
      return rc;
    }
    // True once bit 6 or bit 7 is set, the two completion flags: 0x3F keeps waiting, 0x40 ends the
    // wait. The read that sees the flag also clears it for the next command.
    if (flag > 0x3F) break;
    sleep_ms(10);
  }
  // Only a loop that ran out of polls leaves i at kPolls, since the flag ends it by break and a
  // read error returns.
  if (i == kPolls) {
    report(c, info, "CDB complete flag not set.");
    QERR(c, "Controller %d Port %d: CDB-ID %d,complete flag not set reg=0x%x\n", b->cmd_id, flag);
    return CERR_POSIX_EINVAL;
  }
  sleep_ms(10);
  uint8_t s[2];
  if (int rc = read_g(c, 37, 2, 0, s)) {
    report(c, info, "I2C read PAGE0 offset 0x25 errors.");
    return rc;
  }
  // Completion alone does not mean success. The two status bytes are read together, and the value
  // 1 in either of them is taken as success; 0x45 in either is reported as a check code error.
  if (s[0] == 1 || s[1] == 1) {
    qsfp_dd_cdb_cmd_debug_log_file("Port %d, CDB ID %d,status success set", int(c->port), b->cmd_id);
    return 0;
  }
  report(c, info, "CDB status not set.");
  QERR(c, "Controller %d Port %d: CDB blk[0]=0x%x, blk[1]=0x%x\n", s[0], s[1]);
  report(c, info, (s[0] == 0x45 || s[1] == 0x45) ? "CheckCode error." : "Failed, blk status unknown.");
  return CERR_POSIX_EINVAL;
}

int qsfp_dd_cdb_cmd_execute(qsfp_port_ctx *c, cdb_cmd_info *info) {
  if (!c) return CERR_POSIX_EINVAL;
  if (!info) {
    QERR(c, "Controller %d Port %d: Invalid input cdb_cmd_info null\n");
    return CERR_POSIX_EINVAL;
  }
  if (info->file_name)
    QEVT(c, "Controller %d Port %d: cdb cmd execute-id: %d,filename %.255s\n", int(info->command), info->file_name);
  uint32_t page0;
  {
    Group g(c);
    // Remembers the selected page, read under the lock because other operations change it, for the
    // restore at the end.
    page0 = c->cur_page;
  }
  int rc;
  switch (info->command) {
    case 0: rc = query(c, info); break;
    case 402:
      rc = run_image(c, info);
      // The comma expression reports success and then yields 0, while fail reports and yields a
      // nonzero code.
      rc = rc ? fail(c, info, rc) : (report(c, info, "CDB operation SUCCESS."), 0);
      break;
    case 403:
      rc = commit_image(c, info);
      rc = rc ? fail(c, info, rc) : (report(c, info, "CDB operation SUCCESS."), 0);
      break;
    case 400: case 401: case 404: case 405: case 406: case 407: rc = download(c, info); break;
    // An unknown request number is refused without touching the module.
    default: rc = fail(c, info, CERR_POSIX_EINVAL);
  }
  // Leave the page select where the sequence found it, as every other operation does.
  Group g(c);
  // Reached after success and failure alike, as no case of the switch returns. Flat-memory modules
  // have no page to restore, cur_page changes only if the select succeeded, and a failed restore
  // does not alter rc.
  if (!c->flat_mem && c->cur_page != page0 && qsfp_set_page(uint8_t(page0), c) == 0) c->cur_page = page0;
  return rc;
}

}  // extern "C"
