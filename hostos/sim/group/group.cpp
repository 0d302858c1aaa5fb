// Group-messaging stand-in: members of named groups in this process (and test endpoints as any node), deliveries
// on each receiver's event manager, membership events, and a bus of UNIX stream sockets between processes.
#include "hostos/group/group.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostos/clock/clock.h"
#include "hostos/common/c_entry.h"
#include "hostos/common/ctl_kit.h"
#include "hostos/evm/evm.h"
#include "hostos/platform/platform.h"
#include "hostos/sim/group/group_ctl.h"
#include "hostos/sim/group/group_frame_internal.h"

namespace {

using hostos::group::frame;
using hostos::group::frame_budget;
using hostos::group::frame_reader;

// Upper bound of one read in on_link. A longer frame arrives over several calls, and the link's
// frame_reader keeps the unfinished part between them.
constexpr size_t kReadChunk = 64 * 1024;
// A frame that got no byte for this long is dead: its sender's send timed out long before.
constexpr uint64_t kIdleFrameNs = 10ull * 1000 * 1000 * 1000;
// What the unfinished frames of every link of the process may hold together, in maximum payloads.
constexpr uint64_t kFrameBudgetFrames = 2;

// Either a real member, with a handler and a manager, or a test endpoint, which has neither: what
// is sent to an endpoint goes to the capture list instead. The listening socket and its path are
// set just for real members created while a bus directory is configured.
struct member {
  std::string group;
  uint16_t node = 0;
  uint32_t member_id = 0;
  bool endpoint = false;
  group_handler_fn handler = nullptr;
  void *evm = nullptr;
  uint32_t mask = 0;
  int listen_fd = -1;
  std::string sock_path;
  // Incoming connections by descriptor, each with the reader that assembles its frames. Outgoing
  // ones are not kept here, since bus_send opens and closes a connection per frame.
  std::map<int, std::unique_ptr<frame_reader>> links;
};

// One message on its way to one member. It holds its own copy of the payload, so the sender's
// buffer may go away as soon as the send returns. Membership events use note and leave payload
// empty.
struct delivery {
  uint64_t generation;
  uint32_t gid;
  uint32_t type;
  uint32_t sender;
  uint32_t flags;
  uint32_t tag;
  std::vector<uint8_t> payload;
  group_notification note{};
  // 0 means the delay has not been applied yet; dispatch sets it once.
  uint64_t due_ns = 0;
};

struct captured {
  hostos_group_msg msg;
  std::vector<uint8_t> payload;
};

// mu guards everything here except ctl, which is also entered without it. Handlers and blocking
// bus sends run with mu released, because either may lead back into this code. A local message
// goes from outgoing to waiting (when delayed), then in_flight, then the handler; a bus frame goes
// from its link straight to the handler.
struct state {
  std::mutex mu;
  hostos::ctl::control ctl{HOSTOS_GROUP_OP_COUNT};
  uint64_t generation = 1;
  std::map<uint32_t, member> members;  // by gid
  // Starts at 1, which leaves 0 free to mean no member in endpoint_gid and nobody to leave out in
  // announce.
  uint32_t next_gid = 1;
  // Last member number given out in each group; entries outlive the members, so leaving does not
  // free a number.
  std::map<std::string, uint32_t> next_member;
  uint16_t local_node = 0;
  uint64_t delay_ms = 0;
  uint32_t max_frame = hostos::group::default_max_frame;
  frame_budget budget{kFrameBudgetFrames * hostos::group::default_max_frame};
  std::string bus_dir;
  std::vector<std::unique_ptr<delivery>> waiting;  // delayed
  // Posted to a member's manager and not yet run, by a post id that never repeats in the process, so that one whose
  // manager went away before running it is freed at the reset instead of lost.
  std::map<uint64_t, std::unique_ptr<delivery>> in_flight;
  uint64_t next_post = 1;
  bool listening = false;
  std::vector<captured> captures;
  uint64_t dropped = 0, closed = 0;
};

state &st() {
  static state *s = new state;  // never destroyed: callers may run while the process exits
  return *s;
}

// Node in the high half, low 16 bits of the member id in the low half: node 0x0102 with member 5
// gives 0x01020005.
uint32_t sender_word(const member &m) { return static_cast<uint32_t>(m.node) << 16 | (m.member_id & 0xffffu); }

// The test's override wins; otherwise bits 8 to 23 of the platform's node id are used, so
// 0x00012300 gives node 0x0123. A platform failure gives node 0. group_create stores the result in
// the member, so a later override does not move existing members.
uint16_t my_node(const state &s) {
  if (s.local_node != 0) return s.local_node;
  uint32_t id = 0;
  if (platform_get_my_nodeid(&id) != 0) return 0;
  return static_cast<uint16_t>((id >> 8) & 0xffffu);
}

void run_delivery(void *p);

// Hands a delivery to its member's manager, or keeps it for its delay (caller holds the lock).
void dispatch(state &s, std::unique_ptr<delivery> d) {
  // The member may have left while the delivery waited for its delay; the delivery is then freed
  // here.
  auto it = s.members.find(d->gid);
  if (it == s.members.end()) return;
  // The due_ns test keeps on_clock's second pass from delaying a message again. With a 50 ms delay
  // at clock 1000000000 the message falls due at 1050000000.
  if (s.delay_ms != 0 && d->due_ns == 0) {
    d->due_ns = hostos_clock_mono_ns() + s.delay_ms * 1000000ull;
    s.waiting.push_back(std::move(d));
    return;
  }
  const uint64_t id = s.next_post++;
  void *evm = it->second.evm;
  // Stored before the post so that run_delivery finds it. The manager gets the id and not the
  // address, so a post that runs after a reset finds no entry instead of freed memory.
  s.in_flight.emplace(id, std::move(d));
  if (hostos_evm_post(evm, run_delivery, reinterpret_cast<void *>(static_cast<uintptr_t>(id))) != 0)
    s.in_flight.erase(id);
}

void close_idle_links(state &s);

// Runs from the clock listener that group_create installs. It moves due messages on to their
// managers and also closes stalled links, which would otherwise wait for the next traffic to be
// noticed.
void on_clock(void *) {
  state &s = st();
  std::lock_guard lock(s.mu);
  close_idle_links(s);
  const uint64_t now = hostos_clock_mono_ns();
  std::vector<std::unique_ptr<delivery>> due;
  for (auto &d : s.waiting)
    if (d->due_ns <= now) due.push_back(std::move(d));
  // Moving an entry out leaves a null pointer behind, and the next tick would dereference it.
  std::erase_if(s.waiting, [](const auto &d) { return d == nullptr; });
  // Messages due in the same tick are posted in the order they were queued, not sorted by due
  // time.
  for (auto &d : due) dispatch(s, std::move(d));
}

// Takes ownership of the delivery under the lock, then calls the handler without it so the handler
// can send or create groups itself. The payload is freed when this returns, so the pointer the
// handler receives is valid just for the call.
void run_delivery(void *p) {
  std::unique_ptr<delivery> d;
  group_handler_fn fn = nullptr;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    auto job = s.in_flight.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
    if (job == s.in_flight.end()) return;
    d = std::move(job->second);
    s.in_flight.erase(job);
    if (d->generation != s.generation) return;
    // Looked up again at run time: a member that left after the post gets nothing.
    auto it = s.members.find(d->gid);
    if (it == s.members.end()) return;
    fn = it->second.handler;
  }
  if (d->type == GROUP_MSG_MEMBERSHIP) {
    // For a membership event the handler's data argument is the address of a pointer to the
    // record, while the length is that of the record itself. membership_frame keeps the same
    // convention.
    group_notification *rec = &d->note;
    fn(&rec, d->type, sizeof d->note, d->gid, d->flags, d->tag, d->sender);
  } else {
    fn(d->payload.data(), d->type, static_cast<uint32_t>(d->payload.size()), d->gid, d->flags, d->tag, d->sender);
  }
}

