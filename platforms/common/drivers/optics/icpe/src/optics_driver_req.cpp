// Controller request records: deep copies, freeing, and the capabilities carried into envelopes.
#include "optics_driver_req.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostos/common/c_entry.h"

namespace {

// The three array helpers share one convention: nullptr alone does not mean failure, since n == 0
// also gives it, so callers look at ok. A helper only ever lowers ok, so one flag can gather the
// outcome of a whole run of calls and be tested once at the end.
template <typename T>
T *dup_array(const T *src, size_t n, bool &ok) {
  if (n == 0 || src == nullptr) return nullptr;
  auto *p = static_cast<T *>(std::calloc(n, sizeof(T)));
  if (p == nullptr) {
    ok = false;
    return nullptr;
  }
  // The product cannot wrap here, because calloc has already refused an n whose byte count does
  // not fit in size_t.
  std::memcpy(p, src, n * sizeof(T));
  return p;
}

// For arrays every byte of which is written next.
template <typename T>
T *uninit_array(size_t n, bool &ok) {
  if (n == 0) return nullptr;
  auto *p = static_cast<T *>(std::malloc(n * sizeof(T)));
  if (p == nullptr) ok = false;
  return p;
}

// Used where the caller gave no source array, so that the copy still has n elements, all reading
// as zero.
template <typename T>
T *zero_array(size_t n, bool &ok) {
  if (n == 0) return nullptr;
  auto *p = static_cast<T *>(std::calloc(n, sizeof(T)));
  if (p == nullptr) ok = false;
  return p;
}

// A negative count must not reach size_t: -1 would turn into the largest value there is. Zero and
// below therefore mean no entries, and 3 stays 3.
size_t count_of(int32_t bulk_count) { return bulk_count > 0 ? static_cast<size_t>(bulk_count) : 0; }

// Frees only what hangs off the entry, because the entry itself lies inside intf_attr_array. The
// pointers are cleared afterwards, so a second call on the same entry does nothing.
void free_entry_arrays(optics_driver_intf_attr_type &e) {
  std::free(e.subport_array);
  std::free(e.subport_ifh_array);
  std::free(e.subport_ifspeed_array);
  std::free(e.subif_in_im_array);
  e.subport_array = nullptr;
  e.subport_ifh_array = nullptr;
  e.subport_ifspeed_array = nullptr;
  e.subif_in_im_array = nullptr;
}

// Capability fields copied whole and marked present in the envelope, whatever the block's own bits say.
#define CAP(m) {offsetof(vexl_optics_icpe_intf_capabilities_data, m), \
                sizeof(vexl_optics_icpe_intf_capabilities_data::m), vexl_optics_icpe_intf_capabilities_data__bit_##m}
// Describes one member by position, byte size and presence bit, which lets a single loop copy
// members of different types.
struct cap_field {
  size_t offset;
  size_t size;
  unsigned bit;
};
// f31 is listed here for its pointer only; its element count is a separate member that
// optics_driver_copy_capabilities copies by hand. The four threshold fields are kept out because
// they are copied on a condition.
constexpr cap_field k_whole_fields[] = {
    CAP(f1), CAP(f2), CAP(f3), CAP(f4), CAP(f5), CAP(f6), CAP(f7), CAP(f8), CAP(f9), CAP(module_present),
    CAP(f11), CAP(f12), CAP(f13), CAP(f14), CAP(f15), CAP(f16), CAP(f17), CAP(f18), CAP(f19), CAP(f20), CAP(f21),
    CAP(f22), CAP(f23), CAP(f24), CAP(f25), CAP(f26), CAP(f27), CAP(f28), CAP(f29), CAP(f30), CAP(f31), CAP(f32),
    CAP(f33), CAP(f34), CAP(f35), CAP(f36), CAP(f37), CAP(f38), CAP(f39), CAP(f40), CAP(f41), CAP(f42), CAP(f43),
    CAP(f44), CAP(f45), CAP(f46), CAP(f47), CAP(f48), CAP(f49), CAP(f51), CAP(f52), CAP(f54), CAP(f57),
    CAP(coherent_class), CAP(f67), CAP(f68), CAP(f69), CAP(f70), CAP(f71), CAP(f72), CAP(f73), CAP(f74), CAP(f85),
    CAP(f86), CAP(coherent), CAP(speed), CAP(f119), CAP(f120), CAP(f138), CAP(f139),
};
#undef CAP
// Adding or dropping a field has to change this number too. The check counts rows only, so it does
// not notice one field listed twice in place of another.
static_assert(sizeof(k_whole_fields) / sizeof(k_whole_fields[0]) == 70, "seventy whole fields");

// Threshold messages of which only the 32-bit signed member 3 travels, and only when it is zero or more.
#define THR(n) {offsetof(vexl_optics_icpe_intf_capabilities_data, f##n), vexl_optics_icpe_intf_capabilities_data__bit_f##n}
// Carries no size, unlike cap_field, because just one member of the message at this offset is
// copied.
struct thr_field {
  size_t offset;
  unsigned bit;
};
constexpr thr_field k_threshold_fields[] = {THR(61), THR(62), THR(75), THR(76)};
#undef THR

}  // namespace

