/*
 * Turns trace buffers, raw file bytes and printed output into plain values a test can compare.
 * Reading by name and parsing bytes both go through one callback, which copies every record it is
 * handed into the caller's vector. Capturing printed output instead runs the whole show path with
 * a temporary file as its output. For damage tests the bytes of a file are read, edited, resealed
 * and then parsed or written back.
 */
#include "ltrace_test_util.h"

#include <string.h>

#include <stdio.h>

#include <fstream>
#include <iterator>

#include "hostos/ltrace/buffer_format.h"

namespace lttest {

Rec to_rec(const ltrace_show_record *r) {
  Rec x;
  x.id = r->id;
  x.nwords = r->nwords;
  x.strmask = r->strmask;
  x.pid = r->pid;
  x.ts = r->ts_ns;
  // Sized for the maximum, not for nwords, so that a test can index any word's text.
  x.strs.resize(LTRACE_MAX_WORDS);
  for (unsigned k = 0; k < LTRACE_MAX_WORDS; ++k) {
    // The mask counts only below nwords: with nwords 1 and mask 0x2, word 1 is kept as a number
    // and never followed as a pointer.
    if (k < r->nwords && (r->strmask & (1u << k)))
      x.strs[k] = reinterpret_cast<const char *>((uintptr_t)r->words[k]);
    else
      x.words[k] = r->words[k];
  }
  return x;
}

static int collect(const ltrace_show_record *r, void *ctx) {
  static_cast<std::vector<Rec> *>(ctx)->push_back(to_rec(r));
  return 0;
}

std::vector<Rec> records(const char *name, int *rc) {
  std::vector<Rec> out;
  int r = ltrace_ctl_records(name, collect, &out);
  if (rc) *rc = r;
  return out;
}

std::vector<Rec> parse(const std::vector<unsigned char> &bytes, int *rc, size_t *damaged) {
  std::vector<Rec> out;
  *rc = ltrace_ctl_parse(bytes.data(), bytes.size(), collect, &out, damaged);
  return out;
}

std::string show(const std::vector<std::string> &args, const char *own, ltrace_show_filter_cb filter,
                 ltrace_show_decode_cb decode, const std::vector<const char *> &names, int *rc) {
  // ltrace_show takes a writable argv, so it gets pointers into a local copy; the vector must not
  // grow once they are taken.
  std::vector<std::string> a = args;
  std::vector<char *> argv;
  for (auto &s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<const char *> list = names;
  list.push_back(nullptr);
  FILE *f = tmpfile();
  ltrace_ctl_set_output(f);
  *rc = ltrace_show((int)a.size(), argv.data(), own, filter, decode, list.data());
  // Detach the output before fclose, or the library would keep a closed stream for the next call.
  ltrace_ctl_set_output(nullptr);
  std::string text;
  rewind(f);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

int test_decode(const ltrace_show_record *r, void *, char *out, int size) {
  const uint32_t point = (uint32_t)r->id;
  if (point >= 1000) return -1;
  std::string s = "P" + std::to_string(point);
  const unsigned count = LTRACE_ID_COUNT(r->id);
  const uint64_t mask = LTRACE_ID_STRMASK(r->id);
  for (unsigned k = 0; k < count && k < LTRACE_MAX_WORDS; ++k) {
    s += k ? "," : " ";
    if (mask & (1ull << k)) {
      s += "s=";
      s += reinterpret_cast<const char *>((uintptr_t)r->words[k]);
    } else {
      char w[24];
      // Numbers print in hex without a prefix: 101 gives "65". 16 digits and the NUL fit in w.
      snprintf(w, sizeof w, "%llx", (unsigned long long)r->words[k]);
      s += w;
    }
  }
  snprintf(out, (size_t)size, "%s", s.c_str());
  return 0;
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

std::string buffer_path(const char *name) {
  char p[4096];
  if (ltrace_ctl_buffer_path(name, p, sizeof p) != 0) return "";
  return p;
}

size_t slot_offset(const std::vector<unsigned char> &bytes, size_t i) {
  hostos::ltrace::FileHeader hdr;
  memcpy(&hdr, bytes.data(), sizeof hdr);
  return hostos::ltrace::kHeaderSize + i * hdr.slot_size;
}

void reseal_slot(std::vector<unsigned char> &bytes, size_t i) {
  hostos::ltrace::FileHeader hdr;
  memcpy(&hdr, bytes.data(), sizeof hdr);
  hostos::ltrace::Slot s;
  const size_t off = slot_offset(bytes, i);
  memcpy(&s, bytes.data() + off, sizeof s);
  // Clamped so that a forged strbytes cannot carry the check past the string room.
  const size_t used = s.strbytes > hdr.str_size ? hdr.str_size : s.strbytes;
  s.check = hostos::ltrace::slot_check(bytes.data() + off, s.commit, used);
  memcpy(bytes.data() + off, &s, sizeof s);
}

}  // namespace lttest
