// The mailbox to the MCU firmware: message transport, the request catalogue and the one exchange helper every
// requester uses.
#pragma once

#include "core/internal.h"

namespace VEGA_NS {

// The current firmware's requests all carry this identifier.
inline constexpr uint32_t msg_id = 0xDA;

// The identifier the next request carries (each build's own folder): msg_id, or the older firmware's rolling
// request number, one process-wide counter taken with one atomic step.
uint8_t next_request_number();

// Header word: identifier << 24 | type << 16 | length in words (header included). Takes a number.
inline uint32_t msg_header(uint32_t type, uint32_t length) {
  return static_cast<uint32_t>(next_request_number()) << 24 | (type & 0xffu) << 16 | (length & 0xffffu);
}
// The identifier byte a request carries and its reply must echo.
constexpr uint8_t header_id(uint32_t head) { return static_cast<uint8_t>(head >> 24); }

// One request type of the firmware's catalogue. length 0: computed from the payload.
struct Request {
  uint8_t type;
  uint16_t length;
  const char *sender;
};
extern const Request request_catalogue[];
extern const size_t request_catalogue_size;
// The catalogue row of a request type, or NULL.
const Request *find_request(uint8_t type);

// Replies of these types carry no status word (their status counts as 1).
bool reply_has_status(uint8_t reply_type);

// Sends head then payload words. Refuses outside the application and upgrade modes. Drains stale replies
// first. Takes the die lock itself (nested in the caller's). 0 or -1.
int vega_msg_send(uint32_t die, const uint32_t *head, uint16_t head_count, const uint32_t *payload,
                  uint16_t payload_count);

// Receives one reply: payload into words (capacity words), the header fields and the status. No lock of its
// own. 0 or -1.
int vega_msg_recv(uint32_t die, uint32_t *words, uint16_t capacity, uint8_t *id, uint8_t *type, uint16_t *length,
                  uint32_t *status);

// What came back.
struct Reply {
  int rc = 0;  // receive result
  uint8_t sent_id = 0;  // identifier byte of the request
  bool sent = false;     // the send step succeeded
  uint8_t id = 0;
  uint8_t type = 0;
  uint16_t length = 0;
  uint32_t status = 0;
};

// One request and its reply under the die lock (a failed lock: its text and -1, nothing sent). With a check
// name, the standard reply check runs (status 1, the request's id echoed, type = request type + 1) with its texts.
// Returns 0, or -1 on any failure (send, receive, check, unlock).
int exchange(uint32_t die, const char *check_name, const uint32_t *head, uint16_t head_count,
             const uint32_t *payload, uint16_t payload_count, uint32_t *reply_words, uint16_t capacity,
             Reply *reply);

// The standard reply check alone; reports under name. 0 or -1.
int check_reply(uint32_t die, const char *name, const Reply &r, uint8_t expected_type);

}  // namespace VEGA_NS