// Messages of one call, built before anything changes; commit hands them over without allocating, so running out
// of memory sends nothing.
struct outgoing {
  std::vector<captured> caps;
  std::vector<std::unique_ptr<delivery>> jobs;

  // One message to one member: captured for an endpoint, queued for a member's manager. An injected delivery
  // failure for the member's node drops it.
  void add(state &s, uint32_t gid, const member &to, uint32_t type, uint32_t sender, uint32_t flags, uint32_t tag,
           const void *data, uint32_t len, const group_notification *note) {
    // Evaluated per receiver, so an injected failure for one node leaves the other receivers'
    // copies in place.
    if (s.ctl.enter(HOSTOS_GROUP_OP_DELIVER, to.node)) return;
    const auto *p = static_cast<const uint8_t *>(note != nullptr ? static_cast<const void *>(note) : data);
    const size_t n = note != nullptr ? sizeof *note : len;
    if (to.endpoint) {
      // Endpoints have no manager, so their copy is recorded as soon as the batch commits and the
      // configured delay does not apply.
      caps.push_back(captured{{to.member_id, type, sender, static_cast<uint32_t>(n)}, {p, p + n}});
      return;
    }
    auto d = std::make_unique<delivery>();
    *d = delivery{s.generation, gid, type, sender, flags, tag, {}, {}, 0};
    if (note != nullptr)
      d->note = *note;
    else
      d->payload.assign(p, p + n);
    jobs.push_back(std::move(d));
  }
  // Caller holds the lock.
  void commit(state &s) {
    // Space for the whole batch is reserved first, so the push_backs here and in dispatch cannot
    // reallocate and throw halfway through. Waiting is sized as if every job were delayed.
    s.captures.reserve(s.captures.size() + caps.size());
    s.waiting.reserve(s.waiting.size() + jobs.size());
    for (captured &c : caps) s.captures.push_back(std::move(c));
    for (auto &d : jobs) dispatch(s, std::move(d));
  }
};

// Whether a notification mask takes an event: 0x10 stands for the member events (NEW_MBR and DEL_MBR), 0x100
// for the node events (NODE_DN, 0x200, 0x400); the others by their own bit.
bool wants(uint32_t mask, uint32_t event) {
  // The relation is one-way: a mask with just the DEL_MBR bit takes departures but not arrivals,
  // since NEW_MBR falls through to the test of its own bit.
  if (event == GROUP_EV_DEL_MBR) return (mask & (GROUP_EV_NEW_MBR | GROUP_EV_DEL_MBR)) != 0;
  // The NODE_DN bit admits all three node events, while the 0x200 or 0x400 bit admits just its
  // own.
  if (event == GROUP_EV_0x200 || event == GROUP_EV_0x400) return (mask & (GROUP_EV_NODE_DN | event)) != 0;
  return (mask & event) != 0;
}

