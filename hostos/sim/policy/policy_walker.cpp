// Policy walker stand-in: the builder's descriptions turned into policy trees with salted handles, the walks, the
// readers of classes, criteria and actions, counts, checksums and parameter conversion.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostos/sim/policy/policy_internal.h"

namespace hostos_policy {

// ---- Builder helpers ----

namespace {

// Packs the values into one raw byte image plus an element count, which build_cmap later copies
// into the tree. The bytes come from memcpy, so T must be trivially copyable. Three uint8_t values
// give count 3 and three bytes.
template <class T>
Match match_of(uint32_t type, const std::vector<T> &values) {
  Match m;
  m.type = type;
  m.count = static_cast<uint32_t>(values.size());
  m.bytes.resize(values.size() * sizeof(T));
  // An empty vector may return a null data(), which memcpy must not be given even for zero bytes.
  if (!values.empty()) memcpy(m.bytes.data(), values.data(), m.bytes.size());
  return m;
}

}  // namespace

Match match_bytes(uint32_t type, const std::vector<uint8_t> &values) { return match_of(type, values); }
Match match_u8_ranges(uint32_t type, const std::vector<plwkr_match_u8_range_t> &values) {
  return match_of(type, values);
}
Match match_u16_ranges(uint32_t type, const std::vector<plwkr_match_u16_range_t> &values) {
  return match_of(type, values);
}
Match match_vlan(const std::vector<plwkr_match_vlan_t> &values) { return match_of(PLWKR_MATCH_VLAN, values); }
Match match_ipv4(const std::vector<plwkr_match_ipv4_t> &values) { return match_of(PLWKR_MATCH_DST_IPV4, values); }
Match match_ipv6(const std::vector<plwkr_match_ipv6_t> &values) { return match_of(PLWKR_MATCH_DST_IPV6, values); }
// Names stay as strings here. The array of C pointers that readers receive is made in build_cmap,
// over the tree's own copies.
Match match_acl(uint32_t type, const std::vector<std::string> &names) {
  Match m;
  m.type = type;
  m.count = static_cast<uint32_t>(names.size());
  m.names = names;
  return m;
}
// With direct set, a reader gets a pointer to the value itself instead of a record holding a count
// and a pointer.
Match match_dei(uint32_t type, uint8_t value) {
  Match m = match_of(type, std::vector<uint8_t>{value});
  m.direct = true;
  return m;
}
// The array reference makes the compiler insist on exactly 12 bytes. match_of counts them as 12
// elements, so count is put back to 1: one value, twelve bytes long.
Match match_raw12(uint32_t type, const uint8_t (&value)[12]) {
  Match m = match_of(type, std::vector<uint8_t>(value, value + 12));
  m.count = 1;
  m.direct = true;
  return m;
}
// Copies the nested class map, so the caller may change or drop its own definition afterwards.
Match match_mpls_disposition(const ClassMapDef &nested) {
  Match m;
  m.type = PLWKR_MATCH_MPLS_DISPOSITION;
  m.nested = std::make_shared<ClassMapDef>(nested);
  return m;
}

ActionDef action_plain(uint32_t type) { return ActionDef{type, 0, {}}; }
ActionDef action_priority(uint32_t level) { return ActionDef{PLWKR_ACTION_PRIORITY, 0, plwkr_priority_data_t{level}}; }
// Shares its payload type with action_min_bw. Only the action type tells the two apart, for
// readers and in the checksum.
ActionDef action_bw_remaining(plwkr_param_t bw) {
  return ActionDef{PLWKR_ACTION_BW_REMAINING, 0, plwkr_bw_data_t{bw}};
}
ActionDef action_min_bw(plwkr_param_t bw) { return ActionDef{PLWKR_ACTION_MIN_BW, 0, plwkr_bw_data_t{bw}}; }
// ECN travels in the action flags, not in the curves. A reader gets it through the extra output of
// plwkr_pclass_get_next_paction_data.
ActionDef action_wred(const std::vector<WredCurveDef> &curves, bool ecn) {
  return ActionDef{PLWKR_ACTION_WRED, static_cast<uint16_t>(ecn ? PLWKR_ACTION_FLAG_ECN : 0), curves};
}
ActionDef action_mark(const std::vector<plwkr_mark_entry_t> &entries) {
  return ActionDef{PLWKR_ACTION_MARK, 0, entries};
}
ActionDef action_queue_limit(const std::vector<QueueLimitDef> &entries) {
  return ActionDef{PLWKR_ACTION_QUEUE_LIMIT, 0, entries};
}
ActionDef action_police(const PoliceDef &police) { return ActionDef{PLWKR_ACTION_POLICE, 0, police}; }
ActionDef action_shape(plwkr_param_t rate, plwkr_param_t burst) {
  return ActionDef{PLWKR_ACTION_SHAPE, 0, plwkr_shape_data_t{rate, burst}};
}
// The child is copied into the action. A child used under two classes is therefore built twice,
// with separate handles and class ids.
ActionDef action_service_policy(const PolicyMapDef &child) {
  return ActionDef{PLWKR_ACTION_SERVICE_POLICY, 0, std::make_shared<PolicyMapDef>(child)};
}

namespace detail {

// Makes the random-looking part of all handles. The low 20 bits come out zero, which leaves
// new_handle room for 65535 ids in steps of 16 before the counter carries into the salt.
uint64_t fresh_salt() {
  static uint64_t generation = 0;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The generation count separates two calls that see the same clock value in the same process, as
  // a quick reset could.
  uint64_t x = static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20) ^ (++generation << 40);
  // The mixing has to come before the mask in the return: that mask drops the low 20 bits, where
  // much of the nanosecond count sits, and the multiplication carries their effect upwards.
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  // Top byte 0xa5: far from any user-space pointer.
  return (0xa5ull << 56) | (x & 0x00fffffffff00000ull);
}

State &st() {
  // Never destroyed: callbacks may be posted while the process exits.
  static State *s = [] {
    // The salt must be in place before the first handle is made. Initialising a function-local
    // static also makes this run once, even when several threads arrive together.
    auto *n = new State;
    n->salt = fresh_salt();
    return n;
  }();
  return *s;
}

uint64_t name_key(const std::string &name) { return hostos_ctl_key_name(name.c_str()); }

namespace {

// ---- Content checksum: two FNV-1a hashes over a canonical serialisation of the definition ----

struct Hasher {
  // Both halves read the same bytes. b starts from a's seed with its 32-bit halves swapped and
  // adds a constant at each step; without such a difference the second eight bytes would merely
  // repeat the first.
  uint64_t a = 0xcbf29ce484222325ull;
  uint64_t b = 0x84222325cbf29ce4ull;
  void bytes(const void *p, size_t n) {
    const auto *c = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
      a = (a ^ c[i]) * 0x100000001b3ull;
      b = (b ^ c[i]) * 0x100000001b3ull + 0x9e37;
    }
  }
  // Feeds the integer in the host's byte order, so checksums agree only between machines of the
  // same endianness.
  void u32(uint32_t v) { bytes(&v, sizeof v); }
  // The length goes in first so that neighbouring strings cannot run together: "ab" then "c"
  // hashes differently from "a" then "bc".
  void str(const std::string &s) {
    u32(static_cast<uint32_t>(s.size()));
    bytes(s.data(), s.size());
  }
  // Hashes the parameter as written, without converting units. 1000 in one unit and 1 in the next
  // larger unit are the same amount but give different checksums.
  void param(const plwkr_param_t &p) {
    u32(p.value);
    u32(p.unit);
  }
  Checksum done() const {
    Checksum c{};
    memcpy(c.data(), &a, 8);
    memcpy(c.data() + 8, &b, 8);
    return c;
  }
};

// Takes the parts one by one because a class carries its own name, mode and matches, while a
// nested map keeps them in a ClassMapDef. Matches are hashed in order, so swapping two changes the
// checksum.
void hash_cmap(Hasher &h, const std::string &name, uint32_t mode, const std::vector<Match> &matches) {
  h.str(name);
  h.u32(mode);
  h.u32(static_cast<uint32_t>(matches.size()));
  for (const Match &m : matches) {
    h.u32(m.type);
    h.u32(m.flags);
    h.u32(m.count);
    h.u32(m.direct);
    h.str(std::string(m.bytes.begin(), m.bytes.end()));
    for (const std::string &n : m.names) h.str(n);
    if (m.nested) hash_cmap(h, m.nested->name, m.nested->mode, m.nested->matches);
  }
}

void hash_police_list(Hasher &h, const std::vector<plwkr_police_action_t> &list) {
  // The count keeps a policer's three lists apart: one action under conform and none under exceed
  // must not hash like the reverse.
  h.u32(static_cast<uint32_t>(list.size()));
  for (const plwkr_police_action_t &a : list) {
    h.u32(a.type);
    h.u32(a.mark_type);
    h.u32(a.value);
  }
}

// Declared ahead because hash_action and hash_pmap call each other, once per level of child
// policy.
void hash_pmap(Hasher &h, const PolicyMapDef &d);

void hash_action(Hasher &h, const ActionDef &a) {
  h.u32(a.type);
  h.u32(a.flags);
  // The index of the held alternative goes in before the payload, so different kinds of payload
  // with equal numbers still differ. At most one of the branches below then applies.
  h.u32(static_cast<uint32_t>(a.data.index()));
  if (auto *p = std::get_if<plwkr_priority_data_t>(&a.data)) h.u32(p->level);
  if (auto *p = std::get_if<plwkr_bw_data_t>(&a.data)) h.param(p->bw);
  if (auto *p = std::get_if<plwkr_shape_data_t>(&a.data)) {
    h.param(p->rate);
    h.param(p->burst);
  }
  if (auto *p = std::get_if<std::vector<WredCurveDef>>(&a.data))
    for (const WredCurveDef &c : *p) {
      h.u32(c.type);
      // Hashes the struct's raw memory, so any padding added to it would become part of the
      // checksum.
      for (const plwkr_wred_range_t &r : c.ranges) h.bytes(&r, sizeof r);
      h.param(c.min);
      h.param(c.max);
      h.param(c.mark_prob);
    }
  if (auto *p = std::get_if<std::vector<plwkr_mark_entry_t>>(&a.data))
    for (const plwkr_mark_entry_t &m : *p) {
      h.u32(m.type);
      h.u32(m.value);
    }
  if (auto *p = std::get_if<std::vector<QueueLimitDef>>(&a.data))
    for (const QueueLimitDef &q : *p) {
      h.u32(q.type);
      h.param(q.limit);
      // Bit 8 marks that a discard class is present: class 0 gives 0x100, while no class gives 0.
      h.u32(q.has_discard_class ? 0x100u | q.discard_class : 0);
    }
  if (auto *p = std::get_if<PoliceDef>(&a.data)) {
    h.param(p->conform_rate);
    h.param(p->conform_burst);
    h.param(p->peak_rate);
    h.param(p->peak_burst);
    hash_police_list(h, p->conform);
    hash_police_list(h, p->exceed);
    hash_police_list(h, p->violate);
    h.str(p->shared_bucket);
    h.u32(p->shared_bucket_type);
    h.u32(p->child_conform_aware);
  }
  // The child's whole content is hashed, so a change deep in the hierarchy changes the checksum of
  // each map above it.
  if (auto *p = std::get_if<std::shared_ptr<PolicyMapDef>>(&a.data))
    if (*p) hash_pmap(h, **p);
}

// Variables are hashed as well as classes: a new variable value changes the checksum even though
// the actions that refer to it hold the same index.
void hash_pmap(Hasher &h, const PolicyMapDef &d) {
  h.str(d.name);
  h.u32(static_cast<uint32_t>(d.vars.size()));
  for (uint32_t v : d.vars) h.u32(v);
  h.u32(static_cast<uint32_t>(d.classes.size()));
  for (const ClassDef &c : d.classes) {
    h.u32(c.class_default);
    h.u32(c.flags);
    hash_cmap(h, c.name, c.mode, c.matches);
    h.u32(static_cast<uint32_t>(c.actions.size()));
    for (const ActionDef &a : c.actions) hash_action(h, a);
  }
}

// ---- Building ----

uint64_t new_handle(State &s) {
  // Salted, so a restarted process hands out other values; never a plausible pointer, never NULL.
  return s.salt + (++s.next_id << 4);
}

// Counts policy levels along the longest chain of child policies. A map without children is 1, and
// parent, child and grandchild give 3. Nested class maps do not count.
int def_depth(const PolicyMapDef &d) {
  int deepest = 0;
  for (const ClassDef &c : d.classes)
    for (const ActionDef &a : c.actions)
      if (auto *p = std::get_if<std::shared_ptr<PolicyMapDef>>(&a.data))
        if (*p) deepest = std::max(deepest, def_depth(**p));
  return deepest + 1;
}

std::unique_ptr<CMap> build_cmap(State &s, const std::string &name, uint32_t mode, bool is_default,
                                 const std::vector<Match> &matches) {
  auto cm = std::make_unique<CMap>();
  cm->hd = new_handle(s);
  cm->name = name;
  cm->mode = mode;
  cm->is_default = is_default;
  for (const Match &m : matches) {
    // Each match has its own heap allocation because out may point at rec inside the same object
    // and the handle table stores its address. Both must survive growth of the matches vector.
    auto c = std::make_unique<CMatch>();
    c->hd = new_handle(s);
    c->type = m.type;
    c->flags = m.flags;
    c->bytes = m.bytes;
    c->names = m.names;
    // These pointers refer to the strings in c->names, so that vector must not change once they
    // are taken.
    for (const std::string &n : c->names) c->name_ptrs.push_back(n.c_str());
    c->rec.count = m.count;
    // Names take precedence over bytes. A match with neither reports a null values pointer.
    c->rec.values = !c->name_ptrs.empty() ? static_cast<const void *>(c->name_ptrs.data())
                    : c->bytes.empty()    ? nullptr
                                          : static_cast<const void *>(c->bytes.data());
    // This is what the reader hands out: the raw bytes for a direct match, otherwise the counted
    // record.
    c->out = m.direct ? (c->bytes.empty() ? nullptr : static_cast<const void *>(c->bytes.data()))
                      : static_cast<const void *>(&c->rec);
    // A nested map is built as non-default whatever its name, unlike a policy class, where
    // build_pmap also checks for "class-default".
    if (m.nested) c->nested = build_cmap(s, m.nested->name, m.nested->mode, false, m.nested->matches);
    cm->matches.push_back(std::move(c));
  }
  return cm;
}

// Declared ahead because build_action calls it for a child policy, and it calls build_action for
// each action.
std::unique_ptr<PMap> build_pmap(State &s, const PolicyMapDef &d, uint64_t hd, uint32_t owner_id, uint32_t *next_id);

// store owns the actions and out only points into it, so store must not be altered after this
// call.
void fill_police_list(plwkr_police_list_t &out, std::vector<plwkr_police_action_t> &store,
                      const std::vector<plwkr_police_action_t> &in) {
  store = in;
  out.count = static_cast<uint32_t>(store.size());
  out.actions = store.empty() ? nullptr : store.data();
}

// Copies the payload into the PAction and points rec.data at that copy. The object refers to
// itself, so it must stay at one address. class_id becomes the owner of a child map, and next_id
// is shared so that numbering runs on through the child.
std::unique_ptr<PAction> build_action(State &s, const ActionDef &a, uint32_t class_id, uint32_t *next_id) {
  auto pa = std::make_unique<PAction>();
  pa->rec.type = a.type;
  pa->rec.flags = a.flags;
  if (auto *p = std::get_if<plwkr_priority_data_t>(&a.data)) {
    pa->priority = *p;
    pa->rec.data = &pa->priority;
  } else if (auto *p = std::get_if<plwkr_bw_data_t>(&a.data)) {
    pa->bw = *p;
    pa->rec.data = &pa->bw;
  } else if (auto *p = std::get_if<plwkr_shape_data_t>(&a.data)) {
    pa->shape = *p;
    pa->rec.data = &pa->shape;
  } else if (auto *p = std::get_if<std::vector<WredCurveDef>>(&a.data)) {
    // Room is reserved first so that the copies in ranges stay in place while the curve records
    // point at their data.
    pa->ranges.reserve(p->size());
    for (const WredCurveDef &c : *p) {
      pa->ranges.push_back(c.ranges);
      plwkr_wred_curve_t r{};
      r.type = c.type;
      r.range_count = static_cast<uint32_t>(c.ranges.size());
      r.ranges = pa->ranges.back().empty() ? nullptr : pa->ranges.back().data();
      r.min = c.min;
      r.max = c.max;
      r.mark_prob = c.mark_prob;
      pa->curves.push_back(r);
    }
    pa->wred.count = static_cast<uint32_t>(pa->curves.size());
    // Read only after the loop, since push_back may move the curves array while it grows.
    pa->wred.curves = pa->curves.empty() ? nullptr : pa->curves.data();
    pa->rec.data = &pa->wred;
  } else if (auto *p = std::get_if<std::vector<plwkr_mark_entry_t>>(&a.data)) {
    pa->marks = *p;
    pa->mark.count = static_cast<uint32_t>(pa->marks.size());
    pa->mark.entries = pa->marks.empty() ? nullptr : pa->marks.data();
    pa->rec.data = &pa->mark;
  } else if (auto *p = std::get_if<std::vector<QueueLimitDef>>(&a.data)) {
    pa->discard_classes.resize(p->size());
    for (size_t i = 0; i < p->size(); i++) {
      const QueueLimitDef &q = (*p)[i];
      plwkr_qlimit_entry_t e{};
      e.type = q.type;
      e.limit = q.limit;
      pa->discard_classes[i] = q.discard_class;
      pa->qlimits.push_back(e);
    }
    // A second pass, because addresses may be taken only when both vectors have their final size.
    // An entry without a discard class keeps a null pointer, which a reader can tell from class 0.
    for (size_t i = 0; i < p->size(); i++)
      if ((*p)[i].has_discard_class) pa->qlimits[i].discard_class = &pa->discard_classes[i];
    pa->qlimit.count = static_cast<uint32_t>(pa->qlimits.size());
    pa->qlimit.entries = pa->qlimits.empty() ? nullptr : pa->qlimits.data();
    pa->rec.data = &pa->qlimit;
  } else if (auto *p = std::get_if<PoliceDef>(&a.data)) {
    pa->police.conform_rate = p->conform_rate;
    pa->police.conform_burst = p->conform_burst;
    pa->police.peak_rate = p->peak_rate;
    pa->police.peak_burst = p->peak_burst;
    fill_police_list(pa->police.conform, pa->conform, p->conform);
    fill_police_list(pa->police.exceed, pa->exceed, p->exceed);
    fill_police_list(pa->police.violate, pa->violate, p->violate);
    // The name is copied so that c_str() lives as long as the tree. An empty name is reported as
    // null.
    pa->bucket = p->shared_bucket;
    pa->police.shared_bucket_name = pa->bucket.empty() ? nullptr : pa->bucket.c_str();
    pa->police.shared_bucket_type = p->shared_bucket_type;
    pa->police.child_conform_aware = p->child_conform_aware;
    pa->rec.data = &pa->police;
  } else if (auto *p = std::get_if<std::shared_ptr<PolicyMapDef>>(&a.data)) {
    if (*p) {
      // The child's handle goes into the service record. pmap_of can resolve it only after
      // register_tree has entered it in the table.
      pa->child = build_pmap(s, **p, new_handle(s), class_id, next_id);
      pa->service.pmap_hd = reinterpret_cast<void *>(pa->child->hd);
      pa->rec.data = &pa->service;
    }
  }
  return pa;
}

// Builds one level and, through build_action, the levels below it. hd comes from the caller: the
// top map carries its policy's lasting handle, a child a new one.
std::unique_ptr<PMap> build_pmap(State &s, const PolicyMapDef &d, uint64_t hd, uint32_t owner_id, uint32_t *next_id) {
  auto pm = std::make_unique<PMap>();
  pm->hd = hd;
  pm->name = d.name;
  pm->vars = d.vars;
  pm->owner_id = owner_id;
  uint32_t below = 0;
  const uint32_t first = *next_id;
  for (const ClassDef &c : d.classes) {
    auto pc = std::make_unique<PClass>();
    pc->rec.flags = c.flags;
    // A class takes its id before its actions are built, so ids follow walk order. With classes A
    // and B, and a child holding X and Y under A, the ids are A 1, X 2, Y 3, B 4.
    pc->id = (*next_id)++;
    pc->cmap = build_cmap(s, c.name, c.mode, c.class_default || c.name == "class-default", c.matches);
    for (const ActionDef &a : c.actions) {
      pc->actions.push_back(build_action(s, a, pc->id, next_id));
      if (PMap *child = pc->actions.back()->child.get()) below = std::max(below, child->levels);
    }
    pm->classes.push_back(std::move(pc));
  }
  // levels includes this map, so a map without children has 1. total is the number of ids used
  // since first, which covers the classes of all child maps: 4 for the map with A and B, 2 for the
  // child under A.
  pm->levels = 1 + below;
  pm->total = *next_id - first;
  Hasher h;
  hash_pmap(h, d);
  // Computed from the definition, not from the built tree, so handles and salt play no part and
  // rebuilding the same definition gives the same checksum.
  pm->chk = h.done();
  return pm;
}

// Visits a map before its children, and the children in class and action order.
template <class Fn>
void for_each_pmap(PMap *pm, Fn fn) {
  fn(pm);
  for (auto &c : pm->classes)
    for (auto &a : c->actions)
      if (a->child) for_each_pmap(a->child.get(), fn);
}

// Adds or removes with the same traversal. The table holds raw pointers, so entries must be
// removed before the class map is freed.
void register_cmap(State &s, CMap *cm, bool on) {
  if (on)
    s.handles[cm->hd] = Ref{Kind::cmap, cm};
  else
    s.handles.erase(cm->hd);
  for (auto &m : cm->matches) {
    if (on)
      s.handles[m->hd] = Ref{Kind::cmatch, m.get()};
    else
      s.handles.erase(m->hd);
    if (m->nested) register_cmap(s, m->nested.get(), on);
  }
}

void register_tree(State &s, Tree &t, bool on) {
  for_each_pmap(t.top.get(), [&](PMap *pm) {
    // The top map shares its handle with the policy. Entering it here would replace the
    // Kind::policy entry, and policy_of_handle would stop finding the policy; erasing it would
    // lose the handle on each redefinition.
    if (pm != t.top.get()) {
      if (on)
        s.handles[pm->hd] = Ref{Kind::pmap, pm};
      else
        s.handles.erase(pm->hd);
    }
    // Classes and actions are keyed by the address of their public record, because a walk hands
    // out that address as the class handle. Maps and matches use salted numbers.
    for (auto &c : pm->classes) {
      if (on)
        s.pclasses[&c->rec] = c.get();
      else
        s.pclasses.erase(&c->rec);
      register_cmap(s, c->cmap.get(), on);
      for (auto &a : c->actions) {
        if (on)
          s.pactions[&a->rec] = a.get();
        else
          s.pactions.erase(&a->rec);
      }
    }
  });
}

}  // namespace

