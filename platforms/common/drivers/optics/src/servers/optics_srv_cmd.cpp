// The request server's debug, firmware and card commands, and the answers that come later.
#include "optics_servers.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/peer_policy/peer_policy.h"
#include "hostos/rundir/rundir.h"
#include "hostos/thread/thread.h"
#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_config.h"
#include "optics_driver_lib.h"
#include "optics_events.h"
#include "optics_faults.h"
#include "optics_hooks.h"
#include "optics_inventory.h"
#include "optics_queue.h"
#include "optics_srv_internal.h"

namespace {

// The start-up's services, which sit above the request server.
std::atomic<optics_srv_uninit_fn> g_uninit{nullptr};
// Both pointers stay null until the setters further down store them. The setters store with
// release and the readers, card_down and card_cmd_sync_end, load with acquire, so whatever was
// written before the registration is visible to the code that calls through the pointer. An unset
// pointer is traced as an error at the point of use.
std::atomic<optics_srv_cfg_init_fn> g_cfg_init{nullptr};

using optics_srv_int::allowed;
using optics_srv_int::card_of;

// ---- small helpers ----

// A client's byte string as a terminated text: searched and printed only within the bytes received.
std::string text_of(const uint8_t *bytes, uint64_t len) {
  // The string is first built from exactly len bytes, so the input needs no terminator; going
  // through c_str() then cuts it at the first zero byte. Eight bytes "debug\0xx" give "debug". A
  // null pointer gives an empty text whatever len says.
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char *>(bytes), len).c_str();
}

// This is a substring search, not a word match: "debug optics all" also contains "debug optics".
// Callers that tell such forms apart must test the longer one first, as append_dumps does.
bool contains(const std::string &text, const char *word) { return text.find(word) != std::string::npos; }

// A client's file name is accepted only as a bare name of the directory, and never as a symlink there. The
// resolved platform path ("<dir>/<name>") goes to *path.
bool bare_file_ok(const char *dir, const char *name, std::string *path) {
  // The name is checked before it is joined to dir, so the path built below cannot be steered out
  // of the directory by separators inside the name.
  if (!optics_fpd_bare_name_ok(name)) return false;
  std::string platform = std::string(dir) + "/" + name;
  char real[4096];
  struct stat st {};
  if (hostos_path(platform.c_str(), real, sizeof real) != 0) return false;
  // With lstat the link itself is examined, where stat would follow it and report its target. A
  // file that does not exist makes lstat fail and is accepted, which a file still to be created
  // needs.
  if (lstat(real, &st) == 0 && S_ISLNK(st.st_mode)) return false;
  // The caller receives the joined "<dir>/<name>" text, not the resolved buffer `real`, which
  // serves the link test alone. On a refusal *path is left as it was.
  if (path != nullptr) *path = platform;
  return true;
}

// A zeroed buffer of `size` bytes holding the text (cut to fit).
char *text_buffer(const char *text, size_t size) {
  // The size must count the terminator: snprintf writes at most size - 1 characters and the rest
  // stays zero from calloc. The caller owns the buffer and frees it.
  auto *buf = static_cast<char *>(calloc(1, size));
  if (buf != nullptr) snprintf(buf, size, "%s", text);
  return buf;
}

// A debug command's output, in a buffer sized to it: the platform writes at most the room it is given (and says
// how much it wrote), so a buffer it fills to the brim is asked again at twice the size, up to the debug bound.
// Most outputs are a few lines; the bound is paid only by the rare output that needs it. On a failed allocation
// *rc is ENOMEM and nothing is returned.
template <class Fill>
char *debug_output(Fill fill, uint32_t *len, uint32_t *rc, uint32_t *cap_out = nullptr) {
  constexpr uint32_t kFirst = 64u * 1024u;
  // The capacity goes 64 KiB, 128 KiB, 256 KiB and so on. Once doubling would pass the bound, the
  // bound itself is taken, so the sequence ends exactly there and the last pass is recognised by
  // equality below.
  for (uint32_t cap = kFirst;; cap = cap > OPTICS_SRV_DEBUG_BUF_SIZE / 2 ? OPTICS_SRV_DEBUG_BUF_SIZE : cap * 2) {
    auto *buf = static_cast<char *>(calloc(1, cap));
    if (buf == nullptr) {
      *rc = CERR_POSIX_ENOMEM;
      return nullptr;
    }
    // n carries the room in and the written length out, so fill must store its length: a value
    // left at cap reads as a full buffer. Each retry runs fill again from the start on a fresh
    // zeroed buffer, which means it has to be repeatable, and *rc keeps the code of the last run.
    uint32_t n = cap;
    *rc = (uint32_t)fill(buf, &n);
    // A fill that reports the length it would have needed, rather than what it wrote, is brought
    // back to the real buffer size, so the caller never sends bytes beyond the allocation.
    if (n > cap) n = cap;
    // A length of cap - 1 also counts as full, because a text cut to leave room for its terminator
    // ends there. With 65536 bytes, 65534 is accepted and 65535 is tried again at 131072. At the
    // bound the output is taken as it is.
    if (n + 1 < cap || cap == OPTICS_SRV_DEBUG_BUF_SIZE) {
      *len = n;
      if (cap_out != nullptr) *cap_out = cap;
      return buf;
    }
    free(buf);
  }
}

// ---- the PHY command ----

struct PhyOut {
  // The result of a PHY command, handed from phy_run to optics_srv_phy_cb. The callback owns buf:
  // it sends the bytes when rc is 0 and frees the buffer on every outcome.
  uint32_t rc = 0;
  uint8_t *buf = nullptr;
  uint32_t data_len = 0;   // bytes of buf the answer carries
  uint32_t size_out = 0;   // field 2 of the answer
};

// These two commands are asked for with read permission. Another command, "sensor_update" and
// unknown words included, and a request without a command need port control in optics_srv_phy_cb.
bool phy_read_class(const char *cmd) { return strcmp(cmd, "read") == 0 || strcmp(cmd, "debug") == 0; }

