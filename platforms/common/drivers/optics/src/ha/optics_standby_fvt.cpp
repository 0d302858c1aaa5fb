// The standby's platform operations and their installation.
#include "optics_ha.h"

#include <array>
#include <cstring>
#include <utility>

#include "optics_coh_records.h"

namespace {

// Answers of the template slots: a fixed result, empty, the live operation, or an answer of its own below.
constexpr int kEmpty = -1;
// The mark alone keeps nothing: fixed_entry() turns it into NULL like the other negative marks,
// and the keep list in install_card() puts the saved operation back. A slot marked here must also
// be named there.
constexpr int kLive = -2;
// NULL until build() writes the hand-written operation over it, so a new kOwn entry needs its own
// assignment in build().
constexpr int kOwn = -3;

// The array index is the slot number. Real answers must not be negative, since a negative value is
// read as a mark and gives a NULL slot. An entry left off the end would be 0, a slot that reports
// success.
constexpr int kCtrlAnswer[OPTICS_NUM_CTRL_OPS] = {kOwn, kEmpty, kEmpty, kEmpty, kOwn, 0, 0, kEmpty, kEmpty, 0};
// Slot 31 (the PHY statistics read) answers "not supported": 0 would report an unfilled record as read.
constexpr int kPortAnswer[OPTICS_NUM_PORT_OPS] = {
    CERR_POSIX_EINVAL,     CERR_POSIX_EINVAL,     CERR_POSIX_EINVAL,     CERR_POSIX_EINVAL,     // 0-3
    kOwn,                  CERR_POSIX_EINVAL,     kOwn,                  kOwn,                  // 4-7
    kOwn,                  0,                     0,                     kEmpty,                // 8-11
    kOwn,                  kOwn,                  kEmpty,                0,                     // 12-15
    0,                     kEmpty,                kEmpty,                kEmpty,                // 16-19
    0,                     0,                     kEmpty,                0,                     // 20-23
    kEmpty,                CERR_POSIX_EINVAL,     0,                     CERR_POSIX_EINVAL,     // 24-27
    kLive,                 0,                     kLive,                 CERR_POSIX_EOPNOTSUPP, // 28-31
    0,                     kEmpty,                0,                     0,                     // 32-35
    CERR_POSIX_EINVAL,     0,                     kOwn,                  0,                     // 36-39
    CERR_POSIX_EINVAL,     0,                     kEmpty,                CERR_POSIX_EINVAL,     // 40-43
    kEmpty,                kLive,                 kEmpty,                CERR_POSIX_EINVAL,     // 44-47
    kEmpty,                kEmpty,                kEmpty,                kEmpty,                // 48-51
    kEmpty,                kEmpty,                kEmpty,                kEmpty};               // 52-55
constexpr int kExtAnswer[OPTICS_NUM_PORT_EXT_OPS] = {0, 0, 0, CERR_POSIX_EINVAL};
// Slots 2 and 3 report success without touching the PHY; the other five refuse the call.
constexpr int kPhyAnswer[OPTICS_NUM_PHY_OPS] = {CERR_POSIX_EINVAL, CERR_POSIX_EINVAL, 0, 0, CERR_POSIX_EINVAL,
                                                CERR_POSIX_EINVAL, CERR_POSIX_EINVAL};

// Slot shapes: the platform layer's typed rows; a slot without a row takes (address, port).
template <int pos>
struct port_slot {
  using type = optics_pd_port_fn;
};
template <int pos>
struct ctrl_slot {
  using type = optics_pd_ctrl_zero_fn;
};
template <int pos>
struct phy_slot {
  using type = optics_pd_phy_fn;
};
// The further port operations have no slot list expanded below, so the shapes that differ from
// (address, port) are specialised by hand.
template <int pos>
struct ext_slot {
  using type = optics_pd_port_fn;
};
template <>
struct ext_slot<OPTICS_PD_EXT_OP_WRITE_HW_INFO> {
  using type = optics_pd_write_hw_info_fn;
};
template <>
struct ext_slot<OPTICS_PD_EXT_OP_TRAFFIC_SETUP> {
  using type = optics_pd_traffic_setup_fn;
};
template <>
struct ext_slot<OPTICS_PD_EXT_OP_SET_SIM_ALARMS> {
  using type = optics_pd_set_sim_alarms_fn;
};
// Each row of the platform layer's slot list becomes one specialisation. The shape thus follows
// that list when an operation's type changes there, and the fixed answers change signature with
// it.
#define STANDBY_PORT_SHAPE_(pos, member, name, fn) \
  template <>                                      \
  struct port_slot<pos> {                          \
    using type = fn;                               \
  };
#define STANDBY_CTRL_SHAPE_(pos, member, name, fn) \
  template <>                                      \
  struct ctrl_slot<pos> {                          \
    using type = fn;                               \
  };
#define STANDBY_PHY_SHAPE_(pos, member, name, fn) \
  template <>                                     \
  struct phy_slot<pos> {                          \
    using type = fn;                              \
  };
// These expansions must come before fixed_table() is used: a specialisation declared after the
// general template was already instantiated for that slot is ill-formed.
OPTICS_PD_PORT_OP_SLOTS(STANDBY_PORT_SHAPE_)
OPTICS_PD_CTRL_OP_SLOTS(STANDBY_CTRL_SHAPE_)
OPTICS_PD_PHY_OP_SLOTS(STANDBY_PHY_SHAPE_)
#undef STANDBY_PORT_SHAPE_
#undef STANDBY_CTRL_SHAPE_
#undef STANDBY_PHY_SHAPE_

// An operation of exactly the slot's shape that answers R.
template <class Fn, int R>
struct fixed;
// Takes the parameter list apart from the slot's pointer type. A slot type that does not return
// int matches nothing here and stops the build.
template <class... A, int R>
struct fixed<int (*)(A...), R> {
  static int call(A...) { return R; }
};

// Turns one table entry into a slot pointer. For example, port slot 11 holds -1 and gives NULL,
// while slot 31 gives a function of that slot's type returning CERR_POSIX_EOPNOTSUPP. The exact
// type matters because callers cast the slot back before calling, and a call through a different
// function type is undefined.
template <template <int> class Shape, const int *answers, int pos>
optics_pd_fn fixed_entry() {
  constexpr int a = answers[pos];
  if constexpr (a < 0)
    return nullptr;
  else
    return reinterpret_cast<optics_pd_fn>(&fixed<typename Shape<pos>::type, a>::call);
}

template <template <int> class Shape, const int *answers, size_t... I>
std::array<optics_pd_fn, sizeof...(I)> fixed_table(std::index_sequence<I...>) {
  // Expands to one fixed_entry() per index, in slot order, so the array is as long as the index
  // sequence.
  return {fixed_entry<Shape, answers, (int)I>()...};
}

// The port record a standby operation answers for: the card found by the address's slot half.
struct Target {
  // Stays -1 when no card has the slot. The card can be found while port is still NULL, so
  // operations that need only the checkpoint test card, and those that read the port record test
  // port.
  int card = -1;
  optics_ctx *port = nullptr;
  optics_pd_ctrl_id reader_addr = 0;  // the checkpoint readers' address: controller, card index
};

// Translates the caller's address into the readers' address. If the card in slot 5 has index 2, an
// address of controller 1, slot 5 becomes controller 1, card 2. Passing the caller's key straight
// to a reader would use the slot number as a card index.
Target target(optics_pd_ctrl_id key, uint32_t port) {
  Target t;
  t.card = optics_get_card_idx_by_slot(key);
  if (t.card < 0) return t;
  t.reader_addr = OPTICS_PD_KEY(OPTICS_PD_KEY_CTRL(key), (uint32_t)t.card);
  optics_ctx *p = optics_port_by_idx(t.card, OPTICS_PD_KEY_CTRL(key), port);
  // A port record not attached to a controller counts as not found.
  if (p != nullptr && p->controller != nullptr) t.port = p;
  return t;
}

// Reports success even when there is no card or no record, and then leaves bitmap as the caller
// set it. The copy length comes from the record because the array parameter is really a pointer.
int standby_presence_get(optics_pd_ctrl_id key, uint32_t, uint64_t bitmap[3]) {
  const Target t = target(key, 0);
  if (t.card < 0 || bitmap == nullptr) return 0;
  optics_chkpt_ha_presence_rec rec;
  memset(&rec, 0, sizeof rec);
  if (optics_chkpt_get_port_presence(t.reader_addr, 0, &rec) == 0) memcpy(bitmap, rec.presence, sizeof rec.presence);
  return 0;
}

// Gives the same constant for whichever port is asked, without a card lookup, so periodic LED
// reporting can go on while the standby leaves the hardware alone.
int standby_led_state_get(optics_pd_ctrl_id, uint32_t, uint32_t *state) {
  if (state != nullptr) *state = 7;
  return 0;
}

int standby_get_optics_type(optics_pd_ctrl_id key, uint32_t port, uint32_t *type, char *name, uint32_t name_max,
                            uint32_t *type_ext, uint32_t *unknown_type) {
  const Target t = target(key, port);
  if (t.port == nullptr) return CERR_POSIX_EINVAL;
  if (type != nullptr) *type = t.port->optics_type;
  // A zero name_max has to be excluded here, because name_max - 1 below would wrap round to a huge
  // length.
  if (name != nullptr && name_max != 0) {
    // Bounded by the field's size, so a name that fills the field without a terminator is not read
    // past its end.
    const size_t n = strnlen(t.port->optics_type_str, sizeof t.port->optics_type_str);
    // Leaves room for the terminator: with name_max 8, a 10-character name is cut to 7 and name[7]
    // becomes the NUL, while a 7-character name fits whole.
    const size_t take = n < name_max ? n : name_max - 1;
    memcpy(name, t.port->optics_type_str, take);
    name[take] = '\0';
  }
  if (type_ext != nullptr) *type_ext = t.port->optics_type_ext;
  if (unknown_type != nullptr) *unknown_type = t.port->unknown_type;
  return 0;
}

// Unlike the presence read, a reader failure is returned to the caller. The length argument is
// ignored: status must have room for the record's whole hw_status array.
int standby_get_hw_status(optics_pd_ctrl_id key, uint32_t port, void *status, uint32_t) {
  const Target t = target(key, port);
  if (t.card < 0) return CERR_POSIX_EINVAL;
  optics_chkpt_ha_hw_sts_rec rec;
  memset(&rec, 0, sizeof rec);
  const int rc = optics_chkpt_get_port_hw_sts(t.reader_addr, port, &rec);
  if (rc == 0 && status != nullptr) memcpy(status, rec.hw_status, sizeof rec.hw_status);
  return rc;
}

// The twenty readings sit at bytes 140..219 of the hardware status.
constexpr size_t kReadingsAt = 140;
// With 4-byte floats the readings end at 140 + 4 * 20 = 220, which must not exceed the status
// size, or the copy below would read past the record.
static_assert(kReadingsAt + sizeof(float) * OPTICS_PD_HW_READINGS <= OPTICS_CHKPT_HW_STS_SZ, "readings in status");

// Returns 0 even when the card or the record is missing; readings then keep the values the caller
// put there.
int standby_read_hw_status(optics_pd_ctrl_id key, uint32_t port, float readings[OPTICS_PD_HW_READINGS]) {
  const Target t = target(key, port);
  if (t.card < 0 || readings == nullptr) return 0;
  optics_chkpt_ha_hw_sts_rec rec;
  memset(&rec, 0, sizeof rec);
  if (optics_chkpt_get_port_hw_sts(t.reader_addr, port, &rec) == 0)
    memcpy(readings, rec.hw_status + kReadingsAt, sizeof(float) * OPTICS_PD_HW_READINGS);
  return 0;
}

// Answers from the port record, not from a checkpoint read, so it needs the port itself. Either
// block may be NULL; the length is ignored, so a block that is given must hold the whole array.
int standby_get_hw_info(optics_pd_ctrl_id key, uint32_t port, void *block_a, void *block_b, uint32_t) {
  const Target t = target(key, port);
  if (t.port == nullptr) return CERR_POSIX_EINVAL;
  if (block_a != nullptr) memcpy(block_a, t.port->hw_info, sizeof t.port->hw_info);
  if (block_b != nullptr) memcpy(block_b, t.port->hw_info2, sizeof t.port->hw_info2);
  return 0;
}

// Slots 12 and 13: a speed the active's platform layer reported, as the active checkpointed it at offset at.
template <size_t at>
int standby_port_speed(optics_pd_ctrl_id key, uint32_t port, uint32_t *out) {
  const Target t = target(key, port);
  if (t.card < 0) return CERR_POSIX_EINVAL;
  optics_chkpt_ha_port_rec rec;
  memset(&rec, 0, sizeof rec);
  const int rc = optics_chkpt_get_port(t.reader_addr, port, &rec);
  // The offset is a template argument because the slot's signature has no room for it. It must be
  // that of a 32-bit field: four bytes are copied whatever lies there.
  if (rc == 0 && out != nullptr) memcpy(out, reinterpret_cast<const uint8_t *>(&rec) + at, sizeof *out);
  return rc;
}

int standby_lane_fec(optics_pd_ctrl_id key, uint32_t port, uint32_t lane, uint32_t *fec, uint8_t data[24]) {
  const Target t = target(key, port);
  if (t.card < 0) return 0;
  optics_chkpt_ha_fec_rec rec;
  memset(&rec, 0, sizeof rec);
  // Only the low eight bits of lane select the record, so lane 256 would read lane 0. Without a
  // record both outputs stay untouched and the result is still 0.
  if (optics_chkpt_get_fec_enabled(t.reader_addr, port, (uint8_t)(lane & 0xffu), &rec) == 0) {
    if (fec != nullptr) *fec = rec.fec_enabled != 0 ? 1 : 0;
    if (data != nullptr) memcpy(data, rec.fec_data, sizeof rec.fec_data);
  }
  return 0;
}

// Callers name Fn explicitly, so the compiler checks the function against the slot's type before
// the cast erases it. Letting Fn be deduced would accept a function of the wrong signature.
template <class Fn>
optics_pd_fn slot_of(Fn fn) {
  return reinterpret_cast<optics_pd_fn>(fn);
}

struct Templates {
  std::array<optics_pd_fn, OPTICS_STANDBY_FVT_SLOTS> all{};
  std::array<optics_pd_fn, OPTICS_NUM_PHY_OPS> phy{};
};

// Lays down the fixed answers first, then writes the hand-written operations over the kOwn slots.
// In the reverse order the copies would set those slots back to NULL.
Templates build() {
  Templates t;
  const auto ctrl = fixed_table<ctrl_slot, kCtrlAnswer>(std::make_index_sequence<OPTICS_NUM_CTRL_OPS>{});
  const auto port = fixed_table<port_slot, kPortAnswer>(std::make_index_sequence<OPTICS_NUM_PORT_OPS>{});
  const auto ext = fixed_table<ext_slot, kExtAnswer>(std::make_index_sequence<OPTICS_NUM_PORT_EXT_OPS>{});
  const auto phy = fixed_table<phy_slot, kPhyAnswer>(std::make_index_sequence<OPTICS_NUM_PHY_OPS>{});
  std::copy(ctrl.begin(), ctrl.end(), t.all.begin());
  // With 10 controller and 56 port slots, the port part fills entries 10 to 65 and the further
  // port operations 66 to 69. install_card() relies on the same offsets.
  std::copy(port.begin(), port.end(), t.all.begin() + OPTICS_NUM_CTRL_OPS);
  std::copy(ext.begin(), ext.end(), t.all.begin() + OPTICS_NUM_CTRL_OPS + OPTICS_NUM_PORT_OPS);
  t.phy = phy;
  optics_pd_fn *c = t.all.data();
  // Base of the port part, so operations are indexed by their own slot number: p[12] is entry 22
  // of the whole template.
  optics_pd_fn *p = t.all.data() + OPTICS_NUM_CTRL_OPS;
  c[OPTICS_CTRL_OP_PRESENCE_GET] = slot_of<optics_pd_presence_get_fn>(standby_presence_get);
  c[OPTICS_CTRL_OP_LED_STATE_GET] = slot_of<optics_pd_led_state_get_fn>(standby_led_state_get);
  p[OPTICS_PD_OP_TYPE] = slot_of<optics_pd_type_fn>(standby_get_optics_type);
  p[OPTICS_PD_OP_HW_STATUS_GET] = slot_of<optics_pd_hw_status_get_fn>(standby_get_hw_status);
  p[OPTICS_PD_OP_HW_STATUS_READ] = slot_of<optics_pd_hw_status_read_fn>(standby_read_hw_status);
  p[OPTICS_PD_OP_HW_INFO] = slot_of<optics_pd_hw_info_fn>(standby_get_hw_info);
  p[OPTICS_PD_OP_GET_DEFAULT_SPEED] =
      slot_of<optics_pd_port_u32_out_fn>(standby_port_speed<offsetof(optics_chkpt_ha_port_rec, pd_default_speed)>);
  p[OPTICS_PD_OP_SPEED] =
      slot_of<optics_pd_port_u32_out_fn>(standby_port_speed<offsetof(optics_chkpt_ha_port_rec, pd_optics_speed)>);
  p[OPTICS_PD_OP_LANE_FEC] = slot_of<optics_pd_lane_fec_fn>(standby_lane_fec);
  return t;
}

bool g_installed = false;

// Saves a live vector and puts the template in its place, or puts the saved vector back.
void swap_in(optics_pd_fn *live, optics_pd_fn *saved, const optics_pd_fn *tmpl, size_t n, bool standby) {
  if (standby) {
    // The save must come before the overwrite, or the live operations would be lost. The way back
    // ignores tmpl and relies on an earlier save.
    memcpy(saved, live, n * sizeof *live);
    memcpy(live, tmpl, n * sizeof *live);
  } else {
    memcpy(live, saved, n * sizeof *live);
  }
}

void install_card(optics_card_ctx &card, bool standby) {
  const optics_pd_fn *tmpl_port = optics_standby_fvt + OPTICS_NUM_CTRL_OPS;
  const optics_pd_fn *tmpl_ext = tmpl_port + OPTICS_NUM_PORT_OPS;
  for (uint32_t i = 0; i < card.num_controllers && i < OPTICS_MAX_CTRL; ++i) {
    Optics_Ctrl_ctx &c = card.controller[i];
    swap_in(c.pd_ctrl_ops, c.pd_ctrl_ops_saved, optics_standby_fvt, OPTICS_NUM_CTRL_OPS, standby);
    // Port records are indexed by absolute port number: start_port 4 with 8 ports covers records 4
    // to 11.
    for (uint32_t j = c.start_port; j < (uint32_t)c.start_port + c.num_ports && j < OPTICS_MAX_PORTS; ++j) {
      optics_ctx &p = c.optics[j];
      swap_in(p.pd_port_ops, p.pd_port_ops_saved, tmpl_port, OPTICS_NUM_PORT_OPS, standby);
      // The template has just put NULL in these three slots, so their live operations are fetched
      // from the saved vector. Going active needs no such step, as the saved vector holds them
      // too.
      if (standby)
        for (int keep : {OPTICS_PD_OP_LANE_ATTR, OPTICS_PD_OP_DEFAULT_FEC_ENABLED, OPTICS_PD_OP_SERDES_SHARING_PORTS})
          p.pd_port_ops[keep] = p.pd_port_ops_saved[keep];
      swap_in(p.pd_port_ext_ops, p.pd_port_ext_ops_saved, tmpl_ext, OPTICS_NUM_PORT_EXT_OPS, standby);
    }
    for (uint32_t k = 0; k < c.num_phys && k < OPTICS_MAX_PHYS; ++k)
      swap_in(c.phy[k].pd_phy_ops, c.phy[k].pd_phy_ops_saved, optics_standby_phy_fvt, OPTICS_NUM_PHY_OPS, standby);
  }
}

}  // namespace

