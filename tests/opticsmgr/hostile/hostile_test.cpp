// The real optics manager where other users, bad files and closed consoles get in the way: every set-up ends with
// the manager either serving and saying what happened, or refusing with a clear line and exit status 1; never a
// crash, a stall, or a silent degradation. Each case starts the program in a child process with a fresh run
// directory; things planted "outside" live in a sibling folder the manager has no business touching.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "opticsmgr_program.h"
#include "tests/support/hostos_test.h"

namespace {

namespace fs = std::filesystem;
using optest::Program;
using optest::ProgramSetup;

constexpr const char kServing[] = "start-up done; serving";
constexpr uid_t kOtherUid = 12345;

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

enum class Outcome { serves, refuses };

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
       Outcome::serves, {"card.d: a directory, not a regular file", "serving without cards"}, {}, nullptr},
      {"card description is a FIFO",
       [](Env &e) {
         ASSERT_EQ(0, mkfifo((e.outside + "/card.fifo").c_str(), 0600));
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/card.fifo"});
       },
       Outcome::serves, {"card.fifo: not a regular file", "serving without cards"}, {}, nullptr},
      {"card description is an endless device",
       [](Env &e) { e.setup.env.push_back({"HOSTOS_CARD", "/dev/zero"}); }, Outcome::serves,
       {"/dev/zero: not a regular file", "serving without cards"}, {}, nullptr},
      {"card description over 1 MiB",
       [](Env &e) {
         write_file(e.outside + "/big.card", std::string((1u << 20) + 1, '#'));
         e.setup.env.push_back({"HOSTOS_CARD", e.outside + "/big.card"});
       },
       Outcome::serves, {"big.card: larger than 1 MiB", "serving without cards"}, {}, nullptr},

      // ---- restart memory ----
      {"restart marker of the wrong size",
       [](Env &e) { write_file(segment(e, "optics_0_shmem"), std::string(4096, '\0')); }, Outcome::serves,
       {"restart segment /dev/optics_0_shmem refused: 4096 bytes where 8 are expected",
        "restart memory: unusable; cannot tell a restart from a first start"},
       {"restart memory: first start", "restart marker found"}, nullptr},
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
       Outcome::serves, {"ltrace: /tmp/ltrace/optics_client/lib/events: not opened: Operation not permitted"}, {},
       expect_precious_kept},
      {"symlinked directory on the way to the trace buffers",
       symlinked_dir("/tmp/ltrace"),
       Outcome::serves, {"ltrace: /tmp/ltrace/optics_client/lib/events: not opened: Operation not permitted"}, {},
       expect_outside_empty},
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
       {"ltrace: /tmp/ltrace/optics_client/lib/events: file locked by another process, not opened after"}, {},
       nullptr},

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
      EXPECT_TRUE(optest::exited_with(status, 1)) << status << "\n" << p.text;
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

}  // namespace