// A membership event to every other live member of the group that takes it (caller holds the lock). Out of
// memory the event is lost for everyone, as a notification the layer could not send.
group_notification note_of(uint32_t event, uint16_t node, uint32_t member_id) {
  // Value-initialised, so fields not set below are zero in the record that bus_announce sends as
  // raw bytes.
  group_notification note{};
  note.event = event;
  note.member_node = node;
  note.node = node;
  // Stays 0 for member events; bus_announce compares it with a peer's node when a node goes down.
  note.down_node = event == GROUP_EV_NODE_DN ? node : 0;
  note.member_id = member_id;
  return note;
}

// about_gid is the member the event concerns, which is not told about itself; 0 leaves nobody out.
// Endpoints receive the event whatever the mask. The batch is built completely before the commit,
// so an allocation failure while building it queues nothing.
void announce(state &s, const std::string &group, uint32_t about_gid, uint32_t event, uint16_t node,
              uint32_t member_id, uint32_t sender) noexcept {
  try {
    const group_notification note = note_of(event, node, member_id);
    outgoing out;
    for (auto &[gid, m] : s.members)
      if (gid != about_gid && m.group == group && (m.endpoint || wants(m.mask, event)))
        out.add(s, gid, m, GROUP_MSG_MEMBERSHIP, sender, 0, 0, nullptr, 0, &note);
    out.commit(s);
  } catch (...) {
  }
}

// ---- Bus between processes ----

void close_member_links(member &m) {
  // The watch goes before the close: once closed, the descriptor number can be reused by another
  // file, which the manager would then be watching for this member.
  for (auto &[fd, r] : m.links) {
    hostos_evm_unwatch_fd(m.evm, fd);
    close(fd);
  }
  m.links.clear();
  // The socket file is removed just when this member really listens on it, so a member without a
  // bus socket unlinks nothing.
  if (m.listen_fd >= 0) {
    hostos_evm_unwatch_fd(m.evm, m.listen_fd);
    close(m.listen_fd);
    unlink(m.sock_path.c_str());
  }
  m.listen_fd = -1;
}

// A membership event from another process: the notification record is the frame's payload; it reaches the
// handler as an in-process event does (a pointer to the record), when the member's mask takes it.
void membership_frame(group_handler_fn fn, uint32_t gid, uint32_t mask, const frame &f) {
  group_notification note{};
  // The record travels as raw memory, so a payload of another size cannot be one and is ignored.
  if (f.payload.size() != sizeof note) return;
  // Copied into a real object because the payload is a plain byte buffer.
  std::memcpy(&note, f.payload.data(), sizeof note);
  // Tested on the receiving side, since the sending process does not know the masks of members
  // elsewhere.
  if (!wants(mask, note.event)) return;
  group_notification *rec = &note;
  fn(&rec, GROUP_MSG_MEMBERSHIP, sizeof note, gid, f.flags, f.tag, f.sender);
}

// Packs both numbers into the callback's pointer argument: gid 3 and descriptor 17 give
// 0x0000000300000011. This needs a 64-bit uintptr_t. on_link takes the gid from the high half and
// gets the descriptor as its own argument.
uintptr_t link_ctx(uint32_t gid, int fd) { return static_cast<uintptr_t>(gid) << 32 | static_cast<uint32_t>(fd); }

// Links whose unfinished frame got no byte for kIdleFrameNs go, with what they held (caller holds the lock).
void close_idle_links(state &s) {
  const uint64_t now = hostos_clock_mono_ns();
  // Without this, a clock still at 4 s minus 10 s would wrap to a huge unsigned value and the
  // cut-off would lie far in the future.
  if (now < kIdleFrameNs) return;
  for (auto &[gid, m] : s.members)
    for (auto link = m.links.begin(); link != m.links.end();) {
      if (!link->second->idle_since(now - kIdleFrameNs)) {
        ++link;
        continue;
      }
      std::fprintf(stderr, "group %s: frame unfinished for %llu s, link closed\n", m.group.c_str(),
                   static_cast<unsigned long long>(kIdleFrameNs / 1000000000ull));
      s.closed++;
      hostos_evm_unwatch_fd(m.evm, link->first);
      close(link->first);
      // erase yields the next link, so the iterator is advanced by hand just for links that stay.
      link = m.links.erase(link);
    }
}

