// SPI flash operations of the card's FPGA images, each on its own short-lived thread: the region, the checks and
// result codes of every operation, the image files, and the final report to whoever asked.
#include "optics_inventory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>
#include <new>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/fpd/fpd.h"
#include "hostos/rundir/rundir.h"
#include "optics_fpd_internal.h"

using namespace optics_fpd;

namespace {

// Bytes compared at a time: large against a byte, small enough to stay in the cache between read and compare.
constexpr uint32_t kCompareBlock = 256u << 10;

// The text buffer in op_show_info() is one byte larger than this, which leaves room for the
// terminating zero.
constexpr size_t kInfoMax = 4092;
// Size of the buffer handed to the metadata hook; op_get_metadata() cuts the text at its first
// zero byte.
constexpr size_t kMetaText = 600;
// Highest exponent whose size still fits in 32 bits: 1 << 31 is 0x80000000, while 1 << 32 would
// become 0 when op_dump_all() narrows the size to uint32_t for the read hook.
constexpr uint32_t kMaxCapacityExp = 31;
// Indexed by operation code, 0 to 12, so the order is fixed and codes without a text of their own
// need a placeholder to keep the later ones in place.
const char *const kOpNames[] = {"unknown command", "get meta data",  "program image",       "verify image",
                                "compare image",   "show flash info", "unknown command",     "dump image",
                                "dump entire flash image", "unknown command", "write entire flash image",
                                "erase image",     "compare image"};

// What one operation gives the final reply.
struct Result {
  // 0 is success. reply() sends the value as the message status, finish_fpd() derives the upgrade
  // state from it.
  int rc = 0;
  bool done = false;  // the operation ran (counts for the "finished in" message)
  // Sent to a client only when rc is not 0, so text left here by a successful step is not reported
  // as an error.
  char err[OPTICS_FPD_ERR_SIZE] = "";
  bool has_meta = false;
  uint32_t meta[3] = {0, 0, 0};
  bool meta_flag = false;
  // These strings own the bytes: reply() puts bare pointers to them in its message, so the Result
  // has to outlive the send.
  std::string meta_text, flash_info;
};

// Sets text and code together, and returns void so that an operation can leave with "return
// say(...)". No argument may point into r.err, because snprintf() would then read the buffer it is
// writing; hook errors are therefore collected in separate buffers first.
template <class... A>
void say(Result &r, int rc, const char *fmt, A... a) {
  snprintf(r.err, sizeof r.err, fmt, a...);
  r.rc = rc;
}

// The platform's hooks for the FPGA flash are taken from the first entry. A hook may be absent, so
// each lookup through op<>() is tested for null before the call.
const optics_fpd_ops &fpga_set() { return optics_fpd_devs()->fpd_info[0]; }

// The block holds the region untyped. optics_spi_flash_thread() fills it before run(), except for
// show-info and dump-all, so those two operations must not use it.
const optics_pd_flash_region *region_of(const flash_cb &cb) {
  return static_cast<const optics_pd_flash_region *>(cb.region);
}

// The block's device record: its own for an FPD request, else the first of its type.
optics_fpd_data *record_of(const flash_cb &cb) {
  return cb.fpd != nullptr ? cb.fpd : optics_get_fpd_data_by_slot_devtype(cb.slot, cb.dev);
}

// Codes 1 and 3 stand for the backup image. Only for them does a failed operation look at the DIP
// switch, and reply() uses the same split to tell whether the running image is the one asked
// about.
bool backup_code(uint32_t dev) { return dev == 1 || dev == 3; }

// Whether the DIP switch validly says the device's flash is open (hardware protected).
bool dip_open(uint32_t dev) {
  // error starts at 1, so a hook that leaves it untouched counts as "no valid position" and the
  // answer is false.
  auto dip = op<optics_pd_fpd_get_dip_switch_fn>(fpga_set(), kGetDipSwitch);
  if (dip == nullptr) return false;
  uint32_t pos = 0, error = 1;
  dip(dev, &pos, &error);
  return error == 0 && pos != 0;
}

// The flash size of the device's chip (0 when unknown).
uint64_t flash_size(uint32_t dev) {
  // The chip reports its size as a power of two: an exponent of 24 gives 1 << 24, or 16 MiB. The
  // exponent is checked before the shift, and the hook's text is dropped because callers only need
  // to know that the size is unknown.
  auto get_id = op<optics_pd_fpd_get_flash_id_fn>(fpga_set(), kGetFlashId);
  optics_pd_flash_id id{};
  char text[128];
  if (get_id == nullptr || get_id(dev, &id, text, sizeof text) != 0 || id.capacity_exp > kMaxCapacityExp) return 0;
  return uint64_t{1} << id.capacity_exp;
}

// ---- Image files ----

// Decompresses the gzip image behind fd into a fresh private temporary file: its descriptor, or -1 with the text.
int gunzip(flash_cb &cb, int fd, char *err) {
  // The path passed below has an extra last component, "x", so that the real directory is one of
  // its parents; the component is cut off again to leave dir naming the directory itself.
  char dir[512];
  if (hostos_path_mkparents(OPTICS_FPD_TMP_DIR "/x", dir, sizeof dir) != 0) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Failed to uncompress FPD file: %s (no temporary directory)", cb.image_path);
    return -1;
  }
  char *slash = strrchr(dir, '/');
  *slash = '\0';
  // Only the owner may enter the directory, so other users cannot reach the unpacked images in it.
  chmod(dir, 0700);
  std::string tmpl = std::string(dir) + "/fpd_XXXXXX";
  // mkstemp() replaces the X characters in place, so it needs a writable string, and tmpl holds
  // the real name afterwards.
  int out = mkstemp(tmpl.data());
  if (out < 0) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Failed to uncompress FPD file: %s (%s)", cb.image_path, strerror(errno));
    return -1;
  }
  // The name must outlive this call, because the file is removed only when the image is released.
  // The block owns the copy, and tmp_file tells optics_fpd_tmp_file_remove() that there is
  // something to delete.
  cb.tmp_path = strdup(tmpl.c_str());
  cb.tmp_file = cb.tmp_path != nullptr ? 1 : 0;
  FPD_TRACE("Uncompressing FPD file: %s", cb.image_path);
  // Bounds the unpacked size, since a small gzip file can expand enormously and fill the disk.
  // With a 16 MiB chip exactly 16 MiB still passes and one byte more fails; the general image
  // limit applies when the chip size is unknown.
  const uint64_t cap = flash_size(cb.dev) != 0 ? flash_size(cb.dev) : OPTICS_FPD_MAX_IMAGE;
  // gzclose() closes the descriptor it was given, while the caller closes fd itself; the duplicate
  // keeps the two apart. Should dup() fail, gzdopen() returns null and the call fails below.
  gzFile gz = gzdopen(dup(fd), "rb");
  // The buffer is the call's own: a thread-local one would be zeroed at every thread start of the process.
  constexpr unsigned kChunk = 1u << 16;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
  bool ok = gz != nullptr && chunk != nullptr;
  uint64_t total = 0;
  while (ok) {
    // 0 is the end of the data and a negative value an error, so only 0 leaves ok set.
    const int n = gzread(gz, chunk.get(), kChunk);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // The total is tested before the write, so no more than cap bytes reach the disk. A short
    // write, as on a full disk, is a failure too.
    total += (uint64_t)n;
    if (total > cap || write(out, chunk.get(), (size_t)n) != n) ok = false;
  }
  if (gz != nullptr) {
    // A ".gz" name must hold a whole gzip stream: zlib would pass other bytes through, and stop quietly at a
    // truncated end.
    int zerr = Z_OK;
    // Both zlib queries need the open handle, so they come before gzclose().
    gzerror(gz, &zerr);
    if (gzdirect(gz) != 0 || (zerr != Z_OK && zerr != Z_STREAM_END)) ok = false;
    gzclose(gz);
  }
  if (!ok || cb.tmp_file == 0) {
    FPD_ERR("Failed to uncompress FPD file: %s", cb.image_path);
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Failed to uncompress FPD file: %s", cb.image_path);
    close(out);
    optics_fpd_tmp_file_remove(&cb);
    return -1;
  }
  // The writes left the offset at the end. copy_image() reads with pread() and does not depend on
  // it, but the descriptor is handed back as if freshly opened.
  lseek(out, 0, SEEK_SET);
  return out;
}