// Builds without registering anything, so a tree can be dropped after a failure or held as a
// proposal while the active one keeps answering. err is set on success too.
std::unique_ptr<Tree> build_tree(State &s, const PolicyMapDef &def, uint64_t top_hd, int *err) {
  // walk indexes the stack by depth with no check of its own; this limit is what keeps that index
  // in range.
  if (def.name.empty() || def_depth(def) > static_cast<int>(PLWKR_WALK_MAX_DEPTH)) {
    *err = EINVAL;
    return nullptr;
  }
  auto t = std::make_unique<Tree>();
  t->def = def;
  // Ids start at 1 because 0 is the owner of the top map, and so the base of a walk from the top.
  uint32_t next_id = 1;
  t->top = build_pmap(s, def, top_hd, 0, &next_id);
  *err = 0;
  return t;
}

// The previous tree must already be out through deactivate. Otherwise the assignment would free it
// while the tables still point into it.
void activate(State &s, Policy &p, std::unique_ptr<Tree> tree) {
  p.tree = std::move(tree);
  register_tree(s, *p.tree, true);
}

// Leaves p.tree null and returns the tree still alive, so the caller decides its fate. A policy
// with no tree yet yields null, which retire ignores.
std::unique_ptr<Tree> deactivate(State &s, Policy &p) {
  if (p.tree) register_tree(s, *p.tree, false);
  return std::move(p.tree);
}