// Works in two phases. Under the lock it reads one chunk, feeds the link's reader and collects the
// complete frames; with the lock released it calls the handler for each. It already runs on the
// member's manager, so bus frames skip dispatch and with it the configured delay.
void on_link(void *ctx, int fd, uint32_t) {
  const auto word = reinterpret_cast<uintptr_t>(ctx);
  const auto gid = static_cast<uint32_t>(word >> 32);
  std::vector<uint8_t> buf(kReadChunk);
  std::vector<frame> frames;
  group_handler_fn fn = nullptr;
  uint32_t mask = 0;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    // Dead frames give their share of the budget back before this one's bytes are taken.
    close_idle_links(s);
    auto it = s.members.find(gid);
    if (it == s.members.end()) return;
    member &m = it->second;
    auto link = m.links.find(fd);
    if (link == m.links.end()) return;
    // Read under the lock: a link another thread closed meanwhile is never read, nor its number's next owner
    // read on its behalf.
    const ssize_t n = read(fd, buf.data(), buf.size());
    // Nothing to read yet, so the link stays. Any other error, and a read of 0 (the peer closed),
    // ends it.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    frame_reader &r = *link->second;
    // The reader's count covers the life of the link; the difference after the feed is what this
    // chunk adds to the process-wide count.
    const uint64_t before = r.dropped();
    bool end = n <= 0;
    // Frames completed before the reader reports an error are already in the list and still reach
    // the handler, although the link is closed.
    const auto got = end ? frame_reader::status::ok
                        : r.feed(buf.data(), static_cast<size_t>(n),
                                 [&](frame &&f) { frames.push_back(std::move(f)); }, hostos_clock_mono_ns());
    if (got == frame_reader::status::malformed) {
      std::fprintf(stderr, "group %s: malformed frame, link closed\n", m.group.c_str());
      s.closed++;
      end = true;
    } else if (got == frame_reader::status::over_budget) {
      std::fprintf(stderr, "group %s: unfinished frames would hold over %llu bytes, link closed\n", m.group.c_str(),
                   static_cast<unsigned long long>(kFrameBudgetFrames * s.max_frame));
      s.closed++;
      end = true;
    }
    // Must come before the erase below, which destroys the reader that r refers to.
    if (r.dropped() != before) {
      std::fprintf(stderr, "group %s: frame over %u bytes dropped\n", m.group.c_str(), s.max_frame);
      s.dropped += r.dropped() - before;
    }
    if (end) {
      hostos_evm_unwatch_fd(m.evm, fd);
      close(fd);
      m.links.erase(link);
    }
    // Copied while the member is known to exist; once the lock is released another thread may
    // remove it.
    fn = m.handler;
    mask = m.mask;
  }
  for (frame &f : frames) {
    if (f.type == GROUP_MSG_MEMBERSHIP) {
      membership_frame(fn, gid, mask, f);
      continue;
    }
    fn(f.payload.data(), f.type, static_cast<uint32_t>(f.payload.size()), gid, f.flags, f.tag, f.sender);
  }
}

// Accepts one connection per call. The member may have left since the watch fired, in which case
// the new descriptor has no owner and is closed here.
void on_listen(void *ctx, int lfd, uint32_t) {
  const auto gid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ctx));
  const int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  state &s = st();
  std::lock_guard lock(s.mu);
  auto it = s.members.find(gid);
  if (it == s.members.end()) {
    close(fd);
    return;
  }
  member &m = it->second;
  close_idle_links(s);
  // Entered before the watch starts, because on_link ignores a descriptor it cannot find in links.
  // If the watch fails the entry is taken out again. All readers draw on the one process-wide
  // budget.
  m.links[fd] = std::make_unique<frame_reader>(s.max_frame, &s.budget);
  if (hostos_evm_watch_fd(m.evm, fd, EPOLLIN, on_link, reinterpret_cast<void *>(link_ctx(gid, fd))) != 0) {
    m.links.erase(fd);
    close(fd);
  }
}

bool fill_addr(sockaddr_un &a, const std::string &path) {
  a = sockaddr_un{};
  a.sun_family = AF_UNIX;
  // The path and its terminator must both fit: where sun_path has 108 bytes, the longest path
  // accepted is 107 characters.
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The member's socket in the bus directory, 0600 (caller holds the lock).
int bus_listen(state &s, uint32_t gid, member &m) {
  char leaf[96];
  std::snprintf(leaf, sizeof leaf, "@%04x.%u", m.node, m.member_id);
  m.sock_path = s.bus_dir + "/" + m.group + leaf;
  sockaddr_un a;
  if (!fill_addr(a, m.sock_path)) return GROUP_ERR_BAD_ARG;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // A file left under this name by an earlier process would make bind fail with EADDRINUSE.
  unlink(m.sock_path.c_str());
  // The mask makes bind create the file with owner read and write at most, so it does not exist
  // with wider rights before the chmod. umask applies to the whole process and is therefore put
  // back at once.
  const mode_t old = umask(0177);
  const int rc = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  umask(old);
  if (rc != 0 || chmod(m.sock_path.c_str(), 0600) != 0 || listen(fd, 64) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    close(fd);
    return err;
  }
  if (hostos_evm_watch_fd(m.evm, fd, EPOLLIN, on_listen, reinterpret_cast<void *>(static_cast<uintptr_t>(gid))) != 0) {
    close(fd);
    unlink(m.sock_path.c_str());
    return EIO;
  }
  // Set last, so a member whose set-up failed does not look as if it were listening.
  m.listen_fd = fd;
  return 0;
}

// Another member as its socket file's name describes it; nothing here shows whether a process
// still listens there.
struct peer {
  std::string path;
  uint16_t node;
  uint32_t member;
};

// Lists the group's sockets from the directory alone, including those of this process, so callers
// filter out what they must not address. A directory that cannot be opened gives an empty list.
std::vector<peer> bus_peers(const std::string &dir, const std::string &group) {
  std::vector<peer> out;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return out;
  const std::string prefix = group + "@";
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    unsigned node = 0, mem = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%4x.%u", &node, &mem) != 2) continue;
    out.push_back(peer{dir + "/" + name, static_cast<uint16_t>(node), mem});
  }
  closedir(d);
  return out;
}

