// Policers of a class on the NPU object client, the police actions of a class, and the refresh of a policy's resolved
// rates with the policers that follow them.
#include "qosea_police.h"

#include <stdio.h>
#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/policy/policy.h"
#include "hostos/qosclient/qosclient.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_mark.h"
#include "qosea_resolve.h"
#include "qosea_tp.h"

// Defined by the platform. The bundle branch of dpa_qosea_policer_resource_update reads it to
// decide how many per-core policers to program, with a cap of two.
extern "C" uint8_t sys_plat_core_cnt;

namespace {

// Counts calls to dpa_qosea_policer_resource_update, including those that return early without
// touching a policer. It is a plain integer with no lock.
uint32_t g_policer_updates;

// A burst in kbits has 22 bits. The byte mask below is the same field moved up by 7, so both must
// change together.
constexpr uint32_t kBurstKbitsMask = 0x3FFFFF;
constexpr uint32_t kBurstBytesMask = 0x1FFFFF80;

// The object client has two codes for an object that is already there, and both have to be tested.
bool create_exists(uint32_t rc) { return rc == DPA_RC_EXISTS || rc == DPA_RC_EXISTS_ALT; }

// One kbit is 1024 bits, or 128 bytes, so the shift by 7 converts: 16000 bytes become 125 kbits.
// The remainder is dropped, and anything under 128 bytes becomes 0. Only inputs below 2^29 bytes
// fit the 22-bit mask in full.
uint32_t burst_kbits(uint32_t bytes) { return (bytes >> 7) & kBurstKbitsMask; }

// A parent policer sits past every leaf policer of the policy.
uint32_t key_offset(uint32_t offset, uint32_t is_parent) {
  if (!is_parent) return offset;
  // A parent's own offset is dropped and the limit itself is used. With a limit of 64, a leaf at
  // offset 2 keeps 2 and a parent gets 64, whatever offset it came with. This holds one parent key
  // per interface or SPI on an NPU, provided leaf offsets stay below the limit.
  return syspro_config_get_is_platform_centralized() ? dpa_qosea_oper_context_get()->board.max_leaf_policers_per_policy
                                                     : dpa_qosea_get_max_classmaps_per_policy(0);
}

// A nonzero SPI id replaces the interface in the key, so interfaces with the same SPI id reach the
// same policer. Create, update, delete and get all build their key here and must pass the same
// fields to find the same policer.
dpa_policer_key make_key(uint32_t ifh, uint64_t spi_id, uint8_t npu_id, uint32_t offset, uint32_t is_parent) {
  return dpa_policer_key{spi_id != 0 ? 0u : ifh, 0u, spi_id, npu_id, key_offset(offset, is_parent)};
}

// The platform's rate tuning; a CIR at the platform minimum is programmed as it is.
void tune_rates(uint32_t *cir, uint32_t *pir, bool scale) {
  // Both rates are changed in place, so the caller's request holds the tuned values afterwards.
  const uint32_t min_cir = dpa_qosea_oper_context_get()->board.min_cir;
  if (*cir == min_cir) return;
  // QAX gets 98.5 % and QUX 98.15 % of the rate: 1000000 kbps becomes 985000 or 981500. The
  // product is taken in 64 bits because 5000000 * 985 already exceeds 32 bits.
  if (scale && syspro_config_get_is_asic_qax()) {
    *cir = static_cast<uint32_t>(static_cast<uint64_t>(*cir) * 985 / 1000);
    *pir = static_cast<uint32_t>(static_cast<uint64_t>(*pir) * 985 / 1000);
  } else if (scale && syspro_config_get_is_asic_qux()) {
    *cir = static_cast<uint32_t>(static_cast<uint64_t>(*cir) * 9815 / 10000);
    *pir = static_cast<uint32_t>(static_cast<uint64_t>(*pir) * 9815 / 10000);
  }
  // Keeps the PIR at least one platform minimum above the CIR. With a minimum of 64, a CIR of 1000
  // and a PIR of 1030 give a PIR of 1064. The difference is unsigned, so a PIR of 0 wraps to a
  // large number and stays 0. This runs after the scaling, which would otherwise shrink the gap
  // again.
  if (*pir - *cir < min_cir) *pir = *cir + min_cir;
}

// Builds the client object and names its policer, by handle when there is one and by key
// otherwise. The result is empty when construction fails, so callers test the raw pointer. They
// also keep the returned object in a local while they use that pointer.
ofa::object<dpa_policer> policer_obj(uint64_t handle, const dpa_policer_key &key) {
  ofa::object<dpa_policer> p;
  if (!p) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policer_ctor failed\n");
    return p;
  }
  if (handle != 0)
    dpa_policer_set_hdl(p.get(), handle);
  else
    dpa_policer_set_key(p.get(), key);
  return p;
}