// The image in memory of our own: a file that is rewritten or truncated while a program or compare runs cannot
// take the pages of a shared mapping away (SIGBUS) or change what is written half-way. A file whose size changes
// during the copy is refused (EAGAIN). MAP_FAILED with errno otherwise.
void *copy_image(int fd, size_t len) {
  // len must not be 0, which mmap() refuses; optics_fpd_image_open() handles an empty file before
  // it gets here.
  void *copy = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return MAP_FAILED;
  size_t got = 0;
  while (got < len) {
    // pread() may return less than asked, so the loop continues from the bytes it has. A return of
    // 0 before len means that the file shrank after its size was taken.
    const ssize_t n = pread(fd, static_cast<uint8_t *>(copy) + got, len - got, (off_t)got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += (size_t)n;
  }
  uint8_t extra;
  // One more byte is requested just past the expected end. For a file measured at 1000 bytes, got
  // must be 1000 and the read at offset 1000 must return 0; a returned byte means that the file
  // has grown.
  if (got != len || pread(fd, &extra, 1, (off_t)len) != 0) {
    munmap(copy, len);
    // Set after munmap(), which could change errno; the caller picks its message by this value.
    errno = EAGAIN;
    return MAP_FAILED;
  }
  // Read-only from here on, so a stray write faults instead of changing the image that goes to
  // flash.
  mprotect(copy, len, PROT_READ);
  return copy;
}

// Releases what optics_fpd_image_open() acquired. A null map and a negative descriptor are
// accepted, so its own failure paths use this as well; len has to be the mapped length. Unlinking
// the temporary file before closing it is fine, as an open file stays usable without its name.
void unmap(flash_cb &cb, int fd, const uint8_t *map, uint64_t len) {
  if (map != nullptr) munmap(const_cast<uint8_t *>(map), len);
  optics_fpd_tmp_file_remove(&cb);
  if (fd >= 0) close(fd);
}

// ---- Operations ----

void op_get_metadata(flash_cb &cb, Result &r) {
  auto get_md = op<optics_pd_fpd_get_metadata_fn>(fpga_set(), kGetMetadata);
  // Set before the hook is looked up: on a platform without one the reply still carries the three
  // values, as zeros.
  r.has_meta = true;
  if (get_md == nullptr) return;
  std::string text(kMetaText, '\0');
  uint32_t flag = 0;
  int status = 0;
  // A failing hook gives 8 whatever its status says; after a successful call, status 15 is the one
  // value that withholds the metadata.
  if (get_md(cb.dev, &r.meta[0], &r.meta[1], &r.meta[2], &flag, text.data(), kMetaText, r.err, sizeof r.err,
             &status) != 0) {
    r.has_meta = false;
    r.rc = 8;
    return;
  }
  if (status == 15) {
    r.has_meta = false;
    r.rc = 15;
    return;
  }
  r.meta_flag = flag != 0;
  // Going through c_str() drops the zero bytes that pad the buffer to 600.
  r.meta_text = text.c_str();
}

// The image's region after the checks; false (with the result set) when the image is too short for it.
bool region_in_image(const flash_cb &cb, uint64_t len, Result &r) {
  // The sum is taken in 64 bits so that it cannot wrap. A start of 0xfffff000 with size 0x2000
  // gives 0x100001000, where 32 bits would give 0x1000 and let a short file pass.
  const optics_pd_flash_region *reg = region_of(cb);
  if (uint64_t{reg->start} + reg->size <= len) return true;
  say(r, 4, "File size mismatch with what is programmed in SPI flash (file size = %d, image size = %d)", (int)len,
      (int)(uint64_t{reg->start} + reg->size));
  return false;
}

// Declared ahead because op_program() reports before the definition further down.
void report_status(flash_cb &cb, uint32_t state, const char *text);

// Program steps 4 to 8 on an open image; the status.
int program_checked(flash_cb &cb, const uint8_t *map, uint64_t len, Result &r) {
  // Checks on the whole image come first and the flash is touched only after them; then the
  // version is read back and the optional verify runs. Moving the write up would let a damaged or
  // short image reach the flash.
  const optics_fpd_ops &set = fpga_set();
  const optics_pd_flash_region *reg = region_of(cb);
  const char *name = optics_fpd_dev_name(cb.slot, cb.dev);
  // Here the status alone decides, and the force flag does not bypass this check.
  if (auto crc = op<optics_pd_fpd_check_image_fn>(set, kCheckImageCrc)) {
    int st = 0;
    crc(cb.dev, map, len, r.err, sizeof r.err, &st);
    if (st != 0) {
      FPD_ERR("Upgrade image file is invalid due to CRC check failure");
      return st;
    }
  }
  // Must precede every use of map + reg->start below, which would otherwise point past the end of
  // a short file.
  if (!region_in_image(cb, len, r)) return r.rc;
  FPD_TRACE("%s: Optics Driver Programming Image : %s @ address 0x%x, size %u", node_location(), cb.image_path,
            reg->start, reg->size);
  if (auto check = op<optics_pd_fpd_check_image_fn>(set, kCheckImage)) {
    int st = 0;
    const int crc = check(cb.dev, map, len, r.err, sizeof r.err, &st);
    if (crc != 0 && st == 8) return 8;
    // Force overrides the findings in this block. Without it, 4 refuses the image, 21 ends early
    // because the flash already holds it (finish_fpd() counts that as skipped), and 9 only passes
    // the hook's text on before programming continues.
    if ((cb.flags & OPTICS_FLASH_FLAG_FORCE) == 0) {
      if (st == 4) return 4;
      if (st == 21) {
        char text[128];
        snprintf(text, sizeof text, "%s image is up to date, skipping upgrade ...", name);
        snprintf(r.err, sizeof r.err, "%s", text);
        optics_fpd_capi_progress(&cb, text, 1, 1);
        return 21;
      }
      if (st == 9) optics_fpd_capi_progress(&cb, r.err, 1, 0);
    }
  }
  int status = 0;
  if (auto program = op<optics_pd_fpd_flash_program_fn>(set, kFlashProgram)) {
    char text[128];
    snprintf(text, sizeof text, "Programming %s image into SPI flash ", name);
    optics_fpd_capi_progress(&cb, text, 1, (cb.flags & OPTICS_FLASH_FLAG_VERBOSE) != 0);
    FPD_TRACE("%s", text);
    // A separate buffer, because the message built from it goes into r.err.
    char perr[256] = "";
    // The image file is laid out like the flash, so reg->start serves both as the flash address
    // and as the offset into the map: a region at 0x100000 is taken from byte 0x100000 of the
    // file.
    if (program(cb.dev, &cb, reg->start, map + reg->start, reg->size, perr, sizeof perr, &status) != 0) {
      snprintf(r.err, sizeof r.err, "%s image programing error: %s ", name, perr);
      optics_fpd_capi_progress(&cb, " [FAILED!]\n", 0, 0);
      return 2;  // a failed write never counts as done
    }
    FPD_TRACE("Programming of %s image in %s complete", name, node_location());
  }
  // The record still describes the old image, so version and cold-reset need are read again.
  // finish_fpd() uses the latter to mark a pending reset. The version hook writes status as well,
  // so its failure becomes the result and skips the verify.
  if (status == 0) {
    optics_fpd_data *d = record_of(cb);
    auto version = op<optics_pd_fpd_get_version_fn>(set, kGetImageVersion);
    if (d != nullptr && version != nullptr) {
      version(cb.dev, &d->installed_version[1], &d->installed_version[0], &status);
      if (auto cold = op<optics_pd_fpd_get_cold_reset_fn>(set, kGetColdReset)) cold(cb.dev, &d->cold_reset_needed);
    }
  }
  // Reads the region back and compares it with the same bytes that were just written.
  if (status == 0 && (cb.flags & OPTICS_FLASH_FLAG_VERIFY) != 0)
    status = optics_fpd_image_compare(&cb, reg->size, map + reg->start, r.err);
  return status;
}

// An upgrade request announces its state first. Then the image is opened, checked and written by
// program_checked(), released on every outcome, and after a success the metadata is read from the
// flash for the reply.
void op_program(flash_cb &cb, Result &r) {
  optics_fpd_data *d = cb.fpd_request != 0 ? cb.fpd : nullptr;
  if (d != nullptr && d->drv_handle != 0) report_status(cb, FPD_STATE_UPGRADING, "Programming SPI Flash");
  const char *name = optics_fpd_dev_name(cb.slot, cb.dev);
  FPD_TRACE("Calling program image with addr = 0x%x", region_of(cb)->start);
  if (cb.image_path == nullptr) return say(r, 4, "No %s image filename provided for programming image", name);
  int fd = -1;
  const uint8_t *map = nullptr;
  uint64_t len = 0;
  // A failed open has already released its descriptor, mapping and temporary file, so there is
  // nothing to undo here.
  if (const int rc = optics_fpd_image_open(&cb, &fd, &map, &len, r.err); rc != 0) {
    r.rc = rc;
    return;
  }
  // Set only once the image is open, so a missing or unreadable file yields no "finished in"
  // message.
  r.done = true;
  FPD_TRACE("File opened with length = %d", (int)len);
  int status = program_checked(cb, map, len, r);
  // Only the text is replaced and the status stays as it was, unlike optics_fpd_flash_compare(),
  // which changes its result to 37 in this case.
  if (status != 0 && backup_code(cb.dev) && dip_open(cb.dev))
    snprintf(r.err, sizeof r.err, "Flash is hardware protected: as DIP Switch is OPEN");
  unmap(cb, fd, map, len);
  r.rc = status;
  // The flash now holds the new image, so its metadata is read afresh. No text is requested,
  // because reply() sends flag and text only for the metadata operation. A failed read gives 8
  // although the write itself succeeded.
  if (r.rc == 0 && op<optics_pd_fpd_get_metadata_fn>(fpga_set(), kGetMetadata) != nullptr) {
    auto get_md = op<optics_pd_fpd_get_metadata_fn>(fpga_set(), kGetMetadata);
    uint32_t flag = 0;
    int st = 0;
    if (get_md(cb.dev, &r.meta[0], &r.meta[1], &r.meta[2], &flag, nullptr, 0, r.err, sizeof r.err, &st) == 0)
      r.has_meta = true;
    else
      r.rc = 8;
  }
}

// The comparison is left to the platform, which gets only the block and the start of the region;
// no image file is opened.
void op_verify(flash_cb &cb, Result &r) {
  auto verify = op<optics_pd_fpd_flash_verify_fn>(fpga_set(), kFlashVerify);
  r.done = true;
  if (verify == nullptr) return say(r, 4, "SPI flash verification not supported");
  int status = 0;
  verify(cb.dev, &cb, region_of(cb)->start, r.err, sizeof r.err, &status);
  r.rc = status;
}

// mask holds the protection bits the chip has, bits those that are set. With a mask of 0x1c, 0
// gives "Disabled", 0x1c gives "Enabled", and 0x04 gives "Enabled" with a remark on the partial
// setting. A mask of 0 means the chip has no such bits.
const char *protection_text(uint8_t bits, uint8_t mask, char *remark, size_t size) {
  remark[0] = '\0';
  if (mask == 0) {
    snprintf(remark, size, "(Not Supported)");
    return "Disabled";
  }
  if (bits == 0) return "Disabled";
  if (bits != mask) snprintf(remark, size, "(wrong block protection config of 0x%x)", bits);
  return "Enabled";
}

// Works on the chip as a whole, so no region is needed. r.done stays false, so no "finished in"
// message follows.
void op_show_info(flash_cb &cb, Result &r) {
  FPD_TRACE("Retreiving flash info");
  uint8_t mfg = 0, type = 0, sr = 0, bits = 0, mask = 0;
  uint32_t size = 0;
  if (const int rc = optics_spi_flash_id_get(cb.slot, cb.dev, &mfg, &type, &size, &sr, &bits, &mask, r.err,
                                             sizeof r.err);
      rc != 0) {
    r.rc = rc;
    return;
  }
  char remark[64];
  const char *bp = protection_text(bits, mask, remark, sizeof remark);
  const bool enabled = strcmp(bp, "Enabled") == 0;
  auto prot = op<optics_pd_fpd_get_protected_region_fn>(fpga_set(), kGetProtectedRegion);
  // The protected region is asked for only when protection is on; both a missing hook and a null
  // name print as "N/A".
  const char *region = enabled && prot != nullptr ? prot(cb.dev) : "N/A";
  char text[kInfoMax + 1];
  // Shifting by 20 turns bytes into megabytes, so 0x1000000 prints as 16. Bit 7 of the status
  // register locks the register, so writing shows as enabled while it is clear.
  int n = snprintf(text, sizeof text,
                   "          Manufacturer ID: 0x%x\n              Device Type: 0x%x\n              Device Size: %d MB\n"
                   "         Block Protection: %s %s\n         Protected Region: %s\n Write to Status Register: %s\n"
                   "          Status Register: 0x%x\n",
                   mfg, type, (int)(size >> 20), bp, remark, region != nullptr ? region : "N/A",
                   (sr & 0x80) == 0 ? "Enabled" : "Disabled", sr);
  // snprintf() returns the length it wanted, which exceeds the buffer when text was cut. The test
  // keeps text + n inside the buffer and the remaining size from wrapping.
  if (auto dip = op<optics_pd_fpd_get_dip_switch_fn>(fpga_set(), kGetDipSwitch); dip != nullptr && n > 0 &&
                                                                                 (size_t)n < sizeof text) {
    uint32_t pos = 0, error = 1;
    dip(cb.dev, &pos, &error);
    if (error == 0) snprintf(text + n, sizeof text - (size_t)n, "      DIP Switch Position: %s\n", pos ? "OPEN" : "CLOSE");
  }
  r.flash_info = text;
}

// Writes the bytes to a new file of the dump directory: 0, 4 bad name, 5 cannot create, 7 short write.
int write_dump(const char *name, const uint8_t *buf, uint64_t len, Result &r) {
  // A name with a path in it could leave the dump directory, so it is refused with 22 before a
  // path is built.
  if (!optics_fpd_bare_name_ok(name)) {
    say(r, 22, "Invalid dump file name");
    return r.rc;
  }
  const std::string path = std::string(OPTICS_FW_DUMP_DIR "/") + name;
  // Exclusive and without following links: a dump never overwrites or redirects to an existing file.
  const int fd = hostos_open_file(path.c_str(), O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) {
    say(r, 5, "Failed to open '%s' (%s)", name, strerror(errno));
    return r.rc;
  }
  // write() may take fewer bytes than offered, so the loop advances by what was accepted; an error
  // or 0 ends it, and the length test below turns that into 7.
  uint64_t done = 0;
  while (done < len) {
    const ssize_t n = write(fd, buf + done, len - done);
    if (n <= 0) break;
    done += (uint64_t)n;
  }
  close(fd);
  if (done != len) say(r, 7, "Couldn't write the entire file (%s)", strerror(errno));
  // Still 0 when no say() ran, because both callers arrive with rc at 0.
  return r.rc;
}

// image_path is the name of the output file here. optics_spi_flash_read() allocates the buffer and
// this function frees it; after a failed read there is none to free.
void op_dump(flash_cb &cb, Result &r) {
  if (cb.image_path == nullptr) return say(r, 4, "No filename provided for dumping image");
  uint8_t *buf = nullptr;
  uint32_t len = 0;
  if (const int rc = optics_spi_flash_read(&cb, &buf, &len, r.err); rc != 0) {
    r.rc = rc;
    return;
  }
  r.done = true;
  if (write_dump(cb.image_path, buf, len, r) == 0)
    FPD_TRACE("%s: %s image dump successful in '%s'", node_location(), optics_fpd_dev_name(cb.slot, cb.dev),
              cb.image_path);
  free(buf);
}

// Reads from address 0 to the end of the chip without a region. The size comes from the chip's id:
// an exponent of 25 gives 32 MiB.
void op_dump_all(flash_cb &cb, Result &r) {
  if (cb.image_path == nullptr) return say(r, 4, "No filename provided for dumping entire SPI flash image");
  auto get_id = op<optics_pd_fpd_get_flash_id_fn>(fpga_set(), kGetFlashId);
  optics_pd_flash_id id{};
  if (get_id == nullptr || get_id(cb.dev, &id, r.err, sizeof r.err) != 0) {
    r.rc = 16;
    return;
  }
  if (id.capacity_exp > kMaxCapacityExp) return say(r, 16, "SPI flash capacity exponent %d out of range", id.capacity_exp);
  const uint64_t size = uint64_t{1} << id.capacity_exp;
  // Zeroed because the full chip size is written to the file whatever the read delivered; bytes
  // the platform did not fill appear as zeros.
  uint8_t *buf = static_cast<uint8_t *>(calloc(1, size));
  if (buf == nullptr) return say(r, 3, "No memory for reading entire SPI flash of %d bytes", (int)size);
  if (auto read = op<optics_pd_fpd_flash_read_fn>(fpga_set(), kFlashRead)) {
    uint32_t len = (uint32_t)size;
    char rerr[OPTICS_FPD_ERR_SIZE] = "";
    int status = 0;
    if (read(cb.dev, nullptr, 0, buf, &len, rerr, sizeof rerr, &status) != 0) {
      say(r, 11, "Entire fpga_flash read failed for %d bytes on %s: %s", (int)size, node_location(), rerr);
      free(buf);
      return;
    }
  }
  if (write_dump(cb.image_path, buf, size, r) == 0)
    FPD_TRACE("%s: Completed entire SPI flash dump into '%s'", node_location(), cb.image_path);
  free(buf);
}

void op_erase(flash_cb &cb, Result &r) {
  const optics_pd_flash_region *reg = region_of(cb);
  const char *name = optics_fpd_dev_name(cb.slot, cb.dev);
  FPD_TRACE("%s: Erasing %s image @ address 0x%x  of %d bytes", node_location(), name, reg->start, (int)reg->size);
  r.done = true;
  auto erase = op<optics_pd_fpd_flash_erase_fn>(fpga_set(), kFlashErase);
  if (erase == nullptr) return;
  char eerr[256] = "";
  int status = 0;
  // A nonzero return gives 12 with the hook's text; otherwise the status it wrote becomes the
  // result.
  if (erase(cb.dev, &cb, reg->start, reg->size, eerr, sizeof eerr, &status) != 0) {
    say(r, 12, "Failed to erase SPI flash: %s", eerr);
    optics_fpd_capi_progress(&cb, " [FAILED!]\n", 0, 0);
    return;
  }
  FPD_TRACE("%s: SPI Flash erase complete for %s blocks", node_location(), name);
  r.rc = status;
}

void op_device_action(flash_cb &cb, Result &r) {
  auto action = op<optics_pd_fpd_device_action_fn>(fpga_set(), kDeviceAction);
  if (action == nullptr) return say(r, 95, "Device action not supported");
  if (const int rc = action(cb.dev); rc != 0) say(r, rc, "Device action failed (rc = %d)", rc);
}

// Expects the region to be set for the operations that use it. Every outcome is left in r, and the
// thread reports it afterwards.
void run(flash_cb &cb, Result &r) {
  switch (cb.op) {
    case OPTICS_FLASH_OP_GET_METADATA: return op_get_metadata(cb, r);
    case OPTICS_FLASH_OP_PROGRAM: return op_program(cb, r);
    case OPTICS_FLASH_OP_VERIFY: return op_verify(cb, r);
    case OPTICS_FLASH_OP_COMPARE:
    case OPTICS_FLASH_OP_COMPARE_WP:
      // Both compare commands share one path and differ only in whether a failure is checked
      // against the DIP switch.
      r.rc = optics_fpd_flash_compare(&cb, r.err, cb.op == OPTICS_FLASH_OP_COMPARE_WP);
      // 4, 5 and 22 are results for a missing name, an unreadable file, a refused name or a size
      // mismatch, so they do not count as run. A difference (1) does.
      r.done = r.rc != 4 && r.rc != 5 && r.rc != 22;
      return;
    case OPTICS_FLASH_OP_SHOW_INFO: return op_show_info(cb, r);
    case OPTICS_FLASH_OP_DUMP: return op_dump(cb, r);
    case OPTICS_FLASH_OP_DUMP_ALL: return op_dump_all(cb, r);
    case OPTICS_FLASH_OP_ERASE: return op_erase(cb, r);
    case OPTICS_FLASH_OP_DEVICE_ACTION: return op_device_action(cb, r);
    default: return say(r, 4, "Unsupported command of %d received for SPI operation", (int)cb.op);
  }
}

// Does nothing unless the request has a device record, a driver handle and a callback. An error
// from the callback is traced but does not change the result of the operation.
void report_status(flash_cb &cb, uint32_t state, const char *text) {
  optics_fpd_data *d = cb.fpd;
  if (d == nullptr || d->drv_handle == 0 || d->status_cb == nullptr) return;
  auto status = reinterpret_cast<fpd_drv_status_fn>(d->status_cb);
  if (const int rc = status(d->drv_handle, d, state, text); rc != 0)
    FPD_ERR("%s: Error returned by the fpd_drv_image_download_cb routine (rc = 0x%x)", node_location(), (unsigned)rc);
}

// Marks a message field as present, eight fields to a byte: bit 10 is mask 0x04 in byte 1. reply()
// zeroes the message first, so a field without its bit stays absent.
void set_bit(vexl_upgrade_device_done &m, int bit) { m.vexl_present[bit / 8] |= (uint8_t)(1u << (bit % 8)); }

void reply(flash_cb &cb, Result &r, uint64_t started_ms) {
  // Whole seconds, rounded down: 999 ms gives 0 and sends no message, 1999 ms is reported as 1.
  const uint64_t secs = (hostos_clock_mono_ms() - started_ms) / 1000;
  if (r.done && secs >= 1) {
    char text[128];
    snprintf(text, sizeof text, "Operation to %s finished in %d seconds", optics_fpga_op_name(cb.op), (int)secs);
    optics_fpd_capi_progress(&cb, text, 1, 1);
  }
  vexl_upgrade_device_done m;
  memset(&m, 0, sizeof m);
  m.device = cb.dev;
  m.status = (uint32_t)r.rc;
  m.cmd = cb.op;
  m.slot = cb.slot;
  for (int bit : {vexl_upgrade_device_done__bit_device, vexl_upgrade_device_done__bit_status,
                  vexl_upgrade_device_done__bit_cmd, vexl_upgrade_device_done__bit_slot})
    set_bit(m, bit);
  if (r.rc != 0) {
    // The message points into r rather than holding a copy, which works because r lives until
    // after the send.
    m.errmsg = r.err;
    set_bit(m, vexl_upgrade_device_done__bit_errmsg);
  }
  // Only codes 0 to 3 come as a main and backup pair. When the backup image is running, code 1
  // reports true and code 0 false; a device without an instance counts as running its main image.
  if (cb.dev <= 3) {
    const int inst = instance_of(cb.dev);
    const bool backup = inst >= 0 && optics_fpd_devs()->fpga_inst[inst].backup != 0;
    m.image_running = backup_code(cb.dev) ? backup : !backup;
    set_bit(m, vexl_upgrade_device_done__bit_image_running);
  }
  if (r.has_meta) {
    m.meta_first = r.meta[0];
    m.meta_second = r.meta[1];
    m.meta_third = r.meta[2];
    for (int bit : {vexl_upgrade_device_done__bit_meta_first, vexl_upgrade_device_done__bit_meta_second,
                    vexl_upgrade_device_done__bit_meta_third})
      set_bit(m, bit);
    // Programming also fills the three values, but it never asks for the flag and text, so those
    // two are sent for the metadata operation alone.
    if (cb.op == OPTICS_FLASH_OP_GET_METADATA) {
      m.meta_flag = r.meta_flag;
      m.meta_text = r.meta_text.data();
      set_bit(m, vexl_upgrade_device_done__bit_meta_flag);
      set_bit(m, vexl_upgrade_device_done__bit_meta_text);
    }
  }
  if (!r.flash_info.empty()) {
    m.flash_info = r.flash_info.data();
    set_bit(m, vexl_upgrade_device_done__bit_flash_info);
  }
  // With no client to answer, the finished message is dropped and only a trace remains.
  if (cb.client == nullptr) {
    FPD_ERR("CAPI client for %s no longer present to send reply message", node_location());
    return;
  }
  optics_srv_upgrade_device_done(static_cast<optics_srv_client_handle_t *>(cb.client), &m, 1, 0, cb.request_id);
}

// Counterpart of reply() for upgrade requests: the outcome goes to the driver's status callback
// and not to a client.
void finish_fpd(flash_cb &cb, const Result &r) {
  optics_fpd_data *d = cb.fpd;
  if (d == nullptr) return;
  // Done before the handle test, so the pending reset is recorded even when no driver is there to
  // be told.
  if (r.rc == 0 && d->cold_reset_needed != 0) d->pending_cold_reset = 1;
  if (d->drv_handle == 0) return;
  // An image already in flash, or one the platform judged needless, is a skipped upgrade, not a failed one.
  const uint32_t state = r.rc == 0 ? FPD_STATE_RLOAD_REQ
                         : (r.rc == 21 || r.rc == 30 || r.rc == 33 || r.rc == 34) ? FPD_STATE_UPGD_SKIP
                                                                                   : FPD_STATE_UPGD_FAIL;
  report_status(cb, state, r.rc == 0 ? "Programming Done" : r.err);
}

}  // namespace

