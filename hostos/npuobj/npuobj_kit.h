/* What an NPU-side agent calls to own client objects and to fill and send batch lists, over the object client
 * (npuobj.h): the owner `object<T>`, the owner `batch_list`, the `batch_builder` with its result walk
 * (`batch_send`), and the rule that a delete that finds nothing is done.
 *
 * C++ only and header only: it is compiled into each agent that includes it. Each table's constructor, destructor,
 * enqueue, result cast, id and "delete found nothing" code come from the generated traits (npuobj_traits_gen.h,
 * written by tools/codegen/npuobjgen.py from the same schemas as the accessors).
 *
 * A road hands the builder one object per entry of its batch (an entry may hold several objects, one per NPU, told
 * apart by `part`). What happens to each result is the road's: a table of follow-ups, one row per table id, and
 * hooks for what does not fit (a result of another table, results past the list or missing, refused objects). */
#ifndef HOSTOS_NPUOBJ_KIT_H
#define HOSTOS_NPUOBJ_KIT_H

#ifndef __cplusplus
#error "the object kit is C++"
#endif

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "hostos/cerr/cerr.h"
#include "hostos/npuobj/npuobj.h"
#include "npuobj_traits_gen.h"

namespace ofa {

// A delete that finds nothing is done: the table's own "not found" answer of a delete reads as DPA_RC_OK.
template <class T>
constexpr uint32_t delete_rc(uint32_t rc) {
  return rc == traits<T>::delete_missing ? DPA_RC_OK : rc;
}
// The same for a delete of a table that answers the store's usual code (also the other services' deletes that
// follow the store's codes).
constexpr uint32_t delete_rc(uint32_t rc) { return rc == DPA_RC_DEL_NOT_FOUND ? DPA_RC_OK : rc; }
// An enqueue refused because the list is full: the list goes out and the object starts a fresh one.
constexpr bool list_full(uint32_t rc) { return rc == DPA_RC_BATCH_FULL; }

// One client object, released by its owner on every path.
template <class T>
class object {
 public:
  // A new object of a table whose constructor takes nothing, or the slot count.
  object()
    requires requires { traits<T>::ctor(); }
      : obj_(traits<T>::ctor()) {}
  explicit object(uint32_t count)
    requires requires { traits<T>::ctor(count); }
      : obj_(traits<T>::ctor(count)) {}
  // Takes over an object made elsewhere (null is held as no object).
  static object adopt(T *obj) { return object(obj, adopt_tag{}); }
  ~object() { traits<T>::dtor(obj_); }
  object(object &&o) noexcept : obj_(std::exchange(o.obj_, nullptr)) {}
  object &operator=(object &&o) noexcept {
    if (this != &o) {
      traits<T>::dtor(obj_);
      obj_ = std::exchange(o.obj_, nullptr);
    }
    return *this;
  }
  object(const object &) = delete;
  object &operator=(const object &) = delete;

  explicit operator bool() const { return obj_ != nullptr; }
  T *get() const { return obj_; }
  // Hands the object on (to a list that takes it): the owner forgets it.
  T *release() { return std::exchange(obj_, nullptr); }

 private:
  struct adopt_tag {};
  object(T *obj, adopt_tag) : obj_(obj) {}
  T *obj_;
};

// A batch list, released with every object it holds.
class batch_list {
 public:
  batch_list() : list_(ofa_batch_list_ctor()) {}
  explicit batch_list(std::nullptr_t) : list_(nullptr) {}
  ~batch_list() { ofa_batch_list_dtor_all(list_); }
  batch_list(batch_list &&o) noexcept : list_(std::exchange(o.list_, nullptr)) {}
  batch_list &operator=(batch_list &&o) noexcept {
    if (this != &o) {
      ofa_batch_list_dtor_all(list_);
      list_ = std::exchange(o.list_, nullptr);
    }
    return *this;
  }
  batch_list(const batch_list &) = delete;
  batch_list &operator=(const batch_list &) = delete;

