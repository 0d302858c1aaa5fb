// The EEPROM image as the simulated firmware sees it: the boot loader's boot from EEPROM, the block and checksum
// requests, and the image and text-file builders of the controls.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "hostos/sim/retimer/retimer_model.h"

namespace retimer {
namespace {

constexpr uint32_t erased_word = 0xffffffff;
constexpr uint32_t sections_at = 36;
constexpr uint32_t max_boot_attempts = 3;

// Boot loader status bits (0x1ee054).
namespace boot {
inline constexpr uint16_t complete = 0x8000;
inline constexpr uint16_t failed = 0x4000;
inline constexpr uint16_t abort = 0x2000;
inline constexpr uint16_t empty = 0x1000;
inline constexpr uint16_t corrupt = 0x0800;
inline constexpr uint16_t in_progress = 0x0100;
inline constexpr uint16_t code_ok = 1;
inline constexpr uint16_t code_crc_fail = 6;
}  // namespace boot

bool ee_inside(const Die &d, uint64_t addr, uint64_t bytes) { return addr + bytes <= d.eeprom.size(); }

// A word as the SPI read gives it: bytes most significant first. Past the device: erased.
uint32_t ee_word(const Die &d, uint32_t addr) {
  if (!ee_inside(d, addr, 4)) return erased_word;
  uint32_t w = 0;
  for (uint32_t i = 0; i < 4; ++i) w = w << 8 | d.eeprom[addr + i];
  return w;
}

struct Check {
  bool fits;
  uint32_t calculated;
  uint32_t expected;
};

// The CRC of the sections of the image at addr against its header's.
Check check_image(const Die &d, uint32_t addr) {
  const uint64_t words = (ee_word(d, addr + 16) & 0xffffu) + (ee_word(d, addr + 20) & 0xffffu);
  const uint64_t first = static_cast<uint64_t>(addr) + sections_at;
  Check c{ee_inside(d, first, 4 * words), erased_word, ee_word(d, addr + 8)};
  if (!c.fits) return c;
  uint32_t crc = ~0u;
  for (uint64_t i = 0; i < 4 * words; ++i) crc = crc32_byte(crc, d.eeprom[first + i]);
  c.calculated = ~crc;
  return c;
}

// 0x06: [header, eeprom addr, mcu addr, bytes]; 0x04: [header, mcu addr, eeprom addr, bytes].
void move_block(Die &d, uint32_t eeprom_addr, uint32_t mcu_addr, uint32_t bytes, bool to_eeprom, uint32_t &status) {
  if (!ee_inside(d, eeprom_addr, bytes) || bytes % 4) return;
  for (uint32_t i = 0; i < bytes; i += 4) {
    if (!mcu_mapped(mcu_addr + i)) return;
    uint8_t *e = &d.eeprom[eeprom_addr + i];
    if (to_eeprom) {
      const uint32_t w = mcu_load(d, mcu_addr + i);
      for (int b = 0; b < 4; ++b) e[b] = static_cast<uint8_t>(w >> (8 * b));
    } else {
      mcu_store(d, mcu_addr + i, static_cast<uint32_t>(e[0]) | e[1] << 8 | e[2] << 16 | static_cast<uint32_t>(e[3]) << 24);
    }
  }
  status = 1;
}

void read_block(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() >= 4) move_block(d, req[1], req[2], req[3], false, status);
}
HandlerRegistrar read_block_handler(0x06, read_block);

void write_block(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &) {
  if (req.size() >= 4) move_block(d, req[2], req[1], req[3], true, status);
}
HandlerRegistrar write_block_handler(0x04, write_block);

// 0x0a: [header, eeprom addr] -> status, the CRC of the sections, the header's CRC.
void verify_image(Die &d, const std::vector<uint32_t> &req, uint32_t &status, std::vector<uint32_t> &payload) {
  const Check c = check_image(d, req.size() >= 2 ? req[1] : 0);
  payload = {c.calculated, c.expected};
  status = c.fits ? 1 : 2;
}
HandlerRegistrar verify_handler(0x0a, verify_image);

void put_be(uint8_t *p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}

}  // namespace

