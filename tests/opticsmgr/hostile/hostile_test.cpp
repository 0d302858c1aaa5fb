// The real optics manager where other users, bad files and closed consoles get in the way: every set-up ends with
// the manager either serving and saying what happened, or refusing with a clear line and exit status 1; never a
// crash, a stall, or a silent degradation. Each case starts the program in a child process with a fresh run
// directory; things planted "outside" live in a sibling folder the manager has no business touching.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_client.h"
#include "hostos/rundir/rundir.h"
#include "optics_inventory.h"
#include "opticsmgr_program.h"
#include "tests/support/hostos_test.h"

namespace {

namespace fs = std::filesystem;
using optest::Program;
using optest::ProgramSetup;

constexpr const char kServing[] = "start-up done; serving";
constexpr uid_t kOtherUid = 12345;
// A start that the platform layer could not bring up serves on (as its start-up requires), but says why, on
// standard error and in syslog, and never tells the process manager it is ready.
constexpr const char kNoCards[] = "optics_driver: driver context failed (rc ";
constexpr const char kUsageLine[] = "usage: optics_driver_<n> [-c number] [-M number] [-m number] [-p number]";

class HostileTest : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    outside_ = root() + ".outside";
    fs::create_directories(outside_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(outside_, ec);
    HostosTest::TearDown();
  }
  std::string outside_;
};

// A file with known content, made by the test.
void write_file(const std::string &path, const std::string &content, mode_t mode = 0600) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool dir_is_empty(const std::string &dir) { return fs::is_empty(dir); }

struct Env {
  std::string root, outside;
  ProgramSetup setup;
  std::vector<int> held;  // descriptors the set-up keeps open while the program runs
};

// serves: reaches "serving" and stops cleanly on SIGTERM; the others end on their own: refuses with status 1,
// usage with 2 (a command-line mistake), done with 0 (the usage asked for).
enum class Outcome { serves, refuses, usage, done };

struct Case {
  const char *name;
  std::function<void(Env &)> plant;
  Outcome outcome;
  std::vector<std::string> says;      // lines (or parts) the program must print
  std::vector<std::string> never;     // and must not
  std::function<void(Env &)> after;   // what must be left as it was
  bool needs_root = false;            // makes files of another user
};

const std::string kPrecious = "precious: not the manager's\n";

// The restart marker and the EA segment live in the run directory's dev/shm.
std::string segment(const Env &e, const char *body) { return e.root + "/dev/shm/" + body; }

void expect_precious_kept(Env &e) { EXPECT_EQ(kPrecious, read_file(e.outside + "/precious")); }
void expect_outside_empty(Env &e) { EXPECT_TRUE(dir_is_empty(e.outside)); }

// After a damaged restart memory was replaced and the manager stopped cleanly, the next start is a plain one.
void expect_next_start_normal(Env &) {
  Program again("optics_driver_0");
  ASSERT_TRUE(again.read_until(kServing)) << again.text;
  EXPECT_NE(std::string::npos, again.text.find("restart memory: first start")) << again.text;
  EXPECT_EQ(std::string::npos, again.text.find("damaged")) << again.text;
  EXPECT_TRUE(optest::exited_with(again.stop(SIGTERM), 0)) << again.text;
}

// A directory of the run directory that is a link to the outside folder.
std::function<void(Env &)> symlinked_dir(const char *rel) {
  return [rel](Env &e) {
    fs::create_directories(fs::path(e.root + rel).parent_path());
    ASSERT_EQ(0, symlink(e.outside.c_str(), (e.root + rel).c_str()));
  };
}

