/* Test control of the simulated retimer: raw access, failure injection, the access log, the MCU, the mailbox.
 * Every die argument is taken with bits 4-7 cleared; calls on an unknown die do nothing and return -1 (or 0). */
#ifndef HOSTOS_SIM_RETIMER_CTL_H
#define HOSTOS_SIM_RETIMER_CTL_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/ctl.h"
#include "hostos/common/export.h"
#include "hostos/sim/retimer/retimer.h"

HOSTOS_BEGIN_DECLS

/* ---- Memory map of the MCU (bytes; accesses elsewhere read HOSTOS_RETIMER_FILL and count as faults) ---- */
#define HOSTOS_RETIMER_IRAM_BASE 0x00000000u
#define HOSTOS_RETIMER_IRAM_BYTES 0x80000u
#define HOSTOS_RETIMER_DRAM_BASE 0x20000000u
#define HOSTOS_RETIMER_DRAM_BYTES 0x40000u
#define HOSTOS_RETIMER_INFO_BASE 0x5ff80000u /* the firmware info block lives at this base + 0x1ee065 */
#define HOSTOS_RETIMER_INFO_BYTES 0x60000u /* info block, then the code area images load into */
#define HOSTOS_RETIMER_CODE_BASE 0x5ff84000u /* from here to the region's end the IRAM erase clears */
#define HOSTOS_RETIMER_IREG_ARRAY 0x2003f000u /* default indirect-register array (1024 words) */
#define HOSTOS_RETIMER_LOG_AREA 0x2003c000u   /* debug-log address announced by the info block */
#define HOSTOS_RETIMER_INFO_AREA 0x2003e000u  /* info-response address announced by the info block */
#define HOSTOS_RETIMER_INFO_OFFSET 0x0100u    /* default 0x1ee065 once the application runs */
#define HOSTOS_RETIMER_FILL 0xa5a5a5a5u

/* ---- Raw registers ---- */
/* Stored value without behaviour; 0 for an unknown die. */
HOSTOS_API uint16_t hostos_retimer_peek(uint32_t die, uint32_t addr);
HOSTOS_API void hostos_retimer_poke(uint32_t die, uint32_t addr, uint16_t val);
/* Reads of addr return val and writes are dropped, until unstuck. */
HOSTOS_API void hostos_retimer_stick(uint32_t die, uint32_t addr, uint16_t val);
HOSTOS_API void hostos_retimer_unstick(uint32_t die, uint32_t addr);

/* ---- The control kit's three calls (hostos/common/ctl.h) ----
 * ctl_fail: op read or write, key (uint64_t)die << 32 | addr, UINT32_MAX in either half a wildcard (so
 * HOSTOS_CTL_ANY matches every access); a failing read answers err and leaves the value untouched, a failing
 * write answers err and changes nothing; an err of 0 lets the access through. ctl_calls: register reads or
 * writes over every die. ctl_reset: forgets every die, injection and record; the log is switched off. */
enum { HOSTOS_RETIMER_OP_READ = 1, HOSTOS_RETIMER_OP_WRITE = 2 };
HOSTOS_API int hostos_retimer_ctl_fail(int op, uint64_t key, int err, int skip, int count);
HOSTOS_API uint64_t hostos_retimer_ctl_calls(int op);
HOSTOS_API void hostos_retimer_ctl_reset(void);

/* ---- Access log (bounded ring of the newest entries) and unbounded counters ---- */
typedef struct hostos_retimer_access {
  uint32_t die;
  uint32_t addr;
  int write;
  uint16_t value; /* read: the value returned; write: the value written */
  int status;
  uint64_t time_ns;
} hostos_retimer_access;
#define HOSTOS_RETIMER_LOG_CAPACITY 65536
HOSTOS_API void hostos_retimer_log_enable(int on);
HOSTOS_API size_t hostos_retimer_log_size(void);
/* Entry i, oldest first. 0, or -1 out of range. */
HOSTOS_API int hostos_retimer_log_get(size_t i, hostos_retimer_access *entry);
HOSTOS_API void hostos_retimer_log_clear(void);
HOSTOS_API uint64_t hostos_retimer_access_count(uint32_t die, int write);
HOSTOS_API uint64_t hostos_retimer_addr_count(uint32_t die, uint32_t addr, int write);
/* Soft resets (bit 15 of 0x80000 written set). */
HOSTOS_API uint64_t hostos_retimer_soft_resets(uint32_t die);

/* ---- MCU ---- */
/* Raw MCU memory words at a byte address (no window, no faults counted). 0, or -1 outside mapped memory. */
HOSTOS_API int hostos_retimer_mcu_read(uint32_t die, uint32_t mcu_addr, uint32_t *words, size_t n);
HOSTOS_API int hostos_retimer_mcu_write(uint32_t die, uint32_t mcu_addr, const uint32_t *words, size_t n);
/* Accesses of the library outside mapped memory. */
HOSTOS_API uint64_t hostos_retimer_mcu_faults(uint32_t die);
/* Indirect register n of the array the info block points to. */
HOSTOS_API uint32_t hostos_retimer_ireg_peek(uint32_t die, uint32_t n);
HOSTOS_API void hostos_retimer_ireg_poke(uint32_t die, uint32_t n, uint32_t v);
/* Places a firmware info block of size_bytes at offset (0x1ee065 = offset): log and info addresses, an unused
 * word, and the array pointer 16 bytes in. */
HOSTOS_API void hostos_retimer_fw_info_set(uint32_t die, uint16_t offset, uint32_t size_bytes);
/* Application firmware running without a download: mode 0xACC0, level, info block, moving loop counter. */
HOSTOS_API void hostos_retimer_run_application(uint32_t die, uint32_t level);
HOSTOS_API void hostos_retimer_set_level(uint32_t die, uint32_t level);
HOSTOS_API void hostos_retimer_set_exception(uint32_t die, int on);
/* Loop counter now reads value and moves per_ms each ms while running (0: stuck). */
HOSTOS_API void hostos_retimer_loop_counter(uint32_t die, uint16_t value, uint32_t per_ms);
HOSTOS_API void hostos_retimer_set_versions(uint32_t die, uint32_t app, uint16_t boot);
/* Window writes: a word's low half goes to 0x1ee037, its high half to 0x1ee037 again or to the second data register
 * 0x1ee038 (the older build's broadcast writer). */