// The count is not checked here. The caller must have limited it to the four entries of a
// category, as dpa_qosea_policer_action_extract does. Clearing first leaves the unused entries
// zero.
void category_copy(const plwkr_police_list_t &from, dpa_qosea_police_cat *to) {
  memset(to, 0, sizeof(*to));
  to->count = from.count;
  for (uint32_t i = 0; i < from.count; ++i) {
    to->act[i].type = from.actions[i].type;
    to->act[i].mark_type = from.actions[i].mark_type;
    to->act[i].value = from.actions[i].value;
  }
}

// Builds a category with a single action that has no mark type or value, which is the form the
// default actions take.
void category_one(dpa_qosea_police_cat *cat, uint32_t type) {
  memset(cat, 0, sizeof(*cat));
  cat->count = 1;
  cat->act[0].type = type;
}

bool policed(const class_info *c) { return (c->mqc_action & QOSEA_AF_POLICE) != 0; }

}  // namespace

uint32_t qosea_nb_policer_update_count(void) { return g_policer_updates; }

// Types 0 to 2 keep their number as mode, and every higher type shares mode 3. The way back turns
// any mode above 2 into type 5, so type 4 goes out as mode 3 and is reported as 5.
uint32_t dpa_qosea_policer_type_2_policer_mode(uint32_t type) { return type <= 2 ? type : 3; }
uint32_t dpa_qosea_policer_mode_2_policer_type(uint32_t mode) { return mode <= 2 ? mode : 5; }

const char *dpa_qosea_police_actn_to_str(uint8_t action) {
  switch (action) {
    case PLWKR_POLICE_TRANSMIT: return "TRANSMIT";
    case PLWKR_POLICE_DROP: return "DROP";
    case PLWKR_POLICE_MARK: return "MARK";
    default: return "NONE";
  }
}

