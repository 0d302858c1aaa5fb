// Card description text: which card the simulated platform layer reports.
//
// One directive per line, then words of the form key=value. '#' starts a comment. Numbers are decimal, 0x hex
// or 0-led octal; lists are comma-separated numbers; a port argument is a number or a range "first-last".
//
//   card   slot= nodeid= board_type= board_rev= valid= coherent= pd_reload= defer_ctrl_init= no_default_2x100=
//          delete_coalescing= pd_shmem_size= admin_evm= lane_display= verify_v2= fan_temp= fan_value= power_mw=
//          platform_fault= (the platform fault value at output 897,240)
//          port_offset=   (0-103: port_location_get names port p as p + offset, translate_slot_port reads it back)
//          controllers=   (count written into the output as it stands, 0-255; default highest ctrl + 1)
//   ctrl   <idx 0-15> start= ports= phys= threads= early_cfg= power_budget= flex= pol_factor= fec=
//          cages=sfp_plus,sfp_28,sfp_56,qsfp_28,qsfp_dd   an=<16 bytes as hex, e.g. 0a0b...>
//          pd_hw_type= pi_hw_type= (the controller's hardware types: controller words at 4 and 56,040)
//          (start and ports are bytes; start + ports above 104 is kept so that start-up can refuse it)
//   port   <ctrl> <port|first-last> speed= max_speed= speeds= alt_speeds= mode= bo= type= position= quad=
//          quad_speed= skip_intf= skip2= autoneg= skip_port= coherent_word= hwinfo_path= breakouts= deleted_modes= bo_modes= serdes=
//          fec_state= fec_report= led_state= hw_update=
//          run_speed= (card operation 26) cap3= cap5= cap9= (card operation 27: answer,speed for that query kind)
//          mode_count=
//          media_type_supported=
//          twox= twox_mode= (card operation 19 without / with its fourth argument 1)
//          config_mode= end_port= mode_refuse=
//          speed_hw_limited= (port operation 53) lane_attr= (port operation 28) reinit_speeds= (port operation 34)
//          pm_cfg_valid= (port operation 49) debug_dump_size= (the debug dump's size)
//          eeprom_len= (bytes an EEPROM read answers, at most 65536) skip_mirror= (card operation 5)
//   module <ctrl> <port|first-last> type= type_ext= speed= name= vendor= pn= sn= rev= unsupported= unknown=
//          breakouts=
//          kind=plain|sff8636|sff8472|cmis|cmis_coherent (the module memory behind the cage)
//          image=<file> (the memory image, a regular file: 256 or 640 bytes, SFF-8472 exactly 512 = A0h then A2h;
//          without it the kind's image builder makes one from vendor/pn/sn/rev) app=host,media,lanes,options (CMIS:
//          the first application) compliance= (SFF-8636 extended compliance byte, SFF-8472 10G code byte)
//   phy    <ctrl> <phy 0-31> ports=
//   rule   speed= slot= instance=    (interfaces of that speed are named on another slot/instance)
//   subif  <ctrl> <port>|be<bundle> <id 1-2147483647> vlan= inner= tpid=0x8100|0x88a8
//          (an L2 sub-interface of the NPU side: outer tag tpid/vlan, a second tag 0x8100/inner when inner= is given;
//          the ids are kept as written, 0-65535, for the VLAN agent to judge; at most 255 per port or bundle; a
//          bundle's after its bundle line, none on a bundle member)
//   bundle <ctrl> <id 1-65535> members=<port>,<port>...
//          (a bundle of the NPU side over declared ports of the controller, at most 64; a port in two bundles is
//          kept, for the VLAN agent to judge)
//   qos    <ctrl> <port> egress|ingress <policy name> shape=|police=<kbit/s>
//          (a QoS policy attached to a port: egress shapes its class-default, ingress polices it; the port need
//          not be declared, for the QoS agent to judge; one policy per port and direction)
//   bridge <name> <bd-id 1-16383> ports=<ctrl>/<port>[.<id>],...
//          (a bridge domain and its attachment circuits: a sub-interface a subif line above declares, or a declared
//          port as a whole, an L2 main port; at most 64 ports, each in one bridge)
//
// Every count and index is checked; a bad line gives "line N: reason" and the description is refused whole.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "hostos/rundir/rundir_internal.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/module/module.h"
#include "hostos/sim/card/card_internal.h"

