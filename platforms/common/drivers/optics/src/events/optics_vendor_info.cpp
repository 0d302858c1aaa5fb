// Text producers over a port's records: the module's vendor or firmware text for the status display, and the
// coherent configuration dump of the debug commands. Both clip at the caller's buffer and never fail on missing
// data; the identity block is read within its fields.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "optics_coh_records.h"
#include "optics_coherent.h"
#include "optics_events.h"
#include "optics_inventory.h"

namespace {

using optics_hwinfo::field;
using optics_hwinfo::shown;

// Appends within `size`, cutting what does not fit; the text stays terminated.
class Clip {
 public:
  // Writes the terminator at once, so size must be at least 1; the buffer then holds a valid empty
  // text even when nothing is added.
  Clip(char *buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // With only the terminator's byte left there is nothing to gain, so further calls return
    // early.
    if (pos_ + 1 >= size_) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf_ + pos_, size_ - pos_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, not what it wrote. With size_
    // 10, pos_ 6 and a text of 8, the sum 14 is clamped to 9, the terminator's index, and later
    // calls add nothing. A negative result leaves pos_ where it was.
    if (n > 0) pos_ = pos_ + static_cast<size_t>(n) < size_ ? pos_ + static_cast<size_t>(n) : size_ - 1;
  }

 private:
  char *buf_;
  size_t size_;
  size_t pos_ = 0;
};

// One dump line: formatted into the scratch line, appended only when it fits.
class DumpLines {
 public:
  // Setting the caller's position to 0 starts the dump over, so the first line overwrites whatever
  // the buffer held.
  DumpLines(char *buf, uint32_t size, uint32_t *pos) : buf_(buf), size_(size), pos_(pos) { *pos_ = 0; }
  void line(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    // A line longer than 249 characters is cut here, before the append decides whether it fits.
    char scratch[250];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    // A line that does not fit is dropped whole and the position stays, so a later, shorter line
    // can still be appended.
    optics_buf_append(buf_, size_, pos_, scratch);
  }

 private:
  char *buf_;
  uint32_t size_;
  uint32_t *pos_;
};

// The start of the member named by next serves as the end of m, so next has to lie behind m in
// hw_id_block; a change in the order of that struct must be carried into the uses below.
#define ID_TEXT(b, m, next) field(b, offsetof(hw_id_block, m), offsetof(hw_id_block, next))

// Without a status record, or with vdm_valid at 0, no text is added and the output stays empty.
void firmware_text(const hw_id_block &b, const optics_hw_status_alarms *s, Clip &out) {
  if (s == nullptr || s->vdm_valid == 0) return;
  out.add("Firmware Version \t: %u", b.version);
  // Either of the two flags is enough to go on to the dotted versions; with both at 0 only the
  // plain number is shown.
  if (s->eeprom_valid1172 == 0 && s->eeprom_valid2133 == 0) return;
  out.add("Firmware Version \t: Major.Minor.Build\n");
  // The version word holds the major number in bits 8 to 15 and the minor number in bits 0 to 7,
  // while the build has its own field: 0x0203 with build 7 prints 2.3.7.
  out.add("\t\t Active \t: %u.%u.%u\n", s->eeprom_version >> 8 & 0xffu, s->eeprom_version & 0xffu,
          (unsigned)s->fw_active_build);
  out.add("\t\t Inactive \t: %u.%u.%u", s->fw_inactive_version >> 8 & 0xffu, s->fw_inactive_version & 0xffu,
          (unsigned)s->fw_inactive_build);
}

void vendor_text(const hw_id_block &b, Clip &out) {
  out.add("\t Adapter type \t\t: %s\n",
          field(b, offsetof(hw_id_block, adapter_type), offsetof(hw_id_block, part_number)).c_str());
  out.add("\t Name \t\t\t: %s\n", shown(ID_TEXT(b, manufacturer, revision)).c_str());
  out.add("\t OUI Number \t\t: %02x.%02x.%02x\n", b.oui[0], b.oui[1], b.oui[2]);
  out.add("\t Part Number \t\t: %s\n", shown(ID_TEXT(b, part_number, serial)).c_str());
  out.add("\t Rev Number \t\t: %s\n", shown(ID_TEXT(b, revision, vid)).c_str());
  out.add("\t Serial Number \t\t: %s\n", shown(ID_TEXT(b, serial, fec_cache)).c_str());
  // A basic identity block keeps its product id at a different place, so is_basic chooses which
  // pair of offsets is read.
  const std::string pid = optics_hwinfo::is_basic(b)
                              ? field(b, offsetof(hw_id_block, basic_pid), offsetof(hw_id_block, oui))
                              : field(b, offsetof(hw_id_block, pid), offsetof(hw_id_block, type_valid));
  out.add("\t PID \t\t\t: %s\n", shown(pid).c_str());
  out.add("\t VID \t\t\t: %s\n", shown(ID_TEXT(b, vid, pid)).c_str());
}
#undef ID_TEXT

}  // namespace

