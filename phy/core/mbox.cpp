// Mailbox transport, the request catalogue, the standard reply check and the three memory exchanges.
#include "core/mbox.h"

#include "core/internal.h"

namespace VEGA_NS {
namespace {

constexpr uint32_t wait_sleep_ms = 5;
// Only steps that sleep use up real time; a FIFO stuck at level 7 (send) or 1 (receive) spends the
// budget much sooner.
constexpr int wait_budget = 1600;  // steps of one word's wait, about 8 s
// Drain and flush loops give up after this many rounds.
constexpr int drain_rounds = 100;
// A send FIFO at this level has room for half a word: look again at once.
constexpr uint32_t send_level_nearly_full = 7;
constexpr uint32_t send_level_full = 8;
// Header, address and byte count add three words to the length: 252 + 3 = 255 still fits in 8
// bits, 253 would not.
constexpr uint32_t max_set_words = 252;  // the length field of a memory write is formed in 8 bits

// One status word holds both levels, send in bits 0-4 and receive in bits 8-12: 0x0207 means send
// level 7, receive level 2.
uint32_t send_level(uint16_t status) { return status & 0x1fu; }
uint32_t recv_level(uint16_t status) { return (status >> 8) & 0x1fu; }

enum class Wait { send, recv };

// Waits until the FIFO can take (send) or give (recv) one word. Level 7 (send) and 1 (recv) re-read at once;
// each re-read and each sleep counts against the same budget.
int wait_mbox(uint32_t die, Wait dir) {
  for (int step = 0; step < wait_budget; ++step) {
    uint16_t st = vega_reg_read(die, reg::mbox_status);
    if (dir == Wait::send) {
      uint32_t lvl = send_level(st);
      // A word goes in as two 16-bit entries, so at level 6 or less both halves fit below the full
      // level of 8.
      if (lvl < send_level_nearly_full) return 0;
      if (lvl >= send_level_full) ZERUD_MDELAY(wait_sleep_ms);
    } else {
      uint32_t lvl = recv_level(st);
      // Two entries make one whole word, so the caller may then read both halves without another
      // look at the status.
      if (lvl >= 2) return 0;
      if (lvl == 0) ZERUD_MDELAY(wait_sleep_ms);
    }
  }
  // The result is not used: the wait has failed whatever this finds.
  vega_is_fw_running_ok(die);
  ZERUD_LOG("vega_mcu_wait_mbox", "%s: [CRITICAL]Timed out waiting for MCU to clear mailbox\n");
  return -1;
}

// Reads entries from a FIFO window while the status shows its level non-zero; false after drain_rounds.
bool drain(uint32_t die, uint32_t window, uint32_t (*level)(uint16_t), uint32_t per_round) {
  for (int round = 0; round < drain_rounds; ++round) {
    uint32_t lvl = level(vega_reg_read(die, reg::mbox_status));
    if (lvl == 0) return true;
    // With per_round 0 a round reads as many entries as the status showed; otherwise it reads that
    // fixed number, whatever the level.
    for (uint32_t i = 0; i < (per_round ? per_round : lvl); ++i) vega_reg_read(die, window);
  }
  // One last look, so that a FIFO emptied by the final round still counts as drained.
  return level(vega_reg_read(die, reg::mbox_status)) == 0;
}

bool mailbox_open(uint32_t mode) {
  return mode == mode_application || mode == mode_boot_upgrade || mode == mode_boot_eeprom;
}

int send_words(uint32_t die, const uint32_t *words, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    // The wait covers one word, so it is repeated for each. A timeout midway leaves the earlier
    // words in the FIFO; vega_msg_send flushes them.
    if (wait_mbox(die, Wait::send)) return -1;
    // High half first, the order recv_word also expects: 0x12345678 goes out as 0x1234, then
    // 0x5678.
    vega_reg_write(die, reg::mbox_send, words[i] >> 16);
    vega_reg_write(die, reg::mbox_send, words[i] & 0xffff);
  }
  return 0;
}

uint32_t recv_word(uint32_t die) {
  // Two separate statements fix the order of the reads; within a single expression the compiler
  // could swap them, and with them the halves.
  uint32_t hi = vega_reg_read(die, reg::mbox_recv);
  uint32_t lo = vega_reg_read(die, reg::mbox_recv);
  return hi << 16 | lo;
}

}  // namespace

