// Registration through the host's lookup and its failures, the exit, the interface-manager binding, the exported
// names and the syslog record.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "hostos/ltrace/ltrace_ctl.h"
#include "hostos/platform/platform_ctl.h"
#include "hostos/sim/im/im_ctl.h"
#include "hostos/syslog/syslog.h"
#include "sppplat_world.h"

namespace {

using sppplat_test::World;
using Registration = World;

// Exercises the plug-in's life as the host sees it: loading, registration, an optional bind to the
// interface manager, and exit. Registration asks the host for its names, then sets up the context,
// trap table, inject node, message handler and commands. Most tests arm one failure before a call
// and then check the return code and what is left behind. The last two look at the library's
// exported symbols and at the records reached through them.
TEST_F(Registration, AsksEveryNameAndSetsUpContextTrapTableNodeHandlerAndCommands) {
  // An id of 3 tells the low bit from the whole value: the flags below must be 1, not 3.
  ASSERT_EQ(0, hostos_platform_set("issu_id", "3"));
  registered();
  ASSERT_EQ(hostos_spp_host_names(), hostos_spp_lookups());
  for (size_t i = 0; i < hostos_spp_host_names(); i++) EXPECT_STREQ(hostos_spp_host_name(i), hostos_spp_lookup_at(i));

  velkor_spp_gen_ctx *g = gen();
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(g) % 64) << "aligned on 64";
  EXPECT_NE(0u, g->mem_handle);
  EXPECT_EQ(1, g->line_card);
  EXPECT_EQ(1u, g->flags) << "the ISSU id's low bit";
  EXPECT_EQ(nullptr, g->im_conn);
  EXPECT_EQ(0u, g->disposed);
  EXPECT_EQ(0u, g->total_injects + g->non_bulk_injects + g->bulk_injects + g->burst_index);
  for (uint16_t b : g->burst) EXPECT_EQ(0u, b);
  ASSERT_NE(nullptr, g->trap_table);
  for (uint32_t i = 0; i < sppplat::kTrapCodes; i++) {
    // A fresh table has its newest index at -1, meaning no stamp yet; a table cleared by command
    // has 0 there.
    EXPECT_EQ(-1, g->trap_table[i].newest) << i;
    EXPECT_EQ(0u, g->trap_table[i].count + g->trap_table[i].ts[0] + g->trap_table[i].ts[1]) << i;
  }

  spp_node *n = hostos_spp_node("client/inject");
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(n->index, g->inject_node);
  EXPECT_EQ(SPP_VECTOR_EMPTY, n->pending);
  EXPECT_EQ(0u, n->pending_count);
  ASSERT_EQ(4u, n->n_next);
  // The order matters as well as the names, since each position in the node's next table is
  // checked against one name.
  const char *next[] = {"socket/tx", "client/punt", "pkt_class_txcap", "drop"};
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(hostos_spp_node(next[k])->index, n->next[k]) << next[k];
  // Twelve general counters, 50 NetIO to NPU protocols from 12, 26 CPU packet types from 62, 30
  // SPIO protocols from 88, then the unknown counter at 118 and the offset drop at 119. Adding to
  // one run shifts every index after it.
  ASSERT_EQ(120u, n->n_counters);
  EXPECT_STREQ("pkts injected into spp", hostos_spp_counter_name("client/inject", 0));
  EXPECT_STREQ("NetIO->NPU PROTO FR", hostos_spp_counter_name("client/inject", 12 + 11));
  EXPECT_STREQ("NetIO->NPU PROTO IPV4", hostos_spp_counter_name("client/inject", 12 + 12));
  EXPECT_STREQ("NetIO->NPU PROTO ANI", hostos_spp_counter_name("client/inject", 61));
  EXPECT_STREQ("NetIO->CPU PKT INVALID", hostos_spp_counter_name("client/inject", 62));
  EXPECT_STREQ("NetIO->CPU PKT PWHE_IPV6", hostos_spp_counter_name("client/inject", 87));
  EXPECT_STREQ("LACP", hostos_spp_counter_name("client/inject", 88 + 3));
  EXPECT_STREQ("ZTP", hostos_spp_counter_name("client/inject", 117));
  EXPECT_STREQ("unknown proto or type", hostos_spp_counter_name("client/inject", 118));
  EXPECT_STREQ("timestamp offset drop", hostos_spp_counter_name("client/inject", 119));

  EXPECT_NE(nullptr, hostos_spp_msg_handler(6));
  EXPECT_EQ(nullptr, hostos_spp_msg_handler(5));
  EXPECT_NE("<no command>", run("velkor_spp info"));
  EXPECT_EQ(0u, hostos_spp_stub_calls("spp_malloc_aligned")) << "the plug-in calls only the host's real entries";
}

