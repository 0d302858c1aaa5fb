// The MAC event log: a search tree of MACs, each with a short history of its events, one long history for events
// without a MAC, eviction of MACs the PI side deleted, and text dumps into the run directory.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <search.h>
#include <unistd.h>

#include "hostos/cerr/cerr.h"
#include "hostos/common/c_entry.h"
#include "hostos/queue/queue.h"
#include "hostos/rundir/rundir.h"
#include "engine_mac_internal.h"

namespace {

// Passed to queue_init as the maximum of a MAC's history, so append drops the oldest event once
// seven are held.
constexpr uint32_t kMacHistory = 7;
// All events without a MAC share the one node of kZeroMac, so this limit covers them together
// rather than per source.
constexpr uint32_t kGenericHistory = 1000;
// Checked by make_room on the per-MAC insert path only. The node for events without a MAC is added
// without that check but still counts.
constexpr uint32_t kMaxMacs = 129000;
// A dump never grows a file past this.
constexpr uint64_t kDumpCap = 256ull << 20;

constexpr const char *kDumpAll = "/tmp/mac_log.txt";
constexpr const char *kDumpOne = "/tmp/mac_log_single_mac_events.txt";
constexpr const char *kDumpGeneric = "/tmp/mac_log_generic_events.txt";

// The link has to stay the first member: append hands the queue the element's own address, and
// what comes back is cast to history_elem or passed to free as it is.
struct history_elem {
  queue_link link;
  l2fib::mac_log_entry entry;
};

}  // namespace

// One MAC of the log (the tree's key and node data): the MAC first, so the tree compares it directly.
struct mac_event_log_node {
  uint8_t mac[6];
  queue_type history;
};

#pragma GCC visibility push(default)
extern "C" {
// Each tree node holds a pointer to a heap-allocated mac_event_log_node, which free_node releases
// together with its history.
void *mac_event_log_rootp = nullptr;
// Holds pointers to separately allocated uint64_t keys, not to log nodes. A key goes in when a PI
// delete is logged and comes out when a different event arrives for a MAC already in the log.
void *mac_event_delete_rootp = nullptr;
uint32_t mac_event_log_count = 0;
uint32_t mac_log_index = 0;
// The walker's output stream. twalk passes no user argument, so display_all hands over the stream
// and the running index through globals.
FILE *fp = nullptr;
}
#pragma GCC visibility pop

extern "C" {
__attribute__((visibility("default"))) int mac_event_log_compare(const void *a, const void *b);
__attribute__((visibility("default"))) int mac_event_log_compare_for_dtree(const void *a, const void *b);
}