std::vector<Case> cases() {
  return {
      // ---- the card description named by HOSTOS_CARD ----
      {"card description is a directory",
       [](Env &e) {
         fs::create_directories(e.outside + "/card.d");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/card.d"});
       },
       Outcome::serves, {"card.d: a directory, not a regular file", kNoCards}, {}, nullptr},
      {"card description is a FIFO",
       [](Env &e) {
         ASSERT_EQ(0, mkfifo((e.outside + "/card.fifo").c_str(), 0600));
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/card.fifo"});
       },
       Outcome::serves, {"card.fifo: not a regular file", kNoCards}, {}, nullptr},
      {"card description is an endless device",
       [](Env &e) { e.setup.env.push_back({"HOSTOS_CARD", "/dev/zero"}); }, Outcome::serves,
       {"/dev/zero: not a regular file", kNoCards}, {}, nullptr},
      {"card description is empty",
       [](Env &e) {
         write_file(e.outside + "/empty.card", "");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/empty.card"});
       },
       Outcome::serves, {"0 controller(s)", "has no controllers: no port is served"}, {kNoCards}, nullptr},
      {"card description over 1 MiB",
       [](Env &e) {
         write_file(e.outside + "/big.card", std::string((1u << 20) + 1, '#'));
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/big.card"});
       },
       Outcome::serves, {"big.card: larger than 1 MiB", kNoCards}, {}, nullptr},

      // ---- restart memory ----
      // What a crash or a full disk mid-write leaves, and bytes no run writes: moved aside, made afresh, said.
      {"restart marker grown to the wrong size",
       [](Env &e) { write_file(segment(e, "optics_0_shmem"), std::string(4096, '\0')); }, Outcome::serves,
       {"restart segment /dev/optics_0_shmem damaged (4096 bytes where 24 are expected); moved aside to "
        "/dev/optics_0_shmem.damaged",
        "restart memory damaged: starting fresh"},
       {"restart memory: first start", "restart marker found", "unusable", kNoCards}, expect_next_start_normal},
      {"empty restart marker", [](Env &e) { write_file(segment(e, "optics_0_shmem"), ""); }, Outcome::serves,
       {"restart segment /dev/optics_0_shmem damaged (empty); moved aside", "restart memory damaged: starting fresh"},
       {"unusable", kNoCards}, expect_next_start_normal},
      {"half-written EA segment", [](Env &e) { write_file(segment(e, "optics_0_ea_shmem"), std::string(7, '\1')); },
       Outcome::serves,
       {"restart segment /dev/optics_0_ea_shmem damaged (7 bytes where 144 are expected); moved aside",
        "restart memory damaged: starting fresh"},
       {"unusable", kNoCards}, expect_next_start_normal},
      {"restart marker of random bytes of the right size",
       [](Env &e) {
         std::string bytes(24, '\0');
         for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(0x5a + i * 41);
         write_file(segment(e, "optics_0_shmem"), bytes);
       },
       Outcome::serves,
       {"restart segment /dev/optics_0_shmem damaged (no header of ours (0x", "); moved aside",
        "restart memory damaged: starting fresh"},
       {"restart memory: first start", "restart marker found", kNoCards}, expect_next_start_normal},
      {"EA segment of random bytes of its payload's size",
       [](Env &e) {
         std::string bytes(128, '\0');
         for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (char)(0x13 + i * 29);
         write_file(segment(e, "optics_0_ea_shmem"), bytes);
       },
       Outcome::serves,
       {"restart segment /dev/optics_0_ea_shmem damaged (128 bytes without a header (an older layout)); moved aside",
        "restart memory damaged: starting fresh"},
       {"restart memory: first start", kNoCards}, expect_next_start_normal},
      {"restart marker of the layout before the header",
       [](Env &e) { write_file(segment(e, "optics_0_shmem"), std::string("SCITPO\0\0", 8)); }, Outcome::serves,
       {"restart segment /dev/optics_0_shmem damaged (8 bytes without a header (an older layout)); moved aside",
        "restart memory damaged: starting fresh"},
       {"restart memory: first start", "restart marker found", kNoCards}, expect_next_start_normal},
      {"restart marker that others could write",
       [](Env &e) { write_file(segment(e, "optics_0_shmem"), std::string(8, '\0'), 0666); }, Outcome::serves,
       {"restart segment /dev/optics_0_shmem refused: not a private file of this user",
        "cannot tell a restart from a first start"},
       {"restart memory: first start"}, nullptr},
      {"restart marker of another user",
       [](Env &e) {
         const std::string m = segment(e, "optics_0_shmem");
         write_file(m, std::string(8, '\0'));
         ASSERT_EQ(0, chown(m.c_str(), kOtherUid, kOtherUid));
       },
       Outcome::serves,
       {"restart segment /dev/optics_0_shmem refused: not a private file", "cannot tell a restart"},
       {"restart memory: first start"},
       [](Env &e) {
         struct stat st;
         ASSERT_EQ(0, stat(segment(e, "optics_0_shmem").c_str(), &st));
         EXPECT_EQ(kOtherUid, st.st_uid) << "left as it was";
       },
       true},
      {"EA segment that is a link to an outside file",
       [](Env &e) {
         write_file(e.outside + "/precious", kPrecious);
         fs::create_directories(e.root + "/dev/shm");
         ASSERT_EQ(0, symlink((e.outside + "/precious").c_str(), segment(e, "optics_0_ea_shmem").c_str()));
       },
       Outcome::serves, {"restart segment /dev/optics_0_ea_shmem refused", "cannot tell a restart"},
       {"restart memory: first start"}, expect_precious_kept},

      // ---- files the manager writes under the run directory ----
      {"hard link to an outside file where a trace buffer goes",
       [](Env &e) {
         write_file(e.outside + "/precious", kPrecious);
         const std::string dir = e.root + "/tmp/ltrace/optics_client/lib";
         fs::create_directories(dir);
         ASSERT_EQ(0, link((e.outside + "/precious").c_str(), (dir + "/events").c_str()));
       },
       Outcome::serves,
       {"ltrace: /tmp/ltrace/optics_client/lib/events: not opened: Operation not permitted",
        "optics_driver: client library failed (rc "},
       {}, expect_precious_kept},
      {"symlinked directory on the way to the trace buffers",
       symlinked_dir("/tmp/ltrace"),
       Outcome::serves,
       {"ltrace: /tmp/ltrace/optics_client/lib/events: not opened: Operation not permitted",
        "optics_driver: client library failed (rc "},
       {}, expect_outside_empty},
      {"symlinked directory on the way to the instance lock",
       symlinked_dir("/var/run"),
       Outcome::refuses, {"cannot open the instance lock /var/run/optics_driver_0.lock"}, {},
       expect_outside_empty},
      {"trace buffer file locked by another process",
       [](Env &e) {
         const std::string f = e.root + "/tmp/ltrace/optics_client/lib/events";
         write_file(f, "");
         const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(0, flock(fd, LOCK_EX));
         e.held.push_back(fd);
       },
       Outcome::serves,
       {"ltrace: /tmp/ltrace/optics_client/lib/events: file locked by another process, not opened after",
        "optics_driver: client library failed (rc "},
       {"ready notified"}, nullptr},

      // ---- module memory images named by the card description ----
      {"module image that is a FIFO",
       [](Env &e) {
         ASSERT_EQ(0, mkfifo((e.outside + "/module.fifo").c_str(), 0600));
         write_file(e.outside + "/fifo.card", "card slot=0 admin_evm=0\nctrl 0 start=0 ports=2\nmodule 0 0-1 image=" +
                                                  e.outside + "/module.fifo\n");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/fifo.card"});
       },
       Outcome::serves, {"fifo.card: line 3: cannot read image '", "': not a regular file", kNoCards}, {}, nullptr},
      {"module image shorter than the module's memory",
       [](Env &e) {
         write_file(e.outside + "/short.bin", std::string(200, '\x11'));
         write_file(e.outside + "/short.card", "card slot=0 admin_evm=0\nctrl 0 start=0 ports=2\nmodule 0 0-1 image=" +
                                                   e.outside + "/short.bin\n");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/short.card"});
       },
       Outcome::serves, {"short.card: line 3: a module memory image is 256 or 640 bytes, not 200", kNoCards}, {},
       nullptr},

      // ---- a card the records cannot hold ----
      {"ports beyond the records",
       [](Env &e) {
         write_file(e.outside + "/ports.card", "card slot=0 admin_evm=0\nctrl 0 start=100 ports=5 phys=1\n");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/ports.card"});
       },
       Outcome::refuses,
       {"optics_driver: card description does not fit the records: controller 0 has 5 ports from port 100 and 1 "
        "PHYs, the records hold ports 0-103 and 32 PHYs, exiting"},
       {"ready notified"}, nullptr},
      {"PHYs beyond the records",
       [](Env &e) {
         write_file(e.outside + "/phys.card", "card slot=0 admin_evm=0\nctrl 0 start=0 ports=4 phys=33\n");
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/phys.card"});
       },
       Outcome::refuses,
       {"card description does not fit the records: controller 0 has 4 ports from port 0 and 33 PHYs"},
       {"ready notified"}, nullptr},

      // ---- settings ----
      {"a malformed line in the settings file",
       [](Env &e) {
         write_file(e.root + "/etc/hostos/settings",
                    "tarvo.eqo.kq.platform.peer_policy.optics_dispatch.port_control = 4242\nport control for all\n");
       },
       Outcome::refuses,
       {"optics_driver: settings /etc/hostos/settings: line 2: expected \"key = value\", exiting"}, {}, nullptr},

      // ---- the run directory itself ----
      {"run directory that is a link to another place",
       [](Env &e) {
         const std::string link = e.outside + "/root.link";
         ASSERT_EQ(0, symlink(e.root.c_str(), link.c_str()));
         e.setup.env.push_back({"HOSTOS_ROOT", link});
       },
       Outcome::refuses, {"optics_driver: run directory ", "/root.link is a symbolic link, not a directory, exiting"},
       {"instance lock"}, nullptr},
      {"run directory that others can write",
       [](Env &e) { ASSERT_EQ(0, chmod(e.root.c_str(), 0777)); }, Outcome::refuses,
       {"optics_driver: run directory ", " can be written by other users (mode 777), exiting"}, {"instance lock"},
       [](Env &e) {
         struct stat st;
         ASSERT_EQ(0, stat(e.root.c_str(), &st));
         EXPECT_EQ(0777u, st.st_mode & 0777) << "left as it was";
         EXPECT_FALSE(fs::exists(e.root + "/var/run")) << "nothing made in it";
       }},
      {"run directory of another user",
       [](Env &e) { ASSERT_EQ(0, chown(e.root.c_str(), kOtherUid, kOtherUid)); }, Outcome::refuses,
       {"optics_driver: run directory ", " is owned by uid 12345, not by this user (uid "}, {"instance lock"},
       [](Env &e) { EXPECT_FALSE(fs::exists(e.root + "/var/run")) << "nothing made in it"; }, true},

      // ---- the command line ----
      {"an unknown option", [](Env &e) { e.setup.args = {"-x"}; }, Outcome::usage,
       {"optics_driver: unknown option -x", kUsageLine}, {}, expect_outside_empty},
      {"an unknown long option", [](Env &e) { e.setup.args = {"--verbose"}; }, Outcome::usage,
       {"optics_driver: unknown option --verbose", kUsageLine}, {}, nullptr},
      {"an option without its argument", [](Env &e) { e.setup.args = {"-p"}; }, Outcome::usage,
       {"optics_driver: missing argument of option -p", kUsageLine}, {}, nullptr},
      {"a stray word", [](Env &e) { e.setup.args = {"-c", "1", "now"}; }, Outcome::usage,
       {"optics_driver: unexpected argument now", kUsageLine}, {}, nullptr},
      {"a bad number", [](Env &e) { e.setup.args = {"-M", "70000"}; }, Outcome::usage,
       {"optics_driver: -M 70000: not a 16-bit number", kUsageLine}, {}, nullptr},
      {"the usage asked for", [](Env &e) { e.setup.args = {"--help"}; }, Outcome::done, {kUsageLine, "-h, --help"},
       {"event manager"}, nullptr},
      {"scripts/run asked for the usage",
       [](Env &e) {
         e.setup.exe = optest::run_script();
         e.setup.name = "scripts/run";
         e.setup.args = {"-h"};
       },
       Outcome::done, {"usage: scripts/run [opticsmgr options]", kUsageLine}, {"run: starting"}, nullptr},
      {"scripts/run with an unknown option",
       [](Env &e) {
         e.setup.exe = optest::run_script();
         e.setup.name = "scripts/run";
         e.setup.args = {"--bogus"};
       },
       Outcome::usage, {"optics_driver: unknown option --bogus", kUsageLine}, {}, nullptr},
      {"scripts/run on a run directory of another user",
       [](Env &e) {
         ASSERT_EQ(0, chown(e.root.c_str(), kOtherUid, kOtherUid));
         e.setup.exe = optest::run_script();
         e.setup.name = "scripts/run";
       },
       Outcome::refuses,
       {"run: run directory ", " is owned by uid 12345, not by this user (uid 0); refusing to use it"},
       {"run: starting"}, [](Env &e) { EXPECT_FALSE(fs::exists(e.root + "/pkg")) << "nothing made in it"; }, true},
      {"scripts/run on a run directory that is a link",
       [](Env &e) {
         const std::string link = e.outside + "/root.link";
         ASSERT_EQ(0, symlink(e.root.c_str(), link.c_str()));
         e.setup.env.push_back({"HOSTOS_ROOT", link});
         e.setup.exe = optest::run_script();
         e.setup.name = "scripts/run";
       },
       Outcome::refuses, {"/root.link is a symbolic link; refusing to use it"}, {"run: starting"},
       [](Env &e) { EXPECT_FALSE(fs::exists(e.root + "/pkg")) << "nothing made through the link"; }},

      // ---- the program name ----
      {"characters after the instance number", [](Env &e) { e.setup.name = "optics_driver_0x"; },
       Outcome::refuses, {"instance 0x from program name optics_driver_0x is not a decimal number, exiting"}, {},
       expect_outside_empty},
      {"a sign before the instance number", [](Env &e) { e.setup.name = "optics_driver_+0"; }, Outcome::refuses,
       {"is not a decimal number, exiting"}, {}, nullptr},
      {"a newline in the program name", [](Env &e) { e.setup.name = "optics_driver_0\nserving"; },
       Outcome::refuses, {"program name contains a blank or control character (0x0a), exiting"}, {}, nullptr},
      {"a program name too long to keep whole",
       [](Env &e) { e.setup.name = "optics_driver_0" + std::string(60, '0'); }, Outcome::refuses,
       {"is longer than 63 characters, exiting"}, {}, nullptr},
  };
}

