// The optics syslog message catalogue as one table, and the accessors that hand out its records.
#include "optics_syslog_catalogue.h"

#include <string.h>

namespace {

// Rate-limit records: the syslog service keeps its state in them, so they are writable. STANDBY_DATA_SYNC
// starts with its first word 1; the others start zeroed.
eqo_msg_limit_type g_limit_notification_event{};
eqo_msg_limit_type g_limit_standby_data_sync{1, 0, 0, 0, 0};
eqo_msg_limit_type g_limit_transceiver_enabled{};
eqo_msg_limit_type g_limit_transceiver_inserted{};

enum Pos {
#define OPTICS_SYSLOG_POS(name, level, flag, format) kPos_##name,
  OPTICS_SYSLOG_CATALOGUE(OPTICS_SYSLOG_POS)
#undef OPTICS_SYSLOG_POS
  kPosCount
};
static_assert(kPosCount == OPTICS_SYSLOG_COUNT, "the catalogue has 31 messages");

// Per position: its rate-limit record, or none.
constexpr eqo_msg_limit_type *limit_of(int pos) {
  switch (pos) {
    case kPos_notification_event: return &g_limit_notification_event;
    case kPos_standby_data_sync: return &g_limit_standby_data_sync;
    case kPos_transceiver_enabled: return &g_limit_transceiver_enabled;
    case kPos_transceiver_inserted: return &g_limit_transceiver_inserted;
    default: return nullptr;
  }
}

// Upper-case mnemonics, as the log shows them.
#define OPTICS_SYSLOG_MNEMONIC(name, level, flag, format) #name,
constexpr const char *kLowerNames[] = {OPTICS_SYSLOG_CATALOGUE(OPTICS_SYSLOG_MNEMONIC)};
#undef OPTICS_SYSLOG_MNEMONIC

struct Upper {
  char text[kPosCount][48];
};
constexpr Upper make_upper() {
  Upper u{};
  for (int i = 0; i < kPosCount; ++i) {
    const char *s = kLowerNames[i];
    int j = 0;
    for (; s[j] != '\0' && j < 47; ++j) u.text[i][j] = (s[j] >= 'a' && s[j] <= 'z') ? (char)(s[j] - 'a' + 'A') : s[j];
    u.text[i][j] = '\0';
  }
  return u;
}
constexpr Upper kMnemonics = make_upper();

const eqo_msg_rec_type kCatalogue[kPosCount] = {
#define OPTICS_SYSLOG_REC(name, level, flag, format)                                                             \
  {0, format, limit_of(kPos_##name), "OPTICS", "L2", kMnemonics.text[kPos_##name],                               \
   ((uint64_t)(level) << 16) | (uint64_t)(flag), 0, OPTICS_SYSLOG_ID_BASE + kPos_##name},
    OPTICS_SYSLOG_CATALOGUE(OPTICS_SYSLOG_REC)
#undef OPTICS_SYSLOG_REC
};

}  // namespace

extern "C" {

#define OPTICS_SYSLOG_GETFN(name, level, flag, format) \
  const eqo_msg_rec_type *eqo_msg_rec_optics_##name##_getfn(void) { return &kCatalogue[kPos_##name]; }
OPTICS_SYSLOG_CATALOGUE(OPTICS_SYSLOG_GETFN)
#undef OPTICS_SYSLOG_GETFN

eqo_msg_limit_type *eqo_msg_limit_optics_notification_event_getfn(void) { return &g_limit_notification_event; }
eqo_msg_limit_type *eqo_msg_limit_optics_standby_data_sync_getfn(void) { return &g_limit_standby_data_sync; }
eqo_msg_limit_type *eqo_msg_limit_optics_transceiver_enabled_getfn(void) { return &g_limit_transceiver_enabled; }
eqo_msg_limit_type *eqo_msg_limit_optics_transceiver_inserted_getfn(void) { return &g_limit_transceiver_inserted; }

const eqo_msg_rec_type *optics_syslog_catalogue_at(size_t pos) {
  return pos < (size_t)kPosCount ? &kCatalogue[pos] : nullptr;
}

}  // extern "C"