// Always addresses the policer by key, since no handle is known before creation. The request is an
// in-out argument: its rates come back tuned.
uint32_t dpa_qosea_policer_create(dpa_qosea_policer_create_req *req) {
  if (req == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t mode = dpa_qosea_policer_type_2_policer_mode(req->policer_type);
  const auto owner = policer_obj(0, make_key(req->ifh, req->spi_id, req->npu_id, req->offset, req->is_parent));
  dpa_policer *p = owner.get();
  if (p == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_create, req->ifh, req->spi_id, QOSEA_NO_MEMORY);
    return QOSEA_NO_MEMORY;
  }
  // The mask has one bit per NPU, so NPU 2 gives 4. The & 63 keeps the shift below the width of
  // the 64-bit value, beyond which it would be undefined.
  dpa_policer_set_npu_mask(p, 1ull << (req->npu_id & 63));
  if (req->parent_ifh != 0)
    dpa_policer_set_l1port_refkey(p, req->parent_ifh);
  else
    dpa_policer_set_pp_port(p, 0xFFFF);
  dpa_policer_set_parent_ifh(p, req->parent_ifh);
  // The tuned rates are written back to the request, and the debug and trace lines below show
  // those. Passing the same request again would scale it a second time on QAX or QUX.
  tune_rates(&req->cir_kbps, &req->pir_kbps, true);
  uint32_t cir_kbits = burst_kbits(req->cir_burst);
  // The limit is in kbits, so the comparison has to follow the conversion from bytes.
  if (cir_kbits > QOSEA_MAX_CIR_BURST_KBITS) {
    QOSEA_DBG(INT, __LINE__, "HACK: reducing cir_burst_kbits %u to DPASDK_MAX_CIR_BURST %u kbits", cir_kbits,
              QOSEA_MAX_CIR_BURST_KBITS);
    cir_kbits = QOSEA_MAX_CIR_BURST_KBITS;
  }
  dpa_policer_set_cir(p, req->cir_kbps);
  dpa_policer_set_cir_burst(p, cir_kbits);
  dpa_policer_set_pir(p, req->pir_kbps);
  dpa_policer_set_pir_burst(p, burst_kbits(req->pir_burst));
  dpa_policer_set_policer_id(p, req->policer_id);
  dpa_policer_set_mode(p, mode);
  dpa_policer_set_pkt_mode(p, static_cast<uint8_t>(req->pkt_mode != 0));
  if (req->pkt_mode != 0) dpa_policer_set_pkt_burst(p, 1);
  QOSEA_DBG(INT, __LINE__, "ifh 0x%x spi_id 0x%lx cir %u/%u pir %u/%u id %u mode %u pkt %u", req->ifh,
            (unsigned long)req->spi_id, req->cir_kbps, cir_kbits, req->pir_kbps, burst_kbits(req->pir_burst),
            req->policer_id, mode, (unsigned)req->pkt_mode);
  QOSEA_TRC_EVT(qosea::tp::int_policer_create, req->ifh, req->spi_id, req->policer_id, req->cir_kbps, req->pir_kbps);
  uint32_t rc = static_cast<uint32_t>(dpa_policer_create(p));
  // An existing policer counts as success, which makes a repeated create harmless to the caller.
  // Nothing is written to the existing policer here; new rates for it go through
  // dpa_qosea_policer_update.
  if (create_exists(rc)) rc = 0;
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policer_create failed ifh 0x%x spi_id 0x%lx rc=%d err=%s", req->ifh,
              (unsigned long)req->spi_id, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_create, req->ifh, req->spi_id, rc);
  }
  return rc;
}

// Finds the policer by handle or key and writes its rates, bursts, modes and NPU mask. The request
// is changed on the way, first by the limit and then by the tuning, so a caller that needs its
// original values passes a copy.
uint32_t dpa_qosea_policer_update(dpa_qosea_policer_update_req *req, uint8_t core) {
  if (req == nullptr) return QOSEA_NULL_POINTER;
  const uint32_t max_cir = syspro_qosea_get_max_cir();
  // Rate and burst are replaced as a pair. This comes before the tuning so that the platform's
  // scaling applies to the limited rate.
  if (max_cir < req->cir_kbps) {
    const uint32_t max_burst = syspro_qosea_get_max_burst();
    QOSEA_DBG(INT, __LINE__,
              "POLICER: policer_update ERROR: for ifh 0x%x- CIR > MAX_CIR. Rounding off cir_kbps %u to max cir %u and "
              "max Burst to %u",
              req->ifh, req->cir_kbps, max_cir, max_burst);
    req->cir_kbps = max_cir;
    req->cir_burst = max_burst;
  }
  const auto owner =
      policer_obj(req->handle, make_key(req->ifh, req->spi_id, req->npu_id, req->offset, req->is_parent));
  dpa_policer *p = owner.get();
  if (p == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_update, req->ifh, req->spi_id, QOSEA_NO_MEMORY);
    return QOSEA_NO_MEMORY;
  }
  // Only bit rates are scaled; in packet mode the rates keep their value except for the minimum
  // PIR gap.
  tune_rates(&req->cir_kbps, &req->pir_kbps, req->pkt_mode == 0);
  dpa_policer_set_pkt_mode(p, static_cast<uint8_t>(req->pkt_mode != 0));
  if (req->pkt_mode != 0) dpa_policer_set_pkt_burst(p, 1);
  dpa_policer_set_cir(p, req->cir_kbps);
  dpa_policer_set_cir_burst(p, burst_kbits(req->cir_burst));
  dpa_policer_set_pir(p, req->pir_kbps);
  dpa_policer_set_pir_burst(p, burst_kbits(req->pir_burst));
  // With QOSEA_POLICER_NO_CORE the core attribute stays unset, as for interfaces that are not
  // bundles. Bundles pass core 0 or 1.
  if (core != QOSEA_POLICER_NO_CORE) dpa_policer_set_core(p, core);
  dpa_policer_set_mode(p, dpa_qosea_policer_type_2_policer_mode(req->policer_type));
  dpa_policer_set_npu_mask(p, 1ull << (req->npu_id & 63));
  const uint32_t rc = static_cast<uint32_t>(dpa_policer_update(p));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policer_update failed ifh 0x%x spi_id 0x%lx rc=%d err=%s", req->ifh,
              (unsigned long)req->spi_id, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_update, req->ifh, req->spi_id, rc);
  }
  return rc;
}