// Repeats until all bytes are taken, since a stream socket may accept just a part. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// One frame to one peer's socket; false when it cannot be handed over.
bool bus_send(const peer &p, uint32_t type, uint32_t sender, uint32_t flags, uint32_t tag, const void *data,
              uint32_t len) {
  sockaddr_un a;
  if (!fill_addr(a, p.path)) return false;
  // Blocking, unlike the receiving sockets: the sender waits while the receiver drains its buffer.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval tv{5, 0};
  // The limit applies to each blocking send and not to the whole frame, so a slow but moving
  // receiver can take longer than 5 seconds in total.
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  uint8_t hdr[hostos::group::frame_header];
  hostos::group::frame_header_write(hdr, len, type, sender, flags, tag);
  const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
                  write_all(fd, hdr, sizeof hdr) && write_all(fd, static_cast<const uint8_t *>(data), len);
  // One connection carries one frame. The receiver still reads what was sent, then sees the end of
  // the stream and drops its link.
  close(fd);
  return ok;
}

// A membership event for the members of the other processes on the bus, built under the lock and sent after it
// (sends block). This process's own members heard of it in-process; a down node's sockets are not told.
struct bus_event {
  std::string dir, group;
  group_notification note{};
  uint32_t sender = 0;
  std::vector<std::pair<uint16_t, uint32_t>> local;  // (node, member) of this process's members
};

// Without a bus directory the result has an empty dir, which bus_announce takes as nothing to do;
// callers therefore need no check of their own.
bus_event bus_event_of(const state &s, const std::string &group, uint32_t event, uint16_t node, uint32_t member_id,
                       uint32_t sender) {
  bus_event e;
  if (s.bus_dir.empty()) return e;
  e.dir = s.bus_dir;
  e.group = group;
  e.note = note_of(event, node, member_id);
  e.sender = sender;
  for (const auto &[gid, m] : s.members)
    if (m.group == group) e.local.emplace_back(m.node, m.member_id);
  return e;
}

// Must be called without the lock, as each send can block. A failed send is ignored and the
// remaining peers are still told.
void bus_announce(state &s, const bus_event &e) {
  if (e.dir.empty()) return;
  for (const peer &p : bus_peers(e.dir, e.group)) {
    // These members were already told by announce and would otherwise get the event twice.
    if (std::find(e.local.begin(), e.local.end(), std::make_pair(p.node, p.member)) != e.local.end()) continue;
    if (e.note.event == GROUP_EV_NODE_DN && p.node == e.note.down_node) continue;
    // The subject itself: a new member's own socket is already in the directory by the time its
    // arrival is announced.
    if (p.node == e.note.member_node && p.member == e.note.member_id) continue;
    if (s.ctl.enter(HOSTOS_GROUP_OP_DELIVER, p.node)) continue;
    bus_send(p, GROUP_MSG_MEMBERSHIP, e.sender, 0, 0, &e.note, sizeof e.note);
  }
}

// The send of a member: to every other member, those on one node (and one member id), or a node vector.
int send_from(uint32_t gid, bool all, const std::vector<uint16_t> &nodes, uint32_t member_filter, const void *data,
              uint32_t len, uint32_t flags, uint64_t key) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    // Entered before the lock and the checks, so an injected error is returned even for a bad
    // argument.
    if (auto err = s.ctl.enter(HOSTOS_GROUP_OP_SEND, key)) return *err;
    if (data == nullptr || len == 0) return GROUP_ERR_BAD_ARG;
    // A member_filter of 0 accepts any member on a listed node.
    auto addressed = [&](uint16_t node, uint32_t mem) {
      if (all) return true;
      for (uint16_t n : nodes)
        if (n == node) return member_filter == 0 || member_filter == mem;
      return false;
    };
    std::string group, bus;
    uint32_t sender = 0;
    {
      std::lock_guard lock(s.mu);
      auto self = s.members.find(gid);
      // Endpoints are refused here; they send through hostos_group_ep_send.
      if (self == s.members.end() || self->second.endpoint) return GROUP_ERR_BAD_ARG;
      if (len > s.max_frame) return GROUP_ERR_TOO_BIG;
      group = self->second.group;
      sender = sender_word(self->second);
      bus = s.bus_dir;
      // Without a bus the whole send is local and returns 0 even when nobody was addressed. With
      // one, members of this process also get their copy through their sockets, as the directory
      // lists them too.
      if (bus.empty()) {
        outgoing out;
        for (auto &[g, m] : s.members)
          if (g != gid && m.group == group && addressed(m.node, m.member_id))
            out.add(s, g, m, GROUP_MSG_DATA, sender, flags, 0, data, len, nullptr);
        out.commit(s);
        return 0;
      }
    }
    // Over the bus: outside the lock, so a receiver in this process can take its frames meanwhile.
    int rc = 0;
    for (const peer &p : bus_peers(bus, group)) {
      // Skips the sender's own socket. Member ids made on a bus fit in 16 bits, so the low half of
      // the sender word identifies it.
      if (p.node == (sender >> 16) && p.member == (sender & 0xffffu)) continue;
      if (!addressed(p.node, p.member)) continue;
      if (s.ctl.enter(HOSTOS_GROUP_OP_DELIVER, p.node)) continue;
      // One unreachable peer does not stop the rest; EIO says that at least one copy was not
      // handed over.
      if (!bus_send(p, GROUP_MSG_DATA, sender, flags, 0, data, len)) rc = EIO;
    }
    return rc;
  });
}

