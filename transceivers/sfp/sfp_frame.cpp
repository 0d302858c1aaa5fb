// The SFP library frame: library start, port contexts, checked access to A0h/A2h and the type queries.
#include <pthread.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/clock/clock.h"
#include "hostos/thread/thread.h"
#include "sfp_priv.h"
#include "xcvr_frame.h"

namespace {

// Keeps one library context, a mutex and a linked list of port contexts, and turns callers' reads
// and writes into checked accesses to a module's address spaces. The first create starts tracing;
// each create then finds or adds the port under the mutex, caches the EEPROM image, classifies the
// module and may run its start-up sequence. Page 0 is A0h, page 1 is A2h, and pages 2 to 5 are the
// A2h upper tables 0 to 3, selected through byte 127. Classification reads the caches, so they
// must be filled first, and most port calls need a completed create.
sfp_lib_ctx g_ctx = {0, nullptr, PTHREAD_MUTEX_INITIALIZER, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

int lock_global() {
  // pthread calls return their error code, so rc decides here and errno is only logged. A deadlock
  // is translated to the library's own code; other failures go back unchanged. On any nonzero
  // result the caller does not hold the mutex and must not unlock it.
  int rc = xcvr::lock_announced(&g_ctx.mutex, "sfp_context_lock", __LINE__);
  if (rc != 0) {
    SFP_ERR(nullptr, "mutex_lock(3) failed, rc: %d, errno: %d\n", rc, errno);
    if (rc == EDEADLK) {
      SFP_ERR(nullptr, "locking leads to deadlock, need traceback\n");
      return CERR_POSIX_EDEADLK;
    }
  }
  return rc;
}

int unlock_global() {
  int rc = pthread_mutex_unlock(&g_ctx.mutex);
  if (rc != 0) SFP_ERR(nullptr, "mutex_unlock(3) failed, rc: %d, errno: %d\n", rc, errno);
  return rc;
}

// Library start on the first create; 0 or the failure code (the library then stays unstarted).
int lib_start(void *evm) {
  g_ctx.evm = evm;
  void *e = sfp::trace_open("sfp_err");
  if (!e) {
    // The library's trace handles are not in place yet, so failures during this start go to
    // stderr.
    fprintf(stderr, "sfp: ctrace creation failed for error.\n");
    fprintf(stderr, "SFP: ctrace initialization failed\n");
    return CERR_POSIX_EFAULT;
  }
  void *v = sfp::trace_open("sfp_evt");
  if (!v) {
    fprintf(stderr, "sfp: ctrace creation failed for event.\n");
    fprintf(stderr, "SFP: ctrace initialization failed\n");
    return CERR_POSIX_EFAULT;
  }
  if (evm) {
    // Both buffers are enabled even if the first one fails. The codes are ORed, so when both fail
    // the value can be a mix of two codes and is only good for a test against zero.
    int rc = sfp::trace_enable(e, evm) | sfp::trace_enable(v, evm);
    if (rc != 0) {
      fprintf(stderr, "sfp: ctrace enable failed for evt, rc 0x%x\n", rc);
      fprintf(stderr, "SFP: ctrace initialization failed\n");
      return rc;
    }
  } else {
    fprintf(stderr, "sfp: NULL evm. Not enable to ctrace show command\n");
  }
  // The handles are published only after both opens and any enabling have succeeded. The port_
  // pair holds the same two buffers and is what create hands to each port.
  g_ctx.trc_err = e;
  g_ctx.trc_evt = v;
  g_ctx.port_trc_err = e;
  g_ctx.port_trc_evt = v;
  SFP_EVT(nullptr, "SFP DLL init done. rc 0x%x\n", 0);
  sfp_xcvr_lib_init();
  SFP_EVT(nullptr, "SFP suported sfp init done. rc 0x%x\n", 0);
  return 0;
}

// Copies the cached tunable laser range into channel offsets.
void tsfp_offsets(sfp_port_ctx *p) {
  const uint8_t *t = p->a2_tsfp;
  // Each frequency is a whole THz word plus a fraction in units of 0.0001 THz, and channels are
  // 0.05 THz steps counted from 191.35. Words 191 and 3500 give 191.35 and offset 0; words 196 and
  // 1000 give 196.10 and 4.75 / 0.05 = 95. Rounding matters because the division may land just
  // below the whole number.
  double f1 = sfp::be16(t + 4) + sfp::be16(t + 6) / 10000.0;
  double f2 = sfp::be16(t + 8) + sfp::be16(t + 10) / 10000.0;
  p->tsfp_first_chan = static_cast<int32_t>(lround((f1 - 191.35) / 0.05));
  p->tsfp_last_chan = static_cast<int32_t>(lround((f2 - 191.35) / 0.05));
  char text[129];
  snprintf(text, sizeof text,
           "First Laser THz: %.4f, Last Laser THz: %.4f, Lower channel offset: %d, Upper channel offset: %d", f1, f2,
           p->tsfp_first_chan, p->tsfp_last_chan);
  SFP_EVT(p, "Controller %d Port %d: %s\n", SFP_CP(p), text);
}

// These flags gate later accesses: access_checks refuses any page other than 0 while a2 is 0, so
// this has to run before read_a2.
void set_spaces(sfp_port_ctx *p, const sfp_spaces_supported &s) {
  p->half_a0 = s.half_a0;
  p->full_a0 = s.full_a0;
  p->a2 = s.a2;
  p->dom = s.dom;
}

// Reads A2h and the tables the port caches; 0 or the access code.
int read_a2(sfp_port_ctx *p) {
  int rc = sfp_access(p, 0, 128, 1, p->a2_lower, 1);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: SFP Get Page A2 failed", SFP_CP(p));
    return rc;
  }
  // The tunable bit comes from the cached A0h bytes, so create must have copied the image before
  // this point.
  bool tunable = sfp::is_tunable(p);
  // Without a bit-bang callback the whole upper half is read in one transfer. With one, only the
  // fields listed below are fetched, and the rest of a2_upper keeps what create copied from the
  // caller's image.
  if (!p->bb_read_fn) {
    SFP_EVT(p, "Controller %d Port %d: SFP reading A2 upper page with autopoll utility \n", SFP_CP(p));
    // Page 2 is upper table 0 and page 4, used below for tunable modules, is upper table 2.
    rc = sfp_access(p, 128, 128, 2, p->a2_upper, 1);
    if (rc) {
      SFP_ERR(p, "Controller %d Port %d: SFP Get A2 Upper page 0 failed", SFP_CP(p));
      return rc;
    }
    if (tunable) {
      rc = sfp_access(p, 128, 128, 4, p->a2_tsfp, 1);
      if (rc) {
        SFP_ERR(p, "Controller %d Port %d: TSFP Get Upper page A2-02 failed", SFP_CP(p));
        return rc;
      }
    }
  } else {
    SFP_EVT(p, "Controller %d Port %d: SFP reading A2 upper page with bit-bang utility \n", SFP_CP(p));
    // Each piece lands at its register offset minus 128, so offset 192 goes to a2_upper + 64. Keep
    // this relation when adding a piece, since choose_pid and tsfp_offsets read the caches at
    // those fixed positions.
    struct Piece {
      uint32_t off, len, page;
      uint8_t *dst;
      const char *err;
    };
    const Piece pieces[] = {
        {128, 10, 2, p->a2_upper + 0, "Controller %d Port %d: SFP CLEI read error with bit-bang utility \n"},
        {138, 10, 2, p->a2_upper + 10, "Controller %d Port %d: SFP PART NUMBER read error with bit-bang utility \n"},
        {192, 20, 2, p->a2_upper + 64, "Controller %d Port %d: SFP PID read error with bit-bang utility \n"},
        {148, 4, 2, p->a2_upper + 20, "Controller %d Port %d: TSFP VID Read error with bit-bang utility \n"},
        {132, 2, 4, p->a2_tsfp + 4, "Controller %d Port %d: TSFP laser first frequency get failed"},
        {134, 2, 4, p->a2_tsfp + 6, "Controller %d Port %d: TSFP laser first frequency GHz get failed"},
        {136, 2, 4, p->a2_tsfp + 8, "Controller %d Port %d: TSFP laser last frequency get failed"},
        {138, 2, 4, p->a2_tsfp + 10, "Controller %d Port %d: TSFP laser last frequency GHz get failed"},
    };
    for (const Piece &pc : pieces) {
      // Stopping at the first page 4 entry is enough because those entries come last; a page 2
      // piece placed after them would be skipped for fixed-wavelength modules.
      if (pc.page == 4 && !tunable) break;
      rc = sfp_special_bitbang_access(p, pc.off, pc.len, pc.page, pc.dst, 1);
      if (rc) {
        SFP_ERR(p, pc.err, SFP_CP(p));
        return rc;
      }
    }
  }
  if (tunable) tsfp_offsets(p);
  return 0;
}

// A null hdl leaves the caller's handle field untouched, so failure paths report a code without
// handing out a port.
void result_set(sfp_port_create_result *r, void *hdl, uint32_t init, int32_t rc) {
  if (!r) return;
  if (hdl) r->hdl = hdl;
  r->init_module = init;
  r->rc = rc;
}

}  // namespace