  explicit operator bool() const { return list_ != nullptr; }
  ofa_batch_list *get() const { return list_; }

 private:
  ofa_batch_list *list_;
};

// Whose an object of a list is: the road's entry and, where an entry has several objects, which one.
struct batch_slot {
  uint32_t entry;
  uint32_t part;
};

// What a follow-up or hook learns of one object of a sent list.
struct batch_result {
  batch_slot slot;        // the object's owner (past the list: the last object's)
  uint32_t position;      // place in the list
  uint32_t held;          // objects the list held
  uint32_t answered;      // results the walk has had so far, this one included
  uint32_t table, rc, op;  // the client's answer; 0 where there is none
  ofa_client_base *base;  // null where there is no answer
};

// A road's follow-ups: per table id what a result of that table does, and hooks for the rest. Null hooks do
// nothing. Placeholder results (the dummy table) go to no row and no hook.
struct batch_follow_ups {
  struct row {
    uint32_t table;
    void (*done)(void *ctx, const batch_result &r);
  };
  const row *rows;
  size_t row_count;
  void (*other)(void *ctx, const batch_result &r);    // a result of a table without a row
  void (*extra)(void *ctx, const batch_result &r);    // a result past the objects the list held
  void (*missing)(void *ctx, const batch_result &r);  // an object the walk gave no result for, one call each
  // An object that could not be put in a list: the enqueue's code, or CERR_POSIX_ENOMEM when the object or a list
  // could not be made. The list it was refused by is sent (what it holds) right after.
  void (*refused)(void *ctx, const batch_slot &slot, uint32_t code, bool placeholder);
  // How the builder sends a filled list whose k-th object belongs to slots[k]: a road with a send routine of its own
  // (which walks the results with batch_send); null sends with batch_send and these follow-ups.
  void (*send)(void *ctx, ofa_batch_list *list, const batch_slot *slots, uint32_t held);
};

// Sends the list (continuing past failing objects) and walks its results in order: the k-th result belongs to
// slot_of(k), k < held. The client's results are outside answers: one that names a table without a row, one past
// the list and an object left without one each go to their hook, and the walk goes on.
template <class SlotOf>
void batch_send(ofa_batch_list *list, uint32_t held, SlotOf &&slot_of, const batch_follow_ups &f, void *ctx) {
  ofa_batch_list_set_continue_on_error(list, 1);
  ofa_batch_list_send(list);
  uint32_t k = 0;
  for (ofa_client_base *base; (base = ofa_batch_list_iterate(list)) != nullptr; k++) {
    const batch_result r{k < held ? slot_of(k) : (held > 0 ? slot_of(held - 1) : batch_slot{}),
                         k,
                         held,
                         k + 1,
                         ofa_client_base_get_table_id(base),
                         ofa_client_base_get_rc(base),
                         ofa_client_base_get_table_op(base),
                         base};
    if (k >= held) {
      if (f.extra) f.extra(ctx, r);
      continue;
    }
    if (r.table == DPA_TABLE_ID_DUMMYTABLE) continue;
    const batch_follow_ups::row *row = nullptr;
    for (size_t i = 0; i < f.row_count && row == nullptr; i++)
      if (f.rows[i].table == r.table) row = &f.rows[i];
    if (row != nullptr)
      row->done(ctx, r);
    else if (f.other)
      f.other(ctx, r);
  }
  const uint32_t answered = k;
  for (; k < held; k++)
    if (f.missing) f.missing(ctx, batch_result{slot_of(k), k, held, answered, 0, 0, 0, nullptr});
}

// Fills a road's lists and hands each to batch_send with the road's follow-ups. A list is sent only when it holds
// a real object (placeholders alone are released unsent). A full list is sent and the refused object goes again
// into a fresh one. Any other refusal, a full refusal by a list that holds nothing, or an object or list that
// cannot be made goes to the refused hook and closes the list (what it holds is sent); the next object starts a
// fresh list. No object is sent twice, and every object and list is released on every path.
class batch_builder {
 public:
  // Entries run on from `first` for add(obj, op) and skip().
  batch_builder(const batch_follow_ups &f, void *ctx, uint32_t first = 0) : f_(f), ctx_(ctx), next_(first) {}
  ~batch_builder() = default;
  batch_builder(const batch_builder &) = delete;
  batch_builder &operator=(const batch_builder &) = delete;

