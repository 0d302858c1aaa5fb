// The host records of the port operations from C++ as a host in C sees them, and the port message: it goes to the
// port's own callback with the port prefix, and nowhere without one.
#include <stddef.h>

#include "glue/port.h"
#include "vega_test.h"

namespace {

class Records : public vegatest::VegaTest {};

TEST_F(Records, WrapperPlacesTheRecordAfterNineHeaderWords) {
  // A host hands the wrapper over as nine words and the record: the library never touches the words.
  zerud_si_settings_wrapper w{};
  for (uint32_t i = 0; i < 9; ++i) w.header[i] = 0xdead0000u + i;
  w.cfg.port_mode = ZERUD_PORT_MODE_100G_NRZ;
  w.cfg.line.an_enable = 1;
  zerud_update_si_settings(&w, 8);
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(w.header[i], 0xdead0000u + i);
  const auto *bytes = reinterpret_cast<const unsigned char *>(&w);
  EXPECT_EQ(*reinterpret_cast<const uint16_t *>(bytes + 36 + offsetof(zerud_phy_intf_cfg, line) +
                                                offsetof(zerud_phy_side_cfg, link_time_budget)),
            450);
}

TEST_F(Records, PortMessageGoesToThePortCallbackOnly) {
  zerud_phy_port &p = make_port(3, 1);
  PORT_MSG(&p, "op", "value %d\n", 7);
  const auto lines = port_logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].name, "op");
  EXPECT_EQ(lines[0].instance, 3);
  EXPECT_EQ(lines[0].port, 1);
  EXPECT_EQ(lines[0].text, "op: EVT Inst 3, Port 1:value 7\n");
  EXPECT_TRUE(logs().empty());

  // Without a port callback nothing is printed anywhere, also with the device log set.
  p.log_cb = nullptr;
  capture_buffer(64);
  PORT_MSG(&p, "op", "value %d\n", 8);
  EXPECT_EQ(hostos_phyhost_port_log_count(), 1u);
  EXPECT_TRUE(logs().empty());
  EXPECT_EQ(ctx_.print_buf_used, 0u);
}

TEST_F(Records, FecTypeTexts) {
  const struct {
    int type;
    const char *text;
  } cases[] = {{0, "VEGA_FEC_TYPE_FIRECODE"}, {1, "VEGA_FEC_TYPE_RS528"}, {2, "VEGA_FEC_TYPE_RS544"},
               {3, "VEGA_FEC_TYPE_UNKNOWN"},  {-1, "VEGA_FEC_TYPE_UNKNOWN"}};
  for (const auto &c : cases) EXPECT_STREQ(za115050_dbg_get_fec_type_str(c.type), c.text) << c.type;
}

}  // namespace