namespace optics_lib {

// Both conditions must hold: flag 2 with speed 100000000 is a breakout, while flag 2 with 40000000
// is not, as that speed is not in the list.
bool is_lane_breakout(const optics_driver_intf_attr_type &e) {
  if (e.flag != 2) return false;
  switch (e.speed) {
    case 10000000:
    case 25000000:
    case 50000000:
    case 100000000:
    case 200000000:
    case 400000000:
      return true;
    default:
      return false;
  }
}

// subport_count matters only for a breakout: with a count of 4 a breakout entry gives 4 and any
// other entry gives 1. A breakout with a count of 0 gives 0.
uint32_t entry_intf_count(const optics_driver_intf_attr_type &e) { return is_lane_breakout(e) ? e.subport_count : 1; }

// The last part of a lane name is the value stored for the lane, not its index: family "X", rack
// 0, slot 1, instance 0, port 3 and lane 2 with subport_array[2] == 5 give "X0_1_0_3_5", and lane
// -1 gives "X0_1_0_3". The lane is not checked against subport_count, so the caller must keep it
// below that. buf must hold OPTICS_IFNAME_SIZE bytes; a longer name is cut and still terminated.
void format_ifname(char *buf, const char *family, const optics_driver_intf_attr_type &e, int lane) {
  if (lane < 0)
    std::snprintf(buf, OPTICS_IFNAME_SIZE, "%s%d_%d_%d_%d", family, e.rack, e.slot, e.instance, e.port);
  else
    std::snprintf(buf, OPTICS_IFNAME_SIZE, "%s%d_%d_%d_%d_%d", family, e.rack, e.slot, e.instance, e.port,
                  e.subport_array != nullptr ? e.subport_array[lane] : 0);
}

}  // namespace optics_lib