void eeprom_boot(Die &d, uint64_t now) {
  uint16_t st = d.ee_boot_retry ? d.get(reg::boot_status) : 0;
  d.ee_boot_retry = false;
  st &= static_cast<uint16_t>(~(boot::failed | boot::empty | boot::corrupt | 0xf));
  uint16_t failure = 0;
  const Check c = check_image(d, 0);
  if (ee_word(d, 0) == erased_word)
    failure = boot::empty | boot::failed;
  else if (!c.fits || c.calculated != c.expected)
    failure = boot::corrupt | boot::failed | boot::code_crc_fail;
  if (!failure) {
    d.set(reg::boot_status, static_cast<uint16_t>((st & ~(boot::in_progress | 0xf)) | boot::complete | boot::code_ok));
    const uint32_t version = ee_word(d, 4);
    d.set(reg::fw_build, static_cast<uint16_t>(version));
    d.set(reg::fw_major_minor, static_cast<uint16_t>(version >> 16));
    run_application(d, d.cfg.fw_level, now);
    return;
  }
  const uint32_t retries = std::min<uint32_t>(((st >> 4) & 0xfu) + 1, 0xf);
  st = static_cast<uint16_t>((st & ~0x00f0u) | retries << 4 | boot::in_progress | failure);
  if (retries >= max_boot_attempts) {
    st |= boot::abort;  // the loader gives up, still marked as booting
  } else {
    d.ee_boot_retry = true;
    d.boot = Die::Boot::eeprom;
    d.boot_at_ns = now + d.boot_ms * ns_per_ms;
  }
  d.set(reg::boot_status, st);
}

}  // namespace retimer

using namespace retimer;

extern "C" {

size_t hostos_retimer_eeprom_image_build(const uint32_t *sections_a, uint16_t a, const uint32_t *sections_b,
                                         uint16_t b, uint32_t version, const char *metadata, uint8_t *out,
                                         size_t cap) {
  const size_t section_bytes = 4u * (static_cast<size_t>(a) + b);
  const size_t size = sections_at + section_bytes + HOSTOS_RETIMER_EEPROM_METADATA;
  if (!out || cap < size || (a && !sections_a) || (b && !sections_b)) return size;
  memset(out, 0, size);
  uint8_t *sec = out + sections_at;
  for (uint16_t i = 0; i < a; ++i) put_be(sec + 4u * i, sections_a[i]);
  for (uint16_t i = 0; i < b; ++i) put_be(sec + 4u * (a + i), sections_b[i]);
  uint32_t crc = ~0u;
  for (size_t i = 0; i < section_bytes; ++i) crc = crc32_byte(crc, sec[i]);
  put_be(out, HOSTOS_RETIMER_EEPROM_MAGIC);
  put_be(out + 4, version);
  put_be(out + 8, ~crc);
  put_be(out + 16, a);
  put_be(out + 20, b);
  // The library keeps each word it reads in host byte order: store every group reversed.
  uint8_t text[HOSTOS_RETIMER_EEPROM_METADATA] = {};
  if (metadata) memcpy(text, metadata, strnlen(metadata, HOSTOS_RETIMER_EEPROM_METADATA - 1));
  uint8_t *meta = sec + section_bytes;
  for (size_t i = 0; i < HOSTOS_RETIMER_EEPROM_METADATA; ++i) meta[i] = text[(i & ~size_t{3}) + 3 - (i & 3)];
  return size;
}

int hostos_retimer_eeprom_text_file(const char *path, const uint8_t *bytes, size_t n) {
  if (!path || (!bytes && n)) return -1;
  FILE *f = fopen(path, "we");
  if (!f) return -1;
  fputs("# EEPROM image\n", f);
  for (size_t i = 0; i < n; i += 4) {
    // The library byte-reverses each text word and the device stores it most significant byte first.
    uint32_t w = 0;
    for (size_t k = 0; k < 4; ++k) w |= static_cast<uint32_t>(i + k < n ? bytes[i + k] : 0xff) << (8 * k);
    fprintf(f, "%08x\n", w);
  }
  return fclose(f) == 0 ? 0 : -1;
}

void hostos_retimer_eeprom_fail_program(uint32_t die, uint32_t nth) {
  with_die(die, [&](Die &d, uint64_t) { d.ee_drop_program = nth ? d.ee_programs + nth : 0; });
}

}  // extern "C"