/* The window reports busy for the next reads status reads (UINT32_MAX: for ever; 0: idle). */
HOSTOS_API void hostos_retimer_pif_busy(uint32_t die, uint32_t reads);

/* ---- MCU start and the boot loader ----
 * Releasing the stall (bit 0 of 0x1ee001) while bit 0 of 0x1ee000 is set restarts the MCU: the mode word reads 0
 * and, boot-time ms later, there starts with bit 12 set the application from MCU
 * memory: its descriptor at 0x5ffa0000 (magic 0x56454741, version, level, CRC-32 of those three words) gives the
 * version registers and the level; without an intact descriptor the mode word stays 0 and the exception bit is
 * set. With bit 12 clear the boot loader runs: boot from EEPROM when 0x1ee062 bit 14 is set, else boot upgrade
 * (0xBCDD; it overwrites the words at 0x5ff84000 and 0x5ffa0000-0x5ffd0000 by 0x10000 with 0xB00710AD).
 * Pulsing bit 2 while 0x1ee004 reads 0x8000 clears the IRAM (HOSTOS_RETIMER_IRAM_* and the code area). */
#define HOSTOS_RETIMER_FW_MAGIC 0x56454741u
#define HOSTOS_RETIMER_LOADER_MARK 0xB00710ADu
/* Time from the stall's release to the new mode word (default 5 ms). */
HOSTOS_API void hostos_retimer_boot_time(uint32_t die, uint32_t ms);
/* Flips the bits of xor_mask in the stored word at mcu_addr. */
HOSTOS_API void hostos_retimer_corrupt_mcu(uint32_t die, uint32_t mcu_addr, uint32_t xor_mask);
/* The window write of the word at mcu_addr stores its complement (until the die is reset). */
HOSTOS_API void hostos_retimer_fail_mcu_write(uint32_t die, uint32_t mcu_addr);
/* Program-counter samples: each read of the pair 0x1ee0a2 (low), 0x1ee0a3 (high) shows the next one. */
HOSTOS_API void hostos_retimer_pc_samples(uint32_t die, const uint32_t *samples, size_t n);

/* The debug-log area at HOSTOS_RETIMER_LOG_AREA (the address the info block announces): filter, write offset,
 * length, n bytes of text from +12 (little-endian in each word), the continuous flag at +12 + length and the
 * channel mask after it. The header is stored as given, however wrong. */
HOSTOS_API void hostos_retimer_debug_log_set(uint32_t die, uint32_t filter, uint32_t offset, uint32_t length,
                                             const char *text, size_t n, uint32_t continuous, uint32_t mask);

/* Capture blocks 0x1e8700-0x1e8707 (side 1, LRX) and 0x1ed700-0x1ed707 (any other side): pulsing bit 4 of +0
 * starts a capture, whose status bits 0-1 (+4) read 3 once complete_after_us have passed (UINT32_MAX: never;
 * default 100); the word at the read address (+5) shows at +7: words[addr] for addr < n, else the default
 * pattern addr * 3 + 1 (16 bits). */
HOSTOS_API void hostos_retimer_capture_data(uint32_t die, uint32_t side, const uint16_t *words, size_t n,
                                            uint32_t complete_after_us);

/* Raw temperature (default 47): the firmware's 0x34 reply and indirect register 189 of the running
 * application. */
HOSTOS_API void hostos_retimer_set_temperature(uint32_t die, uint32_t raw);

/* ---- Mailbox ---- */
HOSTOS_API void hostos_retimer_mbox_latency(uint32_t die, uint32_t us);
HOSTOS_API void hostos_retimer_mbox_drain(uint32_t die, uint32_t entries_per_ms);
/* Status register shows these levels instead of the live ones (-1: live). */
HOSTOS_API void hostos_retimer_mbox_stick_levels(uint32_t die, int send, int recv);
enum {
  HOSTOS_RETIMER_MBOX_SILENCE = 1,     /* no reply */
  HOSTOS_RETIMER_MBOX_DELAY = 2,       /* reply arg ms later */
  HOSTOS_RETIMER_MBOX_WRONG_ID = 3,    /* id arg */
  HOSTOS_RETIMER_MBOX_WRONG_TYPE = 4,  /* type arg */
  HOSTOS_RETIMER_MBOX_STATUS = 5,      /* status word arg */
  HOSTOS_RETIMER_MBOX_EXTRA = 6,       /* arg extra payload words (length grows) */
  HOSTOS_RETIMER_MBOX_SHORT = 7,       /* header only, length 1 */
};
/* The next count requests of type (UINT32_MAX: any; count -1 until cleared, 0 clears) get the fault. */
HOSTOS_API void hostos_retimer_mbox_fault(uint32_t die, uint32_t type, int kind, uint32_t arg, int count);
/* The next count requests of type are answered with these raw reply words instead of the handler's. */
HOSTOS_API void hostos_retimer_mbox_script(uint32_t die, uint32_t type, const uint32_t *words, size_t n, int count);
/* 16-bit entries into the receive FIFO now. */
HOSTOS_API void hostos_retimer_mbox_inject(uint32_t die, const uint16_t *entries, size_t n);
/* Completed requests, oldest first: count, and request i's words (at most cap; *n gets the full length). */
HOSTOS_API size_t hostos_retimer_mbox_request_count(uint32_t die);
HOSTOS_API int hostos_retimer_mbox_request_get(uint32_t die, size_t i, uint32_t *words, size_t cap, size_t *n);
HOSTOS_API void hostos_retimer_mbox_staging(uint32_t die, uint32_t mcu_addr, uint32_t size_bytes);
/* Firmware personality of the die. The older firmware echoes each request's identifier byte (the current one
 * answers 0xDA) and also knows 0x18 [channel 1-8, selector] -> status 1, the return code and the bins set for the
 * channel, and 0x24 [map A, map B] -> status 1, holding the two map words.
 * Its 0x22 [0, arg = RC mode << 16 | channel] answers the status only and writes len, id 0, arg and the channel's
 * bins (those set here, else a capture of a ready LRX lane 0-7; status 0 without either) at the info address. */
