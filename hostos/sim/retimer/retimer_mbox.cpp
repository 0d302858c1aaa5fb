// The mailbox of the simulated retimer and the firmware's request handlers for memory and buffers.
#include <algorithm>

#include "hostos/clock/clock.h"
#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t msg_id = 0xDA;
// The header's length field has 16 bits, so a reply cannot count more words than this.
constexpr uint32_t max_reply_words = 0xffff;

// In other modes requests are still assembled and recorded, but get no reply.
bool mailbox_open(const Die &d) {
  const uint16_t mode = d.get(reg::fw_mode);
  return mode == mode_application || mode == mode_boot_upgrade || mode == mode_boot_eeprom;
}

// Tested on the type actually sent, so a wrong-type fault can also change whether a status word
// follows the header.
bool reply_has_status(uint32_t reply_type) { return reply_type != 0x09 && reply_type != 0x10 && reply_type != 0x15; }

// The first fault rule for this type, used up by one; kind 0 when none.
Fault take_fault(Die &d, uint32_t type) {
  // A rule with type UINT32_MAX matches every request, and the earliest match in the list wins. A
  // negative count is not decremented, so such a rule lasts until it is removed.
  for (Fault &f : d.faults) {
    if (f.count == 0 || (f.type != UINT32_MAX && f.type != type)) continue;
    if (f.count > 0) --f.count;
    return f;
  }
  return Fault{0, 0, 0, 0};
}

// Uses the same matching and counting as take_fault, and copies the scripted words out.
bool take_script(Die &d, uint32_t type, std::vector<uint32_t> &words) {
  for (Script &s : d.scripts) {
    if (s.count == 0 || (s.type != UINT32_MAX && s.type != type)) continue;
    if (s.count > 0) --s.count;
    words = s.words;
    return true;
  }
  return false;
}

// A script replaces the reply entirely: the handler does not run and the faults below are not
// applied. The type is in header bits 16 to 23, so a request 0xDA020003 has type 0x02 and normally
// gets reply type 0x03.
std::vector<uint32_t> build_reply(Die &d, const std::vector<uint32_t> &req, Fault &fault) {
  const uint32_t type = (req[0] >> 16) & 0xff;
  std::vector<uint32_t> words;
  if (take_script(d, type, words)) return words;
  uint32_t status = 0;  // unknown requests are refused
  std::vector<uint32_t> payload;
  auto h = handlers().find(static_cast<uint8_t>(type));
  // The handler runs before the fault is applied, so a memory write still takes effect when its
  // reply is then spoiled.
  if (h != handlers().end()) h->second(d, req, status, payload);
  uint32_t reply_type = (type + 1) & 0xff;
  uint32_t id = d.older ? req[0] >> 24 : msg_id;
  switch (fault.kind) {
    case HOSTOS_RETIMER_MBOX_WRONG_ID: id = fault.arg & 0xff; break;
    case HOSTOS_RETIMER_MBOX_WRONG_TYPE: reply_type = fault.arg & 0xff; break;
    case HOSTOS_RETIMER_MBOX_STATUS: status = fault.arg; break;
    case HOSTOS_RETIMER_MBOX_EXTRA: payload.insert(payload.end(), fault.arg, 0x5a5a5a5au); break;
    default: break;
  }
  // A short reply is a lone header with length 1, without status or payload.
  if (fault.kind == HOSTOS_RETIMER_MBOX_SHORT) return {id << 24 | reply_type << 16 | 1u};
  // Holds the header's place until the final word count is known.
  words.push_back(0);
  if (reply_has_status(reply_type)) words.push_back(status);
  words.insert(words.end(), payload.begin(), payload.end());
  // Must come before the header is built, so that the length field matches what is sent. A
  // two-word memory read gives header, status and two words, hence 0xDA030004 on a die that is not
  // older.
  if (words.size() > max_reply_words) words.resize(max_reply_words);
  words[0] = id << 24 | reply_type << 16 | static_cast<uint32_t>(words.size());
  return words;
}

void complete_request(Die &d, uint64_t now) {
  std::vector<uint32_t> req;
  // Entries pair up high half first: 0xDA02 then 0x0003 make 0xDA020003.
  for (size_t i = 0; i + 1 < d.request.size(); i += 2)
    req.push_back(static_cast<uint32_t>(d.request[i]) << 16 | d.request[i + 1]);
  // Cleared before the early returns below, so that the next entry starts a new header even when
  // no reply is made.
  d.request.clear();
  d.requests.push_back(req);
  if (!mailbox_open(d)) return;  // no firmware listening: no reply
  Fault fault = take_fault(d, (req[0] >> 16) & 0xff);
  if (fault.kind == HOSTOS_RETIMER_MBOX_SILENCE) return;
  // Latency is in microseconds, and the extra delay of a fault in milliseconds.
  uint64_t ready = now + static_cast<uint64_t>(d.cfg.mbox_latency_us) * 1000u;
  if (fault.kind == HOSTOS_RETIMER_MBOX_DELAY) ready += static_cast<uint64_t>(fault.arg) * 1000000u;
  // The reply is built now and only delivered later, so a memory read returns the contents at the
  // time of the request.
  d.pending.push_back(PendingReply{ready, build_reply(d, req, fault)});
}

