// The module memory behind the simulated card's cages (its kinds and images) and the module reader contract: what
// the card answers when a reader decoded the module, and when the description's words stand.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostos/optics_pd/optics_pd.h"
#include "hostos/sim/card/card_ctl.h"
#include "hostos_test.h"

namespace {

constexpr uint32_t kModulesSlot = 2;
const optics_pd_ctrl_id kKey = OPTICS_PD_KEY(0, kModulesSlot);

// A file the description can name as an image; removed with the object.
struct ImageFile {
  std::string path;
  explicit ImageFile(const std::vector<uint8_t> &bytes) {
    char name[] = "/tmp/card_image_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    path = name;
    if (!bytes.empty() && write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) path.clear();
    close(fd);
  }
  ~ImageFile() {
    if (!path.empty()) unlink(path.c_str());
  }
};

std::string card_with(const std::string &module_words) {
  return "card slot=2 admin_evm=0\nctrl 0 start=0 ports=4 cages=sfp_28,qsfp_28,qsfp_dd\n"
         "port 0 0-3 speed=100000000\nmodule 0 0 " +
         module_words + "\n";
}

int check(const std::string &text, std::string &err) {
  char buf[160] = "";
  const int rc = hostos_card_check_text(text.data(), text.size(), buf, sizeof buf);
  err = buf;
  return rc;
}

TEST(CardModuleWords, KindsImagesAndApplicationsAreCheckedAtTheirLine) {
  ImageFile small(std::vector<uint8_t>(256, 0x11)), big(std::vector<uint8_t>(641, 0)), empty({});
  ImageFile sfp(std::vector<uint8_t>(512, 0x03)), full(std::vector<uint8_t>(640, 0x11));
  ImageFile shortish(std::vector<uint8_t>(100, 0x11)), odd(std::vector<uint8_t>(384, 0x11));
  // A FIFO named as the image must be refused, not waited on: nobody ever writes to it.
  ImageFile fifo({});
  ASSERT_EQ(0, unlink(fifo.path.c_str()));
  ASSERT_EQ(0, mkfifo(fifo.path.c_str(), 0600));
  struct Case {
    std::string words;
    const char *error;  // null: accepted
  } cases[] = {
      {"kind=plain type=1", nullptr},
      {"kind=sff8636 type=1", nullptr},
      {"kind=sff8472 type=1 compliance=0x10", nullptr},
      {"kind=cmis app=17,28,0x84,1", nullptr},
      {"kind=cmis_coherent app=17,62,0x81,1", nullptr},
      {"kind=sff8636 image=" + small.path, nullptr},
      {"kind=sff8472 image=" + sfp.path, nullptr},
      {"kind=cmis image=" + full.path, nullptr},
      {"kind=sfp", "line 4: unknown module kind 'sfp'"},
      {"kind=cmis app=17,28,0x84", "line 4: app needs host,media,lanes,options"},
      {"kind=cmis app=17,28,0x84,1,2", "line 4: app needs host,media,lanes,options"},
      {"kind=cmis app=17,28,0x184,1", "line 4: bad list for app"},
      {"image=/nonexistent/module.bin", "line 4: cannot read image '/nonexistent/module.bin'"},
      {"image=" + empty.path, "cannot read image"},
      {"image=" + big.path, "longer than 640 bytes"},
      {"kind=sff8472 image=" + small.path, "line 4: an SFF-8472 image is 512 bytes (A0h then A2h)"},
      {"image=" + shortish.path, "line 4: a module memory image is 256 or 640 bytes, not 100"},
      {"kind=cmis image=" + odd.path, "line 4: a module memory image is 256 or 640 bytes, not 384"},
      {"image=" + fifo.path, "': not a regular file"},
      {"compliance=256", "line 4: bad value for compliance (0..255)"},
  };
  for (const Case &c : cases) {
    std::string err;
    const int rc = check(card_with(c.words), err);
    if (c.error == nullptr) {
      EXPECT_EQ(0, rc) << c.words << ": " << err;
    } else {
      EXPECT_EQ(22, rc) << c.words;
      EXPECT_NE(std::string::npos, err.find(c.error)) << c.words << ": " << err;
    }
  }
}

class CardModules : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    unsetenv("HOSTOS_CARD");
    calls_ = 0;
    reader_rc_ = 0;
    status_calls_ = 0;
    status_rc_ = 0;
  }
  void TearDown() override {
    hostos_card_set_module_reader(nullptr);
    HostosTest::TearDown();
  }
  void start(const std::string &text) {
    out_ = std::make_unique<optics_pd_init_output>();
    memset(out_.get(), 0, sizeof *out_);
    char err[160] = "";
    ASSERT_EQ(0, hostos_card_select_text(text.data(), text.size(), err, sizeof err)) << err;
    optics_pd_init_input in{};
    ASSERT_EQ(0, optics_driver_pd_init(&in, out_.get()));
  }
  const optics_pd_port_ops &ops(uint32_t p) { return out_->ctrl[0].port[p].ops; }
  std::vector<uint8_t> read(uint32_t port, uint32_t offset, uint32_t page, uint32_t count) {
    std::vector<uint8_t> b(count, 0xEE);
    EXPECT_EQ(0, ops(port).optics_module_reg_read(kKey, port, offset, page, count, b.data(), 0));
    return b;
  }

  // A reader that reports its calls and answers a fixed identity.
  static int fake_reader(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_id *out) {
    ++calls_;
    last_kind_ = bus->kind;
    last_port_ = port;
    last_ctrl_ = ctrl;
    had_module_ = bus->module != nullptr;
    if (reader_rc_ != 0) return reader_rc_;
    out->type = 195;
    out->unknown = 0;
    out->speed = 400000000;
    snprintf(out->type_text, sizeof out->type_text, "QSFPDD 400G DR4");
    snprintf(out->vendor, sizeof out->vendor, "DECODED VENDOR");
    snprintf(out->part, sizeof out->part, "DECODED-PN");
    snprintf(out->serial, sizeof out->serial, "DSN1");
    snprintf(out->rev, sizeof out->rev, "B2");
    snprintf(out->pid, sizeof out->pid, "DECODED-PID");
    return 0;
  }
  // A status that changes on every read, so a cached answer shows.
  static int fake_status(uint32_t, uint32_t, const hostos_card_module_bus *, hostos_card_module_status *out) {
    ++status_calls_;
    if (status_rc_ != 0) return status_rc_;
    for (int i = 0; i < 8; ++i) {
      out->rx_power[i] = 0.5f + i;
      out->tx_power[i] = 1.5f + i;
      out->tx_bias[i] = 6.0f + i;
    }
    out->vcc = 3.3f;
    out->temperature = 30.0f + static_cast<float>(status_calls_);
    for (int i = 0; i < 20; ++i) out->thresholds[i] = 100.0f + i;
    out->rx_los[2] = 1;
    out->tx_fault[7] = 1;
    out->tx_lol[0] = 1;
    return 0;
  }
  static inline const hostos_card_module_reader kFake = {fake_reader, fake_status};
  static int media_reader(uint32_t ctrl, uint32_t port, const hostos_card_module_bus *bus, hostos_card_module_id *out) {
    const int rc = fake_reader(ctrl, port, bus, out);
    snprintf(out->media, sizeof out->media, "CMIS-MEDIA");
    snprintf(out->reader, sizeof out->reader, "fake");
    return rc;
  }
  static inline const hostos_card_module_reader kMedia = {media_reader, fake_status};
  static inline int calls_ = 0, reader_rc_ = 0, status_calls_ = 0, status_rc_ = 0;
  static inline uint32_t last_kind_ = 0, last_port_ = 0, last_ctrl_ = 0;
  static inline bool had_module_ = false;
  std::unique_ptr<optics_pd_init_output> out_;
};