// Runs one PHY command and leaves its outcome in o; the answer itself is sent by
// optics_srv_phy_cb. The controller and port numbers index the card's arrays directly here and cmd
// is compared without a null test, so the caller must have checked them all before.
void phy_run(optics_card_ctx &card, uint32_t card_idx, const vexl_phy *msg, PhyOut &o) {
  const uint32_t ctrl_idx = msg->controller_num, port = msg->port_num;
  const optics_pd_ctrl_id key = optics_pd_key(&card, ctrl_idx);
  const optics_pd_fn *ops = card.controller[ctrl_idx].phy[port].pd_phy_ops;
  const char *cmd = msg->cmd;
  // The answer's size field echoes the requested size unless the debug command replaces it further
  // down with the length it produced.
  o.size_out = msg->size;
  OPTICS_TRACE("Optics srv : Optics phy slot %d ctrl %d port %d cmd %s offset %d page %d size %d lane %d side %d\n",
               (int)card_idx, (int)ctrl_idx, (int)port, cmd, (int)msg->offset, (int)msg->page, (int)msg->size,
               (int)msg->lane, (int)msg->side);
  // An operation the retimer does not offer answers 95: reporting success would claim what did not happen.
  if (strcmp(cmd, "init") == 0 || strcmp(cmd, "delete") == 0) {
    // One letter is enough here because only the exact words "init" and "delete" reach this
    // branch.
    const bool init = cmd[0] == 'i';
    auto fn = init ? optics_pd_phy_op_init(ops) : optics_pd_phy_op_delete(ops);
    if (fn == nullptr) {
      o.rc = CERR_POSIX_EOPNOTSUPP;
      return;
    }
    if (init)
      OPTICS_TRACE("Optics srv : Optics PHY Init CMD: ctrl %d port %d\n", (int)ctrl_idx, (int)port);
    else
      OPTICS_TRACE("Optics srv : Optics PHY Delete CMD: ctrl %d port %d\n", (int)ctrl_idx, (int)port);
    o.rc = (uint32_t)fn(key, port);
  } else if (strcmp(cmd, "read") == 0) {
    auto read = optics_pd_phy_op_reg_read(ops);
    // size x 4 in 64 bits, and never more than the debug buffer.
    const uint64_t bytes = uint64_t{msg->size} * 4;
    if (read == nullptr) {
      o.rc = CERR_POSIX_EOPNOTSUPP;
      return;
    }
    // The 64-bit product matters for this test: a size of 0x40000000 gives 0x100000000 bytes and
    // is refused, whereas a 32-bit product would wrap to 0, pass, and leave the platform read
    // writing past a tiny buffer.
    if (bytes > OPTICS_SRV_DEBUG_BUF_SIZE) {
      OPTICS_TRACE_ERROR("Optics srv : Optics PHY Read CMD: ctrl %d port %d. size %u too large\n", (int)ctrl_idx,
                         (int)port, msg->size);
      o.rc = CERR_POSIX_EINVAL;
      return;
    }
    OPTICS_TRACE("Optics srv : Optics PHY Read CMD: ctrl %d port %d\n", (int)ctrl_idx, (int)port);
    // A request of zero registers still allocates one byte, since calloc may return null for a
    // zero size and that would be mistaken for a lack of memory.
    o.buf = static_cast<uint8_t *>(calloc(1, bytes == 0 ? 1 : bytes));
    if (o.buf == nullptr) {
      OPTICS_TRACE_ERROR("Optics srv : Optics PHY Read CMD: ctrl %d port %d. calloc failure\n", (int)ctrl_idx,
                         (int)port);
      o.rc = CERR_POSIX_ENOMEM;
      return;
    }
    o.rc = (uint32_t)read(key, port, msg->offset, msg->page, msg->size, o.buf, 0);
    // The length is set whatever the read returned; the callback looks at rc first and sends no
    // data for a failed read.
    o.data_len = (uint32_t)bytes;
  } else if (strcmp(cmd, "write") == 0) {
    auto write = optics_pd_phy_op_reg_write(ops);
    // The value is checked before the operation, so a write without a value answers EINVAL even on
    // a retimer that offers no register write.
    if (!vexl_has(msg->vexl_present, vexl_phy__bit_value)) {
      OPTICS_TRACE_ERROR("Optics srv : Optics PHY Write CMD: ctrl %d port %d. No data to write\n", (int)ctrl_idx,
                         (int)port);
      o.rc = CERR_POSIX_EINVAL;
      return;
    }
    if (write == nullptr) {
      o.rc = CERR_POSIX_EOPNOTSUPP;
      return;
    }
    OPTICS_TRACE("Optics srv : Optics PHY Write CMD: ctrl %d port %d data 0x%x\n", (int)ctrl_idx, (int)port,
                 msg->value);
    const uint32_t value = msg->value;
    // One register per request: the count is fixed at 1 and the message's size field plays no part
    // in the write.
    o.rc = (uint32_t)write(key, port, msg->offset, msg->page, 1, &value, 0);
  } else if (strcmp(cmd, "debug") == 0) {
    auto debug = optics_pd_phy_op_debug(ops);
    if (debug == nullptr) {
      OPTICS_TRACE_ERROR("Optics srv : Optics PHY Debug CMD: ctrl %d port %d.  API not implemented by PD\n",
                         (int)ctrl_idx, (int)port);
      // A missing debug operation answers EINVAL, as optics_debug does for a missing port dump,
      // while init, delete, read and write answer EOPNOTSUPP. Clients see this difference on the
      // wire.
      o.rc = CERR_POSIX_EINVAL;
      return;
    }
    OPTICS_TRACE("Optics srv : Optics PHY Debug CMD: ctrl %d port %d\n", (int)ctrl_idx, (int)port);
    uint32_t size = 0;
    o.buf = reinterpret_cast<uint8_t *>(debug_output(
        [&](char *buf, uint32_t *n) { return debug(key, port, msg->cmd_data, buf, n); }, &size, &o.rc));
    // debug_output has already put ENOMEM in o.rc, so there is nothing left to set.
    if (o.buf == nullptr) return;
    OPTICS_TRACE("Optics srv : Optics PHY Debug CMD: ctrl %d port %d.  size %d rc %d\n", (int)ctrl_idx, (int)port,
                 (int)size, (int)o.rc);
    // For a debug text the client cannot know the length beforehand, so both the data length and
    // the size field report what was produced, in place of the size it asked with.
    o.data_len = o.size_out = size;
  } else if (strcmp(cmd, "sensor_update") == 0) {
    // A request without a value is passed on as temperature 0; it is not refused.
    const uint32_t temperature = vexl_has(msg->vexl_present, vexl_phy__bit_value) ? msg->value : 0;
    o.rc = (uint32_t)optics_phy_cmd_hook(card_idx, ctrl_idx, port, &temperature);
    OPTICS_TRACE("Optics srv : Optics PHY phy sensor update CMD: ctrl %d port %d input temperature %d.  size %d rc "
                 "%d\n",
                 (int)ctrl_idx, (int)port, (int)temperature, (int)msg->size, (int)o.rc);
  } else {
    OPTICS_TRACE_ERROR("Optics srv : Optics PHY debug handler not registered \n");
    o.rc = CERR_POSIX_EINVAL;
  }
}

// ---- the optics debug command ----

struct OpticsOut {
  // The result of an optics command, handed from optics_run to optics_srv_optics_cb, which frees
  // buf. Unlike the PHY answer, the text is sent with a failure code too, so a command may explain
  // its refusal in buf and keep rc non-zero.
  uint32_t rc = 0;
  char *buf = nullptr;
  uint32_t len = 0; // data length of the answer
};

uint32_t optics_class(const char *cmd) {
  if (strstr(cmd, "cdb_cmd") != nullptr) return PEER_CLASS_FIRMWARE;
  if (strcmp(cmd, "debug") == 0 || strstr(cmd, "fpd_fw") != nullptr) return PEER_CLASS_READ;
  if (strstr(cmd, "fan_ctrl_temp_offset") != nullptr || strstr(cmd, "coh_dsp_cntrl") != nullptr)
    return PEER_CLASS_PORT_CONTROL;
  return PEER_CLASS_READ;
}

// A short answer text followed by 200 zero bytes.
void padded_text(OpticsOut &o, const char *text) {
  // The zeros are part of the length sent: "Feature not implemented" has 23 characters, so with
  // the 200 bytes of padding the answer carries 223.
  const size_t n = strlen(text) + OPTICS_SRV_TEXT_PAD;
  o.buf = text_buffer(text, n);
  if (o.buf == nullptr) {
    // rc is touched on a failed allocation alone, so a code the caller stored before this call
    // survives, and a caller setting one afterwards has to look at rc first to keep the ENOMEM.
    o.rc = CERR_POSIX_ENOMEM;
    return;
  }
  o.len = (uint32_t)n;
}

// The configuration dumps appended to a debug output while it stays below the bound. The buffer grows (doubling,
// up to the bound) so that each dump finds at least kDumpRoom bytes; at the bound, lines that do not fit are dropped.
void append_dumps(optics_card_ctx &card, uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, const std::string &arg,
                  OpticsOut &o, uint32_t cap) {
  // The largest length at which there is still a free byte. The port loop below uses it to stop
  // once the buffer is full at the bound.
  constexpr uint32_t kBound = OPTICS_SRV_DEBUG_BUF_SIZE - 1;
  constexpr uint32_t kDumpRoom = 64u * 1024u;
  // This is shared by all dumps of the call: after one failed realloc no later dump tries to grow
  // the buffer again, and the remaining dumps write into whatever room is left.
  bool grown = true;
  auto dump = [&](uint32_t c, uint32_t p) {
    // Growth is decided by the free room, not by the size. With cap 65536 and 1000 bytes used,
    // 64536 are free, less than 65536, so the buffer is doubled to 131072 and 130072 are free. The
    // subtraction cannot wrap, since o.len is kept at or below cap.
    while (grown && cap < OPTICS_SRV_DEBUG_BUF_SIZE && cap - o.len < kDumpRoom) {
      const uint32_t want = cap > OPTICS_SRV_DEBUG_BUF_SIZE / 2 ? OPTICS_SRV_DEBUG_BUF_SIZE : cap * 2;
      // The result goes into a separate pointer because a failed realloc leaves the old block
      // allocated. Assigning it straight to o.buf would lose the output gathered so far and leak
      // the block.
      auto *more = static_cast<char *>(realloc(o.buf, want));
      grown = more != nullptr;  // a buffer that cannot grow keeps what fits
      if (!grown) break;
      // realloc does not clear the bytes it adds. Zeroing them keeps the property the first buffer
      // had from calloc, that everything after the text is zero.
      memset(more + cap, 0, want - cap);
      o.buf = more;
      cap = want;
    }
    uint32_t added = 0;
    optics_coh_cfg_dump(card_idx, c, p, o.buf + o.len, cap - o.len, &added);
    // The reported length is limited to the free room, so o.len cannot pass cap even if the dump
    // counts more than it was able to write. The next dump starts right behind this one.
    o.len += added > cap - o.len ? cap - o.len : added;
  };
  // The wide forms come first because "debug optics all" also contains "debug optics"; in the
  // other order it would dump just the one port named in the request.
  if (contains(arg, "debug all") || contains(arg, "debug optics all") || contains(arg, "datapath all")) {
    // Only the controllers and ports the card's records hold.
    for (uint32_t c = 0; c < card.num_controllers && c < OPTICS_MAX_CTRL; ++c) {
      const Optics_Ctrl_ctx &ctrl = card.controller[c];
      // Besides the record's own port count, the array size limits the index, and the loop ends
      // early once the output has filled the buffer to its bound.
      for (uint32_t p = ctrl.start_port; p < ctrl.num_ports && p < OPTICS_MAX_PORTS && o.len <= kBound; ++p)
        dump(c, p);
    }
  } else if (contains(arg, "debug optics") || contains(arg, "datapath")) {
    dump(ctrl_idx, port);
  }
}

