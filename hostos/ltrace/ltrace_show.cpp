// The trace-show library: reads buffer files (outside bytes: every field is checked before use), merges their
// records by time and prints them through the caller's decoder.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostos/common/c_entry.h"
#include "hostos/ltrace/buffer_format.h"
#include "hostos/ltrace/getopt_state.h"
#include "hostos/ltrace/ltrace.h"
#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/ltrace/ltrace_internal.h"
#include "hostos/rundir/rundir.h"

using namespace hostos::ltrace;

namespace {

constexpr const char kCommonOptions[] = "f:i:n:t";
constexpr const char kCommonUsage[] =
    "  -f FILE      also show the trace buffer file FILE (a copy taken off a card); up to 32 times\n"
    "  -i LOCATION  the line card whose buffers are shown\n"
    "  -n COUNT     only the last COUNT records\n"
    "  -t           each line prefixed with the record's time\n";
constexpr size_t kMaxFiles = 32;
constexpr size_t kMaxFile = kHeaderSize + (size_t)kMaxSlots * (kSlotFixed + kMaxStr);
constexpr int kOutSize = 4096;

std::atomic<FILE *> g_out{nullptr};

struct Entry {
  uint64_t seq;
  uint64_t ts;
  size_t off;  // of the slot in the data
};

// A record handed to the callbacks, with room for its texts right behind it.
struct RecordCopy {
  ltrace_show_record rec;
  char texts[kMaxStr + 1];
};

struct Buffer {
  std::vector<unsigned char> data;
};

// What scan() found besides the good slots.
struct ScanInfo {
  size_t damaged = 0;
  uint32_t present = 0;  // whole slots in the bytes
  uint32_t nslots = 0;   // slots of the header's geometry
  bool cut() const { return present < nslots; }
};

// The texts a slot must carry: the words below the id's count that the id marks. Decoders pass exactly those to
// "%s", so a slot that disagrees would hand them a number as an address.
uint8_t promised_texts(uint64_t id) {
  const unsigned counted = std::min(LTRACE_ID_COUNT(id), (unsigned)LTRACE_MAX_WORDS);
  return (uint8_t)(LTRACE_ID_STRMASK(id) & ((1u << counted) - 1u));
}

// Checks the header and every whole slot; collects the good slots in sequence order. Bytes cut short of the
// header's geometry still give their whole slots (info.cut()).
int scan(const unsigned char *data, size_t len, std::vector<Entry> &out, ScanInfo &info) {
  size_t bad = 0;
  info = ScanInfo{};
  if (!data || len < kHeaderSize) return EBADMSG;
  FileHeader h;
  std::memcpy(&h, data, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kVersion || h.header_size != kHeaderSize ||
      h.check != header_check(data))
    return EBADMSG;
  if (h.str_size < kMinStr || h.str_size > kMaxStr || h.str_size % 8 != 0 || h.slot_size != kSlotFixed + h.str_size ||
      h.nslots == 0 || h.nslots > kMaxSlots)
    return EBADMSG;
  const size_t whole = (len - kHeaderSize) / h.slot_size;
  info.nslots = h.nslots;
  info.present = whole < h.nslots ? (uint32_t)whole : h.nslots;

  for (uint32_t i = 0; i < info.present; ++i) {
    const size_t off = kHeaderSize + (size_t)i * h.slot_size;
    const unsigned char *p = data + off;
    Slot s;
    std::memcpy(&s, p, sizeof s);
    if (s.commit == 0) continue;  // never written, or a write in progress
    const uint64_t seq = s.commit - 1;
    bool ok = seq % h.nslots == i && s.nwords <= 7 && s.strbytes <= h.str_size &&
              (s.strmask & ~((1u << s.nwords) - 1u)) == 0 && s.strmask == promised_texts(s.id) &&
              s.check == slot_check(p, s.commit, s.strbytes);
    for (unsigned k = 0; ok && k < s.nwords; ++k) {
      if (!(s.strmask & (1u << k))) continue;
      const uint64_t at = s.words[k];
      ok = at < s.strbytes && std::memchr(p + kSlotFixed + at, 0, s.strbytes - at) != nullptr;
    }
    if (!ok) {
      ++bad;
      continue;
    }
    out.push_back(Entry{seq, s.ts_ns, off});
  }
  std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) { return a.seq < b.seq; });
  info.damaged = bad;
  return 0;
}