namespace sfp {

uint32_t be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
bool type_in(uint32_t t, std::initializer_list<uint32_t> set) {
  for (uint32_t s : set)
    if (s == t) return true;
  return false;
}
bool sfp28_set(uint32_t t) { return has_flag(t, xcvr::catalogue::kSfp28); }
bool ctle_set(uint32_t t) { return has_flag(t, xcvr::catalogue::kCtle); }
bool is_tunable(const sfp_port_ctx *p) { return (p->a0[m8472::kOptions2] & m8472::kOptTunable) != 0; }
uint32_t direct_rd() { return g_ctx.is_direct_page_rd_support; }
uint32_t direct_wr() { return g_ctx.is_direct_page_wr_support; }

std::string choose_pid(sfp_port_ctx *p) {
  uint32_t copper = 0;
  if (sfp_is_tarvo_copper_optics(p, p->a0, &copper) != 0) return {};
  // Copper modules carry the product id in A0h from byte 192, others in A2h upper table 0 from
  // byte 192, which is index 64 of the cache. The copper query also refreshes tarvo_qualified as a
  // side effect.
  const uint8_t *src = copper ? p->a0 + 192 : p->a2_upper + 64;
  std::string s;
  // The field is 20 bytes and may fill them all without a terminator, hence both stop conditions.
  for (int i = 0; i < 20 && src[i]; ++i) s += static_cast<char>(src[i]);
  return s;
}

void ensure_type(sfp_port_ctx *p) {
  // Zero means not yet classified. Create resets the type to 0 to force a new classification, and
  // later queries return here at once while a nonzero type is cached.
  if (p->xcvr_type != 0) return;
  SFP_EVT(p, "Controller %d Port %d: sfp_xcvr_which_space_supported2 - TP3\n", SFP_CP(p));
  std::string pid = choose_pid(p);
  // Preset values, so status and type are defined even if the check leaves them alone.
  uint32_t status = 2, type = kUnknown;
  sfp_xcvr_check_supported(p, p->a0, &status, &type, pid.c_str());
  p->supported_status = status;
  p->xcvr_type = type;
  snprintf(p->xcvr_name, sizeof p->xcvr_name, "%.64s", sfp_xcvr_get_name_from_type(p, type));
}

// Gate for calls that need a finished create. The line is that of the calling function and only
// serves the log.
int check_init(const sfp_port_ctx *p, uint32_t line) {
  if (!p) {
    SFP_ERR(nullptr, "NULL Hdl passed in\n");
    return CERR_POSIX_EINVAL;
  }
  if (!p->initialised) {
    SFP_ERR(p, "Controller %d Port %d: SFP instance not fully initialized.  Hdl 0x%p  Opaque 0x%p at line %d\n",
            SFP_CP(p), static_cast<const void *>(p), p->opaque, static_cast<int>(line));
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

int table_get(sfp_port_ctx *p, uint8_t *table) {
  *table = 0;
  // Byte 127 of A2h (page 1) holds the number of the upper table currently mapped at offsets 128
  // to 255. It goes straight to the callback, since sfp_access itself depends on this helper.
  return p->read_fn(p->opaque, 127, 1, 1, table);
}

int table_select(sfp_port_ctx *p, uint8_t table) { return p->write_fn(p->opaque, 127, 1, 1, &table); }

}  // namespace sfp

extern "C" {

sfp_lib_ctx *sfp_get_ctx(void) { return &g_ctx; }

int sfp_check_hdl(void *hdl, uint32_t line) { return sfp::check_init(static_cast<sfp_port_ctx *>(hdl), line); }

namespace {

// The checks shared by both access paths; 0 or 22.
int access_checks(sfp_port_ctx *p, uint32_t offset, uint32_t len, uint32_t page, bool empty) {
  if (empty) return CERR_POSIX_EINVAL;
  // The last byte touched must be at most 255: offset 250 with length 6 passes, with length 7 it
  // is refused. The separate length test catches sums that wrap, such as offset 2 with length
  // 0xFFFFFFFF, which would come out as 0. Length 0 at offset 0 wraps to the maximum and is
  // refused too.
  if (offset + len - 1 >= 256 || len > 256) {
    SFP_ERR(p, "Controller %d Port %d: SFP Access : register address cross upper page boundary\n", SFP_CP(p));
    return CERR_POSIX_EINVAL;
  }
  // Upper-half offsets are accepted for pages 0 to 5 only.
  if (offset >= 128 && page >= 6) {
    SFP_ERR(p, "Controller %d Port %d: SFP Access : requested PAGE is beyond supported pages [0-3]\n", SFP_CP(p));
    return CERR_POSIX_EINVAL;
  }
  // The callbacks take the page as 8 bits, so a larger value would be cut. Pages other than 0 need
  // a module with A2h.
  if (page > 255 || (page != 0 && !p->a2)) {
    SFP_ERR(p, "Controller %d Port %d: SFP Access : requested PAGE %d is beyond supported [half_a0:%d full_a0:%d "
               "a2:%d dom:%d]\n",
            SFP_CP(p), static_cast<int>(page), p->half_a0, p->full_a0, 0, p->dom);
    return CERR_POSIX_EINVAL;
  }
  return 0;
}

// Selects the A2h table for pages 2-5; *restore gets the previous table when it was changed (-1 otherwise).
int select_for(sfp_port_ctx *p, uint32_t page, int *restore) {
  *restore = -1;
  uint8_t old = 0;
  int rc = sfp::table_get(p, &old);
  // Page 2 maps to table 0 and page 5 to table 3.
  uint8_t want = static_cast<uint8_t>(page - 2);
  // With the table already in place nothing is written and restore stays -1, which tells
  // restore_table to do nothing.
  if (rc == 0 && old == want) return 0;
  // A failed read of the current table does not end the access. The selection is still tried, and
  // old then holds the zero preset by table_get unless the callback stored something.
  rc = sfp::table_select(p, want);
  if (rc) {
    SFP_ERR(p, "Controller %d Port %d: cannot set page. rc: 0x%x\n", SFP_CP(p), rc);
    return rc;
  }
  *restore = old;
  return 0;
}

void restore_table(sfp_port_ctx *p, int restore) {
  if (restore < 0) return;
  int rc = sfp::table_select(p, static_cast<uint8_t>(restore));
  // A failed restore is logged but not returned, so the caller's code speaks of the data transfer
  // alone.
  if (rc) SFP_ERR(p, "Controller %d Port %d: cannot set page. rc: 0x%x\n", SFP_CP(p), rc);
}

}  // namespace

int sfp_access(void *hdl, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf, uint32_t rw) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) {
    SFP_ERR(nullptr, "NULL Sfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  bool empty = !p->write_fn || !buf || !p->read_fn;
  if (empty) SFP_ERR(p, "Controller %d Port %d: SFP Access : Call with empty parameters\n", SFP_CP(p));
  int rc = access_checks(p, offset, len, page, empty);
  if (rc) return rc;
  int restore = -1;
  // The table is switched here only if direct paging is not declared for this direction. With the
  // flag set, byte 127 is left alone and the callback has just the page number to go by. Pages 0
  // and 1 need no table.
  bool select = page >= 2 && page <= 5 && ((rw == 1 && !g_ctx.is_direct_page_rd_support) ||
                                           (rw == 0 && !g_ctx.is_direct_page_wr_support));
  if (select && (rc = select_for(p, page, &restore)) != 0) return rc;
  if (rw == 1) {
    // Cleared first, so bytes that a failing callback does not fill are zero rather than stale.
    memset(buf, 0, len);
    rc = p->read_fn(p->opaque, static_cast<uint8_t>(offset), static_cast<uint8_t>(page), len, buf);
  } else {
    rc = p->write_fn(p->opaque, static_cast<uint8_t>(offset), static_cast<uint8_t>(page), len, buf);
  }
  if (rc)
    SFP_ERR(p, "Controller %d Port %d: access error. Reg 0x%x Sz %d page %d rw %d rc: 0x%x\n", SFP_CP(p), offset,
            static_cast<int>(len), static_cast<int>(page), static_cast<int>(rw), rc);
  // Runs after a failed transfer as well, so an error does not leave another table mapped for the
  // next user of the upper half.
  restore_table(p, restore);
  return rc;
}

int sfp_special_bitbang_access(void *hdl, uint32_t offset, uint32_t len, uint32_t page, uint8_t *buf, uint32_t rw) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) {
    SFP_ERR(nullptr, "NULL Sfp Port\n");
    return CERR_POSIX_EINVAL;
  }
  // The ordinary callbacks are required even though the data comes through bb_read_fn, because
  // selecting the table goes through read_fn and write_fn.
  bool empty = !buf || !p->bb_read_fn || !p->read_fn || !p->write_fn;
  if (empty) SFP_ERR(p, "Controller %d Port %d: SFP BB Access : Call with empty parameters\n", SFP_CP(p));
  int rc = access_checks(p, offset, len, page, empty);
  if (rc) return rc;
  // This path only reads. Any other direction returns 0 after the checks, with buf and the module
  // untouched.
  if (rw != 1) return 0;
  int restore = -1;
  // Unlike sfp_access, the table is selected here whatever the direct read flag says.
  if (page >= 2 && page <= 5 && (rc = select_for(p, page, &restore)) != 0) return rc;
  memset(buf, 0, len);
  rc = p->bb_read_fn(p->opaque, static_cast<uint8_t>(offset), static_cast<uint8_t>(page), len, buf);
  if (rc)
    SFP_ERR(p, "Controller %d Port %d: access error. Reg 0x%x Sz %d page %d rw %d rc: 0x%x\n", SFP_CP(p), offset,
            static_cast<int>(len), static_cast<int>(page), 1, rc);
  restore_table(p, restore);
  return rc;
}

int sfp_port_a2_set_clear_bits(sfp_port_ctx *p, uint8_t offset, uint32_t clear, uint8_t mask) {
  uint8_t old = 0;
  // Page 1 is A2h without a table selection. A null port is refused inside sfp_access, which is
  // why the log below tests p.
  int rc = sfp_access(p, offset, 1, 1, &old, 1);
  if (rc) {
    if (p) SFP_ERR(p, "Controller %d Port %d: SFP Set/Clear : Read register error\n", SFP_CP(p));
    return rc;
  }
  uint8_t v = clear ? static_cast<uint8_t>(old & ~mask) : static_cast<uint8_t>(old | mask);
  // The write is skipped when nothing changes. With 0x41 in the register and mask 0x40, setting
  // ends here, while clearing writes 0x01.
  if (v == old) return 0;
  rc = sfp_access(p, offset, 1, 1, &v, 0);
  if (rc) SFP_ERR(p, "Controller %d Port %d: SFP Set/Clear : Write register error\n", SFP_CP(p));
  return rc;
}

int sfp_port_create(const sfp_port_create_args *a, sfp_port_create_result *res) {
  return hostos::c_entry([&]() -> int {
    if (!a) return CERR_POSIX_EINVAL;
    int rc = lock_global();
    if (rc) return rc;
    // Done under the mutex, so only one create starts the library. After a failure initialised
    // stays 0 and the next create tries again.
    if (!g_ctx.initialised) {
      rc = lib_start(a->evm);
      if (rc) {
        if (res) res->rc = rc;
        unlock_global();
        return rc;
      }
      g_ctx.initialised = 1;
      // Taken from the first successful start only; later creates do not change default_unknown or
      // the event manager.
      g_ctx.default_unknown = a->default_unknown;
    } else {
      SFP_EVT(nullptr, "SFP DLL already initialized\n");
    }
    // The opaque value identifies a port, so a second create with the same one gets the existing
    // context instead of a new one.
    sfp_port_ctx *p = xcvr::find_opaque(g_ctx.head, a->opaque, [&](const sfp_port_ctx *o) {
      SFP_EVT(nullptr, "opaque = 0x%p  lpc->opaque = 0x%p\n", a->opaque, o->opaque);
    });
    if (!p) {
      SFP_EVT(nullptr, "Opaque 0x%p\nCan't find our port ctx.  Create one!\n", a->opaque);
      p = xcvr::link_new_port(&g_ctx.head, a->opaque);
      if (!p) {
        SFP_ERR(nullptr, "SFP : unable to allocate memory for SFP Port context.  opaque 0x%p\n", a->opaque);
        unlock_global();
        fprintf(stderr, "sfp port init : port context find/add error \n");
        return CERR_POSIX_ENOMEM;
      }
    }
    SFP_EVT(nullptr, "opaque 0x%p  END\n", a->opaque);
    // The mutex covers the library start and the port list. The slow module accesses and sleeps
    // below run without it.
    if ((rc = unlock_global()) != 0) return rc;

    // Repeating a create for a finished port hands back its handle and ignores the new arguments.
    // A port whose earlier create stopped halfway is still in the list but not initialised, and
    // goes through the full setup again.
    if (p->initialised) {
      result_set(res, p, a->init_module, 0);
      return 0;
    }
    // Both flags live in the library context, so the values from the latest create that gets this
    // far apply to all ports.
    g_ctx.is_direct_page_wr_support = a->is_direct_page_wr_support;
    g_ctx.is_direct_page_rd_support = a->is_direct_page_rd_support;
    xcvr::take_create_args(p, *a, g_ctx.port_trc_err, g_ctx.port_trc_evt);
    p->bb_read_fn = a->bb_read_fn;
    p->phy_read_fn = a->phy_read_fn;
    p->phy_write_fn = a->phy_write_fn;
    p->phy_reg_pairs = a->phy_reg_pairs;
    p->skip_soft_tx = a->skip_soft_tx;
    p->oper_rate_sel = a->oper_rate_sel;
    p->oper_rate = a->oper_rate;
    p->phy_word_access = a->phy_word_access;
    p->sonet_types = a->sonet_types;
    // A retried create starts from a clean cache and an unclassified module.
    p->xcvr_type = 0;
    p->phy_ops = nullptr;
    // One memset clears four caches, which relies on a0, a2_lower, a2_upper and a2_tsfp being
    // adjacent in the structure in this order. Moving a field between them would clear the wrong
    // bytes.
    memset(p->a0, 0, sizeof p->a0 + sizeof p->a2_lower + sizeof p->a2_upper + sizeof p->a2_tsfp);
    // The image is laid out as 256 bytes of A0h, 128 of lower A2h and 128 of upper A2h. A length
    // of 448 fills a0 and a2_lower and puts the last 64 bytes in a2_upper; anything past 512 is
    // ignored.
    uint32_t n = a->eeprom_len < 512 ? a->eeprom_len : 512;
    SFP_EVT(p, "Controller %d Port %d: Copying %d bytes over to the sfp register structure\n", SFP_CP(p),
            static_cast<int>(n));
    uint32_t in_a0 = n < 256 ? n : 256;
    memcpy(p->a0, a->eeprom, in_a0);
    if (n > 256) memcpy(p->a2_lower, a->eeprom + 256, n - 256 < 128 ? n - 256 : 128);
    if (n > 384) memcpy(p->a2_upper, a->eeprom + 384, n - 384);
    char hex[32 * 3 + 1] = {0};
    for (int i = 0; i < 32; ++i) snprintf(hex + i * 3, 4, "%02x ", a->eeprom[i]);

    SFP_EVT(p, "Controller %d Port %d: sfp_xcvr_which_space_supported2 - TP1\n", SFP_CP(p));
    sfp_spaces_supported s{};
    std::string pid = sfp::choose_pid(p);
    rc = sfp_xcvr_which_space_supported2(p, p->a0, &s, pid.c_str());
    // Only this code ends the create; with any other result the setup goes on with what s holds.
    // The context stays linked, so a later create for the same opaque value can retry.
    if (rc == CERR_POSIX_EOPNOTSUPP) {
      SFP_ERR(p, "Controller %d Port %d: Invalid device type\n", SFP_CP(p));
      result_set(res, nullptr, a->init_module, CERR_POSIX_EOPNOTSUPP);
      return CERR_POSIX_EOPNOTSUPP;
    }
    set_spaces(p, s);
    SFP_EVT(p, "Controller %d Port %d: Spaces supported [half_a0:%d full_a0:%d a2:%d dom:%d]\n", SFP_CP(p), s.half_a0,
            s.full_a0, s.a2, s.dom);
    if (p->a2) {
      rc = read_a2(p);
      if (rc) {
        result_set(res, nullptr, a->init_module, rc);
        return rc;
      }
      SFP_EVT(p, "Controller %d Port %d: sfp_xcvr_which_space_supported2 - TP2\n", SFP_CP(p));
      // The id of a non-copper module lives in A2h, which has now been read from the module
      // itself, so the id and the spaces are worked out again.
      pid = sfp::choose_pid(p);
      sfp_spaces_supported s2 = s;
      // The second result replaces the first only on success; otherwise the flags set before
      // read_a2 stay.
      if (sfp_xcvr_which_space_supported2(p, p->a0, &s2, pid.c_str()) == 0) set_spaces(p, s2);
      SFP_EVT(p, "Controller %d Port %d: Spaces supported upd [half_a0:%d full_a0:%d a2:%d dom:%d]\n", SFP_CP(p),
              p->half_a0, p->full_a0, p->a2, p->dom);
    }
    // The space check classified the module; the name follows the final classification.
    p->xcvr_type = 0;
    sfp::ensure_type(p);

    int code = 0;
    if (a->init_module) {
      do {
        if (p->a2 && p->dom) {
          int i = 0;
          // Polls up to 20 times with 100 ms between, so a module that never becomes ready costs
          // about 2 seconds. A read error leaves the loop at once with its own code.
          for (; i < 20; ++i) {
            uint8_t b = 0;
            int r = sfp_access(p, m8472::kStatusControl, 1, 1, &b, 1);
            if (r) {
              SFP_ERR(p, "Controller %d Port %d: SFP data ready : Read error\n", SFP_CP(p));
              code = r;
              break;
            }
            if (!(b & m8472::kStDataNotReady)) break;
            hostos_sleep_ms(100);
          }
          if (code) break;
          if (i == 20) {
            SFP_ERR(p, "Controller %d Port %d: SFP Tx is not data ready \n", SFP_CP(p));
            code = CERR_POSIX_EFAULT;
            break;
          }
        }
        // Rate selection uses xcvr_type, so it has to come after ensure_type above.
        if (p->multi_rate) {
          int r = sfp_multi_rate_sel_oper_rate(p);
          if (r) {
            code = r;
            break;
          }
        }
        // The results of these calls are ignored, so from here on code stays 0. Failing earlier,
        // at data ready or rate selection, skips the whole group.
        sfp_port_high_power_class_ena_dis(p, 0);
        sfp_port_tx_ena_dis(p, 0);
        hostos_sleep_ms(100);
        sfp_port_tx_cdr_ena_dis(p, 0);
        sfp_port_high_power_class_ena_dis(p, 1);
        sfp_port_ctle_ena_dis(p, 0);
        SFP_EVT(p, "Controller %d Port %d: Init: Tx disable\n", SFP_CP(p));
      } while (false);
    }
    // Set even when the start-up sequence failed: the caller then gets both a usable handle and
    // the failure code, and a repeated create returns 0 without running the sequence again.
    p->initialised = 1;
    result_set(res, p, a->init_module, code);
    SFP_EVT(p, "Controller %d Port %d: Init done: %s\n", SFP_CP(p), hex);
    return code;
  });
}

int sfp_port_delete(void *hdl) {
  int rc = lock_global();
  if (rc) return rc;
  if (!hdl) {
    SFP_ERR(nullptr, "sfp port context find and delete : NULL hdl \n");
    unlock_global();
    return CERR_POSIX_EINVAL;
  }
  // The handle is looked up in the list before it is followed, so one that was already deleted
  // yields ENOENT instead of a second free.
  sfp_port_ctx *p = xcvr::find_port(g_ctx.head, hdl);
  if (!p) {
    SFP_ERR(nullptr, "sfp port context find and delete:port context not found for handle 0x%p\n", hdl);
    unlock_global();
    return CERR_POSIX_ENOENT;
  }
  xcvr::unlink_port(&g_ctx.head, p);
  free(p);
  return unlock_global();
}

int sfp_port_read(void *hdl, uint8_t offset, uint8_t page, uint32_t len, uint8_t *buf) {
  int rc = sfp_check_hdl(hdl, __LINE__);
  return rc ? rc : sfp_access(hdl, offset, len, page, buf, 1);
}

int sfp_port_write(void *hdl, uint8_t offset, uint8_t page, uint32_t len, const uint8_t *buf) {
  int rc = sfp_check_hdl(hdl, __LINE__);
  // The shared access function takes one buffer type for both directions. The cast is needed for
  // that; with rw 0 the buffer is only passed on to write_fn.
  return rc ? rc : sfp_access(hdl, offset, len, page, const_cast<uint8_t *>(buf), 0);
}

const char *sfp_get_pid(void *hdl) {
  static const char kEmpty[1] = {0};
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  if (!p) return kEmpty;
  uint32_t copper = 0;
  // The result points into the port context, so it is valid only until sfp_port_delete frees the
  // port. Callers that keep the id must copy it.
  if (sfp_is_tarvo_copper_optics(p, p->a0, &copper) != 0) return kEmpty;
  // The 20-byte field is not terminated in the module; the byte after it in the cache is.
  return reinterpret_cast<const char *>(copper ? p->a0 + 192 : p->a2_upper + 64);
}

int sfp_port_kestrum_access(void *hdl, uint8_t reg, uint16_t *value, uint32_t is_read) {
  auto *p = static_cast<sfp_port_ctx *>(hdl);
  // Create clears phy_ops, so this is refused until a PHY has been attached to the port.
  if (!p || !p->phy_ops || !value) return CERR_POSIX_EINVAL;
  // Only the value 1 reads; every other value writes.
  return is_read == 1 ? kestrum_phy_rd(p, p->phy_ops->rd_addr, reg, value)
                      : kestrum_phy_wr(p, p->phy_ops->wr_addr, reg, value);
}

int sfp_port_rate(void *hdl, uint32_t *rate) {
  return hostos::c_entry([&]() -> int {
    auto *p = static_cast<sfp_port_ctx *>(hdl);
    int rc = sfp::check_init(p, __LINE__);
    if (rc) return rc;
    if (!rate) return CERR_POSIX_EINVAL;
    sfp::ensure_type(p);
    *rate = sfp::port_rate(p->xcvr_type);
    return 0;
  });
}

int sfp_port_handle_event_irq(void *) { return 0; }

int sfp_port_get_type(void *hdl, uint32_t *type, char *name, uint32_t name_size, uint32_t *tq, uint32_t *td) {
  return hostos::c_entry([&]() -> int {
    auto *p = static_cast<sfp_port_ctx *>(hdl);
    // A null handle is refused here rather than followed.
    if (!p) return CERR_POSIX_EINVAL;
    // Works on a port that is not marked initialised, unlike sfp_port_type, and classifies it from
    // the cached bytes if needed. Each output pointer is optional.
    sfp::ensure_type(p);
    if (type) *type = p->xcvr_type;
    if (name && name_size) snprintf(name, name_size, "%s", p->xcvr_name);
    if (tq) *tq = p->tarvo_qualified;
    if (td) *td = p->type_defaulted;
    SFP_EVT(p, "Controller %d Port %d: SFP Get type %d: %s\n", SFP_CP(p), static_cast<int>(p->xcvr_type),
            p->xcvr_name);
    return 0;
  });
}

int sfp_port_type(void *hdl, uint32_t *type, char *name, uint32_t name_size, uint32_t *tq, uint32_t *td) {
  return hostos::c_entry([&]() -> int {
    auto *p = static_cast<sfp_port_ctx *>(hdl);
    // All outputs are mandatory here and are checked before the handle, so a null handle is
    // possible at this point and the log has to test for it.
    if (!type || !name || !name_size || !tq || !td) {
      if (p) SFP_ERR(p, "Controller %d Port %d: SFP Get type Null parameters\n", SFP_CP(p));
      return CERR_POSIX_EINVAL;
    }
    int rc = sfp::check_init(p, __LINE__);
    if (rc) return rc;
    return sfp_port_get_type(p, type, name, name_size, tq, td);
  });
}

}  // extern "C"