// Fetches the platform's debug text for one port and, when the client sent a command argument,
// adds the configuration dumps that the argument selects. The caller has already checked the
// controller and port numbers and turned the argument into a terminated text.
void optics_debug(optics_card_ctx &card, uint32_t card_idx, const vexl_optics *msg, optics_ctx &p,
                  const std::string &arg, OpticsOut &o) {
  const uint32_t ctrl_idx = msg->controller_num, port = msg->optics_num;
  auto dump = optics_pd_port_op_debug_dump(p.pd_port_ops);
  if (dump == nullptr) {
    OPTICS_TRACE_ERROR("Optics srv : Optics Debug CMD: ctrl %d port %d.  API not implemented by PD\n", (int)ctrl_idx,
                       (int)port);
    o.rc = CERR_POSIX_EINVAL;
    return;
  }
  OPTICS_TRACE("Optics srv : Optics Debug CMD: slot %d ctrl %d port %d\n", (int)card_idx, (int)ctrl_idx, (int)port);
  // debug_output reports through this the size it really allocated, which append_dumps needs to
  // know how much room is free and when to reallocate. The length of the text alone would not
  // tell.
  uint32_t cap = 0;
  o.buf = debug_output(
      [&](char *buf, uint32_t *n) { return dump(optics_pd_key(&card, ctrl_idx), port, arg.c_str(), buf, n); },
      &o.len, &o.rc, &cap);
  if (o.buf == nullptr) return;
  OPTICS_TRACE("Optics srv : Optics Debug CMD: slot %d ctrl %d port %d.  max_size %d size %d rc %d\n", (int)card_idx,
               (int)ctrl_idx, (int)port, (int)OPTICS_SRV_DEBUG_BUF_SIZE, (int)o.len, (int)o.rc);
  // The platform's return code is not tested here: the dumps are added after a failed platform
  // dump too, and its code is still the one answered.
  if (vexl_has(msg->vexl_present, vexl_optics__bit_cmd_data) && o.len < OPTICS_SRV_DEBUG_BUF_SIZE)
    append_dumps(card, card_idx, ctrl_idx, port, arg, o, cap);
}

// Pairs a client's command word with the operation number given to optics_fw_upgrade_request.
struct CdbName {
  const char *text;
  uint32_t op;
};
// The words are compared whole, so it does no harm that "cdb_cmd_fw_dl" is the beginning of
// "cdb_cmd_fw_dl_run_cmt", and the order of the entries has no effect. Operation 0 is a valid
// entry, so an unknown word is recognised by the null name pointer and not by the number.
constexpr CdbName kCdbNames[] = {{"cdb_cmd_query", 0},
                                 {"cdb_cmd_fw_dl_run_cmt", 406},
                                 {"cdb_cmd_fw_dl", 400},
                                 {"cdb_cmd_fw_run", 402},
                                 {"cdb_cmd_fw_cmt", 403}};

// Starts or queries a module firmware operation. Checks come in the order command word, platform
// support, offset and image name; the large buffer is allocated once they have passed.
void optics_cdb(const vexl_optics *msg, optics_ctx &p, OpticsOut &o) {
  const CdbName *name = nullptr;
  for (const CdbName &n : kCdbNames)
    if (strcmp(msg->cmd, n.text) == 0) name = &n;
  if (name == nullptr) {
    OPTICS_TRACE_ERROR("Optics srv : Optics Debug CDB CMD unknown, ctrl %d port %d.\n", (int)msg->controller_num,
                       (int)msg->optics_num);
    padded_text(o, "unknow cdb command");
    // If padded_text ran out of memory, its ENOMEM stays; otherwise the unknown word is answered
    // with EINVAL next to the text.
    if (o.rc == 0) o.rc = CERR_POSIX_EINVAL;
    return;
  }
  if (optics_pd_port_op_cdb_cmd(p.pd_port_ops) == nullptr) {
    // An unsupported operation is reported by the text alone: rc stays 0 unless the text itself
    // cannot be allocated.
    padded_text(o, "Feature not implemented");
    return;
  }
  // The client's offset leaves room in the buffer; the image is a bare name of the image directory.
  const uint32_t offset = vexl_has(msg->vexl_present, vexl_optics__bit_size) ? msg->size : 0;
  // The flag and the pointer are both needed before the name is used. A command without a name is
  // still allowed and passes a null name to the upgrade request.
  const bool named = vexl_has(msg->vexl_present, vexl_optics__bit_file_name) && msg->file_name != nullptr;
  // The offset, taken from the message's size field, must be strictly below the buffer size. The
  // largest one accepted leaves a room of 1, enough for a terminator; an equal one would put the
  // text pointer at the end of the allocation.
  if (offset >= OPTICS_SRV_FW_BUF_SIZE || (named && !bare_file_ok(OPTICS_FW_IMAGE_DIR, msg->file_name, nullptr))) {
    OPTICS_TRACE_ERROR("Optics srv : Optics cdb cmd refused on port %d: offset %u or image name\n",
                       (int)msg->optics_num, offset);
    o.rc = CERR_POSIX_EINVAL;
    return;
  }
  o.buf = static_cast<char *>(calloc(1, OPTICS_SRV_FW_BUF_SIZE));
  if (o.buf == nullptr) {
    o.rc = CERR_POSIX_ENOMEM;
    return;
  }
  const uint32_t room = OPTICS_SRV_FW_BUF_SIZE - offset;
  uint32_t out_len = 0;
  // The upgrade code gets the buffer from the offset onward and only the room behind it. The bytes
  // in front of the offset stay zero from calloc and are sent as part of the answer.
  o.rc = (uint32_t)optics_fw_upgrade_request(&p, name->op, named ? msg->file_name : nullptr, o.buf + offset, room,
                                             &out_len);
  OPTICS_TRACE("Optics srv : Optics cdb cmd,debug response on port %d , out_size %d size %d rc %d\n",
               (int)msg->optics_num, (int)out_len, (int)room, (int)o.rc);
  char *text = o.buf + offset;
  // Either sign of silence, no length or an empty text, is replaced by a fallback: the success
  // line for rc 0, otherwise the port's stored error text, or a general failure line when that is
  // empty too.
  if (out_len == 0 || text[0] == '\0') {
    char err[sizeof p.fw_err_str];
    optics_fw_err_copy(&p, err, sizeof err);
    const char *fallback = o.rc == 0 ? "FW Upgrade Trigger Success\n"
                           : err[0] != '\0' ? err
                                             : "FW Upgrade Trigger Failed\n";
    snprintf(text, room, "%s", fallback);
  }
  // The text and 200 zero bytes after it, within the buffer.
  const uint64_t end = uint64_t{offset} + strnlen(text, room) + OPTICS_SRV_TEXT_PAD;
  // The length counts from the start of the buffer, not from the offset. With offset 1000 and the
  // 27 characters of the success line, the answer is 1000 + 27 + 200 = 1227 bytes. Near the end of
  // the buffer the padding is shortened.
  o.len = (uint32_t)(end > OPTICS_SRV_FW_BUF_SIZE ? OPTICS_SRV_FW_BUF_SIZE : end);
}

void optics_fpd_fw(const vexl_optics *msg, optics_ctx &p, OpticsOut &o) {
  // A stage that is not asked for keeps its 0 and is still printed: "fpd_fw_dl_prog" at 40 gives
  // "download::[40], commit::[0]". A zero therefore also stands for a stage that was not queried.
  uint32_t download = 0, commit = 0;
  const char *cmd = msg->cmd;
  if (strstr(cmd, "fpd_fw_dl_run_cmt_prog") != nullptr)
    o.rc = (uint32_t)optics_fw_upgrade_progress(&p, &download, nullptr, &commit);
  else if (strstr(cmd, "fpd_fw_dl_prog") != nullptr)
    o.rc = (uint32_t)optics_fw_upgrade_progress(&p, &download, nullptr, nullptr);
  else if (strstr(cmd, "fpd_fw_cmt_prog") != nullptr)
    o.rc = (uint32_t)optics_fw_upgrade_progress(&p, nullptr, nullptr, &commit);
  else {
    OPTICS_TRACE_ERROR("Optics srv : Optics FDP FW progress request invalid \n");
    // This code also selects the text below, so an unknown request is worded the same way as a
    // progress query answered with EINVAL. The client tells them apart by neither code nor text;
    // the trace does.
    o.rc = CERR_POSIX_EINVAL;
  }
  char text[OPTICS_SRV_TEXT_PAD];
  if (o.rc == 0)
    snprintf(text, sizeof text, "download::[%u], commit::[%u]\n", download, commit);
  else if (o.rc == CERR_POSIX_EINVAL)
    snprintf(text, sizeof text, "%s", "Firmware upgrade completed/not running\n\n");
  else
    optics_fw_err_copy(&p, text, sizeof text);
  o.buf = text_buffer(text, OPTICS_SRV_TEXT_PAD);
  if (o.buf == nullptr) {
    o.rc = CERR_POSIX_ENOMEM;
    return;
  }
  // The answer has a fixed length: the whole buffer is sent, zeros after the text included,
  // however short the text is.
  o.len = OPTICS_SRV_TEXT_PAD;
}