uint32_t new_member_id(state &s, const std::string &group) {
  const uint32_t n = ++s.next_member[group];
  if (s.bus_dir.empty()) return n;
  // Unique between processes on one bus: the process id's low 12 bits and a 4-bit counter.
  const uint32_t id = (static_cast<uint32_t>(getpid()) & 0xfffu) << 4 | (n & 0xfu);
  // 0 would read as any member in send_from's filter, so it is replaced.
  return id != 0 ? id : 1;
}

// A new member of group (caller holds the lock); announce_new tells the others.
uint32_t add_member(state &s, member m) {
  const uint32_t gid = s.next_gid++;
  m.member_id = new_member_id(s, m.group);
  s.members.emplace(gid, std::move(m));
  return gid;
}

void announce_new(state &s, uint32_t gid) {
  const member &m = s.members.at(gid);
  announce(s, m.group, gid, GROUP_EV_NEW_MBR, m.node, m.member_id, sender_word(m));
}

// The member is taken out of the map before the announcement, so it is not among the receivers.
// Event 0 removes it silently, which hostos_group_node_down uses.
void remove_member(state &s, uint32_t gid, uint32_t event) {
  auto it = s.members.find(gid);
  if (it == s.members.end()) return;
  member m = std::move(it->second);
  s.members.erase(it);
  close_member_links(m);
  if (event != 0) announce(s, m.group, gid, event, m.node, m.member_id, sender_word(m));
}

}  // namespace

HOSTOS_CTL_REGISTER(group, hostos_group_ctl_reset)

extern "C" {

int group_create(const char *name, uint32_t, const uint32_t *, group_handler_fn handler, void *evm, uint32_t *gid,
                 uint32_t) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_GROUP_OP_CREATE, hostos_ctl_key_name(name))) return *err;
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > 64 || handler == nullptr || gid == nullptr)
      return GROUP_ERR_BAD_ARG;
    // The name becomes part of a file name in the bus directory, where a slash would point into
    // another directory.
    if (std::strchr(name, '/') != nullptr) return GROUP_ERR_BAD_ARG;
    void *m_evm = hostos_evm_of(evm);
    if (m_evm == nullptr) return GROUP_ERR_BAD_ARG;
    std::unique_lock lock(s.mu);
    // One listener serves the whole process. A reset leaves this flag set, so the listener is not
    // installed twice.
    if (!s.listening) {
      hostos_clock_listen(on_clock, nullptr);
      s.listening = true;
    }
    member m;
    m.group = name;
    m.node = my_node(s);
    m.handler = handler;
    m.evm = m_evm;
    const uint32_t id = add_member(s, std::move(m));
    if (!s.bus_dir.empty()) {
      int rc;
      // bus_listen can throw while building the path; the half-made member is removed before the
      // error goes on to c_entry.
      try {
        rc = bus_listen(s, id, s.members.at(id));
      } catch (...) {
        s.members.erase(id);
        throw;
      }
      if (rc != 0) {
        s.members.erase(id);
        return rc;
      }
    }
    // Announced once the socket listens, so those who react to the event can already reach the new
    // member over the bus.
    announce_new(s, id);
    *gid = id;
    const member &me = s.members.at(id);
    const bus_event e = bus_event_of(s, me.group, GROUP_EV_NEW_MBR, me.node, me.member_id, sender_word(me));
    // Bus sends can block for seconds, and this process's own links need the lock to read
    // meanwhile.
    lock.unlock();
    bus_announce(s, e);
    return 0;
  });
}

int group_set_notify(uint32_t gid, uint32_t mask) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_GROUP_OP_SET_NOTIFY, gid)) return *err;
    std::lock_guard lock(s.mu);
    auto it = s.members.find(gid);
    if (it == s.members.end() || it->second.endpoint) return GROUP_ERR_BAD_ARG;
    // A new member's mask is 0, so it gets no membership events until this call; data messages do
    // not depend on the mask.
    it->second.mask = mask;
    return 0;
  });
}

int group_get_memberid(uint32_t gid, uint32_t *member_id) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    if (auto err = s.ctl.enter(HOSTOS_GROUP_OP_GET_MEMBERID, gid)) return *err;
    if (member_id == nullptr) return GROUP_ERR_BAD_ARG;
    std::lock_guard lock(s.mu);
    auto it = s.members.find(gid);
    if (it == s.members.end() || it->second.endpoint) return GROUP_ERR_BAD_ARG;
    *member_id = it->second.member_id;
    return 0;
  });
}

