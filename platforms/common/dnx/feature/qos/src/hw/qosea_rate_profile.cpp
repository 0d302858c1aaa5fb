// Rate profiles of an interface's queues (see qosea_rate_profile.h).
#include "qosea_rate_profile.h"

#include <string.h>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj_kit.h"
#include "hostos/syspro/syspro.h"
#include "qosea_core.h"
#include "qosea_voq_attr.h"
#include "qosea_sched.h"
#include "qosea_tp.h"

namespace {

// The text has 11 characters and the array is 17 bytes, so 6 zero bytes follow. The whole array,
// padding included, is passed as the reference key.
constexpr char kSysRefKey[17] = "sys(global)";
constexpr uint32_t kPrioCos = 7;

using ref_setter = int (*)(dpa_tmport *, uint64_t);
using ref_getter = int (*)(const dpa_tmport *, uint64_t *);
// Indexed by COS, so entry 0 is refhdl1. The getter table below must keep the same order, or a
// handle would be read back for another COS.
constexpr ref_setter kRefSet[QOSEA_COS_COUNT] = {
    dpa_tmport_set_tmrateprofile_refhdl1, dpa_tmport_set_tmrateprofile_refhdl2, dpa_tmport_set_tmrateprofile_refhdl3,
    dpa_tmport_set_tmrateprofile_refhdl4, dpa_tmport_set_tmrateprofile_refhdl5, dpa_tmport_set_tmrateprofile_refhdl6,
    dpa_tmport_set_tmrateprofile_refhdl7, dpa_tmport_set_tmrateprofile_refhdl8};
constexpr ref_getter kRefGet[QOSEA_COS_COUNT] = {
    dpa_tmport_get_tmrateprofile_refhdl1, dpa_tmport_get_tmrateprofile_refhdl2, dpa_tmport_get_tmrateprofile_refhdl3,
    dpa_tmport_get_tmrateprofile_refhdl4, dpa_tmport_get_tmrateprofile_refhdl5, dpa_tmport_get_tmrateprofile_refhdl6,
    dpa_tmport_get_tmrateprofile_refhdl7, dpa_tmport_get_tmrateprofile_refhdl8};

// The default record of a COS: only the size, its descriptors and the unique-TC7 discriminator.
intf_rate_profile default_record(uint32_t cos, uint32_t speed) {
  // Everything not set below stays 0, including the curves, ecn and port_speed; callers that need
  // the speed add it themselves.
  intf_rate_profile r;
  memset(&r, 0, sizeof r);
  r.max_byte = dpa_qosea_default_queue_size(cos, speed);
  r.max_desc = dpa_qosea_get_qdesc_from_qsize(r.max_byte);
  // The cos field is part of the profile key. Left at 0, queues of equal size share one profile
  // whatever their COS; set to 7, it gives COS 7 a profile of its own even when the sizes match.
  if (cos == kPrioCos && syspro_qosea_get_create_unique_tc7_cgm_profile()) r.cos = kPrioCos;
  return r;
}

// Finds the handle behind a COS, reads that profile and copies it into out. The hw flag only
// chooses which maximum size and curves are copied, the hardware's or the configured ones. The ecn
// and cos fields of out are not written, and on failure out is left untouched.
uint32_t profile_read(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t cos, bool hw,
                      intf_rate_profile *out) {
  if (out == nullptr) return QOSEA_INVALID_INPUT;
  uint64_t hdl = 0;
  uint32_t speed = 0;
  if (uint32_t rc = dpa_qosea_intf_rate_profile_obj_handle_get(ifh, aggr_intf, spi_id, spi_ifh, cos, &hdl, &speed))
    return rc;
  const ofa::object<dpa_tmrateprofile> prof_owner;
  // Borrowed from prof_owner, which must stay in scope for as long as prof is used.
  dpa_tmrateprofile *prof = prof_owner.get();
  if (prof == nullptr) {
    QOSEA_DBG(ACTION, __LINE__, "dpa_tmrateprofile_set_hdl() failed");
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof_ctor, __LINE__);
    return QOSEA_NO_MEMORY;
  }
  dpa_tmrateprofile_set_hdl(prof, hdl);
  dpa_tmrateprofile_set_getopt(prof, DPA_GETOPT_HW);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmrateprofile_get(prof));
  if (rc != 0) {
    QOSEA_DBG(ERR, __LINE__, "dpa_tmrateprofile_get() failed.  Err=%s", cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof, ifh, cos, rc);
  } else {
    dpa_tmrateprofile_key key;
    memset(&key, 0, sizeof key);
    dpa_tmrateprofile_get_key(prof, &key);
    out->min_byte = key.min_byte;
    out->min_desc = key.min_desc;
    out->max_desc = key.max_desc;
    dpa_tmrateprofile_get_port_speed(prof, &out->port_speed);
    uint8_t *curves = reinterpret_cast<uint8_t *>(out->wred_array);
    if (hw) {
      dpa_tmrateprofile_get_hw_max_byte(prof, &out->max_byte);
      dpa_tmrateprofile_get_hw_wred_array(prof, curves, sizeof out->wred_array);
    } else {
      dpa_tmrateprofile_get_max_byte(prof, &out->max_byte);
      dpa_tmrateprofile_get_wred_array(prof, curves, sizeof out->wred_array);
    }
  }
  return rc;
}

}  // namespace

