// Test events for alarm and PM simulation: the suite registration, the input parser, the simulation table and
// the handlers that push simulated alarms to the platform layer.
#include "optics_coherent.h"

#include <stdio.h>
#include <string.h>

#include "hostos/settings/settings.h"
#include "hostos/testevent/testevent.h"
#include "optics_hw_status_alarms.h"

namespace {

// The suite index picks the name, and both registering and closing use this table, so the two
// calls address the same suite.
constexpr char kSuiteNames[OPTICS_TEST_SUITES][40] = {"test_suite_0", "test_suite_1", "test_suite_2",
                                                     "test_suite_3"};
// These ids are registered in optics_test_events_init and come back as the test_id argument of the
// handlers, which use them to choose what a shared routine does.
enum TestId : uint32_t { kOpticsAlarms = 1, kOtuAlarms = 2, kOtuPm = 3, kOpticsPm = 4 };

// One process-wide table; handlers write it on the PM engine thread, the PM conversion reads it.
optics_test_sim_rec g_sim[OPTICS_TEST_SIM_RACKS][OPTICS_TEST_SIM_SLOTS][OPTICS_TEST_SIM_INSTANCES]
                        [OPTICS_TEST_SIM_PORTS];
// Set only after the test library accepted a suite, so a failed registration can be tried again by
// a later init.
bool g_registered[OPTICS_TEST_SUITES];

#define TRACE_PM(...) optics_trace(OPTICS_TRACE_ALARMS_PM, __VA_ARGS__)

// One parsed input. The field alarm also carries the PM type in the two PM tests, and rack and
// slot stay 0 because the parser writes no other value there.
struct Rsip {
  uint32_t alarm = 0, status = 0, rack = 0, slot = 0, inst = 0, port = 0;
};

// Parse and range-check an input: the record it addresses, or nullptr (traced).
optics_test_sim_rec *parse_checked(const char *input, Rsip &r) {
  if (optics_test_parse_intf(input, &r.alarm, &r.status, &r.rack, &r.slot, &r.inst, &r.port) != 0) {
    TRACE_PM("Invalid inputs \n");
    return nullptr;
  }
  // The numbers were read as signed and stored as unsigned, so a negative one becomes huge and
  // fails the same upper bound: port -1 is 0xffffffff, far above 103.
  if (r.rack >= OPTICS_TEST_SIM_RACKS || r.slot >= OPTICS_TEST_SIM_SLOTS || r.inst >= OPTICS_TEST_SIM_INSTANCES ||
      r.port >= OPTICS_TEST_SIM_PORTS) {
    TRACE_PM("RSIP out of range, given [%d:%d:%d:%d], supported [%d:%d:%d:%d] \n", (int)r.rack, (int)r.slot,
             (int)r.inst, (int)r.port, OPTICS_TEST_SIM_RACKS, OPTICS_TEST_SIM_SLOTS, OPTICS_TEST_SIM_INSTANCES,
             OPTICS_TEST_SIM_PORTS);
    return nullptr;
  }
  return &g_sim[r.rack][r.slot][r.inst][r.port];
}

// Sets (status non-zero) or clears bit `id` of a word; `all_id` sets every bit (status 1) or none.
bool update_word(uint32_t &word, uint32_t id, uint32_t status, uint32_t max_id, uint32_t all_id) {
  // The "all" id lies one past max_id, so it must be tested before the range check. Here only
  // status 1 sets the word and any other status clears it, while a single id is set by every
  // non-zero status.
  if (id == all_id) {
    word = status == 1 ? 0xffffffffu : 0;
    return true;
  }
  // The callers pass a max_id of 22 or 8, so the shift below stays inside the 32-bit word. Bit 0
  // belongs to no id.
  if (id < 1 || id > max_id) return false;
  if (status != 0) word |= 1u << id;
  else word &= ~(1u << id);
  return true;
}

// Moves one alarm from bit `from` of a test word to bit `to` of a platform word.
struct BitRemap {
  uint8_t from, to;
};
// Ids 2 to 5 and 6 to 9 trade places: id 2 becomes module bit 6 while id 6 becomes module bit 2. A
// test id is therefore not the platform's bit number.
constexpr BitRemap kOpticsToModule[] = {{2, 6}, {3, 7}, {4, 8}, {5, 9}, {6, 2}, {7, 3}, {8, 4}, {9, 5}, {22, 15}};
constexpr BitRemap kOpticsToOpt[] = {{10, 7}, {11, 8}, {12, 1}, {13, 2}, {14, 9}, {15, 10},
                                   {16, 3}, {17, 4}, {18, 6}, {19, 5}, {20, 11}};
// This table and kOtuToNtwk feed the same platform word. Their targets do not overlap (bit 1 here,
// bits 2, 3, 4, 10, 11 and 12 there), so the two results can be combined with OR.
constexpr BitRemap kOpticsToNtwk[] = {{21, 1}};
constexpr BitRemap kOtuToNtwk[] = {{1, 3}, {2, 4}, {3, 10}, {4, 11}, {5, 12}, {6, 2}};
constexpr BitRemap kOtuToPcs[] = {{7, 0}, {8, 1}};

// Bits without an entry in the map are dropped, so the surplus bits of an "all" word do no harm.
// For example, an OTU word of 0x82 (ids 1 and 7) gives 0x8 through kOtuToNtwk and 0x1 through
// kOtuToPcs.
template <size_t N>
uint32_t remap(uint32_t test_word, const BitRemap (&map)[N]) {
  uint32_t out = 0;
  for (const BitRemap &m : map)
    if ((test_word >> m.from) & 1u) out |= 1u << m.to;
  return out;
}

// Rebuilds the whole alarm image from both words of the record on each call. Changing an optics
// alarm thus keeps the OTU alarms simulated earlier on that port, and a cleared id disappears
// because the image starts at zero.
void push_alarms(uint32_t test_id, const Rsip &r, const optics_test_sim_rec &rec) {
  optics_hw_status_alarms a{};
  a.module_alarms = remap(rec.optics_test_alarms, kOpticsToModule);
  a.opt_alarms = remap(rec.optics_test_alarms, kOpticsToOpt);
  a.ntwk_alarms = remap(rec.optics_test_alarms, kOpticsToNtwk) | remap(rec.otu_test_alarms, kOtuToNtwk);
  a.pcs_alarm_bmap[0] = remap(rec.otu_test_alarms, kOtuToPcs);
  TRACE_PM("RSIP[%d:%d:%d:%d] module_alarms[0x%x] opt_test_alarms[0x%x] \n", (int)r.rack, (int)r.slot, (int)r.inst,
           (int)r.port, a.module_alarms, rec.optics_test_alarms);
  TRACE_PM("RSIP[%d:%d:%d:%d] opt_alarms[0x%x] opt_test_alarms[0x%x] \n", (int)r.rack, (int)r.slot, (int)r.inst,
           (int)r.port, a.opt_alarms, rec.optics_test_alarms);
  TRACE_PM("RSIP[%d:%d:%d:%d] ntwk_alarms[0x%x] ntwk_test_alarms[0x%x] coh_optics_client_pcs_alarms[0x%x] \n",
           (int)r.rack, (int)r.slot, (int)r.inst, (int)r.port, a.ntwk_alarms, rec.otu_test_alarms,
           a.pcs_alarm_bmap[0]);
  // Card 0 is fixed, in line with the rack and slot of 0 from the parser. Without a card, a port
  // or the platform operation nothing is pushed, but the table keeps the change and the caller
  // still reports 0.
  const optics_card_ctx *card = optics_card_by_idx(0);
  optics_ctx *port = optics_port_by_idx(0, r.inst, r.port);
  if (card == nullptr || port == nullptr) return;
  auto set = optics_pd_port_ext_op_set_sim_alarms(port->pd_port_ext_ops);
  if (set == nullptr) return;
  // The platform's result is only traced and does not reach the caller.
  const int rc = set(OPTICS_PD_KEY(r.inst, card->slot), r.port, &a);
  TRACE_PM(rc == 0 ? "RSIP[%d:%d:%d:%d] test-id %d, sim alarms set success \n"
                   : "RSIP[%d:%d:%d:%d] test-id %d, sim alarms set failed \n",
           (int)r.rack, (int)r.slot, (int)r.inst, (int)r.port, (int)test_id);
}

// Writes the fixed simulated value of one PM type, or 0 when it is switched off. The types follow
// their own numbering, not the order of the fields in the image.
void set_pm_field(optics_pm_sim_image &img, uint32_t type, bool on) {
  switch (type) {
    case 1: img.laser_bias_pc = on ? 45 : 0; break;
    case 2: img.tx_power = on ? 774 : 0; break;  // 10^(-1.111) * 10000, truncated
    case 3: img.rx_power = on ? 599 : 0; break;  // 10^(-1.222) * 10000, truncated
    case 4: img.cd = on ? 3 : 0; break;
    case 5: img.dgd = on ? 222 : 0; break;
    case 6: img.osnr = on ? 1110 : 0; break;
    case 7: img.snr = on ? 1880 : 0; break;
    case 8: img.pdl = on ? 88 : 0; break;
    case 9: img.pcr = on ? 55 : 0; break;
    case 10: img.low_sig_freq_off = on ? -22 : 0; break;
    case 11: img.rx_sig_pow = on ? 464 : 0; break;  // 10^(-1.333) * 10000, truncated
    case 12: img.sopmd = on ? 3300 : 0; break;
    default: break;
  }
}

// Reads back a field for the trace. The default branch stands for type 12, so the caller must have
// checked the range 1 to 12. Signed fields are converted, and -22 is traced as 4294967274.
uint32_t pm_field_value(const optics_pm_sim_image &img, uint32_t type) {
  switch (type) {
    case 1: return img.laser_bias_pc;
    case 2: return img.tx_power;
    case 3: return img.rx_power;
    case 4: return (uint32_t)img.cd;
    case 5: return img.dgd;
    case 6: return img.osnr;
    case 7: return img.snr;
    case 8: return img.pdl;
    case 9: return img.pcr;
    case 10: return (uint32_t)img.low_sig_freq_off;
    case 11: return img.rx_sig_pow;
    default: return img.sopmd;
  }
}

}  // namespace