// Each kind's memory answers the register operations with its own layout: the identifier byte, the vendor
// name where that layout keeps it, and the EEPROM read of the identity page.
TEST_F(CardModules, EachKindPutsItsOwnMemoryBehindTheCage) {
  std::vector<uint8_t> img(640, 0);
  img[0] = 0x0D;  // QSFP+
  memcpy(img.data() + 148, "IMAGE VENDOR    ", 16);
  ImageFile file(img);
  start("card slot=2 admin_evm=0\nctrl 0 start=0 ports=5 cages=sfp_28,qsfp_28,qsfp_dd\nport 0 0-4 speed=100000000\n"
        "module 0 0 kind=sff8636 vendor=EIGHT636\n"
        "module 0 1 kind=sff8472 vendor=EIGHT472\n"
        "module 0 2 kind=cmis vendor=CMISVEND\n"
        "module 0 3 image=" + file.path + "\n"
        "module 0 4 vendor=PLAINVEND\n");
  struct Case {
    uint32_t port;
    uint8_t identifier;
    uint32_t vendor_at;
    const char *vendor;
  } cases[] = {
      {0, 0x11, 148, "EIGHT636"}, {1, 0x03, 20, "EIGHT472"}, {2, 0x18, 129, "CMISVEND"},
      {3, 0x0D, 148, "IMAGE VENDOR"}, {4, 0x11, 148, "PLAINVEND"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(c.identifier, read(c.port, 0, 0, 1)[0]);
    const auto v = read(c.port, c.vendor_at, 0, static_cast<uint32_t>(strlen(c.vendor)));
    EXPECT_EQ(std::string(c.vendor), std::string(v.begin(), v.end()));
    uint8_t *eeprom = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(0, ops(c.port).optics_read_eeprom(kKey, c.port, &eeprom, &len, 0));
    ASSERT_EQ(256u, len);
    EXPECT_EQ(c.identifier, eeprom[0]);
    free(eeprom);
  }
  // SFF-8472 keeps its two spaces apart and refuses reads past one.
  EXPECT_NE(read(1, 0, 0, 4), read(1, 0, 1, 4));
  uint8_t b[8];
  EXPECT_EQ(5, ops(1).optics_module_reg_read(kKey, 1, 252, 0, 8, b, 0));
}

// The cage's one-line account, which the manager prints at start-up: the port's debug dump for "module" tells the
// module as the reader decoded it, else by the description's words, and refuses an empty cage; any other argument
// keeps the dump's own text.
TEST_F(CardModules, TheModuleAccountTellsTheDecodeOrTheWordsAndRefusesAnEmptyCage) {
  struct Case {
    const char *what;
    bool reader;
    uint32_t port;
    const char *arg;
    int rc;
    const char *text;
  } cases[] = {
      {"decoded", true, 0, "module", 0,
       "simulated card: controller 0 cage 0: DECODED VENDOR DECODED-PN rev B2 sn DSN1, type 195 \"QSFPDD 400G DR4\", "
       "media CMIS-MEDIA (fake)"},
      {"description's words", false, 0, "module", 0,
       "simulated card: controller 0 cage 0: WORDSVEND WORDSPN, type 1 \"WORDS\" (description)"},
      {"empty cage", true, 1, "module", 19, ""},
      {"another argument", true, 0, "datapath", 0, "port 0 present 1 type 1 speed 100000000\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    hostos_card_set_module_reader(c.reader ? &kMedia : nullptr);
    start(card_with("kind=cmis type=1 speed=100000000 name=WORDS vendor=WORDSVEND pn=WORDSPN"));
    char buf[256] = "";
    uint32_t len = sizeof buf;
    ASSERT_EQ(c.rc, ops(c.port).optics_debug_dump(kKey, c.port, c.arg, buf, &len));
    if (c.rc != 0) continue;
    EXPECT_EQ(std::string(c.text), std::string(buf, len));
  }
}

TEST_F(CardModules, ADecodedModuleAnswersTypeIdentityAndSpeedFromTheReaderOncePerInsertion) {
  hostos_card_set_module_reader(&kFake);
  start(card_with("kind=cmis type=1 speed=100000000 name=WORDS vendor=WORDSVEND"));
  uint32_t type = 0, ext = 7, unknown = 7, speed = 0;
  char name[64] = "";
  ASSERT_EQ(0, ops(0).optics_type(kKey, 0, &type, name, 63, &ext, &unknown));
  EXPECT_EQ(195u, type);
  EXPECT_STREQ("QSFPDD 400G DR4", name);
  EXPECT_EQ(0u, unknown);
  EXPECT_EQ(0u, ext);  // the second type word stays the description's
  ASSERT_EQ(0, ops(0).optics_speed(kKey, 0, &speed));
  EXPECT_EQ(400000000u, speed);
  uint8_t a[OPTICS_PD_HW_INFO_SIZE], b[OPTICS_PD_HW_INFO_SIZE];
  memset(a, 0xAA, sizeof a);
  ASSERT_EQ(0, ops(0).optics_hw_info(kKey, 0, a, b, 0));
  EXPECT_STREQ("DECODED VENDOR", reinterpret_cast<char *>(a + OPTICS_PD_HWI_VENDOR));
  EXPECT_STREQ("B2", reinterpret_cast<char *>(a + OPTICS_PD_HWI_REVISION));
  EXPECT_STREQ("DECODED-PID", reinterpret_cast<char *>(a + OPTICS_PD_HWI_PID));
  EXPECT_STREQ("DECODED-PN", reinterpret_cast<char *>(a + OPTICS_PD_HWI_PART));
  EXPECT_STREQ("DSN1", reinterpret_cast<char *>(a + OPTICS_PD_HWI_SERIAL));
  EXPECT_EQ(0, a[OPTICS_PD_HWI_SERIAL + 5]);  // the rest of the block is zero
  hostos_card_port_info info{};
  ASSERT_EQ(0, hostos_card_port_info_get(0, 0, &info));
  EXPECT_EQ(195u, info.module_type);
  EXPECT_EQ(1, calls_);  // asked once, answered from then on
  EXPECT_EQ(static_cast<uint32_t>(HOSTOS_CARD_KIND_CMIS), last_kind_);
  EXPECT_EQ(0u, last_ctrl_);
  EXPECT_EQ(0u, last_port_);
  EXPECT_TRUE(had_module_);
  hostos_card_module_id id{};
  ASSERT_EQ(0, hostos_card_module_id_get(0, 0, &id));
  EXPECT_STREQ("DECODED-PN", id.part);

  // A module put in again is asked about again; an empty cage has nothing to decode.
  hostos_card_remove_module(0, 0);
  EXPECT_EQ(19, hostos_card_module_id_get(0, 0, &id));
  hostos_card_insert_module(0, 0, nullptr);
  ASSERT_EQ(0, ops(0).optics_type(kKey, 0, &type, name, 63, &ext, &unknown));
  EXPECT_EQ(2, calls_);

  // A block the test set wins over the decoded identity.
  uint8_t set_a[OPTICS_PD_HW_INFO_SIZE] = {'T', 'E', 'S', 'T'};
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, nullptr, set_a, nullptr));
  ASSERT_EQ(0, ops(0).optics_hw_info(kKey, 0, a, b, 0));
  EXPECT_EQ(0, memcmp(a, set_a, sizeof set_a));
}