// Keeps a replaced tree in memory, because callers may still hold names, match values or action
// data pointing into it. model_reset frees these trees.
void retire(State &s, std::unique_ptr<Tree> tree) {
  if (tree) s.retired.push_back(std::move(tree));
}

Policy *find_policy(State &s, const std::string &name) {
  auto it = s.policies.find(name);
  return it == s.policies.end() ? nullptr : it->second.get();
}

// Accepts only the policy handle; the policy's data handle and child map handles give null.
Policy *policy_of_handle(State &s, void *hd) {
  auto it = s.handles.find(reinterpret_cast<uint64_t>(hd));
  if (it == s.handles.end() || it->second.kind != Kind::policy) return nullptr;
  return static_cast<Policy *>(it->second.obj);
}

// Policy and data handles lead to whichever tree is active now, so they stay usable across a
// redefinition. A child map's handle names one built map and stops resolving when its tree is
// deactivated.
PMap *pmap_of(State &s, void *hd) {
  auto it = s.handles.find(reinterpret_cast<uint64_t>(hd));
  if (it == s.handles.end()) return nullptr;
  switch (it->second.kind) {
    case Kind::policy:
    case Kind::data: {
      Policy *p = static_cast<Policy *>(it->second.obj);
      return p->tree ? p->tree->top.get() : nullptr;
    }
    case Kind::pmap:
      return static_cast<PMap *>(it->second.obj);
    default:
      return nullptr;
  }
}

