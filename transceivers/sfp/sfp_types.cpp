// SFF-8472 identification: the transceiver-type table and the classifier (both generated from the module-type
// catalogue, transceivers/common/module_types.catalogue), the support check, the supported lists, the memory
// spaces a module may be trusted with, and the wavelength/frequency conversions.
//
// SYNTHETIC DATA: the catalogue's product ids (multi-rate ones included), vendor codes, ITU channels and breakout
// cable model names are this project's own made-up configuration data (the maker's real values are not used here).
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "sfp_priv.h"
#include "xcvr_internal.h"

namespace sfp {

namespace cat = xcvr::catalogue;

namespace {

// Copies the generated catalogue rows into a mutable table, keeping their order. That order
// carries meaning: first_row and table_scan both stop at the first row that fits.
std::vector<TypeRow> build_table() {
  std::vector<TypeRow> t;
  for (const cat::SfpRow &r : cat::kSfpRows)
    t.push_back(TypeRow{r.type, r.low, r.high, r.vendor, r.itu, r.pid, r.desc, r.cable_len, r.ext_code, 0});
  return t;
}

}  // namespace

// The table is built on the first call, and C++ runs a function-local static's initialiser once.
// Callers get the live table, not a copy, so a support setting written through first_row is seen
// by later checks. Row pointers and desc strings handed out elsewhere stay valid because no code
// here adds or removes rows after the build.
std::vector<TypeRow> &type_table() {
  static std::vector<TypeRow> t = build_table();
  return t;
}

// If a type has several rows, only the first is reachable here. The setter, the getter and the
// support check all go through this function, so they agree on which row holds the setting.
TypeRow *first_row(uint32_t type) {
  for (TypeRow &r : type_table())
    if (r.type == type) return &r;
  return nullptr;
}

// Null means the type has no capability row. Each caller picks its own default for that case: no
// flags, speed 25000 or rate 0.
const cat::SfpCaps *caps_of(uint32_t type) {
  for (const cat::SfpCaps &c : cat::kSfpCaps)
    if (c.type == type) return &c;
  return nullptr;
}

// A type without a capability row counts as having no flags, so sfp_xcvr_which_space_supported
// does not close the A2 space for it on account of kNoA2.
bool has_flag(uint32_t type, uint16_t flag) {
  const cat::SfpCaps *c = caps_of(type);
  return c && (c->flags & flag);
}

uint32_t optics_speed(uint32_t type) {
  const cat::SfpCaps *c = caps_of(type);
  return c ? c->speed : 25000;
}

uint32_t port_rate(uint32_t type) {
  const cat::SfpCaps *c = caps_of(type);
  return c ? c->rate : 0;
}

// With 0xFF followed by 0x12 the code is 0x12FF, while a plain 0x9F stays 0x9F. The low byte of an
// extended code remains 0xFF, so it cannot collide with a one-byte code.
uint32_t vendor_code_of(const uint8_t *a0) {
  // FFh in byte 96 extends the code with the byte after it.
  return a0[m8472::kVendorSpecific] == 0xFF ? ((uint32_t{a0[maker::kVendorCodeHigh]} << 8) | 0xFF)
                                            : a0[m8472::kVendorSpecific];
}

}  // namespace sfp

using namespace sfp;