float float_at(const uint8_t *rec, size_t at) {
  float f;
  memcpy(&f, rec + at, sizeof f);
  return f;
}
uint32_t word_at(const uint8_t *rec, size_t at) {
  uint32_t w;
  memcpy(&w, rec + at, sizeof w);
  return w;
}

// A decoded module's status is read from its reader on every status read and lands at the record's places;
// the twenty readings are its threshold block. A test-set status wins; a failing read answers zeros.
TEST_F(CardModules, ADecodedModuleReportsTheStatusItsReaderReadsNow) {
  hostos_card_set_module_reader(&kFake);
  start(card_with("kind=cmis type=1"));
  std::vector<uint8_t> rec(OPTICS_PD_HW_STATUS_SIZE, 0xAA);
  ASSERT_EQ(0, ops(0).optics_hw_status_get(kKey, 0, rec.data(), 0));
  EXPECT_FLOAT_EQ(0.5f, float_at(rec.data(), OPTICS_PD_HWS_RX_POWER));
  EXPECT_FLOAT_EQ(8.5f, float_at(rec.data(), OPTICS_PD_HWS_TX_POWER + 7 * 4));
  EXPECT_FLOAT_EQ(7.0f, float_at(rec.data(), OPTICS_PD_HWS_TX_BIAS + 4));
  EXPECT_FLOAT_EQ(3.3f, float_at(rec.data(), OPTICS_PD_HWS_VCC));
  EXPECT_FLOAT_EQ(31.0f, float_at(rec.data(), OPTICS_PD_HWS_TEMPERATURE));
  EXPECT_FLOAT_EQ(119.0f, float_at(rec.data(), OPTICS_PD_HWS_READINGS + 19 * 4));
  EXPECT_EQ(1u, word_at(rec.data(), OPTICS_PD_HWS_RX_LOS + 2 * 4));
  EXPECT_EQ(0u, word_at(rec.data(), OPTICS_PD_HWS_RX_LOS));
  EXPECT_EQ(1u, word_at(rec.data(), OPTICS_PD_HWS_TX_FAULT + 7 * 4));
  EXPECT_EQ(1u, word_at(rec.data(), OPTICS_PD_HWS_TX_LOL));
  EXPECT_EQ(0u, word_at(rec.data(), OPTICS_PD_HWS_MODULE_ALARMS));  // the rest of the record is zero

  float readings[OPTICS_PD_HW_READINGS];
  ASSERT_EQ(0, ops(0).optics_hw_status_read(kKey, 0, readings));
  for (int i = 0; i < OPTICS_PD_HW_READINGS; ++i) EXPECT_FLOAT_EQ(100.0f + i, readings[i]) << i;
  ASSERT_EQ(0, ops(0).optics_hw_status_get(kKey, 0, rec.data(), 0));
  EXPECT_FLOAT_EQ(33.0f, float_at(rec.data(), OPTICS_PD_HWS_TEMPERATURE));  // read again, not cached

  status_rc_ = 5;
  ASSERT_EQ(0, ops(0).optics_hw_status_get(kKey, 0, rec.data(), 0));
  EXPECT_EQ(std::vector<uint8_t>(OPTICS_PD_HW_STATUS_SIZE, 0), rec);
  status_rc_ = 0;

  std::vector<uint8_t> set(OPTICS_PD_HW_STATUS_SIZE, 0);
  set[OPTICS_PD_HWS_VCC] = 0x42;
  ASSERT_EQ(0, hostos_card_set_port_blocks(0, 0, set.data(), nullptr, nullptr));
  const int before = status_calls_;
  ASSERT_EQ(0, ops(0).optics_hw_status_get(kKey, 0, rec.data(), 0));
  EXPECT_EQ(set, rec);
  EXPECT_EQ(before, status_calls_);
}

