// What completes a module's inventory entry once the service accepted it as a FRU: the name prefix, the EEPROM
// data, the entity states and OID, the names and the sensor hand-over; the EEPROM report again when the polled
// version word changes; and the FPD data reports, requests and answers of the inventory service.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "hostos/clock/clock.h"
#include "hostos/cpmi/cpmi.h"
#include "hostos/platform/platform.h"
#include "optics_hw_status_alarms.h"
#include "optics_inv_internal.h"
#include "optics_inventory.h"
#include "optics_lookup.h"

namespace {

using optics_inv::block_in_use;
using optics_inv::block_text;
using optics_inv::module_present;
using optics_inv::place_of;
using optics_inv::PortPlace;

// A refused FRU registration is retried after this wait, and the answer callback does the waiting
// itself, so one port asks again about once a second at the fastest.
constexpr uint64_t kFruRetryMs = 1000;
// Room for 29 characters and the terminator. The longest name in the table with small numbers, as
// in EightHundredGigE0/0/0/31-, takes 25; snprintf cuts a longer prefix short instead of
// overrunning.
constexpr size_t kPrefixSize = 30;
constexpr size_t kDescSize = 112;  // at most 111 characters
constexpr uint32_t kAdminUp = 1, kOperDown = 2;  // the fixed states every accepted module gets

const char *const kNA = "N/A";

// ---- FRU name prefix ----

struct PrefixName {
  // In kbit/s: 1000000 is the row of GigabitEthernet.
  uint32_t speed;
  const char *name;    // the interface name of the speed
  uint32_t bo;         // breakout type that names the port by another speed
  const char *bo_name;
};
// The first row with the port's speed decides the name, so each speed has one row. Rows without a
// breakout name leave bo at 0 and bo_name null.
constexpr PrefixName kPrefixNames[] = {
    {1000000, "GigabitEthernet", 0, nullptr},
    {10000000, "TenGigE", 0, nullptr},
    {25000000, "TwentyFiveGigE", 0, nullptr},
    {40000000, "FortyGigE", 0, nullptr},
    {50000000, "FiftyGigE", 0, nullptr},
    {100000000, "HundredGigE", 8, "TwoHundredGigE"},
    {200000000, "TwoHundredGigE", 0, nullptr},
    {400000000, "FourHundredGigE", 14, "EightHundredGigE"},
    {800000000, "EightHundredGigE", 0, nullptr},
};

// The interface name for a speed, or nullptr when the table has no row for it. Speed 100000000
// with breakout type 8 gives TwoHundredGigE; with another breakout type it gives HundredGigE.
const char *prefix_name(uint32_t speed, uint32_t bo) {
  // The null test on bo_name has to come first: plain rows carry bo 0, so a port whose breakout
  // type is 0 would match them and get a null name.
  for (const PrefixName &n : kPrefixNames)
    if (n.speed == speed) return n.bo_name != nullptr && n.bo == bo ? n.bo_name : n.name;
  return nullptr;
}

// Builds the text that the service puts before the names of the module's entities, registers the
// port entity and then sends the prefix for it. A failure is traced and otherwise dropped, so the
// caller goes on with its remaining steps.
void update_prefix(void *h, uint8_t ctrl_no, optics_ctx &p) {
  if (h == nullptr) {
    INV_ERR("Update optics entity prefix failed, bad input\n");
    return;
  }
  // Without a card there is no rack or slot to put in the prefix, so the function leaves without
  // sending anything.
  const PortPlace at = place_of(&p);
  if (at.card == nullptr) return;
  // The second value, first, becomes the leading number of the prefix; kind is needed just to make
  // the call.
  uint32_t kind = 0, first = 0;
  if (const int rc = nodeid_extract_rack_fields(at.card->rack, &kind, &first); rc != 0) {
    INV_ERR("Nodeid extract rack fields failed for rack %d, err 0x%x", (int)at.card->rack, (unsigned)rc);
    return;
  }
  const uint32_t speed = optics_inv::fru_speed(at, ctrl_no, p, false);
  // The numbers the port's interface names carry; without the operation the controller is 0.
  uint32_t names[3] = {0, 0, p.port};
  // The operation may replace the controller and port numbers. names[2] starts as the port's own
  // number, so that number is printed when a controller type has no such operation.
  if (auto op = optics_pd_ctrl_op_translate_slot_port(at.ctrl->pd_ctrl_ops); op != nullptr)
    op(OPTICS_PD_KEY(ctrl_no, at.card->slot), p.port, names);
  // With first 0, slot 2, controller 0 and port 5, a known speed gives HundredGigE0/2/0/5- and an
  // unknown one gives 0/2-PORT-0/5-. Both forms end in a dash, as the text goes in front of
  // another name.
  char prefix[kPrefixSize];
  if (const char *name = prefix_name(speed, p.bo_type); name != nullptr)
    snprintf(prefix, sizeof prefix, "%s%d/%d/%d/%d-", name, (int)first, (int)at.card->slot, (int)names[1],
             (int)names[2]);
  else
    snprintf(prefix, sizeof prefix, "%d/%d-PORT-%d/%d-", (int)first, (int)at.card->slot, (int)names[1],
             (int)names[2]);
  INV_TRACE("Port %d speed %d prefix_str %s \n", (int)p.port, (int)speed, prefix);
  cpmi_fru_prefix_req req{optics_inv::port_entity(p.module_eid, p.logical_slot), prefix};
  // The update is sent only after the entity has been registered. The port record goes along as
  // the cookie, from which the answer callback finds the port number for its trace.
  if (const int rc = cpmi_register_eid(h, &req.eid, 1, nullptr); rc != 0) {
    INV_ERR("Entity prefix register eid failed for port %d, err %d\n", (int)p.port, rc);
  } else if (const int urc = cpmi_update_fru_prefix(h, &req, &p); urc != 0) {
    INV_ERR("Fru prefix update failed for prefix str %s error %d\n", prefix, urc);
  } else {
    INV_TRACE("cpmi update fru prefix %s for port %d passed\n", prefix, (int)p.port);
  }
  // Reached after success and after both failures, so the entity built for the request is released
  // once on each path.
  inv_util_free_morl_tsi(&req.eid);
}

// ---- Entity states ----

// The oper state travels in its own timed record.
int send_oper_state(void *h, const cpmi_entity_state *req) { return optics_env_send_oper_state(h, &req->eid, req->state); }

// One state to send: the call that sends it, the fixed value and the trace texts. The passed and
// failed texts must take the arguments that with_port selects: value and port, or value alone,
// with the error code last in the failed text.
struct StateStep {
  int (*send)(void *, const cpmi_entity_state *);
  uint32_t value;
  const char *bad_input, *passed, *failed;
  bool with_port;  // the admin and oper traces name the port
};
const StateStep kStateSteps[] = {
    {cpmi_update_entity_admin_state, kAdminUp, "Update optics admin state failed, invalid input\n",
     "cpmi update entity admin state %d passed for port %d\n",
     "cpmi update entity admin state %d failed for port %d, error - 0x%x\n", true},
    {send_oper_state, kOperDown, "Update optics oper state err, invalid input\n",
     "cpmi update entity oper state %d passed for port %d\n",
     "cpmi update entity oper state %d failed for port %d, error - 0x%x\n", true},
    {cpmi_update_entity_power_admin_state, kAdminUp, "Invalid input in optics power admin state\n",
     "cpmi update entity power admin state %d passed\n", "cpmi update entity power admin state %d failed error 0x%x\n",
     false},
    {cpmi_update_entity_power_oper_state, kOperDown, "optics update power oper state failed, wrong input\n",
     "cpmi update entity power oper state %d passed\n", "cpmi update entity power oper state %d failed error 0x%x\n",
     false},
};

// Traces whose format is one of the table's texts above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void update_states(void *answer_handle, const optics_ctx &p) {
  // The states go out on the inventory's own handle. The handle that came with the answer is just
  // tested for null.
  void *h = optics_inv::handle();
  for (const StateStep &s : kStateSteps) {
    // With a null answer handle the loop still runs through the table, so each of the four states
    // leaves its own error trace and none is sent.
    if (answer_handle == nullptr) {
      INV_ERR(s.bad_input);
      continue;
    }
    // Each step builds its own entity because the end of the loop body releases it. A failed step
    // does not stop the ones after it.
    cpmi_entity_state req{optics_inv::port_entity(p.module_eid, p.logical_slot), s.value};
    const int rc = s.send(h, &req);
    if (rc == 0 && s.with_port)
      INV_TRACE(s.passed, (int)s.value, (int)p.port);
    else if (rc == 0)
      INV_TRACE(s.passed, (int)s.value);
    else if (s.with_port)
      INV_ERR(s.failed, (int)s.value, (int)p.port, (unsigned)rc);
    else
      INV_ERR(s.failed, (int)s.value, (unsigned)rc);
    inv_util_free_morl_tsi(&req.eid);
  }
}
#pragma GCC diagnostic pop