namespace {

// The module's product-id word: at most 18 characters, cut at the first blank.
std::string pid_word(const char *pid) {
  std::string w;
  if (!pid) return w;
  // The index is tested before the character, so a product-id field that fills all 18 bytes
  // without a terminator is not read past its end.
  for (int i = 0; i < 18 && pid[i] && pid[i] != ' '; ++i) w += pid[i];
  return w;
}

// The word is a prefix of the model name. A module without a product id has an empty word, which names no model:
// it matches only a rule whose model is empty too.
bool model_is(const std::string &word, const char *model) {
  if (word.empty()) return !model || !*model;
  // The comparison runs over the word's length only: the word "ABC" fits the model "ABCDEF", but
  // "ABCDEF" does not fit "ABC". A rule using the prefix test must carry a non-null model, since
  // only the empty-word path above accepts null.
  return strncmp(model, word.c_str(), word.size()) == 0;
}

// Outcome of a fallback rule. Without default_unknown the answer is kUnknown, and the walk still
// ends there because walk_group counts the rule as decided. With it, the guessed type is returned
// and type_defaulted is set on the port, which later makes sfp_xcvr_which_space_supported grant
// the lower half of A0 only.
uint32_t defaulting(sfp_port_ctx *p, uint32_t type) {
  if (!sfp_get_ctx()->default_unknown) return kUnknown;
  if (p) p->type_defaulted = 1;
  SFP_EVT(p, "Port:%d Could be unknown type sfp optics, defaulting to SFP type:%s (%02d)\n", p ? int(p->port) : 0,
          sfp_xcvr_get_name_from_type(p, type), static_cast<int>(type));
  return type;
}

// Picks out the rows whose compliance codes do not identify a module well enough by themselves.
// table_scan accepts them on an exact vendor code instead of treating their zeros as wildcards.
bool special(const TypeRow &r) {
  if (r.low == 0 && (r.high == 0 || r.high == 0x82000105 || r.high == 0x80100105 || r.high == 0x80100115 ||
                     r.high == 0x80100154))
    return true;
  return r.low == 0x000C0082 && r.high == 0x12000105;
}

// Returns the type of the first row that fits, or kUnknown. Identifier 0x0B has a test of its own.
// Other modules get up to two: a stricter one when tarvo_qualified is 0, then a looser one where a
// zero in an ordinary row means "anything". Both are tried on a row before moving to the next, so
// a loose match early in the table beats a strict match further down.
uint32_t table_scan(sfp_port_ctx *p, uint8_t id, uint32_t L, uint32_t H, uint32_t V) {
  // Keeps the top four bits and the lowest byte of the low code word, so 0x000C0082 becomes 0x82.
  // A row whose low word is 0x000C0082 can therefore never equal e, which is why that row is
  // matched by vendor below.
  uint32_t e = L & 0xF00000FF;
  uint32_t Q = p ? p->tarvo_qualified : 0;
  const auto &t = type_table();
  for (size_t i = 0; i < t.size(); ++i) {
    const TypeRow &r = t[i];
    // The tunable type is never produced by the scan; it has to come from a rule.
    if (r.type == SFP_TYPE_SFP10_10G_DWDM_TUNABLE) continue;
    bool match = false;
    if (id == 0x0B) {
      SFP_EVT(p, "Get SFP DWDM Type index:%d  ext_id:0x%02x\n", static_cast<int>(i), V);
      // The vendor code must match exactly here. In addition, either the module shows one of the
      // two code pairs, or the row itself has both code words zero. The first two tests look at
      // the module and the last at the row.
      match = r.vendor == V && ((L == 0x000C0000 && H == 0x82000105) || (L == 0x000C4402 && H == 0x82000115) ||
                                (r.low == 0 && r.high == 0));
    } else {
      if (r.low == 0 && r.high == 0 && r.vendor == 0) continue;
      bool sp = special(r);
      // This stricter test is skipped for a port with tarvo_qualified set, which leaves the
      // decision to the test further down. A null port counts as not qualified.
      if (Q == 0) {
        if (e != 0 && !(r.low == 0 && r.high == 0)) {
          // With a non-zero e the low word alone decides; the high word and the vendor are not
          // compared. Rows with both words zero are kept out of this branch because they need the
          // vendor check below.
          match = r.low == e;
        } else {
          SFP_EVT(p, "Get SFP Type index:%d attributes low:0x%08xhigh:0x%08x ext_id:0x%02x xcvrCodeLowLocal:0x%02x "
                     "port:%d\n",
                  static_cast<int>(i), r.low, r.high, V, e, p ? int(p->port) : 0);
          // Reached when e is 0 or when the row has both code words zero. The e == 0 condition in
          // the next branch matters for the latter, which would otherwise claim a module by vendor
          // although it does report a compliance code.
          if (sp && r.low == 0 && r.high == 0x82000105)
            match = r.vendor == V;
          else if ((r.low == 0 && r.high == 0) || (r.low == 0x000C0082 && r.high == 0x12000105))
            match = r.vendor == V && e == 0;
          else
            match = r.low == e && (r.high == H || r.high == 0) && (r.vendor == V || r.vendor == 0);
        }
      }
      if (!match) {
        if (sp) {
          // Special rows get their second chance only when tarvo_qualified is exactly 1, and still
          // need the exact vendor.
          match = r.vendor == V && Q == 1;
        } else {
          SFP_EVT(p, "Get SFP Type index:%d attributes low:0x%08x  high:0x%08x ext_id:0x%02x "
                     "xcvrCodeLowLocal:0x%02x port:%d\n",
                  static_cast<int>(i), r.low, r.high, V, e, p ? int(p->port) : 0);
          // Zero in any of the three row fields is a wildcard. A non-special row with low 0, high
          // 0x00000040 and vendor 0 would accept each module whose high word is 0x00000040.
          match = (r.high == H || r.high == 0) && (r.low == e || r.low == 0) && (r.vendor == V || r.vendor == 0);
        }
      }
    }
    if (match) {
      if (id != 0x0B) {
        bool fc_cwdm = r.type >= SFP_TYPE_FC_CWDM_FIRST && r.type <= SFP_TYPE_FC_CWDM_LAST;
        SFP_EVT(p, fc_cwdm ? "FC CWDM SFP Type index:%d xcvr_type:%d" : "SFP Type index:%d xcvr_type:%d",
                static_cast<int>(i), static_cast<int>(r.type));
      }
      return r.type;
    }
  }
  return kUnknown;
}

// ---- The classifier: one walk over the catalogue's rule table ----

struct Input {
  // May be null. Tests on the sonet field then see 0, and rule notes, the part-number lookup and
  // the multi-rate step are skipped.
  sfp_port_ctx *p;
  uint8_t id, len, options, ext;
  // vendor can change during the walk: vendor_pn overwrites it, and the groups after that hook see
  // the new code.
  uint32_t low, high, vendor, speed;
  std::string word;
};

// Widens the chosen input to 32 bits so that holds can mask and compare them alike. The model is
// text and yields 0 here; holds deals with prefix conditions before calling this.
uint32_t field_of(const Input &in, cat::Field f) {
  switch (f) {
    case cat::Field::id: return in.id;
    case cat::Field::low: return in.low;
    case cat::Field::high: return in.high;
    case cat::Field::vendor: return in.vendor;
    case cat::Field::len: return in.len;
    case cat::Field::options: return in.options;
    case cat::Field::ext: return in.ext;
    case cat::Field::speed: return in.speed;
    case cat::Field::sonet: return in.p ? in.p->sonet_types : 0;
    case cat::Field::model: break;
  }
  return 0;
}

bool holds(const Input &in, const cat::Cond &c) {
  if (c.op == cat::Op::prefix) return model_is(in.word, c.model);
  // The mask is applied to the input only, not to the rule's value. With mask 0xFF a low word of
  // 0x000C0082 is compared as 0x82, and an eq value with bits outside the mask can never hold.
  const uint32_t v = field_of(in, c.field) & c.mask;
  switch (c.op) {
    case cat::Op::eq: return v == c.value;
    case cat::Op::gt: return v > c.value;
    case cat::Op::some: return v != 0;
    case cat::Op::none: return v == 0;
    case cat::Op::prefix: break;
  }
  return false;
}

// An empty list holds. A rule without conditions is thus a catch-all for its group, and a group
// without conditions is entered for each module that reaches it.
bool all_hold(const Input &in, const cat::Cond *c, uint8_t n) {
  for (uint8_t i = 0; i < n; ++i)
    if (!holds(in, c[i])) return false;
  return true;
}

// A rule's own trace line: controller and port first where it names them, then its arguments.
void rule_note(const Input &in, const cat::RuleRow &r, uint32_t type) {
  if (!r.note || !in.p) return;
  // All eight slots are passed to the trace call, and unused ones stay 0. A rule's arguments must
  // fit in eight, counting cp as two, and must follow the order of the conversions in its note.
  int a[8] = {};
  int n = 0;
  for (uint8_t i = 0; i < r.n_args; ++i) {
    switch (r.args[i]) {
      case cat::NoteArg::cp: a[n++] = int(in.p->controller), a[n++] = int(in.p->port); break;
      case cat::NoteArg::port: a[n++] = int(in.p->port); break;
      case cat::NoteArg::type: a[n++] = int(type); break;
      case cat::NoteArg::ext: a[n++] = in.ext; break;
      case cat::NoteArg::len: a[n++] = in.len; break;
      case cat::NoteArg::vendor: a[n++] = int(in.vendor); break;
      case cat::NoteArg::low: a[n++] = int(in.low); break;
      case cat::NoteArg::code16: a[n++] = int(in.low & 0xFFFF); break;
      case cat::NoteArg::eth: a[n++] = int(in.low & 0xF00000FF); break;
    }
  }
  void *buf = r.note_err ? err_of(in.p) : evt_of(in.p);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  ::hostos::trace_text(buf, 0, r.note, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
#pragma GCC diagnostic pop
}

// The line a group leaves when it decided (the Ethernet group also when it hands the module on).
void group_note(const Input &in, cat::Group g, uint32_t type, bool decided) {
  sfp_port_ctx *p = in.p;
  const int port = p ? int(p->port) : 0;
  switch (g) {
    case cat::Group::rate50:
      SFP_EVT(p, "SFP 50G  port:%d xcvr_type:%d ext code :%d\n", port, int(type), in.ext);
      break;
    case cat::Group::tunable:
    case cat::Group::copper_10g:
      if (p && p->multi_rate)
        SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing from multi rate table\n", SFP_CP(p),
                static_cast<int>(type));
      SFP_EVT(p, g == cat::Group::tunable ? "Get SFP Tunable Type port:%d type:%s options1: 0x%02x\n"
                                          : "SFP Copper Type port:%d type:%s options1: 0x%02x\n",
              port, sfp_xcvr_get_name_from_type(p, type), in.options);
      break;
    case cat::Group::smart_ssfp:
      if (decided) SFP_EVT(p, "SMART SSFP XCVR_TYPE = %d", int(type));
      break;
    case cat::Group::by_vendor:
      if (decided) SFP_EVT(p, "Pellarin optics XCVR_TYPE = %d", int(type));
      break;
    case cat::Group::rate25:
      SFP_EVT(p, "SFP 25G  port:%d xcvr_type:%d ext code :%d distance CU: %d \n", port, int(type), in.ext, in.len);
      break;
    case cat::Group::passive_cable:
      SFP_EVT(p, "SFP 10G CU  port:%d xcvr_type:%d pid:%s,extid:%d, distance CU: %d \n", port, int(type),
              in.word.c_str(), int(in.vendor), in.len);
      break;
    case cat::Group::active_cable:
      SFP_EVT(p, "SFP 10G_AOC  port:%d xcvr_type:%d pid:%s, distance CU: %d \n", port, int(type), in.word.c_str(),
              in.len);
      break;
    case cat::Group::fibre_channel:
      if (decided) SFP_EVT(p, "SFP identified as FC type port:%d type:%d n", port, int(type));
      break;
    case cat::Group::ethernet:
      SFP_EVT(p, "SFP 10G_1G  port:%d xcvr_type:%d ext ID :%d distance CU: %d \n", port,
              int(decided ? type : kUnknown), int(in.vendor), in.len);
      break;
    case cat::Group::table:
    case cat::Group::fallback:
      SFP_EVT(p, "Get SFP Type port:%d type:%s (%02d),ext_id: %d\n", port, sfp_xcvr_get_name_from_type(p, type),
              int(type), int(in.vendor));
      break;
    default: break;
  }
}

// A module whose vendor part number is known stands for the vendor code given with it.
void vendor_pn(Input &in) {
  sfp_port_ctx *p = in.p;
  if (!p) return;
  // One byte longer than the 16-byte field and zeroed, so the text is terminated even when the
  // part number has no blank.
  char pn[17] = {0};
  for (int i = 0; i < 16 && p->a0[m8472::kVendorPn + i] && p->a0[m8472::kVendorPn + i] != ' '; ++i)
    pn[i] = static_cast<char>(p->a0[m8472::kVendorPn + i]);
  SFP_EVT(p, "Vendor PN is %s for port %d\n", pn, int(p->port));
  // Compares the first 12 characters, the full length of the literal, so longer part numbers
  // starting with it count as well.
  if (strncmp(pn, "SPP5110ZR-GL", 12) == 0) {
    SFP_EVT(p, "PID %s matched withSumitomo SFP PN:SPP5110ZR-GL\n", pn);
    // Only groups after this hook in kGroups see the replacement, so the hook's position in the
    // catalogue matters.
    in.vendor = 0x9F;
  }
}

// The first rule of the group that holds: its outcome, or `next` when none does.
uint32_t walk_group(Input &in, const cat::GroupRow &g, bool *decided) {
  // The catalogue order within a group is the priority. A matching rule with outcome next also
  // stops the search, so it shields a module from the later rules of the same group and passes it
  // to the next group.
  for (const cat::RuleRow &r : cat::kRules) {
    if (r.group != g.id || !all_hold(in, r.cond, r.n_cond)) continue;
    *decided = r.outcome != cat::Outcome::next;
    uint32_t type = kUnknown;
    if (r.outcome == cat::Outcome::type) type = r.type;
    // This may come back as kUnknown while decided is true; classification then ends with kUnknown
    // and no later group is tried.
    if (r.outcome == cat::Outcome::fallback) type = defaulting(in.p, r.type);
    rule_note(in, r, type);
    return type;
  }
  *decided = false;
  return kUnknown;
}

// Tries the groups in catalogue order and returns the first decided answer. Hooks change the
// pattern: vendor_pn only rewrites the input, and scan replaces the rules with table_scan, moving
// on when no row fits.
uint32_t classify(Input &in) {
  for (const cat::GroupRow &g : cat::kGroups) {
    if (g.hook == cat::Hook::vendor_pn) {
      vendor_pn(in);
      continue;
    }
    if (g.hook == cat::Hook::scan) {
      uint32_t t = table_scan(in.p, in.id, in.low, in.high, in.vendor);
      if (t == kUnknown) continue;
      group_note(in, g.id, t, true);
      return t;
    }
    if (!all_hold(in, g.when, g.n_when)) continue;
    bool decided = false;
    uint32_t type = walk_group(in, g, &decided);
    if (g.hook == cat::Hook::multi_rate && in.p) {
      // Asks the module itself through a register read, so classifying can cause bus access. The
      // answer stays on the port after the walk, where the name lookup and the support check use
      // it.
      in.p->multi_rate = static_cast<uint32_t>(is_multi_rate_sfp(in.p));
      // Replaces the per-rate type with the type that covers all its rates. It does not alter
      // decided, so the replacement is returned only if a rule had already settled the module.
      if (in.p->multi_rate) type = sfp_get_base_xcvr_type_frm_sub_xcvr_type(in.p, in.ext, type);
    }
    group_note(in, g.id, type, decided);
    if (decided) return type;
  }
  return kUnknown;
}

}  // namespace

