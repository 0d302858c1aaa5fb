// The shared code tables, written from the common code table's rows.
#include "xcvr_codes.h"

#include <cstddef>

namespace xcvr::codes {
namespace {

// Turns one-byte identifier and connector codes into names, using the code itself as the index
// into a constant table. Both lookups test for the vendor range first and leave the codes below it
// to pick(), which gives a null pointer past the end of a table. identifier() passes that null on,
// so its callers must test for it, while connector() puts a text in its place.
constexpr uint8_t kVendorFirst = 0x80;  // 80h-FFh: vendor specific in every table below

// Identifier codes 00h-25h.
const char *const kIdentifier[] = {
    "UNSPECIFIED", "GBIC",        "Soldered",    "SFP",        "300 Pin XBI", "XENPAK",    "XFP",
    "XFF",         "XFP-E",       "XPAK",        "X2",         "DWDM-SFP",    "QSFP",      "QSFP+",
    "CXP",         "4X",          "8X",          "QSFP28",     "CXP2",        "CDFP",      "4X-FNOUT",
    "8X-FNOUT",    "CDFP 3",      "microQSFP",   "QSFP-DD",    "OSFP",        "SFP-DD",    "DSFP",
    "MiniLink x4", "MiniLink x8", "QSFP+ CMIS",  "SFP-DD CMIS", "SFP+ CMIS",  "OSFP-XD CMIS",
    "OIF-ELSFP CMIS", "CDFP x4 PCIe CMIS", "CDFP x8 PCIe CMIS", "CDFP x16 PCIe CMIS"};
// A name's position is its code, so one left out shifts all later names; this catches a wrong
// count, not two swapped entries.
static_assert(sizeof kIdentifier / sizeof *kIdentifier == 0x26);

// Connector codes 00h-28h; 0Eh-1Fh are reserved.
const char *const kConnector[] = {
    "unspecified", "SC",       "FC Style 1", "FC Style 2", "BNC/TNC",  "FC Coax Headers", "Fiberjack",
    "LC",          "MT-RJ",    "MU",         "SG",         "Optical Pigtail", "MPO", "MPO2",
    "Reserved",    "Reserved", "Reserved",   "Reserved",   "Reserved", "Reserved", "Reserved",
    "Reserved",    "Reserved", "Reserved",   "Reserved",   "Reserved", "Reserved", "Reserved",
    "Reserved",    "Reserved", "Reserved",   "Reserved",   "HSSDC II", "Copper Pigtail", "RJ45",
    "No Separable", "MXC 2x16", "CS Optical", "SN Optical", "MPO 2x12", "MPO 1x16"};
static_assert(sizeof kConnector / sizeof *kConnector == 0x29);

template <size_t N>
const char *pick(const char *const (&t)[N], uint8_t code) {
  return code < N ? t[code] : nullptr;
}

}  // namespace

const char *identifier(uint8_t code) {
  return code >= kVendorFirst ? "Vendor Specific" : pick(kIdentifier, code);
}

const char *connector(uint8_t code) {
  if (code >= kVendorFirst) return "Vendor Specific";
  const char *t = pick(kConnector, code);
  // Code 29h is one past the table, so the null becomes "Reserved" here; 0Eh finds the same text
  // in the table.
  return t ? t : "Reserved";
}

}  // namespace xcvr::codes