extern "C" {

// bulk_count decides how many entries have their lane arrays freed, so it must match the entries
// actually filled in. optics_copy_controller_create relies on this to discard a half-built copy.
void optics_driver_free_create_req(optics_driver_controller_create_type *req) {
  if (req == nullptr) return;
  if (req->intf_attr_array != nullptr)
    for (size_t i = 0; i < count_of(req->bulk_count); i++) free_entry_arrays(req->intf_attr_array[i]);
  // Comes after the loop, which still reads the lane pointers out of this array.
  std::free(req->intf_attr_array);
  std::free(req->contr_array);
  std::free(req->breakout_array);
  std::free(req);
}

// No count is needed, since these arrays hold plain values. Members still null from calloc are
// fine, so a partly built copy can be passed in.
void optics_driver_free_delete_req(optics_driver_controller_delete_type *req) {
  if (req == nullptr) return;
  std::free(req->ifhandle_array);
  std::free(req->slot_num_optics_delete_type);
  std::free(req->controller_num_optics_delete_type);
  std::free(req->optics_num_optics_delete_type);
  std::free(req->brkt_delete_type);
  std::free(req);
}

// The capability blocks are released as one flat array; anything a block points to, such as the
// elements of f31, is not freed here.
void optics_driver_free_update_req(optics_driver_controller_update_type *req) {
  if (req == nullptr) return;
  std::free(req->ifhandle_array);
  std::free(req->controller_state_array);
  std::free(req->capabilities_array);
  std::free(req->slot_num_optics_update_type);
  std::free(req->controller_num_optics_update_type);
  std::free(req->optics_num_optics_update_type);
  std::free(req->wrapper_bw);
  std::free(req);
}

// Returns null for a null request or when any allocation fails, never a partial record. The caller
// owns the result and releases it with optics_driver_free_create_req.
optics_driver_controller_create_type *optics_copy_controller_create(const optics_driver_controller_create_type *req) {
  return hostos::c_entry([&]() -> optics_driver_controller_create_type * {
    if (req == nullptr) return nullptr;
    auto *c = static_cast<optics_driver_controller_create_type *>(std::calloc(1, sizeof(optics_driver_controller_create_type)));
    if (c == nullptr) return nullptr;
    c->bulk_count = req->bulk_count;
    c->intf_type = req->intf_type;
    c->wrapper_bw = req->wrapper_bw;
    c->payload_bw = req->payload_bw;
    c->op_type = req->op_type;
    c->verify_info = req->verify_info;
    c->sysdb_info = req->sysdb_info;
    c->is_resync = req->is_resync;
    c->rollback_flag = req->rollback_flag;
    c->resync_end_send = req->resync_end_send;
    const size_t n = count_of(req->bulk_count);
    bool ok = true;
    // The entries are written whole from the request, so only a request without entries gets zeroed ones; the
    // copy counts only the entries made so far until the last is, so a failure frees nothing it did not make.
    c->intf_attr_array = req->intf_attr_array != nullptr ? uninit_array<optics_driver_intf_attr_type>(n, ok)
                                                         : zero_array<optics_driver_intf_attr_type>(n, ok);
    c->contr_array = zero_array<uint32_t>(n, ok);
    c->breakout_array = zero_array<uint32_t>(n, ok);
    // With a bulk_count of 3 and a failed allocation in the second entry, the count stands at 2,
    // so the free function visits entries 0 and 1 and never reads the unwritten entry 2. Zeroed
    // entries hold null pointers, so they can be counted in full from the start.
    c->bulk_count = req->intf_attr_array != nullptr ? 0 : req->bulk_count;
    // Testing ok before the first pass also covers the three allocations above: if one failed, the
    // body never runs and never writes through a null array.
    for (size_t i = 0; ok && i < n; i++) {
      if (req->contr_array != nullptr) c->contr_array[i] = req->contr_array[i];
      if (req->breakout_array != nullptr) c->breakout_array[i] = req->breakout_array[i];
      if (req->intf_attr_array == nullptr) continue;
      const optics_driver_intf_attr_type &s = req->intf_attr_array[i];
      optics_driver_intf_attr_type &d = c->intf_attr_array[i];
      std::memcpy(&d, &s, sizeof d);
      // The memcpy brought over the caller's pointers. An entry with subport_count 0 skips the
      // block below, so without these resets the copy would later free arrays that belong to the
      // request.
      d.subport_array = nullptr;
      d.subport_ifh_array = d.subport_ifspeed_array = nullptr;
      d.subif_in_im_array = nullptr;
      // Raised before the lane arrays are allocated, so that if one of them fails, those already
      // made for this entry are still freed.
      c->bulk_count = static_cast<int32_t>(i + 1);
      if (s.subport_count != 0) {
        // A lane array the caller did not give is copied as zeros, so every lane has its element.
        const size_t m = s.subport_count;
        d.subport_array = s.subport_array ? dup_array(s.subport_array, m, ok) : zero_array<uint8_t>(m, ok);
        d.subport_ifh_array = s.subport_ifh_array ? dup_array(s.subport_ifh_array, m, ok) : zero_array<uint32_t>(m, ok);
        d.subport_ifspeed_array =
            s.subport_ifspeed_array ? dup_array(s.subport_ifspeed_array, m, ok) : zero_array<uint32_t>(m, ok);
        d.subif_in_im_array = s.subif_in_im_array ? dup_array(s.subif_in_im_array, m, ok) : zero_array<uint8_t>(m, ok);
      }
    }
    if (!ok) {
      optics_driver_free_create_req(c);
      return nullptr;
    }
    // After a full loop the count already equals n, so this matters for a negative request count:
    // -1 yields no arrays and is carried over as -1.
    c->bulk_count = req->bulk_count;
    return c;
  });
}

optics_driver_controller_delete_type *optics_copy_controller_delete(const optics_driver_controller_delete_type *req) {
  return hostos::c_entry([&]() -> optics_driver_controller_delete_type * {
    if (req == nullptr) return nullptr;
    auto *c = static_cast<optics_driver_controller_delete_type *>(std::calloc(1, sizeof(optics_driver_controller_delete_type)));
    if (c == nullptr) return nullptr;
    c->bulk_count = req->bulk_count;
    c->op_type = req->op_type;
    c->intf_type = req->intf_type;
    c->rollback_flag = req->rollback_flag;
    c->verify_info = req->verify_info;
    c->sysdb_info = req->sysdb_info;
    c->extra_arg1 = req->extra_arg1;
    c->is_port_mode_chg = req->is_port_mode_chg;
    const size_t n = count_of(req->bulk_count);
    bool ok = true;
    // Captures ok by reference, so the five calls below report into the same flag. A missing
    // source becomes n zeros, which means a reader can index every array up to bulk_count.
    auto copy = [&](const uint32_t *src) { return src ? dup_array(src, n, ok) : zero_array<uint32_t>(n, ok); };
    c->brkt_delete_type = copy(req->brkt_delete_type);
    c->ifhandle_array = copy(req->ifhandle_array);
    c->optics_num_optics_delete_type = copy(req->optics_num_optics_delete_type);
    c->slot_num_optics_delete_type = copy(req->slot_num_optics_delete_type);
    c->controller_num_optics_delete_type = copy(req->controller_num_optics_delete_type);
    // One test is enough: calls made after a failure do no harm, and each pointer is either null
    // or owned by the copy.
    if (!ok) {
      optics_driver_free_delete_req(c);
      return nullptr;
    }
    return c;
  });
}

optics_driver_controller_update_type *optics_copy_controller_update(const optics_driver_controller_update_type *req) {
  return hostos::c_entry([&]() -> optics_driver_controller_update_type * {
    if (req == nullptr) return nullptr;
    auto *c = static_cast<optics_driver_controller_update_type *>(std::calloc(1, sizeof(optics_driver_controller_update_type)));
    if (c == nullptr) return nullptr;
    c->bulk_count = req->bulk_count;
    c->intf_type = req->intf_type;
    c->extra_arg1 = req->extra_arg1;
    c->op_type = req->op_type;
    c->verify_info = req->verify_info;
    c->sysdb_info = req->sysdb_info;
    c->speed_chg = req->speed_chg;
    c->media_type_chg = req->media_type_chg;
    c->is_port_mode_chg = req->is_port_mode_chg;
    c->state_valid = req->state_valid;
    c->capabilities_valid = req->capabilities_valid;
    c->wrapper_bw_valid = req->wrapper_bw_valid;
    c->rollback_flag = req->rollback_flag;
    const size_t n = count_of(req->bulk_count);
    bool ok = true;
    auto copy = [&](const uint32_t *src) { return src ? dup_array(src, n, ok) : zero_array<uint32_t>(n, ok); };
    c->ifhandle_array = copy(req->ifhandle_array);
    c->controller_state_array = copy(req->controller_state_array);
    // Blocks are copied byte for byte, so pointers inside them, such as f31, still refer to the
    // request's own elements.
    c->capabilities_array = req->capabilities_array
                                ? dup_array(req->capabilities_array, n, ok)
                                : zero_array<vexl_optics_icpe_intf_capabilities_data>(n, ok);
    c->controller_num_optics_update_type = copy(req->controller_num_optics_update_type);
    c->optics_num_optics_update_type = copy(req->optics_num_optics_update_type);
    c->slot_num_optics_update_type = copy(req->slot_num_optics_update_type);
    // Unlike the other arrays, this one stays null when its valid flag is 0, so readers must test
    // wrapper_bw_valid first. The state and capability arrays are made whatever their flags say.
    if (req->wrapper_bw_valid != 0) c->wrapper_bw = copy(req->wrapper_bw);
    if (!ok) {
      optics_driver_free_update_req(c);
      return nullptr;
    }
    return c;
  });
}

// Adds to dst without clearing it, so presence bits already set there remain. If either pointer is
// null, dst is left untouched.
void optics_driver_copy_capabilities(const vexl_optics_icpe_intf_capabilities_data *src,
                                     vexl_optics_icpe_intf_capabilities_data *dst) {
  if (src == nullptr || dst == nullptr) return;
  const auto *s = reinterpret_cast<const uint8_t *>(src);
  auto *d = reinterpret_cast<uint8_t *>(dst);
  for (const cap_field &f : k_whole_fields) {
    std::memcpy(d + f.offset, s + f.offset, f.size);
    vexl_set(dst->vexl_present, f.bit);
  }
  // A repeated field is a pointer and a count; the envelope only reads the block's elements.
  dst->f31_count = src->f31_count;
  for (const thr_field &f : k_threshold_fields) {
    const auto *st = reinterpret_cast<const vexl_lbc_th_t *>(s + f.offset);
    auto *dt = reinterpret_cast<vexl_lbc_th_t *>(d + f.offset);
    // A value of -1 leaves both the nested message and its presence bit as they were, while 0 is a
    // real value and is sent.
    if (st->f3 < 0) continue;
    dt->f3 = st->f3;
    // Two bits are needed, this one for the member inside the nested message and the next for the
    // message within the block.
    vexl_set(dt->vexl_present, vexl_lbc_th_t__bit_f3);
    // The nested message is sent once its only member is.
    vexl_set(dst->vexl_present, f.bit);
  }
}

}  // extern "C"
