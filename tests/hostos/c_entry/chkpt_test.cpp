// Checkpoint tables out of memory: every call that makes or changes a record, a table or a standby's copy
// answers CERR_POSIX_ENOMEM and leaves both instances' tables, their files and the queued callbacks as they were.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "all_or_nothing.h"
#include "hostos/cerr/cerr.h"
#include "hostos/chkpt/chkpt.h"
#include "hostos/chkpt/chkpt_ctl.h"
#include "hostos/rundir/rundir.h"
#include "hostos_test.h"

namespace {

constexpr const char *kApp = "optics_driver_0";
size_t g_callbacks = 0;

int on_idt(uint32_t, uint32_t, chkpt_handle_t) { return ++g_callbacks, 0; }
int on_ndt(chkpt_ndt_info_t *) { return ++g_callbacks, 0; }

// The record files of one instance's table, by name.
std::string files(int instance, uint32_t table) {
  char dir[64], path[4096];
  snprintf(dir, sizeof dir, "/var/chkpt/%s/%d/%u", kApp, instance, table);
  std::string names;
  if (hostos_path(dir, path, sizeof path) != 0) return names;
  if (DIR *d = opendir(path)) {
    while (struct dirent *e = readdir(d))
      if (e->d_name[0] != '.') names += std::string(e->d_name) + " ";
    closedir(d);
  }
  return names;
}

// Both instances' view of a table: its handle, records and files.
std::string table_state(uint32_t table) {
  std::string out;
  for (int i = 0; i < CHKPT_CTL_INSTANCES; i++) {
    char dump[512] = {};
    chkpt_ctl_dump(i, table, dump, sizeof dump);
    out += "instance " + std::to_string(i) + " role " + std::to_string(chkpt_ctl_role_of(i)) + " handle " +
           std::to_string(chkpt_ctl_handle(i, table)) + "\n" + dump + "files " + files(i, table) + "\n";
  }
  return out;
}

class ChkptOutOfMemory : public lctest::HostosTest {
 protected:
  void SetUp() override {
    HostosTest::SetUp();
    g_callbacks = 0;
  }
  static uint32_t init(int instance) {
    chkpt_ctl_select(instance);
    chkpt_appdesc_t d;
    chkpt_appdesc_init(&d);
    snprintf(d.app_name, sizeof d.app_name, "%s", kApp);
    d.idt_cb = on_idt;
    d.ndt_cb = on_ndt;
    return chkpt_init(0, &d);
  }
};

TEST_F(ChkptOutOfMemory, EachCallChangesAllOrNothing) {
  chkpt_handle_t t1 = 0, t2 = 0;
  uint64_t id = 0;
  chkpt_iter_t it = 0;
  const auto reg = [](uint32_t table, chkpt_handle_t *h) {
    chkpt_tbldesc_t d;
    chkpt_tbldesc_init(&d);
    d.table = table;
    int existing = -1;
    return chkpt_register(&d, 417, &existing, h);
  };
  const auto state = [] {
    return table_state(1) + table_state(2) + "pending " + std::to_string(chkpt_ctl_pending()) + " callbacks " +
           std::to_string(g_callbacks);
  };
  const auto on = [](int instance) { return (uint32_t)chkpt_ctl_select(instance); };
  const struct {
    const char *call;
    std::function<uint32_t()> run;
  } calls[] = {
      {"(active)", [] { return init(0) | chkpt_go_primary_active(); }},
      {"chkpt_register", [&] { return reg(1, &t1); }},
      {"(standby)", [] { return init(1); }},
      // Table 1 is handed over: the standby's copy, its handle and its initial-data call.
      {"chkpt_register_tbl_handlers", [] { return chkpt_register_tbl_handlers(1, 2, on_idt, on_ndt); }},
      {"chkpt_register_tbl_handlers (before the active's table)",
       [] { return chkpt_register_tbl_handlers(2, 2, on_idt, on_ndt); }},
      {"(callbacks run)", [] { return chkpt_ctl_deliver(-1) > 0 ? 0u : 1u; }},
      {"(on the active)", [&] { return on(0); }},
      // Registered with a standby waiting: the registration and the hand-over go together.
      {"chkpt_register (handed over)", [&] { return reg(2, &t2); }},
      {"chkpt_create", [&] { return chkpt_create(t1, 5, &id); }},
      {"chkpt_save", [&] { return chkpt_save(t1, id, "abc", 3); }},
      {"chkpt_save_bykey", [&] { return chkpt_save_bykey(t1, 5, "defgh", 5); }},
      {"(callbacks run)", [] { return chkpt_ctl_deliver(-1) > 0 ? 0u : 1u; }},
      {"chkpt_iterate_start", [&] { return chkpt_iterate_start(t1, &it); }},
      {"(iteration ends)", [&] { return chkpt_iterate_end(it); }},
      {"chkpt_delete", [&] { return chkpt_delete(t1, id); }},
  };
  for (const auto &c : calls) {
    SCOPED_TRACE(c.call);
    if (c.call[0] == '(') {
      ASSERT_EQ(0u, c.run());
      continue;
    }
    lctest::expect_all_or_nothing(c.run, state, (uint32_t)CERR_POSIX_ENOMEM, 0u);
  }
  EXPECT_EQ(1, chkpt_ctl_tables_equal(1));
  EXPECT_EQ(1, chkpt_ctl_tables_equal(2));
}

}  // namespace