// Uses the handle when it is nonzero, else the key. Unlike create, no client code is turned into
// success: any nonzero code is logged and returned.
uint32_t dpa_qosea_policer_delete(dpa_qosea_policer_req *req) {
  if (req == nullptr) return QOSEA_NULL_POINTER;
  const auto owner =
      policer_obj(req->handle, make_key(req->ifh, req->spi_id, req->npu_id, req->offset, req->is_parent));
  dpa_policer *p = owner.get();
  if (p == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_delete, req->ifh, req->spi_id, QOSEA_NO_MEMORY);
    return QOSEA_NO_MEMORY;
  }
  QOSEA_TRC_EVT(qosea::tp::int_policer_delete, req->ifh, req->spi_id, req->offset, req->npu_id);
  const uint32_t rc = static_cast<uint32_t>(dpa_policer_delete(p));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policer_delete failed ifh 0x%x spi_id 0x%lx rc=%d err=%s", req->ifh,
              (unsigned long)req->spi_id, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_delete, req->ifh, req->spi_id, rc);
  }
  return rc;
}

// Looks up by key even if the request carries a handle. The response is written only on success
// and stays untouched on any error.
uint32_t dpa_qosea_policer_get(dpa_qosea_policer_req *req, dpa_qosea_policer_resp *resp) {
  if (req == nullptr || resp == nullptr) return QOSEA_NULL_POINTER;
  const auto owner = policer_obj(0, make_key(req->ifh, req->spi_id, req->npu_id, req->offset, req->is_parent));
  dpa_policer *p = owner.get();
  if (p == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_get, req->ifh, req->spi_id, QOSEA_NO_MEMORY);
    return QOSEA_NO_MEMORY;
  }
  dpa_policer_set_getopt(p, DPA_GETOPT_HW);
  QOSEA_TRC_EVT(qosea::tp::int_policer_get, req->ifh, req->spi_id, req->offset, req->npu_id);
  const uint32_t rc = static_cast<uint32_t>(dpa_policer_get(p));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_policer_get failed ifh 0x%x spi_id 0x%lx rc=%d err=%s", req->ifh,
              (unsigned long)req->spi_id, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_policer_get, req->ifh, req->spi_id, rc);
    return rc;
  }
  uint64_t cir = 0, pir = 0;
  uint32_t id = 0, cb = 0, pb = 0, mode = 0;
  dpa_policer_get_policer_id(p, &id);
  dpa_policer_get_cir(p, &cir);
  dpa_policer_get_pir(p, &pir);
  dpa_policer_get_cir_burst(p, &cb);
  dpa_policer_get_pir_burst(p, &pb);
  dpa_policer_get_mode(p, &mode);
  resp->policer_id = id;
  // The client's rates are 64 bits wide and the response keeps the low 32. The rates are the
  // programmed ones, so after tuning they can differ from those the class was configured with.
  resp->cir_kbps = static_cast<uint32_t>(cir);
  resp->pir_kbps = static_cast<uint32_t>(pir);
  // Turns kbits back into bytes. The remainder lost on the way in does not return: 1000 bytes are
  // programmed as 7 kbits and read back as 896.
  resp->cir_burst = (cb << 7) & kBurstBytesMask;
  resp->pir_burst = (pb << 7) & kBurstBytesMask;
  resp->policer_type = dpa_qosea_policer_mode_2_policer_type(mode);
  QOSEA_TRC_EVT(qosea::tp::int_policer_get_1029, req->ifh, req->spi_id, id, resp->cir_kbps, resp->cir_burst,
                resp->pir_kbps, resp->pir_burst);
  return 0;
}