extern "C" {

uint32_t sfp_xcvr_get_type_from_id(sfp_port_ctx *p, uint8_t id, uint32_t low, uint32_t high, uint32_t V,
                                   uint8_t len, uint8_t options, const char *pid, uint8_t ext, uint32_t speed) {
  return hostos::c_entry_or<uint32_t>(kUnknown, kUnknown, [&]() -> uint32_t {
    SFP_EVT(p, "Get SFP Type port:%d  sfpType:0x%02x, code low:0x%08x high:0x%08x ext_id:0x%02x length:0x%02x "
               "options1: 0x%02x extCode 0x%02x, xcvr speed:%d\n",
            p ? int(p->port) : 0, id, low, high, V, len, options, ext, static_cast<int>(speed));
    // Must come before classify, which may set the mark again. Otherwise a guess made for an
    // earlier module would restrict the current one.
    if (p) p->type_defaulted = 0;
    Input in{p, id, len, options, ext, low, high, V, speed, pid_word(pid)};
    return classify(in);
  });
}

// Classifies the module from its A0 bytes and reports through status as well as the return value.
// Null data, a wrong identifier and a wrong extended identifier (without default_unknown) return 0
// with status 1, 3 and 9; an unknown or unsupported type returns EOPNOTSUPP with status 10 or 11.
// Callers must therefore look at status too, since a return of 0 alone does not mean supported.
int sfp_xcvr_check_supported(sfp_port_ctx *p, const uint8_t *a0, uint32_t *status, uint32_t *type, const char *pid) {
  return hostos::c_entry([&]() -> int {
    uint32_t st_local, ty_local;
    if (!status) status = &st_local;
    if (!type) type = &ty_local;
    *status = 2;
    *type = kUnknown;
    if (!a0) {
      *status = 1;
      return 0;
    }
    uint8_t id = a0[m8472::kIdentifier];
    bool du = sfp_get_ctx()->default_unknown != 0;
    if (id == 0x0B || id == 0x03) {
      // Identifier 0x0B needs extended identifier 0x24, and 0x03 needs 0x04. With default_unknown
      // set, a mismatch does not stop the check, and the 9 is overwritten below by the final
      // status.
      if (a0[m8472::kExtIdentifier] != (id == 0x0B ? 0x24 : 0x04)) {
        *status = 9;
        if (!du) return 0;
      }
    } else if (id != 0x8D) {
      *status = 3;
      return 0;
    }
    uint32_t low = be32(a0 + m8472::kCompliance), high = be32(a0 + m8472::kCompliance + 4);
    uint32_t V = vendor_code_of(a0);
    // Either a non-zero extended compliance code or connector 0x21 selects the extended reading.
    // This also decides which length byte is passed on, so the rules' length tests depend on it.
    bool ext_ok = a0[m8472::kExtCompliance] != 0 || a0[m8472::kConnector] == 0x21;
    uint8_t ext = ext_ok ? a0[m8472::kExtCompliance] : 0;
    uint8_t len = ext_ok ? a0[m8472::kLengthOm4] : a0[m8472::kLengthSmfKm];
    uint32_t speed = 0;
    // Only these combinations give a speed. Other modules pass 0, so a rule that tests for 25000
    // or 50000 does not hold for them.
    if (a0[m8472::kBrNominal] == 0xFF && (a0[m8472::kBrMax] == 0x67 || a0[m8472::kBrMax] == 0x68)) speed = 25000;
    if (a0[m8472::kBrNominal] == 0xFF && (a0[m8472::kBrMax] == 0x6A || a0[m8472::kBrMax] == 0xE0)) speed = 50000;
    uint32_t t = sfp_xcvr_get_type_from_id(p, id, low, high, V, len, a0[m8472::kOptions2], pid, ext, speed);
    // classify has reduced a multi-rate module to its covering type; this turns it back into the
    // type for the rate selected on the port. The support setting is then looked up for that
    // per-rate type. Without a matching row the covering type is kept.
    if (p && p->multi_rate == 1)
      for (const cat::MultiRateRow &r : cat::kMultiRate)
        if (r.multi == t && r.selector == p->oper_rate_sel) {
          t = r.per_rate;
          break;
        }
    *type = t;
    int rc = 0;
    if (t == kUnknown) {
      *status = 10;
      rc = CERR_POSIX_EOPNOTSUPP;
    } else {
      TypeRow *row = first_row(t);
      // Table support is decided by the type's first row. default_unknown overrides it, so status
      // 11 can occur only with that setting off.
      if ((row && row->supported) || du) {
        *status = 0;
        if (t == SFP_TYPE_1G_1000BASE_T && p) sfp_xcvr_set_phy_access(p, t);
      } else {
        *status = 11;
        rc = CERR_POSIX_EOPNOTSUPP;
      }
    }
    SFP_EVT(p, "Get SFP check supported, port:%d type:%s(%02d)  status:%s\n", p ? int(p->port) : 0,
            sfp_xcvr_get_name_from_type(p, t), int(t), sfp_xcvr_supported_to_str(*status));
    return rc;
  });
}

// On a port marked multi-rate the name is the catalogue's product id, found by either the per-rate
// or the covering type. Otherwise, or when that lookup fails, it is the row's description. The
// pointer refers to shared storage and must not be freed.
const char *sfp_xcvr_get_name_from_type(sfp_port_ctx *p, uint32_t type) {
  return hostos::c_entry_or<const char *>("Unknown", "Unknown", [&]() -> const char * {
    if (p && p->multi_rate) {
      for (const cat::MultiRateRow &r : cat::kMultiRate)
        if (r.per_rate == type || r.multi == type) return r.pid;
      SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing from multi rate table\n", SFP_CP(p), int(type));
    }
    TypeRow *r = first_row(type);
    return r ? r->desc.c_str() : "Unknown";
  });
}

void sfp_xcvr_get_name_from_xcvrCode(sfp_port_ctx *p, uint8_t id, uint32_t low, uint32_t high, uint32_t V,
                                     uint8_t len, uint8_t options, char *out, int32_t out_size, const char *pid,
                                     uint8_t ext, uint32_t speed) {
  hostos::c_entry([&]() {
    // This is a full classification, so it also refreshes type_defaulted and possibly multi_rate
    // on the port.
    uint32_t t = sfp_xcvr_get_type_from_id(p, id, low, high, V, len, options, pid, ext, speed);
    if (out && out_size > 0) {
      // Names longer than 79 characters are cut here before being appended.
      char piece[80];
      snprintf(piece, sizeof piece, "%s", sfp_xcvr_get_name_from_type(p, t));
      xcvr::append(out, static_cast<size_t>(out_size), piece);
    }
  });
}

// The OM3 length byte separates the two dual-rate types: exactly 30 gives CSR, anything else SR. A
// null port also gives SR.
uint32_t sfp_get_base_xcvr_type_from_reg(sfp_port_ctx *p) {
  if (!p) return SFP_TYPE_SFP28_10_25G_SR;
  uint32_t t = p->a0[m8472::kLengthOm3] == 30 ? SFP_TYPE_SFP28_10_25G_CSR : SFP_TYPE_SFP28_10_25G_SR;
  SFP_EVT(p, "Controller %d Port %d: Selected multi rate base_sfp_type:%d port:%d\n", SFP_CP(p), int(t), int(p->port));
  return t;
}

// Extended code 2 is settled from the module's length byte without looking at type. Otherwise the
// per-rate type is mapped to its multi type, and a type absent from the table comes back
// unchanged.
uint32_t sfp_get_base_xcvr_type_frm_sub_xcvr_type(sfp_port_ctx *p, uint8_t ext, uint32_t type) {
  if (ext == 2) return sfp_get_base_xcvr_type_from_reg(p);
  for (const cat::MultiRateRow &r : cat::kMultiRate)
    if (r.per_rate == type) return r.multi;
  if (p)
    SFP_EVT(p, "Controller %d Port %d: Multi rate SFP:%d ;Entry missing for sub xcvr_type inmulti rate table\n",
            SFP_CP(p), int(type));
  return type;
}

// The sign is tested before the cast, as a negative type would otherwise become a huge unsigned
// one.
uint32_t sfp_get_optics_speed(int32_t type) { return type < 0 ? 25000 : optics_speed(uint32_t(type)); }

// For an unknown type the result is -1 and the outputs are set to 0 rather than left alone. Each
// output pointer may be null.
int sfp_xcvr_get_code_id(uint32_t type, uint32_t *low, uint32_t *high, uint16_t *vc) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (low) *low = r ? r->low : 0;
    if (high) *high = r ? r->high : 0;
    if (vc) *vc = r ? r->vendor : 0;
    return r ? 0 : -1;
  });
}