TEST_F(Registration, LastNameMissingStillAsksAllAndSetsUpNothing) {
  // Index 154 is the last of 155 names. Making that one missing shows that the lookups run to the
  // end and that nothing is set up until all have been found.
  hostos_spp_set_missing(hostos_spp_host_name(154));
  EXPECT_EQ(1, hostos_spp_register());
  EXPECT_EQ(155u, hostos_spp_lookups());
  EXPECT_EQ(nullptr, gen());
  EXPECT_EQ(nullptr, hostos_spp_node("client/inject"));
  EXPECT_EQ(nullptr, hostos_spp_msg_handler(6));
  EXPECT_EQ("<no command>", run("velkor_spp info"));
}

TEST_F(Registration, FailuresReturnTheirCodesAndLeaveNoContext) {
  struct row {
    const char *what;
    // Arms one failure in the host and returns 0 when that worked. The lambdas capture nothing, so
    // they convert to plain function pointers.
    int (*arm)();
    int rc;
    bool node;  // whether the inject node may exist afterwards (it is made before the failure)
  };
  // The trace buffer errors come back unchanged. A missing block and a zero handle both give 12,
  // which is ENOMEM on Linux, and a failed node gives EIO although ENOMEM was armed.
  const row rows[] = {
      {"event buffer", [] { return hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("spp/velkor/int"), ENOSPC, 0, 1); }, ENOSPC, false},
      {"error buffer", [] { return hostos_ltrace_ctl_fail(HOSTOS_LTRACE_OP_INIT, hostos_ctl_key_name("spp/velkor/err"), EACCES, 0, 1); }, EACCES, false},
      {"no block", [] { return hostos_spp_ctl_fail(HOSTOS_SPP_OP_MALLOC_ALIGNED, HOSTOS_CTL_ANY, ENOMEM, 0, 1); }, 12, false},
      {"zero handle", [] { return hostos_spp_ctl_fail(HOSTOS_SPP_OP_ALIGNED_HANDLE, HOSTOS_CTL_ANY, ENOMEM, 0, 1); }, 12, false},
      {"inject node", [] { return hostos_spp_ctl_fail(HOSTOS_SPP_OP_CREATE_NODE, hostos_ctl_key_name("client/inject"), ENOMEM, 0, 1); }, EIO, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(0, r.arm());
    EXPECT_EQ(r.rc, hostos_spp_register());
    EXPECT_EQ(nullptr, gen());
    EXPECT_EQ(nullptr, hostos_spp_msg_handler(6));
    EXPECT_EQ("<no command>", run("velkor_spp info"));
    // Only the two trace buffer rows return these codes, so the code itself picks out the rows
    // where registration stops before its lookups.
    if (r.rc == ENOSPC || r.rc == EACCES) {
      EXPECT_EQ(0u, hostos_spp_lookups()) << "nothing asked before the buffers";
    }
    // Unloading and loading again gives the next row a library with fresh globals. The reset
    // between them clears the armed failures, so they do not reach the next registration.
    ASSERT_EQ(0, hostos_spp_unload());
    hostos_ctl_reset_all();
    ASSERT_EQ(0, hostos_spp_load(SPPPLAT_PATH)) << hostos_spp_last_error();
  }
  // With nothing armed the same library registers.
  registered();
  EXPECT_NE(nullptr, gen());
}

TEST_F(Registration, IssuIdFailureIsSaidAndRegistrationGoesOn) {
  // The id is set to 1 so that a successful read would give flags of 1. Finding 0 afterwards shows
  // that the failed read left the flag clear.
  ASSERT_EQ(0, hostos_platform_set("issu_id", "1"));
  ASSERT_EQ(0, hostos_platform_ctl_fail(hostos_platform_ctl_op("platform_get_issu_id"), HOSTOS_CTL_ANY, EIO, 0, -1));
  testing::internal::CaptureStderr();
  // The return code is kept and checked after the capture ends, so a failed check does not print
  // into the captured text.
  const int rc = hostos_spp_register();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0, rc);
  EXPECT_NE(std::string::npos, err.find("get issu id failed \n")) << err;
  ASSERT_NE(nullptr, gen());
  EXPECT_EQ(0u, gen()->flags);
  EXPECT_NE(nullptr, hostos_spp_node("client/inject"));
}

