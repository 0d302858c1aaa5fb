// Frames of the group bus between processes: a 24-byte header {magic "GRP1", payload length, type, sender word,
// flags, tag} and the payload, all little-endian, over a UNIX stream socket. The reader takes bytes as they come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hostos::group {

inline constexpr uint32_t frame_magic = 0x31505247;  // "GRP1"
inline constexpr size_t frame_header = 24;
inline constexpr uint32_t default_max_frame = 32u << 20;

struct frame {
  uint32_t type = 0;
  uint32_t sender = 0;
  uint32_t flags = 0;
  uint32_t tag = 0;
  std::vector<uint8_t> payload;
};

inline void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void frame_header_write(uint8_t out[frame_header], uint32_t len, uint32_t type, uint32_t sender,
                               uint32_t flags, uint32_t tag) {
  put_le32(out, frame_magic);
  put_le32(out + 4, len);
  put_le32(out + 8, type);
  put_le32(out + 12, sender);
  put_le32(out + 16, flags);
  put_le32(out + 20, tag);
}

// The bytes every unfinished frame of a process may hold together: each frame's announced length is taken from it
// when its header arrives and given back when the frame is whole or its link goes. Not locked: its readers share
// their owner's lock.
class frame_budget {
 public:
  explicit frame_budget(uint64_t cap) : cap_(cap) {}
  bool take(uint64_t n) {
    if (n > cap_ - held_) return false;
    held_ += n;
    return true;
  }
  void give(uint64_t n) { held_ -= n < held_ ? n : held_; }
  void set_cap(uint64_t cap) { cap_ = cap < held_ ? held_ : cap; }
  uint64_t held() const { return held_; }

 private:
  uint64_t cap_;
  uint64_t held_ = 0;
};

// Bytes in, frames out. A frame whose payload is longer than the maximum (or empty) is skipped whole and counted
// as dropped; a header without the magic is malformed, and a frame the budget cannot take is over budget: either
// way the link is to be closed, the reader takes nothing more.
class frame_reader {
 public:
  explicit frame_reader(uint32_t max_payload = default_max_frame, frame_budget *budget = nullptr)
      : max_(max_payload), budget_(budget) {}
  ~frame_reader() { release(); }
  frame_reader(const frame_reader &) = delete;
  frame_reader &operator=(const frame_reader &) = delete;

  enum class status { ok, malformed, over_budget };

  // Feeds n bytes at time now_ns; each whole frame goes to sink(frame&&). Memory held grows with the bytes of the
  // frame actually received, never beyond its announced length.
  template <class Sink>
  status feed(const uint8_t *p, size_t n, Sink &&sink, uint64_t now_ns = 0) {
    if (n > 0) last_ns_ = now_ns;
    while (n > 0) {
      if (bad_ != status::ok) return bad_;
      if (skip_ > 0) {
        const size_t k = n < skip_ ? n : static_cast<size_t>(skip_);
        skip_ -= k;
        p += k;
        n -= k;
        continue;
      }
      if (hdr_len_ < frame_header) {
        const size_t k = n < frame_header - hdr_len_ ? n : frame_header - hdr_len_;
        std::memcpy(hdr_ + hdr_len_, p, k);
        hdr_len_ += k;
        p += k;
        n -= k;
        if (hdr_len_ < frame_header) break;
        if (get_le32(hdr_) != frame_magic) {
          bad_ = status::malformed;
          return bad_;
        }
        const uint32_t len = get_le32(hdr_ + 4);
        if (len == 0 || len > max_) {
          dropped_++;
          skip_ = len;
          hdr_len_ = 0;
          continue;
        }
        if (budget_ != nullptr && !budget_->take(len)) {
          bad_ = status::over_budget;
          return bad_;
        }
        charged_ = len;
        cur_ = frame{get_le32(hdr_ + 8), get_le32(hdr_ + 12), get_le32(hdr_ + 16), get_le32(hdr_ + 20), {}};
        want_ = len;
        continue;
      }
      const size_t k = n < want_ - cur_.payload.size() ? n : want_ - cur_.payload.size();
      if (cur_.payload.size() + k > cur_.payload.capacity()) {
        // Room doubles as bytes come, within the announced length: a header alone reserves nothing.
        const size_t grown = cur_.payload.capacity() * 2 > cur_.payload.size() + k ? cur_.payload.capacity() * 2
                                                                                   : cur_.payload.size() + k;
        cur_.payload.reserve(grown < want_ ? grown : want_);
      }
      cur_.payload.insert(cur_.payload.end(), p, p + k);
      p += k;
      n -= k;
      if (cur_.payload.size() == want_) {
        hdr_len_ = 0;
        want_ = 0;
        release();
        sink(std::move(cur_));
        cur_ = frame{};
      }
    }
    return bad_;
  }

  uint64_t dropped() const { return dropped_; }
  // Whether the stream stopped inside a frame (a link that closes here lost a truncated frame).
  bool partial() const { return hdr_len_ != 0 || skip_ != 0; }
  // Whether a frame has been unfinished since before since_ns (no byte of it came after).
  bool idle_since(uint64_t since_ns) const { return partial() && last_ns_ < since_ns; }

 private:
  void release() {
    if (budget_ != nullptr) budget_->give(charged_);
    charged_ = 0;
  }

  uint32_t max_;
  frame_budget *budget_;
  uint8_t hdr_[frame_header] = {};
  size_t hdr_len_ = 0;
  uint64_t skip_ = 0;
  uint32_t want_ = 0;
  uint64_t charged_ = 0;
  uint64_t last_ns_ = 0;
  frame cur_;
  status bad_ = status::ok;
  uint64_t dropped_ = 0;
};

}  // namespace hostos::group