// A negative itu in the row means the type has no channel and gives EINVAL. Otherwise the
// numbering runs backwards in single steps: itu 35 gives 62.
int sfp_xcvr_get_50Ghz_kq_itu_chan(uint32_t type, uint32_t *ch) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (!r || r->itu < 0 || !ch) return CERR_POSIX_EINVAL;
    *ch = static_cast<uint32_t>(97 - r->itu);
    return 0;
  });
}

// Neighbouring itu numbers lie two channels apart here, counting down: itu 35 gives 123 - 70 = 53
// and itu 61 gives 1. That fits sfp_xcvr_kq_channel_2_freq, where channel 53 is 193500. An itu
// above 61 would go below zero and wrap.
int sfp_xcvr_get_kq_itu_chan(uint32_t type, uint32_t *ch) {
  return hostos::c_entry([&]() -> int {
    TypeRow *r = first_row(type);
    if (!r || r->itu < 0 || !ch) return CERR_POSIX_EINVAL;
    *ch = static_cast<uint32_t>(123 - 2 * r->itu);
    return 0;
  });
}

int is_multi_rate_sfp(sfp_port_ctx *p) {
  if (!p) return 0;
  uint8_t b = 0;
  // A failed read is logged and counts as "not multi-rate", so classification goes on with the
  // plain type.
  if (sfp_access(p, 253, 1, 0, &b, 1) != 0) {
    SFP_ERR(p, "Controller %d Port %d: SFP Multi Rate Support : Read register error\n", SFP_CP(p));
    return 0;
  }
  if (b != 3) return 0;
  SFP_EVT(p, "Controller %d Port %d: Multi Rate Optics port %d\n", SFP_CP(p), int(p->port));
  return 1;
}

