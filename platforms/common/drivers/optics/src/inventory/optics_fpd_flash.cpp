// SPI flash of the card's FPGAs: identification of a device's chip and the FPGA instance records at start.
#include <stdio.h>
#include <string.h>

#include "hostos/syslog/syslog.h"
#include "optics_fpd_internal.h"
#include "optics_syslog_catalogue.h"
#include "xcvr/xcvr_module_types.h"
#include "optics_coh_records.h"

using namespace optics_fpd;

namespace {

// Reads a flash chip's identification and status register through the platform's operation slots,
// and fills the FPGA instance records at start. The first two map entries are FPGAs with a chip to
// identify; the remaining ones are module ports, which count as present when a coherent module is
// plugged in. For a present instance the running version is then read into the same record.
constexpr uint32_t kMaxCapacityExp = 31;  // the instance record keeps the size in 32 bits
// Only these module types make a port count as a present instance; a new coherent type has to be
// added here.
constexpr uint32_t kCoherentFlashTypes[] = {QSFP_TYPE_DD_400G_ZR_S, QSFP_TYPE_DD_400G_ZRP, QSFP_TYPE_DD_400G_KRV_ZRP};

void put_text(char *err, size_t size, const char *text) {
  if (err != nullptr && size > 0) snprintf(err, size, "%s", text);
}

// Presence and a coherent configuration are required as well as the type, so a type left in the
// port record after removal does not count.
bool coherent_module(const optics_ctx &p) {
  if (!OPTICS_STATE_IS_PRESENT(p.state) || p.coh_cfg == nullptr) return false;
  for (uint32_t t : kCoherentFlashTypes)
    if (p.optics_type == t) return true;
  return false;
}

}  // namespace

extern "C" {

// Returns 0 on success, 16 when the identification fails and 28 when the status register cannot be
// read. Each output pointer may be null. On 28 the manufacturer, type and size have already been
// written, so callers must go by the return value.
int optics_spi_flash_id_get(uint32_t slot, uint32_t dev, uint8_t *mfg, uint8_t *type, uint32_t *size,
                            uint8_t *status_reg, uint8_t *protection, uint8_t *mask, char *err, size_t err_size) {
  const flash_cb *cb = optics_fpga_inst_get(slot, dev);
  const uint32_t code = cb != nullptr ? cb->dev : dev;
  const optics_fpd_ops &set = optics_fpd_devs()->fpd_info[0];
  auto get_id = op<optics_pd_fpd_get_flash_id_fn>(set, kGetFlashId);
  optics_pd_flash_id id{};
  char text[256] = "";
  // The platform's own text is not passed on; the caller gets the fixed message.
  if (get_id == nullptr || get_id(code, &id, text, sizeof text) != 0) {
    put_text(err, err_size, "Failed to get SPI flash identification info");
    return 16;
  }
  // The exponent is the platform's answer: a size that does not fit the record is refused, not wrapped.
  if (id.capacity_exp > kMaxCapacityExp) {
    FPD_ERR("%s: SPI flash capacity exponent %d out of range", node_location(), (int)id.capacity_exp);
    put_text(err, err_size, "Failed to get SPI flash identification info");
    return 16;
  }
  // The size is a power of two: exponent 24 gives 0x1000000 bytes, 16 MB. The check above makes
  // the shift defined, and 31 gives 0x80000000, which still fits.
  const uint32_t bytes = 1u << id.capacity_exp;
  if (mfg != nullptr) *mfg = id.manufacturer_id;
  if (type != nullptr) *type = id.device_type;
  if (size != nullptr) *size = bytes;
  FPD_TRACE("%s: rdid->device_size 0x%x, rdid->device_type 0x%x, rdid->manufacturer_id 0x%x, rdid->cfd_length %d",
            node_location(), bytes, id.device_type, id.manufacturer_id, (int)id.cfd_length);
  auto get_sr = op<optics_pd_fpd_get_status_reg_fn>(set, kGetStatusReg);
  uint8_t sr = 0, bp = 0;
  if (get_sr == nullptr || get_sr(code, &sr, &bp, text, sizeof text) != 0) {
    put_text(err, err_size, "Failed to get SPI flash status register value");
    return 28;
  }
  if (status_reg != nullptr) *status_reg = sr;
  // bp selects the protection bits of the status register: 0x9c with mask 0x7c gives 0x1c. A
  // result of 0 means that none of them is set.
  if (protection != nullptr) *protection = (uint8_t)(sr & bp);
  if (mask != nullptr) *mask = bp;
  return 0;
}

void optics_fpga_instances_init(optics_driver_ctx *ctx) {
  if (ctx == nullptr) return;
  const optics_fpd_map_entry *map = optics_fpd_map();
  for (uint32_t inst = 0; inst < OPTICS_FPD_MAP_SIZE; ++inst) {
    // Entries 0 and 1 use operation set 0, later ones set 1.
    const uint32_t set_no = inst < 2 ? 0 : 1;
    const optics_fpd_ops &set = optics_fpd_devs()->fpd_info[set_no];
    optics_fpga_inst_info &fi = optics_fpd_devs()->fpga_inst[inst];
    if (auto count_of = op<optics_pd_fpd_get_instance_count_fn>(set, kGetInstanceCount)) {
      const int count = count_of(ctx->card[0].board_type);
      if (inst < 2) {
        // The count limits only the FPGA entries: with a count of 1, entry 1 is skipped and its
        // record stays unmarked.
        if ((int)inst >= count) {
          FPD_TRACE("Skip inst = %d, fpd_type = %d,FPGA inst not valid", (int)inst, (int)map[inst].dev_type);
          continue;
        }
        // Identify the chip through the code its control block holds (0 until the block carried an operation).
        char err[256] = "";
        uint32_t size = 0;
        if (const int rc = optics_spi_flash_id_get(ctx->card[0].slot, inst, &fi.flash_mfg_id, &fi.flash_dev_type,
                                                   &size, nullptr, nullptr, nullptr, err, sizeof err);
            rc != 0) {
          char text[320];
          snprintf(text, sizeof text, "cannot read OPTICS_DRIVER SPI flash identification info: %s for inst = %d", err,
                   (int)inst);
          eqo_errmsg(eqo_msg_rec_optics_flash_init_failure_getfn(), OPTICS_SYSLOG_ERR, text);
          // Ends the whole loop, so the entries after a failed chip, module ports included, are
          // not examined.
          return;
        }
        fi.flash_size = size;
        fi.present = 1;
      } else {
        FPD_TRACE("FPGA_INST %d ctrl = %d, port = %d", (int)inst, (int)map[inst].ctrl, (int)map[inst].port);
        const optics_ctx *p = optics_port_by_idx(0, map[inst].ctrl, map[inst].port);
        if (p != nullptr && coherent_module(*p)) {
          FPD_TRACE("FPGA_INST %d QDD present", (int)inst);
          fi.present = 1;
        }
      }
      // Means examined, not present: an empty module port is marked too. It stays unset if the
      // platform offers no instance count.
      fi.initialised = 1;
    }
    if (fi.present != 0) {
      if (auto running = op<optics_pd_fpd_get_version_fn>(set, kGetRunningVersion)) {
        int status = 0;
        // The platform's operation takes the minor version before the major one; swapping the two
        // would compile unnoticed. The status it returns is not examined.
        running(inst, &fi.running_minor, &fi.running_major, &status);
        FPD_TRACE("%s: FPGA (%d) Running Version  %d.%d", node_location(), (int)inst, (int)fi.running_major,
                  (int)fi.running_minor);
      }
    }
  }
}

}  // extern "C"
