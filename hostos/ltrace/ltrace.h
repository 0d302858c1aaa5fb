/* Binary trace buffers and the trace-show library.
 *
 * Writers store a 64-bit trace-point id and up to seven 64-bit argument words per record; the texts live only in
 * the decoders. A buffer is a memory-mapped file under the run directory ("/tmp/ltrace/<name>"), a ring of
 * fixed-size slots shared by every process that opens the name, so a show in another process reads what the
 * writers wrote.
 *
 * Id layouts belong to the libraries and their decoders; the writer stores the id as it is given. All layouts
 * keep the argument-word count in bits 32-39 and the string mask from bit 40 (bit 40 + k: word k is a string).
 */
#ifndef HOSTOS_LTRACE_H
#define HOSTOS_LTRACE_H

#include <stddef.h>
#include <stdint.h>

#include "hostos/common/export.h"

HOSTOS_BEGIN_DECLS

typedef struct ltrace_buffer *ltrace_handle_t;

#define LTRACE_MAX_WORDS 7

/* Argument-word count and string mask of an id. */
#define LTRACE_ID_COUNT(id) ((unsigned)(((uint64_t)(id) >> 32) & 0xffu))
#define LTRACE_ID_STRMASK(id) ((uint64_t)(id) >> 40)

/* Opens (or creates) the buffer `name` ("qos_ea/errors", "dnx-l2fib/vpls/events", ...): `entries` record slots
 * (0 = 1024; kept within 16..65536), `str_max` bytes of string arguments per record (0 = 160; kept within
 * 16..1024). `str_area` and `bytes` are accepted as the platform passes them (they size its own string area and
 * are only recorded here); `flags` must be 0. A name opened again in the same process gives the same handle;
 * a buffer file left by an earlier life with the same geometry is re-attached with its records.
 * Returns 0, or EINVAL (bad name, flags or out pointer), ENOMEM, or the file's errno; *out is NULL on failure. */
HOSTOS_API int ltrace_init2(const char *name, int str_max, int str_area, uint32_t entries, uint32_t bytes,
                            uint32_t flags, ltrace_handle_t *out);

/* Writers. A null handle (a buffer that never opened) is silently ignored. `_ltrace_N` stores N words;
 * slots past the stored words hold LTRACE_UNUSED_WORD (ltrace_ctl.h). `_ltrace_N` stores no texts: a record whose
 * id marks a string among its counted words must be written with `_lstrace`, or the reader drops it as damaged
 * (see ltrace_show_record). A buffer whose file is cut short (truncated)
 * under the writer takes no more records, and the process goes on: said on standard error and, at the next write,
 * in syslog at error severity; ltrace_init2 of the name then maps the file afresh. */
HOSTOS_API void _ltrace(ltrace_handle_t h, uint64_t id);
HOSTOS_API void _ltrace_1(ltrace_handle_t h, uint64_t id, uint64_t w1);
HOSTOS_API void _ltrace_2(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2);
HOSTOS_API void _ltrace_3(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3);
HOSTOS_API void _ltrace_4(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4);
HOSTOS_API void _ltrace_5(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4,
                          uint64_t w5);
HOSTOS_API void _ltrace_6(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4,
                          uint64_t w5, uint64_t w6);
HOSTOS_API void _ltrace_7(ltrace_handle_t h, uint64_t id, uint64_t w1, uint64_t w2, uint64_t w3, uint64_t w4,
                          uint64_t w5, uint64_t w6, uint64_t w7);

/* Record with string arguments: the id's count (bits 32-39, at most 7 used) says how many arguments follow;
 * argument k is a `const char *` when bit 40 + k is set, else a 64-bit word (callers widen numbers). The texts
 * are copied into the record (cut to the buffer's per-record string room; NULL is stored as "(null)"). */
HOSTOS_API void _lstrace(ltrace_handle_t h, uint64_t id, ...);

/* Ends this opener's use of the buffer (a null handle is ignored). The file stays for readers; once every
 * opener in the process has closed it, writes through old handles are dropped. */
HOSTOS_API void ltrace_close(ltrace_handle_t h);

/* ---- Trace-show library ---- */

/* A record as the decoders read it: bytes 16-23 the id (little-endian), bytes 32 + 8k argument word k. The other
 * bytes are the library's. Every word below the id's count (at most seven) that the id's mask marks holds the
 * address of a NUL-terminated text while the callbacks run, and no other word does: a slot whose texts are not
 * exactly those is damaged, counted and never handed over. Mask bits at or beyond the count promise nothing. */