TEST_F(HostileTest, EachSetUpEndsServingAndSayingSoOrRefusedWithAReason) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": making another user's file needs root\n";
      continue;
    }
    // A fresh run directory per case.
    std::error_code ec;
    fs::remove_all(root(), ec);
    fs::remove_all(outside_, ec);
    fs::create_directories(root());
    chmod(root().c_str(), 0700);
    fs::create_directories(outside_);

    Env e{root(), outside_, ProgramSetup{}, {}};
    c.plant(e);
    if (::testing::Test::HasFatalFailure()) return;
    Program p(e.setup);
    int status = 0;
    if (c.outcome == Outcome::serves) {
      ASSERT_TRUE(p.read_until(kServing)) << p.text;
      status = p.stop(SIGTERM);
      EXPECT_TRUE(optest::exited_with(status, 0)) << status << "\n" << p.text;
    } else {
      EXPECT_FALSE(p.read_until(kServing)) << p.text;
      status = p.wait_exit();
      const int want = c.outcome == Outcome::refuses ? 1 : c.outcome == Outcome::usage ? 2 : 0;
      EXPECT_TRUE(optest::exited_with(status, want)) << status << "\n" << p.text;
    }
    for (const std::string &line : c.says) EXPECT_NE(std::string::npos, p.text.find(line)) << line << "\n" << p.text;
    for (const std::string &line : c.never) EXPECT_EQ(std::string::npos, p.text.find(line)) << line << "\n" << p.text;
    for (int fd : e.held) close(fd);
    if (c.after) c.after(e);
  }
}