extern "C" {

const char *optics_fpga_op_name(uint32_t op) {
  return op < sizeof kOpNames / sizeof kOpNames[0] ? kOpNames[op] : "unknown command";
}

const char *optics_fpd_dev_name(uint32_t slot, uint32_t dev) {
  // One buffer per thread: the returned name holds until the next call on the same thread, so two
  // names cannot be used in one print. Names are cut at 31 characters.
  static thread_local char name[32];
  // While an operation is active on the block, the block's own device code takes precedence over
  // the one passed in.
  const flash_cb *cb = optics_fpga_inst_get(slot, dev);
  const uint32_t code = cb != nullptr && cb->op != 0 ? cb->dev : dev;
  auto get_region = op<optics_pd_fpd_get_region_fn>(fpga_set(), kGetRegion);
  const optics_pd_flash_region *reg = get_region != nullptr ? get_region(code) : nullptr;
  if (reg != nullptr && reg->name != nullptr)
    snprintf(name, sizeof name, "%s", reg->name);
  else
    snprintf(name, sizeof name, "(Unknown Device %d)", (int)code);
  return name;
}

// May be called repeatedly: the first call clears tmp_file, and later ones return at once. Images
// that were not compressed never set it.
void optics_fpd_tmp_file_remove(flash_cb *cb) {
  if (cb == nullptr || cb->tmp_file == 0) return;
  FPD_TRACE("Removing temporary uncompressed FPD file: %s", cb->tmp_path);
  if (unlink(cb->tmp_path) != 0) FPD_ERR("Failed to remove uncompress FPD file %s: %s", cb->tmp_path, strerror(errno));
  free(cb->tmp_path);
  cb->tmp_path = nullptr;
  cb->tmp_file = 0;
}

// The outputs are written only on success. The caller then owns descriptor, mapping and any
// temporary file, and gives them back through unmap().
int optics_fpd_image_open(flash_cb *cb, int *fd_out, const uint8_t **map_out, uint64_t *len_out, char *err) {
  if (cb == nullptr || fd_out == nullptr || map_out == nullptr || len_out == nullptr || err == nullptr)
    return CERR_POSIX_EINVAL;
  const char *name = cb->image_path;
  // A link in the image directory is refused like a name that leaves it (the open below never follows one).
  if (!optics_fpd_image_name_ok(name)) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Invalid image file name: images are bare names in " OPTICS_FW_IMAGE_DIR);
    return CERR_POSIX_EINVAL;
  }
  const std::string path = std::string(OPTICS_FW_IMAGE_DIR "/") + name;
  FPD_TRACE("%s: Opening the %s image file: %s", node_location(), optics_fpd_dev_name(cb->slot, cb->dev), name);
  int fd = hostos_open_file(path.c_str(), O_RDONLY);
  if (fd < 0) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Failed to open '%s' (%s)", name, strerror(errno));
    return 5;
  }
  const size_t n = strlen(name);
  // The length test requires at least one character before the suffix, so a file named just ".gz"
  // is read as it is.
  if (n > 3 && strcmp(name + n - 3, ".gz") == 0) {
    const int plain = gunzip(*cb, fd, err);
    // The compressed file is closed whether or not unpacking worked. From here on fd is the
    // unpacked file, so the size limit below applies to the unpacked image.
    close(fd);
    if (plain < 0) return 5;
    fd = plain;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Not able to stat file '%s' (%s)", name, strerror(errno));
    unmap(*cb, fd, nullptr, 0);
    return 5;
  }
  // A size equal to the limit still passes. The message spells the limit out in words, so it has
  // to change together with the constant.
  if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size > OPTICS_FPD_MAX_IMAGE) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Image file '%s' %s", name,
             S_ISREG(st.st_mode) ? "is larger than 256 MiB" : "is not a regular file");
    unmap(*cb, fd, nullptr, 0);
    return 5;
  }
  // An empty file skips copy_image() and leaves errno unset, which is why the message tests the
  // size before it looks at errno.
  void *map = st.st_size > 0 ? copy_image(fd, (size_t)st.st_size) : MAP_FAILED;
  if (map == MAP_FAILED) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Not able to read file '%s' (%s)", name,
             st.st_size == 0 ? "empty file" : errno == EAGAIN ? "it changed while it was read" : strerror(errno));
    unmap(*cb, fd, nullptr, 0);
    return 5;
  }
  *fd_out = fd;
  *map_out = static_cast<const uint8_t *>(map);
  *len_out = (uint64_t)st.st_size;
  FPD_TRACE("%s: Size of input file is %u", node_location(), (unsigned)st.st_size);
  return 0;
}

