// The interface manager's statistics requests (data-path control messages): get the statistics of one
// interface, clear them, clear everything.
#include "qosea_dpc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <stdlib.h>
#include <string.h>

#include "dnx_intf_types.h"
#include "hostos/cerr/cerr.h"
#include "hostos/im/im.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/pidb/pidb.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/stats/stats.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_remote_stats.h"
#include "qosea_hw.h"
#include "qosea_stats_fill.h"
#include "qosea_tp.h"

namespace {

// Command record and parameter block of a DPC message.
constexpr uint32_t kRecMin = 512;
// Byte offsets within one command record. The last field, the parameter pointer at 504, takes
// eight bytes and so ends at 512, which is why a record of kRecMin bytes holds every field read
// here.
constexpr uint32_t kLenAt = 0, kCountAt = 12, kIfhAt = 20, kTagAt = 26, kTypeAt = 492, kParamLenAt = 496,
                   kParamAt = 504;
// The last word read from the block starts at 56 and is four bytes long, hence 60.
constexpr uint32_t kParamMin = 60;
constexpr uint32_t kPIntfType = 4, kPCaps = 8, kPCmd = 12, kPUlIfh = 16, kPSpi = 20, kPSpiEnd = 56,
                   kPCounterSet = 56;
// Only these words are byte-swapped. Bytes 20 to 55 hold the name as characters and must stay out
// of the list.
constexpr uint32_t kParamWords[] = {0, 4, 8, 12, 16, 56};
constexpr uint32_t kCmdGet = 0, kCmdClear = 1, kCmdClearAll = 5;
constexpr uint8_t kDataFlags = 6;
// The size adds 16 bytes to the bag while the bag starts at byte 12. A 100-byte bag thus gives a
// 116-byte response, with the bag in bytes 12 to 111 and the last four left zero by calloc.
constexpr uint32_t kRespHdr = 16, kRespBagAt = 12, kRespLenAt = 4;

// Copying through memcpy lets a field be read at any offset, with no demand on alignment or on the
// type of the underlying buffer.
template <class T>
T rd(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void wr(uint8_t *p, T v) {
  memcpy(p, &v, sizeof v);
}

// The parameters of a get or clear, checked and in host order; or the refusal.
struct dpc_params {
  uint32_t direction = 0;
  uint32_t cmd_code = 0;
  uint32_t ul_ifh = 0;
  uint32_t counter_set = 0;
};

// A block shorter than its last word counts as missing: nothing is read past what the message gave.
uint8_t *params_of(const uint8_t *cmd) {
  // The record's own fields are used in the byte order they arrive in; only the words of the
  // parameter block go through ntohl, later in parse_params.
  const uint64_t len = rd<uint64_t>(cmd + kParamLenAt);
  auto *p = rd<uint8_t *>(cmd + kParamAt);
  if (len == 0 || p == nullptr || len < kParamMin) {
    QOSEA_DBG(ERR, 2389, "dpc params input length is zero");
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_no_params);
    return nullptr;
  }
  return p;
}

// Swaps the block in place, so it must run just once per message: on a little-endian host a second
// call would turn the words back. On a non-zero return, out may be only partly filled and must not
// be used.
uint32_t parse_params(uint32_t ifh, uint8_t *p, dpc_params *out) {
  for (uint32_t at : kParamWords) wr<uint32_t>(p + at, ntohl(rd<uint32_t>(p + at)));
  if (rd<uint32_t>(p + kPIntfType) != 1) {
    QOSEA_DBG(ERR, 2419, "ifh 0x%x : stats req intf type is not type default", ifh);
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_intf_type, ifh);
    return QOSEA_UNSUPPORTED_REQ;
  }
  const uint32_t caps = rd<uint32_t>(p + kPCaps);
  const uint32_t err = dpa_qosea_ma_caps_type_2_dir(caps, &out->direction);
  if (err != 0) {
    QOSEA_DBG(ERR, 2430, "Received dpc for unsupported caps_type %u", caps);
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_caps, caps);
    return err;
  }
  out->cmd_code = rd<uint32_t>(p + kPCmd);
  out->ul_ifh = rd<uint32_t>(p + kPUlIfh);
  // The sense is inverted: 0 in the message becomes 1 here, and any other value becomes 0.
  out->counter_set = rd<uint32_t>(p + kPCounterSet) == 0 ? 1 : 0;
  return 0;
}

// Sends the outcome of one request, refusals included, so the requester gets a result code either
// way. kind is 0 for a get and 1 for a clear; it also picks the error text. A failed send is only
// logged, not retried.
void send_reply(const uint32_t *ifh, uint16_t tag, uint32_t kind, const uint32_t *result, imc_dpc_data *data) {
  const imc_ea_dpc_reply reply{oper_ctx.caps_cb_id, 0, ifh, 0, tag, kind, result, data};
  const int rc = imc_ea_dpc(static_cast<imc_conn *>(oper_ctx.caps_chan), &reply, 1);
  if (rc == 0) return;
  if (kind == 0) {
    QOSEA_DBG(ERR, 2526, "imc ea dpc failed in fill stats. Err=%s", cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_reply_stats, rc);
  } else {
    QOSEA_DBG(ERR, 2950, "ifh 0x%x : imc dpc distribute failed with error in clear stats, Err=%s", *ifh,
              cerr_strerror(static_cast<uint32_t>(rc)));
    QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_reply_clear, *ifh, rc);
  }
}