TEST_F(HostileTest, ASecondCopyOfTheInstanceRefusesAndLeavesTheFirstItsRestartMarker) {
  Program first("optics_driver_0");
  ASSERT_TRUE(first.read_until(kServing)) << first.text;
  {
    Program second("/usr/sbin/optics_driver_0");
    EXPECT_FALSE(second.read_until(kServing)) << second.text;
    EXPECT_TRUE(optest::exited_with(second.wait_exit(), 1)) << second.text;
    EXPECT_NE(std::string::npos,
              second.text.find("optics_driver: instance 0 is already running (/var/run/optics_driver_0.lock is held), "
                               "exiting"))
        << second.text;
    EXPECT_EQ(std::string::npos, second.text.find("restart marker found")) << second.text;
  }
  EXPECT_EQ(0, kill(first.pid, 0)) << "the first copy serves on";
  {
    Program other("optics_driver_1");  // another instance is no second copy
    EXPECT_TRUE(other.read_until(kServing)) << other.text;
    EXPECT_TRUE(optest::exited_with(other.stop(SIGTERM), 0)) << other.text;
  }
  first.stop(SIGKILL);  // a crash of the first: its marker must still be there
  Program third("optics_driver_0");
  ASSERT_TRUE(third.read_until(kServing)) << third.text;
  EXPECT_NE(std::string::npos, third.text.find("restart marker found (process restart)")) << third.text;
  EXPECT_TRUE(optest::exited_with(third.stop(SIGTERM), 0)) << third.text;
}

