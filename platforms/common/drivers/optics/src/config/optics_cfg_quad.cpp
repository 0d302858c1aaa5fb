// Quad speed items ("quad_config/" of card 0) and operating-mode items ("Xponder/xponder" of an optics interface).
//
// Main event thread only. Controller and quad number come from the database and the quad's ports and count from
// the platform: each is checked against the records before it indexes one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostos/im/im.h"
#include "hostos/platform/platform.h"
#include "optics_config.h"
#include "optics_events.h"
#include "optics_inventory.h"
#include "optics_cfg_item_loc.h"
#include "optics_lookup.h"
#include "optics_port_mode_internal.h"
#include "optics_queue.h"

namespace {

using optics_pm::Group;

constexpr uint32_t kQuadCard = 0;
// Both the clip in quad_ports and the size of a batch's delete request use this count. If they
// differed, a batch could run out of entries and leave ports undeleted.
constexpr uint32_t kQuadPorts = 4;
// Compared with a port's if_speed, in kbit/s: 25000000 is 25 Gbit/s.
constexpr uint32_t k25G = 25000000;
constexpr uint32_t k50G = 50000000;

using optics::cfgitem::accept;
using optics::cfgitem::refuse;

// The item's value (new for set and modify, old for a delete) as text; "" without one.
std::string item_text(const sysdb_vrfn_item_t *item, bool *has) {
  const sysdb_value_t *v = sysdb_item_value(item);
  *has = v != nullptr && v->data != nullptr;
  // The text is taken by length, so the data needs no terminator. The flag is what tells a missing
  // value from an empty one, since both come back as "".
  return *has ? std::string(static_cast<const char *>(v->data), v->length) : std::string();
}

// Quad speed code of a value: 2 for one beginning "10g", 1 for "25g", 0 for anything else.
uint32_t quad_code(const std::string &v) {
  // The match is case-sensitive and ignores whatever follows the third character: "10g-x" gives 2,
  // while "10G" and "10" give 0.
  if (v.compare(0, 3, "10g") == 0 && v.size() >= 3) return OPTICS_QUAD_SPEED_10G;
  if (v.compare(0, 3, "25g") == 0 && v.size() >= 3) return OPTICS_QUAD_SPEED_25G;
  return 0;
}

// The index is the item's quad number plus one and must already be checked against
// OPTICS_MAX_QUADS.
uint32_t current_code(const Optics_Ctrl_ctx *ctrl, uint32_t idx) {
  // A quad never configured runs at the 25G default.
  return ctrl->quad_speed[idx] == 0 ? OPTICS_QUAD_SPEED_25G : ctrl->quad_speed[idx];
}

// Each key is a single byte, controller first and quad second. On false neither output is written.
bool read_quad_keys(void **keys, uint8_t &ctrl, uint8_t &quad) {
  if (keys == nullptr || keys[0] == nullptr || keys[1] == nullptr) return false;
  memcpy(&ctrl, keys[0], 1);
  memcpy(&quad, keys[1], 1);
  return true;
}

// The ports of the quad the platform names, clipped to four ports of the controller.
std::vector<uint32_t> quad_ports(const Group &g, uint32_t quad) {
  std::vector<uint32_t> v;
  auto first_of = optics_pd_card_op_quad_first_port(g.card->card_ops);
  if (first_of == nullptr) return v;
  const uint32_t first = first_of(quad, g.key, 0);
  // A last port of 0, from a platform without the operation or from the operation itself, means a
  // quad of four consecutive ports: first 8 gives 8 to 11.
  uint32_t last = 0;
  if (auto last_of = optics_pd_card_op_quad_last_port(g.card->card_ops)) last = last_of(quad, g.key, 0);
  if (last == 0) last = first + 3;
  // The 64-bit counter lets the loop end even when the last port is UINT32_MAX, where a 32-bit one
  // would wrap to 0. Ports outside the controller are skipped without using up one of the four
  // places.
  for (uint64_t p = first; p <= last && v.size() < kQuadPorts; ++p) {
    if (g.in_range(p)) v.push_back((uint32_t)p);
    else OPTICS_TRACE_ERROR("Quad %d port %u outside controller %d, skipped\n", (int)quad, (unsigned)p, (int)g.c);
  }
  return v;
}

// The deletes the items of one configuration batch collect; sent at the batch's last item.
struct QuadBatch {
  // Owned by the batch until the last item hands it to the delete queue.
  optics_driver_controller_delete_type *req = nullptr;
  uint32_t count = 0;  // 32-bit: four entries per item, so a batch of many items does not wrap
  uint32_t capacity = 0;
  uint32_t seq = 0;
  // Frees the request and empties the batch but keeps seq, so a later item with the same sequence
  // number starts a new request without counting as a new batch.
  void drop() {
    optics_free_delete_req(req);
    req = nullptr;
    count = capacity = 0;
  }
};
// Static because each handler call brings one item: the entries have to survive from call to call
// until the batch's last item.
QuadBatch g_batch;

}  // namespace