extern "C" {

// Both arrays hold NULLs until the initialiser below runs. Static initialisers in other source
// files must not count on them being filled, since the order between files is unspecified.
optics_pd_fn optics_standby_fvt[OPTICS_STANDBY_FVT_SLOTS];
optics_pd_fn optics_standby_phy_fvt[OPTICS_NUM_PHY_OPS];

namespace {
// Fills the two exported templates when the program loads.
const bool g_templates_built = [] {
  const Templates t = build();
  std::copy(t.all.begin(), t.all.end(), optics_standby_fvt);
  std::copy(t.phy.begin(), t.phy.end(), optics_standby_phy_fvt);
  return true;
}();
}  // namespace

void optics_install_standby_fvt(uint32_t role) {
  optics_driver_ctx *ctx = optics_get_driver_ctx();
  if (!ctx->instance_valid) {
    OPTICS_TRACE("Cannot modify FVTs on non-centralized. role %d", (int)role);
    return;
  }
  OPTICS_TRACE("Modify FVTs on centralized. role %d", (int)role);
  const bool standby = role == OPTICS_HA_ROLE_STANDBY;
  // Also covers a manager that starts as active: nothing has been saved yet, and a restore would
  // copy unfilled saved vectors over the live ones.
  if (standby == g_installed) {
    OPTICS_TRACE("Standby FVTs already %s", standby ? "installed" : "removed");
    return;
  }
  optics_card_ctx *card = optics_card_by_idx((int)ctx->instance);
  // The mark is left unchanged here, so a later call with the same role tries again.
  if (card == nullptr) return;
  install_card(*card, standby);
  g_installed = standby;
}

int optics_standby_fvt_installed(void) { return g_installed ? 1 : 0; }

// Clears only the mark and restores no vector. The live operations must be in place again before
// the next install, which would otherwise save the standby template as the live one.
void optics_standby_fvt_reset(void) { g_installed = false; }

}  // extern "C"