extern "C" {

// Takes a text whole or not at all; *pos counts characters without the terminator and moves only
// when the text was copied.
void optics_buf_append(char *buf, uint32_t size, uint32_t *pos, const char *text) {
  if (buf == nullptr || pos == nullptr || text == nullptr) return;
  const size_t len = strlen(text);
  // The sum is made in 64 bits so that a large position cannot wrap. The comparison keeps one byte
  // for the terminator: at size 10 and position 4, five characters fit and six do not.
  if (uint64_t{*pos} + len >= size) return;
  // The extra byte copies the terminator, which the next append overwrites.
  memcpy(buf + *pos, text, len + 1);
  *pos += static_cast<uint32_t>(len);
}

// There is no size argument, so out must have room for OPTICS_HW_INFO_TEXT_SIZE bytes.
int optics_fill_vendor_info(const hw_id_block *b, char *out, const optics_hw_status_alarms *status) {
  if (b == nullptr || out == nullptr) {
    OPTICS_TRACE_ERROR("Optics hw status hw info NULL data\n");
    return CERR_POSIX_EINVAL;
  }
  // This counts as success although out is not written, so the caller has to bring a buffer that
  // is already terminated.
  if (b->type_valid == 0) {
    OPTICS_TRACE_ERROR("Optics hw vendor information is notvalid as we dont have type of optics\n");
    return OPTICS_OK;
  }
  Clip text(out, OPTICS_HW_INFO_TEXT_SIZE);
  // The two texts exclude each other: vendor_data_present decides, and status matters only for the
  // firmware text.
  if (b->vendor_data_present == 0) firmware_text(*b, status, text);
  else vendor_text(*b, text);
  return OPTICS_OK;
}

// Prints whatever records the port has, section by section; a missing record skips its section and
// does not end the dump.
void optics_coh_cfg_dump(uint32_t card_idx, uint32_t ctrl_idx, uint32_t port, char *buf, uint32_t size,
                         uint32_t *pos) {
  if (buf == nullptr || pos == nullptr) return;
  // The position is reset before the port is looked up, so an unknown port leaves *pos at 0.
  DumpLines d(buf, size, pos);
  optics_ctx *p = optics_port_by_idx(static_cast<int>(card_idx), ctrl_idx, port);
  if (p == nullptr) return;
  d.line("\n\n *** [Instance %d, port %d] data base dump *** \n\n", (int)ctrl_idx, (int)port);
  const optics_shmem_data *sd = p->restart_rec != nullptr ? &p->restart_rec->coh : nullptr;
  if (sd != nullptr) {
    d.line("\n fec[%d], modulation[%d], dac-rate[%d] flags[0x%x] \n", (int)sd->traffic.fec, (int)sd->traffic.modulation,
           (int)sd->traffic.dac_rate, sd->traffic.flags);
    d.line("\n cd-min[%d] cd-max[%d] tx-power[%d] frequency[%u] flags[0x%x] \n", sd->hw.cd_min, sd->hw.cd_max,
           sd->hw.tx_power, sd->hw.frequency, sd->hw.cfg_flags);
    d.line("\n rx_power_th[%d] rx_max_power_th[%d] tx_power_th[%d] tx_high_power_th[%d] \n", sd->rx_power_th,
           sd->rx_max_power_th, sd->tx_power_th, sd->tx_high_power_th);
    d.line("\n lbc_th[%u] cd_low_th[%d] cd_high_th[%d] osnr_low_th[%d] dgd_high_th[%d] flags[0x%x] \n", sd->lbc_th,
           sd->cd_low_th, sd->cd_high_th, sd->osnr_low_th, sd->dgd_high_th, sd->th_flags);
    d.line("\n loopback optics-internal[%d] optics-line[%d] dsp-internal[%d] dsp-line[%u] flags[0x%x] \n",
           sd->hw.lb_optics_internal, sd->hw.lb_optics_line, sd->hw.lb_dsp_internal, (unsigned)sd->hw.lb_dsp_line,
           sd->hw.cfg_flags);
    d.line("\n is_optics_pm_enable[%d], is_dsp_pm_enable[%d], flags[0x%x] \n", sd->optics_pm_enable,
           sd->dsp_pm_enable, sd->pm_flags);
    d.line("\n is_valid_optics_laser_state[%d], optics_laser_state[%d] \n", (int)sd->is_valid_optics_laser_state,
           (int)sd->optics_laser_state);
    d.line("\n optics_type[%d], is_coherent_optics[%d], breakout_type[%d] \n", (int)p->optics_type,
           OPTICS_TYPE_IS_COHERENT(p->optics_type) ? 1 : 0, (int)p->bo_type);
    for (int i = 0; i < OPTICS_COH_CLIENTS; ++i)
      d.line("\n optics-ifhandle_%d[0x%x], is_valid_client_admin_state_%d[%d], client_admin_state_%d[%d] \n", i,
             p->ifhandles[i], i, (int)sd->is_valid_client_admin_state[i], i, (int)sd->client_admin_state[i]);
  }
  const optics_coh_cfg *cc = p->coh_cfg;
  const optics_dsp_cfg *dc = p->dsp_cfg;
  // Dereferences cc and dc without a test, so each call below sits behind a check that both are
  // set.
  auto admin_states = [&] {
    d.line("\n otu_pm_admin_state[%s] otu_ptah_admin_state[%s] optics_pm_admin_state[%s] "
           "optics_ptah_admin_state[%s] \n",
           optics_tas_state_str(dc->otu_pm_admin_state), optics_tas_state_str(dc->otu_ptah_admin_state),
           optics_tas_state_str(cc->optics_pm_admin_state), optics_tas_state_str(cc->optics_ptah_admin_state));
  };
  if (cc != nullptr && dc != nullptr) {
    d.line("\n coh-dsp-ifhandle[0x%x], parent-ifhandle[0x%x] \n", dc->dsp_ifhandle, p->ifhandles[0]);
    d.line("\n is_optics_pm_port_created[%d] is_dsp_pm_port_created[%d] \n ", cc->opt_pm_port_created,
           dc->dsp_pm_port_created);
    d.line("\n is_optics_ptah_port_created[%d] is_dsp_ptah_port_created[%d] \n ", cc->opt_ptah_port_created,
           dc->dsp_ptah_port_created);
    admin_states();
  }
  // hw_status only decides whether these lines appear; the values themselves come from the restart
  // record.
  if (sd != nullptr && p->hw_status != nullptr) {
    d.line("\n optics_tas_state[%s], otu_tas_state[%s]  flags [0x%x]\n", optics_tas_state_str(sd->optics_tas_state),
           optics_tas_state_str(sd->otu_tas_state), sd->tas_flags);
    d.line("\n optics_alarm_bmp[0x%lx] coh_dsp_alarm_bmp[0x%lx] \n",
           (unsigned long)optics_coh::bmp_load(&sd->optics_alarm_bmp),
           (unsigned long)optics_coh::bmp_load(&sd->coh_dsp_alarm_bmp));
    if (cc != nullptr && dc != nullptr) admin_states();
  }
  // Without a simulation record the line is still printed, with zeros.
  const optics_test_sim_rec *sim = optics_test_sim_rec_get(0, 0, ctrl_idx, port);
  d.line("\n SIM optics-alarms-bmp[0x%x], ntwk-alarms-bmp[0x%x],  fec-uncor-words[0x%x] fec-cor-bits[0x%x] \n",
         sim != nullptr ? sim->optics_test_alarms : 0u, sim != nullptr ? sim->otu_test_alarms : 0u,
         sim != nullptr ? sim->fec_uncor_words : 0u, sim != nullptr ? sim->fec_cor_bits : 0u);
  // The block is copied into a typed local, so its members can be read whatever the alignment of
  // the port's own storage.
  hw_id_block b;
  memcpy(&b, p->hw_info, sizeof b);
  d.line("\n Firmware Version [0x%08x] \n", b.version);
  // Loaded atomically, so a thread id that changes during the dump is still read as one whole
  // value.
  d.line("\n Firmware thread-id[0x%lx], fw_download_state[%d] \n",
         (unsigned long)__atomic_load_n(&p->fw_thread_id, __ATOMIC_ACQUIRE), (int)optics_fw_download_state_get(p));
  char fw_err[sizeof p->fw_err_str];
  optics_fw_err_copy(p, fw_err, sizeof fw_err);
  d.line("\n FW Err: %s\n", fw_err);
  if (p->hw_status != nullptr) {
    uint32_t pcs[OPTICS_PCS_CLIENTS], host[OPTICS_HW_LANES];
    {
      // The guard covers just the two copies and is released at the end of the block, before the
      // slower formatting starts. Printing straight from hw_status would either hold it much
      // longer or read the maps unguarded.
      optics_coh::HwGuard g(p, __func__, __LINE__);
      memcpy(pcs, p->hw_status->pcs_alarm_bmap, sizeof pcs);
      memcpy(host, p->hw_status->host_alarm_bmap, sizeof host);
    }
    for (int k = 0; k < OPTICS_PCS_CLIENTS; ++k) d.line("\n pcs client %d, alarms_bmp[0x%x] \n", k, pcs[k]);
    for (int k = 0; k < OPTICS_HW_LANES; ++k) d.line("\n host lane %d, alarms_bmp[0x%x] \n", k, host[k]);
  }
}

}  // extern "C"