// Removes a transmit that stands next to a mark in the first two entries, in either order; later
// entries are not examined. Transmit, mark, X with count 3 becomes mark, X with count 2. A
// category with at least one action keeps at least one.
uint32_t dpa_qosea_normalize_police_actions(dpa_qosea_police_cat *cat) {
  if (cat == nullptr) {
    QOSEA_DBG(ACTION, __LINE__, "action ptr is NULL\n");
    return QOSEA_NULL_POINTER;
  }
  if (cat->count <= 1) return 0;
  const uint32_t a = cat->act[0].type, b = cat->act[1].type;
  const bool tm = a == PLWKR_POLICE_TRANSMIT && b == PLWKR_POLICE_MARK;
  const bool mt = a == PLWKR_POLICE_MARK && b == PLWKR_POLICE_TRANSMIT;
  if (!tm && !mt) return 0;
  const uint32_t drop = tm ? 0 : 1;
  // The array has four entries, so the shift stops there even if the count is larger. The freed
  // last entry is cleared to leave no stale action behind the new count.
  const uint32_t n = cat->count < 4 ? cat->count : 4;
  for (uint32_t i = drop; i + 1 < n; ++i) cat->act[i] = cat->act[i + 1];
  cat->act[n - 1] = dpa_qosea_police_act{};
  cat->count = n - 1;
  QOSEA_DBG(ACTION, __LINE__, "removed redundant transmit action\n");
  return 0;
}

// Fills blk[0], blk[1] and blk[2] with the conform, exceed and violate actions, so blk must have
// room for three categories. Lists are checked, copied, normalized, and only then completed with
// defaults.
uint32_t dpa_qosea_policer_action_extract(class_info *cls, dpa_qosea_police_cat *blk) {
  if (cls == nullptr || blk == nullptr || cls->police_action == nullptr) {
    QOSEA_DBG(ACTION, __LINE__, "NULL ptr\n");
    return QOSEA_NULL_POINTER;
  }
  const auto *pd = static_cast<const plwkr_police_data_t *>(cls->police_action);
  const plwkr_police_list_t *lists[3] = {&pd->conform, &pd->exceed, &pd->violate};
  // A category holds four actions; a longer list is refused before anything is copied.
  for (const plwkr_police_list_t *l : lists) {
    // Checking all three lists first leaves the blocks as they were when one is refused. A list
    // that is too long returns the same code as a null pointer, so only the debug line tells them
    // apart.
    if (l->count > 4 || (l->count != 0 && l->actions == nullptr)) {
      QOSEA_DBG(ACTION, __LINE__, "class %s: %u police actions do not fit a category", cls->class_name, l->count);
      return QOSEA_NULL_POINTER;
    }
  }
  for (int i = 0; i < 3; ++i) category_copy(*lists[i], &blk[i]);
  static const char *const kFail[3] = {"normalize police actions for conform failed, %d\n",
                                       "normalize police actions for exceed failed, %d\n",
                                       "normalize police actions for voilate failed, %d\n"};
  for (int i = 0; i < 3; ++i) {
    const uint32_t err = dpa_qosea_normalize_police_actions(&blk[i]);
    if (err != 0) {
      QOSEA_DBG(ACTION, __LINE__, "%s", kFail[i]);
      return err;
    }
  }
  dpa_qosea_police_cat &conform = blk[0], &exceed = blk[1], &violate = blk[2];
  // Defaults fill the categories the user left empty. With only a conform list the result is that
  // list, drop, drop; with none at all it is transmit, drop, drop. A lone violate list also serves
  // as the exceed actions, and a lone exceed list gets drop for violate.
  if (conform.count == 0) {
    QOSEA_DBG(ACTION, __LINE__, "use default conform action\n");
    category_one(&conform, PLWKR_POLICE_TRANSMIT);
  }
  if (exceed.count == 0 && violate.count != 0) {
    QOSEA_DBG(ACTION, __LINE__, "use default exceed action\n");
    exceed = violate;
  } else if (exceed.count == 0) {
    category_one(&exceed, PLWKR_POLICE_DROP);
    category_one(&violate, PLWKR_POLICE_DROP);
  } else if (violate.count == 0) {
    QOSEA_DBG(ACTION, __LINE__, "use default violate action\n");
    category_one(&violate, PLWKR_POLICE_DROP);
  }
  return 0;
}