  // The next entry's object with its operation (OFA_BATCH_OP_*); the builder owns it from here on (null: the
  // object could not be made).
  template <class T>
  void add(T *obj, uint32_t op) {
    add(next_, 0, obj, op);
  }
  // An object of the given entry, the part-th of those the entry has; entries after it run on from entry + 1.
  template <class T>
  void add(uint32_t entry, uint32_t part, T *obj, uint32_t op) {
    next_ = entry + 1;
    put(batch_slot{entry, part}, obj, &enq<T>, &dtor<T>, op, true);
  }
  // A placeholder for the next entry, which takes no part (its follow-ups see nothing), enqueued with the
  // operation of the list's real objects.
  void skip(uint32_t op = OFA_BATCH_OP_CREATE) {
    const uint32_t entry = next_++;
    put(batch_slot{entry, 0}, dpa_dummytable_ctor(), &enq<dpa_dummytable>, &dtor<dpa_dummytable>, op, false);
  }
  // Sends what the last list holds.
  void finish() { flush(); }

  uint32_t next_entry() const { return next_; }
  uint32_t lists_sent() const { return sent_; }

 private:
  using enq_fn = int (*)(ofa_batch_list *, void *, uint32_t);
  using dtor_fn = void (*)(void *);
  template <class T>
  static int enq(ofa_batch_list *list, void *obj, uint32_t op) {
    return traits<T>::batch_enq(list, static_cast<T *>(obj), op);
  }
  template <class T>
  static void dtor(void *obj) {
    traits<T>::dtor(static_cast<T *>(obj));
  }

  // Room for one more slot before the enqueue, so that nothing can fail once the list holds the object.
  bool room() {
    if (slots_.size() < slots_.capacity()) return true;
    try {
      slots_.reserve(slots_.empty() ? 16 : slots_.size() * 2);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }

  void put(batch_slot slot, void *obj, enq_fn enq_obj, dtor_fn dtor_obj, uint32_t op, bool real) {
    if (obj == nullptr) return refuse(slot, CERR_POSIX_ENOMEM, real);
    for (int attempt = 0; attempt < 2; attempt++) {
      if (!list_ && !(list_ = batch_list())) break;
      if (!room()) break;
      const auto rc = static_cast<uint32_t>(enq_obj(list_.get(), obj, op));
      if (rc == DPA_RC_OK) {
        slots_.push_back(slot);
        real_ += real ? 1 : 0;
        return;
      }
      if (!list_full(rc) || slots_.empty()) {
        dtor_obj(obj);
        return refuse(slot, rc, real);
      }
      flush();
    }
    dtor_obj(obj);
    refuse(slot, CERR_POSIX_ENOMEM, real);
  }

  void refuse(const batch_slot &slot, uint32_t code, bool real) {
    if (f_.refused) f_.refused(ctx_, slot, code, !real);
    flush();
  }

  void flush() {
    if (!list_) return;
    if (real_ > 0) {
      const auto held = static_cast<uint32_t>(slots_.size());
      if (f_.send)
        f_.send(ctx_, list_.get(), slots_.data(), held);
      else
        batch_send(list_.get(), held, [this](uint32_t k) { return slots_[k]; }, f_, ctx_);
      sent_++;
    }
    list_ = batch_list(nullptr);
    slots_.clear();
    real_ = 0;
  }

  const batch_follow_ups &f_;
  void *ctx_;
  batch_list list_{nullptr};
  std::vector<batch_slot> slots_;  // the owner of each object the current list holds
  uint32_t next_;
  uint32_t real_ = 0;
  uint32_t sent_ = 0;
};

}  // namespace ofa

#endif