TEST_F(HostileTest, AClosedConsoleNeverEndsTheManager) {
  Program p("optics_driver_0");
  ASSERT_TRUE(p.read_until(kServing)) << p.text;
  p.close_console();  // as `scripts/run | head -1` does: what it prints from now on meets a closed pipe
  EXPECT_TRUE(optest::exited_with(p.stop(SIGTERM), 0));
}

TEST_F(HostileTest, SigtermAtTheFirstInstructionStillEndsCleanly) {
  ProgramSetup s;
  s.term_pending = true;
  Program p(s);
  EXPECT_FALSE(p.read_until(kServing)) << p.text;
  EXPECT_TRUE(optest::exited_with(p.wait_exit(), 0)) << p.text;
  EXPECT_NE(std::string::npos, p.text.find("opticsmgr: stopped")) << p.text;
}

TEST_F(HostileTest, ACleanStopRemovesTheRestartMarkerAndTheEaSegment) {
  Program p("optics_driver_2");
  ASSERT_TRUE(p.read_until(kServing)) << p.text;
  EXPECT_TRUE(fs::exists(root() + "/dev/shm/optics_2_shmem"));
  EXPECT_TRUE(fs::exists(root() + "/dev/shm/optics_2_ea_shmem"));
  EXPECT_TRUE(optest::exited_with(p.stop(SIGTERM), 0)) << p.text;
  EXPECT_FALSE(fs::exists(root() + "/dev/shm/optics_2_shmem"));
  EXPECT_FALSE(fs::exists(root() + "/dev/shm/optics_2_ea_shmem"));
}