extern "C" {

int optics_cfg_quad_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused, void **keys) {
  (void)unused;
  uint8_t c = 0, quad = 0;
  if (item == nullptr || !read_quad_keys(keys, c, quad)) return refuse(nullptr, accepted, nullptr);
  Group g;
  if (c >= OPTICS_MAX_CTRL || !g.open(kQuadCard, c)) {
    OPTICS_TRACE_ERROR("Quad config rejected as ctrl_num >= %d\n", OPTICS_MAX_CTRL);
    return refuse(message, accepted, "Invalid MPA slot");
  }
  // With the adapter absent, an insertion item is accepted before the platform's quad count, the
  // value or any port is looked at. The apply handler still checks the value.
  if (optics_pm::adapter_absent(g) && (item->options & SYSDB_ITEM_OPT_INSERTION) != 0) return accept(message, accepted);
  auto count_of = optics_pd_card_op_quad_count(g.card->card_ops);
  // A platform without the count operation is treated as having no quads. A count of 8 admits
  // quads 0 to 6; the signed 64-bit comparison below makes a count of 1 give -1 and refuse every
  // quad instead of wrapping to a huge limit.
  const uint32_t count = count_of != nullptr ? count_of(OPTICS_PD_KEY(c, 0), 0) : 0;
  if (count == 0) return refuse(message, accepted, "Quad-config not supported on this platform");
  // The platform's count is outside input: the quad must also fit the controller's table.
  if ((int64_t)quad > (int64_t)count - 2 || quad + 1u >= OPTICS_MAX_QUADS)
    return refuse(message, accepted, "Invalid Quad in Quad-config");
  bool has = false;
  // A missing value needs no test of its own, because its empty text has code 0 too.
  if (quad_code(item_text(item, &has)) == 0) return refuse(message, accepted, "Invalid Mode in Quad-config");
  // A quad speed and a port mode exclude each other: one port away from its default mode refuses
  // the item. Ports whose default mode cannot be read are passed over.
  for (uint32_t p : quad_ports(g, quad)) {
    optics_ctx *pp = g.port(p);
    auto get = optics_pd_port_op_get_default_port_mode(pp->pd_port_ops);
    uint32_t def = 0;
    if (get == nullptr || get(g.key, p, &def) != 0) continue;
    if (pp->port_mode != def) return refuse(message, accepted, "portmode config already present");
  }
  return accept(message, accepted);
}