// Returns 0 even for a type without a row, in which case nothing is stored.
int sfp_xcvr_set_attribute_supported(uint32_t type, uint32_t value) {
  return hostos::c_entry([&]() -> int {
    if (TypeRow *r = first_row(type)) r->supported = value;
    return 0;
  });
}

// An unknown type reads as 0, the same as a known type that is not supported.
uint32_t sfp_xcvr_get_attribute_supported(uint32_t type) {
  return hostos::c_entry([&]() -> uint32_t {
    TypeRow *r = first_row(type);
    return r ? r->supported : 0;
  });
}

// Only the 1000BASE-T type installs the PHY access table. Other types return 0 and leave whatever
// phy_ops the port already has.
int sfp_xcvr_set_phy_access(sfp_port_ctx *p, uint32_t type) {
  if (!p) return CERR_POSIX_EINVAL;
  if (type == SFP_TYPE_1G_1000BASE_T) {
    p->phy_ops = &kestrum_phy_access;
    SFP_EVT(p, "Controller %d Port %d: Setting KESTRUM Phy access %p \n", SFP_CP(p),
            static_cast<const void *>(p->phy_ops));
  }
  return 0;
}

const char *sfp_xcvr_supported_to_str(uint32_t s) {
  switch (s) {
    case 0: return "Supported";
    case 1: return "Failed - EEPROM Data Error";
    case 2: return "Not Checked";
    case 3: return "Failed - Not SFP type";
    case 4: return "Failed - Not XFP type";
    case 6: return "Failed - Not QSFP+ type";
    case 9: return "Failed - Extended ID not 0x04";
    case 10: return "Failed - Unknown Xcvr type ";
    case 11: return "Failed - Unsupported Xcvr type";
    default: return "Unknown Status";
  }
}