namespace {

constexpr uint8_t kZeroMac[6] = {};

// Indexed by event code, so the order is fixed. Codes 11 to 16 have no name and keep null
// placeholders, without which code 17, the PD to PI update, would shift.
const char *const kEventNames[] = {
    "MACT_DELETE_AGED_OUT_HW_TO_PD",       "MACT_INSERT_EVENT_HW_TO_PD",
    "MACT_REFRESH_AGE_TIMER_HW_TO_PD",     "MACT_NEW_LEARN_EV_HW_TO_PD",
    "MACT_RESERVED_1_HW_TO_PD",            "MACT_ACK_EVENT_HW_TO_PD",
    "MACT_TRANSPLANT_HW_TO_PD",            "MACT_RESERVED_2_HW_TO_PD",
    "L2FIB_ACTION_CREATE_PI_TO_PD",        "L2FIB_ACTION_MODIFY_PI_TO_PD",
    "L2FIB_ACTION_DELETE_PI_TO_PD",        nullptr,
    nullptr,                               nullptr,
    nullptr,                               nullptr,
    nullptr,                               "L2FIB_MAC_OP_HW_MAC_UPDATE_PD_TO_PI",
    "L2FIB_MAC_OP_HW_MAC_DELETE_PD_TO_PI", "L2FIB_MAC_OP_HW_MAC_FLUSH_PORT_PD_TO_PI",
    "L2FIB_MAC_OP_HW_MAC_FLUSH_XID_PD_TO_PI", "L2FIB_MAC_OP_HW_MAC_FLUSH_BRIDGE_PD_TO_PI",
    "L2FIB_MAC_OP_HW_MAC_REPLAY_END_PD_TO_PI",
};

struct mac_text {
  // Bytes 00 11 22 33 44 55 become 0011.2233.4455: 14 characters and the terminator, which fit in
  // 16.
  char s[16];
  explicit mac_text(const uint8_t *m) {
    std::snprintf(s, sizeof s, "%02x%02x.%02x%02x.%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  }
};

// Copies the six bytes into the lowest addresses of a zeroed word, so the other two are always
// zero and equal MACs give equal keys. On a little-endian machine 00 11 22 33 44 55 becomes
// 0x554433221100. make_room reverses this with a six-byte copy.
uint64_t dtree_key_of(const uint8_t *mac) {
  uint64_t k = 0;
  std::memcpy(&k, mac, 6);
  return k;
}

// The comparison reads only the first six bytes, so a stack node with just its MAC filled in
// serves as the search key. tfind returns a pointer to the tree's stored pointer, hence the extra
// dereference.
mac_event_log_node *find_node(const uint8_t *mac) {
  mac_event_log_node probe{};
  std::memcpy(probe.mac, mac, 6);
  void *hit = tfind(&probe, &mac_event_log_rootp, mac_event_log_compare);
  return hit != nullptr ? *static_cast<mac_event_log_node **>(hit) : nullptr;
}

// Expects the node to be out of the tree already, or never in it. An element not yet queued is not
// reached from here and must be freed by the caller.
void free_node(mac_event_log_node *n) {
  while (void *e = queue_dequeue(&n->history)) std::free(e);
  std::free(n);
}

// Appends to a history, dropping the oldest entry when it is full.
void append(mac_event_log_node *n, history_elem *e) {
  // The drop comes before the enqueue, so the count never passes the maximum: with a limit of 7,
  // the eighth event frees the first and the history stays at 7.
  if (n->history.count >= n->history.maximum) std::free(queue_dequeue(&n->history));
  queue_enqueue(&n->history, e);
}

// The log lives until the library is unloaded.
struct log_owner {
  ~log_owner() {
    tdestroy(mac_event_log_rootp, [](void *n) { free_node(static_cast<mac_event_log_node *>(n)); });
    tdestroy(mac_event_delete_rootp, std::free);
    // The roots are cleared because tdestroy takes them by value and would leave them pointing at
    // freed memory.
    mac_event_log_rootp = mac_event_delete_rootp = nullptr;
    mac_event_log_count = 0;
  }
} g_log_owner;

void remove_node(mac_event_log_node *n) {
  // The node must leave the tree before it is freed, since tdelete compares MACs through the
  // stored pointers, this one included.
  tdelete(n, &mac_event_log_rootp, mac_event_log_compare);
  free_node(n);
  mac_event_log_count--;
}

// Keeps the delete tree in step with the latest event: a PI delete makes the MAC a candidate for
// eviction, and another event withdraws it.
void in_dtree(const uint8_t *mac, bool deleted) {
  if (deleted) {
    auto *k = static_cast<uint64_t *>(std::malloc(sizeof(uint64_t)));
    // Without memory the event itself stays logged; the MAC is merely not offered for eviction.
    if (k == nullptr) return;
    *k = dtree_key_of(mac);
    // The callee takes over k and may already have freed it on return, so it must not be used
    // after this call.
    dnx_l2fib_mac_event_log_entry_add_to_dtree(k, mac);
  } else {
    const uint64_t k = dtree_key_of(mac);
    dnx_l2fib_mac_event_log_entry_delete_from_dtree(&k);
  }
}

// Makes room for a new MAC by evicting one the PI side deleted; false when there is none.
bool make_room() {
  if (mac_event_log_count < kMaxMacs) return true;
  if (mac_event_delete_rootp != nullptr) {
    // A tree node starts with its key pointer, so dereferencing the root twice yields the root's
    // key. The victim is therefore whichever key sits at the root, not the one deleted longest
    // ago. It is copied because the stored key is freed below.
    const uint64_t victim = **static_cast<uint64_t **>(mac_event_delete_rootp);
    uint8_t mac[6];
    std::memcpy(mac, &victim, 6);
    if (mac_event_log_node *n = find_node(mac)) remove_node(n);
    // The key goes even if no log node matched; otherwise the same stale key could stay at the
    // root and be picked on the next call.
    dnx_l2fib_mac_event_log_entry_delete_from_dtree(&victim);
  } else {
    ENGINE_DEBUG(engine::DBG_DETAIL, "MAC EVENT LOG :  %s mac_event_log_count %d no entry for deleting in delete tree",
                 "dnx_l2fib_mac_event_log_entry_insert", mac_event_log_count);
  }
  // Checked again because a victim without a log node frees no place. With 129000 counted,
  // removing one node gives 128999 and true; removing none gives false.
  return mac_event_log_count < kMaxMacs;
}

// Whether the detail category prints: the per-event text is built only then.
bool detail_on() {
  const auto *rec = static_cast<const debug_event_rec *>(dnx_l2fib_debug[engine::DBG_DETAIL]);
  // A slot value below DEBUG_MIN_ENTRY_ADDRESS counts as switched off and is never dereferenced.
  return reinterpret_cast<uintptr_t>(rec) >= DEBUG_MIN_ENTRY_ADDRESS && rec->enabled != 0;
}

void print_entry(const char *fn, const char *mac, const l2fib::mac_log_entry &e) {
  if (!detail_on()) return;
  char when[32] = "";
  const time_t t = static_cast<time_t>(e.time);
  if (ctime_r(&t, when) == nullptr) when[0] = '\0';
  // ctime_r ends its text with a newline, which would split the message. On an empty string
  // strcspn returns 0, so the write stays in bounds.
  when[strcspn(when, "\n")] = '\0';
  ENGINE_DEBUG(engine::DBG_DETAIL,
               "MAC EVENT LOG : %s %s src mac  |%s|  vsi_id_or_brg_id %x mac_event_to_log %s xconnect_id %x for %s "
               "outlif_or_dsp %x vc_or_fec %x mac_seq %d flags %x ",
               when, fn, mac, e.vsi, mac_event_log_event_to_str(e.event), e.xcid, e.is_pw != 0 ? "PW" : "AC",
               e.lif_or_label, e.port_or_fec, e.mac_seq, e.flags);
}

struct node_and_elem {
  mac_event_log_node *node = nullptr;
  history_elem *elem = nullptr;
};

// Both blocks of a new entry, or neither.
bool alloc_entry(const uint8_t *mac, uint32_t limit, const l2fib::mac_log_entry &entry, node_and_elem &out) {
  // The element is returned beside the node and not yet queued, because the caller may find the
  // MAC already known and move the element to that node's history instead.
  out.node = static_cast<mac_event_log_node *>(std::calloc(1, sizeof(mac_event_log_node)));
  if (out.node == nullptr) {
    ENGINE_DEBUG(engine::DBG_ERROR, "MAC EVENT LOG : Failed to  allocate mac_event_log entry");
    return false;
  }
  out.elem = static_cast<history_elem *>(std::calloc(1, sizeof(history_elem)));
  if (out.elem == nullptr) {
    ENGINE_DEBUG(engine::DBG_ERROR, "MAC EVENT LOG : Failed to  allocate mac_event_log_queue_entry");
    std::free(out.node);
    return false;
  }
  std::memcpy(out.node->mac, mac, 6);
  queue_init(&out.node->history, limit);
  out.elem->entry = entry;
  return true;
}

// Opens a dump file of the run directory for a fresh dump: no link followed, this user's regular file, 0600.
FILE *open_dump(const char *path) {
  const int fd = hostos_open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    ENGINE_DEBUG(engine::DBG_ERROR, "MAC EVENT LOG : cannot write %s: %s", path, std::strerror(errno));
    return nullptr;
  }
  FILE *f = fdopen(fd, "w");
  // On success the stream owns the descriptor and fclose closes it; on failure it has to be closed
  // here or it would leak.
  if (f == nullptr) close(fd);
  return f;
}

void write_line(FILE *f, const char *line, size_t len) {
  // Writes straight to the descriptor, past the stream's buffer, so the stream serves only as a
  // handle. Mixing in fprintf calls could put the output out of order.
  hostos_write_capped(fileno(f), line, len, kDumpCap);
}

}  // namespace

extern "C" {

// Compares from the last byte to the first, the same order the numeric delete-tree keys have on a
// little-endian machine. Null sorts before a MAC, and two nulls are equal.
__attribute__((visibility("default"))) int mac_event_log_compare(const void *a, const void *b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  const auto *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
  for (int i = 5; i >= 0; --i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

__attribute__((visibility("default"))) int mac_event_log_compare_for_dtree(const void *a, const void *b) {
  const uint64_t x = *static_cast<const uint64_t *>(a), y = *static_cast<const uint64_t *>(b);
  // Compared rather than subtracted: a 64-bit difference cut down to int could lose its sign or
  // become 0, as 0x100000000 minus 0 would.
  return x < y ? -1 : (x > y ? 1 : 0);
}

__attribute__((visibility("default"))) const char *mac_event_log_event_to_str(uint32_t code) {
  // Both the range and the entry are tested: code 40 lies beyond the table and code 11 hits a null
  // placeholder, and both give the invalid text.
  const char *name = code < std::size(kEventNames) ? kEventNames[code] : nullptr;
  return name != nullptr ? name : "INVALID MACT EVENT";
}

// Takes ownership of key, which must come from malloc. The tree keeps it only if its slot holds
// this very pointer; for a duplicate the slot holds the older key and the new one is freed.
__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_add_to_dtree(uint64_t *key,
                                                                                      const uint8_t *) {
  if (key == nullptr) return;
  void *slot = tsearch(key, &mac_event_delete_rootp, mac_event_log_compare_for_dtree);
  if (slot == nullptr || *static_cast<uint64_t **>(slot) != key) std::free(key);  // already there, or no memory
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_delete_from_dtree(const uint64_t *key) {
  if (key == nullptr) return;
  void *slot = tfind(key, &mac_event_delete_rootp, mac_event_log_compare_for_dtree);
  if (slot == nullptr) return;
  // The stored pointer is fetched first, since tdelete frees the tree node that holds it, and is
  // freed last, since tdelete still compares against it.
  uint64_t *stored = *static_cast<uint64_t **>(slot);
  tdelete(key, &mac_event_delete_rootp, mac_event_log_compare_for_dtree);
  std::free(stored);
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_insert(const uint8_t *mac,
                                                                                l2fib::mac_log_entry entry) {
  hostos::c_entry([&] {
    if (mac == nullptr) return;
    node_and_elem ne;
    if (!alloc_entry(mac, kMacHistory, entry, ne)) return;
    const bool deleted = entry.event == l2fib::MAC_EV_PI_DELETE;
    // One walk: the tree answers the known node or takes the new one.
    void *slot = tsearch(ne.node, &mac_event_log_rootp, mac_event_log_compare);
    if (slot == nullptr) {
      ENGINE_DEBUG(engine::DBG_ERROR, "MAC EVENT LOG : Failed to  allocate entry_pp ");
      free_node(ne.node);
      std::free(ne.elem);
      return;
    }
    // A pointer other than ours means the MAC was already in the tree. The element moves to the
    // known node, and a plain free is enough for the spare one because its history is empty.
    if (auto *known = *static_cast<mac_event_log_node **>(slot); known != ne.node) {
      append(known, ne.elem);
      std::free(ne.node);
      in_dtree(mac, deleted);
    } else if (!make_room()) {
      // Full, and no MAC the PI side deleted to make way: the new MAC is not kept.
      tdelete(ne.node, &mac_event_log_rootp, mac_event_log_compare);
      // The node's history is still empty, so free_node does not reach the element and it needs
      // its own free.
      free_node(ne.node);
      std::free(ne.elem);
      return;
    } else {
      mac_event_log_count++;
      append(ne.node, ne.elem);
      if (deleted) in_dtree(mac, true);
    }
    // Tested here as well as in print_entry, so the MAC text is not formatted when nothing will be
    // printed.
    if (detail_on()) print_entry(__func__, mac_text(mac).s, entry);
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_insert_generic(l2fib::mac_log_entry entry) {
  hostos::c_entry([&] {
    if (mac_event_log_node *known = find_node(kZeroMac)) {
      auto *e = static_cast<history_elem *>(std::calloc(1, sizeof(history_elem)));
      if (e == nullptr) {
        ENGINE_DEBUG(engine::DBG_ERROR, "MAC EVENT LOG : Failed to  allocate mac_event_log_queue_entry");
        return;
      }
      e->entry = entry;
      append(known, e);
    } else {
      node_and_elem ne;
      if (!alloc_entry(kZeroMac, kGenericHistory, entry, ne)) return;
      // find_node has just missed, so tsearch cannot meet an existing node here, and null means it
      // had no memory.
      if (tsearch(ne.node, &mac_event_log_rootp, mac_event_log_compare) == nullptr) {
        free_node(ne.node);
        std::free(ne.elem);
        return;
      }
      mac_event_log_count++;
      append(ne.node, ne.elem);
    }
    print_entry(__func__, "zero mac", entry);
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_delete(const uint8_t *mac) {
  hostos::c_entry([&] {
    if (mac == nullptr) return;
    if (mac_event_log_node *n = find_node(mac)) remove_node(n);
  });
}

// Writes one line per event, numbered index.event from 1: the third event of the second MAC in a
// full dump starts with 2.3.
__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_print(const mac_event_log_node *node,
                                                                               FILE *out, uint32_t index) {
  if (node == nullptr || out == nullptr) return;
  const mac_text mac(node->mac);
  uint32_t n = 0;
  for (auto *e = static_cast<const history_elem *>(queue_get_next(&node->history, nullptr)); e != nullptr;
       e = static_cast<const history_elem *>(queue_get_next(&node->history, e))) {
    const l2fib::mac_log_entry &x = e->entry;
    char when[32] = "";
    const time_t t = static_cast<time_t>(x.time);
    if (ctime_r(&t, when) == nullptr) when[0] = '\0';
    const bool pw = x.is_pw != 0;
    char line[512];
    // The %.19s keeps weekday, month, day and time from the ctime text and cuts off the year and
    // the newline. For a pseudowire the two value columns are labelled VC label and Fec Index,
    // otherwise Outlif and DSP.
    const int len = std::snprintf(
        line, sizeof line, "%u.%u %.19s MAC:%s vsi:%d event:%s XCID:0x%x for %s %s:0x%x %s:0x%x mac_seq:%d flags:0x%x "
        "rc:%d %s \r\n",
        index, ++n, when, mac.s, x.vsi, mac_event_log_event_to_str(x.event), x.xcid, pw ? "PW" : "AC",
        pw ? "VC label" : "Outlif", x.lif_or_label, pw ? "Fec Index" : "DSP", x.port_or_fec, x.mac_seq, x.flags,
        static_cast<int>(x.result), cerr_strerror(x.result));
    // snprintf returns the length the full text would have had, so a 600-character line is written
    // as the 511 characters that fit in the buffer.
    if (len > 0) write_line(out, line, std::min<size_t>(static_cast<size_t>(len), sizeof line - 1));
  }
}

__attribute__((visibility("default"))) void walker(const void *nodep, VISIT which, int) {
  // twalk reports an inner node three times and a leaf once. Taking only postorder, the visit
  // between the two subtrees, and leaf prints each MAC once, in the order of
  // mac_event_log_compare.
  if (which != postorder && which != leaf) return;
  const auto *node = *static_cast<const mac_event_log_node *const *>(nodep);
  dnx_l2fib_mac_event_log_entry_print(node, fp, ++mac_log_index);
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_display(const uint8_t *mac) {
  hostos::c_entry([&] {
    if (mac == nullptr) return;
    // Looked up before the file is opened, because opening truncates: asking for an unknown MAC
    // leaves the previous dump intact.
    const mac_event_log_node *n = find_node(mac);
    if (n == nullptr) {
      ENGINE_DEBUG(engine::DBG_DETAIL, "MAC EVENT LOG : %s entry not found for  : src mac  |%s| ", __func__,
                   mac_text(mac).s);
      return;
    }
    FILE *out = open_dump(std::memcmp(mac, kZeroMac, 6) == 0 ? kDumpGeneric : kDumpOne);
    if (out == nullptr) return;
    dnx_l2fib_mac_event_log_entry_print(n, out, 1);
    std::fclose(out);
  });
}

__attribute__((visibility("default"))) void dnx_l2fib_mac_event_log_entry_display_all(void) {
  hostos::c_entry([&] {
    fp = open_dump(kDumpAll);
    if (fp == nullptr) return;
    // The walker increments before printing, so each full dump numbers its MACs from 1.
    mac_log_index = 0;
    twalk(mac_event_log_rootp, walker);
    std::fclose(fp);
    // With fp null again, a later walker call prints nothing instead of writing to a closed
    // stream.
    fp = nullptr;
  });
}

}  // extern "C"