// ---- Sensor hand-over ----

void hand_over_sensors(void *h, const optics_inv_key &k, const optics_ctx &p) {
  // Copies of the module's entity ids are not kept here: the environment side gets pointers into
  // the port record, together with the card, controller and port that identify it.
  optics_env_set_voltage_eid(&p.voltage_eid, k.card, k.ctrl, k.port);
  optics_env_set_temp_eid(&p.temp_eid, k.card, k.ctrl, k.port);
  optics_env_set_bias_eids(p.bias_eid, k.card, k.ctrl, k.port);
  optics_env_set_power_eids(p.power_eid, k.card, k.ctrl, k.port);
  optics_env_set_ext_eids(p.ext_param_eid, k.card, k.ctrl, k.port);
  optics_env_set_cpmi_handle(k.card, (uint64_t)(uintptr_t)h);
  optics_env_set_port_num(k.card, k.ctrl, k.port);
  // The timer starts last, when the sensor entities, the service handle and the port number have
  // been handed over, so it does not start on a half-filled port.
  optics_env_port_timer_start(k.card);
}

// ---- EEPROM ----

// A text of the identity block, or "N/A" when it is empty or not printable.
struct BlockText {
  // One byte more than the field, so that a field filled to its full length still gets a
  // terminator.
  char s[OPTICS_HW_INFO_SIZE + 1];
  bool ok;
  BlockText(const hw_id_block &b, size_t off) {
    block_text(b, off, s, sizeof s);
    ok = optics_hw_info_str_is_printable(s) != 0;
  }
  // The pointer may lead into this object, so the object has to live as long as the text is in
  // use.
  const char *text() const { return ok ? s : kNA; }
};