enum { HOSTOS_RETIMER_FW_CURRENT = 0, HOSTOS_RETIMER_FW_OLDER = 1 };
HOSTOS_API void hostos_retimer_personality(uint32_t die, int personality);
HOSTOS_API void hostos_retimer_hist_bins(uint32_t die, uint32_t channel, uint32_t rc, const uint32_t *bins, size_t n);
/* The crossbar map words the older firmware last took. 0, or -1 for an unknown die. */
HOSTOS_API int hostos_retimer_xbar_maps(uint32_t die, uint32_t *map_a, uint32_t *map_b);

/* ---- SPI master and EEPROM ---- */
/* Resizes the EEPROM (erased: all 0xFF) and sets its page size and busy times (defaults: 5 ms per page
 * program, 8 ms per chip erase, below the library's own waits). */
HOSTOS_API void hostos_retimer_eeprom_config(uint32_t die, uint32_t size_bytes, uint32_t page_bytes,
                                             uint32_t program_us, uint32_t erase_ms);
/* Raw EEPROM bytes (no busy, no latch). 0, or -1 past the end. */
HOSTOS_API int hostos_retimer_eeprom_peek(uint32_t die, uint32_t addr, uint8_t *bytes, size_t n);
HOSTOS_API int hostos_retimer_eeprom_poke(uint32_t die, uint32_t addr, const uint8_t *bytes, size_t n);
/* The write-enable latch and whether a program or erase is still running. */
HOSTOS_API void hostos_retimer_eeprom_state(uint32_t die, int *write_enabled, int *busy);
/* The next polls status reads show no receive data, whatever the FIFO holds. */
HOSTOS_API void hostos_retimer_spi_rx_stall(uint32_t die, uint32_t polls);

/* ---- EEPROM image and the boot from it ----
 * Image layout (the words as the library reads them: bytes most significant first): byte 0 the magic
 * HOSTOS_RETIMER_EEPROM_MAGIC, 4 the application version, 8 the CRC-32 (zlib) of the two sections' bytes, 12 zero,
 * 16 and 20 the section sizes A and B in words, 24-35 zero, the sections from 36, then 252 bytes of metadata
 * text, each four-byte group reversed so that the library's metadata read (words kept in host byte order)
 * returns the text. Boot from EEPROM (0x1ee062 bit 14): each attempt reads the header; word 0 erased sets
 * eeprom_empty and eeprom_boot_failed, a CRC mismatch (or sections past the device) corrupt_image and status
 * code 6; a failed attempt adds one to retries with boot_in_progress set and, boot-time ms later, tries again;
 * after the third it stops with eeprom_boot_abort, boot_in_progress still set. Success: status code 1,
 * boot_complete, mode 0xACC0 with the header's version at the die's configured level.
 * Firmware requests (application and boot loader): 0x06 [eeprom addr, mcu addr, bytes] and 0x04 [mcu addr,
 * eeprom addr, bytes] move bytes as the little-endian MCU sees them (memory word w is EEPROM bytes w, w >> 8,
 * w >> 16, w >> 24); 0x0a [eeprom addr] answers status, the CRC of the sections, the header's CRC (status 2 when
 * the sections run past the device). */
#define HOSTOS_RETIMER_EEPROM_MAGIC 0x5645454du
#define HOSTOS_RETIMER_EEPROM_METADATA 252u
/* Writes the image into out when cap is large enough; returns its size in bytes either way. metadata: a
 * string, cut at 251 bytes (NULL: none). */
HOSTOS_API size_t hostos_retimer_eeprom_image_build(const uint32_t *sections_a, uint16_t a, const uint32_t *sections_b,
                                                    uint16_t b, uint32_t version, const char *metadata, uint8_t *out,
                                                    size_t cap);
/* Writes the EEPROM text file at path whose words, byte-reversed by the library, store exactly bytes[0, n) (a
 * last partial word padded with 0xFF). 0, or -1 when the file cannot be written. */
HOSTOS_API int hostos_retimer_eeprom_text_file(const char *path, const uint8_t *bytes, size_t n);
/* The nth page program from now (1 = the next) is ignored by the device; 0 clears. */
HOSTOS_API void hostos_retimer_eeprom_fail_program(uint32_t die, uint32_t nth);

/* ---- Firmware settings: hitless mux, quality check and friends (requests 0x2e, 0x36, 0x38) ----
 * The firmware keeps what it was told apart from the indirect registers. 0x2e command 3 takes registers 2 and 3
 * (3 only from level 10) into the rules it holds for the HRX interface, command 4 puts them back; taking rules
 * sets the status words of the channel (egress 0x1ee08a + c and ingress 0x1ee07a + c): position bits 8-9 (0
 * master, 1 slave, 2 pattern; the force variants as their plain ones, the state-machine position as master),
 * pattern bits 10-11, mux type bits 12-13 (3 while the mode is disabled, else 0), and bits 2-3 of the state
 * machine register 0x1ed9de + 0x40 c (0 disabled, 3 slave active, else 1 master active). The source words
 * 0x1ee082 + c and 0x1ee092 + c read, until written (a bring-up writes its interface's lane map), master lane
 * c & 3 in bits 0-3 and partner (c & 3) + 4 in bits 4-7. 0x36 update commands (1, 5, 9, 32-35) take registers 3 and 7 into the setting of their family for
 * (target, side); query commands (2, 6, 10, 15, 16, 36, 37) write the held words back into 3 and 7 (a setting
 * never held reads 0). 0x38 answers status 1 and w0-w5 of (side, channel). Malformed requests get status 0. */
