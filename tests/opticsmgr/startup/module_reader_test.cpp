// The optics manager on a simulated card whose modules are identified by the transceiver drivers: one module of
// each kind, described with type words the drivers must override, as the real program (`make run`) sees them.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostos/sim/card/card_ctl.h"
#include "optics_core.h"
#include "optics_startup.h"
#include "opticsmgr_program.h"
#include "tests/support/hostos_test.h"

namespace module_reader_test {
namespace {

// Every type word is 1 and every name "WORDS": what the manager sees must come from the module memory.
constexpr char kFourKinds[] =
    "card slot=0 board_type=0x3e8 board_rev=1 admin_evm=0 pd_shmem_size=4096\n"
    "ctrl 0 start=0 ports=4 phys=1 cages=sfp_28,qsfp_28,qsfp_dd\n"
    "port 0 0-3 speed=100000000\n"
    "phy 0 0 ports=0,1,2,3\n"
    "module 0 0 kind=sff8636 type=1 name=WORDS vendor=SIMOPTICS pn=SIM-100G-LR4 sn=SIM0100 rev=A\n"
    "module 0 1 kind=sff8472 type=1 name=WORDS vendor=SIMOPTICS pn=SIM-1G-SX sn=SIM0101 rev=B\n"
    "module 0 2 kind=cmis app=17,28,0x84,1 type=1 name=WORDS vendor=SIMOPTICS pn=SIM-400G-DR4 sn=SIM0102 rev=C\n"
    "module 0 3 kind=cmis_coherent app=17,62,0x81,1 type=1 name=WORDS vendor=SIMOPTICS pn=SIM-400G-ZR sn=SIM0103 "
    "rev=D\n";

struct Expected {
  uint32_t type;
  const char *text, *part, *serial, *rev, *media, *reader;
  uint32_t speed;     // kbit/s
  float temp_alarm[2];  // the image's temperature alarm thresholds, degrees C (readings 8 and 9)
};

const Expected kExpected[] = {
    {3, "QSFP28 100G LR4", "SIM-100G-LR4", "SIM0100", "A", "SMF", "libqsfpdrv", 100000000, {75, -5}},
    {529, "SFP 1G 1000BASE-SX", "SIM-1G-SX", "SIM0101", "B", "MMF", "libsfpdrv", 1000000, {85, -5}},
    {195, "QSFPDD 400G DR4", "SIM-400G-DR4", "SIM0102", "C", "SMF", "libqsfpdrv", 400000000, {75, -5}},
    {207, "QSFPDD 400G ZR S", "SIM-400G-ZR", "SIM0103", "D", "SMF", "libqsfpdrv", 400000000, {75, -5}},
};

struct Checks {
  int failed = 0;
  void operator()(bool ok, const std::string &what) {
    if (!ok) {
      fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
      ++failed;
    }
  }
};

std::string text_at(const uint8_t *block, size_t at, size_t size) {
  return std::string(reinterpret_cast<const char *>(block + at), strnlen(reinterpret_cast<const char *>(block + at), size));
}

LC_CHILD(four_kinds) {
  Checks check;
  char err[160] = "";
  if (hostos_card_select_text(kFourKinds, strlen(kFourKinds), err, sizeof err) != 0) {
    fprintf(stderr, "card refused: %s\n", err);
    return 100;
  }
  char name[] = "optics_driver_0";
  char *argv[] = {name, nullptr};
  optics_driver_startup(1, argv);
  const optics_driver_ctx *ctx = optics_get_driver_ctx();
  const Optics_Ctrl_ctx &c0 = ctx->card[0].controller[0];
  check(c0.init_done == 1, "controller 0 initialised");

  for (uint32_t p = 0; p < 4; ++p) {
    const Expected &e = kExpected[p];
    const optics_ctx &port = c0.optics[p];
    const std::string where = "port " + std::to_string(p) + ": ";
    check(port.optics_type == e.type, where + "type " + std::to_string(port.optics_type));
    check(std::string(port.optics_type_str) == e.text, where + "type text '" + port.optics_type_str + "'");
    check(port.unknown_type == 0, where + "known type");
    hw_id_block id;
    memcpy(&id, port.hw_info, sizeof id);
    check(std::string(id.manufacturer) == "SIMOPTICS", where + "vendor '" + id.manufacturer + "'");
    check(text_at(port.hw_info, offsetof(hw_id_block, part_number), sizeof id.part_number) == e.part,
          where + "part number");
    check(text_at(port.hw_info, offsetof(hw_id_block, serial), sizeof id.serial) == e.serial, where + "serial");
    check(std::string(id.revision) == e.rev, where + "revision");
    // The status the manager reads is the driver's reading of the module.
    float r[OPTICS_PD_HW_READINGS] = {};
    auto read = optics_pd_port_op_read_hw_status(port.pd_port_ops);
    check(read != nullptr && read(OPTICS_PD_KEY(0, 0), p, r) == 0, where + "status read");
    check(r[8] == e.temp_alarm[0] && r[9] == e.temp_alarm[1],
          where + "temperature thresholds " + std::to_string(r[8]) + " " + std::to_string(r[9]));
    hostos_card_module_id mid{};
    check(hostos_card_module_id_get(0, p, &mid) == 0, where + "decoded by the reader");
    check(std::string(mid.media) == e.media && std::string(mid.reader) == e.reader && mid.speed == e.speed,
          where + "media '" + mid.media + "' by " + mid.reader + " at " + std::to_string(mid.speed));
  }
  optics_driver_request_stop();
  check(optics_driver_main_loop() == 0, "main loop stops");
  return check.failed > 100 ? 100 : check.failed;
}

class ModuleReaderTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    unsetenv("HOSTOS_CARD");
  }
};

TEST_F(ModuleReaderTest, TheManagerSeesWhatTheDriversDecodedFromEachKindOfModule) {
  EXPECT_EQ(0, lctest::run_child("four_kinds"));
}

// `make run` shows each module of the default card as the manager's port initialisation read it through the
// platform layer, which identified it with the drivers; the simulator itself prints nothing about modules.
TEST_F(ModuleReaderTest, TheRealProgramPrintsTheDecodedModulesOfTheDefaultCard) {
  optest::ProgramSetup setup;
  optest::Program run(setup);
  ASSERT_TRUE(run.read_until("start-up done; serving")) << run.text;
  for (const char *line :
       {"opticsmgr: controller 0 cage 0: SIMOPTICS SIM-400G-DR4 rev A sn SIM0000, type 195 \"QSFPDD 400G DR4\"\n",
        "opticsmgr: controller 0 cage 1: SIMOPTICS SIM-400G-FR4 rev A sn SIM0001, type 194 \"QSFPDD 400G FR4\"\n",
        "opticsmgr: controller 0 cage 2: SIMOPTICS SIM-100G-LR4 rev A sn SIM0002, type 3 \"QSFP28 100G LR4\"\n",
        "opticsmgr: controller 0 cage 3: SIMOPTICS SIM-400G-ZR rev B sn SIM0003, type 207 \"QSFPDD 400G ZR S\"\n"})
    EXPECT_NE(std::string::npos, run.text.find(line)) << line << "\n" << run.text;
  EXPECT_EQ(std::string::npos, run.text.find("simulated card: controller")) << run.text;
  run.stop(SIGTERM);
}

}  // namespace

}  // namespace module_reader_test