namespace hostos_card {

// Text in the same format parse() reads. Adjacent literals join, so a piece that does not end in
// \n continues the same directive, as the module entries do. The order matters: ctrl comes before
// its ports, the bundle before the be1 sub-interface, and the subif lines before the bridge that
// names them. Moving one above what it refers to makes parse() refuse the whole text.
const char kDefaultCard[] =
    "# Default simulated card: one controller of 36 QSFP-DD cages. The first four hold a CMIS 400G DR4 and FR4, an\n"
    "# SFF-8636 QSFP28 100G LR4 and a coherent CMIS 400G ZR; a program that links the transceiver drivers (make run)\n"
    "# has them identified from their memory, the types below stand otherwise.\n"
    "card slot=0 board_type=0x3e8 board_rev=1 admin_evm=1 lane_display=1 pd_shmem_size=4096\n"
    "ctrl 0 start=0 ports=36 phys=2 cages=qsfp_28,qsfp_dd\n"
    "port 0 0-35 speed=400000000 speeds=100000000,400000000 breakouts=7,8,9,10,11,15 bo_modes=1\n"
    "phy 0 0 ports=0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17\n"
    "phy 0 1 ports=18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35\n"
    "module 0 0 kind=cmis app=17,28,0x84,1 type=195 speed=400000000 name=QSFPDD-400G-DR4 "
    "vendor=SIMOPTICS pn=SIM-400G-DR4 sn=SIM0000 rev=A breakouts=8,9\n"
    "module 0 1 kind=cmis type=194 speed=400000000 name=QSFPDD-400G-FR4 vendor=SIMOPTICS "
    "pn=SIM-400G-FR4 sn=SIM0001 rev=A\n"
    "module 0 2 kind=sff8636 type=3 speed=100000000 name=QSFP28-100G-LR4 vendor=SIMOPTICS "
    "pn=SIM-100G-LR4 sn=SIM0002 rev=A\n"
    "module 0 3 kind=cmis_coherent app=17,62,0x81,1 type=207 speed=400000000 "
    "name=QSFPDD-400G-ZR vendor=SIMOPTICS pn=SIM-400G-ZR sn=SIM0003 rev=B\n"
    "# NPU side: L2 sub-interfaces and their VLAN encapsulations, which the VLAN agent programs (make run shows "
    "them).\n"
    "subif 0 0 100 vlan=100\n"
    "subif 0 0 200 vlan=200\n"
    "subif 0 1 300 vlan=300 inner=30\n"
    "subif 0 2 400 vlan=400 tpid=0x88a8 inner=40\n"
    "# A bundle of ports 4 and 5 with an L2 sub-interface.\n"
    "bundle 0 1 members=4,5\n"
    "subif 0 be1 500 vlan=500\n"
    "# NPU side: a bridge domain over two of those sub-interfaces and a whole port, which the L2 forwarding "
    "libraries\n"
    "# program (make run shows it).\n"
    "bridge lan 10 ports=0/0.200,0/2.400,0/6\n"
    "# Policies the QoS agent attaches: port 0's traffic out shaped to 10 Gbit/s, port 1's traffic in policed at 1 "
    "Gbit/s.\n"
    "qos 0 0 egress wan-out shape=10000000\n"
    "qos 0 1 ingress lan-in police=1000000\n";

// An explicit controllers= wins even when it disagrees with the declared controllers; a negative
// stored value stands for "not given". Otherwise the answer is the highest declared index plus
// one, not a tally, so gaps count: controllers 0 and 3 give 4.
uint32_t CardDesc::num_controllers(bool boards) const {
  if (controllers >= 0) return static_cast<uint32_t>(controllers);
  uint32_t n = 0;
  // With boards false, a controller flagged board cannot raise the result, but one below a higher
  // plain controller is still covered by it. Controller 0 plain and 1 a board gives 1 without
  // boards and 2 with them.
  for (uint32_t i = 0; i < OPTICS_PD_MAX_CTRLS; ++i)
    if (ctrl[i].used && (boards || !ctrl[i].board)) n = i + 1;
  return n;
}

// Takes a pointer to one of PortDesc's bool members, so one scan serves the has_ queries below. It
// does not test used, because the port directive marks the port used in the same pass that sets
// such a flag.
bool CardDesc::any_port(bool PortDesc::*flag) const {
  for (const CtrlDesc &c : ctrl)
    for (const PortDesc &p : c.port)
      if (p.*flag) return true;
  return false;
}

// These answer whether a port line gave the key at all, not what it was set to, so quad_speed=0
// still counts as given.
bool CardDesc::has_quad_speed() const { return any_port(&PortDesc::quad_speed_set); }
bool CardDesc::has_run_speed() const { return any_port(&PortDesc::run_speed_set); }
bool CardDesc::has_caps() const { return any_port(&PortDesc::cap_set); }
bool CardDesc::has_mode_count() const { return any_port(&PortDesc::mode_count_set); }
bool CardDesc::has_media_type_supported() const { return any_port(&PortDesc::media_type_supported_set); }
bool CardDesc::has_skip_mirror() const { return any_port(&PortDesc::skip_mirror_set); }
bool CardDesc::has_twox() const { return any_port(&PortDesc::twox_set); }
bool CardDesc::has_config_mode() const { return any_port(&PortDesc::config_mode_set); }
// There is no set flag for quad, so the value itself decides: a port with quad=0 looks the same as
// one without the key.
bool CardDesc::has_quads() const {
  for (const CtrlDesc &c : ctrl)
    for (const PortDesc &p : c.port)
      if (p.used && p.quad != 0) return true;
  return false;
}

namespace {

// A port's longest EEPROM read (eeprom_len=).
constexpr uint32_t kMaxEepromLen = 65536;

// One key=value word, split at its first '=', so the value may itself contain '='.
struct Word {
  std::string key, value;
};

// Accepts a whole token as a number from 0 to max and leaves out untouched on failure. Signs are
// refused up front because strtoull would take "-1" and wrap it to a huge value.
bool parse_num(const std::string &s, uint64_t max, uint64_t &out) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s.size() > 24) return false;
  // strtoull sets errno on overflow but does not clear it on success, so a stale value from an
  // earlier call would make a good number look bad.
  errno = 0;
  char *end = nullptr;
  // Base 0 chooses the radix from the prefix: "0x10" is 16, "010" is 8 and "10" is 10. "08" stops
  // at the 8, which is no octal digit, and is refused because end is not at the terminator.
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end == s.c_str() || *end != '\0' || v > max) return false;
  out = v;
  return true;
}