// On success the caller owns *buf_out and releases it with free(). err must have room for
// OPTICS_FPD_ERR_SIZE bytes.
int optics_spi_flash_read(flash_cb *cb, uint8_t **buf_out, uint32_t *len_out, char *err) {
  const optics_pd_flash_region *reg = cb != nullptr ? region_of(*cb) : nullptr;
  if (reg == nullptr || buf_out == nullptr || len_out == nullptr) return CERR_POSIX_EINVAL;
  // At least one byte is requested, because calloc() may return null for 0 and that would look
  // like lack of memory.
  uint8_t *buf = static_cast<uint8_t *>(calloc(1, reg->size > 0 ? reg->size : 1));
  if (buf == nullptr) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "No memory for reading image");
    return 3;
  }
  // Goes in as the room available and comes back as the length the platform read. Without a read
  // hook it stays the region size and the buffer stays zero.
  uint32_t len = reg->size;
  if (auto read = op<optics_pd_fpd_flash_read_fn>(fpga_set(), kFlashRead)) {
    char rerr[256] = "";
    int status = 0;
    if (read(cb->dev, cb, reg->start, buf, &len, rerr, sizeof rerr, &status) != 0) {
      snprintf(err, OPTICS_FPD_ERR_SIZE, "SPI Flash image read failed for %d bytes on %s: %s", (int)reg->size,
               node_location(), rerr);
      free(buf);
      return 11;
    }
  }
  *buf_out = buf;
  *len_out = len;
  return 0;
}

