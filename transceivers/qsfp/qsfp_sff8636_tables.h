// SFF-8636 bit tables that the SFF-8636 decoders and the early-revision QSFP-DD layouts share.
#pragma once

#include "qsfp/qsfp8636_decode.h"
#include "xcvr/xcvr_helpers.h"
#include "xcvr_internal.h"

namespace qsfp_tables {

// Mask 0xFF makes the entry compare the full byte, which suits fields where a byte holds one code
// and no flags.
#define WHOLE(v, t) {v, 0xFF, t}
// The bit serves as both value and mask, so the entry depends on that bit alone and several such
// entries can apply to one byte.
#define BIT(b, t) {b, b, t}
// Extended identifier (byte 129): power classes 1-4 in bits 7-6, class 8 (byte 107) in bit 5, classes 5-7 in
// bits 1-0.
inline const xcvr_decode_entry kExtId[] = {{0x00, 0xC0, "1.5W"}, {0x40, 0xC0, "2.0W"}, {0x80, 0xC0, "2.5W"}, {0xC0, 0xC0, "3.5W"},
                      BIT(0x20, "Class 8"), BIT(0x10, "CLEI"),  BIT(0x08, "TX CDR"),  BIT(0x04, "RX CDR"),
                      {0x01, 0x03, "4.0W"},
                      {0x02, 0x03, "4.5W"}, {0x03, 0x03, "5.0W"}};
// Codes 0x00 to 0x08 each have an entry; a byte such as 0x09 equals none of them, so the table
// offers no text for it.
inline const xcvr_decode_entry kEncoding[] = {WHOLE(0x00, "Undefined"),       WHOLE(0x01, "8B10B"),  WHOLE(0x02, "4B5B"),
                         WHOLE(0x03, "NRZ"),             WHOLE(0x04, "SONET Scrambled"), WHOLE(0x05, "64B66B"),
                         WHOLE(0x06, "MANCHESTER"),      WHOLE(0x07, "256B257B"),
                         WHOLE(0x08, "PAM4")};
// The high nibble is one technology code and the low nibble four independent flags. Byte 0x4C, for
// example, gives "1310nm DFB" from 0x40, then "Active WL Control" from 0x08 and "Cooled
// Transmitter" from 0x04. Mask 0xF0 keeps the flags from disturbing the code.
inline const xcvr_decode_entry kDevTech[] = {{0xF0, 0xF0, "Copper cable, linear active equalizers"},
                        {0xE0, 0xF0, "Copper cable, near end limiting active equalizers"},
                        {0xD0, 0xF0, "Copper cable, far end limiting active equalizers"},
                        {0xC0, 0xF0, "Copper cable, near and far end limiting active equalizers"},
                        {0xB0, 0xF0, "Copper cable passive equalized"},
                        {0xA0, 0xF0, "Copper cable unequalized"},
                        {0x90, 0xF0, "1490nm DFB"},
                        {0x80, 0xF0, "Others"},
                        {0x70, 0xF0, "1550nm EML"},
                        {0x60, 0xF0, "1310nm EML"},
                        {0x50, 0xF0, "1550nm DFB"},
                        {0x40, 0xF0, "1310nm DFB"},
                        {0x30, 0xF0, "1310nm FP"},
                        {0x20, 0xF0, "1550nm VCSEL"},
                        {0x10, 0xF0, "1310nm VCSEL"},
                        {0x00, 0xF0, "850nm VCSEL"},
                        BIT(0x08, "Active WL Control"),
                        BIT(0x04, "Cooled Transmitter"),
                        BIT(0x02, "APD Detector"),
                        BIT(0x01, "Tunable Transmitter")};
// 16 high-nibble codes plus 4 flag bits make 20, so a dropped or doubled row stops the build.
static_assert(sizeof kDevTech / sizeof *kDevTech == 20);
#undef WHOLE
#undef BIT

}  // namespace qsfp_tables