// The text is cut to fit and always ends in NUL, unless there is no buffer or its size is 0, when
// nothing is written.
void dpa_qosea_police_action_format(const dpa_qosea_police_cat *cat, const char *label, char *buf, size_t size) {
  if (buf == nullptr || size == 0) return;
  buf[0] = '\0';
  if (cat == nullptr) {
    snprintf(buf, size, "NULL ptr");
    return;
  }
  if (cat->count == 0) {
    snprintf(buf, size, "actions->num == 0");
    return;
  }
  size_t n = 0;
  auto put = [&](const char *fmt, auto... a) {
    // snprintf returns the length it wanted, not what it wrote, so n can pass size after a cut.
    // With size 16 and n at 10, a piece of 20 characters moves n to 30. This test then stops later
    // pieces before size - n could wrap.
    if (n >= size) return;
    const int w = snprintf(buf + n, size - n, fmt, a...);
    if (w > 0) n += static_cast<size_t>(w);
  };
  put("%d %s actions: ", (int)cat->count, label != nullptr ? label : "");
  // The heading shows the stored count, while the loop stays within the four entries that exist.
  const uint32_t count = cat->count < 4 ? cat->count : 4;
  for (uint32_t i = 0; i < count; ++i) {
    const dpa_qosea_police_act &a = cat->act[i];
    put("Action (%d) ", (int)i);
    switch (a.type) {
      case QOSEA_POLICE_NONE: put("%s", "none "); break;
      case PLWKR_POLICE_TRANSMIT: put("%s", "transmit "); break;
      case PLWKR_POLICE_DROP: put("%s", "drop "); break;
      case PLWKR_POLICE_MARK:
        put("%s", "mark ");
        put("mark type %s", dpa_qosea_mark_type_to_lower_str(static_cast<int32_t>(a.mark_type)));
        put("value %u ", (unsigned)a.value);
        break;
      default: put("%s", "unknown "); break;
    }
  }
}

void dpa_qosea_police_action_print(const dpa_qosea_police_cat *cat, const char *label) {
  char buf[512];
  dpa_qosea_police_action_format(cat, label, buf, sizeof(buf));
  QOSEA_DBG(ACTION, __LINE__, "%s", buf);
}

// Finds the policers that apply to a class and links their action blocks into its mark record. A
// class without a policer of its own takes the nearest policed ancestor as child.
uint32_t dpa_qosea_police_action_process(dpa_qosea_pwalk_ctx *, class_info *cls) {
  if (cls == nullptr) return QOSEA_NULL_POINTER;
  class_info *child = nullptr, *parent = nullptr;
  // The walk goes from the class upwards. The first policed class becomes the child, and each
  // later one overwrites parent, so parent ends as the topmost. If only the class's grandparent is
  // policed, that one is the child and there is no parent.
  for (class_info *c = cls; c != nullptr; c = c->parent) {
    if (!policed(c)) continue;
    if (child == nullptr)
      child = c;
    else
      parent = c;
  }
  dpa_qosea_mark_rec &m = cls->mark_rec;
  // Cleared up front because the record may hold a pointer from an earlier run, and the paths
  // below set it only when a second policer exists.
  m.parent_blk = nullptr;
  if (child == nullptr) {
    m.has_policer = 0;
    m.child_blk = nullptr;
    return 0;
  }
  m.has_policer = 1;
  QOSEA_DBG(ACTION, __LINE__, "cmap %s has user configured policer", cls->class_name);
  QOSEA_STRC_EVT(qosea::tp::actn_police_actn_process, cls->class_name, child->class_name);
  // The record points at the block of the class that owns the policer and does not copy it. That
  // class must outlive the record's use, and a later extraction into the block shows through here.
  m.child_blk = child->police_blk;
  uint32_t err = dpa_qosea_policer_action_extract(child, m.child_blk);
  if (err != 0) {
    QOSEA_DBG(ACTION, __LINE__, "dpa_qosea_policer_action_extract failed: reason: %s", cerr_strerror(err));
    return err;
  }
  if (parent != nullptr) {
    m.parent_blk = parent->police_blk;
    err = dpa_qosea_policer_action_extract(parent, m.parent_blk);
    if (err != 0) {
      QOSEA_DBG(ACTION, __LINE__, "dpa_qosea_policer_action_extract on parent failed: reason: %s", cerr_strerror(err));
      return err;
    }
  }
  static const char *const kLabels[3] = {"conform", "exceed", "violate"};
  for (int i = 0; i < 3; ++i) dpa_qosea_police_action_print(&m.child_blk[i], kLabels[i]);
  if (m.parent_blk != nullptr)
    for (int i = 0; i < 3; ++i) dpa_qosea_police_action_print(&m.parent_blk[i], kLabels[i]);
  return 0;
}