// Builds the record of a slot that scan() accepted: texts copied behind it and their words pointed at them.
void materialize(const unsigned char *data, const Entry &e, uint16_t buffer, RecordCopy &rc) {
  const unsigned char *p = data + e.off;
  Slot s;
  std::memcpy(&s, p, sizeof s);
  rc.rec = ltrace_show_record{};
  rc.rec.ts_ns = s.ts_ns;
  rc.rec.seq = e.seq;
  rc.rec.id = s.id;
  rc.rec.buffer = buffer;
  rc.rec.nwords = s.nwords;
  rc.rec.strmask = s.strmask;
  rc.rec.pid = s.pid;
  std::memcpy(rc.rec.words, s.words, sizeof s.words);
  std::memcpy(rc.texts, p + kSlotFixed, s.strbytes);
  rc.texts[s.strbytes] = '\0';
  for (unsigned k = 0; k < s.nwords; ++k)
    if (s.strmask & (1u << k)) rc.rec.words[k] = (uint64_t)(uintptr_t)(rc.texts + s.words[k]);
}

// Reads an open buffer file. `whole`: the file must be regular and no larger than a trace buffer can be (a file
// the user names); otherwise what is past the largest buffer is left unread.
int read_open_file(int fd, Buffer &b, bool whole) {
  hostos::c_entry_undo close_fd([fd] { close(fd); });  // out of memory the descriptor is not left open
  struct stat st;
  int rc = 0;
  if (fstat(fd, &st) != 0) {
    rc = errno;
  } else if (!S_ISREG(st.st_mode)) {
    rc = EPERM;
  } else if (whole && (uint64_t)st.st_size > kMaxFile) {
    rc = EFBIG;
  } else {
    const size_t want = std::min((size_t)st.st_size, kMaxFile);
    b.data.resize(want);
    size_t got = 0;
    while (got < want) {
      ssize_t n = pread(fd, b.data.data() + got, want - got, (off_t)got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) rc = errno;
      if (n <= 0) break;
      got += (size_t)n;
    }
    b.data.resize(got);
  }
  close_fd.done();
  close(fd);
  return rc;
}

int read_buffer(const char *name, Buffer &b) {
  if (!valid_name(name)) return EINVAL;
  const std::string platform_path = std::string(kDir) + name;
  // O_NONBLOCK: a FIFO planted under the name must not block us (the open is then refused as not a file).
  int fd = hostos_open_file(platform_path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? ENOENT : (errno ? errno : EIO);
  return read_open_file(fd, b, false);
}

// A buffer file the user names: opened as given, never blocking on a FIFO or a device.
int read_user_file(const char *path, Buffer &b) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno ? errno : EIO;
  return read_open_file(fd, b, true);
}

bool valid_location(const char *loc) {
  size_t n = strlen(loc);
  if (n == 0 || n > 63) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = loc[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-'))
      return false;
  }
  return true;
}

struct ShowOptions {
  bool timestamps = false;
  uint64_t last = 0;  // 0: all
  std::vector<const char *> files;
};

// The common options plus the caller's letters; values of the caller's options are skipped, not parsed.
int parse_options(int argc, char *const argv[], const char *own, ShowOptions &o) {
  std::string optstring = ":";
  optstring += kCommonOptions;
  if (own) {
    while (*own == '+' || *own == '-' || *own == ':') ++own;  // a prefix would change the meaning of ours
    optstring += own;
  }
  OptState st;
  st.opterr = false;
  int c;
  while ((c = next_option(st, argc, argv, optstring.c_str())) != -1) {
    switch (c) {
      case 'f':
        if (o.files.size() == kMaxFiles) {
          fprintf(stderr, "ltrace_show: more than %zu -f files\n", kMaxFiles);
          return EINVAL;
        }
        o.files.push_back(st.optarg);
        break;
      case 'i':
        if (!valid_location(st.optarg)) {
          fprintf(stderr, "ltrace_show: bad location '%s'\n", st.optarg);
          return EINVAL;
        }
        break;
      case 'n': {
        char *end = nullptr;
        errno = 0;
        unsigned long long v = strtoull(st.optarg, &end, 10);
        if (errno != 0 || end == st.optarg || *end != '\0' || v == 0 || st.optarg[0] == '-') {
          fprintf(stderr, "ltrace_show: bad record count '%s'\n", st.optarg);
          return EINVAL;
        }
        o.last = v;
        break;
      }
      case 't':
        o.timestamps = true;
        break;
      case ':':
        if (st.optopt == 'f' || st.optopt == 'i' || st.optopt == 'n') {
          fprintf(stderr, "ltrace_show: option -%c needs a value\n", st.optopt);
          return EINVAL;
        }
        break;
      default:
        break;  // the caller's own letters, and letters nobody knows (the caller has had its say on those)
    }
  }
  return 0;
}