uint32_t sfp_xcvr_check_digital_monitoring(const uint8_t *a0) { return a0 ? (a0[m8472::kDiagMonitoring] >> 6) & 1 : 0; }

const char *sfp_xcvr_pid_supported_to_str(uint32_t s) {
  static const char *const t[] = {"Supported", "Failed - PID check error", "Not Checked", "Not supported",
                                  "Not available"};
  // The bound must stay in step with the five strings above; s is unsigned, so one comparison is
  // enough.
  return s <= 4 ? t[s] : "Unknown Status";
}

int sfp_xcvr_check_a0_full_space_supported(sfp_port_ctx *p, const uint8_t *a0, const char *pid) {
  return hostos::c_entry_or<int>(0, 0, [&]() -> int {
    uint32_t st = 2, ty = 0;
    // Both tests are needed, because null data and a wrong identifier return 0 with a non-zero
    // status.
    return sfp_xcvr_check_supported(p, a0, &st, &ty, pid) == 0 && st == 0;
  });
}

// The support check runs first and rejects null data. The A2 answer then rests on bit 6 of the
// diagnostic byte, whereas sfp_xcvr_which_space_supported derives a2 from the kNoA2 flag.
int sfp_xcvr_check_a2_space_supported(sfp_port_ctx *p, const uint8_t *a0, const char *pid) {
  return sfp_xcvr_check_a0_full_space_supported(p, a0, pid) && sfp_xcvr_check_digital_monitoring(a0);
}