int gsp_snv_add_node(uint16_t node, group_node_vector *vec, uint32_t) {
  // Checked before the search for duplicates, so a vector holding 7 nodes refuses a node it
  // already contains.
  if (vec == nullptr || vec->count >= 7) return GROUP_ERR_BAD_ARG;
  for (uint16_t i = 0; i < vec->count; i++)
    if (vec->nodes[i] == node) return 0;
  vec->nodes[vec->count++] = node;
  return 0;
}

int grp_snv_clear(group_node_vector *vec) {
  if (vec == nullptr) return GROUP_ERR_BAD_ARG;
  *vec = group_node_vector{};
  return 0;
}

int group_send(uint32_t gid, uint16_t node, uint32_t member_id, const void *data, uint32_t len, uint32_t flags) {
  return hostos::c_entry([&]() -> int {
    // Node 0 and GROUP_ALL_NODES both address the whole group; member_id is then ignored and the
    // injection key is GROUP_ALL_NODES for either.
    const bool all = node == 0 || node == GROUP_ALL_NODES;
    return send_from(gid, all, {node}, all ? 0 : member_id, data, len, flags, all ? GROUP_ALL_NODES : node);
  });
}

int group_send_nodeset(uint32_t gid, const group_node_vector *vec, const void *data, uint32_t len, uint32_t,
                       uint32_t) {
  return hostos::c_entry([&]() -> int {
    // Tested before send_from, so a bad vector does not use up an injected failure.
    if (vec == nullptr || vec->count == 0 || vec->count > 7) return GROUP_ERR_BAD_ARG;
    const std::vector<uint16_t> nodes(vec->nodes, vec->nodes + vec->count);
    // The first node of the vector serves as the injection key, and the message carries flags 0.
    return send_from(gid, false, nodes, 0, data, len, 0, vec->nodes[0]);
  });
}

// ---- Test control ----

int hostos_group_ctl_fail(int op, uint64_t key, int err, int skip, int count) {
  // An injected 0 would be returned as the call's result and read as success.
  if (err == 0) return EINVAL;
  return st().ctl.faults.arm(op, key, err, skip, count);
}
uint64_t hostos_group_ctl_calls(int op) { return st().ctl.calls.calls(op); }

// Gids start again at 1 while next_post keeps counting, so a post left over from before the reset
// cannot be matched to a new delivery.
void hostos_group_ctl_reset(void) {
  state &s = st();
  s.ctl.reset();
  std::lock_guard lock(s.mu);
  s.generation++;
  // Done while the members still exist, because their managers are needed to remove the watches.
  for (auto &[gid, m] : s.members) close_member_links(m);
  s.members.clear();
  s.next_gid = 1;
  s.next_member.clear();
  s.local_node = 0;
  s.delay_ms = 0;
  s.max_frame = hostos::group::default_max_frame;
  s.budget.set_cap(kFrameBudgetFrames * s.max_frame);
  s.bus_dir.clear();
  s.waiting.clear();
  s.in_flight.clear();
  s.captures.clear();
  s.dropped = s.closed = 0;
}

void hostos_group_set_local_node(uint16_t node) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.local_node = node;
}

// Applies to messages dispatched from now on; those already waiting keep the due time they were
// given.
void hostos_group_set_delay_ms(uint64_t delay_ms) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.delay_ms = delay_ms;
}

void hostos_group_set_max_frame(uint32_t max) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // The shared budget follows the limit: a maximum of 1000 bytes lets unfinished frames hold 2000
  // in all.
  s.max_frame = max == 0 ? hostos::group::default_max_frame : max;
  s.budget.set_cap(kFrameBudgetFrames * s.max_frame);
}

// Returns the member id, or the error negated so the two cannot be confused. The endpoint gets no
// bus socket, and its arrival is announced within this process alone.
int hostos_group_join(const char *name, uint16_t node) {
  return hostos::c_entry([&]() -> int {
    if (name == nullptr || name[0] == '\0') return -GROUP_ERR_BAD_ARG;
    state &s = st();
    std::lock_guard lock(s.mu);
    member m;
    m.group = name;
    m.node = node;
    m.endpoint = true;
    const uint32_t gid = add_member(s, std::move(m));
    announce_new(s, gid);
    return static_cast<int>(s.members.at(gid).member_id);
  });
}

namespace {
// Matches endpoints alone, so the test calls for endpoints cannot act on a real member by its id.
// 0 means not found.
uint32_t endpoint_gid(state &s, const char *name, uint32_t member_id) {
  if (name == nullptr) return 0;
  for (auto &[gid, m] : s.members)
    if (m.endpoint && m.group == name && m.member_id == member_id) return gid;
  return 0;
}
}  // namespace

int hostos_group_leave(const char *name, uint32_t member_id) {
  state &s = st();
  std::lock_guard lock(s.mu);
  const uint32_t gid = endpoint_gid(s, name, member_id);
  if (gid == 0) return ENOENT;
  remove_member(s, gid, GROUP_EV_DEL_MBR);
  return 0;
}