namespace {

// Fills only the rate part of a request; the fields that identify the policer stay as the caller
// set them. Peak rate and excess burst become the PIR pair.
void class_rates_into(dpa_qosea_policer_update_req &req, const dpa_qosea_policer_rates &r) {
  req.cir_kbps = r.conform_rate.value;
  req.pir_kbps = r.peak_rate.value;
  req.cir_burst = r.burst_conform.value;
  req.pir_burst = r.burst_excess.value;
  req.policer_type = r.policer_type;
  req.pkt_mode = r.packets;
}

}  // namespace

// Programs a class's resolved rates into its policer, or into one per core for a bundle. A class
// without a policer slot or police action is skipped with 0.
uint32_t dpa_qosea_policer_resource_update(if_qos *rec, class_info *cls) {
  ++g_policer_updates;
  if (rec == nullptr || cls == nullptr) return QOSEA_INVALID_INPUT;
  if (cls->policer_id_slot == nullptr || !policed(cls)) return 0;
  rec->has_policer = 1;
  dpa_qosea_policer_update_req req{};
  req.ifh = rec->ifh;
  req.spi_id = rec->spi_id;
  req.npu_id = rec->npu_id;
  req.policer_id = *cls->policer_id_slot;
  // On a TCAM-based NPU the offset counts back from the end of the class list: 8 classes, policer
  // index 2 and hierarchy 1 give 5. Index and hierarchy together must not exceed num_classes.
  // Other NPUs use the traffic class.
  req.offset = dpa_qosea_is_tcam_based_npu() ? rec->num_classes - cls->policer_index - rec->max_hierarchy
                                             : static_cast<uint32_t>(cls->tc_val);
  req.is_parent = (cls->class_flags & QOSEA_CF_LEAF) == 0;
  if (!dnx_qosea_is_bundle(rec->ifh)) {
    class_rates_into(req, cls->rates);
    return dpa_qosea_policer_update(&req, QOSEA_POLICER_NO_CORE);
  }
  // Only two sets of per-core rates are used, so further cores are not programmed.
  const uint32_t cores = sys_plat_core_cnt < 2 ? sys_plat_core_cnt : 2;
  for (uint32_t core = 0; core < cores; ++core) {
    // Each core starts from a fresh copy, since dpa_qosea_policer_update changes the request it is
    // given.
    dpa_qosea_policer_update_req r = req;
    class_rates_into(r, cls->rates_per_core[core]);
    // A core without valid bandwidth gets the platform maximum instead of its resolved rates.
    // Equal rates do not stay equal: unless the CIR is the platform minimum, the tuning lifts the
    // PIR one minimum above it.
    if (rec->ifh_core_npu.core_bw_valid[core] == 0) {
      r.cir_kbps = r.pir_kbps = syspro_qosea_get_max_cir();
      r.cir_burst = r.pir_burst = syspro_qosea_get_max_burst();
    }
    const uint32_t err = dpa_qosea_policer_update(&r, static_cast<uint8_t>(core));
    // Stops at the first failure, so core 0 may already have its new rates when core 1 fails.
    if (err != 0) return err;
  }
  return 0;
}