// Another process rewrites an FPD image in place (truncates it, then writes something else) while the manager
// holds it for a program or compare: what the manager reads is the image as it was opened, never a SIGBUS.
TEST_F(HostileTest, AnFpdImageRewrittenUnderneathLeavesTheOperationItsOwnCopy) {
  std::string original(3 * 4096 + 17, '\0');
  for (size_t i = 0; i < original.size(); ++i) original[i] = (char)(i * 7 + 3);
  char path[1024];
  ASSERT_EQ(0, hostos_path_mkparents(OPTICS_FW_IMAGE_DIR "/fpga.bin", path, sizeof path));
  write_file(path, original);
  flash_cb cb{};
  cb.image_path = "fpga.bin";
  int fd = -1;
  const uint8_t *image = nullptr;
  uint64_t len = 0;
  char err[OPTICS_FPD_ERR_SIZE] = "";
  ASSERT_EQ(0, optics_fpd_image_open(&cb, &fd, &image, &len, err)) << err;
  ASSERT_EQ(original.size(), len);

  ASSERT_EQ(0, truncate(path, 0));
  std::ofstream(path, std::ios::binary | std::ios::app) << "a newer image, much shorter";
  EXPECT_EQ(original, std::string(reinterpret_cast<const char *>(image), len)) << "read after the rewrite";
  munmap(const_cast<uint8_t *>(image), len);
  close(fd);

  // A rewritten file is opened as it now is.
  ASSERT_EQ(0, optics_fpd_image_open(&cb, &fd, &image, &len, err)) << err;
  EXPECT_EQ("a newer image, much shorter", std::string(reinterpret_cast<const char *>(image), len));
  munmap(const_cast<uint8_t *>(image), len);
  close(fd);
}