// Every request the library sends; later requesters fill in their rows' senders as they come.
const Request request_catalogue[] = {
    {0x00, 0, "vega_mcu_memory_set"},
    {0x02, 3, "vega_mcu_memory_get"},
    {0x04, 4, "vega_mcu_eeprom_write_block"},
    {0x06, 4, "vega_mcu_eeprom_read_block"},
    {0x08, 2, "vega_mcu_get_buffer_address"},
    {0x0a, 2, "vega_mcu_eeprom_verify_with_checksum"},
    {0x1a, 2, "vega_mcu_msg_vega_tx_fir_set"},
    {0x1e, 2, "vega_mcu_msg_vega_init"},
    {0x20, 0, "vega_mcu_msg_vega_enter_operational_state"},
    {0x22, 3, "vega_mcu_info_request"},
    {0x26, 3, "vega_mcu_msg_vega_query_rules"},
    {0x28, 2, "vega_mcu_msg_vega_query_interfaces"},
    {0x2a, 1, "vega_mcu_msg_vega_query_fsm"},
    {0x2c, 5, "vega_mcu_msg_7tap_coeffs_set"},
    {0x2e, 0, "vega_mcu_msg_send_hmux_commands"},
    {0x34, 1, "vega_mcu_msg_vega_query_temperature"},
    {0x36, 0, "vega_mcu_msg_send_rx_qc_commands"},
    {0x38, 2, "vega_mcu_msg_vega_query_rx_qc_stats"},
    {0x3a, 3, "vega_mcu_msg_iram_crc_request"},
    {0x3c, 0, "vega_mcu_msg_send_ctle_commands"},
    {0x3e, 2, "vega_mcu_msg_an_params_set"},
    {0x40, 2, "vega_mcu_msg_an_port_shut_set"},
    {0x42, 2, "vega_mcu_an_query_rx_lp_num_pages"},
    {0x44, 2, "vega_mcu_an_query_rx_lp_page"},
};
const size_t request_catalogue_size = sizeof(request_catalogue) / sizeof(request_catalogue[0]);

// Linear search by request type; nullptr when the type has no row, so callers must check.
const Request *find_request(uint8_t type) {
  for (size_t i = 0; i < request_catalogue_size; ++i)
    if (request_catalogue[i].type == type) return &request_catalogue[i];
  return nullptr;
}

// For these reply types vega_msg_recv sets the status to 1 itself and stores the first word after
// the header as payload. A type missing from this list would lose its first data word to the
// status.
bool reply_has_status(uint8_t reply_type) { return reply_type != 0x09 && reply_type != 0x10 && reply_type != 0x15; }

