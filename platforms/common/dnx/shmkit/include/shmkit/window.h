// The restart-safe window of an NPU agent: one process owns it at a time; it is mapped at its table address; a
// window found built is checked before any stored address is followed and re-attached, and one that cannot be
// used (a file the window service refuses, or a region whose check fails) is moved aside loudly and built afresh.
// The window knows none of its regions: each domain of the agent registers its region's rows, and start-up hands
// the engine one table of them.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace shmkit {

// One region of a window, in the agent's table. A hook left null is skipped. Each answers 0 or the code of the
// step that failed.
struct region {
  const char *name;
  uint32_t (*build)(void);    // a fresh window: make the region (rows run in table order)
  uint32_t (*check)(void);    // a built window found at start, before any row restores: read and follow nothing
                              // the check has not proved (window::damaged keeps the reason)
  uint32_t (*restore)(void);  // every check passed: repair what a killed step left, re-install process state
  uint32_t (*ready)(void);    // built or re-attached: bind process globals; a failure fails the start
};

// What the engine tells the agent, for its own prints and trace points.
enum class window_step {
  platform_info_failed,  // a: the service's code
  mapping,               // a: the table address, b: the largest size
  open_failed,           // a: the service's code
  lock_failed,           // a: the service's code
  building,              // an unbuilt, fresh or set-aside window is about to be emptied and built
  reset_failed,          // a: the window id
  build_failed,          // a: the failing row's code
  unlock_failed,         // a: the window id, b: the service's code
  close_failed,          // a: the window id, b: the service's code
  started,               // a: the window id
};

struct window_spec {
  const char *name;    // the window's name in the platform's table
  const char *agent;   // prefix of the lines on standard error
  size_t header_size;  // the agent's header at the start of the window
  // The header's built mark: set only once every row built, so a start killed mid-build finds the window unbuilt.
  bool (*is_built)(const void *header);
  void (*mark_built)(void *header);
  // The agent's pointer to the header follows the window: the header once open, null once closed.
  void (*bind)(void *header);
  void (*step)(window_step s, uint64_t a, uint64_t b);
  // A window moved aside, or one that could not be: the agent's record at error severity or above (kind is the
  // agent's own fault kind).
  void (*record)(int kind, const char *text);
  // Another instance owns the window: the agent's record (the text names the holder).
  void (*not_owner)(const char *text);
  int refused_kind;        // kind of a file the window service refuses, and of a re-attach failing without a reason
  uint32_t no_header;      // the agent's code for a window opened without its header
};

class window {
 public:
  explicit constexpr window(const window_spec &spec) : spec_(spec) {}
  window(const window &) = delete;
  window &operator=(const window &) = delete;

  // Owns, opens, checks and re-attaches or builds the window, then runs every row's ready hook and unlocks it.
  // *reattached says whether the window found was re-attached. On failure the window is closed and disowned.
  uint32_t start(const region *rows, size_t count, bool *reattached);
  void *header() const { return header_; }
  uint32_t id() const { return id_; }
  // The window's heap: 0, or the service's code; a zeroed block.
  int malloc(size_t size, void **out) const;
  int free(void *block) const;
  // The first reason this start found why the stored window cannot be re-attached; always answers `code`.
  uint32_t damaged(uint32_t code, int kind, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
  // Closes the window in this process and gives up ownership (the window itself stays). Test reset too.
  void forget();
  // An address a check finds stored: a live block of the window with room for `need` bytes, or null where
  // `nullable` says the region makes the part again.
  static bool stored_block(const void *p, size_t need, bool nullable);

 private:
  struct fault {
    bool set;
    int kind;
    char text[256];
  };
  uint32_t open();
  void close();
  uint32_t fail(uint32_t err);
  uint32_t set_aside(int kind, const char *why);
  uint32_t attach(const region *rows, size_t count, bool *reattached);
  uint32_t reattach(const region *rows, size_t count);
  uint32_t build(const region *rows, size_t count);

  const window_spec &spec_;
  void *header_ = nullptr;
  uint32_t id_ = 0;
  fault fault_{};
};

}  // namespace shmkit