enum {
  HOSTOS_RETIMER_FW_QC = 1,
  HOSTOS_RETIMER_FW_LOS = 2,
  HOSTOS_RETIMER_FW_EVENT_CONTROL = 3,
  HOSTOS_RETIMER_FW_EVENT_STATUS = 4,
  HOSTOS_RETIMER_FW_CHANNEL_INTERRUPT = 5,
  HOSTOS_RETIMER_FW_ADVANCED = 6,
};
/* Rules words (register 2, register 3) the firmware holds for HRX interface hrx (0-7): 1 held, 0 never given
 * (zeros), -1 for a bad hrx or an unknown die. */
HOSTOS_API int hostos_retimer_hmux_held(uint32_t die, uint32_t hrx, uint32_t rules_words_out[2]);
/* Makes the firmware hold these words for hrx (status words follow as for command 3). 0 or -1. */
HOSTOS_API int hostos_retimer_hmux_hold(uint32_t die, uint32_t hrx, const uint32_t rules_words[2]);
/* Status word of c: 0-7 the egress word of HRX channel c, 8-15 the ingress word of channel c - 8. 0 or -1. */
HOSTOS_API int hostos_retimer_hmux_status(uint32_t die, uint32_t c, uint32_t position, uint32_t pattern,
                                          uint32_t type);
/* w0-w5 (n at most 6, the rest 0) of the 0x38 reply for (side, channel). */
HOSTOS_API void hostos_retimer_qc_stats(uint32_t die, uint32_t side, uint32_t channel, const uint32_t *w, size_t n);
/* Words (register 3, register 7; n at most 2) of a setting family for (target, side): 1 held, 0 never, -1 for an
 * unknown die. The setter makes the firmware hold them. */
HOSTOS_API int hostos_retimer_fw_setting(uint32_t die, int family, uint32_t target, uint32_t side,
                                         uint32_t *words_out, size_t n);
HOSTOS_API void hostos_retimer_fw_setting_set(uint32_t die, int family, uint32_t target, uint32_t side,
                                              const uint32_t *words, size_t n);

/* ---- Firmware event queues: interrupts (control register 6, slots 8, armed/fired/trigger 8/16/24) and LOL
 * (188, 16, 48/64/80) ----
 * The firmware acknowledges a change of a control word's pause bit (bit 0) in 0x1ee068 bit 3 (interrupts) or 5
 * (LOL) once the delay has passed since it first saw the change (it looks at every status read and control call).
 * While a queue runs it raises injected events (fired |= bits & armed); events raised while it is paused wait
 * for the resume. On resume it moves the trigger words into the fired words for armed bits and clears them. Bit
 * 2 (4) of 0x1ee068 is set while an armed event has fired and the control word's disable bit (8) is clear. While
 * a queue is paused the firmware writes none of its words. The older personality takes the interrupt triggers in
 * words 26-33. */
enum { HOSTOS_RETIMER_EVENTS_INTERRUPTS = 0, HOSTOS_RETIMER_EVENTS_LOL = 1 };
HOSTOS_API void hostos_retimer_event_raise(uint32_t die, int family, uint32_t slot, uint32_t bits);
/* Delay of the pause acknowledgement (default 0; UINT32_MAX: never acknowledges). */
HOSTOS_API void hostos_retimer_pause_ack_delay(uint32_t die, int family, uint32_t us);

/* ---- Interfaces in the firmware (requests 0x1e, 0x20, 0x26, 0x28, 0x2a) ----
 * 0x1e [hrx or 0xffffffff] resets the interface (or all): its lanes leave service and its channels' bits in the
 * in-service bitmaps 0x1ee09e-0x1ee0a1 (HRX, HTX, LRX, LTX) are cleared. 0x20 is taken only with the length of
 * the emulator's level, 0x17 in word 1, an HRX channel 0-7 in word 2 and 0xC001C0DE last (status 0 otherwise);
 * the firmware then holds the rules it read (from level 14 also the four QC words, kept as the QC setting of the
 * interface for both sides: words 0/1 give the line SNR and teardown thresholds, words 2/3 the host's, answered by
 * the QC query of 0x36), fills per channel c of the interface: 0x1ee06a + c (LRX) and
 * 0x1ee072 + c (HRX) with the operational mode in bits 2-5, the RX PMD state in bits 8-14 (9 once the lane is
 * ready, 1 before) and lane ready in bit 15 (computed from the lane), HRX bit 1 while the interface's hitless
 * mux is enabled; the source words 0x1ee082 + c (from lrx) / 0x1ee092 + c (from hrx) with the interface's lane
 * map in bits 0-7 and the FEC state in bits 8-11 (0 bypass, 1 PCS for a PCS mode in bypass, 2 Firecode, 3
 * RS528, 4 RS544). The lane map of a direction (egress: hrx lanes onto ltx, ingress: lrx onto htx): bits 0-3 the
 * receive lane heading the lane's datapath (receive lanes share a transmit lane when the rules give fewer of
 * those, as in a gearbox: the first of each group heads it), bits 4-7 the transmit lane that carries it (the one
 * whose crossbar source is the head, else the transmit lane of the same rank, or of the group's rank). Then
 * the crossbar datapath registers 0x1e1003 + k (bits 1-4 = xbar.ltx[k]) and 0x1e2803 + k (so
 * that the ingress-order reading gives xbar.htx); and starts the lanes of all four sides. 0x26 rebuilds reply
 * 0x27 from the held rules at the emulator's level. 0x28 answers the eight slots (slot i = HRX interface i):
 * ready when every lane of the interface is ready; mode code 0. 0x2a answers 64 words: by default word 2i and
 * 2i + 1 are slot i's two 0x28 words, words 16-63 are 0x0F5A0000 + index; hostos_retimer_fsm_words replaces
 * them. */