int vega_msg_send(uint32_t die, const uint32_t *head, uint16_t head_count, const uint32_t *payload,
                  uint16_t payload_count) {
  // Only the three modes in mailbox_open take messages; in any other nothing is read from or
  // written to the FIFOs.
  if (!mailbox_open(vega_reg_read(die, reg::fw_mode))) {
    ZERUD_LOG("vega_msg_send", "%s: [CRITICAL]Not in application or upgrade mode, MCU can't handle messages\n");
    return -1;
  }
  // Leftovers of an earlier exchange, such as a reply that was cut short by an error, would
  // otherwise be read as the answer to this request.
  if (!drain(die, reg::mbox_recv, recv_level, 0)) {
    ZERUD_LOG("vega_msg_send", "%s: [CRITICAL]Could not drain stale replies from MCU on die %x\n", die);
    return -1;
  }
  // The callers in this file already hold the die lock when they get here, so vega_lock has to
  // allow nested taking by the same holder.
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = 0;
  // A payload count with a null payload is noticed only after the header has gone out, so that
  // case needs the flush below as well.
  if (send_words(die, head, head_count)) {
    ZERUD_LOG("vega_msg_send", "%s: [CRITICAL]Could not send header\n");
    rc = -1;
  } else if (payload_count && (!payload || send_words(die, payload, payload_count))) {
    ZERUD_LOG("vega_msg_send", "%s: [CRITICAL]Could not send payload\n");
    rc = -1;
  }
  // A partly sent message must not stay queued, or the next header would be taken for the rest of
  // it. The flush reads the entries back out of the send window.
  if (rc && !drain(die, reg::mbox_send, send_level, 0))
    ZERUD_LOG("vega_msg_send", "%s: [CRITICAL]Could not flush the send mailbox on die %x\n", die);
  if (lock.release()) rc = -1;
  return rc;
}

int vega_msg_recv(uint32_t die, uint32_t *words, uint16_t capacity, uint8_t *id, uint8_t *type, uint16_t *length,
                  uint32_t *status) {
  *status = 0;
  // On this early failure only *status has been set; id, type and length keep what the caller put
  // there.
  if (wait_mbox(die, Wait::recv)) return -1;
  // The header word arrives as two halves: id and type in the first (0x0109 is id 1, type 9), the
  // length in the second.
  uint16_t first = vega_reg_read(die, reg::mbox_recv);
  uint16_t len = vega_reg_read(die, reg::mbox_recv);
  *id = static_cast<uint8_t>(first >> 8);
  *type = static_cast<uint8_t>(first);
  *length = len;
  const bool with_status = reply_has_status(*type);
  // Stands in for the word that such a reply lacks, so that callers can test the status the same
  // way for each type.
  if (!with_status) *status = 1;
  if constexpr (older_build) {
    // This returns 0, but for a type that carries a status *status is still 0, which check_reply
    // then refuses.
    if (len < 2) return 0;  // the older firmware's empty reply
  } else if (len == 0) {
    // Not even its own header: nothing more of it can be trusted.
    ZERUD_LOG("vega_msg_recv", "%s: [CRITICAL]Invalid message length %d from MCU\n", len);
    return -1;
  }
  uint16_t stored = 0;
  bool status_pending = with_status;
  // The length counts the header word, hence the start at 1. A length of 4 with a status leaves
  // one status word and two payload words.
  for (uint32_t i = 1; i < len; ++i) {
    if (wait_mbox(die, Wait::recv)) {
      if constexpr (older_build)
        ZERUD_LOG("vega_msg_recv", "%s: [CRITICAL]Failed receiving messave from MCU\n");
      else
        ZERUD_LOG("vega_msg_recv", "%s: [CRITICAL]Failed receiving message from MCU\n");
      return -1;
    }
    uint32_t w = recv_word(die);
    if (status_pending) {
      *status = w;
      status_pending = false;
      continue;
    }
    // The unread rest of the reply stays in the FIFO until the drain at the start of the next
    // vega_msg_send. The words already stored remain in the caller's buffer.
    if (stored >= capacity) {
      if constexpr (older_build)
        ZERUD_LOG("vega_msg_recv", "%s: [CRITICAL]Payload is bigger than the allocated response buffer\n");
      else
        ZERUD_LOG("vega_msg_recv",
                  "%s: [CRITICAL]Payload is bigger than the allocated response buffer, payload size = %d, max = %d\n",
                  stored, capacity);
      return -1;
    }
    words[stored++] = w;
  }
  return 0;
}