// image points at the region's first byte, not at the start of the file. Returns 0 when equal, 1
// on a difference, 4 on a length mismatch, 3 without memory and 11 on a failed read.
int optics_fpd_image_compare(flash_cb *cb, uint32_t size, const uint8_t *image, char *err) {
  if (cb == nullptr || image == nullptr) return CERR_POSIX_EINVAL;
  const optics_pd_flash_region *reg = region_of(*cb);
  if (reg == nullptr) return CERR_POSIX_EINVAL;
  const char *name = optics_fpd_dev_name(cb->slot, cb->dev);
  FPD_TRACE("%s: %s image compare started", node_location(), name);
  if (size != reg->size) {
    snprintf(err, OPTICS_FPD_ERR_SIZE,
             "File size mismatch with what is programmed in SPI flash (file size = %d, image size = %d)", (int)size,
             (int)reg->size);
    return 4;
  }
  // A block at a time: each block read through the platform into one buffer that stays in the cache and compared
  // at once; the first difference ends the read. The read's progress still counts over the whole region.
  const uint32_t block = reg->size < kCompareBlock ? (reg->size > 0 ? reg->size : 1) : kCompareBlock;
  uint8_t *buf = static_cast<uint8_t *>(malloc(block));
  if (buf == nullptr) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "No memory for reading image");
    return 3;
  }
  auto read = op<optics_pd_fpd_flash_read_fn>(fpga_set(), kFlashRead);
  if (read == nullptr) memset(buf, 0, block);  // nothing to read: the flash compares as zeros
  ReadWindow &window = read_window();
  const ReadWindow outer = window;
  uint32_t at = 0;
  int rc = 0;
  bool differs = false;
  while (at < reg->size && !differs) {
    // The last block may be shorter: a region of 600 KiB is read as 256, 256 and 88 KiB.
    const uint32_t want = reg->size - at < block ? reg->size - at : block;
    uint32_t n = want;
    if (read != nullptr) {
      char rerr[256] = "";
      int status = 0;
      // Tells the progress code where this block lies in the whole region. The previous window is
      // put back right after the read, before its result is examined, so the error path restores
      // it too.
      window = ReadWindow{cb, at, reg->size};
      const int rrc = read(cb->dev, cb, reg->start + at, buf, &n, rerr, sizeof rerr, &status);
      window = outer;
      if (rrc != 0) {
        snprintf(err, OPTICS_FPD_ERR_SIZE, "SPI Flash image read failed for %d bytes on %s: %s", (int)reg->size,
                 node_location(), rerr);
        rc = 11;
        break;
      }
      // Keeps the comparison inside the block buffer if the platform reports more than was
      // requested.
      if (n > want) n = want;
    }
    if (n != 0 && memcmp(buf, image + at, n) != 0) {
      // memcmp() only says that the blocks differ; this scan finds the byte, and it stops within n
      // because a difference is known to exist.
      uint32_t i = 0;
      while (buf[i] == image[at + i]) ++i;
      snprintf(err, OPTICS_FPD_ERR_SIZE,
               "Image verification failed at offset 0x%x, flash value = 0x%x, image value = 0x%x, image size = %d",
               at + i, buf[i], image[at + i], (int)size);
      differs = true;
    }
    at += n;
    // Also ends the loop when nothing was read, which would otherwise repeat forever at the same
    // offset.
    if (n < want) break;  // the platform read short: the flash ends here
  }
  free(buf);
  if (rc != 0) return rc;
  if (differs) return 1;
  // The flash's length is what the platform read.
  if (at != size) {
    snprintf(err, OPTICS_FPD_ERR_SIZE,
             "File size mismatch with what is programmed in SPI flash (file size = %d, image size = %d)", (int)size,
             (int)at);
    return 4;
  }
  FPD_TRACE("%s: %s image compare successful", node_location(), name);
  return 0;
}

