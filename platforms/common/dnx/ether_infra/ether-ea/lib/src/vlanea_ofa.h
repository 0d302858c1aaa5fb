// How the agent uses the NPU object client: the caller owns every object and list it makes and releases it also
// after a failure; a delete that finds nothing counts as done; an enqueue refused with "list full" asks for a send
// before more objects go in; binding options are destroyed whether the bind succeeded or not.
#pragma once

#include <cstdint>

#include "hostos/npuobj/npuobj.h"

namespace vlanea::ofa {

inline constexpr uint32_t rc_del_not_found = 0x4F9C1400;
inline constexpr uint32_t rc_list_full = 0x4F909269;

// A delete's code as the roads count it.
inline uint32_t delete_rc(uint32_t rc) { return rc == rc_del_not_found ? 0 : rc; }
inline bool list_full(uint32_t rc) { return rc == rc_list_full; }

// The constructor and destructor of a client object type, one line per table the agent uses.
template <class T>
struct table;
#define VLANEA_OFA_TABLE(name)                          \
  template <>                                           \
  struct table<name> {                                  \
    static name *ctor() { return name##_ctor(); }       \
    static void dtor(name *o) { name##_dtor(o); }       \
  };
VLANEA_OFA_TABLE(dpa_global)
VLANEA_OFA_TABLE(dpa_l2port)
VLANEA_OFA_TABLE(dpa_l2intf)
VLANEA_OFA_TABLE(dpa_extlif)
VLANEA_OFA_TABLE(dpa_l3intf)
VLANEA_OFA_TABLE(dpa_cfmnonoff)
VLANEA_OFA_TABLE(dpa_cfmofflmep)
VLANEA_OFA_TABLE(dpa_l1port)
VLANEA_OFA_TABLE(dpa_l2vlanrange)
#undef VLANEA_OFA_TABLE

// One client object, released by its owner on every path.
template <class T>
class object {
 public:
  object() : obj_(table<T>::ctor()) {}
  ~object() { table<T>::dtor(obj_); }
  object(const object &) = delete;
  object &operator=(const object &) = delete;
  explicit operator bool() const { return obj_ != nullptr; }
  T *get() const { return obj_; }

 private:
  T *obj_;
};

// A batch list, released with every object it holds.
class batch_list {
 public:
  batch_list() : list_(ofa_batch_list_ctor()) {}
  ~batch_list() { ofa_batch_list_dtor_all(list_); }
  batch_list(const batch_list &) = delete;
  batch_list &operator=(const batch_list &) = delete;
  explicit operator bool() const { return list_ != nullptr; }
  ofa_batch_list *get() const { return list_; }

 private:
  ofa_batch_list *list_;
};

}  // namespace vlanea::ofa