size_t hostos_group_node_down(uint16_t node) {
  state &s = st();
  std::unique_lock lock(s.mu);
  // Collected first, since remove_member erases from the map that the loop walks.
  std::vector<std::pair<uint32_t, std::string>> gone;
  for (auto &[gid, m] : s.members)
    if (m.node == node) gone.emplace_back(gid, m.group);
  // All members of the node go, without DEL_MBR events, before anything is announced. The
  // survivors get one NODE_DN per group, and no member on the lost node is told.
  for (auto &[gid, group] : gone) remove_member(s, gid, 0);
  std::vector<std::string> groups;
  // A group with three members on the node still yields one event.
  for (auto &[gid, group] : gone)
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  std::vector<bus_event> bus;
  for (const std::string &g : groups) {
    // The sender word has member id 0, as the event comes from the node and not from one of its
    // members.
    announce(s, g, 0, GROUP_EV_NODE_DN, node, 0, static_cast<uint32_t>(node) << 16);
    bus.push_back(bus_event_of(s, g, GROUP_EV_NODE_DN, node, 0, static_cast<uint32_t>(node) << 16));
  }
  lock.unlock();
  for (const bus_event &e : bus) bus_announce(s, e);
  return gone.size();
}

int hostos_group_end_member(uint32_t gid) {
  state &s = st();
  std::unique_lock lock(s.mu);
  auto it = s.members.find(gid);
  if (it == s.members.end() || it->second.endpoint) return ENOENT;
  const member &m = it->second;
  // Built before the removal, which ends the life of the member that m refers to.
  const bus_event e = bus_event_of(s, m.group, GROUP_EV_DEL_MBR, m.node, m.member_id, sender_word(m));
  remove_member(s, gid, GROUP_EV_DEL_MBR);
  lock.unlock();
  bus_announce(s, e);
  return 0;
}

int hostos_group_ep_send(const char *name, uint32_t member_id, uint16_t node, uint32_t type, const void *data,
                         uint32_t len) {
  return hostos::c_entry([&]() -> int {
    state &s = st();
    std::lock_guard lock(s.mu);
    const uint32_t from = endpoint_gid(s, name, member_id);
    // An empty payload is allowed here, even with NULL data, whereas send_from refuses one.
    if (from == 0 || (data == nullptr && len != 0) || len > s.max_frame) return -GROUP_ERR_BAD_ARG;
    const uint32_t sender = sender_word(s.members[from]);
    int n = 0;
    outgoing out;
    for (auto &[gid, m] : s.members)
      if (gid != from && m.group == name && (node == GROUP_ALL_NODES || m.node == node)) {
        out.add(s, gid, m, type, sender, 0, 0, data, len, nullptr);
        // Counts the members addressed, including those whose copy an injected delivery failure
        // dropped.
        n++;
      }
    out.commit(s);
    return n;
  });
}

size_t hostos_group_captured(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.captures.size();
}

int64_t hostos_group_captured_get(size_t index, hostos_group_msg *msg, void *buf, size_t cap) {
  state &s = st();
  std::lock_guard lock(s.mu);
  if (index >= s.captures.size()) return -1;
  const captured &c = s.captures[index];
  if (msg != nullptr) *msg = c.msg;
  // Copies at most cap bytes but the full size is returned: a 100-byte payload with cap 40 copies
  // 40 and returns 100, so a caller can detect the cut or ask for the size with a NULL buffer.
  if (buf != nullptr) std::memcpy(buf, c.payload.data(), std::min(cap, c.payload.size()));
  return static_cast<int64_t>(c.payload.size());
}

void hostos_group_captured_clear(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  s.captures.clear();
}

size_t hostos_group_members(const char *name) {
  state &s = st();
  std::lock_guard lock(s.mu);
  size_t n = 0;
  for (auto &[gid, m] : s.members)
    if (name != nullptr && m.group == name) n++;
  return n;
}

size_t hostos_group_pending(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // A delivery leaves in_flight just before its handler is called, so 0 means nothing is queued
  // and not that the last handler has returned.
  return s.waiting.size() + s.in_flight.size();
}

int hostos_group_set_bus_dir(const char *dir) {
  state &s = st();
  std::lock_guard lock(s.mu);
  // NULL or an empty name turns the bus off for later calls; sockets that members already opened
  // stay until those members go.
  if (dir == nullptr || dir[0] == '\0') {
    s.bus_dir.clear();
    return 0;
  }
  struct stat sb;
  // The directory must exist already. On failure the previous setting is kept.
  if (stat(dir, &sb) != 0 || !S_ISDIR(sb.st_mode)) return ENOENT;
  s.bus_dir = dir;
  return 0;
}

uint64_t hostos_group_frames_dropped(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.dropped;
}

uint64_t hostos_group_frames_held(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.budget.held();
}

uint64_t hostos_group_links_closed(void) {
  state &s = st();
  std::lock_guard lock(s.mu);
  return s.closed;
}

size_t hostos_group_bus_peers(const char *name) {
  std::string dir;
  {
    state &s = st();
    std::lock_guard lock(s.mu);
    // Copied so that the directory is scanned without holding the lock.
    dir = s.bus_dir;
  }
  if (dir.empty() || name == nullptr) return 0;
  // Counts matching socket files, this process's own included, whether or not anyone still listens
  // on them.
  return bus_peers(dir, name).size();
}

}  // extern "C"
