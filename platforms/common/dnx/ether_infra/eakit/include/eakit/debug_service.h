// The skeleton of an agent's interface debug service: its show-data provider (sysdb binding, handler
// registration, bag descriptors registered all or none), the answer that encodes a record as a bag, and bounded
// text sinks the dump's texts are written into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hostos/sysdb/sysdb.h"

namespace eakit {

struct provider_spec {
  const char *path;  // the show path the provider answers under
  uint32_t bind_flags;
  const sysdb_edm_handlers_t *handlers;
  uint32_t register_flags;
  std::span<const bag_desc_t *const> bags;
};

// One provider, used on the debug thread only.
class debug_provider {
 public:
  explicit constexpr debug_provider(const provider_spec &spec) : spec_(spec) {}
  // Binds and registers on evm (an earlier binding is released first): 0, CERR_SYSDB_LIB_NOT_PRESENT without the
  // configuration database's client library, or the code of the bind or of the bag registration.
  int start(void *evm);
  void release();
  // The binding while the provider holds one (an agent that exports its connection reads it here).
  sysdb_binding_t *binding() const { return binding_; }

 private:
  bool lib_present();

  const provider_spec spec_;
  sysdb_binding_t *binding_ = nullptr;
  uint32_t reg_ = 0;
  bool lib_seen_ = false;
};

// The descriptors in one registration: all of them, or (the first refused aborts it) none. 0 or the code.
int register_bags(std::span<const bag_desc_t *const> bags);
// A provider's get entry point: the request walked over desc. The backend's answer when it is 0, "no data" or
// "batch suspended"; any other failure is the provider's internal error.
int provider_get(const sysdb_edm_desc_t *desc, sysdb_edm_reply_t *reply, const sysdb_edm_request_t *request);
// The record encoded with desc as the reply's bag: 0 or the encoder's code.
int answer_bag(sysdb_edm_reply_t *reply, const void *record, const bag_desc_t *desc);

// A text of bounded size: appends are cut at the room left, and the text stays terminated. len is kept by the
// owner (a long text is not measured at every line); line is the scratch a formatted append is made in.
struct text_sink {
  char *buf;
  size_t cap;
  size_t *len;
  char *line;
  size_t line_cap;

  void put(const char *text) const;
  __attribute__((format(printf, 2, 3))) void putf(const char *fmt, ...) const;
};

// A small text's sink: its text so far measured once.
struct small_text {
  size_t len;
  text_sink s;
  small_text(char *buf, size_t cap, char *line, size_t line_cap);
};

}  // namespace eakit