#define HOSTOS_RETIMER_FSM_WORDS 64
typedef struct hostos_retimer_fw_intf {
  int held;  /* the firmware holds rules for this interface */
  int ready; /* every lane of the interface is ready */
  uint32_t level; /* emulator level when the rules were taken */
  uint32_t operational_mode;
  uint32_t ref_clk;
  uint32_t data_rate;
  uint8_t lrx, ltx, hrx, htx; /* channel bitmaps */
  uint8_t xbar_htx[8];
  uint8_t xbar_ltx[8];
  uint32_t fec_mode[4]; /* hrx, lrx, htx, ltx */
  uint32_t fec_type[4];
  uint32_t hmux_mode; /* from request 0x20 up to level 9, else the rules held for the mux command */
} hostos_retimer_fw_intf;
/* The rules the firmware holds for HRX interface hrx (0-7). 1 held, 0 none (out cleared), -1 bad arguments. */
HOSTOS_API int hostos_retimer_fw_interface(uint32_t die, uint32_t hrx, hostos_retimer_fw_intf *out);
/* Words of the 0x2a reply (n at most 64; the rest keep their defaults). */
HOSTOS_API void hostos_retimer_fsm_words(uint32_t die, const uint32_t *words, size_t n);

/* ---- Lanes ----
 * A lane (side 1 LRX, 2 LTX, 4 HRX, 8 HTX; channel 0-7, the library's channel numbering) enters service when
 * request 0x20 names it and leaves on 0x1e. From then: PLL locked after pll_ms (gate bit 3 of 0x1e4100 /
 * 0x1e9100 / 0x1e3300 / 0x1e1b00, lock 0x..0d = 7, lock-detect 0x..0e bits 0-3); for a receive lane signal
 * detect (0x1e422e / 0x1e922e bit 3) from then while its partner is present with the lane's signalling (bit 10
 * of the mode register 0x1e4202 / 0x1e9202), DSP ready (0x1e4206 / 0x1e9206 bit 1) dsp_ms later, link ready
 * ready_ms after that (bit 15 of the firmware word, PMD state 9, FEC/PCS path status 0x1e8825 / 0x1ed825 bit 15
 * and 0x1e89e3 / 0x1ed9e3 bit 0); a transmit lane is ready (0x1e112b / 0x1e292b bit 15) ready_ms after its PLL.
 * The HRX egress source word 0x1ee092 + c shows bits 3 and 7 set while its lane is in service and not ready.
 * Relock: setting bit 4 of 0x1e422d / 0x1e922d drops signal detect relock_drop_us later (UINT32_MAX: never);
 * clearing it makes the lane lock again from then (DSP time, then the ready time). The TX FIFO interrupt words
 * 0x1e112d / 0x1e292d are plain storage. Addresses are the chip's final ones, decoded with the model's own
 * block table. The FEC/PCS path status bits are the FEC blocks' alignment (below). */
#define HOSTOS_RETIMER_LANE_PLL_MS 2u
#define HOSTOS_RETIMER_LANE_DSP_MS 10u
#define HOSTOS_RETIMER_LANE_READY_MS 5u
#define HOSTOS_RETIMER_RELOCK_DROP_US 50u
#define HOSTOS_RETIMER_PARTNER_SNR_MDB 20000u
/* Link partner of a receive lane (side 1 or 4). Without one set, a present partner with the lane's signalling
 * and HOSTOS_RETIMER_PARTNER_SNR_MDB. Detaching (present 0) drops signal detect and the locks at once. */
typedef struct hostos_retimer_partner_cfg {
  int present;
  int nrz; /* 0 PAM4, 1 NRZ */
  uint32_t snr_mdb;
  int inverted;
} hostos_retimer_partner_cfg;
/* cfg NULL restores the default partner. 0, or -1 for a bad side or channel. */
HOSTOS_API int hostos_retimer_partner(uint32_t die, uint32_t side, uint32_t channel,
                                      const hostos_retimer_partner_cfg *cfg);
HOSTOS_API void hostos_retimer_lane_timing(uint32_t die, uint32_t pll_ms, uint32_t dsp_ms, uint32_t ready_ms);
typedef struct hostos_retimer_lane {
  int in_service;
  int pll_locked;
  int signal_detect;
  int dsp_ready;
  int ready;
  int partner_present;
  int partner_nrz;
  int partner_inverted;
  uint32_t snr_mdb;
} hostos_retimer_lane;
HOSTOS_API int hostos_retimer_lane_state(uint32_t die, uint32_t side, uint32_t channel, hostos_retimer_lane *out);
HOSTOS_API void hostos_retimer_relock_drop_us(uint32_t die, uint32_t us);
/* The model's final address of (channel, register): its own block table and wiring. */
HOSTOS_API uint32_t hostos_retimer_chip_address(uint32_t channel, uint32_t addr);