// True when either of the two low bytes is 0xff, the value of a byte not programmed. 0x02ff and
// 0xff03 are unset, 0x0203 is set; the upper 16 bits are not looked at.
bool version_byte_unset(uint32_t word) { return (word & 0xffu) == 0xffu || ((word >> 8) & 0xffu) == 0xffu; }

// ---- FPD data ----

std::string fpd_name(const optics_fpd_data &d) { return std::string(d.name, strnlen(d.name, sizeof d.name)); }

// Flattens the device's version pairs into the service's major and minor fields, index 0 being the
// major. The entity is assigned as it stands, so its owner must release it only after the record
// has been sent.
cpmi_fpga_data fpga_record(const optics_fpd_data &d, const morl_eid &eid) {
  cpmi_fpga_data out{};
  out.eid = eid;
  out.value0 = d.reported_values[0];
  out.flag = (uint8_t)d.reported_flag;
  out.hw_major = d.hw_version[0];
  out.hw_minor = d.hw_version[1];
  out.running_major = d.running_version[0];
  out.running_minor = d.running_version[1];
  out.value1 = d.reported_values[1];
  out.fpd_state = d.fpd_state;
  out.installed_major = d.installed_version[0];
  out.installed_minor = d.installed_version[1];
  out.attr_flags = d.attr_flags;
  return out;
}

// The device record an answer's entity names, or nullptr.
optics_fpd_data *fpd_of(const morl_eid *eid) {
  // The lookup works on the inventory form of the id, so the service's form is converted first. A
  // null id, a failed conversion and an unknown device all give nullptr, which callers must test.
  inv_eid e{};
  if (eid == nullptr || inv_util_convert_morl_eid_to_eid(eid, &e) != INV_UTIL_OK) return nullptr;
  return optics_get_fpd_data_by_inv_eid(&e);
}