// The printers answer false when the stream refused a write.
bool print_time(FILE *out, uint64_t ns) {
  time_t secs = (time_t)(ns / 1000000000ull);
  struct tm tm;
  char buf[32] = "";
  if (localtime_r(&secs, &tm)) strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return fprintf(out, "%s.%06u ", buf, (unsigned)(ns % 1000000000ull / 1000u)) >= 0;
}

bool print_raw(FILE *out, const char *name, const ltrace_show_record &r) {
  if (fprintf(out, "%s: id 0x%016llx", name, (unsigned long long)r.id) < 0) return false;
  for (unsigned k = 0; k < r.nwords; ++k) {
    int n;
    if (r.strmask & (1u << k))
      n = fprintf(out, " \"%s\"", reinterpret_cast<const char *>((uintptr_t)r.words[k]));
    else
      n = fprintf(out, " 0x%llx", (unsigned long long)r.words[k]);
    if (n < 0) return false;
  }
  return fputc('\n', out) != EOF;
}

// The line of one record: false when the stream refused it.
bool print_record(FILE *out, bool timestamps, const char *name, const ltrace_show_record &r, int decoded,
                  const char *text) {
  if (decoded != 0) return (!timestamps || print_time(out, r.ts_ns)) && print_raw(out, name, r);
  if (text[0] == '\0') return true;  // decoded to nothing: nothing to show
  if (timestamps && !print_time(out, r.ts_ns)) return false;
  if (fputs(text, out) == EOF) return false;
  return text[strlen(text) - 1] == '\n' || fputc('\n', out) != EOF;
}

void report_unreadable(const char *name, int r, bool file) {
  if (r == ENOENT && !file)
    fprintf(stderr, "ltrace_show: no trace buffer '%s'\n", name);
  else if (r == ENOENT)
    fprintf(stderr, "ltrace_show: no file '%s'\n", name);
  else if (r == EBADMSG)
    fprintf(stderr, "ltrace_show: '%s' is not a trace buffer\n", name);
  else if (r == EPERM && file)
    fprintf(stderr, "ltrace_show: '%s' is not a regular file\n", name);
  else if (r == EFBIG)
    fprintf(stderr, "ltrace_show: '%s' is larger than any trace buffer\n", name);
  else
    fprintf(stderr, "ltrace_show: cannot read '%s': %s\n", name, strerror(r));
}

}  // namespace

namespace {
int parse(const void *data, size_t len, ltrace_ctl_record_cb cb, void *ctx, size_t *damaged);
int show(int argc, char *const argv[], const char *own_opts, ltrace_show_filter_cb filter,
         ltrace_show_decode_cb decode, const char *const names[]);
}  // namespace

extern "C" {

const char *ltrace_options(void) {
  return hostos::ltrace::control().enter(HOSTOS_LTRACE_OP_OPTIONS) ? nullptr : kCommonOptions;
}

const char *ltrace_options_usage(void) { return kCommonUsage; }

// Out of memory these calls answer ENOMEM before anything is handed on or printed: the records are gathered and
// the output buffers made first.
int ltrace_ctl_parse(const void *data, size_t len, ltrace_ctl_record_cb cb, void *ctx, size_t *damaged) {
  return hostos::c_entry([&]() -> int { return parse(data, len, cb, ctx, damaged); });
}

}  // extern "C"

namespace {

int parse(const void *data, size_t len, ltrace_ctl_record_cb cb, void *ctx, size_t *damaged) {
  std::vector<Entry> entries;
  const auto *bytes = static_cast<const unsigned char *>(data);
  ScanInfo info;
  int rc = scan(bytes, len, entries, info);
  if (damaged) *damaged = info.damaged;
  if (rc != 0) return rc;
  auto copy = std::make_unique<RecordCopy>();
  for (const Entry &e : entries) {
    materialize(bytes, e, 0, *copy);
    if (cb && cb(&copy->rec, ctx) != 0) break;
  }
  return info.cut() ? EBADMSG : 0;
}

}  // namespace