// The description's words stand for a plain module, without a reader, and when the reader fails.
TEST_F(CardModules, TheWordsStandWhereNothingWasDecoded) {
  struct Case {
    const char *what;
    bool reader;
    int reader_rc;
    const char *words;
    int expected_calls;
  } cases[] = {
      {"plain module", true, 0, "type=201 speed=100000000 name=WORDS", 0},
      {"no reader", false, 0, "kind=cmis type=201 speed=100000000 name=WORDS", 0},
      {"reader fails", true, 5, "kind=cmis type=201 speed=100000000 name=WORDS", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    calls_ = 0;
    reader_rc_ = c.reader_rc;
    hostos_card_set_module_reader(c.reader ? &kFake : nullptr);
    start(card_with(c.words));
    uint32_t type = 0, ext = 0, unknown = 0, speed = 0;
    char name[64] = "";
    ASSERT_EQ(0, ops(0).optics_type(kKey, 0, &type, name, 63, &ext, &unknown));
    ASSERT_EQ(0, ops(0).optics_type(kKey, 0, &type, name, 63, &ext, &unknown));
    EXPECT_EQ(201u, type);
    EXPECT_STREQ("WORDS", name);
    ASSERT_EQ(0, ops(0).optics_speed(kKey, 0, &speed));
    EXPECT_EQ(100000000u, speed);
    hostos_card_module_id id{};
    EXPECT_EQ(-1, hostos_card_module_id_get(0, 0, &id));
    EXPECT_EQ(c.expected_calls, calls_);  // a failure is not asked again for the same insertion
  }
}

}  // namespace