// A COS outside the table falls back to entry 0, so the array is never indexed past its end.
int dpa_qosea_port_rate_ref_set(dpa_tmport *port, uint32_t cos, uint64_t handle) {
  return kRefSet[cos < QOSEA_COS_COUNT ? cos : 0](port, handle);
}

int dpa_qosea_port_rate_ref_get(const dpa_tmport *port, uint32_t cos, uint64_t *handle) {
  return kRefGet[cos < QOSEA_COS_COUNT ? cos : 0](port, handle);
}

dpa_tmrateprofile_key dpa_qosea_rate_prof_key(const intf_rate_profile &rec) {
  dpa_tmrateprofile_key k;
  // Clears the bytes that are not assigned below as well, so that equal records give equal keys
  // and can share a profile.
  memset(&k, 0, sizeof k);
  k.min_byte = rec.min_byte;
  k.max_byte = rec.max_byte;
  k.min_desc = rec.min_desc;
  k.max_desc = rec.max_desc;
  memcpy(k.wred_array, rec.wred_array, sizeof k.wred_array);
  k.ecn = rec.ecn;
  k.cos = rec.cos;
  return k;
}

// Kilobits per second times milliseconds gives bits, and the shift by 3 turns them into bytes. At
// 100,000,000 kbps and 50 ms the product is 5,000,000,000, which no longer fits in 32 bits, hence
// the 64-bit arithmetic; the result is 625,000,000 bytes.
uint32_t dpa_qosea_default_queue_size(uint32_t cos, uint32_t port_speed) {
  const uint64_t ms =
      cos == kPrioCos ? syspro_qosea_get_prio_default_queue_len_ms() : syspro_qosea_get_default_queue_len_ms();
  return static_cast<uint32_t>((static_cast<uint64_t>(port_speed) * ms) >> 3);
}

uint32_t dpa_qosea_rate_prof_create(uint64_t *handle, intf_rate_profile rec) {
  if (handle == nullptr) return QOSEA_INVALID_INPUT;
  QOSEA_DBG(ACTION, __LINE__, "min_byte %d max_bytes %d min_desc %d max_desc %d  handle %x cos %d", (int)rec.min_byte,
            (int)rec.max_byte, (int)rec.min_desc, (int)rec.max_desc, (unsigned)*handle, (int)rec.cos);
  const ofa::object<dpa_tmrateprofile> prof_owner;
  dpa_tmrateprofile *prof = prof_owner.get();
  if (prof == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof_ctor, __LINE__);
    QOSEA_DBG(ERR, __LINE__, "dpa_tmrateprofile constructor failed");
    return QOSEA_NO_MEMORY;
  }
  // With a handle passed in, the sizes and curves in rec are not used; only its port speed still
  // goes into the object.
  if (*handle != 0)
    dpa_tmrateprofile_set_hdl(prof, *handle);
  else
    dpa_tmrateprofile_set_key(prof, dpa_qosea_rate_prof_key(rec));
  // Set separately, because the key does not contain the speed.
  dpa_tmrateprofile_set_port_speed(prof, rec.port_speed);
  uint8_t sys[sizeof kSysRefKey];
  memcpy(sys, kSysRefKey, sizeof sys);
  dpa_tmrateprofile_set_sys_refkey(prof, sys, sizeof sys);
  uint32_t rc = static_cast<uint32_t>(dpa_tmrateprofile_create(prof));
  // An existing profile counts as success: its handle is fetched in the same way and the caller
  // becomes one more user.
  if (rc == 0 || rc == DPA_RC_EXISTS) {
    rc = 0;
    dpa_tmrateprofile_get_hdl(prof, handle);
    QOSEA_DBG(ACTION, __LINE__, "got handle 0x%lx", (unsigned long)*handle);
  } else {
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof_create, rec.max_byte, rec.cos, rc);
    QOSEA_DBG(ERR, __LINE__, "dpa_tmrateprofile_create failed, rc=%d (%s)", (int)rc, cerr_strerror(rc));
    // Translated only after logging, so the trace and the log keep the code the create returned.
    if (rc == QOSEA_RATE_PROF_NO_RESOURCE) rc = QOSEA_RATE_PROF_REFUSED;
  }
  return rc;
}