// Picks the handler for one optics command and leaves the outcome in o. The caller must have
// checked cmd for null and the controller and port against the card's records, because the port
// context is indexed directly below.
void optics_run(optics_card_ctx &card, uint32_t card_idx, const vexl_optics *msg, const std::string &arg,
                OpticsOut &o) {
  const uint32_t ctrl_idx = msg->controller_num, port = msg->optics_num;
  optics_ctx &p = card.controller[ctrl_idx].optics[port];
  const char *cmd = msg->cmd;
  OPTICS_TRACE("Optics srv : Optics slot %d ctrl %d port %d cmd %s offset %d page %d size %d lane %d side %d\n",
               (int)card_idx, (int)ctrl_idx, (int)port, cmd, (int)msg->offset, (int)msg->page, (int)msg->size,
               (int)msg->lane, (int)msg->side);
  if (strcmp(cmd, "debug") == 0) {
    optics_debug(card, card_idx, msg, p, arg, o);
  } else if (strstr(cmd, "cdb_cmd") != nullptr) {
    optics_cdb(msg, p, o);
  } else if (strstr(cmd, "fan_ctrl_temp_offset") != nullptr) {
    // The message's offset field, a module address elsewhere, carries the temperature offset for
    // this command.
    o.rc = (uint32_t)optics_env_set_test_val(card_idx, port, ctrl_idx, msg->offset);
    OPTICS_TRACE("Optics srv : Optics fan control offset set \n");
    padded_text(o, "Fan temp offset set");
  } else if (strstr(cmd, "coh_dsp_cntrl") != nullptr) {
    if (strstr(cmd, "coh_dsp_cntrl_create") != nullptr) {
      o.rc = (uint32_t)optics_coh_dsp_debug_req(card_idx, ctrl_idx, port, 1);
    } else if (strstr(cmd, "coh_dsp_cntrl_delete") != nullptr) {
      o.rc = (uint32_t)optics_coh_dsp_debug_req(card_idx, ctrl_idx, port, 0);
    } else {
      static const char kInvalid[] = "Invalid CohDsp debug request.";
      OPTICS_TRACE_ERROR("Optics srv : Optics CohDsp debug request invalid \n");
      // The buffer takes sizeof, 30 bytes with the terminator, while the length sent is strlen,
      // 29. This text goes out without the zero padding that the neighbouring answers have.
      o.buf = text_buffer(kInvalid, sizeof kInvalid);
      o.len = o.buf != nullptr ? (uint32_t)strlen(kInvalid) : 0;
      o.rc = o.buf != nullptr ? CERR_POSIX_EINVAL : CERR_POSIX_ENOMEM;
    }
  } else if (strstr(cmd, "fpd_fw") != nullptr) {
    optics_fpd_fw(msg, p, o);
  } else {
    OPTICS_TRACE_ERROR("Optics srv : Optics debug handler not registered \n");
    o.rc = CERR_POSIX_EINVAL;
  }
}

// ---- the FPGA flash request ----

void flash_answer(optics_srv_client_handle_t *client, const vexl_upgrade_device *msg, uint32_t req_id,
                  uint32_t status, const char *text) {
  // Answers a flash request that did not reach the flash thread: one refused, one finding the
  // block busy, or one whose job could not be posted. Device, command and slot are copied from the
  // request so that the client can match the answer.
  vexl_upgrade_device_done resp{};
  vexl_upgrade_device_done_set_device(&resp, msg->device);
  vexl_upgrade_device_done_set_status(&resp, status);
  vexl_upgrade_device_done_set_cmd(&resp, msg->cmd);
  vexl_upgrade_device_done_set_slot(&resp, msg->card_num);
  if (text != nullptr) vexl_upgrade_device_done_set_errmsg(&resp, const_cast<char *>(text));
  optics_srv_upgrade_device_done(client, &resp, 1, 0, req_id);
}

// The sequence number of the client holding a flash block of the slot (0 for none we know): a remote client is
// never told a process address.
uint32_t flash_holder_seq(uint32_t slot, optics_srv_client_handle_t *asking) {
  for (uint32_t dev = 0; dev < OPTICS_FPD_MAX_DEVICES; ++dev) {
    const flash_cb *cb = optics_fpga_inst_get(slot, dev);
    // A block whose client is the asking one and whose operation is 0 is idle, left from an
    // earlier request of that client, so it is passed over. A block of the asker with a running
    // operation still counts as held.
    if (cb == nullptr || cb->client == nullptr || (cb->client == asking && cb->op == 0)) continue;
    for (const optics_srv_client *c = optics_srv_node_clients(); c != nullptr; c = c->next)
      if (c->client == cb->client) return c->seq;
    // The first held block decides. Its client may no longer be in the node list, and then 0 is
    // returned without looking at the remaining devices.
    return 0;
  }
  return 0;
}

// ---- card commands ----

const char *card_cmd_name(uint32_t cmd) {
  // The command number is the index, so an entry has to stand at the position of its command.
  // Numbers past the end get the general text instead of a read beyond the table.
  static const char *const kNames[] = {"CARD DOWN", "PORT MODE VERIFY", "PORT MODE APPLY", "PORT MODE SYNC END",
                                       "PORT MODE VERIFY QUERY"};
  return cmd < sizeof kNames / sizeof kNames[0] ? kNames[cmd] : "Invalid card cmd";
}

// The three values of a port-mode card command as texts (NULL when absent), freed with the object.
struct ModeTexts {
  // Message values arrive as bytes with a length, while the port-mode code takes terminated texts,
  // hence the copies. `ok` turns false on a failed allocation; an absent value leaves a null
  // pointer with `ok` still true, so null by itself does not mean an error.
  char *del = nullptr, *old = nullptr, *nw = nullptr;
  bool ok = true;
  ModeTexts(const vexl_card_cmd_msg *msg, const char *who) {
    del = copy(msg, vexl_card_cmd_msg__bit_deletevalue, msg->deletevalue, msg->deletevalue_len, who, "deletevalue");
    old = copy(msg, vexl_card_cmd_msg__bit_oldvalue, msg->oldvalue, msg->oldvalue_len, who, "oldvalue");
    nw = copy(msg, vexl_card_cmd_msg__bit_newvalue, msg->newvalue, msg->newvalue_len, who, "newvalue");
  }
  ~ModeTexts() {
    free(del);
    free(old);
    free(nw);
  }
  // A copied object would free the same three texts a second time in its destructor.
  ModeTexts(const ModeTexts &) = delete;
  ModeTexts &operator=(const ModeTexts &) = delete;
  char *copy(const vexl_card_cmd_msg *msg, int bit, const uint8_t *bytes, uint64_t len, const char *who,
             const char *what) {
    if (!vexl_has(msg->vexl_present, bit) || bytes == nullptr) return nullptr;
    // One byte more than the value, for the terminator. A present value of length 0 becomes an
    // empty text, which stays distinct from the null of an absent one.
    char *t = static_cast<char *>(malloc(len + 1));
    if (t == nullptr) {
      ok = false;
      return nullptr;
    }
    memcpy(t, bytes, len);
    t[len] = '\0';
    OPTICS_TRACE("Port Mode %s for Slot %d. sz %d, %s: %s\n", who, (int)msg->slot, (int)len, what, t);
    return t;
  }
  // Hands the texts over (they are no longer freed here).
  void release() { del = old = nw = nullptr; }
};

// Passing a null pointer to a %s conversion is undefined, and absent port-mode values are null, so
// the traces go through this.
const char *shown(const char *t) { return t != nullptr ? t : "(null)"; }

// Builds and sends the answer to a card command. The command and slot are separate arguments
// because the card-down reply is sent later, when the request message is gone.
void card_answer(optics_srv_client_handle_t *client, uint32_t req_id, uint32_t cmd, uint32_t slot, uint32_t rc,
                 const vexl_card_cmd_msg *ports = nullptr, const char *errmsg = nullptr) {
  vexl_card_cmd_msg_resp resp{};
  vexl_card_cmd_msg_resp_set_cmd(&resp, cmd);
  vexl_card_cmd_msg_resp_set_slot(&resp, slot);
  vexl_card_cmd_msg_resp_set_rc(&resp, rc);
  if (errmsg != nullptr)
    vexl_card_cmd_msg_resp_set_errmsg(&resp, reinterpret_cast<uint8_t *>(const_cast<char *>(errmsg)),
                                      strlen(errmsg));
  // `ports` lends three fields, the port range and the controller. The port-mode answers pass it;
  // the card-down and sync-end answers leave these fields unset.
  if (ports != nullptr) {
    vexl_card_cmd_msg_resp_set_start_port(&resp, ports->start_port);
    vexl_card_cmd_msg_resp_set_end_port(&resp, ports->end_port);
    vexl_card_cmd_msg_resp_set_controller_num(&resp, ports->controller_num);
  }
  optics_srv_card_cmd_msg_resp(client, &resp, 1, 0, req_id);
}