// The MCU takes one send entry into the request being assembled.
void take_entry(Die &d, uint16_t e, uint64_t now) {
  d.request.push_back(e);
  if (d.request.size() < 2) return;
  // The length counts words including the header, and 0 is taken as 1. Each word is two entries,
  // so a length of 3 completes after six.
  const uint32_t length = std::max<uint32_t>(1, d.request[1]);  // the header's low half
  if (d.request.size() >= 2 * length) complete_request(d, now);
}

// Send level in the low byte, receive level in the high byte: 2 and 4 entries give 0x0402. A stuck
// level of 0 or more replaces the real one, and both are capped at the FIFO depth.
uint16_t level_bits(const Die &d) {
  const size_t send = d.stick_send >= 0 ? static_cast<size_t>(d.stick_send) : d.send_fifo.size();
  const size_t recv = d.stick_recv >= 0 ? static_cast<size_t>(d.stick_recv) : d.recv_fifo.size();
  return static_cast<uint16_t>(std::min(send, fifo_depth) | std::min(recv, fifo_depth) << 8);
}

uint16_t mbox_read(Die &d, uint32_t addr, uint64_t now) {
  mbox_advance(d, now);
  std::deque<uint16_t> *fifo = nullptr;
  switch (addr) {
    case reg::mbox_status: return level_bits(d);
    case reg::mbox_send: fifo = &d.send_fifo; break;
    case reg::mbox_recv: fifo = &d.recv_fifo; break;
    default: return d.get(addr);
  }
  // An empty FIFO reads as 0, which looks the same as an entry of 0; the status word tells them
  // apart.
  if (fifo->empty()) return 0;
  uint16_t v = fifo->front();
  fifo->pop_front();
  return v;
}

void mbox_write(Die &d, uint32_t addr, uint16_t v, uint64_t now) {
  // Draining first may free a place for this entry before the depth is tested.
  mbox_advance(d, now);
  if (addr != reg::mbox_send) return;
  if (d.send_fifo.size() >= fifo_depth) return;  // full: the entry is lost, as on the chip
  // The drain clock restarts when an empty FIFO gets its first entry; otherwise idle time would
  // count and the entry would be taken too early.
  if (d.send_fifo.empty()) d.drain_t0_ns = now;
  d.send_fifo.push_back(v);
  // Without a drain rate the entry is taken within this write, so the last entry completes the
  // request here.
  mbox_advance(d, now);
}
ModuleRegistrar status_module({reg::mbox_status, reg::mbox_status, mbox_read, mbox_write});
ModuleRegistrar send_module({reg::mbox_send, reg::mbox_send, mbox_read, mbox_write});
ModuleRegistrar recv_module({reg::mbox_recv, reg::mbox_recv, mbox_read, mbox_write});

// 0x00: [header, address, bytes, words...] into MCU memory.
void memory_write(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  // Too short a request leaves status at the 0 set by build_reply, which means refused.
  if (req.size() < 3) return;
  const uint32_t addr = req[1];
  bool ok = true;
  // The number of words follows from the request's own length. An unmapped word makes the status
  // 0, but mapped words before and after it are still stored.
  for (size_t i = 3; i < req.size(); ++i) {
    const uint32_t a = addr + 4u * static_cast<uint32_t>(i - 3);
    ok = ok && mcu_mapped(a);
    mcu_store(d, a, req[i]);
  }
  status = ok ? 1 : 0;
}
HandlerRegistrar memory_write_handler(0x00, memory_write);

// 0x02: [header, address, bytes] -> the words.
void memory_read(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  if (req.size() < 3) return;
  // Bytes round down to whole words, so 10 bytes give 2. The cap leaves room for the header and
  // status word.
  const uint32_t count = std::min<uint32_t>(req[2] / 4, max_reply_words - 2);
  for (uint32_t i = 0; i < count; ++i) payload.push_back(mcu_load(d, req[1] + 4u * i));
  status = 1;
}
HandlerRegistrar memory_read_handler(0x02, memory_read);

// 0x08: [header, buffer id] -> address and size in bytes of the buffer (id 1: the staging buffer).
void buffer_address(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  // Other ids get address 0 and size 0, still with status 1.
  const bool staging = req.size() >= 2 && req[1] == 1;
  payload.push_back(staging ? d.cfg.staging_addr : 0);
  payload.push_back(staging ? d.cfg.staging_bytes : 0);
  status = 1;
}
HandlerRegistrar buffer_address_handler(0x08, buffer_address);

}  // namespace