int check_reply(uint32_t die, const char *name, const Reply &r, uint8_t expected_type) {
  // The status must be exactly 1 here, and the id must be the one sent, which tells this request's
  // reply from another's.
  if (r.rc != 0 || r.status != 1 || r.id != r.sent_id) {
    ZERUD_LOG(name,
              "%s: [CRITICAL]die=%d, rc=0x%x, status=%d, req_id=%d, resp_id=%d, resp_type=%d, exp_resp_type=%d\n",
              static_cast<int>(die), r.status, r.rc, static_cast<int>(r.sent_id), r.id, r.type, expected_type);
    return -1;
  }
  if (r.type != expected_type) {
    ZERUD_LOG(name, "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n",
              expected_type, r.type);
    return -1;
  }
  return 0;
}

int exchange(uint32_t die, const char *check_name, const uint32_t *head, uint16_t head_count,
             const uint32_t *payload, uint16_t payload_count, uint32_t *reply_words, uint16_t capacity,
             Reply *reply) {
  reply->sent_id = header_id(head[0]);
  // One lock spans both send and receive, so no other holder of the die lock can slip a request in
  // between or take the reply.
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, head_count, payload, payload_count);
  // Lets the caller tell a request that never went out from one whose reply failed.
  reply->sent = rc == 0;
  if (rc == 0) {
    reply->rc = vega_msg_recv(die, reply_words, capacity, &reply->id, &reply->type, &reply->length, &reply->status);
    rc = reply->rc ? -1 : 0;
    // Runs even after a failed receive, so that the failure is reported under check_name. A
    // reply's type is the request's plus one (0x08 expects 0x09); the cast drops the header bits
    // above the type. A null check_name leaves the checking to the caller.
    if (check_name && check_reply(die, check_name, *reply, static_cast<uint8_t>((head[0] >> 16) + 1))) rc = -1;
  }
  if (lock.release()) rc = -1;
  return rc;
}

}  // namespace VEGA_NS

using namespace VEGA_NS;

