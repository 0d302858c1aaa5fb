// Packet-path host stand-in, the command side: the show-output formatter, the show buffer the handlers fill, and
// the parser trees plug-ins add, walked word by word.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/sim/spp/spp_ctl.h"
#include "hostos/sim/spp/spp_internal.h"

namespace {

// A formatted text carries its length and room just before its first byte.
struct text_head {
  // Bytes of text without the closing NUL; cap below counts the room for text with the NUL, but
  // not this header.
  size_t len;
  size_t cap;
};

// Only for a pointer that format returned: any other has no header in front of it, and both format
// and hostos_spp_command would then use or free foreign memory.
text_head *head_of(char *s) { return reinterpret_cast<text_head *>(s) - 1; }

struct cli_state {
  std::mutex mu;
  std::vector<const spp_parse_node *> trees;
};

cli_state &cs() {
  static auto *s = new cli_state;
  return *s;
}

// Command handlers run on the thread that runs the command: the show buffer is that thread's.
thread_local char *t_retval = nullptr;

int add_tree(const spp_parse_node *tree) {
  if (tree == nullptr) return EINVAL;
  std::lock_guard l(cs().mu);
  cs().trees.push_back(tree);
  return 0;
}
char *ui_get() { return t_retval; }
void ui_set(char *s) { t_retval = s; }

// Base 0 lets the prefix choose: "0x10" gives 16 and "010" gives 8. A sign is refused first
// because strtoull accepts "-1" and wraps it; 4294967296 fails the 32-bit limit.
bool parse_number(const std::string &w, uint64_t &out) {
  if (w.empty() || w[0] == '-' || w[0] == '+') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(w.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > UINT32_MAX) return false;
  out = v;
  return true;
}

// Walks from node over words[at...]: the action that ends the command, with the numbers met on the way.
spp_cmd_fn walk(const spp_parse_node *node, const std::vector<std::string> &words, size_t at, spp_parse_args &args,
                int depth) {
  // depth grows by one per matched word, so a command of more than 63 words matches nothing.
  for (; node != nullptr && depth < 64; node = node->alt) {
    if (node->kind == SPP_PARSE_ACTION) {
      if (at == words.size() && node->action != nullptr) return node->action;
      continue;
    }
    if (at == words.size()) continue;
    // Each alternative collects numbers in its own copy, so a branch that matches a number and
    // fails later leaves nothing in args.
    spp_parse_args tried = args;
    if (node->kind == SPP_PARSE_KEYWORD) {
      if (node->text == nullptr || words[at] != node->text) continue;
    } else if (node->kind == SPP_PARSE_NUMBER) {
      uint64_t v;
      if (!parse_number(words[at], v) || tried.n_args == SPP_PARSE_ARGS_MAX) continue;
      tried.args[tried.n_args++] = v;
    } else {
      continue;
    }
    if (spp_cmd_fn fn = walk(node->next, words, at + 1, tried, depth + 1)) {
      args = tried;
      return fn;
    }
  }
  return nullptr;
}

}  // namespace

namespace hostos::sim {

void *spp_parser_add_entry() { return reinterpret_cast<void *>(&add_tree); }
void *spp_ui_get_entry() { return reinterpret_cast<void *>(&ui_get); }
void *spp_ui_set_entry() { return reinterpret_cast<void *>(&ui_set); }

// Drops only the pointers; the nodes are not freed here.
void spp_cli_reset() {
  std::lock_guard l(cs().mu);
  cs().trees.clear();
}

}  // namespace hostos::sim

extern "C" {

char *format(char *s, const char *fmt, ...) {
  if (fmt == nullptr) return s;
  va_list ap;
  va_start(ap, fmt);
  va_list again;
  // The measuring pass uses up ap, so the writing pass needs its own copy of the arguments.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  text_head *h = s != nullptr ? head_of(s) : nullptr;
  const size_t len = h != nullptr ? h->len : 0;
  if (n < 0) {
    va_end(again);
    return s;
  }
  const size_t need = len + static_cast<size_t>(n) + 1;
  if (h == nullptr || need > h->cap) {
    // A first text of 10 characters needs 11 bytes and gets 256. With 250 in place, 20 more need
    // 271, so the room becomes 542.
    const size_t cap = need < 256 ? 256 : need * 2;
    auto *grown = static_cast<text_head *>(std::realloc(h, sizeof(text_head) + cap));
    if (grown == nullptr) {
      // A failed realloc keeps the old block. It is freed here, so the caller's s is dead once
      // NULL comes back.
      va_end(again);
      std::free(h);
      return nullptr;
    }
    h = grown;
    h->cap = cap;
    h->len = len;
  }
  char *text = reinterpret_cast<char *>(h + 1);
  // Starts on the old NUL, which is how repeated calls append to one text.
  std::vsnprintf(text + len, static_cast<size_t>(n) + 1, fmt, again);
  va_end(again);
  h->len = len + static_cast<size_t>(n);
  return text;
}

char *hostos_spp_command(const char *line) {
  if (line == nullptr) return nullptr;
  std::vector<std::string> words;
  std::string w;
  // The NUL passes through the loop body too, so the last word is stored before the break; runs of
  // spaces yield no empty words.
  for (const char *p = line;; p++) {
    if (*p == ' ' || *p == '\0') {
      if (!w.empty()) words.push_back(w);
      w.clear();
      if (*p == '\0') break;
    } else {
      w.push_back(*p);
    }
  }
  // Works on a copy so that no lock is held while the handler runs.
  std::vector<const spp_parse_node *> trees;
  {
    std::lock_guard l(cs().mu);
    trees = cs().trees;
  }
  for (const spp_parse_node *tree : trees) {
    spp_parse_args args{};
    spp_cmd_fn fn = walk(tree, words, 0, args, 0);
    if (fn == nullptr) continue;
    t_retval = nullptr;
    fn(&args);
    char *text = t_retval;
    t_retval = nullptr;
    // The text sits behind its header and cannot be passed to free() itself, so the caller gets a
    // plain copy.
    char *out = strdup(text != nullptr ? text : "");
    if (text != nullptr) std::free(head_of(text));
    return out;
  }
  return nullptr;
}

}  // extern "C"
