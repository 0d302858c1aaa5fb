// The module memory behind a cage of the simulated card: one of the module simulators, chosen by the module's
// kind, with the direct-page access the platform layer's register operations use.
#pragma once

#include <cstdint>
#include <memory>

#include "hostos/sim/card/card_ctl.h"
#include "hostos/sim/card/card_hw.h"
#include "hostos/sim/card/card_internal.h"
#include "hostos/sim/module/module.h"
#include "hostos/sim/module/module_cmis.h"
#include "hostos/sim/module/module_sff8472.h"

#pragma GCC visibility push(default)

namespace hostos_card {

class CageModule final : public ModuleMemory {
 public:
  // The module's memory, from its image or the kind's builder; null when out of memory.
  static std::unique_ptr<CageModule> build(const ModuleDesc &d);
  ~CageModule() override;
  CageModule(const CageModule &) = delete;
  CageModule &operator=(const CageModule &) = delete;

  // Direct-page access (SFF-8472: page 0 is A0h, any other A2h). 0 or the simulator's errno-style code.
  int read(uint32_t offset, uint32_t page, uint32_t count, uint8_t *buf) override;
  int write(uint32_t offset, uint32_t page, uint32_t count, const uint8_t *buf) override;
  // The first n (<= 256) identity bytes without side effects: lower page and upper page 0, or A0h.
  int peek_id(uint32_t n, uint8_t *out) override;
  hostos_card_module_bus bus() const override;
  bool cdb_progress(CdbProgress *out) const override;
  // The CMIS module simulator of both CMIS kinds, else null.
  hostos_cmis_module *cmis() const { return cmis_; }

 private:
  CageModule() = default;
  uint32_t kind_ = HOSTOS_CARD_KIND_PLAIN;
  hostos_module *mem_ = nullptr;          // plain and SFF-8636; owned
  hostos_cmis_module *cmis_ = nullptr;    // both CMIS kinds; owned (mem_ then points into it)
  hostos_sfp_module *sfp_ = nullptr;      // SFF-8472; owned
};

}  // namespace hostos_card

#pragma GCC visibility pop