// cb->region must already be set, since the image check reads it. The open image is released on
// every path after a successful open.
int optics_fpd_flash_compare(flash_cb *cb, char *err, int dip_check) {
  if (cb == nullptr || err == nullptr) return CERR_POSIX_EINVAL;
  if (cb->image_path == nullptr) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "No %s image filename provided for comparing image",
             optics_fpd_dev_name(cb->slot, cb->dev));
    return 4;
  }
  int fd = -1;
  const uint8_t *map = nullptr;
  uint64_t len = 0;
  if (const int rc = optics_fpd_image_open(cb, &fd, &map, &len, err); rc != 0) return rc;
  // A local result, because region_in_image() reports through one; on failure its text is copied
  // to err and its code becomes rc.
  Result r;
  int rc = region_in_image(*cb, len, r) ? optics_fpd_image_compare(cb, region_of(*cb)->size, map + region_of(*cb)->start, err)
                                        : (snprintf(err, OPTICS_FPD_ERR_SIZE, "%s", r.err), r.rc);
  // Runs only for the compare variant that asks for it: any failure on a backup code with the
  // switch open is reported as 37.
  if (dip_check != 0 && rc != 0 && backup_code(cb->dev) && dip_open(cb->dev)) {
    snprintf(err, OPTICS_FPD_ERR_SIZE, "Flash is hardware protected: as DIP Switch is OPEN");
    rc = 37;
  }
  unmap(*cb, fd, map, len);
  return rc;
}