/* ---- FEC/PCS blocks (0x1e8800-0x1e8fff ingress, 0x1ed800-0x1edfff egress) ----
 * Ingress FEC lane k (registers rebased with channel k) is fed by LRX channel k, egress lane k (channel k + 8)
 * by HRX channel k; the lane's FEC state is bits 8-11 of source word k of its direction (0x1ee082 / 0x1ee092).
 * Block bits of lane k sit at g_vega_ingress_order[k] (ingress) or k (egress). Live: reset bits 0x1e8800 while
 * the lane's receive channel is out of service; bypass bits 0x1e8801 while it is in service with FEC state 0;
 * aligned while the receive lane is ready (0x1e8825 bit 15, 0x1e89e3 bit 0, OR-ed into the lane-up word
 * 0x1e8807 and bit 0 of 0x1e89e1; alignment does not wait for the FEC state, so bypassed paths still show up).
 * A lane that gains alignment latches its bit in 0x1e8805, one that loses it the bit 8 above (write 1 to clear;
 * changes are seen at each access of the blocks). 0x1e89e1 bits 4-5 are set while at least one uncorrectable
 * codeword a second is expected; its other bits write 1 to clear. Unwritten: server lane IDs 0x1e8825 bits 0-4
 * the lane itself while aligned (AML bit 6 and BKL bit 5 with it), every other ID 31 (unused: 0x1e8825 bits
 * 8-12, 0x1e8826 = 0x1f1f, 0x1e8827 = 0x001f); lane control 0x1e89c0 = 0xbada (idle monitor off).
 * Traffic: a lane in state 3 (RS528, n = 528, t = 7) or 4 (RS544, n = 544, t = 15) carries codewords while its
 * receive lane is ready, at payload bit rate = data_rate (kHz) x 1000 x 2 for PAM4 (x 1 NRZ) over 10 n bits
 * (whole codewords: floor(rate x time / 10 n)). Symbols err with e(s) = 1 - (1 - 1.5 Q(10^(s/20) / sqrt 5))^5 at
 * the partner's SNR s; a codeword's errors are binomial over n. Over a window of C codewords: bin i (1-15) =
 * floor(C P(i)), corrected = floor(C P(1..t)), uncorrected = floor(C P(> t)); with a burst, P mixes a fraction f
 * at the burst SNR. Setting a lane's bit in the snapshot register 0x1e8997 / 0x1ed997 latches the window since
 * its previous latch into the lane counters 0x1e89c7-0x1e89dc (bins 1-8) and bins 9-15 (index/data
 * 0x1e89f0/0x1e89f1, index 2i low and 2i + 1 high of bin 9 + i); the bins count only with the histogram on
 * (0x1e89c1 bit 9) on revision B. Setting bit 11 of 0x1e8801 / 0x1ed801 latches, for lanes with lane control
 * bit 10, the window since the previous pulse into the block counters (corrected 0x1e882d/0x1e8831,
 * uncorrected 0x1e882f/0x1e8833, codewords 0x1e8835/0x1e8837 on revision B only; each count split over its
 * two pairs, the first taking the odd one). 32-bit counters saturate. The per-channel FEC state words
 * 0x1ee07a + c / 0x1ee08a + c show RX state 0xA (bits 4-7) and TX state 7 (bits 0-3) while the channel's receive
 * lane is ready and their bits 0-7 were never written. Health-check words without a model are storage: 0x1ee04d,
 * the TXD interrupt words 0x1e112d / 0x1e292d, the squelch words 0x1e1117 / 0x1e2917; the API version words
 * 0x1ee05e / 0x1ee05f stay 0 unless set. A transmit lane's word 0x1e112b / 0x1e292b shows PMD state 0xA (bits
 * 9 and 11) with its ready bit. */
enum { HOSTOS_RETIMER_FEC_INGRESS = 0, HOSTOS_RETIMER_FEC_EGRESS = 1 };
/* Receive side 1 (LRX) or 4 (HRX), FEC lane 0-7: a fraction (0-1) of its codewords at snr_mdb. 0 or -1. */
HOSTOS_API int hostos_retimer_fec_burst(uint32_t die, uint32_t side, uint32_t lane, uint32_t snr_mdb, double fraction);
/* Sets the counters of a lane: idle monitor count (0x1e89dd, 16 bits; on revision B also 0x1e89f2/0x1e89f3),
 * invalid sync headers and block types (0x1e89ea, 0x1e89eb, revision B only), BIP0-4 (0x1e8828-0x1e882c; NULL
 * keeps them). The pair words 0x1e8985 and 0x1e89b6-0x1e89b9 are storage. 0 or -1. */
HOSTOS_API int hostos_retimer_fec_counts(uint32_t die, uint32_t direction, uint32_t lane, uint32_t idle,
                                         uint16_t invalid_sh, uint16_t invalid_bt, const uint16_t bip[5]);
/* Lane configuration bits 12-13 (pair) and 9 (histogram), lane control bit 10 (block counters). 0 or -1. */
HOSTOS_API int hostos_retimer_fec_lane_cfg(uint32_t die, uint32_t direction, uint32_t lane, int pair, int histogram,
                                           int block_counters);

/* ---- PRBS streams ----
 * The checker of a receive lane (side 1 LRX with channel c, 4 HRX with c + 8: control 0x1e4292, pattern
 * 0x1e4293, status 0x1e429c, errors 0x1e4295/0x1e4296, bit counter 0x1e4297-0x1e4299) receives what its link
 * partner sends: a PRBS pattern (codes 0-8, inverted or not), or the die's own generator on a transmit lane the
 * partner loops back (generator on: 0x1e2900 bit 3 and control 0x1e2907 bit 15; its pattern from bits 0-3; mode 1
 * sends the fixed pattern, which no checker locks on; a looped stream crosses no noisy link). LFSRs: b[j] = XOR of
 * b[j - e] over the polynomial's terms x^e above x^0 (PRBS7 x^7+x^6+1, PRBS9_4 x^9+x^4+1, PRBS9_5 x^9+x^5+1, PRBS11
 * x^11+x^9+1, PRBS13 x^13+x^12+x^2+x+1, PRBS15 x^15+x^14+1, PRBS23 x^23+x^18+1, PRBS31 x^31+x^28+1, PRBS58
 * x^58+x^39+1), seeded with ones. The checker runs while the lane is ready, 0x1e4202 bit 4 (armed) and control
 * bit 4 are set; its detection runs the recurrences of the patterns it can check (not PRBS9_4 nor PRBS58) over
 * the first 200 received bits: the pattern found and its inversion show in 0x1e429c bits 0-2 and 3, locked (bit
 * 15) when it runs and found the pattern of 0x1e4293 bits 0-2. Setting control bit 4 restarts the counts;
 * setting bit 6 latches them: the 48-bit counter = floor(payload bits / 128) since the restart (or since the lane
 * came up or the stream changed) while locked, else 0; payload bit rate = data_rate (kHz) x 1000 x 2 for PAM4,
 * x 1 for NRZ. Errored bits of a combined stream (control bit 7) = floor(counter x 128 x BER) + injected; of each
 * separate stream floor(counter x 64 x BER) + its half of injected (the MSB stream takes the odd one); BER = 0.75
 * Q(10^(s/20) / sqrt 5) for PAM4 with Gray mapping, Q(10^(s/20)) for NRZ, at the partner's SNR s. Injection
 * (0x1e2915 bit 15 with 0x1e2900 bit 6 on the looped generator, rate r = 0x1e2915 bits 0-2) adds floor(counter x
 * 128 / 2^(20 + r)) while it is on when the counts are latched. Counters saturate at 0xffffffffffff and
 * 0xffffffff. Bit 5 of the control word selects which stream's errors 0x1e4295/0x1e4296 show. Until a partner
 * stream is set for the lane (pattern, none or loopback), its checker words are plain storage. */
