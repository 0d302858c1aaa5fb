// The port-mapper record builder: the words of a producer record packed from the interface's PIDB record and its
// location, and the batch that sends every record of one call in one message.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "hostos/pidb/pidb.h"
#include "hostos/portmapper/portmapper.h"

namespace eakit {

inline bool pm_is_bvi(const dpa_pidb_ifinfo &i) {
  return i.intf_type == PIDB_INTF_BVI || i.intf_type == PIDB_INTF_BVI_ALT;
}
inline bool pm_is_sub(const dpa_pidb_ifinfo &i) { return (i.flags & PIDB_IF_SUB) != 0; }
inline bool pm_is_bundle(const dpa_pidb_ifinfo &i) { return (i.flags & PIDB_IF_BUNDLE) != 0 && !pm_is_sub(i); }
inline uint16_t pm_is_l2(const dpa_pidb_ifinfo &i) { return (i.flags & PIDB_IF_L2) != 0 ? 1 : 0; }

// A sub-interface's encapsulation, sub-interface and rewrite words.
void pm_sub_words(dpa_pm_producer_rec &r, const dpa_pidb_ifinfo &info);
// The SPA word: the SPA id of spa_of (a bundle sub-interface's parent, else the interface) and the interface's own
// member id.
uint16_t pm_spa_word(const dpa_pidb_ifinfo &spa_of, const dpa_pidb_ifinfo &info);

// Rack, slot, unit, core and PP port of an interface, each from its own lookup; a lookup that fails leaves its
// default (rack 255, slot 31, the others 0) and its code in the matching field of rc.
struct pm_location {
  uint8_t rack = 255, slot = 31, unit = 0, core = 0;
  uint16_t pp_port = 0;
  struct codes {
    int unit_pp = 0, rack_slot = 0, core = 0;
  } rc;
};
pm_location pm_locate(uint32_t ifh);

// The identifiers every record carries, from the PIDB records and the location (the sub-interface's source system
// port is its parent's for a port sub-interface).
void pm_ids(dpa_pm_producer_rec &r, const dpa_pidb_ifinfo &info, const dpa_pidb_ifinfo &parent, bool sub,
            bool bundle_sub, const pm_location &loc);

// The records of one call, sent together: slots come zeroed, a slot kept counts, the rest are dropped.
class pm_records {
 public:
  explicit pm_records(uint32_t capacity)
      : recs_(static_cast<dpa_pm_producer_rec *>(std::calloc(capacity == 0 ? 1 : capacity, sizeof *recs_))),
        capacity_(capacity) {}
  explicit operator bool() const { return recs_ != nullptr; }
  // The next slot (null when full or without memory).
  dpa_pm_producer_rec *slot() {
    if (!recs_ || made_ == capacity_) return nullptr;
    dpa_pm_producer_rec *r = &recs_.get()[made_];
    *r = dpa_pm_producer_rec{};
    return r;
  }
  void keep() { made_++; }
  uint32_t made() const { return made_; }
  // One message of every kept record to dest (0xffff: every consumer): the mapper's code, 0 when nothing was kept.
  int send(uint16_t dest) const {
    return made_ == 0 ? 0 : dpa_port_mapper_producer_send(dest, made_ * PM_PRODUCER_REC_SIZE, recs_.get());
  }

 private:
  struct free_deleter {
    void operator()(dpa_pm_producer_rec *p) const { std::free(p); }
  };
  std::unique_ptr<dpa_pm_producer_rec, free_deleter> recs_;
  uint32_t capacity_;
  uint32_t made_ = 0;
};

}  // namespace eakit
