// The interface manager's statistics requests on arbitrary bytes: up to four command records (types, interfaces,
// parameter blocks of any length with any words and SPI names without NUL), then raw edits of the records' length,
// count and type words and a cut of the message, handed to the agent's DPC walk with the length kept. Every get
// or clear the walk can reach (records of at least 512 bytes inside the message, as many as the first record
// counts) is answered exactly once, in order; nothing else is. Each input starts from reset stand-ins and a fresh
// agent.
#include "fuzz/qosea_stats_rig.h"
#include "qosea_dpc.h"

namespace {

#define check(ok) qosea_fuzz_check((ok), "dpc_fuzz", __LINE__)

constexpr uint32_t kRec = HOSTOS_IM_DPC_REC_LEN;

template <class T>
T rd(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// The (tag, kind) of every reply the walk owes, by the same bounds the agent keeps.
std::vector<std::pair<uint16_t, uint32_t>> owed(const std::vector<uint8_t> &msg) {
  std::vector<std::pair<uint16_t, uint32_t>> out;
  if (msg.size() < kRec) return out;
  const uint32_t count = rd<uint32_t>(msg.data() + 12);
  size_t off = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (msg.size() - off < kRec) break;
    const uint32_t len = rd<uint32_t>(msg.data() + off);
    if (len < kRec || len > msg.size() - off) break;
    const uint32_t type = rd<uint32_t>(msg.data() + off + 492);
    if (type == 0 || type == 1) out.emplace_back(rd<uint16_t>(msg.data() + off + 26), type);
    off += len;
    if (off == msg.size()) break;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  qosea_stats_rig::input_scope scope;
  qosea_fuzz_private_run_dir("qosea_dpc_fuzz");
  qosea_fuzz_reader in{data, size};
  scope.evm = qosea_stats_rig::world("dpc_fuzz", in.u8());

  const uint32_t n = 1 + in.u8() % 4;
  std::vector<hostos_im_dpc_cmd> cmds(n);
  std::vector<std::string> spis(n);
  for (uint32_t i = 0; i < n; i++) {
    hostos_im_dpc_cmd &c = cmds[i];
    const uint8_t sel = in.u8();
    static const uint32_t kTypes[4] = {0, 1, 5, 3};
    c.type = (sel & 0x80) != 0 ? in.u32() : kTypes[sel & 3];
    c.ifh = qosea_stats_rig::kIfhs[(sel >> 2) & 7];
    c.tag = static_cast<uint16_t>(i + 1);
    c.with_params = (sel & 0x20) != 0 ? 0 : 1;
    const uint8_t psel = in.u8();
    c.param_len = (psel & 3) == 0 ? 60 : (psel & 3) == 1 ? 8 : (psel & 3) == 2 ? in.u16() % 128 : 0;
    c.w0 = in.u32();
    c.intf_type = (psel & 4) != 0 ? in.u32() : 1;
    c.ma_caps = (psel & 8) != 0 ? in.u32() : (psel >> 4) & 1;
    c.cmd_code = (psel & 0x20) != 0 ? in.u32() : in.u8() % 17;
    c.ul_ifh = (psel & 0x40) != 0 ? qosea_stats_rig::kIfhs[in.u8() & 7] : 0;
    c.counter_set = in.u32();
    for (int k = 0; k < 36; k++) spis[i].push_back(static_cast<char>(in.u8() | 1));  // never a NUL
    c.spi_name = (psel & 0x80) != 0 ? spis[i].c_str() : "spi";
  }
  hostos_im_ea *m = hostos_im_ea_dpc_cmds(cmds.data(), n);
  check(m != nullptr);
  const uint32_t edits = in.u8() % 5;
  for (uint32_t k = 0; k < edits; k++) {
    static const uint32_t kAt[4] = {0, 12, 492, 496};
    const uint8_t e = in.u8();
    const uint32_t at = kAt[e & 3];
    if (at == 496)
      hostos_im_ea_put64(m, (e >> 2) % n, at, in.u8());
    else
      hostos_im_ea_put32(m, (e >> 2) % n, at, (e & 0x80) != 0 ? in.u32() : in.u16());
  }
  size_t len = 0;
  const uint8_t *bytes = hostos_im_ea_bytes(m, &len);
  const size_t cut = in.u8() % 4 == 0 ? in.u16() % (len + 1) : 0;
  std::vector<uint8_t> msg(bytes, bytes + (len - cut));
  const auto want = owed(msg);

  hostos_im_dpc_replies_clear();
  dpa_qosea_process_dpc(msg.empty() ? nullptr : msg.data(), static_cast<uint32_t>(msg.size()));
  check(hostos_im_dpc_replies() == want.size());
  for (size_t r = 0; r < want.size(); r++) {
    hostos_im_dpc_reply rep{};
    check(hostos_im_dpc_reply_get(r, &rep) == 0);
    check(rep.tag == want[r].first && rep.kind == want[r].second && rep.has_result);
    check(rep.kind == 1 ? !rep.has_data : rep.has_data);
    // Data only with success, and then the bag behind its 16 bytes.
    if (rep.has_data && rep.flags != 0) check(rep.result == 0 && rep.has_len && rep.data_len >= 16);
  }
  hostos_im_ea_free(m);
  return 0;
}