// Compares the address with known keys and does not dereference it, so a stale or foreign pointer
// gives null.
PClass *pclass_of(State &s, void *hd) {
  auto it = s.pclasses.find(hd);
  return it == s.pclasses.end() ? nullptr : it->second;
}

CMap *cmap_of(State &s, void *hd) {
  auto it = s.handles.find(reinterpret_cast<uint64_t>(hd));
  return it == s.handles.end() || it->second.kind != Kind::cmap ? nullptr : static_cast<CMap *>(it->second.obj);
}

// Calls sol on entering a level, cls for each class before its children, and eol on leaving. A
// nonzero result from a callback ends the whole walk at once and is returned, with no eol calls
// for the levels still open.
int walk(PMap *pm, uint32_t depth, uint32_t base, plwkr_walk_fn sol, plwkr_walk_fn cls, plwkr_walk_fn eol, void *ctx,
         uint32_t flags, plwkr_walk_stack_t *stack) {
  plwkr_walk_entry_t &e = stack->level[depth];
  // sol sees an entry with the map but no class: id 0 and null class handles.
  e = plwkr_walk_entry_t{0, 0, reinterpret_cast<void *>(pm->hd), nullptr, nullptr};
  if (sol != nullptr)
    if (int r = sol(stack, depth, ctx)) return r;
  // Ids are reported relative to base, the id of the class owning the map where the walk began. If
  // that class has id 1 and the child's classes have 2 and 3, a walk started at the child reports
  // 1 and 2.
  for (auto &c : pm->classes) {
    // Rewritten per class: a child level's walk below leaves other values in the deeper entries only.
    stack->level[depth] = plwkr_walk_entry_t{c->id - base, 0, reinterpret_cast<void *>(pm->hd), &c->rec,
                                             reinterpret_cast<void *>(c->cmap->hd)};
    if (cls != nullptr)
      if (int r = cls(stack, depth, ctx)) return r;
    // Skips the children only; the remaining classes and eol are still reported.
    if ((flags & PLWKR_WALK_ONE_LEVEL) != 0) continue;
    for (auto &a : c->actions)
      if (a->child) {
        if (int r = walk(a->child.get(), depth + 1, base, sol, cls, eol, ctx, flags, stack)) return r;
        stack->level[depth] = plwkr_walk_entry_t{c->id - base, 0, reinterpret_cast<void *>(pm->hd), &c->rec,
                                                 reinterpret_cast<void *>(c->cmap->hd)};
      }
  }
  // At this point the entry still describes the last class, or is the one sol saw if the map has
  // no classes.
  if (eol != nullptr)
    if (int r = eol(stack, depth, ctx)) return r;
  return 0;
}

}  // namespace detail