#define HOSTOS_RETIMER_PRBS_NONE 0xffffffffu
/* The partner of receive lane (side 1 or 4, channel 0-7) sends pattern 0-8 (HOSTOS_RETIMER_PRBS_NONE: no PRBS).
 * 0 or -1. */
HOSTOS_API int hostos_retimer_partner_prbs(uint32_t die, uint32_t side, uint32_t channel, uint32_t pattern,
                                           int inverted);
/* The first n bits (0 or 1 each) of pattern 0-8 from its seed. 0, or -1 for a bad pattern. */
HOSTOS_API int hostos_retimer_prbs_bits(uint32_t pattern, int inverted, uint8_t *bits, size_t n);

/* ---- Chip-top pins ----
 * GPIO registers 0x1e0013-0x1e001c and 0x1e0044 and the clock-output registers 0x1e000e-0x1e0010, 0x1e0031,
 * 0x1e0032 are storage. 0x1e001f shows per pin 0-9 the output level (0x1e0014) of a driven output (0x1e0013
 * bits 0-6, 8, 9) and the level set here for an input. Writing 0x1e0020 counts one input event per set bit
 * (pins 0-9) and the register reads 0. */
HOSTOS_API void hostos_retimer_gpio_input(uint32_t die, uint32_t pin, int level);
HOSTOS_API uint32_t hostos_retimer_gpio_events(uint32_t die, uint32_t pin);

/* ---- Signal path of the lanes ----
 * TX lanes (HTX lane c at the HTX addresses with channel c, LTX lane c with channel c + 8): 0x1e2902, 0x1e2917,
 * 0x1e2919, 0x1e291a and 0x1e2925-0x1e292a are storage. 0x1e291b: a write with bit 15 stores bits 0-8 as
 * coefficient (bits 12-14) of the 7-tap FIR; every write selects the coefficient that 0x1e291c shows (9 bits,
 * zero-extended). 0x1e291f shows entry (bits 0-6 of 0x1e291d) of the lane's 3-tap LUT (128 bytes, default 0).
 * Requests 0x1a (settings applied) and 0x2c (coefficients held per lane) answer status 1.
 * RX equalisation: 0x1e4255 and 0x1e4202 are storage; request 0x3c holds the flag and writes the eight CTLE
 * values into bits 0-5 of 0x1e4507 of the side's lanes (LRX, or HRX with channel + 8).
 * AN and LT, per side (line: LRX registers, host: HRX) on the lane that a held interface names as its AN master
 * (the AN group of request 0x20): the partner's abilities build its Clause 73 base page (selector 00001, echoed
 * nonce D5-D9, C0/C1 D10-D11, RF D13, NP D15, nonce D16-D20, technology bits from D21 by Table 73-4: 10GBASE-KR
 * A2, 40GBASE-KR4 A3, 40GBASE-CR4 A4, 100GBASE-KR4 A7, 100GBASE-CR4 A8, 25GBASE-KR A10, 50GBASE-KR A13,
 * 100GBASE-KR2 A14, 200GBASE-KR4 A15; F0-F3 at D44-D47), shown in the RX-block (0x1e4a0d-f / 0x1e9a0d-f) and
 * TX-block (0x1e220a-c / 0x1e3a0a-c) codeword registers of the master lane. From the partner's arrival the AN
 * state register (0x1e2213 / 0x1e3a13) reads STATE_AN_ABILITY_DETECT, after an_ms STATE_AN_GOOD (or
 * STATE_AN_RESTART when nothing is common); the LT state register (0x1e4a4b / 0x1e9a4b) runs from STATE_LT_IDLE
 * through STATE_LT_CMD_SEND to STATE_LT_COMPLETE (STATE_LT_FAIL on request) lt_ms after AN good; the LT status
 * (0x1e4a4a / 0x1e9a4a) shows bit 15 enabled, bit 13 complete or bit 14 failed; the AN status (0x1e4a16 /
 * 0x1e9a16) bit 13 partner AN-able, bits 10-12 busy, resolved, complete (fail when nothing is common), bits 6-9
 * the resolved technology and bits 4-5 the FEC. Resolution takes the highest common slot in Clause 73's order:
 * 400GBASE-KR8 (slot 10, not in Clause 73: ranked by its rate, first), 200GBASE-KR4, 100GBASE-KR2, 100GBASE-CR4,
 * 100GBASE-KR4, 50GBASE-KR, 50GBASE-KR2 (consortium, next to 50GBASE-KR), 40GBASE-CR4, 40GBASE-KR4, 25GBASE-KR,
 * 10GBASE-KR. FEC: RS544 for the PAM4 technologies (50G, 100G-KR2, 200G, 400G); RS528 for 100GBASE-KR4/CR4 and
 * for 25GBASE-KR when either side requests RS528 (F2 for the partner); else none. Requests 0x3e and 0x40 are
 * held; 0x42 answers the partner's next-page count, 0x44 page (bits 24-31) as [second word, first word]. */