// Clears the raised faults of controller 0 and gathers the interface handles of its ports into the delete.
void card_down_ports(optics_card_ctx &card, uint32_t card_idx, optics_driver_controller_delete_type *del) {
  Optics_Ctrl_ctx &ctrl = card.controller[0];
  const uint32_t slot = card.slot;
  for (uint32_t phy = 0; phy < ctrl.num_phys && phy < OPTICS_MAX_PHYS; ++phy)
    for (uint32_t f = 1; f < OPTICS_MAX_PHY_FAULTS; ++f)  // retimer faults are 1..3
      if (const int rc = optics_pfm_phy_declare_fault(card_idx, 0, f, "CLEAR", 0, (uint16_t)phy))
        OPTICS_TRACE_ERROR("optics_pfm_phy_declare_fault failed to clear alarm type %dwith rc %d\n", (int)f, rc);
  // n runs on across all ports and is both the next free slot of the parallel arrays and the final
  // count. It stays within the allocation because each port adds at most OPTICS_MAX_IFH entries
  // and card_down allocated that many per port.
  int32_t n = 0;
  const uint32_t ports = ctrl.num_ports < OPTICS_MAX_PORTS ? ctrl.num_ports : OPTICS_MAX_PORTS;
  for (uint32_t port = 0; port < ports; ++port) {
    optics_ctx &p = ctrl.optics[port];
    OPTICS_TRACE("Slot %d: Delete for port %d\n", (int)slot, (int)port);
    // The null test sits in the loop condition, so a port without alarm records is skipped. Only
    // faults marked as declared are cleared here, unlike the retimer faults above, which get a
    // clear whatever their state.
    for (uint32_t f = 0; f < OPTICS_MAX_FAULTS && p.alarm_flags != nullptr; ++f)
      if (p.alarm_flags[f].declared != 0)
        if (const int rc = optics_pfm_declare_fault(card_idx, 0, f, "CLEAR", 0, (uint16_t)port))
          OPTICS_TRACE_ERROR("optics_pfm_declare_fault failed to clear alarm type %dwith rc %d\n", (int)f, rc);
    const uint32_t handles = p.ifh_count < OPTICS_MAX_IFH ? p.ifh_count : OPTICS_MAX_IFH;
    for (uint32_t i = 0; i < handles; ++i) {
      del->ifhandle_array[n] = p.ifhandles[i];
      del->slot_num_optics_delete_type[n] = slot;
      del->controller_num_optics_delete_type[n] = 0;
      del->optics_num_optics_delete_type[n] = port;
      OPTICS_TRACE("slot %d: Added ifhandle 0x%x to del_ptr\n", (int)slot, p.ifhandles[i]);
      ++n;
    }
    (void)port_event(&p, OPTICS_PORT_EV_CLEAR);
    // The port's type and lane settings are wiped after its handles have been copied into the
    // delete request.
    p.optics_type = 0;
    memset(p.optics_type_str, 0, sizeof p.optics_type_str);
    memset(&p.lane_settings, 0, sizeof p.lane_settings);
  }
  // With no interface on the card the request would be empty, so the ports themselves are listed,
  // one entry each and without setting a handle. n is 0 on entry, which lets it serve as the index
  // again: 36 ports give a bulk_count of 36.
  if (n == 0)
    for (uint32_t port = 0; port < ports; ++port) {
      del->slot_num_optics_delete_type[n] = slot;
      del->controller_num_optics_delete_type[n] = 0;
      del->optics_num_optics_delete_type[n] = port;
      ++n;
    }
  del->bulk_count = n;
}

// Takes the card down. Nothing is answered from here: the client was marked by card_cmd_down and
// gets its reply when optics_srv_card_down_reply_rc runs.
void card_down(optics_driver_ctx &ctx, optics_card_ctx &card, uint32_t card_idx) {
  // An instance that is not active leaves inventory and interfaces alone and merely moves the
  // driver state to uninitialising.
  if (ctx.ha_role != OPTICS_HA_ROLE_ACTIVE) {
    optics_set_driver_state(&card, OPTICS_DRIVER_STATE_UNINIT_IN_PROG);
    return;
  }
  optics_inv_unregister_fru_all(optics_pd_key(&card, 0), 0);
  optics_inv_card_down(&ctx);
  const uint32_t ports = card.controller[0].num_ports;
  // Counting zero ports as one keeps the requested size above zero. The size covers the worst
  // case, the maximum number of handles on each port.
  if (optics_driver_controller_delete_type *del = optics_delete_req_alloc(OPTICS_MAX_IFH * (ports == 0 ? 1 : ports))) {
    card_down_ports(card, card_idx, del);
    del->op_type = OP_TYPE_CARD_DELETE;
    del->intf_type = OPTICS_INTF_TYPE_OPTICS;
    // The request is given to the delete list and is not freed here, so it must not be touched
    // after this call.
    add_delete_req_to_list(del, nullptr, 0);
  } else {
    // The shutdown below goes ahead even without the delete request; the interfaces are then
    // simply not listed for deletion.
    OPTICS_TRACE_ERROR("slot %d: del ptr malloc failed\n", (int)card.slot);
  }
  if (const optics_srv_uninit_fn uninit = g_uninit.load(std::memory_order_acquire)) uninit(1);
  else OPTICS_TRACE_ERROR("slot %d: card down without the shutdown\n", (int)card.slot);
}

void card_cmd_down(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id,
                   optics_driver_ctx &ctx, optics_card_ctx &card, uint32_t card_idx) {
  const uint32_t cmd = msg->cmd;
  optics_srv_client *c = optics_srv_node_clients();
  while (c != nullptr && c->client != client) c = c->next;
  // Only a listed client can be answered when the card has gone down: nothing is done for another.
  if (c == nullptr) {
    OPTICS_TRACE_ERROR("Card Request for Slot %d. Cmd %d, %s. Unknown client %p\n", (int)msg->slot, (int)cmd,
                       card_cmd_name(cmd), static_cast<void *>(client));
    card_answer(client, req_id, cmd, msg->slot, CERR_POSIX_EINVAL);
    return;
  }
  // The client's record holds a single request id, so a second request from the same client cannot
  // be parked as well. It is answered at once with 1, and the first keeps waiting for its reply.
  if (c->card_down_pending != 0) {
    OPTICS_TRACE("Card Request for Slot %d. Cmd %d, %s. Card going down aleady in progress\n", (int)msg->slot,
                 (int)cmd, card_cmd_name(cmd));
    card_answer(client, req_id, cmd, msg->slot, 1);
    return;
  }
  // The mark and the request id go in before card_down starts, since the reply finds its clients
  // by this mark. Set afterwards, a reply sent during the shutdown would pass this client by.
  c->card_down_pending = 1;
  c->card_down_req_id = req_id;
  OPTICS_TRACE("Card Request for Slot %d. Cmd %d, %s. Card going down. hdl %p\n", (int)msg->slot, (int)cmd,
               card_cmd_name(cmd), static_cast<void *>(client));
  card_down(ctx, card, card_idx);
}

void card_cmd_verify(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id) {
  ModeTexts t(msg, "Verify");
  OPTICS_TRACE("Port Mode Verify for Slot %d. Cmd %d, %s. Nodeid 0x%x SP %d EP %d Ctrl %d Options 0x%x whichevent %d "
               "del val: %s. old val: %s. new val: %s\n",
               (int)msg->slot, (int)msg->cmd, card_cmd_name(msg->cmd), msg->node_id, (int)msg->start_port,
               (int)msg->end_port, (int)msg->controller_num, msg->options & 0xffu, (int)msg->whichevent, shown(t.del),
               shown(t.old), shown(t.nw));
  if (!t.ok) {
    card_answer(client, req_id, msg->cmd, msg->slot, CERR_POSIX_ENOMEM, msg);
    return;
  }
  // The record borrows the texts of t, which frees them at the end of the function. It must
  // therefore not be passed to optics_port_mode_info_clear here, unlike the heap record in
  // card_cmd_apply.
  optics_port_mode_info rec{};
  rec.event = msg->whichevent;
  // Only the low eight bits are kept: 0x1ff becomes 0xff. The traces mask the options the same
  // way, so they show the value in use.
  rec.options = (uint8_t)msg->options;
  rec.del_value = t.del;
  rec.old_value = t.old;
  rec.new_value = t.nw;
  char *refusal = nullptr;
  uint32_t accepted = 0;
  optics_port_mode_verify(&rec, msg->start_port, msg->end_port, msg->controller_num, &refusal, &accepted);
  // The answer's code is the value verify stored in `accepted`, and the refusal text, when there
  // is one, travels with it. The text is freed after the answer has been sent.
  card_answer(client, req_id, msg->cmd, msg->slot, accepted, msg, refusal);
  free(refusal);
}