extern "C" {

int ltrace_ctl_records(const char *name, ltrace_ctl_record_cb cb, void *ctx) {
  return hostos::c_entry([&]() -> int {
    Buffer b;
    int rc = read_buffer(name, b);
    if (rc != 0) return rc;
    return parse(b.data.data(), b.data.size(), cb, ctx, nullptr);
  });
}

void ltrace_ctl_set_output(FILE *out) { g_out.store(out); }

int ltrace_show(int argc, char *const argv[], const char *own_opts, ltrace_show_filter_cb filter,
                ltrace_show_decode_cb decode, const char *const names[]) {
  return hostos::c_entry([&]() -> int {
    hostos::ltrace::show_call call;
    call.own_given = own_opts != nullptr;
    if (own_opts) call.own = own_opts;
    for (size_t i = 0; names && names[i]; ++i) call.names.emplace_back(names[i]);
    hostos::ltrace::show_calls().note(0, call);
    if (auto err = hostos::ltrace::control().enter(HOSTOS_LTRACE_OP_SHOW)) return *err;
    if (!decode) return EINVAL;
    return show(argc, argv, own_opts, filter, decode, names);
  });
}

size_t ltrace_ctl_show_count(void) { return hostos::ltrace::show_calls().size(); }

int ltrace_ctl_show_call(size_t i, const char **own, const char **names, size_t max, size_t *nnames) {
  return hostos::c_entry([&]() -> int {
    // The texts handed out live here until this thread asks again.
    thread_local hostos::ltrace::show_call held;
    auto call = hostos::ltrace::show_calls().at(i);
    if (!call) return ENOENT;
    held = std::move(*call);
    if (own) *own = held.own_given ? held.own.c_str() : nullptr;
    for (size_t k = 0; names && k < max && k < held.names.size(); ++k) names[k] = held.names[k].c_str();
    if (nnames) *nnames = held.names.size();
    return 0;
  });
}

}  // extern "C"

namespace {

// The sources of one show: the named buffers of the run directory, then the user's files.
struct Source {
  const char *name;
  bool file;
};

int show(int argc, char *const argv[], const char *own_opts, ltrace_show_filter_cb filter,
         ltrace_show_decode_cb decode, const char *const names[]) {
  ShowOptions opts;
  int rc = parse_options(argc, argv, own_opts, opts);
  if (rc != 0) return rc;

  FILE *out = g_out.load();
  if (!out) out = stdout;

  std::vector<Source> sources;
  for (size_t i = 0; names && names[i] && i < 0xffff - kMaxFiles; ++i) sources.push_back(Source{names[i], false});
  for (const char *f : opts.files) sources.push_back(Source{f, true});

  std::vector<Buffer> buffers;
  std::vector<const char *> buffer_names;
  struct Item {
    Entry e;
    uint16_t buffer;
  };
  std::vector<Item> items;
  for (const Source &src : sources) {
    Buffer b;
    int r = src.file ? read_user_file(src.name, b) : read_buffer(src.name, b);
    std::vector<Entry> entries;
    ScanInfo info;
    if (r == 0) r = scan(b.data.data(), b.data.size(), entries, info);
    if (r != 0) {
      report_unreadable(src.name, r, src.file);
      if (rc == 0) rc = r;
      continue;
    }
    if (info.damaged) fprintf(stderr, "ltrace_show: '%s': %zu damaged records skipped\n", src.name, info.damaged);
    if (info.cut()) {
      fprintf(stderr, "ltrace_show: '%s': cut short, %u of %u slots present\n", src.name, info.present, info.nslots);
      if (rc == 0) rc = EBADMSG;
    }
    const auto index = (uint16_t)buffers.size();
    for (const Entry &e : entries) items.push_back(Item{e, index});
    buffers.push_back(std::move(b));
    buffer_names.push_back(src.name);
  }

  // (buffer, seq) is unique, so this order is total: a plain sort, which (unlike a stable one) needs no buffer
  // that it would quietly do without when memory is short.
  std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
    if (a.e.ts != b.e.ts) return a.e.ts < b.e.ts;
    if (a.buffer != b.buffer) return a.buffer < b.buffer;
    return a.e.seq < b.e.seq;
  });
  size_t first = 0;
  if (opts.last && opts.last < items.size()) first = items.size() - (size_t)opts.last;

  auto copy = std::make_unique<RecordCopy>();
  std::vector<char> text(kOutSize);
  bool written = true;
  for (size_t i = first; written && i < items.size(); ++i) {
    const Item &it = items[i];
    materialize(buffers[it.buffer].data.data(), it.e, it.buffer, *copy);
    if (filter && filter(&copy->rec) != 0) continue;
    const char *name = buffer_names[it.buffer];
    text[0] = '\0';
    int d = decode(&copy->rec, const_cast<char *>(name), text.data(), kOutSize);
    text[kOutSize - 1] = '\0';
    written = print_record(out, opts.timestamps, name, copy->rec, d, text.data());
  }
  if (written) written = fflush(out) != EOF;
  if (!written) {
    // Lines are lost: that outweighs whatever else went wrong.
    fprintf(stderr, "ltrace_show: write error: %s\n", strerror(errno));
    rc = EIO;
  }
  return rc;
}

}  // namespace