// Needs a policer slot but, unlike the resource update, no police action, so it also works on a
// class that is no longer policed.
uint32_t dpa_qosea_policer_resource_cfg_default(if_qos *rec, class_info *cls) {
  if (rec == nullptr || cls == nullptr) return QOSEA_INVALID_INPUT;
  if (cls->policer_id_slot == nullptr) return 0;
  QOSEA_DBG(ACTION, __LINE__, "class_name %s tc_val %u: policer back to default value", cls->class_name,
            (unsigned)cls->tc_val);
  QOSEA_STRC_EVT(qosea::tp::actn_policer_resource_cfg_default, cls->class_name, cls->tc_val);
  dpa_qosea_policer_update_req req{};
  req.ifh = rec->ul_ifh != 0 ? rec->ul_ifh : rec->ifh;
  req.spi_id = rec->spi_id;
  req.npu_id = rec->npu_id;
  req.policer_id = *cls->policer_id_slot;
  req.offset = dpa_qosea_is_tcam_based_npu() ? cls->policer_index : static_cast<uint32_t>(cls->tc_val);
  // Only the CIR and its burst are set. The zeroed request leaves PIR, peak burst and policer type
  // at 0 and packet mode off. The update still applies its CIR limit and tuning to the default.
  req.cir_kbps = QOSEA_POLICER_DEFAULT_CIR;
  req.cir_burst = dpa_qosea_oper_context_get()->board.max_burst;
  req.is_parent = (cls->class_flags & QOSEA_CF_LEAF) == 0;
  return dpa_qosea_policer_update(&req, QOSEA_POLICER_NO_CORE);
}

namespace {

struct refresh_ctx {
  if_qos *rec;
};

// Runs once per class of the walk: fetches the resolver's image of the class, takes over its
// values, and reprograms the policer only if a rate differs.
uint32_t refresh_cb(class_info *cls, void *user) {
  auto *r = static_cast<refresh_ctx *>(user);
  if (cls == nullptr || r == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::util_err_extract_cb_231, __LINE__, cls, r);
    return QOSEA_INVALID_INPUT;
  }
  class_info *img = nullptr;
  uint32_t err = dpa_qosea_resolver_per_class_rates_get(r->rec->npu_id, cls->class_id, &img);
  if (err != 0) return err;
  // The comparison is by bytes, so a difference in padding could cause an extra update, but a
  // changed rate is not missed. It must come before the copies below, which make both sides equal.
  bool changed = memcmp(&cls->rates, &img->rates, sizeof(cls->rates)) != 0;
  if (memcmp(&cls->rates_per_core[0], &img->rates_per_core[0], sizeof(cls->rates_per_core[0])) != 0) {
    QOSEA_DBG(UTIL, 3642, " rates_per_core[0] needs update ");
    changed = true;
  }
  if (memcmp(&cls->rates_per_core[1], &img->rates_per_core[1], sizeof(cls->rates_per_core[1])) != 0) {
    QOSEA_DBG(UTIL, 3649, " rates_per_core[1] needs update");
    changed = true;
  }
  // Copied even when the rates match, because these words and the 64-bit values below take no part
  // in the comparison.
  memcpy(cls->resolved_words, img->resolved_words, sizeof(cls->resolved_words));
  cls->rates = img->rates;
  cls->rates_per_core[0] = img->rates_per_core[0];
  cls->rates_per_core[1] = img->rates_per_core[1];
  memcpy(cls->resolved_u64, img->resolved_u64, sizeof(cls->resolved_u64));
  // The update reads its rates from the class, so it has to follow the copies. The code it returns
  // becomes the callback's result.
  return changed ? dpa_qosea_policer_resource_update(r->rec, cls) : 0;
}

}  // namespace

// Resolves the policy for the given interface bandwidth, then brings each class and its policer in
// line. The resolver must run first, because refresh_cb reads the per-class results it leaves.
uint32_t dpa_qosea_policy_resolve_n_update(if_qos *rec, uint64_t intf_kbps, uint32_t b, uint32_t c, uint32_t d) {
  if (rec == nullptr) return QOSEA_INVALID_INPUT;
  uint32_t err = dpa_qosea_policy_resolve(rec, intf_kbps, rec->pdatahd, b, c, 0, d, 0);
  if (err != 0) return err;
  // Stored only once the policy has resolved, so a refused bandwidth leaves the previous one in
  // the record.
  rec->intf_kbps = intf_kbps;
  refresh_ctx r{rec};
  return dpa_qosea_class_list_walk(rec, refresh_cb, &r);
}
