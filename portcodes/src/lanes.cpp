// Lane assignment rules by speed and board class, the lane offsets and the core of a NIF.
#include "lanes.h"

#include <array>
#include <initializer_list>
#include <span>

#include "catalogue.h"
#include "env.h"
#include "model.h"
#include "settings.h"
#include "status.h"
#include "trace.h"

namespace portcodes::lanes {

namespace {

using namespace catalogue;

// Works out which PP port, NIF and lanes serve a port, and which core a NIF belongs to.
// board_inputs fills the inputs that follow from the board; assign then builds a ctx and picks a
// rule by speed. Within a speed, the board class and card choose between adapter, lookup,
// board-specific and generic rules, and the first match wins. Rules write into the caller's
// output, and several leave fields alone when a combination has no answer. PP ports count from 1
// while lane bits count from 0, hence the many + 1 terms.
constexpr uint32_t base8(uint32_t n) { return (n < 4 ? 8 * n : 4 * n + 16) & 0xffu; }
// Steps by 8 for the first two NIFs and by 4 after that: 0, 1, 2, 3 give 1, 9, 17, 21. base8 does
// the same from 0 with the change at 4: 3, 4, 5 give 24, 32, 36.
constexpr uint32_t g(uint32_t n) { return n < 2 ? 8 * n + 1 : 4 * n + 9; }

bool any_of(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (v == x) return true;
  return false;
}

// Writes every output a full rule names.
void put(output &o, uint32_t pp, uint32_t nif, uint32_t nt, uint32_t ln, uint32_t lb) {
  o.pp_port = static_cast<uint16_t>(pp);
  o.nif = static_cast<uint8_t>(nif);
  o.nif_type = static_cast<uint8_t>(nt);
  o.lanes = static_cast<uint8_t>(ln);
  o.bitmap = lb;
}

// The one-letter members are shorthand for input fields and are filled by position in assign, so
// their order here must match the initialiser there. X, the generic first lane, is set afterwards.
struct ctx {
  const input &in;
  output &out;
  const row &h;  // row of H
  uint32_t P, I, S, N, A, Q, H, K, sub;
  uint32_t M;
  uint32_t X;
  uint32_t lo(uint32_t t) const { return lane_offset(t, in.revision, in.port, H); }
};

// The generic rule of speeds 1, 2, 3 and 5: one lane at X.
void generic_single(ctx &c, uint32_t nt) { put(c.out, c.X + 4 * c.A + 1, c.A + c.X, nt, 1, shl(1, c.X)); }

void lookup(ctx &c, pp_lookup fn) {
  c.out.nif = static_cast<uint8_t>(c.N);
  if (fn != nullptr) fn(c.in, c.out);
}

void p34(ctx &c) {
  // NIF and type are set ahead of the speed check, so an unknown speed still yields those two.
  // Where a speed can break out, the parts are placed by sub-index instead of by the port's lane
  // offset.
  const uint32_t o = c.lo(c.H), gn = g(c.N), S = c.S;
  const uint8_t sp = c.in.speed;
  c.out.nif = static_cast<uint8_t>(c.N);
  c.out.nif_type = 9;
  if (sp < 1 || sp > 8) return;
  const bool B = c.in.breakout;
  auto set = [&](uint32_t pp, uint32_t ln, uint32_t lb) {
    c.out.pp_port = static_cast<uint16_t>(pp);
    c.out.lanes = static_cast<uint8_t>(ln);
    c.out.bitmap = lb;
  };
  switch (sp) {
    case 1: set(gn + o, 1, shl(1, o)); break;
    case 2:
    case 3: B ? set(gn + S, 1, shl(1, S)) : set(gn + o, 1, shl(1, o)); break;
    case 4: set(gn, 2, 3); break;
    case 5:
      if (B) {
        set(gn + S, 1, shl(1, S));
      } else if (c.P & 1) {
        // Odd ports have a fixed place on NIF 1 whatever their own NIF: port 3 takes t = 15, so PP
        // port 16 and lane 7, as t & 7 is the lane inside a group of eight. Ports not listed use t
        // = 0.
        uint32_t t = 0;
        switch (c.P) {
          case 3: t = 15; break;
          case 5: t = 14; break;
          case 7: t = 13; break;
          case 9: t = 12; break;
          case 31: t = 4; break;
          default: t = 0; break;
        }
        c.out.nif = 1;
        set(t + 1, 1, shl(1, t & 7));
      } else {
        set(gn + o, 2, shl(3, o));
      }
      break;
    case 6: B ? set(gn + 2 * S, 2, shl(3, 2 * S)) : set(gn, 2, 3); break;
    case 7: set(gn, 4, 0xf); break;
    default: set(gn, 8, 0xff); break;
  }
}

void p54(ctx &c) {
  const uint32_t o = c.lo(c.H), hb = base8(c.N) & 0xfc, S = c.S, N = c.N;
  const uint8_t sp = c.in.speed;
  c.out.nif = static_cast<uint8_t>(N);
  c.out.nif_type = 9;
  if (sp < 1 || sp > 8) return;
  const bool B = c.in.breakout;
  auto set = [&](uint32_t pp, uint32_t ln, uint32_t lb) {
    c.out.pp_port = static_cast<uint16_t>(pp);
    c.out.lanes = static_cast<uint8_t>(ln);
    c.out.bitmap = lb;
  };
  // Offset 10 counts in full for the PP port but stands for lane bit 3 in the bitmap.
  auto one = [&] { set(hb + o + 1, 1, shl(1, o == 10 ? 3 : o)); };
  switch (sp) {
    case 1: one(); break;
    case 2:
    case 3: B ? set(hb + S + 1, 1, shl(1, S)) : one(); break;
    case 4:
    case 5: N >= 3 && N <= 11 ? set(hb + 1, 4, 0xf) : set(hb + o + 1, 2, shl(3, o)); break;
    // Below NIF 3 a part is a lane pair. NIF 3 has eight lanes and splits into groups of four, or
    // into pairs for breakout type 9. Higher NIFs use four lanes per part, so further parts move
    // to lower NIFs.
    case 6:
      if (!B && N < 3) {
        set(hb + 1, 2, 3);
      } else if (B && (N < 3 || (N == 3 && c.in.breakout_type == 9))) {
        set(hb + 2 * S + 1, 2, shl(3, 2 * S));
      } else if (N == 3) {
        set(hb + 4 * S + 1, 4, shl(0xf, 4 * S));
      } else if (c.in.breakout_type == 8) {
        set(hb - 8 * S + 1, 4, 0xf);
        // The NIF steps down with the PP port: N = 8, S = 1 gives PP port 48 - 8 + 1 = 41, the
        // first port of NIF 6.
        c.out.nif = static_cast<uint8_t>(N - 2 * S);
      } else {
        set(hb - 4 * S + 1, 4, 0xf);
        c.out.nif = static_cast<uint8_t>(N - S);
      }
      break;
    case 7: N == 3 ? set(hb + 1, 8, 0xff) : set(hb + 1, 4, 0xf); break;
    default: set(hb + 1, 8, 0xff); break;
  }
}

void p66(ctx &c) {
  const uint32_t P = c.P, S = c.S;
  // Clearing the low two bits finds the group of four: port 38 belongs to 36, whose base is fixed
  // at 192. Bases are multiples of 8, which is why | 1 and | 5 act as + 1 and + 5.
  const uint32_t quad = P & ~3u;
  const uint32_t base = quad == 36 ? 192 : quad == 40 ? 208 : quad == 44 ? 216 : (8 * c.N) & 0xffu;
  const uint32_t f = base | 1;
  const uint32_t j = P == 65 ? 0 : P & 3;
  constexpr uint32_t spread[4] = {0, 4, 2, 6};
  c.out.nif = static_cast<uint8_t>(c.N);
  c.out.nif_type = 9;
  auto set = [&](uint32_t pp, uint32_t lb) {
    c.out.pp_port = static_cast<uint16_t>(pp);
    c.out.bitmap = lb;
  };
  switch (c.in.speed) {
    case 2:
    case 3: {
      c.out.lanes = 1;
      uint32_t y = j != 0 ? S + 4 : S;
      set(f + y, shl(1, y));
      break;
    }
    case 4:
    case 6: {
      c.out.lanes = 2;
      if (P == 64 || P == 65) {
        set(f + 2 * S, shl(3, 2 * S));
      } else if (c.in.breakout) {
        const uint32_t bt = c.in.breakout_type;
        // y counts lane pairs, so type 8 with S = 1 on a later port of the group gives y = 3,
        // bitmap 0xc0. A type in neither list leaves the switch with PP port and bitmap unwritten.
        uint32_t y;
        if (any_of(bt, {7, 8, 11}))
          y = j != 0 ? S + 2 : S;
        else if (any_of(bt, {9, 12}))
          y = S;
        else
          break;
        set(f + 2 * y, shl(3, 2 * y));
      } else {
        set(f + spread[j], shl(3, spread[j]));
      }
      break;
    }
    case 5:
      c.out.lanes = 1;
      if (c.in.breakout_type == 6)
        set(f + S + spread[j], shl(1, S + spread[j]));
      else
        set(f + S, shl(1, S));
      break;
    case 7:
      c.out.lanes = 4;
      if (S == 0 && j == 0)
        set(f, 0xf);
      else
        set(base | 5, 0xf0);
      break;
    case 8:
      c.out.lanes = 8;
      set(f, 0xff);
      break;
    default: break;  // 1G and unknown speeds take only the NIF
  }
}

// Speeds 4 and 6 in adapter bays 1 to 3.
void bay_adapter(ctx &c) {
  const uint32_t I = c.I, P = c.P, sub = c.sub, N = c.N;
  if (I < 1 || I > 3) return;
  const uint32_t m = base8(N) + 1, r = base8(N) + 5, u = m + 2 * sub;
  const uint32_t bt = c.in.breakout_type, pm = c.in.port_mode;
  const bool B = c.in.breakout, upper = I >= 2;
  // Starts from lanes 0 to 3 of the NIF, keeping the type already in the output; the cases below
  // then move or narrow this default. Bay 1 keeps the low lanes even where bays 2 and 3 use the
  // high ones.
  put(c.out, m, N, c.out.nif_type, 4, 0xf);
  auto set = [&](uint32_t pp, uint32_t lb) {
    c.out.pp_port = static_cast<uint16_t>(pp);
    c.out.bitmap = lb;
  };
  switch (c.K) {
    case VELKOR_PA_Q1:
    case VELKOR_PA_Q5:
      if (P <= 1 && sub <= 1) {
        uint32_t s = upper ? 4 * sub : 0;
        set(m + sub + s, shl(0xf, s));
      }
      break;
    case VELKOR_PA_Q2:
    case VELKOR_PA_Q4:
    case VELKOR_PA_Q6:
    case VELKOR_PA_8:
      if (upper && (P & 1)) set(r, 0xf0);
      break;
    case VELKOR_PA_Q3: {
      // [upper bay][port][sub]; -1: a combination the adapter does not have.
      static constexpr int8_t shift[3][2] = {{0, -1}, {4, -1}, {0, 4}};
      if (P <= 2 && sub <= 1) {
        // Port 2, sub 1 in an upper bay gives shift 4: PP port m + 5 and bitmap 0xf0. A shift of
        // -1 keeps the default set above.
        int s = upper ? shift[P][sub] : 0;
        if (s >= 0) set(m + sub + s, shl(0xf, static_cast<uint32_t>(s)));
      }
      break;
    }
    case VELKOR_PA_Q7:
      if (B && (any_of(pm, {3, 4}) || any_of(bt, {7, 8}))) {
        // In the upper bays each port owns half of the eight lanes and each sub a pair in it: port
        // 3, sub 1 gives 4 + 2 = 6, so PP port m + 6 and bitmap 0xc0.
        uint32_t s = upper ? 4 * (P & 1) + 2 * sub : 0;
        c.out.nif_type = 9;
        if (upper) {
          c.out.lanes = 2;
          c.out.bitmap = shl(3, s);
        }
        c.out.pp_port = static_cast<uint16_t>(m + s);
      } else if (B && (any_of(bt, {9, 11, 12}) || any_of(pm, {8, 9, 10}))) {
        c.out.nif_type = 9;
        if (upper) {
          c.out.lanes = 2;
          set(u, shl(3, 2 * sub));
        }
      } else if (!B && upper && (P & 1)) {
        set(r, 0xf0);
      }
      break;
    case VELKOR_PA_2:
      if (upper && (any_of(pm, {3, 4, 8, 9, 10}) || any_of(bt, {7, 8, 9, 11, 12}))) {
        c.out.lanes = 2;
        set(u, shl(3, 2 * sub));
      }
      break;
    default: break;
  }
}

void j2_100g(ctx &c) {
  // Bay 0 is judged by the board type, other bays by the card type, for both the lane offset and
  // the choice of rule.
  const uint32_t t = c.I != 0 ? c.K : c.H;
  const uint32_t f = c.lo(t), N = c.N, sub = c.sub, P = c.P;
  const uint32_t h = 8 * N + f + 1, m = 8 * N + 1;
  const uint32_t bt = c.in.breakout_type, pm = c.in.port_mode;
  const bool B = c.in.breakout;
  auto set = [&](uint32_t pp, uint32_t ln, uint32_t lb) { put(c.out, pp, N, 9, ln, lb); };
  auto two_lane = [&] { set(h + 2 * sub, 2, shl(3, f + 2 * sub)); };
  auto four_at_sub = [&] { set(h + 4 * sub, 4, shl(0xf, f + 4 * sub)); };
  switch (t) {
    case VELKOR_PA_Q1:
    case VELKOR_PA_Q5: B ? set(m + 4 * sub, 4, shl(0xf, 4 * sub)) : set(m, 4, 0xf); break;
    case VELKOR_PA_Q3: B ? set(m + 4 * sub, 4, shl(0xf, 4 * sub)) : set(h, 4, shl(0xf, f)); break;
    case VELKOR_BOARD_J2_1:
    case VELKOR_BOARD_J2_2:
      if (!B)
        set(h, 4, shl(0xf, f));
      else if (any_of(bt, {7, 9, 11, 12}))
        two_lane();
      else if (bt == 8)
        four_at_sub();
      break;
    case VELKOR_BOARD_J2_4:
    case VELKOR_BOARD_J2_5:
      if (!B) {
        set(h, 4, shl(0xf, f));
      } else if (bt == 8 || pm == 4) {
        // Ports 18 to 23 give each sub four lanes. On the rest the lane pairs follow a fixed
        // pattern: even ports take pairs 0 and 3, odd ports pairs 2 and 1, so the four do not
        // overlap.
        if (P >= 18 && P <= 23) {
          four_at_sub();
        } else {
          c.out.nif = static_cast<uint8_t>(N);
          c.out.nif_type = 9;
          c.out.lanes = 2;
          if (sub <= 1) {
            static constexpr uint32_t odd_pp[2] = {5, 3}, odd_lb[2] = {0x30, 0xc};
            static constexpr uint32_t even_pp[2] = {1, 7}, even_lb[2] = {3, 0xc0};
            c.out.pp_port = static_cast<uint16_t>(8 * N + ((P & 1) ? odd_pp[sub] : even_pp[sub]));
            c.out.bitmap = (P & 1) ? odd_lb[sub] : even_lb[sub];
          }
        }
      } else if (any_of(pm, {3, 8, 9, 10}) || any_of(bt, {7, 9, 11, 12})) {
        two_lane();
      }
      break;
    case VELKOR_BOARD_J2_6:
      if (B)
        two_lane();
      else if (P > 23)
        set(h, 4, shl(0xf, f));
      else
        set(h, 2, shl(3, f));
      break;
    case VELKOR_BOARD_J2_7: set(h, 2, shl(3, f)); break;
    case VELKOR_BOARD_P10:
    case VELKOR_PA_Q2:
    case VELKOR_PA_Q4:
    case VELKOR_PA_Q6:
    case VELKOR_PA_Q7:
    case VELKOR_PA_2:
      if (!B) {
        set(h, 4, shl(0xf, f));
        break;
      }
      set(8 * N + 2 * sub + 1, 2, shl(3, 2 * sub));
      // These breakouts replace the position just written with one that also depends on the port:
      // port 1, sub 1 gives 6, so PP port m + 6 and bitmap 0xc0.
      if ((any_of(bt, {7, 8}) || any_of(pm, {3, 4})) && P <= 9 && sub <= 1) {
        static constexpr uint8_t v[10][2] = {{0, 2}, {4, 6}, {0, 2}, {4, 6}, {0, 0},
                                             {0, 0}, {0, 0}, {0, 0}, {0, 2}, {0, 2}};
        c.out.pp_port = static_cast<uint16_t>(m + v[P][sub]);
        c.out.bitmap = shl(3, v[P][sub]);
      }
      break;
    case VELKOR_BOARD_J2_8:
    case VELKOR_BOARD_J2_9: B ? two_lane() : set(h, 2, shl(3, f)); break;
    default: break;
  }
}

// 40G (and 100G) on a configurable board with ASIC type 0x100.
void cfg_two_lane(ctx &c) {
  const bool odd = c.P & 1;
  uint32_t t;
  c.out.nif = static_cast<uint8_t>(c.N);
  c.out.nif_type = 9;
  c.out.lanes = 2;
  // The order of the pairs changes at port 20: port 1 gets lanes 4 and 5, port 21 lanes 2 and 3.
  // With Q = 8 and N = 3, port 21 gives PP port 24 + 3 = 27.
  if (c.P <= 19) {
    c.out.bitmap = odd ? 0x30 : 3;
    t = odd ? 5 : 1;
  } else if (c.P <= 39) {
    c.out.bitmap = odd ? 0xc : 0xc0;
    t = odd ? 3 : 7;
  } else {
    t = 1;
  }
  c.out.pp_port = static_cast<uint16_t>(c.Q * c.N + t);
}

// True means that the board class has rules of its own and they have run, so the caller must not
// go on to the generic rule. False leaves the output untouched.
bool board_rule(ctx &c) {
  switch (c.h.cls) {
    case board_class::p54: p54(c); return true;
    case board_class::p34: p34(c); return true;
    default: return false;
  }
}

void speed_1(ctx &c) {
  if (c.h.cls == board_class::bay) {
    if (c.I >= 2) return;
    uint32_t lo = c.I == 0 ? c.lo(c.H) : 0;
    put(c.out, (base8(c.N) | 1) + lo + c.S, c.N, 9, 1, shl(1, c.S));
    return;
  }
  // lookup_a is taken whenever the class asks for it, lookup_b only with its flag set; otherwise a
  // pp_b board goes on to the generic rule.
  if (c.h.cls == board_class::pp_a) return lookup(c, c.in.lookup_a);
  if (c.h.cls == board_class::pp_b && c.in.use_lookup_b) return lookup(c, c.in.lookup_b);
  if (board_rule(c)) return;
  generic_single(c, 8);
}

void speed_2_3(ctx &c) {
  const uint8_t sp = c.in.speed;
  const uint32_t nt = sp == 2 ? 2 : 3;
  if (c.h.cls == board_class::bay) {
    if (c.I == 0) {
      put(c.out, (base8(c.N) | 1) + c.lo(c.H) + c.S, c.N, 9, 1, shl(1, c.S));
    } else {
      // Flat adapters place lanes by sub-index alone; on others an odd port starts four lanes
      // higher. In bays 2 and up, card 12A is flat at speed 2 but not at 3.
      bool flat = c.I == 1 || c.K == VELKOR_PA_12B || (sp == 2 && c.K == VELKOR_PA_12A);
      uint32_t x = flat ? 0 : 4 * (c.P & 1);
      put(c.out, (base8(c.N) | 1) + x + c.S, c.N, 9, 1, shl(1, x + c.S));
    }
    return;
  }
  if (c.in.j2) {
    uint32_t lo = c.lo(c.K);
    put(c.out, 8 * c.N + lo + c.S + 1, c.N, 9, 1, shl(1, lo + c.S));
    return;
  }
  if (c.h.cls == board_class::pp_a) return lookup(c, c.in.lookup_a);
  if (c.h.cls == board_class::pp_b && c.in.use_lookup_b) return lookup(c, c.in.lookup_b);
  if (board_rule(c)) return;
  if (sp == 2 && c.in.cfg_asic_0x100) {
    uint32_t lane = c.S + ((c.P & 1) ? 4 : 0);
    put(c.out, c.Q * c.N + lane + 1, c.N, 9, 1, shl(1, lane));
    return;
  }
  if (c.K != VELKOR_PA_12B) return generic_single(c, nt);
  std::span<const uint8_t> t = pa_12b_lane_table(c.h.lane_table_board);
  uint32_t tp = c.P < t.size() ? t[c.P] : 0;
  put(c.out, 4 * c.N + tp + 1, c.N, nt, 1, shl(1, tp));
}

void bay_40g(ctx &c) {
  if (c.I == 0)
    put(c.out, base8(c.N) | 1, c.N, 9, 4, 0xf);
  else
    bay_adapter(c);
}

void speed_4(ctx &c) {
  if (c.h.cls == board_class::bay) return bay_40g(c);
  if (c.in.j2) {
    uint32_t ln = 4;
    if (any_of(c.K, {VELKOR_BOARD_J2_7, VELKOR_BOARD_J2_8, VELKOR_BOARD_J2_9})) ln = 2;
    if (c.K == VELKOR_BOARD_J2_6) ln = c.P > 23 ? 4 : 2;
    uint32_t lo = c.lo(c.K);
    put(c.out, 8 * c.N + lo + 1, c.N, 9, ln, shl(ln == 2 ? 3 : 0xf, lo));
    return;
  }
  if (c.in.cfg_asic_0x100) return cfg_two_lane(c);
  if (board_rule(c)) return;
  put(c.out, c.X + 4 * c.A + 1, c.N + c.A, 6, 4, shl(0xf, c.N & 3));
}

void speed_5(ctx &c) {
  if (c.H == VELKOR_BOARD_P10) {
    uint32_t lo = c.lo(c.K);
    put(c.out, 8 * c.N + lo + c.S + 1, c.N, 9, 1, shl(1, lo + c.S));
    return;
  }
  if (board_rule(c)) return;
  if (c.h.cls == board_class::bay) {
    bool flat = c.I < 2 || c.K == VELKOR_PA_12A || c.K == VELKOR_PA_12B;
    uint32_t x = flat ? 0 : 4 * (c.P & 1);
    uint32_t pp = (base8(c.N) | 1) + x + c.S;
    if (c.I == 1)
      put(c.out, pp, c.N, 7, 2, shl(3, x + c.S));
    else
      put(c.out, pp, c.N, 9, 1, shl(1, x + c.S));
    return;
  }
  if (c.h.lane_table_board) {
    uint32_t lo = c.lo(c.K);
    put(c.out, 4 * c.N + lo + 1, c.N, 7, 2, shl(3, lo));
    return;
  }
  if (c.H == VELKOR_BOARD_PAIRLANE) {
    put(c.out, 4 * c.N + 2 * c.S + 1, c.N, 7, 2, shl(3, 2 * c.S));
    return;
  }
  generic_single(c, 4);
}

void speed_6(ctx &c) {
  if (c.h.cls == board_class::bay) return bay_40g(c);
  if (c.in.j2) return j2_100g(c);
  if (c.h.cls == board_class::pp_a) return lookup(c, c.in.lookup_a);
  if (board_rule(c)) return;
  if (c.in.cfg_asic_0x100) return cfg_two_lane(c);
  // With the mask of 60 the group wraps after 16 NIFs, so NIF 17 gives 4; with 252 it gives 68.
  const uint32_t group = c.M & (c.N << 2);
  const bool aligned = c.H == VELKOR_BOARD_PARITY || c.K == VELKOR_PA_Q1 || c.K == VELKOR_PA_Q5 ||
                       (c.K == VELKOR_PA_Q3 && c.P == 2) || c.h.lane_table_board;
  // Aligned boards ignore the sub-index: NIF 3 gives 13 for each S, where S = 2 elsewhere gives 12
  // + 2 + 1 = 15.
  const uint32_t F = aligned ? group | 1 : group + (c.S & 3) + 1;
  if (c.H == VELKOR_BOARD_P9)
    put(c.out, F + 4 * c.A, c.N + c.A, 1, 4, shl(0xf, c.N));
  else
    put(c.out, F, c.N, 1, 4, shl(0xf, c.N));
}

void speed_7(ctx &c) {
  if (c.H == VELKOR_BOARD_P10) return put(c.out, c.Q * c.N + 1, c.N, 9, 4, 0xf);
  board_rule(c);
}

void speed_8(ctx &c) {
  if ((c.h.cls == board_class::bay && (c.K == VELKOR_PA_Q7 || c.K == VELKOR_PA_2)) || c.in.j2)
    return put(c.out, 8 * c.N + 1, c.N, 9, 8, 0xff);
  if (c.in.cfg_asic_0x100) return put(c.out, c.Q * c.N + 1, c.N, 9, 8, 0xff);
  board_rule(c);
}

}  // namespace

void assign(const input &in, output &out) {
  const row &h = of(in.board);
  const uint32_t M = in.ext_nif ? 252 : 60;
  ctx c{in,     out,         h,         in.port, in.bay, in.sub_index, in.nif, in.adjust, in.lanes_per_quad, in.board,
        in.card, in.sub,     M,         0};
  // Sub-index in the low two bits, NIF times four above them: S = 2 on NIF 5 gives 22.
  c.X = (c.S & 3) | (M & (c.N << 2));
  if (h.cls == board_class::p66) return p66(c);
  switch (in.speed) {
    case 1: speed_1(c); break;
    case 2:
    case 3: speed_2_3(c); break;
    case 4: speed_4(c); break;
    case 5: speed_5(c); break;
    case 6: speed_6(c); break;
    case 7: speed_7(c); break;
    case 8: speed_8(c); break;
    default: break;
  }
}

// Fills lanes_per_quad, j2 and ext_nif, which the rules in assign depend on, so in.board must be
// set before this call and assign called after it.
void board_inputs(input &in) {
  const row &h = of(in.board);
  const bool automated = env::is_automated_platform(in.board);
  in.lanes_per_quad = 4;
  if (h.cls == board_class::configurable) {
    int64_t q = settings::lanes_per_quad();
    in.lanes_per_quad = q > 0 && q <= 255 ? static_cast<uint32_t>(q) : 0;
  }
  in.j2 = h.cls == board_class::j2 || (automated && env::sysdef_is_j2());
  in.ext_nif = dpa_fwdlib_is_ext_nif_system_portid(in.board) != 0;
}

// host is the board that carries type t; two rules need it, one to switch the offsets off, one to
// choose the table. Where the port has no entry the offset is 0.
uint8_t lane_offset(uint32_t t, uint32_t revision, uint16_t port, uint32_t host) {
  const lane_offsets_col &lo = of(t).lane_offsets;
  std::span<const uint8_t> table = lo.table;
  switch (lo.rule) {
    case lane_offset_rule::table: break;
    case lane_offset_rule::on_p10_only:
      if (host != VELKOR_BOARD_P10) return 0;
      break;
    case lane_offset_rule::pa_12b: table = pa_12b_lane_table(of(host).lane_table_board); break;
    case lane_offset_rule::j2_revision: {
      if (port >= table.size()) return 0;
      uint8_t v = table[port];
      // Boards of revisions 100 to 199 have the lane pairs of each NIF the other way round.
      uint32_t r = revision & 0xfffcu;
      // Taking 4 - v swaps offsets 0 and 4. Revisions of 0x10000 and above are ruled out
      // separately since the mask drops their high bits: 0x10064 would otherwise pass as 100.
      if (revision < 0x10000 && r >= 100 && r <= 199) v = static_cast<uint8_t>(4 - v);
      return v;
    }
  }
  return port < table.size() ? table[port] : 0;
}

}  // namespace portcodes::lanes