using namespace detail;

// Creates a policy or replaces its tree. An existing policy keeps its handle, so clients holding
// it see the new content.
int define(const PolicyMapDef &def) {
  State &s = st();
  std::lock_guard l(s.mu);
  Policy *p = find_policy(s, def.name);
  const uint64_t top_hd = p != nullptr ? p->hd : new_handle(s);
  int err = 0;
  // Built before the active tree is touched, so a rejected definition leaves the old one in force.
  auto tree = build_tree(s, def, top_hd, &err);
  if (!tree) return err;
  if (p == nullptr) {
    auto np = std::make_unique<Policy>();
    np->name = def.name;
    np->hd = top_hd;
    np->data_hd = new_handle(s);
    p = np.get();
    // p stays valid after the move, since only ownership passes to the map and the Policy object
    // does not change address.
    s.policies.emplace(def.name, std::move(np));
    s.handles[p->hd] = Ref{Kind::policy, p};
    s.handles[p->data_hd] = Ref{Kind::data, p};
  }
  // The old tree has to be unregistered and retired before activate stores the new one. For a new
  // policy both steps do nothing.
  retire(s, deactivate(s, *p));
  activate(s, *p, std::move(tree));
  return 0;
}

void *policy_handle(const std::string &name) {
  State &s = st();
  std::lock_guard l(s.mu);
  Policy *p = find_policy(s, name);
  return p != nullptr ? reinterpret_cast<void *>(p->hd) : nullptr;
}