// Reads comma-separated numbers, at most 256 of them, each up to max. An empty string is a valid
// empty list, but an empty item is not, so "1,,2" is refused. After a failure out may hold the
// items read so far. Max must fit 32 bits, since the items are narrowed.
bool parse_list(const std::string &s, uint64_t max, std::vector<uint32_t> &out) {
  out.clear();
  if (s.empty()) return true;
  size_t pos = 0;
  // The comparison includes s.size() so that a trailing comma is seen: for "1," pos becomes 2, the
  // item is empty and parse_num refuses it. With a plain less-than the comma would be dropped
  // quietly.
  while (pos <= s.size()) {
    size_t comma = s.find(',', pos);
    std::string item = s.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    uint64_t v;
    if (!parse_num(item, max, v)) return false;
    if (out.size() >= 256) return false;
    out.push_back(static_cast<uint32_t>(v));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

// Reads "5" as first = last = 5 and "0-35" as both ends inclusive. The limit is exclusive and must
// be at least 1, as limit - 1 is the highest value accepted. Reversed ranges such as "7-3" and
// open ones such as "-3" or "3-" are refused, and first and last are written only on success.
bool parse_range(const std::string &s, uint32_t limit, uint32_t &first, uint32_t &last) {
  size_t dash = s.find('-');
  uint64_t a, b;
  if (dash == std::string::npos) {
    if (!parse_num(s, limit - 1, a)) return false;
    first = last = static_cast<uint32_t>(a);
    return true;
  }
  if (!parse_num(s.substr(0, dash), limit - 1, a) || !parse_num(s.substr(dash + 1), limit - 1, b) || b < a)
    return false;
  first = static_cast<uint32_t>(a);
  last = static_cast<uint32_t>(b);
  return true;
}

// Needs exactly two digits per byte, with no prefix or separators, in either case. Bytes ahead of
// a bad digit are already written when it returns false, so the caller must drop the result.
bool parse_hex_bytes(const std::string &s, uint8_t *out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nib(s[2 * i]), lo = nib(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit is the high half: "3e" gives 3 << 4 | 14 = 62.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Applies one line at a time to the description it was given. Directives check against what
// earlier lines stored, so order matters, and a line that fails may already have changed d_. The
// owner therefore has to discard the description after the first false.
class LineParser {
 public:
  LineParser(CardDesc &d, std::string &err) : d_(d), err_(err) {}

  // Splits the line into words and hands them to the directive's method. There is no quoting, so a
  // value cannot hold a space or a '#': the '#' ends the word and starts a comment even in the
  // middle of it. '\r' counts as a blank, which lets text with CRLF line ends through.
  bool line(size_t no, std::string_view text) {
    no_ = no;
    std::vector<std::string> toks;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
      // Stops at the comment before it becomes words, so the printable check below does not apply
      // to comment text.
      if (i >= text.size() || text[i] == '#') break;
      size_t j = i;
      while (j < text.size() && text[j] != ' ' && text[j] != '\t' && text[j] != '\r' && text[j] != '#') ++j;
      toks.emplace_back(text.substr(i, j - i));
      i = j;
    }
    // Blank and comment lines succeed without touching the description.
    if (toks.empty()) return true;
    for (const auto &t : toks)
      for (unsigned char c : t)
        if (c < 0x20 || c > 0x7e) return fail("unprintable character");
    const std::string &dir = toks[0];
    if (dir == "card") return card(toks);
    if (dir == "ctrl") return ctrl(toks);
    if (dir == "port") return port(toks);
    if (dir == "module") return module(toks);
    if (dir == "phy") return phy(toks);
    if (dir == "rule") return rule(toks);
    if (dir == "subif") return subif(toks);
    if (dir == "qos") return qos(toks);
    if (dir == "bundle") return bundle(toks);
    if (dir == "bridge") return bridge(toks);
    // User text in messages is cut, here to 32 characters, so a long bad word cannot flood the
    // error.
    return fail("unknown directive '" + dir.substr(0, 32) + "'");
  }

 private:
  // Returns false so that callers can report and leave in one statement. A second call would
  // overwrite the first reason, so methods return as soon as one fails.
  bool fail(const std::string &why) {
    err_ = "line " + std::to_string(no_) + ": " + why;
    return false;
  }

  // Splits key=value words from position `from`.
  bool words(const std::vector<std::string> &toks, size_t from, std::vector<Word> &out) {
    for (size_t i = from; i < toks.size(); ++i) {
      size_t eq = toks[i].find('=');
      // An empty key is refused here, but an empty value passes and is left to the key's own
      // reader: "speed=" fails as a number, while "speeds=" is an empty list.
      if (eq == std::string::npos || eq == 0) return fail("expected key=value, got '" + toks[i].substr(0, 32) + "'");
      // Words keep their order and repeats are kept, so for a plain value given twice on a line
      // the last one wins.
      out.push_back({toks[i].substr(0, eq), toks[i].substr(eq + 1)});
    }
    return true;
  }

  // Reads into a 64-bit value first so the range test happens before narrowing. Max must not
  // exceed 0xffffffff, or the cast would lose bits. On failure out keeps its old value.
  bool num(const Word &w, uint64_t max, uint32_t &out) {
    uint64_t v;
    if (!parse_num(w.value, max, v)) return fail("bad value for " + w.key + " (0.." + std::to_string(max) + ")");
    out = static_cast<uint32_t>(v);
    return true;
  }
  // Goes through a 32-bit temporary because num() writes a uint32_t; the 255 limit makes the
  // narrowing exact.
  bool num8(const Word &w, uint8_t &out) {
    uint32_t v;
    if (!num(w, 255, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
  }
  bool list(const Word &w, uint64_t max, std::vector<uint32_t> &out) {
    if (!parse_list(w.value, max, out)) return fail("bad list for " + w.key);
    return true;
  }
  // Sets an upper length only, so "name=" stores an empty string.
  bool text(const Word &w, size_t max, std::string &out) {
    if (w.value.size() > max) return fail(w.key + " longer than " + std::to_string(max) + " characters");
    out = w.value;
    return true;
  }
  // Gives callers the false they need for ok, with the message already set.
  bool unknown(const Word &w) { return fail("unknown key '" + w.key.substr(0, 32) + "'"); }

  // Writes straight into the description, so several card lines add up and a key repeated later
  // replaces the earlier value. Keys that are not given keep CardDesc's defaults.
  bool card(const std::vector<std::string> &toks) {
    std::vector<Word> ws;
    if (!words(toks, 1, ws)) return false;
    // The maximum passed with each key is its whole check: 1 for switches, 103 for port_offset,
    // and 64 << 20 = 67108864 for pd_shmem_size.
    for (const auto &w : ws) {
      bool ok;
      if (w.key == "slot") ok = num(w, 0xffffffffu, d_.slot);
      else if (w.key == "nodeid") ok = num(w, 0xffffffffu, d_.nodeid);
      else if (w.key == "board_type") ok = num(w, 0xffffffffu, d_.board_type);
      else if (w.key == "board_rev") ok = num(w, 0xffffffffu, d_.board_rev);
      else if (w.key == "valid") ok = num(w, 1, d_.valid);
      else if (w.key == "coherent") ok = num(w, 1, d_.coherent);
      else if (w.key == "pd_reload") ok = num(w, 0xffffffffu, d_.pd_reload);
      else if (w.key == "defer_ctrl_init") ok = num(w, 0xffffffffu, d_.defer_ctrl_init);
      else if (w.key == "no_default_2x100") ok = num(w, 0xffffffffu, d_.no_default_2x100);
      else if (w.key == "platform_fault") ok = num(w, 0xffffffffu, d_.platform_fault);
      else if (w.key == "hw_type_gen") ok = num(w, 0xffffffffu, d_.hw_type_gen);
      else if (w.key == "lc_eid_by_name") ok = num(w, 0xffffffffu, d_.lc_eid_by_name);
      else if (w.key == "port_speed_cap") ok = num(w, 0xffffffffu, d_.port_speed_cap);
      else if (w.key == "bandwidth_check") ok = num(w, 0xffffffffu, d_.bandwidth_check);
      else if (w.key == "serdes_sharing") ok = num(w, 0xffffffffu, d_.serdes_sharing);
      else if (w.key == "non_strict_400g") ok = num(w, 0xffffffffu, d_.non_strict_400g);
      else if (w.key == "pending_breakout") ok = num(w, 0xffffffffu, d_.pending_breakout);
      else if (w.key == "port_mode_sync_wait") ok = num(w, 0xffffffffu, d_.port_mode_sync_wait);
      else if (w.key == "delete_coalescing") ok = num(w, 255, d_.delete_coalescing);
      else if (w.key == "pd_shmem_size") ok = num(w, 64u << 20, d_.pd_shmem_size);
      else if (w.key == "admin_evm") ok = num(w, 1, d_.admin_evm);
      else if (w.key == "lane_display") ok = num(w, 1, d_.lane_display);
      else if (w.key == "verify_v2") ok = num(w, 1, d_.verify_v2);
      else if (w.key == "fan_temp") ok = num(w, 0xffffffffu, d_.fan_temp);
      else if (w.key == "fan_value") ok = num8(w, d_.fan_value);
      else if (w.key == "power_mw") ok = num(w, 1, d_.power_mw);
      else if (w.key == "port_offset") ok = num(w, 103, d_.port_offset);
      else if (w.key == "controllers") {
        // Goes through an unsigned temporary because the field is signed, its negative values
        // meaning "not given". That keeps controllers=0, a real count of zero, distinct from
        // leaving the key out.
        uint32_t v;
        ok = num(w, 255, v);
        if (ok) d_.controllers = static_cast<int>(v);
      } else
        ok = unknown(w);
      if (!ok) return false;
    }
    return true;
  }

  // Reads the controller index from word `at`, testing the word count first so a short line gives
  // a message instead of an out-of-range access. The ctrl directive passes must_exist false
  // because it is the one that declares; the other callers need a ctrl line above.
  bool ctrl_index(const std::vector<std::string> &toks, size_t at, uint32_t &idx, bool must_exist) {
    uint64_t v;
    if (toks.size() <= at || !parse_num(toks[at], OPTICS_PD_MAX_CTRLS - 1, v))
      return fail("controller index 0.." + std::to_string(OPTICS_PD_MAX_CTRLS - 1) + " expected");
    idx = static_cast<uint32_t>(v);
    if (must_exist && !d_.ctrl[idx].used) return fail("controller " + std::to_string(idx) + " not declared");
    return true;
  }

  // A line with just the index is enough to declare a controller. A second line for the same index
  // changes the keys it names and keeps the rest.
  bool ctrl(const std::vector<std::string> &toks) {
    uint32_t idx;
    if (!ctrl_index(toks, 1, idx, false)) return false;
    CtrlDesc &c = d_.ctrl[idx];
    c.used = true;
    std::vector<Word> ws;
    if (!words(toks, 2, ws)) return false;
    for (const auto &w : ws) {
      bool ok;
      if (w.key == "start") ok = num(w, 255, c.start);
      else if (w.key == "ports") ok = num(w, 255, c.count);
      else if (w.key == "phys") ok = num(w, 255, c.phys);
      else if (w.key == "threads") ok = num(w, 1, c.threads);
      else if (w.key == "early_cfg") ok = num(w, 1, c.early_cfg);
      else if (w.key == "power_budget") ok = num(w, 1, c.power_budget);
      else if (w.key == "flex") ok = num(w, 1, c.flex);
      else if (w.key == "board") ok = num(w, 1, c.board);
      else if (w.key == "pol_factor") ok = num8(w, c.pol_factor);
      else if (w.key == "fec") ok = num(w, 0xffffffffu, c.fec_enable);
      else if (w.key == "pd_hw_type") ok = num(w, 0xffffffffu, c.pd_hw_type);
      else if (w.key == "pi_hw_type") ok = num(w, 0xffffffffu, c.pi_hw_type);
      else if (w.key == "an") {
        ok = parse_hex_bytes(w.value, c.an_info, sizeof c.an_info);
        // parse_hex_bytes() reports no reason of its own, so the message has to be set here;
        // falling through to the common check would return false with no text in err_.
        if (!ok) return fail("an takes 16 bytes as 32 hex digits");
      } else if (w.key == "cages") {
        // The position in this table is the index into c.cages, so the order must match what
        // readers of that array expect. "qsfp_28,qsfp_dd" sets entries 3 and 4.
        static const char *const kinds[5] = {"sfp_plus", "sfp_28", "sfp_56", "qsfp_28", "qsfp_dd"};
        // Clearing first makes cages= replace the set from an earlier line rather than add to it.
        memset(c.cages, 0, sizeof c.cages);
        ok = true;
        size_t pos = 0;
        // Runs once even for an empty value, so "cages=" is refused as an unknown kind instead of
        // clearing the set.
        while (ok && pos <= w.value.size()) {
          size_t comma = w.value.find(',', pos);
          std::string item = w.value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
          bool found = false;
          for (int k = 0; k < 5; ++k)
            if (item == kinds[k]) c.cages[k] = 1, found = true;
          if (!found) return fail("unknown cage kind '" + item.substr(0, 32) + "'");
          if (comma == std::string::npos) break;
          pos = comma + 1;
        }
      } else
        ok = unknown(w);
      if (!ok) return false;
    }
    return true;
  }

  // Shared reading of "<ctrl> <port|range>" for port, module, sub-interface and policy lines. It
  // checks that the controller is declared but not the ports, since port and module lines are what
  // declare them. Callers that need a single port compare first with last.
  bool port_args(const std::vector<std::string> &toks, uint32_t &ci, uint32_t &first, uint32_t &last) {
    if (!ctrl_index(toks, 1, ci, true)) return false;
    if (toks.size() < 3 || !parse_range(toks[2], OPTICS_PD_MAX_PORTS, first, last))
      return fail("port number or range 0.." + std::to_string(OPTICS_PD_MAX_PORTS - 1) + " expected");
    return true;
  }

  // Works in two passes: the words are read into t, then the named keys are copied to each port of
  // the range. Fields the line does not name keep what earlier lines gave them, so "port 0 0-35
  // speed=..." can be followed by "port 0 3 quad=2" without losing port 3's speed.
  bool port(const std::vector<std::string> &toks) {
    uint32_t ci, first, last;
    if (!port_args(toks, ci, first, last)) return false;
    std::vector<Word> ws;
    if (!words(toks, 3, ws)) return false;
    // Parse once into a template and apply it to the range, so a bad word changes nothing.
    PortDesc t;
    // Remembers which keys were given. Copying the whole template instead would reset a port's
    // other fields to their defaults.
    std::vector<std::pair<std::string, int>> set;
    for (const auto &w : ws) {
      bool ok;
      if (w.key == "speed") ok = num(w, 0xffffffffu, t.nominal_speed);
      else if (w.key == "max_speed") ok = num(w, 0xffffffffu, t.max_speed);
      else if (w.key == "speeds") ok = list(w, 0xffffffffu, t.speeds);
      else if (w.key == "alt_speeds") ok = list(w, 0xffffffffu, t.alt_speeds);
      else if (w.key == "mode") ok = num(w, 0xffffffffu, t.port_mode);
      else if (w.key == "bo") ok = num(w, 0xffffffffu, t.default_bo);
      else if (w.key == "type") ok = num(w, 0xffffffffu, t.pd_port_type);
      else if (w.key == "position") ok = num(w, 0xffffffffu, t.position), t.position_set = true;
      else if (w.key == "quad") ok = num(w, 0xffffffffu, t.quad);
      else if (w.key == "quad_speed") ok = num(w, 0xffffffffu, t.quad_speed), t.quad_speed_set = true;
      else if (w.key == "run_speed") ok = num(w, 0xffffffffu, t.run_speed), t.run_speed_set = true;
      else if (w.key == "cap3" || w.key == "cap5" || w.key == "cap9") {
        // Each of these keys carries a pair, stored in its own row: cap5=1,100000000 sets
        // cap[1][0] to 1 and cap[1][1] to 100000000. Fewer or more than two numbers are refused.
        std::vector<uint32_t> v;
        if (!list(w, 0xffffffffu, v)) return false;
        if (v.size() != 2) return fail(w.key + " takes answer,speed");
        const int k = w.key == "cap3" ? 0 : w.key == "cap5" ? 1 : 2;
        t.cap[k][0] = v[0];
        t.cap[k][1] = v[1];
        // One flag covers all three rows, so giving cap3 alone also marks the port as having caps,
        // with rows 1 and 2 left at their earlier values.
        t.cap_set = ok = true;
      } else if (w.key == "skip_intf") ok = num8(w, t.skip_intf_create);
      else if (w.key == "skip2") ok = num8(w, t.skip2);
      else if (w.key == "autoneg") ok = num8(w, t.default_autoneg);
      else if (w.key == "skip_port") ok = num8(w, t.pd_skip_port);
      else if (w.key == "coherent_word") ok = num(w, 0xffffffffu, t.coherent_word);
      else if (w.key == "hwinfo_path") ok = num8(w, t.hw_info_path);
      else if (w.key == "breakouts") ok = list(w, 255, t.breakouts);
      else if (w.key == "deleted_modes") ok = list(w, 255, t.deleted_modes);
      else if (w.key == "bo_modes") ok = list(w, 255, t.bo_modes);
      else if (w.key == "serdes") ok = list(w, OPTICS_PD_MAX_PORTS - 1, t.serdes_share);
      else if (w.key == "mode_count") ok = num(w, 0xffffffffu, t.mode_count), t.mode_count_set = true;
      else if (w.key == "media_type_supported")
        ok = num(w, 1, t.media_type_supported), t.media_type_supported_set = true;
      else if (w.key == "fec_state") ok = num(w, 1, t.fec_state), t.fec_state_set = true;
      else if (w.key == "fec_report") ok = num(w, 1, t.fec_report), t.fec_report_set = true;
      else if (w.key == "led_state") ok = num(w, 0xffffffffu, t.led_state), t.led_state_set = true;
      else if (w.key == "hw_update") ok = num8(w, t.hw_update);
      else if (w.key == "twox") ok = num(w, 0xffffffffu, t.twox), t.twox_set = true;
      else if (w.key == "twox_mode") ok = num(w, 0xffffffffu, t.twox_mode), t.twox_set = true;
      else if (w.key == "config_mode") ok = num(w, 1, t.config_mode), t.config_mode_set = true;
      else if (w.key == "end_port") ok = num(w, 0xffffffffu, t.end_port), t.end_port_set = true;
      else if (w.key == "mode_refuse") ok = list(w, 255, t.mode_refuse);
      else if (w.key == "speed_hw_limited") ok = num(w, 1, t.hw_limited);
      else if (w.key == "pm_cfg_valid") ok = num(w, 1, t.pm_cfg_valid);
      else if (w.key == "debug_dump_size") ok = num(w, 0xffffffffu, t.debug_dump_size);
      else if (w.key == "lane_attr") ok = num8(w, t.lane_attr), t.lane_attr_set = true;
      else if (w.key == "eeprom_len") ok = num(w, kMaxEepromLen, t.eeprom_len);
      else if (w.key == "skip_mirror") ok = num8(w, t.skip_mirror), t.skip_mirror_set = true;
      else if (w.key == "reinit_speeds") ok = list(w, 0xffffffffu, t.reinit_speeds), t.reinit_speeds_set = true;
      else
        ok = unknown(w);
      // Several branches above raise their _set flag even when the number was bad. That has no
      // effect, because this return drops the template before anything is copied.
      if (!ok) return false;
      set.emplace_back(w.key, 0);
    }
    // last is below OPTICS_PD_MAX_PORTS, so the inclusive loop stays inside the port array and p
    // cannot wrap.
    for (uint32_t p = first; p <= last; ++p) {
      PortDesc &pd = d_.ctrl[ci].port[p];
      // Set outside the key loop, so a port line without any key still declares its ports.
      pd.used = true;
      // This chain has to mirror the one above. A key accepted there but left out here would be
      // parsed without complaint and then have no effect, and a _set flag left out would hide a
      // value that was given.
      for (const auto &k : set) {
        const std::string &key = k.first;
        if (key == "speed") pd.nominal_speed = t.nominal_speed;
        else if (key == "max_speed") pd.max_speed = t.max_speed;
        else if (key == "speeds") pd.speeds = t.speeds;
        else if (key == "alt_speeds") pd.alt_speeds = t.alt_speeds;
        else if (key == "mode") pd.port_mode = t.port_mode;
        else if (key == "bo") pd.default_bo = t.default_bo;
        else if (key == "type") pd.pd_port_type = t.pd_port_type;
        else if (key == "position") pd.position = t.position, pd.position_set = true;
        else if (key == "quad") pd.quad = t.quad;
        else if (key == "quad_speed") pd.quad_speed = t.quad_speed, pd.quad_speed_set = true;
        else if (key == "run_speed") pd.run_speed = t.run_speed, pd.run_speed_set = true;
        else if (key == "cap3" || key == "cap5" || key == "cap9") {
          // The same key-to-row mapping as in the first pass; the two must change together.
          const int k = key == "cap3" ? 0 : key == "cap5" ? 1 : 2;
          pd.cap[k][0] = t.cap[k][0];
          pd.cap[k][1] = t.cap[k][1];
          pd.cap_set = true;
        }
        else if (key == "media_type_supported")
          pd.media_type_supported = t.media_type_supported, pd.media_type_supported_set = true;
        else if (key == "skip_intf") pd.skip_intf_create = t.skip_intf_create;
        else if (key == "skip2") pd.skip2 = t.skip2;
        else if (key == "autoneg") pd.default_autoneg = t.default_autoneg;
        else if (key == "skip_port") pd.pd_skip_port = t.pd_skip_port;
        else if (key == "coherent_word") pd.coherent_word = t.coherent_word;
        else if (key == "hwinfo_path") pd.hw_info_path = t.hw_info_path;
        else if (key == "breakouts") pd.breakouts = t.breakouts;
        else if (key == "deleted_modes") pd.deleted_modes = t.deleted_modes;
        else if (key == "bo_modes") pd.bo_modes = t.bo_modes;
        else if (key == "serdes") pd.serdes_share = t.serdes_share;
        else if (key == "mode_count") pd.mode_count = t.mode_count, pd.mode_count_set = true;
        else if (key == "fec_state") pd.fec_state = t.fec_state, pd.fec_state_set = true;
        else if (key == "fec_report") pd.fec_report = t.fec_report, pd.fec_report_set = true;
        else if (key == "led_state") pd.led_state = t.led_state, pd.led_state_set = true;
        else if (key == "hw_update") pd.hw_update = t.hw_update;
        else if (key == "twox") pd.twox = t.twox, pd.twox_set = true;
        else if (key == "twox_mode") pd.twox_mode = t.twox_mode, pd.twox_set = true;
        else if (key == "config_mode") pd.config_mode = t.config_mode, pd.config_mode_set = true;
        else if (key == "end_port") pd.end_port = t.end_port, pd.end_port_set = true;
        else if (key == "mode_refuse") pd.mode_refuse = t.mode_refuse;
        else if (key == "speed_hw_limited") pd.hw_limited = t.hw_limited;
        else if (key == "pm_cfg_valid") pd.pm_cfg_valid = t.pm_cfg_valid;
        else if (key == "debug_dump_size") pd.debug_dump_size = t.debug_dump_size;
        else if (key == "lane_attr") pd.lane_attr = t.lane_attr, pd.lane_attr_set = true;
        else if (key == "eeprom_len") pd.eeprom_len = t.eeprom_len;
        else if (key == "skip_mirror") pd.skip_mirror = t.skip_mirror, pd.skip_mirror_set = true;
        else if (key == "reinit_speeds") pd.reinit_speeds = t.reinit_speeds, pd.reinit_speeds_set = true;
      }
    }
    return true;
  }

  // Builds one module and stores a copy in each port of the range. Unlike a port line, it replaces
  // the port's whole module, so keys from an earlier module line do not carry over.
  bool module(const std::vector<std::string> &toks) {
    uint32_t ci, first, last;
    if (!port_args(toks, ci, first, last)) return false;
    std::vector<Word> ws;
    if (!words(toks, 3, ws)) return false;
    ModuleDesc m;
    m.present = true;
    // The text limits, 16 characters for vendor, pn and sn and 2 for rev, are the widths these
    // fields have in SFF-8636 and CMIS memory. type_ext and first_party are two spellings of the
    // same field.
    for (const auto &w : ws) {
      bool ok;
      uint32_t flag = 0;
      if (w.key == "type") ok = num(w, 0xffffffffu, m.type);
      else if (w.key == "type_ext" || w.key == "first_party") ok = num(w, 0xffffffffu, m.type_ext);
      else if (w.key == "speed") ok = num(w, 0xffffffffu, m.speed);
      else if (w.key == "name") ok = text(w, 63, m.name);
      else if (w.key == "vendor") ok = text(w, 16, m.vendor);
      else if (w.key == "pn") ok = text(w, 16, m.pn);
      else if (w.key == "sn") ok = text(w, 16, m.sn);
      else if (w.key == "rev") ok = text(w, 2, m.rev);
      else if (w.key == "unsupported") ok = num(w, 1, flag), m.unsupported = flag != 0;
      else if (w.key == "unknown") ok = num(w, 1, flag), m.unknown = flag != 0;
      else if (w.key == "breakouts") ok = list(w, 255, m.breakouts);
      else if (w.key == "kind") ok = module_kind(w, m.kind);
      else if (w.key == "image") ok = image(w, m.image);
      else if (w.key == "app") ok = app(w, m);
      else if (w.key == "compliance") ok = num8(w, m.compliance), m.compliance_set = true;
      else
        ok = unknown(w);
      if (!ok) return false;
    }
    // Has to wait until the words are all read, because the right image size depends on kind=,
    // which may come after image= on the line.
    if (!image_fits(m)) return false;
    // A plain module has no memory kind that could carry an image, so giving one turns it into
    // SFF-8636.
    if (!m.image.empty() && m.kind == HOSTOS_CARD_KIND_PLAIN) m.kind = HOSTOS_CARD_KIND_SFF8636;
    for (uint32_t p = first; p <= last; ++p) {
      // A module line also declares its ports, so no port line is needed before sub-interfaces or
      // bridges use them.
      d_.ctrl[ci].port[p].used = true;
      d_.ctrl[ci].port[p].module = m;
    }
    return true;
  }

  // Matches the name exactly, in lower case, and leaves out alone when nothing matches.
  bool module_kind(const Word &w, uint32_t &out) {
    static const struct {
      const char *name;
      uint32_t kind;
    } kKinds[] = {{"plain", HOSTOS_CARD_KIND_PLAIN},
                  {"sff8636", HOSTOS_CARD_KIND_SFF8636},
                  {"sff8472", HOSTOS_CARD_KIND_SFF8472},
                  {"cmis", HOSTOS_CARD_KIND_CMIS},
                  {"cmis_coherent", HOSTOS_CARD_KIND_CMIS_COHERENT}};
    for (const auto &k : kKinds)
      if (w.value == k.name) {
        out = k.kind;
        return true;
      }
    return fail("unknown module kind '" + w.value.substr(0, 32) + "'");
  }

  // The image file is read whole here, through the checked reader (a FIFO or device named instead is refused,
  // never waited on), so a missing, odd or oversized file refuses the description at its line.
  bool image(const Word &w, std::vector<uint8_t> &out) {
    std::string bytes;
    const int rc = hostos::rundir::read_regular_file(w.value.c_str(), kMaxImage, bytes);
    const std::string name = "image '" + w.value.substr(0, 64) + "'";
    // The reader reports errno values. The oversize case gets its own message so that it can name
    // the limit.
    if (rc == EFBIG) return fail(name + " longer than " + std::to_string(kMaxImage) + " bytes");
    if (rc != 0) return fail("cannot read " + name + ": " + hostos::rundir::read_error_text(rc));
    // An empty file must be refused here: later checks take an empty image vector to mean that no
    // image was given, and would build the memory from the kind instead.
    if (bytes.empty()) return fail("cannot read " + name + ": empty file");
    out.assign(bytes.begin(), bytes.end());
    return true;
  }

  // A memory image fills the module's memory whole: a short one would leave the module unbuilt, silently.
  bool image_fits(const ModuleDesc &m) {
    // No image= on the line; there is nothing to measure.
    if (m.image.empty()) return true;
    const size_t n = m.image.size();
    // Two 256-byte pages, A0h and A2h, are needed together. fail() returns false, so the || yields
    // true for the right size and otherwise sets the message and yields false.
    if (m.kind == HOSTOS_CARD_KIND_SFF8472)
      return n == 2 * 256 || fail("an SFF-8472 image is 512 bytes (A0h then A2h), not " + std::to_string(n));
    // The kind does not matter beyond SFF-8472, so a 512-byte image is refused for SFF-8636 and
    // CMIS alike.
    if (n == 256 || n == HOSTOS_MODULE_IMAGE_SIZE) return true;
    return fail("a module memory image is 256 or " + std::to_string(HOSTOS_MODULE_IMAGE_SIZE) + " bytes, not " +
                std::to_string(n));
  }

  // Takes exactly four numbers of 0 to 255, so the narrowing is exact: app=17,28,0x84,1 stores 17,
  // 28, 132, 1. Nothing is stored when the list is bad.
  bool app(const Word &w, ModuleDesc &m) {
    std::vector<uint32_t> v;
    if (!list(w, 255, v)) return false;
    if (v.size() != 4) return fail("app needs host,media,lanes,options");
    for (size_t i = 0; i < 4; ++i) m.app[i] = static_cast<uint8_t>(v[i]);
    m.app_set = true;
    return true;
  }

  // Largest file the image reader takes in. It must not drop below HOSTOS_MODULE_IMAGE_SIZE, or a
  // full image would be refused as too long before image_fits() could accept it.
  static constexpr size_t kMaxImage = 640;
  // Bridge-domain ids stay below the simulated system's bridge-domain count (its max_bd_system).
  static constexpr uint64_t kBridgeIds = 16384;
  // Uses the header's limit, so the text cannot describe more ports than code built on that
  // constant allows for.
  static constexpr size_t kBridgePorts = HOSTOS_CARD_BRIDGE_PORTS;

  // Records which ports a PHY affects. The controller must be declared, but the ports are checked
  // by range only. A later list for the same PHY replaces the earlier one, and a line without
  // ports= is accepted and changes nothing.
  bool phy(const std::vector<std::string> &toks) {
    uint32_t ci;
    if (!ctrl_index(toks, 1, ci, true)) return false;
    uint64_t phy;
    if (toks.size() < 3 || !parse_num(toks[2], OPTICS_PD_MAX_PHYS - 1, phy))
      return fail("PHY index 0.." + std::to_string(OPTICS_PD_MAX_PHYS - 1) + " expected");
    std::vector<Word> ws;
    if (!words(toks, 3, ws)) return false;
    for (const auto &w : ws) {
      if (w.key != "ports") return unknown(w);
      std::vector<uint32_t> l;
      if (!list(w, OPTICS_PD_MAX_PORTS - 1, l)) return false;
      // Tighter than the 256 items parse_list() lets through, so it needs its own test.
      if (l.size() > 80) return fail("a PHY affects at most 80 ports");
      d_.ctrl[ci].phy_ports[phy] = l;
    }
    return true;
  }

  // Not tied to a controller. slot and instance fall back to 0, and rules are kept in the order
  // given, without a check for two rules on the same speed.
  bool rule(const std::vector<std::string> &toks) {
    std::vector<Word> ws;
    if (!words(toks, 1, ws)) return false;
    uint32_t speed = 0, slot = 0, inst = 0;
    // Zero is an accepted speed, so the value cannot show whether the key was given.
    bool have_speed = false;
    for (const auto &w : ws) {
      bool ok;
      if (w.key == "speed") ok = num(w, 0xffffffffu, speed), have_speed = true;
      else if (w.key == "slot") ok = num(w, 255, slot);
      else if (w.key == "instance") ok = num(w, 255, inst);
      else
        ok = unknown(w);
      if (!ok) return false;
    }
    if (!have_speed) return fail("rule needs speed=");
    // Keeps the rule list at 64 entries: the 65th rule line is refused.
    if (d_.rules.size() >= 64) return fail("too many rules");
    d_.rules.push_back({speed, static_cast<uint8_t>(slot), static_cast<uint8_t>(inst)});
    return true;
  }

  // Looks through the bundles of all controllers, so a bundle id is unique across the card. The
  // pointer goes into the vector and is valid until the next bundle is added.
  const BundleDesc *find_bundle(uint32_t id) const {
    for (const BundleDesc &b : d_.bundles)
      if (b.id == id) return &b;
    return nullptr;
  }
  // Answers with the first bundle that lists the port, in the order of the text; a port may be in
  // more than one.
  const BundleDesc *bundle_of(uint32_t ctrl, uint32_t port) const {
    for (const BundleDesc &b : d_.bundles)
      if (b.ctrl == ctrl && std::find(b.members.begin(), b.members.end(), port) != b.members.end()) return &b;
    return nullptr;
  }

  // A sub-interface's parent: a declared port that no bundle takes, or be<id>, a bundle of the controller.
  bool subif_parent(const std::vector<std::string> &toks, SubifDesc &s) {
    // A prefix test: rfind() with position 0 can match at the start only. "be1" goes to the bundle
    // branch and "1" to the port branch.
    if (toks.size() > 2 && toks[2].rfind("be", 0) == 0) {
      if (!ctrl_index(toks, 1, s.ctrl, true)) return false;
      uint64_t id;
      // Zero is refused because a bundle field of 0 marks a sub-interface whose parent is a port.
      if (!parse_num(toks[2].substr(2), 0xffff, id) || id == 0) return fail("bundle be1..be65535 expected");
      const BundleDesc *b = find_bundle(static_cast<uint32_t>(id));
      // Bundle ids are looked up across the card, so the controller has to be compared as well:
      // be1 of controller 0 cannot be named under controller 1.
      if (b == nullptr || b->ctrl != s.ctrl)
        return fail("bundle " + std::to_string(id) + " not declared on controller " + std::to_string(s.ctrl));
      s.bundle = b->id;
      return true;
    }
    uint32_t last;
    if (!port_args(toks, s.ctrl, s.port, last)) return false;
    // port_args() accepts ranges, so this narrows it to one port. "3-3" still passes, as both ends
    // are equal.
    if (last != s.port) return fail("a sub-interface names one port, not a range");
    if (!d_.ctrl[s.ctrl].port[s.port].used) return fail("port " + std::to_string(s.port) + " not declared");
    // bundle() makes the reverse check, refusing a member that already has sub-interfaces.
    // Together they keep the rule whichever line comes first.
    if (const BundleDesc *b = bundle_of(s.ctrl, s.port))
      return fail("port " + std::to_string(s.port) + " is a member of bundle " + std::to_string(b->id) +
                  ": its sub-interfaces go on be" + std::to_string(b->id));
    return true;
  }

  // Resolves the parent first, then the id and the tags, and adds the entry only when everything
  // fits. Tag values are limited to 16 bits here and not to the VLAN range.
  bool subif(const std::vector<std::string> &toks) {
    SubifDesc s;
    if (!subif_parent(toks, s)) return false;
    uint64_t id;
    if (toks.size() < 4 || !parse_num(toks[3], 0x7fffffff, id) || id == 0)
      return fail("sub-interface number 1..2147483647 expected");
    s.id = static_cast<uint32_t>(id);
    std::vector<Word> ws;
    if (!words(toks, 4, ws)) return false;
    bool have_vlan = false;
    for (const auto &w : ws) {
      // Starts at 0 because the branches below copy v into the entry even when num() failed and
      // left it unwritten.
      uint32_t v = 0;
      bool ok;
      if (w.key == "vlan") ok = num(w, 0xffff, v), s.vlan = static_cast<uint16_t>(v), have_vlan = true;
      else if (w.key == "inner") ok = num(w, 0xffff, v), s.inner = static_cast<uint16_t>(v), s.tags = 2;
      else if (w.key == "tpid") {
        ok = num(w, 0xffff, v);
        // Tests ok first, so a value that is no number keeps the message num() set instead of this
        // one.
        if (ok && v != 0x8100 && v != 0x88a8) return fail("tpid is 0x8100 or 0x88a8");
        s.tpid = static_cast<uint16_t>(v);
      } else
        ok = unknown(w);
      if (!ok) return false;
    }
    // vlan=0 is accepted, so a flag and not the value tells whether the outer tag was given.
    if (!have_vlan) return fail("subif needs vlan=");
    const char *parent = s.bundle != 0 ? "bundle" : "port";
    size_t on_parent = 0;
    for (const SubifDesc &o : d_.subifs) {
      // Siblings share the controller and the bundle, and for a port parent the port too. The same
      // id may therefore be used again on another port or bundle.
      if (o.ctrl != s.ctrl || o.bundle != s.bundle || (s.bundle == 0 && o.port != s.port)) continue;
      if (o.id == s.id) return fail("sub-interface " + std::to_string(s.id) + " of the " + parent + " given twice");
      on_parent++;
    }
    // The count covers the entries already stored, so 255 here means this one would be the 256th.
    if (on_parent >= 255) return fail(std::string("at most 255 sub-interfaces per ") + parent);
    // Keeps where the entry was declared, so that a later complaint can point back to its place in
    // the text.
    s.line = static_cast<uint32_t>(no_);
    d_.subifs.push_back(s);
    return true;
  }

  // The number is checked against the bundles of all controllers, not just this one. A line
  // without members= gives an empty bundle, and a second members= on the line replaces the first
  // list.
  bool bundle(const std::vector<std::string> &toks) {
    BundleDesc b;
    if (!ctrl_index(toks, 1, b.ctrl, true)) return false;
    uint64_t id;
    if (toks.size() < 3 || !parse_num(toks[2], 0xffff, id) || id == 0) return fail("bundle number 1..65535 expected");
    b.id = static_cast<uint32_t>(id);
    if (find_bundle(b.id) != nullptr) return fail("bundle " + std::to_string(id) + " given twice");
    std::vector<Word> ws;
    if (!words(toks, 3, ws)) return false;
    for (const auto &w : ws) {
      if (w.key != "members") return unknown(w);
      if (!list(w, OPTICS_PD_MAX_PORTS - 1, b.members)) return false;
    }
    if (b.members.size() > HOSTOS_CARD_BUNDLE_MEMBERS)
      return fail("at most " + std::to_string(HOSTOS_CARD_BUNDLE_MEMBERS) + " members");
    // Checks each member against the ports declared so far, so the port or module lines must come
    // above the bundle. Membership in another bundle is let through.
    for (auto m = b.members.begin(); m != b.members.end(); ++m) {
      const std::string port = "port " + std::to_string(*m);
      if (!d_.ctrl[b.ctrl].port[*m].used) return fail(port + " not declared");
      // Searches the members before this one; find() returning m means there was none. With 4,5,4
      // the third step finds the first 4 and refuses the line.
      if (std::find(b.members.begin(), m, *m) != m) return fail(port + " listed twice");
      for (const SubifDesc &s : d_.subifs)
        if (s.bundle == 0 && s.ctrl == b.ctrl && s.port == *m) return fail(port + " has sub-interfaces");
    }
    b.line = static_cast<uint32_t>(no_);
    d_.bundles.push_back(std::move(b));
    return true;
  }

  // Fixed words come first: controller, port, direction, name, then the rate. The controller must
  // be declared although the port need not be. A name may not contain '=', which catches a line
  // where the name was left out and the rate stands in its place.
  bool qos(const std::vector<std::string> &toks) {
    QosDesc q;
    uint32_t last;
    if (!port_args(toks, q.ctrl, q.port, last)) return false;
    if (last != q.port) return fail("a policy names one port, not a range");
    if (toks.size() < 4 || (toks[3] != "egress" && toks[3] != "ingress")) return fail("egress or ingress expected");
    q.egress = toks[3] == "egress";
    // The interface manager carries at most 63 characters of a policy's name.
    if (toks.size() < 5 || toks[4].find('=') != std::string::npos || toks[4].size() > 63)
      return fail("a policy name of 1..63 characters expected");
    q.name = toks[4];
    std::vector<Word> ws;
    if (!words(toks, 5, ws)) return false;
    // The direction decides the one key allowed, so shape= on an ingress policy is refused as an
    // unknown key.
    const char *rate_key = q.egress ? "shape" : "police";
    for (const auto &w : ws) {
      if (w.key != rate_key) return unknown(w);
      if (!num(w, 0xffffffffu, q.kbps)) return false;
      // A rate of 0 is refused here so that 0 can mean "no rate word" in the check after the loop.
      if (q.kbps == 0) return fail(std::string(rate_key) + "= is 1.." + std::to_string(0xffffffffu) + " kbit/s");
    }
    if (q.kbps == 0) return fail(std::string(q.egress ? "egress" : "ingress") + " policy needs " + rate_key + "=");
    // A port may have one policy each way: an egress and an ingress line for the same port do not
    // clash, but two egress lines do.
    for (const QosDesc &o : d_.qos)
      if (o.ctrl == q.ctrl && o.port == q.port && o.egress == q.egress)
        return fail(std::string(q.egress ? "egress" : "ingress") + " policy of the port given twice");
    q.line = static_cast<uint32_t>(no_);
    d_.qos.push_back(q);
    return true;
  }

  // One of a bridge's ports: "<ctrl>/<port>" (the port, an L2 main port) or "<ctrl>/<port>.<id>" (a sub-interface
  // a subif line above declares); a port in one bridge only.
  bool bridge_port(const std::string &item, const BridgeDesc &b, BridgePortDesc &bp) {
    // Built once, as each message below names the item.
    const std::string shown = "bridge port '" + item.substr(0, 32) + "'";
    const size_t slash = item.find('/');
    // Searches from the slash on, so a dot ahead of it is left in the controller part, where
    // parse_num() refuses it.
    const size_t dot = slash == std::string::npos ? std::string::npos : item.find('.', slash);
    // For "0/2.400" the slash is at 1 and the dot at 3, so the length is 3 - 1 - 1 = 1 and the
    // port is "2". Without a dot npos makes substr() take the rest of the item.
    const size_t port_len = dot == std::string::npos ? std::string::npos : dot - slash - 1;
    // id stays 0 when no dot is present, and 0 then stands for the port as a whole; that is why a
    // written ".0" is refused.
    uint64_t c = 0, p = 0, id = 0;
    if (slash == std::string::npos || !parse_num(item.substr(0, slash), OPTICS_PD_MAX_CTRLS - 1, c) ||
        !parse_num(item.substr(slash + 1, port_len), OPTICS_PD_MAX_PORTS - 1, p) ||
        (dot != std::string::npos && (!parse_num(item.substr(dot + 1), 0x7fffffff, id) || id == 0)))
      return fail(shown + ": <ctrl>/<port> or <ctrl>/<port>.<sub-interface> expected");
    bp = {static_cast<uint32_t>(c), static_cast<uint32_t>(p), static_cast<uint32_t>(id)};
    if (!d_.ctrl[bp.ctrl].used || !d_.ctrl[bp.ctrl].port[bp.port].used) return fail(shown + ": port not declared");
    auto declared = [&](const SubifDesc &s) { return s.ctrl == bp.ctrl && s.port == bp.port && s.id == bp.id; };
    if (id != 0 && std::none_of(d_.subifs.begin(), d_.subifs.end(), declared))
      return fail(shown + ": no subif line above declares it");
    // Controller, port and id must all agree, so 0/0.100 and 0/0.200 are two separate attachments
    // and may go to different bridges.
    auto same = [&](const BridgePortDesc &o) { return o.ctrl == bp.ctrl && o.port == bp.port && o.id == bp.id; };
    // b is the bridge still being read and is not in d_.bridges yet, so its own ports need this
    // separate test.
    if (std::any_of(b.ports.begin(), b.ports.end(), same)) return fail(shown + " given twice");
    for (const BridgeDesc &o : d_.bridges)
      if (std::any_of(o.ports.begin(), o.ports.end(), same)) return fail(shown + " is in bridge '" + o.name + "'");
    return true;
  }

  // Adds a bridge once its name, id and ports have all passed. It stands outside any controller:
  // each port names its own, so one bridge can join ports of several. A first word containing '='
  // is taken as a forgotten name and refused.
  bool bridge(const std::vector<std::string> &toks) {
    BridgeDesc b;
    if (toks.size() < 2 || toks[1].find('=') != std::string::npos || toks[1].size() > 63)
      return fail("a bridge name of 1..63 characters expected");
    b.name = toks[1];
    uint64_t id = 0;
    if (toks.size() < 3 || !parse_num(toks[2], kBridgeIds - 1, id) || id == 0)
      return fail("bridge-domain id 1.." + std::to_string(kBridgeIds - 1) + " expected");
    b.bd_id = static_cast<uint32_t>(id);
    std::vector<Word> ws;
    if (!words(toks, 3, ws)) return false;
    for (const auto &w : ws) {
      if (w.key != "ports") return unknown(w);
      // Ports are appended as they are read, so a second ports= would add to the first list rather
      // than replace it.
      if (!b.ports.empty()) return fail("ports= given twice");
      size_t pos = 0;
      // Runs at least once, so "ports=" reaches bridge_port() with an empty item and is refused. A
      // trailing comma ends the same way: pos equals the length and substr() gives an empty
      // string.
      do {
        const size_t comma = w.value.find(',', pos);
        BridgePortDesc bp;
        // Checks the item against b before it is appended; the other order would make each port
        // look like a duplicate of itself.
        if (!bridge_port(w.value.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos), b, bp))
          return false;
        if (b.ports.size() >= kBridgePorts)
          return fail("at most " + std::to_string(kBridgePorts) + " ports per bridge");
        b.ports.push_back(bp);
        pos = comma == std::string::npos ? std::string::npos : comma + 1;
      } while (pos != std::string::npos);
    }
    // Reached with an empty list when the line has no ports= word at all.
    if (b.ports.empty()) return fail("bridge needs ports=");
    // Both the name and the bridge-domain id must be unique across the card, each on its own.
    for (const BridgeDesc &o : d_.bridges) {
      if (o.name == b.name) return fail("bridge '" + b.name.substr(0, 32) + "' given twice");
      if (o.bd_id == b.bd_id) return fail("bridge-domain id " + std::to_string(b.bd_id) + " given twice");
    }
    b.line = static_cast<uint32_t>(no_);
    d_.bridges.push_back(std::move(b));
    return true;
  }

  // Refers to the caller's description and error text, which must outlive the parser.
  CardDesc &d_;
  std::string &err_;
  // Set by line() before any other work, so fail() and the stored entries give the place of the
  // line now being read.
  size_t no_ = 0;
};

}  // namespace

// Reads a whole description or nothing: out is assigned only after the last line has passed, and
// on failure it keeps its old contents while err says why. Empty text is valid and yields a
// default description, which is why a null pointer is refused only with a nonzero length.
bool parse(const char *text, size_t len, CardDesc &out, std::string &err) {
  if (text == nullptr && len != 0) {
    err = "no text";
    return false;
  }
  // A scratch copy, because directives write as they go and a failing line can leave half its
  // changes behind.
  CardDesc d;
  LineParser lp(d, err);
  size_t pos = 0, no = 0;
  while (pos < len) {
    ++no;
    const char *start = text + pos;
    const void *nl = memchr(start, '\n', len - pos);
    // The last line may lack its newline; it then runs to the end of the text. memchr() is bounded
    // by len, so the text need not be NUL-terminated.
    size_t n = nl ? static_cast<size_t>(static_cast<const char *>(nl) - start) : len - pos;
    // The newline is not counted, but a comment or a '\r' is. Testing here keeps oversized lines
    // from being split into words.
    if (n > 4096) {
      err = "line " + std::to_string(no) + ": longer than 4096 characters";
      return false;
    }
    // Covers comments too, which the printable check in line() skips.
    if (memchr(start, '\0', n) != nullptr) {
      err = "line " + std::to_string(no) + ": NUL byte";
      return false;
    }
    if (!lp.line(no, std::string_view(start, n))) return false;
    // Steps over the newline. After a last line without one, pos becomes len + 1, which ends the
    // loop just as well, and text ending in a newline does not produce an extra empty line.
    pos += n + 1;
  }
  out = std::move(d);
  return true;
}

}  // namespace hostos_card