int optics_cfg_quad_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  (void)unused;
  uint8_t c = 0, quad = 0;
  if (item == nullptr || !read_quad_keys(keys, c, quad)) return CERR_POSIX_EINVAL;
  Group g;
  // The speed table is addressed by quad number plus one, so quad 3 uses quad_speed[4]. The
  // platform's own calls still take the plain quad number.
  const uint32_t idx = quad + 1u;
  if (c >= OPTICS_MAX_CTRL || idx >= OPTICS_MAX_QUADS || !g.open(kQuadCard, c)) {
    OPTICS_TRACE_ERROR("Quad config: controller %d quad %d not on the records\n", (int)c, (int)quad);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t ev = item->whichevent;
  const bool adapter =
      optics_pm::adapter_absent(g) && ((ev & SYSDB_EVENT_MODIFY) != 0 || (item->options & SYSDB_ITEM_OPT_INSERTION) != 0);
  // Without the adapter only the speed record is updated: the empty port list means nothing is
  // deleted, notified or uninitialised below.
  const std::vector<uint32_t> ports = adapter ? std::vector<uint32_t>{} : quad_ports(g, quad);
  bool has = false;
  const std::string value = item_text(item, &has);
  const uint32_t code = quad_code(value);
  if (!has || code == 0) {
    if (has) OPTICS_TRACE_ERROR("Invalid Quad mode string : %s \n", value.c_str());
    OPTICS_TRACE_ERROR("Invalid Quad type configured for quad num:%d, rc:%d", (int)idx, CERR_POSIX_EINVAL);
    return CERR_POSIX_EINVAL;
  }
  const uint32_t cur = current_code(g.ctrl, idx);
  const uint32_t first = ports.empty() ? 0 : ports.front();
  bool changed = false;
  if ((ev & SYSDB_EVENT_DELETE) == 0) {
    // A quad never configured counts as 25G, so setting "25g" on it is no change.
    if (cur == code) {
      OPTICS_TRACE("Controller %d quad number %d new quad mode %s current quad type:%d, configured quad type:%d "
                   "current and configured quad mode is same, skipping config apply\n",
                   (int)c, (int)quad, value.c_str(), (int)cur, (int)code);
      // An unchanged item may return early only while the batch is empty. Otherwise it has to go
      // on, since it may be the last item and must then send what earlier items collected.
      if (g_batch.count == 0) return 0;
    } else {
      OPTICS_TRACE("Controller %d quad number %d new quad mode %s current quad type:%d, configured quad type:%d, port "
                   "num start:%u\n",
                   (int)c, (int)quad, value.c_str(), (int)cur, (int)code, first);
      g.ctrl->quad_speed[idx] = code;
      changed = true;
    }
  } else if (cur == OPTICS_QUAD_SPEED_25G) {
    OPTICS_TRACE("Controller %d quad %d is already in default 25G mode hence skipping quad mode change.\n", (int)c,
                 (int)quad);
    if (g_batch.count == 0) return 0;
  } else {
    // A delete restores the default. The removed value served only for the check above and the
    // traces.
    g.ctrl->quad_speed[idx] = OPTICS_QUAD_SPEED_25G;
    changed = true;
  }
  const uint32_t now = g.ctrl->quad_speed[idx];
  OPTICS_TRACE("quad %d will be configured in %s mode \n", (int)quad, now == OPTICS_QUAD_SPEED_10G ? "10G" : "25G");
  // Entries left by an interrupted batch belong to another sequence number and must not be sent
  // with this one. The comparison has to come before seq is overwritten.
  if (g_batch.req != nullptr && g_batch.seq != item->sequence_num) g_batch.drop();
  if (g_batch.seq != item->sequence_num)
    OPTICS_TRACE("Rcvd new batch request number %d, old number %d\n", (int)item->sequence_num, (int)g_batch.seq);
  g_batch.seq = item->sequence_num;
  if (g_batch.req == nullptr) {
    // Room for the whole batch is reserved at its first item that gets here: a batch of 3 gets 12
    // entries, a batch size of 0 gets 4. The product is 64-bit, so an oversized batch fails as out
    // of memory instead of wrapping to a small request.
    const uint64_t want = (uint64_t)kQuadPorts * (item->batch_size != 0 ? item->batch_size : 1);
    g_batch.req = want <= UINT32_MAX ? optics_delete_req_alloc((uint32_t)want) : nullptr;
    if (g_batch.req == nullptr) {
      OPTICS_TRACE_ERROR("Failed to allocate memory!");
      return CERR_POSIX_ENOMEM;
    }
    g_batch.capacity = (uint32_t)want;
    g_batch.count = 0;
  }
  // Runs parallel to ports and stays false when the speed did not change, so the teardown loop at
  // the end then skips every port.
  std::vector<bool> marked(ports.size(), false);
  if (changed && !adapter) {
    for (size_t i = 0; i < ports.size(); ++i) {
      optics_ctx *p = g.port(ports[i]);
      const uint32_t s = p->if_speed;
      // Going to 10G re-creates ports now at 25G or 50G, going to 25G those at anything but 25G.
      // With speeds 25G, 10G, 50G and 25G, a change to 10G marks the first, third and fourth.
      marked[i] = now == OPTICS_QUAD_SPEED_10G ? (s == k50G || s == k25G) : s != k25G;
      if (!marked[i]) continue;
      if (g_batch.count >= g_batch.capacity) {
        OPTICS_TRACE_ERROR("Quad batch full: port %d not deleted\n", (int)p->port);
        // Unmarked again so that the loop below does not tear down a port that has no delete
        // entry.
        marked[i] = false;
        continue;
      }
      optics_driver_controller_delete_type *d = g_batch.req;
      const uint32_t j = g_batch.count++;
      d->ifhandle_array[j] = p->ifhandles[0];
      d->controller_num_optics_delete_type[j] = c;
      d->optics_num_optics_delete_type[j] = p->port;
      d->slot_num_optics_delete_type[j] = g.card->slot;
      d->brkt_delete_type[j] = 0;
    }
  }
  uint32_t rc = 0;
  if (item->item_num == item->batch_size) {
    if (g_batch.count != 0) {
      optics_driver_controller_delete_type *d = g_batch.req;
      // Clearing the pointer first makes the drop() further down reset the counters without
      // freeing the request about to be queued.
      g_batch.req = nullptr;
      d->bulk_count = (int32_t)g_batch.count;
      // An insertion request does not carry the item; a reconfiguration does, through verify_info.
      if ((item->options & SYSDB_ITEM_OPT_INSERTION) != 0) {
        d->op_type = OP_TYPE_OIR;
      } else {
        d->op_type = OP_TYPE_QUAD_RECONFIG;
        d->verify_info = item;
      }
      d->extra_arg1 = 1;  // quad change: the delete completion re-creates the ports at the quad's speed
      d->rollback_flag = (item->options & SYSDB_ITEM_OPT_ROLLBACK) != 0 ? 1 : 0;
      g_batch.drop();
      rc = add_delete_req_to_list(d, nullptr, 0);
    } else {
      OPTICS_TRACE_ERROR("Error in constructing deletefor the controller %d quad mode %s quad number:%d of batch "
                         "size.:%d, batch item number:%d in the batch :%d\n",
                         (int)c, value.c_str(), (int)quad, (int)item->batch_size, (int)item->item_num,
                         (int)item->sequence_num);
      g_batch.drop();
    }
  }
  // Runs for every item, not just the last, so the ports of earlier items are already unregistered
  // and uninitialised when the batch's request is queued. A failed uninit is traced and does not
  // change the result.
  for (size_t i = 0; i < ports.size(); ++i) {
    optics_ctx *p = g.port(ports[i]);
    if (!marked[i]) {
      OPTICS_TRACE("Controller %d port :%d quad %d do not need quad speed change. recovering case/process restart\n",
                   (int)c, (int)p->port, (int)quad);
      continue;
    }
    const bool present = p->state == OPTICS_STATE_PRESENT || p->state == OPTICS_STATE_PRESENT_INIT;
    optics_notify_clients_speed_change(g.card->slot, p->port, c, 1, present ? 1 : 0);
    optics_inv_unregister_fru(c, p);
    if (auto uninit = optics_pd_port_op_port_uninit(p->pd_port_ops)) {
      if (uninit(g.key, p->port) != 0)
        OPTICS_TRACE_ERROR("Controller %d Port %d, quad_change delete failed, err \n", (int)c, (int)p->port);
    }
    OPTICS_TRACE("Delete triggered for controller %d port %d due to quad config change\n", (int)c, (int)p->port);
  }
  return (int)rc;
}

}  // extern "C"