extern "C" {

int vega_mcu_get_buffer_address(uint32_t die, uint32_t id, uint32_t *mcu_addr, uint16_t *size_words) {
  if (!mcu_addr || !size_words) return -1;
  const uint32_t head = msg_header(0x08, 2);
  uint32_t words[3] = {};
  Reply r;
  // The older build fails silently: the caller reports.
  int rc = exchange(die, older_build ? nullptr : "vega_mcu_get_buffer_address", &head, 1, &id, 1, words, 3, &r);
  // Without a check name exchange compares nothing, so the same three conditions are tested here,
  // without a report.
  if (older_build && rc == 0 && (r.status != 1 || r.id != r.sent_id || r.type != 0x09)) rc = -1;
  // Reply type 0x09 has no status word, so the address comes first. The second word is divided by
  // four to give words: 0x400 becomes 256. On failure both outputs stay untouched.
  if (rc == 0) {
    *mcu_addr = words[0];
    *size_words = static_cast<uint16_t>(words[1] >> 2);
  }
  return rc;
}

int vega_mcu_memory_get(uint32_t die, uint32_t mcu_addr, uint32_t *words, uint32_t count) {
  // The reply's length field is 16 bits: header, status and the words must fit.
  if ((!words && count) || count > 0xffffu - 2u) return -1;
  // The request always takes three words, however many are asked for; the count goes out in bytes.
  // The largest count let through, 65533, makes a reply length of 65535.
  const uint32_t head[3] = {msg_header(0x02, 3), mcu_addr, count * 4u};
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, 3, nullptr, 0);
  if (rc) {
    ZERUD_LOG("vega_mcu_memory_get", "%s: [CRITICAL]Failed sending message to MCU to read memory\n");
  } else {
    Reply r;
    // count is the capacity as well, so a longer reply fails in vega_msg_recv instead of running
    // past the caller's buffer.
    r.rc = vega_msg_recv(die, words, static_cast<uint16_t>(count), &r.id, &r.type, &r.length, &r.status);
    // Receive result and id come first, then type, then status: the first mismatch decides which
    // report is made.
    if (r.rc || r.id != header_id(head[0])) {
      if constexpr (older_build)
        ZERUD_LOG("vega_mcu_memory_get", "%s: [CRITICAL]Memory read returned error\n");
      else
        ZERUD_LOG("vega_mcu_memory_get",
                  "%s: [CRITICAL]die=%d, status=%d, req_id=%d, resp_id=%d, resp_type=%d, exp_resp_type=%d\n",
                  static_cast<int>(die), r.rc, static_cast<int>(msg_id), r.id, r.type, 3);
      rc = -1;
    } else if (r.type != 3) {
      if constexpr (older_build)
        ZERUD_LOG("vega_mcu_memory_get", "%s: [CRITICAL]Invalid response from memory read\n");
      else
        ZERUD_LOG("vega_mcu_memory_get",
                  "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n", 3,
                  r.type);
      rc = -1;
    } else if (r.status != 1) {
      if constexpr (older_build)
        ZERUD_LOG("vega_mcu_memory_get", "%s: [CRITICAL]Unexpected return code from memory read\n");
      else
        ZERUD_LOG("vega_mcu_memory_get", "%s: [CRITICAL]Unexpected return code from memory read rc = 0x%x\n",
                  r.status);
      rc = -1;
    }
  }
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_memory_set(uint32_t die, uint32_t mcu_addr, const uint32_t *words, uint32_t count) {
  if (count > max_set_words || (!words && count)) return -1;
  // The length covers these three words and the data that follows as payload: 252 data words give
  // length 255 and a byte count of 1008.
  const uint32_t head[3] = {msg_header(0x00, count + 3), mcu_addr, count * 4u};
  DieLock lock(die);
  if (!lock.held()) return -1;
  int rc = vega_msg_send(die, head, 3, words, static_cast<uint16_t>(count));
  if (rc == 0) {
    uint32_t reply[3] = {};
    Reply r;
    // A failed receive skips the checks below and keeps its -1, as the reply fields may not have
    // been filled in.
    rc = vega_msg_recv(die, reply, 3, &r.id, &r.type, &r.length, &r.status);
    if (rc == 0) {
      if (r.id != header_id(head[0])) {
        ZERUD_LOG("vega_mcu_memory_set", "%s: [CRITICAL]req_id does not equal the resp_id: 0x%x != 0x%x\n",
                  header_id(head[0]), r.id);
        rc = -1;
      } else if (r.type != 1) {
        if constexpr (older_build)
          ZERUD_LOG("vega_mcu_memory_set", "%s: [CRITICAL]resp_type != MSG_WRITE_MEMORY: resp_type = %d\n", r.type);
        else
          ZERUD_LOG("vega_mcu_memory_set",
                    "%s: [CRITICAL]Response message does not match, expect_resp_type = %d, resp_type = %d\n", 1,
                    r.type);
        rc = -1;
      } else if (!(r.status & 1u)) {
        // Only bit 0 of the status decides here: 3 passes and 2 fails, whereas vega_mcu_memory_get
        // accepts nothing but 1.
        ZERUD_LOG("vega_mcu_memory_set", "%s: [CRITICAL]error return code from payload: rc = %x\n", r.status);
        rc = -1;
      }
    }
  }
  // A failed unlock turns even a completed write into -1, so that result does not prove the memory
  // is unchanged.
  if (lock.release()) rc = -1;
  return rc;
}

int vega_mcu_flush_tx_mailbox(uint32_t die) {
  // Two entries, one word, are read per round, so at most 200 entries leave each FIFO. No die lock
  // is taken here.
  bool ok = drain(die, reg::mbox_recv, recv_level, 2);
  // drain stands before the && so that the send FIFO is emptied even when the receive side failed.
  ok = drain(die, reg::mbox_send, send_level, 2) && ok;
  return ok ? 0 : -1;
}

}  // extern "C"