// An unknown primary is ignored without any report; for a known one the new list replaces the old.
void set_secondaries(const std::string &primary, const std::vector<Secondary> &secondaries) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (Policy *p = find_policy(s, primary)) p->secondaries = secondaries;
}

}  // namespace hostos_policy

using namespace hostos_policy::detail;

namespace {

// ---- Units ----

enum class Family { none, bytes, bits, percent, ratio };

Family family(uint32_t unit, unsigned __int128 *factor) {
  // The index is the distance from the family's first unit, so the four units of each family must
  // keep consecutive values in ascending order. Factors are decimal: the second unit is 1000 times
  // the first.
  static constexpr uint64_t k[4] = {1ull, 1000ull, 1000000ull, 1000000000ull};
  if (unit >= PLWKR_UNIT_BYTES && unit <= PLWKR_UNIT_GBYTES) {
    *factor = k[unit - PLWKR_UNIT_BYTES];
    return Family::bytes;
  }
  if (unit >= PLWKR_UNIT_BPS && unit <= PLWKR_UNIT_GBPS) {
    *factor = k[unit - PLWKR_UNIT_BPS];
    return Family::bits;
  }
  *factor = 1;
  if (unit == PLWKR_UNIT_PERCENT) return Family::percent;
  if (unit == PLWKR_UNIT_RATIO) return Family::ratio;
  return Family::none;
}

// The parameter in the base unit of its family (bytes or bit/s), percent taken of ref. 0 or a code.
int to_base(uint64_t param, uint64_t ref, Family *fam, unsigned __int128 *base) {
  // A packed parameter holds the value in its low 32 bits and the unit in the high 32 bits.
  const uint32_t value = static_cast<uint32_t>(param);
  const uint32_t unit = static_cast<uint32_t>(param >> 32);
  unsigned __int128 f = 1;
  const Family pf = family(unit, &f);
  if (pf == Family::bytes || pf == Family::bits) {
    *fam = pf;
    *base = static_cast<unsigned __int128>(value) * f;
    return 0;
  }
  if (pf == Family::percent) {
    unsigned __int128 rf = 1;
    // The reference must be an absolute amount: a percentage of a percentage is refused. The
    // result takes the family of the reference.
    const Family rfam = family(static_cast<uint32_t>(ref >> 32), &rf);
    if (rfam != Family::bytes && rfam != Family::bits) return static_cast<int>(QOS_CLIENT_ERR_UNIT);
    *fam = rfam;
    *base = static_cast<unsigned __int128>(static_cast<uint32_t>(ref)) * rf * value / 100;
    // The product was formed before the division, so 25 percent of 10 units of factor 1000000 is
    // 2500000. It can exceed 64 bits, hence the 128-bit type. Any fraction is cut off: 33 percent
    // of 10 gives 3.
    return 0;
  }
  return static_cast<int>(QOS_CLIENT_ERR_UNIT);
}

}  // namespace

extern "C" {

// out->unit is an input: the caller sets the wanted unit before the call. Only a ratio ignores it
// and overwrites it. ref matters only when param is a percentage.
int plwkr_get_param_in_new_unit2(uint64_t param, plwkr_param_t *out, uint64_t ref) {
  if (auto e = st().ctl.enter(HOSTOS_POLICY_OP_PARAM_CONVERT)) return *e;
  if (out == nullptr) return static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG);
  const uint32_t unit = static_cast<uint32_t>(param >> 32);
  if (unit == PLWKR_UNIT_RATIO) {
    out->value = static_cast<uint32_t>(param);
    out->unit = PLWKR_UNIT_RATIO;
    return 0;
  }
  unsigned __int128 tf = 1;
  const Family tfam = family(out->unit, &tf);
  if (tfam != Family::bytes && tfam != Family::bits) return static_cast<int>(QOS_CLIENT_ERR_UNIT);
  Family fam = Family::none;
  unsigned __int128 base = 0;
  if (int r = to_base(param, ref, &fam, &base)) return r;
  if (fam != tfam) return static_cast<int>(QOS_CLIENT_ERR_UNIT);
  // Rounds down: 1500 base units in a unit of factor 1000 become 1.
  const unsigned __int128 v = base / tf;
  // A small value can overflow in a finer unit: 5 of factor 1000000000 is 5000000000 at factor 1,
  // more than 32 bits hold.
  if (v > UINT32_MAX) return static_cast<int>(QOS_CLIENT_ERR_RANGE);
  out->value = static_cast<uint32_t>(v);
  return 0;
}