// Applies a port-mode change. The change may finish inside the call, and is then answered here, or
// be suspended, and is then answered by optics_srv_resume_proxy_sysdb. The heap record carries
// what the later answer needs.
void card_cmd_apply(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id) {
  ModeTexts t(msg, "Apply");
  optics_srv_proxy_rec *rec =
      t.ok ? static_cast<optics_srv_proxy_rec *>(calloc(1, sizeof(optics_srv_proxy_rec))) : nullptr;
  // Nothing is applied without the record that answers the change.
  if (rec == nullptr) {
    OPTICS_TRACE_ERROR("Port Mode Apply for Slot %d. Req ID %d. no memory\n", (int)msg->slot, (int)req_id);
    card_answer(client, req_id, msg->cmd, msg->slot, CERR_POSIX_ENOMEM, msg);
    return;
  }
  rec->info.event = msg->whichevent;
  rec->info.options = (uint8_t)msg->options;
  rec->info.del_value = t.del;
  rec->info.old_value = t.old;
  rec->info.new_value = t.nw;
  // Ownership moves to the record right after its pointers are set. From here every path that ends
  // the request must clear the record's info before freeing it, and t's destructor has nothing
  // left to free.
  t.release();
  char *refusal = nullptr;
  uint32_t accepted = 0;
  // The change is verified again here, whether or not the client sent a verify command before. A
  // non-zero return stops it before anything is applied; `accepted` is not looked at.
  const int vrc = optics_port_mode_verify(&rec->info, msg->start_port, msg->end_port, msg->controller_num, &refusal,
                                          &accepted);
  if (vrc != 0) {
    OPTICS_TRACE_ERROR("Port Mode Apply for Slot %d. Verify Reject. Cmd %d, %s. Nodeid 0x%x SP %d EP %d Ctrl %d Options "
                       "0x%x whichevent %d del val: %s. old val: %s. new val: %s. errmsg: %s. rc 0x%x\n",
                       (int)msg->slot, (int)msg->cmd, card_cmd_name(msg->cmd), msg->node_id, (int)msg->start_port,
                       (int)msg->end_port, (int)msg->controller_num, msg->options & 0xffu, (int)msg->whichevent,
                       shown(rec->info.del_value), shown(rec->info.old_value), shown(rec->info.new_value),
                       shown(refusal), (unsigned)vrc);
    free(refusal);
    optics_port_mode_info_clear(&rec->info);
    free(rec);
    // The refusal text goes to the trace and is not sent: an apply answers a refusal with this one
    // code, whereas the verify command returns the text.
    card_answer(client, req_id, msg->cmd, msg->slot, OPTICS_SRV_PORT_MODE_REFUSED, msg);
    return;
  }
  free(refusal);
  // Client, request id and port range are stored before the applier runs, because a suspended
  // change is answered from this record alone, after msg is out of reach.
  rec->client = client;
  rec->req_id = req_id;
  rec->start_port = msg->start_port;
  rec->end_port = msg->end_port;
  rec->ctrl = msg->controller_num;
  OPTICS_TRACE("Port Mode Apply for Slot %d. Cmd %d, %s. Nodeid 0x%x SP %d EP %d Ctrl %d Options 0x%x whichevent %d "
               "del val: %s. old val: %s. new val: %s\n",
               (int)msg->slot, (int)msg->cmd, card_cmd_name(msg->cmd), msg->node_id, (int)msg->start_port,
               (int)msg->end_port, (int)msg->controller_num, msg->options & 0xffu, (int)msg->whichevent,
               shown(rec->info.del_value), shown(rec->info.old_value), shown(rec->info.new_value));
  const int rc = optics_port_mode_applier(msg->start_port, msg->end_port, msg->controller_num, nullptr, &rec->info);
  // When suspended, the record belongs to the pending change and will be freed by the resume
  // function. It must not be read or freed here, and no answer goes out yet, or the request would
  // be answered twice.
  if ((uint32_t)rc == CERR_SYSDB_BATCH_SUSPENDED) {
    OPTICS_TRACE("Port Mode Apply for Slot %d. Req ID %d. suspend\n", (int)msg->slot, (int)req_id);
    return;
  }
  // The change ended within the call, with success or an error, so nothing else holds the record.
  // It is released here and the applier's code is the answer.
  optics_port_mode_info_clear(&rec->info);
  free(rec);
  card_answer(client, req_id, msg->cmd, msg->slot, (uint32_t)rc, msg);
}

void card_cmd_sync_end(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id,
                       optics_driver_ctx &ctx) {
  const char *role = ctx.ha_role == OPTICS_HA_ROLE_ACTIVE    ? "ACTIVE"
                     : ctx.ha_role == OPTICS_HA_ROLE_STANDBY ? "STANDBY"
                                                             : "UNKNOWN";
  OPTICS_TRACE("Slot %d. %s. Wait: %s. Port Mode Sync End\n", (int)msg->slot, role,
               ctx.port_mode_sync_wait != 0 ? "TRUE" : "FALSE");
  if (ctx.port_mode_sync_wait != 0) {
    // The wait ends once: a second sync-end finds the flag at 0, does not run the configuration
    // registrations again and is still answered with 0. An instance that is not active clears the
    // flag without registering.
    ctx.port_mode_sync_wait = 0;
    if (ctx.ha_role == OPTICS_HA_ROLE_ACTIVE) {
      if (const optics_srv_cfg_init_fn init = g_cfg_init.load(std::memory_order_acquire)) init();
      else OPTICS_TRACE_ERROR("Port Mode Sync End without the configuration registrations\n");
    }
  }
  card_answer(client, req_id, msg->cmd, msg->slot, 0);
}

}  // namespace

extern "C" {

void optics_srv_set_uninit(optics_srv_uninit_fn fn) { g_uninit.store(fn, std::memory_order_release); }
void optics_srv_set_cfg_init(optics_srv_cfg_init_fn fn) { g_cfg_init.store(fn, std::memory_order_release); }
optics_srv_uninit_fn optics_srv_get_uninit(void) { return g_uninit.load(std::memory_order_acquire); }
optics_srv_cfg_init_fn optics_srv_get_cfg_init(void) { return g_cfg_init.load(std::memory_order_acquire); }

// The checks form one chain in which the first failure sets o.rc and ends it: driver context,
// permission, card, controller, port. All paths then meet at one answer and one free, which keeps
// the reply count at exactly one.
void optics_srv_phy_cb(optics_srv_client_handle_t *client, const vexl_phy *msg, uint32_t req_id) {
  PhyOut o;
  const bool has_cmd = vexl_has(msg->vexl_present, vexl_phy__bit_cmd) && msg->cmd != nullptr;
  const bool card_given = vexl_has(msg->vexl_present, vexl_phy__bit_card_num);
  optics_card_ctx *card = nullptr;
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "optics srv : NULL ctx\n");
    o.rc = CERR_POSIX_ENOMEM;
  } else if (!allowed(client, has_cmd && phy_read_class(msg->cmd) ? (uint32_t)PEER_CLASS_READ : (uint32_t)PEER_CLASS_PORT_CONTROL,
                      "PHY command")) {
    o.rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(card_given, msg->card_num, &o.rc)) == nullptr) {
  } else if (msg->controller_num >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Optics srv : slot %d ctrl %d >= # of ctrl(%d)\n", (int)msg->card_num,
                       (int)msg->controller_num, OPTICS_MAX_CTRL);
    o.rc = CERR_POSIX_EFAULT;
  } else if (msg->port_num >= card->controller[msg->controller_num].num_phys || msg->port_num >= OPTICS_MAX_PHYS) {
    // The port number indexes the retimer records here, so it is compared with num_phys and not
    // with the number of optics ports. The array size is tested as well, in case the stored count
    // is larger.
    OPTICS_TRACE_ERROR("Optics srv : port %d >= # of retimer(%d)\n", (int)msg->port_num,
                       (int)card->controller[msg->controller_num].num_phys);
    o.rc = CERR_POSIX_EFAULT;
  } else if (has_cmd) {
    // A request without a card number is run as card index 0, and the answer then leaves the card
    // field out.
    phy_run(*card, card_given ? msg->card_num : 0, msg, o);
  }
  vexl_phy_resp resp{};
  vexl_phy_resp_set_rc(&resp, o.rc);
  // Only fields present in the request are echoed, so a client can tell a value it sent as 0 from
  // one it left out.
  if (vexl_has(msg->vexl_present, vexl_phy__bit_controller_num))
    vexl_phy_resp_set_controller_num(&resp, msg->controller_num);
  if (vexl_has(msg->vexl_present, vexl_phy__bit_port_num)) vexl_phy_resp_set_port_num(&resp, msg->port_num);
  if (vexl_has(msg->vexl_present, vexl_phy__bit_offset)) vexl_phy_resp_set_offset(&resp, msg->offset);
  if (vexl_has(msg->vexl_present, vexl_phy__bit_page)) vexl_phy_resp_set_page(&resp, msg->page);
  // A request refused before phy_run reports size 0, the initial value of size_out, and not the
  // size it asked for.
  if (vexl_has(msg->vexl_present, vexl_phy__bit_size)) vexl_phy_resp_set_size(&resp, o.size_out);
  if (card_given) vexl_phy_resp_set_card_num(&resp, msg->card_num);
  if (o.rc == 0 && o.buf != nullptr) vexl_phy_resp_set_data(&resp, o.buf, o.data_len);
  optics_srv_phy_resp(client, &resp, 1, 0, req_id);
  free(o.buf);
}