TEST_F(Registration, InterfaceManagerBindKeptOnlyOnSuccessAndUnboundOnExit) {
  registered();
  auto im_register = reinterpret_cast<int (*)()>(hostos_spp_sym("spp_im_register"));
  ASSERT_NE(nullptr, im_register);
  // The failure is armed for one bind. The first call returns an error and must leave the
  // connection null; the second succeeds and stores it, which is what later makes the exit unbind.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_BIND, 257, EAGAIN, 0, 1));
  EXPECT_NE(0, im_register());
  EXPECT_EQ(nullptr, gen()->im_conn);
  EXPECT_EQ(0, im_register());
  EXPECT_NE(nullptr, gen()->im_conn);

  // A failing unbind is said; the context goes all the same.
  ASSERT_EQ(0, hostos_im_ctl_fail(HOSTOS_IM_CALL_SERVER_UNBIND, HOSTOS_CTL_ANY, EIO, 0, 1));
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, hostos_spp_deregister());
  EXPECT_EQ("imc unbind failed\n", testing::internal::GetCapturedStderr());
  // The failed unbind is not tried again.
  EXPECT_EQ(1u, hostos_im_ctl_calls(HOSTOS_IM_CALL_SERVER_UNBIND));
  EXPECT_EQ(nullptr, gen());
  // The command is still known to the parser after the exit, so it returns empty text rather than
  // the no-command answer; it has to cope with a null context.
  EXPECT_EQ("", run("velkor_spp info")) << "no context, no figures";
}

TEST_F(Registration, ExitWithoutBindingUnbindsNothing) {
  registered();
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, hostos_spp_deregister());
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // The connection is still null because nothing bound it, and the exit uses that to skip the
  // call.
  EXPECT_EQ(0u, hostos_im_ctl_calls(HOSTOS_IM_CALL_SERVER_UNBIND));
  EXPECT_EQ(nullptr, gen());
}

TEST_F(Registration, ExportsExactlyThePlatformNames) {
  // Lists the dynamic symbols the library defines, leaving out those it imports from the host.
  FILE *p = popen("nm -D --defined-only " SPPPLAT_PATH, "r");
  ASSERT_NE(nullptr, p);
  std::set<std::string> got;
  char line[512];
  while (fgets(line, sizeof line, p) != nullptr) {
    // Each width is one less than its array, leaving room for the terminator. Lines without an
    // address, a kind and a name are skipped.
    char addr[64], kind[8], name[400];
    if (sscanf(line, "%63s %7s %399s", addr, kind, name) == 3) got.insert(name);
  }
  // A failing nm would give an empty or partial list, so its exit status is checked before the
  // sets are compared.
  ASSERT_EQ(0, pclose(p));
  // The sets must be equal, so a helper that loses its hidden visibility fails the test just as a
  // missing export does.
  const std::set<std::string> want = {
      "register_thyself", "deregister_thyself", "p_gen_ctx", "spp_im_register", "velkor_classify_disposition",
      "velkor_classify_copp_disposition", "velkor_enable_copp", "ing_bvi_op_mode", "egr_bvi_op_mode",
      "velkor_spp_ltrace_int", "velkor_spp_ltrace_err", "eqo_msg_rec_platform_spp_lib_lacp_on_non_bundle_getfn",
      "eqo_msg_limit_platform_spp_lib_lacp_on_non_bundle_getfn", "velkor_spp_pmdb_lookup"};
  EXPECT_EQ(want, got);
}

TEST_F(Registration, SyslogRecordAndItsLimitRecordApart) {
  auto rec_fn = reinterpret_cast<const eqo_msg_rec_type *(*)()>(
      hostos_spp_sym("eqo_msg_rec_platform_spp_lib_lacp_on_non_bundle_getfn"));
  auto limit_fn = reinterpret_cast<eqo_msg_limit_type *(*)()>(
      hostos_spp_sym("eqo_msg_limit_platform_spp_lib_lacp_on_non_bundle_getfn"));
  ASSERT_NE(nullptr, rec_fn);
  ASSERT_NE(nullptr, limit_fn);
  const eqo_msg_rec_type *r = rec_fn();
  // Repeated calls must return the same record, so a caller can keep the pointer.
  EXPECT_EQ(r, rec_fn());
  EXPECT_EQ(limit_fn(), limit_fn());
  EXPECT_EQ(0u, r->reserved0 + r->reserved1);
  EXPECT_STREQ("Received LACP packet on a Non-Bundle interface IFHandle- 0x%x", r->format);
  // The message record does not point at its limit record; the limit is reached through its own
  // getter.
  EXPECT_EQ(nullptr, r->limit);
  EXPECT_STREQ("PLATFORM_SPP_LIB", r->facility);
  EXPECT_STREQ("PKT_INFRA", r->category);
  EXPECT_STREQ("LACP_ON_NON_BUNDLE", r->mnemonic);
  // The severity sits above the low 16 bits, so it has to be shifted before comparing with a plain
  // 6.
  EXPECT_EQ(uint64_t{6} << 16, r->severity);
  EXPECT_EQ(0x186B0000u, r->id);
  const eqo_msg_limit_type *l = limit_fn();
  EXPECT_EQ(300u, l->interval_s);
  // Apart from the interval of 300 seconds, the limit record starts at zero, since no message has
  // been sent yet.
  EXPECT_EQ(0u, l->state + l->last_ns + l->suppressed + l->reserved);
}

}  // namespace