int plwkr_params_compare(uint64_t a, uint64_t b, uint64_t ref, int32_t *cmp) {
  if (auto e = st().ctl.enter(HOSTOS_POLICY_OP_PARAM_COMPARE)) return *e;
  if (cmp == nullptr) return static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG);
  const uint32_t ua = static_cast<uint32_t>(a >> 32), ub = static_cast<uint32_t>(b >> 32);
  unsigned __int128 va = 0, vb = 0;
  // A ratio has no base unit, so it compares only with another ratio, by raw value, and ref is not
  // used.
  if (ua == PLWKR_UNIT_RATIO || ub == PLWKR_UNIT_RATIO) {
    if (ua != ub) return static_cast<int>(QOS_CLIENT_ERR_UNIT);
    va = static_cast<uint32_t>(a);
    vb = static_cast<uint32_t>(b);
  } else {
    Family fa = Family::none, fb = Family::none;
    // Both sides are reduced to base units against the same ref, so 10 of factor 1000000 and 10000
    // of factor 1000 compare equal. On an error cmp is left unwritten.
    if (int r = to_base(a, ref, &fa, &va)) return r;
    if (int r = to_base(b, ref, &fb, &vb)) return r;
    if (fa != fb) return static_cast<int>(QOS_CLIENT_ERR_UNIT);
  }
  *cmp = va < vb ? -1 : va > vb ? 1 : 0;
  return 0;
}

// The lock is held through all the callbacks, so another thread cannot replace the tree during a
// walk. A callback that calls a reader locks s.mu again on the same thread, which needs a
// recursive mutex.
int plwkr_policy_map_do_for_all_classes(void *hd, plwkr_walk_fn sol, plwkr_walk_fn class_fn, plwkr_walk_fn eol,
                                        void *ctx, uint32_t walk_flags) {
  State &s = st();
  std::lock_guard l(s.mu);
  PMap *pm = pmap_of(s, hd);
  // The handle is resolved first so that the control hook can be keyed by policy name. The hook's
  // result takes priority over the bad handle error.
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_WALK, pm != nullptr ? name_key(pm->name) : HOSTOS_CTL_ANY)) return *e;
  if (pm == nullptr) return static_cast<int>(QOS_CLIENT_ERR_BAD_HANDLE);
  s.last_walk_flags = walk_flags;
  plwkr_walk_stack_t stack{};
  // Passing owner_id as the base makes class ids start at 1 even when the walk begins at a child
  // map.
  return walk(pm, 0, pm->owner_id, sol, class_fn, eol, ctx, walk_flags, &stack);
}

int plwkr_policy_map_do_for_all_classes2(void *hd, plwkr_walk_fn sol, plwkr_walk_fn class_fn, plwkr_walk_fn eol,
                                         qos_client_target * /*target*/, void *ctx, uint32_t walk_flags) {
  return plwkr_policy_map_do_for_all_classes(hd, sol, class_fn, eol, ctx, walk_flags);
}

// Steps through a class's actions: a null prev gives the first, and the returned pointer serves as
// the next prev. The end of the list, a bad handle and a control failure all return null and leave
// the outputs unwritten.
void *plwkr_pclass_get_next_paction_data(void *pclass_hd, void *prev, uint32_t /*walk_flags*/,
                                         uint32_t *action_type, void **action_data, uint32_t *extra) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_NEXT_ACTION)) return nullptr;
  PClass *pc = pclass_of(s, pclass_hd);
  if (pc == nullptr) return nullptr;
  size_t i = 0;
  if (prev != nullptr) {
    while (i < pc->actions.size() && &pc->actions[i]->rec != prev) i++;
    if (i == pc->actions.size()) return nullptr;  // not an action of this class
    i++;
  }
  if (i >= pc->actions.size()) return nullptr;
  plwkr_paction_t *a = &pc->actions[i]->rec;
  if (action_type != nullptr) *action_type = a->type;
  if (action_data != nullptr) *action_data = a->data;
  if (extra != nullptr) *extra = a->flags;
  return a;
}

void *plwkr_pclass_get_cmap_data_hd(void *pclass_hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_CLASS_CMAP)) return nullptr;
  PClass *pc = pclass_of(s, pclass_hd);
  return pc != nullptr ? reinterpret_cast<void *>(pc->cmap->hd) : nullptr;
}

// Works like the action iterator, but the cursor is the match's salted handle, so it must not be
// dereferenced.
void *plwkr_cmap_get_next_cmatch_data(void *cmap_hd, void *prev, uint32_t /*walk_flags*/, uint32_t *match_type,
                                      void **match_value, uint32_t *match_flags) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_NEXT_MATCH)) return nullptr;
  CMap *cm = cmap_of(s, cmap_hd);
  if (cm == nullptr) return nullptr;
  size_t i = 0;
  if (prev != nullptr) {
    while (i < cm->matches.size() && reinterpret_cast<void *>(cm->matches[i]->hd) != prev) i++;
    if (i == cm->matches.size()) return nullptr;
    i++;
  }
  if (i >= cm->matches.size()) return nullptr;
  CMatch *m = cm->matches[i].get();
  if (match_type != nullptr) *match_type = m->type;
  // The caller's meaning of this pointer depends on the match: a direct one gives the value
  // itself, any other a record with count and values.
  if (match_value != nullptr) *match_value = const_cast<void *>(m->out);
  if (match_flags != nullptr) *match_flags = m->flags;
  return reinterpret_cast<void *>(m->hd);
}

int plclnt_cmap_get_chld_data_hd(void *cmatch_hd, uint32_t /*walk_flags*/, void **chld) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_CHLD_CMAP)) return *e;
  auto it = s.handles.find(reinterpret_cast<uint64_t>(cmatch_hd));
  // Needs a handle of a match, not of a class map. A valid match without a nested map gets the
  // invalid argument code instead, the same as a null chld.
  if (it == s.handles.end() || it->second.kind != Kind::cmatch) return static_cast<int>(QOS_CLIENT_ERR_BAD_HANDLE);
  CMatch *m = static_cast<CMatch *>(it->second.obj);
  if (chld == nullptr || !m->nested) return static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG);
  *chld = reinterpret_cast<void *>(m->nested->hd);
  return 0;
}