uint32_t dpa_qosea_rate_prof_delete(uint64_t handle) {
  QOSEA_DBG(ACTION, __LINE__, "got handle 0x%lx", (unsigned long)handle);
  // Handle 0 stands for no profile. This lets the default delete run over a port on which only
  // some references were set.
  if (handle == 0) return 0;
  const ofa::object<dpa_tmrateprofile> prof_owner;
  dpa_tmrateprofile *prof = prof_owner.get();
  if (prof == nullptr) {
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof_ctor, __LINE__);
    QOSEA_DBG(ERR, __LINE__, "dpa_tmrateprofile_set_hdl failed");
    return QOSEA_NO_MEMORY;
  }
  dpa_tmrateprofile_set_hdl(prof, handle);
  const uint32_t rc = static_cast<uint32_t>(dpa_tmrateprofile_delete(prof));
  // DPA_RC_EXISTS is not logged as an error, but the caller still receives it as the result.
  if (rc != 0 && rc != DPA_RC_EXISTS) {
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof_delete, handle, rc, rc);
    QOSEA_DBG(ERR, __LINE__, "dpa_tmrateprofile_delete failed, rc=%d (%s)", (int)rc, cerr_strerror(rc));
  }
  return rc;
}

// Creates a profile per COS and stores each handle in the port object right away, so that the
// object itself records what has to be undone. It does not send the port object to the hardware.
uint32_t dpa_qosea_default_intf_rate_prof_create(uint32_t ifh, uint32_t port_speed, dpa_tmport *port) {
  if (port == nullptr) return QOSEA_INVALID_INPUT;
  for (uint32_t cos = 0; cos < QOSEA_COS_COUNT; ++cos) {
    intf_rate_profile rec = default_record(cos, port_speed);
    rec.port_speed = port_speed;
    uint64_t hdl = 0;
    const uint32_t rc = dpa_qosea_rate_prof_create(&hdl, rec);
    if (rc != 0) {
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_rate_prof_create cos %d failed, rc=%d (%s)", (int)cos, (int)rc,
                cerr_strerror(rc));
      QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof, ifh, cos, rc);
      // Releases through the references set so far. If COS 3 fails, those of COS 0 to 2 are
      // dropped, and references still at 0 are skipped. When the release reports an error too,
      // that code is returned in place of the first one.
      if (uint32_t rel = dpa_qosea_default_intf_rate_prof_delete(ifh, port)) {
        QOSEA_DBG(ERR, __LINE__, "dpa_qosea_default_intf_rate_prof_delete failed ifh 0x%x %s", ifh,
                  cerr_strerror(rel));
        return rel;
      }
      return rc;
    }
    dpa_qosea_port_rate_ref_set(port, cos, hdl);
    QOSEA_TRC_EVT(qosea::tp::int_tm_rate_prof_created, ifh, rec.max_byte, hdl);
  }
  return 0;
}

uint32_t dpa_qosea_default_intf_rate_prof_delete(uint32_t ifh, const dpa_tmport *port) {
  if (port == nullptr) return QOSEA_INVALID_INPUT;
  uint64_t hdl = 0;
  uint32_t rc = 0;
  // Goes on after a failure so that the other profiles are still released. Each round overwrites
  // rc, so a failure before the last COS is visible only in the log.
  for (uint32_t cos = 0; cos < QOSEA_COS_COUNT; ++cos) {
    hdl = 0;
    dpa_qosea_port_rate_ref_get(port, cos, &hdl);
    rc = dpa_qosea_rate_prof_delete(hdl);
    if (rc != 0)
      QOSEA_DBG(ERR, __LINE__, "dpa_qosea_rate_prof_delete cos %d failed, rc=%d (%s)", (int)cos, (int)rc,
                cerr_strerror(rc));
  }
  QOSEA_TRC_EVT(qosea::tp::int_tm_rate_prof_deleted, ifh, hdl, rc);
  return rc;
}