extern "C" {

int optics_test_events_init(void *pm_evm, uint32_t suite_index) {
  if (suite_index >= OPTICS_TEST_SUITES) return CERR_POSIX_EINVAL;
  if (!kq_sysctl_get_bool(OPTICS_TEST_EVENTS_SETTING, false)) return 0;
  if (g_registered[suite_index]) return 0;
  // The table is shared by the suites, so registering one more suite clears what was simulated
  // before. It is cleared before the registration so that this suite's handlers start from zero.
  memset(g_sim, 0, sizeof g_sim);
  // Static storage keeps the entries valid after this function has returned.
  static const test_event_entry kTests[] = {
      {kOpticsAlarms, 0, optics_test_alarms_cb},
      {kOtuAlarms, 0, optics_test_otu_alarms_cb},
      {kOtuPm, 0, optics_test_otu_pm_cb},
      {kOpticsPm, 0, optics_test_pm_sim_cb},
  };
  // A refused registration is not reported: the result stays 0 and the flag stays false.
  if (test_event_init_tests_v2(kSuiteNames[suite_index], 0, pm_evm, kTests, 4) == 0)
    g_registered[suite_index] = true;
  return 0;
}

int optics_test_events_close(uint32_t suite_index) {
  if (suite_index >= OPTICS_TEST_SUITES) return CERR_POSIX_EINVAL;
  // The flag is cleared before the library answers, so a later init registers the suite again
  // whatever the result. The simulation table is left alone.
  g_registered[suite_index] = false;
  return test_event_close_tests(kSuiteNames[suite_index]);
}

// Example: "x#Optics0_0_2_5#16#1" gives the name "Optics0_0_2_5", alarm id 22 (hex 16), status 1,
// instance 2 and port 5. The outputs are written only once the name has been accepted.
int optics_test_parse_intf(const char *input, uint32_t *alarm_id, uint32_t *status, uint32_t *rack, uint32_t *slot,
                           uint32_t *instance, uint32_t *port) {
  if (input == nullptr || alarm_id == nullptr || status == nullptr || rack == nullptr || slot == nullptr ||
      instance == nullptr || port == nullptr)
    return CERR_POSIX_EINVAL;
  const char *hash = strchr(input, '#');
  // Without a '#' the name points at the terminator and is empty, so it is refused below for
  // containing neither interface word.
  const char *name = hash != nullptr ? hash + 1 : input + strlen(input);
  const char *end = strchr(name, '#');
  const size_t len = end != nullptr ? (size_t)(end - name) : strlen(name);
  char buf[OPTICS_TEST_NAME_SIZE] = {};
  // The limit leaves room for the terminator, which the zero-filled buffer supplies after the
  // copy.
  if (len >= sizeof buf) {
    TRACE_PM("Interface name invalid \n");
    return CERR_POSIX_EINVAL;
  }
  memcpy(buf, name, len);
  // Missing numbers stay 0: a text that ends after the name asks for id 0 with status 0.
  unsigned a = 0, s = 0;
  if (end != nullptr) sscanf(end + 1, "%x#%x", &a, &s);
  // Fields that the name lacks also stay 0, so "Optics0_0_2" addresses port 0 of instance 2.
  int n[4] = {0, 0, 0, 0};
  if (strstr(buf, "Optics") != nullptr) {
    sscanf(buf, "Optics%d_%d_%d_%d", &n[0], &n[1], &n[2], &n[3]);
  } else if (strstr(buf, "CoherentDSP") != nullptr) {
    sscanf(buf, "CoherentDSP%d_%d_%d_%d", &n[0], &n[1], &n[2], &n[3]);
  } else {
    TRACE_PM("Interface name invalid \n");
    return CERR_POSIX_EINVAL;
  }
  *alarm_id = a;
  *status = s;
  *rack = 0;
  *slot = 0;
  *instance = (uint32_t)n[2];
  *port = (uint32_t)n[3];
  TRACE_PM("intf-name[%s] alarm-id[%d] status[%d] RSIP[%d:%d:%d:%d] \n", buf, (int)a, (int)s, 0, 0, n[2], n[3]);
  return 0;
}

int optics_test_alarms_sim(uint32_t test_id, const char *input) {
  Rsip r;
  optics_test_sim_rec *rec = parse_checked(input, r);
  if (rec == nullptr) return CERR_POSIX_EINVAL;
  // The PM test only stores values for the counter conversion to read and pushes no alarms. Only
  // status 1 switches a value on; type 5 sets both FEC counters, and an unknown type changes
  // nothing but still returns 0.
  if (test_id == kOtuPm) {
    const uint32_t v = r.status == 1 ? 0x15000 : 0;
    switch (r.alarm) {
      case 1: rec->fec_cor_bits = v; break;
      case 2: rec->fec_uncor_words = v; break;
      case 3: rec->q_factor = v; break;
      case 4: rec->q_margin = v; break;
      case 5: rec->fec_uncor_words = rec->fec_cor_bits = v; break;
      default: break;
    }
    TRACE_PM("RSIP[%d:%d:%d:%d] pm sim counters fec_uncor_words %u, fec_cor_bits %u q_factor %u q_margin %u\n",
             (int)r.rack, (int)r.slot, (int)r.inst, (int)r.port, rec->fec_uncor_words, rec->fec_cor_bits,
             rec->q_factor, rec->q_margin);
    return 0;
  }
  if (test_id == kOpticsAlarms) {
    // Id 23, written as 17 in the hexadecimal input, means all optics alarms.
    if (!update_word(rec->optics_test_alarms, r.alarm, r.status, 22, 23)) {
      TRACE_PM("RSIP[%d:%d:%d:%d] optics alarm id[%d] invalid \n", (int)r.rack, (int)r.slot, (int)r.inst,
               (int)r.port, (int)r.alarm);
      return CERR_POSIX_EINVAL;
    }
  } else if (test_id == kOtuAlarms) {
    if (!update_word(rec->otu_test_alarms, r.alarm, r.status, 8, 9)) {
      TRACE_PM("RSIP[%d:%d:%d:%d] OTU alarm id[%d] invalid \n", (int)r.rack, (int)r.slot, (int)r.inst, (int)r.port,
               (int)r.alarm);
      return CERR_POSIX_EINVAL;
    }
  } else {
    return CERR_POSIX_EINVAL;
  }
  // Reached only after a word was updated, so a refused id leaves the platform's alarms as they
  // were.
  push_alarms(test_id, r, *rec);
  return 0;
}

void optics_test_alarms_cb(uint32_t test_id, char *input) {
  TRACE_PM("Entry optics test alarms test-id %d\n", (int)test_id);
  // The handler has no result to give, so a refusal shows only in the trace.
  optics_test_alarms_sim(test_id, input);
}

void optics_test_otu_alarms_cb(uint32_t test_id, char *input) {
  TRACE_PM("Entry OTU test alarms test-id %d\n", (int)test_id);
  optics_test_alarms_sim(test_id, input);
}

void optics_test_otu_pm_cb(uint32_t test_id, char *input) {
  TRACE_PM("Entry OTU test PM test-id %d\n", (int)test_id);
  optics_test_alarms_sim(test_id, input);
}

void optics_test_pm_sim_cb(uint32_t test_id, char *input) {
  TRACE_PM("ENTRY \n");
  Rsip r;
  optics_test_sim_rec *rec = parse_checked(input, r);
  if (rec == nullptr) return;
  if (test_id != kOpticsPm) {
    TRACE_PM("test_id %d is not OPTICS_PM\n", (int)test_id);
    return;
  }
  // Any non-zero status switches a value on here, unlike the OTU PM test, which wants exactly 1.
  const bool on = r.status != 0;
  // Type 13 (hex d) means all types. The image is zeroed first, so switching off needs no further
  // step.
  if (r.alarm == 13) {
    rec->optics_pm = optics_pm_sim_image{};
    if (on)
      for (uint32_t t = 1; t <= 12; ++t) set_pm_field(rec->optics_pm, t, true);
    return;
  }
  // This check also guards pm_field_value below, which would take any unknown type for type 12.
  if (r.alarm < 1 || r.alarm > 12) {
    TRACE_PM("RSIP[%d:%d:%d:%d] invalid pm type %d\n", (int)r.rack, (int)r.slot, (int)r.inst, (int)r.port,
             (int)r.alarm);
    return;
  }
  set_pm_field(rec->optics_pm, r.alarm, on);
  TRACE_PM("RSIP[%d:%d:%d:%d] pm sim counters field_sim_val %u\n", (int)r.rack, (int)r.slot, (int)r.inst,
           (int)r.port, pm_field_value(rec->optics_pm, r.alarm));
}

// Only local state is reset. The library is not told, so a suite that should also be closed there
// needs optics_test_events_close.
void optics_test_events_reset(void) {
  memset(g_sim, 0, sizeof g_sim);
  memset(g_registered, 0, sizeof g_registered);
}

// The pointer refers to the live table, so later events change what the reader sees through it.
const optics_test_sim_rec *optics_test_sim_rec_get(uint32_t rack, uint32_t slot, uint32_t instance, uint32_t port) {
  if (rack >= OPTICS_TEST_SIM_RACKS || slot >= OPTICS_TEST_SIM_SLOTS || instance >= OPTICS_TEST_SIM_INSTANCES ||
      port >= OPTICS_TEST_SIM_PORTS)
    return nullptr;
  return &g_sim[rack][slot][instance][port];
}

}  // extern "C"