#define HOSTOS_RETIMER_AN_MS 30u
#define HOSTOS_RETIMER_LT_MS 20u
typedef struct hostos_retimer_an_abilities {
  uint32_t slots; /* bit i: technology slot i of the AN rules (0 10GBASE-KR ... 10 400GBASE-KR8) */
  int pause_c0;
  int pause_c1;
  int remote_fault;
  uint32_t fec;   /* F0-F3 in bits 0-3 */
  uint32_t nonce; /* 5 bits */
  uint32_t next_pages;         /* at most 8 */
  uint32_t next_page[8][2];    /* first, second word */
} hostos_retimer_an_abilities;
/* side 1 line or 4 host, lane 0-7; NULL removes the partner. 0, or -1 for a bad side or lane. */
HOSTOS_API int hostos_retimer_partner_an(uint32_t die, uint32_t side, uint32_t lane,
                                         const hostos_retimer_an_abilities *abilities);
/* The partner sends this raw 48-bit base page instead of the one its abilities build. */
HOSTOS_API int hostos_retimer_partner_an_page(uint32_t die, uint32_t side, uint32_t lane, uint64_t page48);
HOSTOS_API int hostos_retimer_lt_fail(uint32_t die, uint32_t side, uint32_t lane, int on);
HOSTOS_API void hostos_retimer_an_timing(uint32_t die, uint32_t an_ms, uint32_t lt_ms);
/* The partner of a receive lane (side 1 or 4) loops back a TX lane of the die (side 2 or 8; 0 ends it): its
 * signal and its PRBS stream; while that lane's TXD squelch (0x1e2917 bit 0) is set, the receive lane has no
 * signal. 0 or -1. */
HOSTOS_API int hostos_retimer_partner_loopback(uint32_t die, uint32_t rx_side, uint32_t rx_channel, uint32_t tx_side,
                                               uint32_t tx_channel);
/* 128 entries of the 3-tap LUT of a TX lane (side 2 or 8). */
HOSTOS_API int hostos_retimer_lut3(uint32_t die, uint32_t side, uint32_t channel, const uint8_t entries[128]);
/* Flag and CTLE values of the last request 0x3c. */
HOSTOS_API int hostos_retimer_ctle_request(uint32_t die, uint8_t *flag, uint8_t ctle[8]);

/* ---- RX DSP and the histogram ----
 * From the partner's SNR s (mdB): MSE = 10^((37.1 - s / 1000) / 10), rounded to the nearest integer and clamped
 * to 0-1023. 0x1e422a bits 0-9 show it while bit 3 of 0x1e4229 (the latch) is set and the lane is ready. The
 * firmware SNR word (indirect register 32 + c line, 40 + c host) reads s | MSE << 20 while the DSP is ready,
 * 0xFFFFFFFF otherwise; with the firmware SNR off, and in the older personality, it is plain storage (0 unless
 * set). 0x1e4401, 0x1e4229,
 * 0x1e4400, the eye offsets 0x1e423f / 0x1e923f, 0x1e4256 and the mu registers are storage. 0x1e4218 shows tap
 * (bits 0-3 of 0x1e4217) of sub-channel (bits 4-8) of the lane, 7 bits; default taps 1, -3, 8, 50, -12, 4, -2, 1,
 * 0, 0 for every sub-channel.
 * Histogram blocks 0x1e8709-b (line; lane select through the pair order 6, 7, 4, 5, 2, 3, 0, 1) and 0x1ed709-b
 * (host): the falling edge of bit 12 while bit 11 is set starts a capture of the selected lane; bit 4 of +2 reads
 * 1 done_us later (UINT32_MAX: never; default 100). +1 and bits 0-3 of +2 show bin (bits 0-7 of +0). A capture:
 * levels -3, -1, 1, 3 equally likely, Gaussian noise of variance 5 / 10^(s/10), bin i = [-5 + i/16, -5 + (i+1)/16);
 * samples n (default 2^24) expected counts rounded, all scaled down so that no bin passes 2^20 - 1. At a position
 * field (0x1e4405 bits 0-6) m steps (circular) from the lane's own position (0) the noise's deviation grows by
 * 1 + m / 8. Request 0x22 [id, arg = intf << 24 | error_gen << 16 | channel] runs the capture for a ready lane
 * and writes len 160, id, arg and the bins at the info address (status 0 for a lane that is not ready). */
#define HOSTOS_RETIMER_HIST_SAMPLES (1u << 24)
#define HOSTOS_RETIMER_HIST_DONE_US 100u
HOSTOS_API void hostos_retimer_fw_snr(uint32_t die, int on);
/* Ten taps (-64..63) of a receive lane's sub-channel (0-31). */
HOSTOS_API int hostos_retimer_ffe_taps(uint32_t die, uint32_t side, uint32_t channel, uint32_t subch,
                                       const int8_t taps[10]);
/* The two eye-offset bytes (a: bits 8-15, b: bits 0-7) of a receive lane. */
HOSTOS_API int hostos_retimer_eye_offsets(uint32_t die, uint32_t side, uint32_t channel, uint8_t a, uint8_t b);
HOSTOS_API void hostos_retimer_hist_samples(uint32_t die, uint32_t n);
HOSTOS_API void hostos_retimer_hist_done_us(uint32_t die, uint32_t us);
/* The next info responses carry these header words (len UINT32_MAX: the real ones again). */
HOSTOS_API void hostos_retimer_info_fault(uint32_t die, uint32_t len, uint32_t id, uint32_t arg);
/* The bins the model gives a lane at SNR s (mdB) and position offset m, for the tests' own checks. */
HOSTOS_API void hostos_retimer_hist_model(uint32_t snr_mdb, uint32_t offset, uint32_t samples, uint32_t bins[160]);

HOSTOS_END_DECLS

#endif