// The reply data of a bag: flags 6, one length, one response of the bag behind a 12-byte header.
struct reply_data {
  imc_dpc_data data{};
  uint64_t *lens = nullptr;
  void **ptrs = nullptr;
  uint8_t *resp = nullptr;
  // Runs after the reply has been sent, since the object lives in the caller's scope. free accepts
  // null, so a fill that stopped halfway needs no cleanup of its own.
  ~reply_data() {
    free(lens);
    free(ptrs);
    free(resp);
  }
  // Copies the bag, so the caller still owns and frees its own. data gets its array pointers only
  // at the very end; after a failed allocation it carries the flags but no arrays.
  uint32_t fill(const void *bag, uint32_t bag_len) {
    data.flags = kDataFlags;
    lens = static_cast<uint64_t *>(calloc(1, sizeof(uint64_t)));
    if (lens == nullptr) {
      QOSEA_DBG(ERR, 2461, "failed to allocate imc_dpc_data data_len_array (%zd bytes)", sizeof(uint64_t));
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_len, sizeof(uint64_t));
      return QOSEA_NO_MEMORY;
    }
    ptrs = static_cast<void **>(calloc(1, sizeof(void *)));
    if (ptrs == nullptr) {
      QOSEA_DBG(ERR, 2472, "failed to allocate imc_dpc_data in data_ptr_array (%zd bytes)", sizeof(void *));
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_ptr, sizeof(void *));
      return QOSEA_NO_MEMORY;
    }
    // Widened before the addition, so that a bag length near the 32-bit limit does not wrap to a
    // small allocation where size_t is 64 bits.
    const size_t size = static_cast<size_t>(bag_len) + kRespHdr;
    resp = static_cast<uint8_t *>(calloc(1, size));
    if (resp == nullptr) {
      QOSEA_DBG(ERR, 2483,
                "calloc failed for stats_resp:  (sizeof(qos_ma_stats_resp_st) + bag_size_32) = %zd bytes", size);
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_alloc_resp, size);
      return QOSEA_NO_MEMORY;
    }
    wr<uint32_t>(resp + kRespLenAt, bag_len);
    if (bag_len != 0) memcpy(resp + kRespBagAt, bag, bag_len);
    // Converts the three header words, of which only the length is non-zero. The bag begins at
    // byte 12 and is left as it was filled.
    for (uint32_t at : {0u, 4u, 8u}) wr<uint32_t>(resp + at, htonl(rd<uint32_t>(resp + at)));
    lens[0] = size;
    ptrs[0] = resp;
    data.data_len_array = lens;
    data.data_ptr_array = ptrs;
    return 0;
  }
};

void print_spi_name(uint32_t ifh, const uint8_t *p) {
  // One byte more than the 36-byte field, because a name that fills the field has no terminator of
  // its own.
  char spi[kPSpiEnd - kPSpi + 1];
  memcpy(spi, p + kPSpi, kPSpiEnd - kPSpi);
  spi[sizeof spi - 1] = '\0';
  QOSEA_DBG(STATS, __LINE__, "ifh 0x%x spi_name %s", ifh, spi);
}

void process_dpc_stop(uint32_t index, uint32_t off, uint32_t rec_len, uint32_t len) {
  QOSEA_DBG(ERR, __LINE__, "DPC command %u at offset %u: record of %u bytes does not fit the message of %u bytes",
            index, off, rec_len, len);
  QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_bad_record, index, off, rec_len, len);
}

}  // namespace

// Walks the records back to back, each giving its own length. With len 1024 and two records of
// 512, off goes 0, 512, 1024 and the walk ends there. A record that does not fit ends the whole
// batch, since the start of the next one is then unknown.
void dpa_qosea_process_dpc(void *batch, uint32_t len) {
  auto *msg = static_cast<uint8_t *>(batch);
  if (msg == nullptr || len < kRecMin) {
    process_dpc_stop(0, 0, 0, len);
    return;
  }
  const uint32_t count = rd<uint32_t>(msg + kCountAt);
  uint32_t off = 0;
  for (uint32_t i = 0; i < count; i++) {
    // off never exceeds len, so the subtraction cannot wrap. With fewer than 512 bytes left the
    // length field is not read at all, and the 0 put in its place fails the next check.
    const uint32_t rec_len = len - off >= kRecMin ? rd<uint32_t>(msg + off + kLenAt) : 0;
    if (rec_len < kRecMin || rec_len > len - off) {
      process_dpc_stop(i, off, rec_len, len);
      return;
    }
    uint8_t *cmd = msg + off;
    const uint32_t type = rd<uint32_t>(cmd + kTypeAt);
    if (type == kCmdGet) {
      dpa_qosea_process_get_stats_req(cmd);
    } else if (type == kCmdClear) {
      dpa_qosea_process_clear_stats_req(cmd);
    } else if (type == kCmdClearAll) {
      dpa_qosea_process_clear_stats_all();
    } else {
      // An unknown type gets no reply, and the walk goes on with the next record.
      QOSEA_DBG(ERR, 3085, "Got unsupported DPC type %u", type);
      QOSEA_TRC_ERR(qosea::tp::stats_err_dpc_type, type);
    }
    off += rec_len;
    if (off == len) {
      // The message is used up although its count promised more; the index logged is that of the
      // first absent command.
      if (i + 1 < count) process_dpc_stop(i + 1, off, 0, len);
      return;
    }
  }
}