char *sfp_eeprom_space_supported_to_string(const sfp_spaces_supported *s, char *text, int32_t size) {
  if (!text || size <= 0) return text;
  if (!s)
    snprintf(text, static_cast<size_t>(size), "(null)");
  else
    snprintf(text, static_cast<size_t>(size), "{ half_a0=%d, full_a0=%d, a2=%d, dom=%d }", s->half_a0, s->full_a0,
             s->a2, s->dom);
  return text;
}

// Starts from the lower half of A0 and opens the rest only for status 0 and a type that was not
// guessed. type_defaulted describes the port's latest classification, so call this after
// classifying the same module. dom and a2 are independent: one comes from the module's diagnostic
// byte, the other from the type.
int sfp_xcvr_which_space_supported(sfp_port_ctx *p, const uint8_t *a0, uint32_t status, uint32_t type,
                                   sfp_spaces_supported *s) {
  if (!a0 || !s) return CERR_POSIX_EINVAL;
  *s = sfp_spaces_supported{1, 0, 0, 0};
  if (status == 0 && !(p && p->type_defaulted)) {
    s->dom = (a0[m8472::kDiagMonitoring] >> 6) & 1;
    s->full_a0 = 1;
    s->a2 = has_flag(type, cat::kNoA2) ? 0 : 1;
  }
  return 0;
}

int sfp_xcvr_which_space_supported2(sfp_port_ctx *p, const uint8_t *a0, sfp_spaces_supported *s, const char *pid) {
  return hostos::c_entry([&]() -> int {
    if (!a0 || !s) return CERR_POSIX_EINVAL;
    uint32_t st = 2, ty = kUnknown;
    int rc = sfp_xcvr_check_supported(p, a0, &st, &ty, pid);
    // Tested before rc because the early exits of the support check return 0 with the type still
    // unknown. On either error return *s is left unwritten.
    if (ty == kUnknown) return CERR_POSIX_EOPNOTSUPP;
    if (rc) return rc;
    sfp_xcvr_which_space_supported(p, a0, st, ty, s);
    return 0;
  });
}