// Follows the same pattern as the PHY callback: one chain of checks, one answer, one free. The
// argument text is extracted first because the port check depends on it.
void optics_srv_optics_cb(optics_srv_client_handle_t *client, const vexl_optics *msg, uint32_t req_id) {
  OpticsOut o;
  const bool has_cmd = vexl_has(msg->vexl_present, vexl_optics__bit_cmd) && msg->cmd != nullptr;
  const bool card_given = vexl_has(msg->vexl_present, vexl_optics__bit_card_num);
  const std::string arg = vexl_has(msg->vexl_present, vexl_optics__bit_cmd_data)
                              ? text_of(msg->cmd_data, msg->cmd_data_len)
                              : std::string();
  const bool is_all = contains(arg, "port all");
  optics_card_ctx *card = nullptr;
  if (optics_get_driver_ctx() != nullptr && is_all) OPTICS_TRACE("Optics srv : is_all %d\n", 1);
  if (optics_get_driver_ctx() == nullptr) {
    fprintf(stderr, "optics srv : NULL ctx\n");
    o.rc = CERR_POSIX_ENOMEM;
  } else if (!allowed(client, has_cmd ? optics_class(msg->cmd) : (uint32_t)PEER_CLASS_READ, "optics command")) {
    o.rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(card_given, msg->card_num, &o.rc)) == nullptr) {
  } else if (msg->controller_num >= OPTICS_MAX_CTRL) {
    OPTICS_TRACE_ERROR("Optics srv : slot %d ctrl %d >= # of ctrl(%d)\n", (int)msg->card_num,
                       (int)msg->controller_num, OPTICS_MAX_CTRL);
    o.rc = CERR_POSIX_EFAULT;
  } else if (msg->optics_num >= card->controller[msg->controller_num].num_ports ||
             msg->optics_num >= OPTICS_MAX_PORTS) {
    OPTICS_TRACE_ERROR("Optics srv : port %d >= # of optics(%d)\n", (int)msg->optics_num,
                       (int)card->controller[msg->controller_num].num_ports);
    // For a "port all" request a port number past the end answers ERANGE, otherwise EFAULT, so a
    // client stepping through the ports can tell the end of the range from a bad controller
    // number.
    o.rc = is_all ? (uint32_t)ERANGE : (uint32_t)CERR_POSIX_EFAULT;
  } else if (has_cmd) {
    optics_run(*card, card_given ? msg->card_num : 0, msg, arg, o);
  }
  vexl_optics_resp resp{};
  vexl_optics_resp_set_rc(&resp, o.rc);
  if (vexl_has(msg->vexl_present, vexl_optics__bit_controller_num))
    vexl_optics_resp_set_controller_num(&resp, msg->controller_num);
  if (vexl_has(msg->vexl_present, vexl_optics__bit_optics_num)) vexl_optics_resp_set_optics_num(&resp, msg->optics_num);
  if (vexl_has(msg->vexl_present, vexl_optics__bit_offset)) vexl_optics_resp_set_offset(&resp, msg->offset);
  if (vexl_has(msg->vexl_present, vexl_optics__bit_page)) vexl_optics_resp_set_page(&resp, msg->page);
  // The size field of the answer is the length of the produced text, not an echo of the request;
  // it is 0 when there is no text.
  if (vexl_has(msg->vexl_present, vexl_optics__bit_size)) vexl_optics_resp_set_size(&resp, o.len);
  if (card_given) vexl_optics_resp_set_card_num(&resp, msg->card_num);
  if (o.buf != nullptr && o.len != 0)
    vexl_optics_resp_set_data(&resp, reinterpret_cast<uint8_t *>(o.buf), o.len);
  optics_srv_optics_resp(client, &resp, 1, 0, req_id);
  free(o.buf);
}

void optics_srv_furia_debug_cb(optics_srv_client_handle_t *client, const vexl_furia_debug *msg, uint32_t req_id) {
  vexl_furia_debug_resp resp{};
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) {
    fprintf(stderr, "optics srv : NULL ctx\n");
    optics_srv_furia_debug_resp(client, &resp, 1, 0, req_id);
    return;
  }
  // A file name counts for commands 1 to 3 alone. With command 4 a name that was sent is neither
  // checked nor used: the trace shows "(none)" and the handler gets a null path.
  const bool named = msg->cmd >= 1 && msg->cmd <= 3 && vexl_has(msg->vexl_present, vexl_furia_debug__bit_file_name) &&
                     msg->file_name != nullptr;
  OPTICS_TRACE("Optics srv : Optics furia debug cmd %d on optics_num %d filename %s side %d\n", (int)msg->cmd,
               (int)msg->optics_num, named ? msg->file_name : "(none)", (int)msg->side);
  uint32_t rc = 0;
  std::string path;
  optics_card_ctx *card = nullptr;
  if (!allowed(client, PEER_CLASS_PORT_CONTROL, "furia debug")) {
    rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(vexl_has(msg->vexl_present, vexl_furia_debug__bit_card_num), msg->card_num, &rc)) ==
             nullptr) {
  } else if (msg->optics_num >= card->controller[0].num_ports || msg->optics_num >= OPTICS_MAX_PORTS ||
             (named && !bare_file_ok(OPTICS_FW_DUMP_DIR, msg->file_name, &path))) {
    OPTICS_TRACE_ERROR("Optics srv : Optics furia debug refused: port %d or file name\n", (int)msg->optics_num);
    rc = CERR_POSIX_EINVAL;
  }
  // The lookup waits for rc 0, since card is null after a failed card check and the port number is
  // unchecked until then. This request has no controller field in use: the port is taken from
  // controller 0.
  auto handler = rc == 0 ? optics_pd_port_op_phydebug(card->controller[0].optics[msg->optics_num].pd_port_ops)
                         : nullptr;
  if (rc == 0 && handler == nullptr) {
    OPTICS_TRACE_ERROR("Optics srv : Optics furia debug handler not registered \n");
    rc = 1;
  }
  if (rc != 0) {
    vexl_furia_debug_resp_set_status(&resp, rc);
    optics_srv_furia_debug_resp(client, &resp, 1, 0, req_id);
    return;
  }
  uint32_t size = OPTICS_SRV_FURIA_BUF_SIZE;
  auto *buf = static_cast<char *>(calloc(1, size));
  // When the large buffer is not available a smaller one is tried, and size is changed within the
  // same call, so the handler's limit and the length sent below match the buffer that was really
  // obtained.
  if (buf == nullptr) buf = static_cast<char *>(calloc(1, size = OPTICS_SRV_FURIA_SMALL_BUF_SIZE));
  static char kNoMemory[] = "4096 bytes mem alloc failed";
  vexl_furia_debug_resp_set_status(&resp, 0);
  if (buf == nullptr) {
    // Even without a buffer the status stays 0; the client learns of the lack of memory from the
    // output text.
    vexl_furia_debug_resp_set_output(&resp, reinterpret_cast<uint8_t *>(kNoMemory), strlen(kNoMemory));
    optics_srv_furia_debug_resp(client, &resp, 1, 0, req_id);
    return;
  }
  handler(card->slot, msg->optics_num, named ? path.c_str() : nullptr, msg->side, msg->cmd, msg->cmd_arg1,
          msg->cmd_arg2, msg->cmd_arg3, msg->cmd_arg4, msg->cmd_arg5, msg->cmd_arg6, msg->cmd_arg7, buf, size);
  OPTICS_TRACE("Optics srv : Optics furiadebug response on port %d \n", (int)msg->optics_num);
  // The whole buffer is sent, with the zeros that follow the handler's text, because the written
  // length is not reported back here.
  vexl_furia_debug_resp_set_output(&resp, reinterpret_cast<uint8_t *>(buf), size);
  optics_srv_furia_debug_resp(client, &resp, 1, 0, req_id);
  free(buf);
}

void optics_srv_upgrade_device_cb(optics_srv_client_handle_t *client, const vexl_upgrade_device *msg,
                                  uint32_t req_id) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (ctx == nullptr) OPTICS_TRACE_ERROR("CTX null ..");
  OPTICS_TRACE("[CSERV] CAPI optics_srv_upgrade_device_cb, client-%p ", static_cast<void *>(client));
  uint32_t rc = 0;
  optics_card_ctx *card = nullptr;
  const bool named = vexl_has(msg->vexl_present, vexl_upgrade_device__bit_file_name) && msg->file_name != nullptr;
  if (ctx == nullptr) {
    flash_answer(client, msg, req_id, CERR_POSIX_ENOMEM, nullptr);
    return;
  }
  if (!allowed(client, PEER_CLASS_FIRMWARE, "FPGA flash request")) {
    rc = PEER_POLICY_REFUSED;
  } else if ((card = card_of(vexl_has(msg->vexl_present, vexl_upgrade_device__bit_card_num), msg->card_num, &rc)) ==
             nullptr) {
  } else if (optics_fpga_inst_get(card->slot, msg->device) == nullptr || msg->cmd == 0 ||
             (named && (strlen(msg->file_name) > OPTICS_SRV_FLASH_NAME_MAX ||
                        !bare_file_ok(OPTICS_FW_IMAGE_DIR, msg->file_name, nullptr)))) {
    // Operation code 0 marks an idle block: a thread running under it would leave the block free for another.
    OPTICS_TRACE_ERROR("[CSERV] optics_srv_upgrade_device_cb, device %u, operation %u or image name refused\n",
                       msg->device, (unsigned)msg->cmd);
    // Nothing in the flash block has been changed up to this point, so the refusal needs no
    // clean-up.
    rc = CERR_POSIX_EINVAL;
  }
  if (rc != 0) {
    flash_answer(client, msg, req_id, rc, nullptr);
    return;
  }
  const uint32_t slot = card->slot;
  if (optics_fpga_flash_busy(slot, msg->device, client) != 0) {
    // The text names the holder by its connection number from flash_holder_seq, or by 0 when the
    // holder is not a listed client.
    char text[128];
    snprintf(text, sizeof text,
             "optics_srv_upgrade_device_cb, FPGA flash operation already in progress in slot %d, cannot start another "
             "one client-%u,",
             (int)slot, flash_holder_seq(slot, client));
    OPTICS_TRACE_ERROR("[CSERV] %s\n", text);
    flash_answer(client, msg, req_id, 4, text);
    return;
  }
  flash_cb *cb = optics_fpga_inst_get(slot, msg->device);
  // Client and request id are kept in the block because this callback returns as soon as the job
  // is posted, and the answer for a started operation has to be addressed from the block.
  cb->client = client;
  cb->request_id = req_id;
  cb->fpd_request = 0;
  cb->dev = msg->device;
  cb->slot = slot;
  cb->flags = msg->options;
  cb->erase_pct = cb->program_pct = cb->read_pct = 0;
  memset(cb->path, 0, sizeof cb->path);
  cb->image_path = nullptr;
  if (named) {
    // The name is copied into the block since the thread works on after this callback has returned
    // and cannot rely on the message. Longer names were refused above, so this copy does not cut
    // one.
    snprintf(cb->path, OPTICS_SRV_FLASH_NAME_MAX + 1, "%s", msg->file_name);
    cb->image_path = cb->path;
  }
  // The operation code is set last: from here on the block belongs to the flash thread.
  __atomic_store_n(&cb->op, (uint32_t)msg->cmd, __ATOMIC_RELEASE);
  // On success the function returns without answering: the posted job now owns the block and the
  // request is still open.
  if (optics_work_post([](void *c) { (void)optics_spi_flash_thread(c); }, cb) == 0) {
    OPTICS_TRACE("[CSERV] Optics_driver Flash Upgrade thread started\n");
    return;
  }
  OPTICS_TRACE_ERROR("[CSERV] %s\n", " Failed to start FPGA flash Handler thread");
  // The job never started, so the block is undone here. The operation code goes back to 0 last,
  // mirroring the start: as long as it is non-zero the block counts as taken, and it must not look
  // free while its fields are still being cleared.
  cb->image_path = nullptr;
  memset(cb->path, 0, sizeof cb->path);
  cb->request_id = 0;
  __atomic_store_n(&cb->op, 0u, __ATOMIC_RELEASE);
  flash_answer(client, msg, req_id, CERR_POSIX_EEXIST, " Failed to start FPGA flash Handler thread");
}