// The block belongs to this thread while op is nonzero. The order is region lookup, operation, one
// final report, then clearing the block.
void *optics_spi_flash_thread(void *arg) {
  auto *cb = static_cast<flash_cb *>(arg);
  if (cb == nullptr) return nullptr;
  FPD_TRACE("%s: OPTICS_DRIVER SPI Flash thread enter cmd-%s", node_location(), optics_fpga_op_name(cb->op));
  if (cb->fpd == nullptr) {
    optics_set_thread_name("FPD-Handler");
  } else {
    char name[40];
    snprintf(name, sizeof name, "Upg-%s", optics_fpd_dev_name(cb->slot, cb->dev));
    optics_set_thread_name(name);
  }
  const uint64_t started = hostos_clock_mono_ms();
  Result r;
  bool ready = true;
  // These two operations address the whole chip; the others need the device's region and end with
  // 18 when there is none.
  if (cb->op != OPTICS_FLASH_OP_SHOW_INFO && cb->op != OPTICS_FLASH_OP_DUMP_ALL) {
    if (auto get_region = op<optics_pd_fpd_get_region_fn>(fpga_set(), kGetRegion)) cb->region = get_region(cb->dev);
    if (cb->region == nullptr) {
      say(r, 18, "%s image not supported for SPI flash map for %s", optics_fpd_dev_name(cb->slot, cb->dev),
          node_location());
      ready = false;
    } else {
      FPD_TRACE("%s: %s address = 0x%x", node_location(), optics_fpd_dev_name(cb->slot, cb->dev), region_of(*cb)->start);
    }
  }
  if (ready) run(*cb, r);
  if (r.rc != 0) FPD_ERR("%s: %s", node_location(), r.err);
  // The result takes exactly one way out: a client message, or the upgrade record and its driver
  // callback.
  if (cb->fpd_request == 0)
    reply(*cb, r, started);
  else
    finish_fpd(*cb, r);
  // The request's fields are cleared before op, because once op is 0 another request may take the
  // block and fill them.
  cb->image_path = nullptr;
  cb->client = nullptr;
  cb->request_id = 0;
  FPD_TRACE("%s: OPTICS_DRIVER FPGA flash thread exit", node_location());
  // The release order makes the clearing above visible to a thread that reads op as 0 with acquire
  // order.
  __atomic_store_n(&cb->op, 0u, __ATOMIC_RELEASE);  // last: the block is idle again
  return nullptr;
}

}  // extern "C"