const char *card_node_name() { return optics_get_driver_ctx()->node_name; }

}  // namespace

extern "C" {

// ---- Entity OID ----

// SYNTHETIC: rows for the simulated card's modules, under the documentation enterprise arc; not any maker's
// product list or OID registry.
const optics_inv_oid_row optics_inv_oid_table[] = {
    {"SIM-400G-DR4", "1.3.6.1.4.1.32473.39.1.1"},
    {"SIM-400G-FR4", "1.3.6.1.4.1.32473.39.1.2"},
    {"SIM-400G-ZR", "1.3.6.1.4.1.32473.39.1.3"},
    {"SIM-100G-LR4", "1.3.6.1.4.1.32473.39.1.4"},
    {"", nullptr},
};

// Finds the module's row in the table and sends its OID for the port entity. The table is a
// parameter, and its end is marked by a row with a null or empty pid, so a table without that row
// would be read past its end.
void optics_inv_update_oid(void *h, optics_ctx *p, const optics_inv_oid_row *table) {
  if (h == nullptr || p == nullptr) {
    INV_ERR("optics update EID OID, wrong input\n");
    return;
  }
  // The raw bytes are copied into a block of the proper type, so the fields are read without
  // depending on the alignment of hw_info2.
  hw_id_block second{};
  memcpy(&second, p->hw_info2, sizeof second);
  // A valid second block switches the comparison: its PID then needs only to begin with the row's
  // text, while the first block's PID must equal it.
  const bool by_prefix = second.kind == OPTICS_HW_ID_KIND_SECOND;
  char pid[OPTICS_HW_INFO_SIZE + 1];
  block_text(optics_inv::first_block(*p), offsetof(hw_id_block, pid), pid, sizeof pid);
  char pid2[OPTICS_HW_INFO_SIZE + 1];
  block_text(second, offsetof(hw_id_block, pid), pid2, sizeof pid2);
  const bool empty = table == nullptr || table[0].pid == nullptr || table[0].pid[0] == '\0';
  const optics_inv_oid_row *row = nullptr;
  for (size_t i = 0; !empty && table[i].pid != nullptr && table[i].pid[0] != '\0'; ++i) {
    const char *want = table[i].pid;
    // A second-block PID of SIM-400G-ZR-X matches the row SIM-400G-ZR, but the same text in the
    // first block does not. The first match wins, so a longer PID must stand before a shorter one
    // that it begins with.
    if (by_prefix ? strncmp(pid2, want, strlen(want)) == 0 : strcmp(pid, want) == 0) {
      row = &table[i];
      break;
    }
  }
  // A filled table without a match ends here and sends nothing. A null or empty table goes on and
  // sends the request with a null OID.
  if (row == nullptr && !empty) {
    INV_TRACE("cpmi update OID -- PID not found (%s)\n", pid);
    return;
  }
  cpmi_eid_oid_req req{optics_inv::port_entity(p->module_eid, p->logical_slot), row == nullptr ? nullptr : row->oid};
  const int rc = cpmi_update_eid_oid(h, &req);
  if (rc != 0) INV_ERR("cpmi update EID OID failed error 0x%x\n", (unsigned)rc);
  INV_TRACE("cpmi update EID OID : PID (%s) rc %d.\n", pid, rc);
  inv_util_free_morl_tsi(&req.eid);
}

// ---- FRU answer ----

void optics_inv_cpmi_resp_register_fru_type_cb(void *h, const cpmi_answer *ans, uint32_t flags, int rc, void *key) {
  // The key is a heap record that this callback owns. From here on each way out frees it, and it
  // must stay allocated until the last use of k.
  if (key == nullptr) {
    INV_ERR("Port ctx is null,exiting\n");
    return;
  }
  const auto *k = static_cast<const optics_inv_key *>(key);
  optics_ctx *p = optics_inv_port_of_key(k);
  if (p == nullptr) {
    INV_ERR("Inv cpmi fru type resp invalid port %d\n", (int)k->port);
    free(key);
    return;
  }
  // A missing answer counts as ack 0, which is not among the accepted values, so it takes the
  // retry path even when rc is 0.
  const uint32_t ack = ans == nullptr ? 0 : ans->ack;
  if (rc == 0 && (ack == 1 || ack == 3)) {
    INV_TRACE("Inv cpmi fru type resp reg pass, flags  0x%x, ret code 0x%x, ack %d, Ctrl:%d, Port:%d\n", flags,
              (unsigned)rc, (int)ack, (int)k->ctrl, (int)k->port);
    // The module may have been pulled between the request and its answer; then nothing is reported
    // for the empty port.
    if (!module_present(*p)) {
      INV_TRACE("Inv cpmi port %d not present \n", (int)k->port);
    } else {
      update_prefix(h, k->ctrl, *p);
      optics_inv_report_eeprom(h, p);
      update_states(h, *p);
      optics_inv_update_oid(h, p, optics_inv_oid_table);
      // Records the breakout type in force when the names were made, before set_port_params works
      // on the port.
      p->eid_breakout_type = p->bo_type;
      set_port_params(k->ctrl, k->port, p);
      hand_over_sensors(h, *k, *p);
    }
  } else {
    INV_ERR("Inv cpmi fru type resp reg err cb, flags 0x%x, ret code 0x%x ack %d, Ctrl:%d, Port:%d\n", flags,
            (unsigned)rc, (int)ack, (int)k->ctrl, (int)k->port);
    hostos_sleep_ms(kFruRetryMs);
    // The entities of the refused attempt are released before the new registration. The number of
    // attempts is not limited here.
    optics_inv_release_module_eids(p);
    optics_inv_register_fru(k->ctrl, p);
  }
  free(key);
}

// ---- EEPROM report ----

void optics_inv_report_eeprom(void *h, optics_ctx *p) {
  if (h == nullptr || p == nullptr) {
    INV_ERR("Update optics eeprom failed, invalid input\n");
    return;
  }
  cpmi_eeprom_data d{};
  // The EEPROM data belongs to the IDPROM entity, not to the module entity that the prefix, states
  // and OID use.
  d.eid = optics_inv::port_entity(p->idprom_eid, p->logical_slot);
  // Registration comes first, and if it fails the report is given up. This early return has to
  // release the entity itself because it skips the release at the end.
  if (const int rc = cpmi_register_eid(h, &d.eid, 1, nullptr); rc != 0) {
    INV_ERR("EEPROM cpmi register eid for port %d failed, err 0x%x\n", (int)p->port, (unsigned)rc);
    inv_util_free_morl_tsi(&d.eid);
    return;
  }
  const hw_id_block b = block_in_use(*p);
  const bool first_party = p->first_party != 0;
  // These objects hold the texts that d points to, so they must stay in scope until
  // cpmi_report_eeprom_data has returned.
  const BlockText pid(b, offsetof(hw_id_block, pid)), vid(b, offsetof(hw_id_block, vid)),
      part(b, offsetof(hw_id_block, part_number)), rev(b, offsetof(hw_id_block, revision)),
      serial(b, offsetof(hw_id_block, serial)), mfg(b, offsetof(hw_id_block, manufacturer)),
      text62(b, offsetof(hw_id_block, text62));
  const char *pid_out = pid.text();
  const char *vid_out = vid.text();
  if (!first_party) {
    // Another maker's module: its part number stands for the PID, its revision for the VID.
    pid_out = part.text();
    vid_out = rev.text();
    if (part.ok)
      INV_TRACE("EEPROM cpmi Optics PID for 3rd party.Setting part number %s as PID for port %d\n", part.s,
                (int)p->port);
    else
      INV_TRACE("EEPROM cpmi Optics PID and Part No not programmed for 3rd party.Setting NA as PID for port %d\n",
                (int)p->port);
    if (rev.ok)
      INV_TRACE("EEPROM cpmi Optics VID for 3rd party.Setting Rev number %s as VID for port %d\n", rev.s,
                (int)p->port);
    else
      INV_TRACE("EEPROM cpmi Optics VID and Rev No not programmed for 3rd party.Setting NA as VID for port %d\n",
                (int)p->port);
  }
  char desc[kDescSize];
  // The type text may fill its array without a terminator, so its length is bounded here and
  // passed to the format as a precision.
  const size_t type_len = strnlen(p->optics_type_str, sizeof p->optics_type_str);
  if (type_len == 0)
    snprintf(desc, sizeof desc, "%s", "Unknown Pluggable Optics Module");
  else
    snprintf(desc, sizeof desc, first_party ? "Tarvo %.*s Pluggable Optics Module" : "Non-Tarvo %.*s Pluggable Optics Module",
             (int)type_len, p->optics_type_str);
  d.hw_version = b.hw_version;
  d.revision = rev.text();
  d.description = desc;
  d.pid = pid_out;
  d.vid = vid_out;
  d.serial = serial.text();
  d.text62 = text62.text();
  d.manufacturer = mfg.text();
  d.na1 = kNA;
  d.na2 = kNA;
  d.part_number = part.text();
  d.revision2 = rev.text();
  d.empty1 = "";
  d.empty2 = "";
  // With a non-zero format the version word is reported whole as one number. With format 0 its two
  // low bytes are two numbers: 0x0203 gives 2 and 3. A word of 0 or with an unset byte leaves
  // version_count at 0.
  if (b.format != 0) {
    d.version_count = 1;
    d.version[0] = b.version;
  } else if (b.version != 0 && !version_byte_unset(b.version)) {
    d.version_count = 2;
    d.version[0] = (b.version >> 8) & 0xffu;
    d.version[1] = b.version & 0xffu;
  }
  INV_TRACE("EEPROM port %d PID %s VID %s SN %s Desc %s MFG name %s HW ver %d PN %s\n", (int)p->port, d.pid, d.vid,
            d.serial, d.description, d.manufacturer, (int)d.hw_version, d.part_number);
  // The port record is the cookie of this request; the answer callback turns it back into a port
  // number.
  if (const int rc = cpmi_report_eeprom_data(h, &d, p); rc == 0)
    INV_TRACE("EEPROM cpmi report data passed for port %d\n", (int)p->port);
  else
    INV_ERR("EEPROM cpmi report data failed for port %d, err 0x%x\n", (int)p->port, (unsigned)rc);
  inv_util_free_morl_tsi(&d.eid);
}

// The version word lands in the block the report reads (the second when it is in use), so a module whose second
// block is in use reports its new version, and the same word is not reported again on the next poll.
void optics_inv_eeprom_changed(optics_ctx *p, const optics_hw_status_alarms *rec) {
  if (p == nullptr || rec == nullptr) return;
  const uint32_t word = rec->eeprom_version;
  // A zero word, a record with neither valid flag set, or a word with an unset byte says nothing
  // usable about the EEPROM, so the stored version stays.
  if (word == 0 || (rec->eeprom_valid2133 == 0 && rec->eeprom_valid1172 == 0) || version_byte_unset(word)) return;
  uint8_t *blk = block_in_use(*p).kind == OPTICS_HW_ID_KIND_SECOND ? p->hw_info2 : p->hw_info;
  uint32_t current = 0;
  memcpy(&current, blk + offsetof(hw_id_block, version), sizeof current);
  // This comparison keeps polling quiet: if 0x0203 is stored, another 0x0203 ends here and 0x0204
  // is stored and reported.
  if (word == current) return;
  memcpy(blk + offsetof(hw_id_block, version), &word, sizeof word);
  optics_inv_report_eeprom(optics_inv::handle(), p);
}

// ---- FPD data ----

int optics_inv_cpmi_report_fpd_data(void *h, optics_driver_ctx *ctx, optics_fpd_data *fpd) {
  // Sends one device's data and returns 0 or an error: CERR_POSIX_EINVAL for a null argument, -1
  // without a connection, otherwise the code of the conversion or of the service call.
  if (ctx == nullptr || fpd == nullptr) return CERR_POSIX_EINVAL;
  if (!ctx->cpmi_connected) {
    INV_ERR("Cannot report FPD data due to missing CPMI connection");
    return -1;
  }
  morl_eid m{};
  if (const int rc = inv_util_convert_eid_to_morl_eid(&fpd->eid, &m); rc != INV_UTIL_OK) {
    INV_ERR("%s(): inv_util_convert_eid_to_morl_eid failed with error code 0x%x", "optics_inv_cpmi_report_fpd_data",
            (unsigned)rc);
    return rc;
  }
  const optics_card_ctx &card = ctx->card[0];
  uint16_t pair[2] = {0, 0};
  // The platform's rack number replaces the one in the converted entity, and the flag marks the
  // field as filled. If the lookup fails, the entity goes out as converted.
  if (optics_platform_get_rack_slot(card.board_type, 0, &card.slot, &card.rack, pair) == 0) {
    m.rack = pair[0];
    m.present |= MORL_EID_HAS_RACK;
  }
  const std::string name = inv_util_dump_morl_eid_to_string(&m);
  INV_TRACE("%s:FPD_STATUS = %d for EID %s\n", card_node_name(), (int)fpd->fpd_state, name.c_str());
  const cpmi_fpga_data d = fpga_record(*fpd, m);
  const int rc = cpmi_report_fpga_data(h, &d);
  if (rc != 0)
    INV_ERR("%s(): failed to report FPD data for EDI %s (rc = 0x%x) in %s", "optics_inv_cpmi_report_fpd_data",
            name.c_str(), (unsigned)rc, card_node_name());
  inv_util_free_morl_tsi(&m);
  return rc;
}

// A request for an entity no device has gets no answer.
void optics_inv_cpmi_get_fpga_data_cb(void *h, const morl_eid *eid, uint32_t request_id) {
  if (eid == nullptr) {
    INV_ERR("%s(): NULL message", "optics_inv_cpmi_get_fpga_data_cb");
    return;
  }
  const optics_fpd_data *fpd = fpd_of(eid);
  if (fpd == nullptr) {
    INV_ERR("%s(): Failed to get FPD data for %s (EDI = %s)", "optics_inv_cpmi_get_fpga_data_cb", card_node_name(),
            inv_util_dump_morl_eid_to_string(eid));
    return;
  }
  // The answer carries the requester's own entity, which is not released here because it belongs
  // to the caller; request_id ties the answer to the request.
  const cpmi_fpga_data d = fpga_record(*fpd, *eid);
  if (const int rc = cpmi_resp_fpga_data(h, &d, 1, 0, request_id); rc != 0)
    INV_ERR("%s(): failed to answer FPD data request %u (rc = 0x%x)", "optics_inv_cpmi_get_fpga_data_cb",
            request_id, (unsigned)rc);
}

// The service's answer to a device report. An ack of 1 moves the device to READY and starts the
// card's FPD initialisation; each earlier check that fails is traced and leaves the state alone.
void optics_inv_cpmi_resp_report_fpga_data_cb(void * /*handle*/, const cpmi_answer *ans, uint32_t, int rc, void *) {
  if (rc != 0) {
    INV_ERR("CPMI report_fpga_data_cb response CAPI returned failure (rc = 0x%x\n)", (unsigned)rc);
    return;
  }
  const std::string eid = ans != nullptr && ans->eid != nullptr ? inv_util_dump_morl_eid_to_string(ans->eid) : "";
  const char *node = card_node_name();
  if (ans == nullptr || ans->ack != 1) {
    INV_ERR("CPMI report_fpga_data_cb response ack with failure code %d for %s's EID %s\n",
            ans == nullptr ? -1 : (int)ans->ack, node, eid.c_str());
    return;
  }
  optics_driver_ctx *ctx = ans->eid == nullptr ? nullptr : optics_get_driver_ctx();
  if (ctx == nullptr) {
    INV_ERR("%s(): Cannot find card info for %s's EID %s\n", "optics_inv_cpmi_resp_report_fpga_data_cb", node,
            eid.c_str());
    return;
  }
  optics_fpd_data *fpd = fpd_of(ans->eid);
  if (fpd == nullptr) {
    INV_ERR("%s(): Cannot find FPD data for %s's EID %s\n", "optics_inv_cpmi_resp_report_fpga_data_cb", node,
            eid.c_str());
    return;
  }
  const std::string name = fpd_name(*fpd);
  INV_TRACE("CPMI report_fpga_data_cb response ack OK for %s FPD in %s\n", name.c_str(), node);
  // A report is repeated during operation, and its answer must not start the initialisation again
  // once the device is DONE.
  if (fpd->init_state == OPTICS_FPD_INIT_DONE) return;
  INV_TRACE("%s: FPD %s init state = READY\n", node, name.c_str());
  // The state is set before the call, so optics_fpd_card_init already finds this device READY.
  fpd->init_state = OPTICS_FPD_INIT_READY;
  optics_fpd_card_init(ctx);
}

// The accepted-id part of an entity-id answer for FPD devices: each accepted device is shown or hidden by whether
// its instance is present and its data reported; a refused one is registered again after 2 s, 10 times at most.
void optics_inv_fpd_eid_answer(void *h, const cpmi_answer *ans) {
  // A missing array counts as length 0, and the loop stops at the shorter of the two, so an entity
  // without an ack is left out.
  const uint32_t eids = ans == nullptr || ans->eids == nullptr ? 0 : ans->eid_count;
  const uint32_t acks = ans == nullptr || ans->acks == nullptr ? 0 : ans->ack_count;
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  const char *node = card_node_name();
  for (uint32_t i = 0; i < eids && i < acks; ++i) {
    optics_fpd_data *fpd = fpd_of(&ans->eids[i]);
    // The answer may also name entities that are not FPD devices; those are passed over.
    if (fpd == nullptr) continue;
    const std::string name = fpd_name(*fpd);
    const uint32_t ack = ans->acks[i];
    if (ack == 1 || ack == 4) {
      if (fpd->rereg_count == 0)
        INV_TRACE("CPMI EID registration went OK for %s in %s", name.c_str(), node);
      else
        INV_TRACE("CPMI EID re-registration #%d went OK for %s in %s", (int)fpd->rereg_count, name.c_str(), node);
      const int idx = optics_fpd_map_index_by_devtype(fpd->dev_type);
      // The index goes straight into fpga_inst below, so a device type that maps outside the array
      // must be dropped here.
      if (idx < 0 || idx >= OPTICS_FPD_MAP_SIZE) {
        INV_ERR("No instance found for device type %d\n ", (int)fpd->dev_type);
        continue;
      }
      if (!optics_fpd_devs()->fpga_inst[idx].present) {
        INV_TRACE("QDD FW upgrade not supported %d\n ", (int)fpd->dev_type);
        fpd->attr_flags |= OPTICS_FPD_ATTR_HIDDEN;
      } else {
        // The bit is cleared as well as set, so a device hidden earlier shows again once its
        // instance is present.
        fpd->attr_flags &= (uint8_t)~OPTICS_FPD_ATTR_HIDDEN;
      }
      optics_inv_cpmi_report_fpd_data(h, ctx, fpd);
      continue;
    }
    if (fpd->rereg_count == 0)
      INV_ERR("CPMI EID registration failed for %s in %s (ack = %d)", name.c_str(), node, (int)ack);
    else
      INV_ERR("CPMI EID re-registration #%d failed for %s in %s (ack = %d)", (int)fpd->rereg_count, name.c_str(),
              node, (int)ack);
    // The count goes up before each retry, so a device refused each time is registered once and
    // then ten times more; with the count at 10 the next refusal gives up. A lost connection ends
    // the retries at whatever count was reached.
    if (fpd->rereg_count < 10 && ctx->cpmi_connected) {
      fpd->rereg_count++;
      hostos_sleep_ms(2000);
      INV_TRACE("CPMI Re-register %s in %s (retry #%d)", name.c_str(), node, (int)fpd->rereg_count);
      optics_inv_register_fpd_eid(fpd, name.c_str());
    } else {
      INV_ERR("CPMI Re-registration attempt of %s in %s exhausted.", name.c_str(), node);
    }
  }
}

}  // extern "C"