// Swaps the profile behind one COS of a live port: look up the old handle, create the new profile,
// move the port over, release the old one. Until the port has moved, an error leaves it on the old
// profile.
uint32_t dpa_qosea_intf_rate_profile_update_cosq(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                                 uint32_t cos, int32_t use_default, intf_rate_profile rec) {
  uint64_t old_hdl = 0;
  uint32_t speed = 0;
  if (uint32_t rc =
          dpa_qosea_intf_rate_profile_obj_handle_get(ifh, aggr_intf, spi_id, spi_ifh, cos, &old_hdl, &speed)) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_intf_rate_profile_obj_handle_get ifh 0x%x cos %d failed, rc=%d (%s)", ifh,
              (int)cos, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof, ifh, cos, rc);
    return rc;
  }
  if (use_default) rec = default_record(cos, speed);
  // Always derived from the byte size, so a descriptor count given by the caller is overwritten. A
  // small queue is raised to the minimum: a derived 100 becomes 512.
  rec.max_desc = dpa_qosea_get_qdesc_from_qsize(rec.max_byte);
  if (rec.max_desc < QOSEA_RATE_PROF_MIN_DESC) rec.max_desc = QOSEA_RATE_PROF_MIN_DESC;
  // The speed comes from the port and replaces the one in the caller's record.
  rec.port_speed = speed;
  // Has to be 0 so that the create goes by key and does not reuse a given handle.
  uint64_t new_hdl = 0;
  if (uint32_t rc = dpa_qosea_rate_prof_create(&new_hdl, rec)) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_rate_prof_create ifh 0x%x cos %d failed, rc=%d (%s)", ifh, (int)cos, (int)rc,
              cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof, ifh, cos, rc);
    return rc;
  }
  if (uint32_t rc = dpa_qosea_intf_rate_profile_set(ifh, aggr_intf, spi_id, spi_ifh, cos, new_hdl)) {
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_intf_rate_profile_set ifh 0x%x spi_id: 0x%lx cos %d failed, rc=%d (%s)", ifh,
              (unsigned long)spi_id, (int)cos, (int)rc, cerr_strerror(rc));
    QOSEA_TRC_ERR(qosea::tp::int_err_rate_prof, ifh, cos, rc);
    // The port still points at the old profile; the new one must not outlive this call.
    dpa_qosea_rate_prof_delete(new_hdl);
    return rc;
  }
  // The port already uses the new profile, so a failure here is logged and the call still
  // succeeds. If old and new records are equal, both handles can name one shared profile, and this
  // drops just one of its users.
  if (uint32_t rc = dpa_qosea_rate_prof_delete(old_hdl))
    QOSEA_DBG(ERR, __LINE__, "dpa_qosea_rate_prof_delete old, ifh 0x%x cos %d failed, rc=%d (%s)", ifh, (int)cos,
              (int)rc, cerr_strerror(rc));
  QOSEA_TRC_EVT(qosea::tp::int_tm_rate_prof_replaced, ifh, cos, new_hdl);
  return 0;
}

// Only fills the caller's array and changes nothing on the port; the array can be adjusted and
// then passed to dpa_qosea_intf_rate_profiles_update. On an error, the entries from the failing
// COS on are not written.
uint32_t dpa_qosea_intf_rate_profiles_init(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                           intf_rate_profile set[8]) {
  if (set == nullptr) return QOSEA_INVALID_INPUT;
  for (uint32_t cos = 0; cos < QOSEA_COS_COUNT; ++cos) {
    uint64_t hdl = 0;
    uint32_t speed = 0;
    if (uint32_t rc = dpa_qosea_intf_rate_profile_obj_handle_get(ifh, aggr_intf, spi_id, spi_ifh, cos, &hdl, &speed)) {
      QOSEA_DBG(ERR, __LINE__, "intf_rate_profile_obj_handle_get ifh 0x%x cosq %d failed, err=%s", ifh, (int)cos,
                cerr_strerror(rc));
      return rc;
    }
    set[cos] = default_record(cos, speed);
  }
  return 0;
}

uint32_t dpa_qosea_intf_rate_profiles_update(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                             const intf_rate_profile set[8]) {
  if (set == nullptr) return QOSEA_INVALID_INPUT;
  // There is no rollback: if COS 4 fails, COS 0 to 3 keep their new profiles and 5 to 7 their old
  // ones.
  for (uint32_t cos = 0; cos < QOSEA_COS_COUNT; ++cos)
    if (uint32_t rc = dpa_qosea_intf_rate_profile_update_cosq(ifh, aggr_intf, spi_id, spi_ifh, cos, 0, set[cos]))
      return rc;
  return 0;
}

// Reports the configured maximum size and curves, for comparison with those of
// dpa_qosea_hw_rate_profile_get.
uint32_t dpa_qosea_rate_profile_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh, uint32_t cos,
                                    intf_rate_profile *out) {
  return profile_read(ifh, aggr_intf, spi_id, spi_ifh, cos, false, out);
}

// Differs from the call above only in max_byte and the curves, which are the hardware's values and
// may therefore not equal what was asked for.
uint32_t dpa_qosea_hw_rate_profile_get(uint32_t ifh, uint32_t aggr_intf, uint64_t spi_id, uint32_t spi_ifh,
                                       uint32_t cos, intf_rate_profile *out) {
  return profile_read(ifh, aggr_intf, spi_id, spi_ifh, cos, true, out);
}