using namespace portcodes;
using namespace portcodes::catalogue;

namespace {

// Core by NIF number for boards whose rule is the default one; NIFs from 12 up are refused.
constexpr std::array<uint8_t, 12> default_cores = {0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1};

int core_from_table(std::span<const int8_t> t, uint32_t index, uint8_t *core) {
  // A negative entry marks a NIF without a core: it comes back as 255 and still counts as success.
  if (index >= t.size()) return bad_argument;
  *core = t[index] < 0 ? 255 : static_cast<uint8_t>(t[index]);
  return ok;
}

}  // namespace

extern "C" {

uint8_t velkor_fwdlib_lane_offset(uint32_t type, uint32_t board_revision, uint16_t port) {
  return lanes::lane_offset(type, board_revision, port, model::card().board_type);
}

int velkor_fwdlib_nif_to_core(uint8_t unit, uint8_t nif, uint8_t *core, uint32_t board_type) {
  if (core == nullptr) return bad_argument;
  const core_col &c = of(board_type).core;
  switch (c.rule) {
    case core_rule::parity: *core = nif & 1; return ok;
    case core_rule::above_5: *core = nif > 5 ? 1 : 0; return ok;
    case core_rule::above_8: *core = nif > 8 ? 1 : 0; return ok;
    case core_rule::below_4: *core = nif < 4 ? 1 : 0; return ok;
    case core_rule::below_6: *core = nif < 6 ? 1 : 0; return ok;
    case core_rule::zero: *core = 0; return ok;
    case core_rule::zero_or_card_ppa2: {
      // On a PPA_2 card the NIFs of these boards follow the card's own table.
      if (model::card().board_type == VELKOR_BOARD_PPA_2)
        return core_from_table(of(VELKOR_BOARD_PPA_2).core.table, nif, core);
      *core = 0;
      return ok;
    }
    case core_rule::nif_table: return core_from_table(c.table, nif, core);
    case core_rule::unit_nif_table:
      // nif is tested against cols because a larger one would read from the next unit's row.
      // core_from_table then checks the final index, which covers a short last row.
      if (nif >= c.cols || static_cast<size_t>(unit) * c.cols >= c.table.size()) return bad_argument;
      return core_from_table(c.table, static_cast<uint32_t>(unit) * c.cols + nif, core);
    case core_rule::configured: {
      uint32_t v = 0;
      switch (settings::nif_to_core_unit(unit, nif, &v)) {
        case settings::table_answer::value: *core = static_cast<uint8_t>(v); return ok;
        // An unavailable table is traced and answered with core 255 and ok, unlike an index out of
        // range, which is an error.
        case settings::table_answer::unavailable:
          trace::write<trace::data_file_unread>(2);
          *core = 255;
          return ok;
        case settings::table_answer::out_of_range: return bad_argument;
      }
      return bad_argument;
    }
    case core_rule::defaults: break;
  }
  if (nif >= default_cores.size()) return bad_argument;
  *core = default_cores[nif];
  return ok;
}

}  // extern "C"
