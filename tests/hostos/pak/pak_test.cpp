// The NetIO packet stand-in: reads end at the packet's end, buffer-header fields by id and width, raw words,
// the MPLS helper area, injected failures.
#include <gtest/gtest.h>

#include <cstring>

#include "hostos/sim/pak/pak_ctl.h"
#include "hostos_test.h"

namespace {

class NetioPak : public lctest::HostosTest {};

TEST_F(NetioPak, ReadsFieldsAndFailures) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  netio_pak *p = hostos_pak_new(bytes, sizeof bytes, 2);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p->start + 2, p->head);
  uint8_t buf[8] = {};
  EXPECT_EQ(4u, pak_netio_read(p, 2, buf, 8));
  EXPECT_EQ(3, buf[0]);
  EXPECT_EQ(0u, pak_netio_read(p, 6, buf, 1));
  // Each field keeps its own bytes at its width; an unknown id answers the service's code.
  struct row {
    uint32_t id, width;
  };
  const row rows[] = {{0, 1},  {3, 2},  {7, 1},  {8, 4},  {9, 4},  {10, 4}, {11, 16}, {14, 6},
                      {18, 1}, {20, 4}, {21, 4}, {25, 1}, {32, 1}, {33, 4}, {34, 4},  {35, 1},
                      {39, 4}, {40, 1}, {41, 1}, {43, 1}, {47, 1}, {48, 1}, {49, 2}};
  for (const row &r : rows) {
    EXPECT_EQ(r.width, dnx_buffhdr_field_size(r.id)) << r.id;
    uint8_t v[16];
    for (uint32_t i = 0; i < 16; i++) v[i] = uint8_t(r.id + i + 1);
    ASSERT_EQ(0, dnx_buffhdr_set_field(p->buffhdr, r.id, v));
  }
  for (const row &r : rows) {
    uint8_t v[16] = {};
    ASSERT_EQ(0, dnx_buffhdr_get_field(p->buffhdr, r.id, v));
    for (uint32_t i = 0; i < r.width; i++) EXPECT_EQ(uint8_t(r.id + i + 1), v[i]) << r.id;
  }
  uint8_t v[16] = {};
  EXPECT_EQ(int(DNX_BUFFHDR_ERR_FIELD), dnx_buffhdr_get_field(p->buffhdr, 1, v));
  EXPECT_EQ(int(DNX_BUFFHDR_ERR_FIELD), dnx_buffhdr_set_field(p->buffhdr, 50, v));
  // Raw words are untouched by the fields.
  for (uint32_t off : {DNX_BUFFHDR_WORD_40, DNX_BUFFHDR_WORD_48, DNX_BUFFHDR_PKT_KIND, DNX_BUFFHDR_WORD_284,
                       DNX_BUFFHDR_FALLBACK_IFH, DNX_BUFFHDR_WORD_292, DNX_BUFFHDR_WORD_300}) {
    uint32_t w = 0;
    memcpy(&w, p->buffhdr->bytes + off, 4);
    EXPECT_EQ(0u, w) << off;
  }
  uint8_t *hssd = pak_netio_hssd_get_ptr(p, get_mpls_hssd_id());
  ASSERT_NE(nullptr, hssd);
  EXPECT_EQ(0, hssd[44]);
  EXPECT_EQ(nullptr, pak_netio_hssd_get_ptr(p, get_mpls_hssd_id() + 1));
  // Injected: a short read, a failing field access.
  ASSERT_EQ(0, hostos_pak_ctl_fail(HOSTOS_PAK_OP_READ, HOSTOS_CTL_ANY, 1, 0, 1));
  EXPECT_EQ(0u, pak_netio_read(p, 0, buf, 2));
  EXPECT_EQ(2u, pak_netio_read(p, 0, buf, 2));
  ASSERT_EQ(0, hostos_pak_ctl_fail(HOSTOS_PAK_OP_GET_FIELD, 33, 0x55, 0, 1));
  EXPECT_EQ(0, dnx_buffhdr_get_field(p->buffhdr, 34, v));
  EXPECT_EQ(0x55, dnx_buffhdr_get_field(p->buffhdr, 33, v));
  EXPECT_EQ(0, dnx_buffhdr_get_field(p->buffhdr, 33, v));
  hostos_pak_free(p);
}

}  // namespace