// Time moves on only when something calls this, so mailbox accesses and the request queries call
// it before looking at the queues.
void mbox_advance(Die &d, uint64_t now) {
  // The MCU takes send entries at its rate (all at once when no rate is set).
  if (d.cfg.mbox_drain_per_ms == 0) {
    while (!d.send_fifo.empty()) {
      uint16_t e = d.send_fifo.front();
      d.send_fifo.pop_front();
      take_entry(d, e, now);
    }
  } else if (!d.send_fifo.empty() && now > d.drain_t0_ns) {
    // The period is rounded up: 3 entries per millisecond give 333334 ns. This also keeps it above
    // zero for rates over 1000000, where the division alone would give 0.
    const uint64_t per_entry_ns = 1000000u / d.cfg.mbox_drain_per_ms + (1000000u % d.cfg.mbox_drain_per_ms != 0);
    uint64_t n = (now - d.drain_t0_ns) / per_entry_ns;
    while (n-- > 0 && !d.send_fifo.empty()) {
      uint16_t e = d.send_fifo.front();
      d.send_fifo.pop_front();
      // Advancing by whole periods instead of jumping to now carries the unused remainder over to
      // the next call.
      d.drain_t0_ns += per_entry_ns;
      take_entry(d, e, now);
    }
  }
  // Replies whose time has come enter the receive FIFO, high half first.
  while (!d.pending.empty() && d.pending.front().ready_ns <= now) {
    // Only the front reply is tested for its time, so a delayed reply also holds back those queued
    // behind it. A whole reply enters at once, without regard to the FIFO depth.
    for (uint32_t w : d.pending.front().words) {
      d.recv_fifo.push_back(static_cast<uint16_t>(w >> 16));
      d.recv_fifo.push_back(static_cast<uint16_t>(w));
    }
    d.pending.pop_front();
  }
}

}  // namespace retimer

using namespace retimer;

extern "C" {

// Replies already pending keep the time they were given.
void hostos_retimer_mbox_latency(uint32_t die, uint32_t us) {
  with_die(die, [&](Die &d, uint64_t) { d.cfg.mbox_latency_us = us; });
}

void hostos_retimer_mbox_drain(uint32_t die, uint32_t entries_per_ms) {
  with_die(die, [&](Die &d, uint64_t now) {
    // Time up to now is settled at the old rate before the new one applies from now on.
    mbox_advance(d, now);
    d.cfg.mbox_drain_per_ms = entries_per_ms;
    d.drain_t0_ns = now;
  });
}

// Negative values bring back the real levels. Just the status word is affected; the FIFOs keep
// working.
void hostos_retimer_mbox_stick_levels(uint32_t die, int send, int recv) {
  with_die(die, [&](Die &d, uint64_t) {
    d.stick_send = send;
    d.stick_recv = recv;
  });
}

// Replaces the rules stored for exactly this type; a count of 0 merely removes them, and a
// negative one lasts. The new rule goes last, so an earlier rule for all types still matches
// first.
void hostos_retimer_mbox_fault(uint32_t die, uint32_t type, int kind, uint32_t arg, int count) {
  with_die(die, [&](Die &d, uint64_t) {
    auto &f = d.faults;
    f.erase(std::remove_if(f.begin(), f.end(), [&](const Fault &x) { return x.type == type; }), f.end());
    if (count != 0) f.push_back(Fault{type, kind, arg, count});
  });
}

// The words are sent exactly as given, so the script must supply its own header. A null pointer
// makes an empty reply: the request is consumed and nothing arrives.
void hostos_retimer_mbox_script(uint32_t die, uint32_t type, const uint32_t *words, size_t n, int count) {
  with_die(die, [&](Die &d, uint64_t) {
    auto &s = d.scripts;
    s.erase(std::remove_if(s.begin(), s.end(), [&](const Script &x) { return x.type == type; }), s.end());
    if (count != 0) s.push_back(Script{type, std::vector<uint32_t>(words, words + (words ? n : 0)), count});
  });
}

// Raw 16-bit entries join the receive FIFO at once, behind those already there and beyond its
// depth if need be.
void hostos_retimer_mbox_inject(uint32_t die, const uint16_t *entries, size_t n) {
  with_die(die, [&](Die &d, uint64_t) {
    if (entries) d.recv_fifo.insert(d.recv_fifo.end(), entries, entries + n);
  });
}

size_t hostos_retimer_mbox_request_count(uint32_t die) {
  size_t n = 0;
  with_die(die, [&](Die &d, uint64_t now) {
    // Entries due by now are taken first, so a request completed by elapsed time is counted.
    mbox_advance(d, now);
    n = d.requests.size();
  });
  return n;
}

int hostos_retimer_mbox_request_get(uint32_t die, size_t i, uint32_t *words, size_t cap, size_t *n) {
  int rc = -1;
  with_die(die, [&](Die &d, uint64_t now) {
    mbox_advance(d, now);
    if (i >= d.requests.size()) return;
    const auto &r = d.requests[i];
    // Gives the full length even when cap is smaller, so a caller can pass null words to learn the
    // size first.
    if (n) *n = r.size();
    for (size_t k = 0; k < r.size() && k < cap && words; ++k) words[k] = r[k];
    rc = 0;
  });
  return rc;
}

void hostos_retimer_mbox_staging(uint32_t die, uint32_t mcu_addr, uint32_t size_bytes) {
  with_die(die, [&](Die &d, uint64_t) {
    d.cfg.staging_addr = mcu_addr;
    d.cfg.staging_bytes = size_bytes;
  });
}

}  // extern "C"