// The returned pointer lies inside the tree. It outlives a redefinition because define retires the
// old tree, but not model_reset.
const char *plwkr_pmap_get_name(void *hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_PMAP_NAME)) return nullptr;
  PMap *pm = pmap_of(s, hd);
  return pm != nullptr ? pm->name.c_str() : nullptr;
}

const char *plwkr_cmap_get_name(void *cmap_hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_CMAP_NAME)) return nullptr;
  CMap *cm = cmap_of(s, cmap_hd);
  return cm != nullptr ? cm->name.c_str() : nullptr;
}

// An unknown handle or a control failure reads the same as a class that is not the default.
int plwkr_cmap_is_class_default(void *cmap_hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_CMAP_DEFAULT)) return 0;
  CMap *cm = cmap_of(s, cmap_hd);
  return cm != nullptr && cm->is_default ? 1 : 0;
}

uint32_t plwkr_cmap_get_mode(void *cmap_hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_CMAP_MODE)) return UINT32_MAX;
  CMap *cm = cmap_of(s, cmap_hd);
  return cm != nullptr ? cm->mode : UINT32_MAX;
}

// Measured from the given map downwards, so a child's handle gives the child's own depth. A built
// map has at least 1, which leaves 0 for failure.
uint32_t plwkr_pmap_get_max_hierarchy(void *hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  PMap *pm = pmap_of(s, hd);
  if (s.ctl.enter(HOSTOS_POLICY_OP_MAX_HIERARCHY, pm != nullptr ? name_key(pm->name) : HOSTOS_CTL_ANY)) return 0;
  return pm != nullptr ? pm->levels : 0;
}

// Counts this map's own classes only, where plwkr_pmap_get_total_num_classes2 includes those of
// child maps. An empty map and a failure both give 0.
uint32_t plwkr_pmap_get_num_l1_classes(void *hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_NUM_L1_CLASSES)) return 0;
  PMap *pm = pmap_of(s, hd);
  return pm != nullptr ? static_cast<uint32_t>(pm->classes.size()) : 0;
}

uint32_t plwkr_pmap_get_total_num_classes2(void *hd, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  if (s.ctl.enter(HOSTOS_POLICY_OP_TOTAL_CLASSES)) return 0;
  PMap *pm = pmap_of(s, hd);
  return pm != nullptr ? pm->total : 0;
}

// Copies the checksum computed when the map was built; a child's handle gives the child's own. The
// buffer must hold PLWKR_CHKSUM_SIZE bytes.
int plwkr_pmap_get_chk_sum_dep_obj(void *hd, uint8_t *chk_sum, uint32_t /*walk_flags*/) {
  State &s = st();
  std::lock_guard l(s.mu);
  PMap *pm = pmap_of(s, hd);
  if (auto e = s.ctl.enter(HOSTOS_POLICY_OP_CHKSUM, pm != nullptr ? name_key(pm->name) : HOSTOS_CTL_ANY)) return *e;
  if (chk_sum == nullptr) return static_cast<int>(QOS_CLIENT_ERR_INVALID_ARG);
  if (pm == nullptr) return static_cast<int>(QOS_CLIENT_ERR_BAD_HANDLE);
  memcpy(chk_sum, pm->chk.data(), PLWKR_CHKSUM_SIZE);
  return 0;
}

// Gives only equal (0) or different (1), not an order. A null pointer counts as different, even
// against another null.
int plwkr_compare_chk_sum(const uint8_t *a, const uint8_t *b) {
  if (a == nullptr || b == nullptr) return 1;
  return memcmp(a, b, PLWKR_CHKSUM_SIZE) != 0 ? 1 : 0;
}

}  // extern "C"

namespace {

// The variable a stored value names, resolved against the policy map of that level; 0 (counted) when it cannot be.
uint32_t resolve_var(uint32_t index, const plwkr_walk_stack_t *stack, uint32_t depth) {
  State &s = st();
  std::lock_guard l(s.mu);
  // Variables are looked up in the map at the given depth of the walk, so an index in a child
  // refers to the child's own list, not its parent's.
  PMap *pm = stack != nullptr && depth < PLWKR_WALK_MAX_DEPTH ? pmap_of(s, stack->level[depth].pmap_hd) : nullptr;
  if (pm == nullptr || index >= pm->vars.size()) {
    s.bad_vars++;
    return 0;
  }
  return pm->vars[index];
}

}  // namespace

extern "C" {

uint32_t plwkr_get_var_uint32_val(uint32_t stored, const plwkr_walk_stack_t *stack, uint32_t depth) {
  // The top bit marks a variable and the other 31 bits are its index: 0x80000002 reads vars[2],
  // while 46 is returned as it is.
  if ((stored & 0x80000000u) == 0) return stored;
  return resolve_var(stored & 0x7fffffffu, stack, depth);
}

uint8_t plwkr_get_var_uint8_val(uint32_t stored, const plwkr_walk_stack_t *stack, uint32_t depth) {
  // The mark is bit 15, and the bits above it must be clear. 0x8003 reads vars[3], but 0x18003
  // counts as a literal and yields its low byte, 3. A variable's value is cut to eight bits too,
  // so 300 becomes 44.
  if ((stored & 0xffff8000u) != 0x8000u) return static_cast<uint8_t>(stored);
  return static_cast<uint8_t>(resolve_var(stored & 0x7fffu, stack, depth));
}

}  // extern "C"

namespace hostos_policy::detail {

// Called by the client half's reset with the lock held: a new process's handles.
void model_reset(State &s) {
  // The lookup tables hold raw pointers into these policies, so all of them are emptied under the
  // same lock, before any lookup can run.
  s.policies.clear();
  s.handles.clear();
  s.pclasses.clear();
  s.pactions.clear();
  s.retired.clear();
  // The new salt must accompany the restarted counter; with the old one, the first handles after a
  // reset would repeat earlier values and stale handles could resolve again.
  s.salt = fresh_salt();
  s.next_id = 0;
}

}  // namespace hostos_policy::detail