namespace {

// Operating-mode codes: "none" 0, "400" 1, "4x100" 2, "3x100" 3, "2x100" 4, "1x100" 5, by prefix in that order.
constexpr const char *kOpermodeNames[] = {"none", "400", "4x100", "3x100", "2x100", "1x100"};
constexpr int kOpermode400 = 1;

// The text may be a shortened name, and the first match wins: "4" gives 1 for "400", "4x" gives 2,
// and an empty text gives 0. A text longer than the name, such as "400g", gives -1.
int opermode_code(const std::string &v) {
  for (int i = 0; i < (int)(sizeof kOpermodeNames / sizeof kOpermodeNames[0]); ++i)
    if (strncmp(v.c_str(), kOpermodeNames[i], v.size()) == 0 && v.size() <= strlen(kOpermodeNames[i])) return i;
  return -1;
}

// Where the item's interface is: 0 with card, controller and port, else the refusal text (or apply code).
struct OperPort {
  int card = -1;
  uint32_t slot = 0, ctrl = 0, port = 0;
  bool subport = false;
  // Null means the other fields are valid. Both handlers test it before they use card, ctrl or
  // port.
  const char *why = nullptr;
};
// The caller must have checked keys and keys[0]. The name is parsed into rack, slot, instance and
// port, and the last two are then translated to the driver's controller and port.
OperPort locate(void **keys) {
  OperPort o;
  imc_ifname_parsed n{};
  const char *name = static_cast<const sysdb_backend_ifname_t *>(keys[0])->name;
  uint32_t rack = 0, inst = 0;
  if (imc_ifname_parse(name, 0, &n) != 0 ||
      nodeid_extract_slot_fields((uint32_t)n.rack, (uint32_t)n.slot, &rack, &o.slot) != 0 ||
      nodeid_inst_to_SPAid((uint32_t)n.instance, &inst) != 0) {
    o.why = "Error in extracting slot fields";
    return o;
  }
  // A negative subport number stands for the main interface, the only one that takes an operating
  // mode.
  if (n.subport >= 0) {
    o.subport = true;
    o.why = "Opermode not supported on a subport\n";
    return o;
  }
  o.card = optics_get_card_idx_from_slot(o.slot);
  if (o.card < 0) {
    o.why = "Invalid Interface\n";
    return o;
  }
  optics_translate_ctrl_port(optics_get_driver_ctx(), (uint32_t)o.card, inst, (uint32_t)n.port, &o.ctrl, &o.port);
  return o;
}

// Needs a card index that locate() accepted, as the card record is used unchecked. A platform
// without the operation counts as not in port mode.
bool config_mode_is_port_mode(const OperPort &o) {
  const optics_card_ctx *card = optics_card_by_idx(o.card);
  auto mode = optics_pd_card_op_port_config_mode(card->card_ops);
  return mode != nullptr && mode(OPTICS_PD_KEY(o.ctrl, card->slot), o.port) == 1;
}

}  // namespace