// Another process of the card: registers under a name with the manager's dispatcher; its status.
LC_CHILD(register_with_the_manager) {
  optest::DispatchClient c(nullptr);
  if (!c.ok() || args.empty()) return 100;
  return c.register_as(args[0]);
}

// A local client registers throwaway names until the dispatcher's ten slots are full, and leaves: the real client
// that comes next still gets a slot. A name of the platform's own clients is not taken by a peer the allow-list
// leaves out, so it cannot be squatted before the real client comes. A client that keeps its connections open
// and registers name after name gets its process's share of the slots, and another process still registers.
TEST_F(HostileTest, ThrowawayRegistrationsAndSquattersDoNotLockTheRealClientsOut) {
  write_file(root() + "/etc/hostos/settings",
             "tarvo.eqo.kq.platform.peer_policy.optics_dispatch.port_control = 4242\n");
  Program p("optics_driver_0");
  ASSERT_TRUE(p.read_until(kServing)) << p.text;
  for (int i = 0; i < 10; ++i) {
    optest::DispatchClient throwaway(nullptr);
    ASSERT_TRUE(throwaway.ok()) << i;
    EXPECT_EQ(0, throwaway.register_as("throwaway" + std::to_string(i))) << i;
  }
  {
    optest::DispatchClient real(nullptr);
    ASSERT_TRUE(real.ok());
    uint32_t id = 0x55;
    EXPECT_EQ(0, real.register_as("real_client", &id)) << "the slots of clients that left are given again";
    EXPECT_LT(id, 10u);
    optest::DispatchClient squatter(nullptr);
    ASSERT_TRUE(squatter.ok());
    EXPECT_EQ(1, squatter.register_as("portmode")) << "not on the port-control allow-list";
    EXPECT_EQ(1, squatter.register_as("vether_giport"));
  }
  // A moment for the manager to take the closes of the clients above, which would count against this process.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<std::unique_ptr<optest::DispatchClient>> flood;
  for (int i = 0; i < 10; ++i) {
    flood.push_back(std::make_unique<optest::DispatchClient>(nullptr));
    ASSERT_TRUE(flood.back()->ok()) << i;
    EXPECT_EQ(i < 4 ? 0 : 12, flood.back()->register_as("flood" + std::to_string(i))) << i;
  }
  EXPECT_EQ(0, lctest::run_child("register_with_the_manager", {"agent"})) << "another process of the card";
  // The flooder's clients are still connected when the manager stops: their records go with it (the leak check of
  // a sanitizer build reports any left behind, and the exit status shows it).
  EXPECT_TRUE(optest::exited_with(p.stop(SIGTERM), 0)) << p.text;
}

}  // namespace