typedef struct ltrace_show_record {
    uint64_t ts_ns;     /* wall-clock time of the write */
    uint64_t seq;       /* position in its buffer */
    uint64_t id;
    uint16_t buffer;    /* index of the buffer: the name list first, then the -f files in order */
    uint8_t nwords;     /* words actually written (slots past it hold LTRACE_UNUSED_WORD) */
    uint8_t strmask;    /* bit k: word k is a text address */
    uint32_t pid;       /* writer */
    uint64_t words[LTRACE_MAX_WORDS];
} ltrace_show_record;

#ifdef __cplusplus
static_assert(sizeof(ltrace_show_record) == 88, "ltrace_show_record layout");
static_assert(offsetof(ltrace_show_record, id) == 16, "ltrace_show_record id at byte 16");
static_assert(offsetof(ltrace_show_record, words) == 32, "ltrace_show_record words at byte 32");
#else
_Static_assert(sizeof(ltrace_show_record) == 88, "ltrace_show_record layout");
_Static_assert(offsetof(ltrace_show_record, id) == 16, "ltrace_show_record id at byte 16");
_Static_assert(offsetof(ltrace_show_record, words) == 32, "ltrace_show_record words at byte 32");
#endif

/* 0: show the record; anything else (-1): skip it. */
typedef int (*ltrace_show_filter_cb)(const ltrace_show_record *rec);
/* Writes the record's text into out (at most size bytes with the NUL) and returns 0; returns -1, leaving out
 * alone, for an id it does not know. `ctx` is the buffer's name, or the path of a -f file as given. */
typedef int (*ltrace_show_decode_cb)(const ltrace_show_record *rec, void *ctx, char *out, int size);

/* The common options in getopt syntax ("f:i:n:t"), called before the caller parses its command line:
 *   -f <file>      a trace buffer file, read beside the named buffers (a copy taken off a card); up to 32;
 *   -i <location>  the line card (this node's buffers are shown for any well-formed location; without -i, this
 *                  node);
 *   -n <count>     only the last count records;
 *   -t             each line prefixed with the record's time.
 * Callers join "%s%s" with their own letters (common first). NULL when the common options cannot be had: the
 * caller then parses with its own letters alone. */
HOSTOS_API const char *ltrace_options(void);

/* The common options for a usage text: one line per option ("  -f FILE  ...\n"), in the order above. Never NULL. */
HOSTOS_API const char *ltrace_options_usage(void);

/* Reads the named buffers (NULL-terminated list; NULL or empty names none) and the -f files, merges their records
 * by time and prints one line per record through filter and decode to standard output. argv is parsed again,
 * with the common options and own_opts (bare letters, or the joined string), with a parser state of its own: the
 * caller's optind is left as it was. A record the decoder does not know is printed raw ("<buffer>: id 0x...
 * words"); one it decodes to nothing is not printed.
 *
 * A -f path is the user's own file, opened as given (relative to the current directory), read-only, without
 * blocking; it must be a regular file no larger than a trace buffer can be.
 *
 * Returns 0; EINVAL for bad options (more than 32 -f files included) or a missing decoder, before anything is
 * shown; ENOMEM out of memory (nothing printed). Otherwise every readable buffer is shown and the result is the
 * first failure: ENOENT a named buffer or file that does not exist; EPERM something other than a regular file in
 * its place; EFBIG a file larger than any trace buffer; EBADMSG a file that is not a trace buffer, or one cut short
 * (its whole slots are shown, and "ltrace_show: '<name>': cut short, N of M slots present" is said); another
 * errno when one cannot be read. A failed write of the output ends the show and wins over those: EIO, with
 * "ltrace_show: write error: <reason>". Slots that fail their checks are skipped and counted on standard error.
 * The library leaves SIGPIPE as it finds it: by default a program whose reader went away ends quietly. */
HOSTOS_API int ltrace_show(int argc, char *const argv[], const char *own_opts, ltrace_show_filter_cb filter,
                           ltrace_show_decode_cb decode, const char *const names[]);

/* POSIX getopt over the globals optind, optarg, optopt and opterr of <unistd.h>. Options end at the first
 * operand or at "--" (no permutation). Setting optind to 1 (or 0) starts a fresh parse, also in the middle of
 * an option cluster. */
HOSTOS_API int _getopt(int argc, char *const argv[], const char *optstring);

HOSTOS_END_DECLS

#endif