extern "C" {

int optics_cfg_opermode_verify(sysdb_vrfn_item_t *item, char **message, uint32_t *accepted, void *unused,
                               void **keys) {
  if (item == nullptr || keys == nullptr || keys[0] == nullptr) return CERR_POSIX_EINVAL;
  const OperPort o = locate(keys);
  if (o.why != nullptr) return refuse(message, accepted, o.why);
  if (config_mode_is_port_mode(o))
    return optics_opermode_port_mode_verify(o.ctrl, o.port, o.slot, item, message, accepted);
  bool has = false;
  // The port-mode branch comes first, so this shortcut serves only the other cards. There "400"
  // needs no breakout and the apply handler returns 0 for it; other values, even unknown ones, go
  // to the breakout handler to judge.
  if (opermode_code(item_text(item, &has)) == kOpermode400) return accept(message, accepted);
  return optics_cfg_breakout_verify(item, message, accepted, unused, keys);
}

int optics_cfg_opermode_apply(sysdb_vrfn_item_t *item, void *unused, void **keys) {
  if (item == nullptr || keys == nullptr || keys[0] == nullptr) return CERR_POSIX_EINVAL;
  const OperPort o = locate(keys);
  // The text must match the one set in locate() exactly. It separates an unknown slot from a name
  // that could not be parsed, which also leaves card at -1. Only the trace depends on it, as both
  // cases return the same error.
  if (o.card < 0 && !o.subport && o.why != nullptr && strcmp(o.why, "Invalid Interface\n") == 0) {
    OPTICS_TRACE_ERROR("Can't find card idx from slot %d\n", (int)o.slot);
    return CERR_POSIX_EINVAL;
  }
  if (o.why != nullptr) return CERR_POSIX_EINVAL;
  OPTICS_TRACE("Opermode apply for controller %d port %d\n", (int)o.ctrl, (int)o.port);
  if (config_mode_is_port_mode(o)) return optics_opermode_port_mode_apply(o.ctrl, o.port, o.slot, item);
  bool has = false;
  if (opermode_code(item_text(item, &has)) == kOpermode400) return 0;
  return optics_cfg_breakout_apply(item, unused, keys);
}

}  // extern "C"