// Blanks the parts of a combined image that the module may not be trusted with. The buffer must
// hold 512 bytes: A0 in the first 256, then two blocks of 128. A type flagged kNoA2 loses bytes
// 256 to 511; a guessed type loses 128 to 511. A non-zero status leaves the image as it is.
int sfp_xcvr_adjust_eeprom(sfp_port_ctx *p, uint8_t *eeprom, uint32_t status, uint32_t type) {
  uint32_t pn = p ? p->port : 0;
  if (!eeprom) return CERR_POSIX_EINVAL;
  if (status != 0) {
    SFP_EVT(p, "\n%s( port_num=%u ): sfp_XCVR_SUPPORTED_OK != type_supported\n", "adjust_eeprom_inline", pn);
    return 0;
  }
  sfp_spaces_supported s{};
  // Status is known to be 0 here, so only a guessed type, the kNoA2 flag or the diagnostic bit can
  // close a space.
  sfp_xcvr_which_space_supported(p, eeprom, 0, type, &s);
  // The status block needs both the A2 space and diagnostic monitoring, while the user block below
  // needs only A2.
  if (!s.a2 || !s.dom) {
    memset(eeprom + 256, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force status_info to all-0\n", "adjust_eeprom_inline", pn);
  }
  if (!s.a2) {
    memset(eeprom + 384, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force user_eeprom to all-0\n", "adjust_eeprom_inline", pn);
  }
  if (!s.full_a0) {
    memset(eeprom + 128, 0, 128);
    SFP_EVT(p, "\n%s( port_num=%u ): force a0_page1 to all-0\n", "adjust_eeprom_inline", pn);
  }
  return 0;
}

int sfp_xcvr_adjust_eeprom2(sfp_port_ctx *p, uint8_t *eeprom, const char *pid) {
  return hostos::c_entry([&]() -> int {
    if (!eeprom) return CERR_POSIX_EINVAL;
    uint32_t st = 2, ty = kUnknown;
    // The return value can be ignored because st carries the outcome to the next call.
    sfp_xcvr_check_supported(p, eeprom, &st, &ty, pid);
    return sfp_xcvr_adjust_eeprom(p, eeprom, st, ty);
  });
}

// ---- Conversions ----
namespace {
// Shared exit for inputs that would cause a division by zero: it logs the caller's name and gives
// 0 as the result.
uint32_t zero_input(const char *fn) {
  SFP_ERR(nullptr, "%s: zero input, result 0\n", fn);
  return 0;
}
}  // namespace

// Division drops the remainder: 1550049 becomes 31000, which converts back to 1550000.
uint32_t sfp_xcvr_wavelength_setpoint_from_wl(uint32_t wl) { return wl / 50; }
uint32_t sfp_xcvr_wl_from_wavelength_setpoint(uint32_t x) { return x * 50; }
uint32_t sfp_xcvr_waveLength_to_wl(uint32_t x) { return x * 50; }
uint32_t sfp_xcvr_wl_from_wavelength_error(uint32_t x) { return x * 5; }
uint32_t sfp_xcvr_wavelengthTolerance_to_wl(uint32_t x) { return x * 5; }

// The constant is the speed of light scaled one decimal digit too high, so adding 5 and dividing
// by 10 rounds the result. A wavelength of 1550000 pm gives 1934144, then 193414 GHz. Values below
// 699 make the quotient too large for 32 bits.
uint32_t sfp_xcvr_wl_to_freq(uint32_t wl) {
  if (!wl) return zero_input(__func__);
  return (static_cast<uint32_t>(2997924580000ULL / wl) + 5) / 10;
}

// Rounds to the nearest 10 pm: 193500 GHz gives 1549315, then 1549320.
uint32_t sfp_xcvr_freq_to_wl(uint32_t f) {
  if (!f) return zero_input(__func__);
  return ((static_cast<uint32_t>(299792458000ULL / f) + 5) / 10) * 10;
}

// Frequency falls by 50 GHz per channel: channel 1 is 196100 and channel 53 is 193500. Channel 0
// means none and gives 0. Channels above 3923 would wrap below zero.
uint32_t sfp_xcvr_kq_channel_2_freq(uint32_t ch) { return ch ? 196150 - 50 * ch : 0; }

uint32_t sfp_xcvr_kq_channel_2_wavelength(uint32_t ch) {
  uint32_t f = 196150 - 50 * ch;
  // Only channel 3923 makes f zero. Channel 0 passes and is computed from 196150, so callers that
  // treat 0 as "no channel" must test for it first.
  if (!f) return zero_input(__func__);
  return (static_cast<uint32_t>(2997924580000ULL / f) + 5) / 10;
}

// Channel 53 gives 1549315 and is rounded to 1549320, the same value sfp_xcvr_freq_to_wl returns
// for 193500.
uint32_t sfp_xcvr_kq_channel_2_optic_pm(uint32_t ch) {
  if (!ch) return zero_input(__func__);
  uint32_t w = sfp_xcvr_kq_channel_2_wavelength(ch);
  return ((w + 5) / 10) * 10;
}

uint32_t sfp_xcvr_get_chan_from_freq(uint32_t f, uint32_t first, uint32_t spacing) {
  // Comes before the subtraction, which would wrap for a frequency below the first channel. The 0
  // cannot be mistaken for a channel, since numbering starts at 1.
  if (f < first) return 0;
  if (!spacing) return zero_input(__func__);
  // Rounds down to the channel at or below f: with first 191300 and spacing 50, both 193500 and
  // 193540 give 45. Numbers rise with frequency here, opposite to sfp_xcvr_kq_channel_2_freq.
  return (f - first) / spacing + 1;
}

}  // extern "C"