void optics_srv_card_cmd_msg_cb(optics_srv_client_handle_t *client, const vexl_card_cmd_msg *msg, uint32_t req_id) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t cmd = msg->cmd;
  if (ctx == nullptr) {
    fprintf(stderr, "optics srv : NULL ctx\n");
    card_answer(client, req_id, cmd, msg->slot, CERR_POSIX_ENOMEM);
    return;
  }
  // The caller's permission comes first: a refused client learns nothing of this instance's slot or mode.
  if (!allowed(client, PEER_CLASS_CARD, "card command")) {
    card_answer(client, req_id, cmd, msg->slot, PEER_POLICY_REFUSED);
    return;
  }
  // Card commands apply to an instance bound to one slot; without a valid instance there is no
  // slot to compare the request with, so it is refused before the lookup below.
  if (ctx->instance_valid == 0) {
    OPTICS_TRACE_ERROR("Card Request for Slot %d. Cmd %d. Unsuppprted on non-centralize\n", (int)msg->slot, (int)cmd);
    card_answer(client, req_id, cmd, msg->slot, CERR_POSIX_EINVAL);
    return;
  }
  optics_card_ctx *card = optics_card_by_idx((int)ctx->instance);
  // The request must name the slot this instance runs on. Given instance 3, a request for slot 4
  // is answered with EFAULT and its command is not looked at.
  if (msg->slot != ctx->instance || card == nullptr) {
    OPTICS_TRACE_ERROR("Card Request for Slot %d. Cmd %d, %s. But local slot is %d\n", (int)msg->slot, (int)cmd,
                       card_cmd_name(cmd), (int)ctx->instance);
    card_answer(client, req_id, cmd, msg->slot, CERR_POSIX_EFAULT);
    return;
  }
  switch (cmd) {
    case OPTICS_CARD_CMD_CARD_DOWN:
      card_cmd_down(client, msg, req_id, *ctx, *card, ctx->instance);
      break;
    case OPTICS_CARD_CMD_PORT_MODE_VERIFY:
    // Verify and its query form share one handler, and the answer returns the command number it
    // was asked with, so the client can tell which one was answered.
    case OPTICS_CARD_CMD_PORT_MODE_VERIFY_QUERY:
      card_cmd_verify(client, msg, req_id);
      break;
    case OPTICS_CARD_CMD_PORT_MODE_APPLY:
      card_cmd_apply(client, msg, req_id);
      break;
    case OPTICS_CARD_CMD_PORT_MODE_SYNC_END:
      card_cmd_sync_end(client, msg, req_id, *ctx);
      break;
    default:
      OPTICS_TRACE_ERROR("Card Request for Slot %d. Unsupported Cmd %d\n", (int)msg->slot, (int)cmd);
      card_answer(client, req_id, cmd, msg->slot, CERR_POSIX_EINVAL);
      break;
  }
}

void optics_srv_card_down_reply(void) { optics_srv_card_down_reply_rc(0); }

void optics_srv_card_down_reply_rc(uint32_t rc) {
  // The driver library is shut down first and the clients are told afterwards, so a client that
  // has its reply can count on that step being over. The context is fetched after it and tested
  // for null, in which case slot 0 is reported.
  optics_driver_lib_uninit();
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const uint32_t instance = ctx != nullptr ? ctx->instance : 0;
  for (optics_srv_client *c = optics_srv_node_clients(); c != nullptr; c = c->next) {
    // Several clients may be waiting; each marked one is answered under its own request id, and
    // clients that did not ask are passed over.
    if (c->card_down_pending == 0) continue;
    OPTICS_TRACE("Slot %d. Sending Card Down reply. Req ID: %d. client %p\n", (int)instance, (int)c->card_down_req_id,
                 static_cast<void *>(c->client));
    card_answer(c->client, c->card_down_req_id, OPTICS_CARD_CMD_CARD_DOWN, instance, rc);
    // Clearing the mark after the answer keeps a second call of this function from replying twice
    // and lets the same client send a new card-down request.
    c->card_down_pending = 0;
    c->card_down_req_id = 0;
  }
}

void optics_srv_resume_proxy_sysdb(optics_sysdb_info *info) {
  if (info == nullptr) return;
  // The cast back works because card_cmd_apply hands out the address of the record's info member,
  // which must therefore stay the first member. Only an info that lies inside such a heap record
  // may be passed in.
  auto *rec = reinterpret_cast<optics_srv_proxy_rec *>(info);
  // A record without a client has nobody to answer, but it is still cleared and freed below.
  if (rec->client != nullptr) {
    OPTICS_TRACE("Resume proxy sysdb. whichevent 0x%x options 0x%x SP %d EP %d Ctrl %d\n", rec->info.event,
                 rec->info.options, (int)rec->start_port, (int)rec->end_port, (int)rec->ctrl);
    const optics_driver_ctx *ctx = optics_get_driver_ctx();
    // card_answer reads the port range from a request message, and the original one is long gone,
    // so a temporary one is filled with the three fields it uses.
    vexl_card_cmd_msg ports{};
    ports.start_port = rec->start_port;
    ports.end_port = rec->end_port;
    ports.controller_num = rec->ctrl;
    card_answer(rec->client, rec->req_id, OPTICS_CARD_CMD_PORT_MODE_APPLY, ctx != nullptr ? ctx->instance : 0, 0,
                &ports);
  }
  // The record's life ends here, answered or not. Whoever passed it in must drop its pointer.
  optics_port_mode_info_clear(&rec->info);
  free(rec);
}

// Builds the same kind of record that card_cmd_apply fills from a message. The texts are
// duplicated, so the caller keeps its own, and a null text stays null. The record can be handed to
// optics_srv_resume_proxy_sysdb, which answers and frees it. Null is returned when the record
// cannot be allocated.
optics_srv_proxy_rec *optics_srv_proxy_new(optics_srv_client_handle_t *client, uint32_t req_id, uint32_t event,
                                           uint8_t options, const char *del_value, const char *old_value,
                                           const char *new_value, uint32_t start_port, uint32_t end_port,
                                           uint32_t ctrl) {
  auto *rec = static_cast<optics_srv_proxy_rec *>(calloc(1, sizeof(optics_srv_proxy_rec)));
  if (rec == nullptr) return nullptr;
  auto dup = [](const char *t) { return t != nullptr ? strdup(t) : nullptr; };
  rec->info.event = event;
  rec->info.options = options;
  rec->info.del_value = dup(del_value);
  rec->info.old_value = dup(old_value);
  rec->info.new_value = dup(new_value);
  rec->client = client;
  rec->req_id = req_id;
  rec->start_port = start_port;
  rec->end_port = end_port;
  rec->ctrl = ctrl;
  return rec;
}

}  // extern "C"

namespace {

// The queue answers a held port-mode record's proxied card command through this when the change ends.
void resume_proxy(void *sysdb_info) { optics_srv_resume_proxy_sysdb(static_cast<optics_sysdb_info *>(sysdb_info)); }

}  // namespace

// Has to run before a port-mode change can be suspended: the suspended command gets its answer,
// and its record is freed, through this hook.
extern "C" void optics_srv_cmd_wire_hooks(void) { optics_op_queue_set_proxy_resume(resume_proxy); }