void dpa_qosea_process_get_stats_req(uint8_t *cmd) {
  const uint32_t req_ifh = rd<uint32_t>(cmd + kIfhAt);
  const uint16_t tag = rd<uint16_t>(cmd + kTagAt);
  uint32_t result = 0;
  reply_data rd_;
  void *bag = nullptr;
  uint32_t bag_len = 0;
  uint8_t *p = params_of(cmd);
  if (p == nullptr) {
    result = QOSEA_UNSUPPORTED_REQ;
  } else {
    uint32_t ifh = req_ifh, cem_ifh = 0;
    // The statistics are looked up under the internal handle, while the reply below still carries
    // the handle the requester sent.
    if (dpa_qosea_is_cem_interface(req_ifh) != 0) {
      ifh = dpa_qosea_cem_internal_ifh_get(req_ifh);
      cem_ifh = req_ifh;
    }
    uint32_t bundle = 0;
    dpc_params prm;
    // Each step runs only if the one before returned 0, so the first failure is the code the reply
    // carries. The bundle flag itself is not used, just the return code.
    result = dpa_qosea_pm_is_bundle(ifh, &bundle);
    if (result == 0) result = parse_params(ifh, p, &prm);
    // Raw records are the collector's; a request is answered with a bag only.
    if (result == 0 && prm.cmd_code == QOSEA_STATS_CMD_RAW) result = QOSEA_UNSUPPORTED_REQ;
    if (result == 0) {
      print_spi_name(ifh, p);
      result = dpa_qosea_common_fill_stats(ifh, cem_ifh, prm.ul_ifh, prm.direction, prm.cmd_code, 1, &bag_len, &bag,
                                           prm.counter_set, nullptr);
    }
    if (result == 0) result = rd_.fill(bag, bag_len);
  }
  send_reply(&req_ifh, tag, 0, &result, &rd_.data);
  // The response holds its own copy, so the bag can go here; it is still null if the request was
  // refused before the fill.
  free(bag);
}

void dpa_qosea_process_clear_stats_req(uint8_t *cmd) {
  const uint32_t ifh = rd<uint32_t>(cmd + kIfhAt);
  const uint16_t tag = rd<uint16_t>(cmd + kTagAt);
  uint32_t result = 0;
  uint8_t *p = params_of(cmd);
  if (p == nullptr) {
    result = QOSEA_UNSUPPORTED_REQ;
  } else {
    uint32_t bundle = 0;
    dpc_params prm;
    result = dpa_qosea_pm_is_bundle(ifh, &bundle);
    if (result == 0) result = parse_params(ifh, p, &prm);
    if (result == 0) result = dpa_qosea_common_process_clear_stats_req(ifh, prm.direction, prm.cmd_code, 1);
  }
  // A clear has nothing to return but its result, so no data block is passed.
  send_reply(&ifh, tag, 1, &result, nullptr);
}

// Sends no reply; the outcome is only logged. Each NPU's lock is held for the walk over its own
// list and released before the next NPU is taken.
void dpa_qosea_process_clear_stats_all(void) {
  uint32_t rc = 0;
  for (uint32_t npu = 0; npu < oper_ctx.num_oper_npu_ctx && npu < 64; npu++) {
    npu_ctx *ctx = nullptr;
    // Without an NPU's context nothing more is cleared, remote interfaces included.
    if (dpa_qosea_npu_context_get(static_cast<uint8_t>(npu), &ctx) != 0 || ctx == nullptr) return;
    qosea_npu_lock lock(ctx);
    if (!lock.held()) return;
    if_qos *next = nullptr;
    for (if_qos *rec = dpa_qosea_first_if_qos_get_by_npu_ctx(ctx); rec != nullptr && rc == 0; rec = next) {
      // Taken before the clear, so the walk does not depend on the record afterwards.
      next = rec->ll_next;
      if (rec->ea_intf_type == DNX_QOSEA_BUNDLE_MEMBER_IF) continue;
      rc = dpa_qosea_common_process_clear_stats_req(rec->ifh, rec->direction, QOSEA_STATS_CMD_INTF, 1);
    }
    // A failed clear ends the walk over the remaining NPUs, but the remote clear below still runs,
    // unlike after the two early returns above.
    if (rc != 0) break;
  }
  rc = dpa_qosea_remote_stats_clear_all();
  QOSEA_DBG(STATS, 3030, "cleared stats rc %x ", rc);
}
