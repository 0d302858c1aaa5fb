// The optics manager as a user runs it, at the size of a real card: the daemon started on generated card files of
// 1, 4 and 16 controllers of 104 ports, pinned to one core. With a module in every cage that the card file
// describes (no module memory behind it, so no driver wait) it runs until it is serving, every controller's
// interfaces are created and it has settled (its CPU time no longer moves); the iteration's time is the daemon's
// CPU time: the manager's own cost per module. With a CMIS module in every cage (each status read of one
// polls half a second for an admin notification) it runs until every controller's interfaces are created; the
// iteration's time is the wall time. The figures come from the daemon process itself: CPU time (user + system) and
// peak resident memory, and both per port.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

constexpr int kPortsPerCtrl = 104;
constexpr const char kServing[] = "opticsmgr: start-up done; serving";

constexpr const char kCreated[] = "interfaces created";

std::string card_text(int ctrls, bool cmis) {
  std::ostringstream t;
  t << "# Generated: " << ctrls << " controllers of " << kPortsPerCtrl << " QSFP-DD cages, each with "
    << (cmis ? "a CMIS 400G module" : "a 400G module the card file describes") << ".\n"
    << "card slot=0 board_type=0x3e8 board_rev=1 admin_evm=1 lane_display=1 pd_shmem_size=4096\n";
  for (int c = 0; c < ctrls; ++c) {
    t << "ctrl " << c << " start=0 ports=" << kPortsPerCtrl << " phys=0 cages=qsfp_28,qsfp_dd\n"
      << "port " << c << " 0-" << kPortsPerCtrl - 1 << " speed=400000000 speeds=100000000,400000000\n"
      << "module " << c << " 0-" << kPortsPerCtrl - 1;
    if (cmis)
      t << " kind=cmis app=17,28,0x84,1 type=195 speed=400000000 name=QSFPDD-400G-DR4 vendor=SIMOPTICS "
           "pn=SIM-400G-DR4 sn=SIM0000 rev=A\n";
    else
      t << " type=195 speed=400000000 name=QSFPDD-400G-DR4 vendor=SIMOPTICS pn=SIM-400G-DR4 sn=SIM0000 rev=A\n";
  }
  return t.str();
}

// CPU seconds (user + system) of a process, from /proc; negative when it is gone.
double cpu_seconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(f, s)) return -1;
  const size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Peak resident memory of a process in MB (VmHWM).
double peak_mb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

void sleep_ms(long ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

struct Daemon {
  pid_t pid = -1;
  int out = -1;
  std::string root;
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      int st = 0;
      for (int i = 0; i < 100 && waitpid(pid, &st, WNOHANG) == 0; ++i) sleep_ms(20);
      if (waitpid(pid, &st, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
      }
    }
    if (out >= 0) close(out);
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
};

// Starts the daemon on the card in a run directory of its own, pinned to the last core this process may use.
bool start(Daemon &d, int ctrls, bool cmis, std::string *err) {
  char tmpl[] = "/tmp/lc-card-scale-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return *err = "no run directory", false;
  d.root = tmpl;
  std::error_code ec;
  std::filesystem::create_directories(d.root + "/pkg/lib", ec);
  std::ofstream(d.root + "/pkg/lib/libsysdb_client.so").flush();  // start-up checks the client library is there
  const std::string card = d.root + "/card.txt";
  std::ofstream(card) << card_text(ctrls, cmis);
  int fds[2];
  if (pipe(fds) != 0) return *err = "no pipe", false;
  cpu_set_t allowed;
  int core = -1;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) core = c;
  d.pid = fork();
  if (d.pid < 0) return *err = "fork failed", false;
  if (d.pid == 0) {
    if (core >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(core, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    dup2(fds[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    close(fds[0]);
    close(fds[1]);
    setenv("HOSTOS_ROOT", d.root.c_str(), 1);
    setenv("HOSTOS_CARD", card.c_str(), 1);
    char name[] = "optics_driver_0";  // the instance comes from the program name
    char *argv[] = {name, nullptr};
    execv(OPTICSMGR_PATH, argv);
    _exit(127);
  }
  close(fds[1]);
  d.out = fds[0];
  return true;
}

// Reads the daemon's output until the serving line and then `creates` lines of created interfaces (one a
// controller); false if it ends first.
bool wait_output(const Daemon &d, int creates) {
  std::string seen;
  bool serving = false;
  char buf[4096];
  while (!serving || creates > 0) {
    const ssize_t n = read(d.out, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = seen.find('\n')) != std::string::npos; seen.erase(0, end + 1)) {
      const std::string_view line(seen.data(), end);
      if (line.find(kServing) != std::string_view::npos) serving = true;
      if (line.find(kCreated) != std::string_view::npos) --creates;
    }
  }
  return true;
}

double wall_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void per_port(benchmark::State &state, double ports, double cpu, double peak) {
  state.counters["cpu_s"] = cpu;
  state.counters["peak_MB"] = peak;
  state.counters["cpu_ms_per_port"] = cpu * 1000.0 / ports;
  state.counters["peak_kB_per_port"] = peak * 1024.0 / ports;
}

// Waits until the daemon's CPU time stays put for three samples 100 ms apart (at most 60 s).
double settled_cpu(pid_t pid) {
  double last = cpu_seconds(pid);
  for (int still = 0, i = 0; still < 3 && i < 600; ++i) {
    sleep_ms(100);
    const double now = cpu_seconds(pid);
    still = now == last ? still + 1 : 0;
    last = now;
  }
  return last;
}

void BM_CardToServing(benchmark::State &state) {
  const int ctrls = static_cast<int>(state.range(0));
  const double ports = ctrls * kPortsPerCtrl;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    Daemon d;
    std::string err;
    if (!start(d, ctrls, false, &err)) return state.SkipWithError(err.c_str());
    // The output pipe is drained from here on only at the end: the daemon prints little after its creates.
    if (!wait_output(d, ctrls)) return state.SkipWithError("the daemon ended before its interfaces were created");
    cpu = settled_cpu(d.pid);
    peak = peak_mb(d.pid);
    if (cpu < 0 || peak < 0) return state.SkipWithError("the daemon ended while settling");
    state.SetIterationTime(cpu);
  }
  per_port(state, ports, cpu, peak);
}
BENCHMARK(BM_CardToServing)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A card of CMIS modules: wall time until the daemon serves and every controller's interfaces are created.
void BM_CmisCardToCreated(benchmark::State &state) {
  const int ctrls = static_cast<int>(state.range(0));
  double wall = 0, cpu = 0, peak = 0;
  for (auto _ : state) {
    Daemon d;
    std::string err;
    const double from = wall_seconds();
    if (!start(d, ctrls, true, &err)) return state.SkipWithError(err.c_str());
    if (!wait_output(d, ctrls)) return state.SkipWithError("the daemon ended before its interfaces were created");
    wall = wall_seconds() - from;
    cpu = cpu_seconds(d.pid);
    peak = peak_mb(d.pid);
    if (cpu < 0 || peak < 0) return state.SkipWithError("the daemon ended before it was measured");
    state.SetIterationTime(wall);
  }
  state.counters["wall_s"] = wall;
  per_port(state, ctrls * kPortsPerCtrl, cpu, peak);
}
BENCHMARK(BM_CmisCardToCreated)->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
