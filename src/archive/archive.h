// PKG archive: on-disk format, reader and entry extraction.
//
// An archive is entry data blocks, then the TOC, then an 88-byte cookie whose
// last byte is the archive's last byte. Integers in cookie and TOC are
// big-endian 32-bit; the reader converts the TOC to host order in place.
// Nothing here includes a Windows header: the reader builds natively too.
#ifndef VDL_ARCHIVE_H
#define VDL_ARCHIVE_H

#include <stdint.h>
#include <stdio.h>

#include "platform/platform.h"

#define COOKIE_LENGTH 88
#define COOKIE_MAGIC_LENGTH 8
#define COOKIE_MAGIC_FOURTH_BYTE 0x0C
#define SIDELOAD_SIGNATURE_FOURTH_BYTE 0x0D
#define TOC_ENTRY_FIXED_LENGTH 18
#define PYTHON_LIBRARY_NAME_LENGTH 64

#pragma pack(push, 1)
struct ARCHIVE_COOKIE {
    unsigned char magic[COOKIE_MAGIC_LENGTH];
    uint32_t archive_length;
    uint32_t toc_offset;
    uint32_t toc_length;
    uint32_t python_version;
    char python_library_name[PYTHON_LIBRARY_NAME_LENGTH];
};

struct TOC_ENTRY {
    uint32_t entry_length;
    uint32_t data_offset;
    uint32_t stored_length;
    uint32_t data_length;
    uint8_t compressed;
    char type_code;
    char name[1]; // NUL-terminated, padded up to entry_length
};
#pragma pack(pop)

static_assert(sizeof(ARCHIVE_COOKIE) == COOKIE_LENGTH, "cookie layout");
static_assert(sizeof(TOC_ENTRY) == TOC_ENTRY_FIXED_LENGTH + 1, "TOC entry layout");

// TOC type codes.
#define TOC_CODE_BINARY 'b'
#define TOC_CODE_EXTENSION 'x'
#define TOC_CODE_ZIPFILE 'Z'
#define TOC_CODE_SYMLINK 'n'
#define TOC_CODE_DEPENDENCY 'd'
#define TOC_CODE_SPLASH 'l'
#define TOC_CODE_OPTION 'o'
#define TOC_CODE_SCRIPT 's'
#define TOC_CODE_MODULE 'm'
#define TOC_CODE_PACKAGE 'M'
#define TOC_CODE_PYZ 'z'

struct ARCHIVE {
    char path[VDL_PATH_MAX];
    uint64_t start_offset;
    TOC_ENTRY *toc;
    TOC_ENTRY *toc_end;
    uint8_t needs_extraction;
    TOC_ENTRY *splash_entry;
    uint32_t python_version;
    char python_library_name[PYTHON_LIBRARY_NAME_LENGTH];
};

// Magic patterns. The launcher keeps neither sequence in its image: both are
// assembled on demand in the caller's buffer.
void archive_cookie_magic(unsigned char pattern[COOKIE_MAGIC_LENGTH]);
void archive_sideload_signature(unsigned char pattern[COOKIE_MAGIC_LENGTH]);

// Byte-buffer steps of opening an archive (no I/O).
void archive_cookie_decode(const unsigned char raw[COOKIE_LENGTH], ARCHIVE_COOKIE *cookie);
int archive_cookie_check(const ARCHIVE_COOKIE *cookie, uint64_t cookie_position, const char *path);
int archive_toc_prepare(ARCHIVE *archive, uint32_t data_limit);
bool toc_code_is_extractable(char type_code);

// Reader.
uint64_t file_find_magic(FILE *file, const unsigned char *pattern, size_t length);
ARCHIVE *archive_open(const char *path);
void archive_close(ARCHIVE **archive);
TOC_ENTRY *archive_next_entry(const ARCHIVE *archive, const TOC_ENTRY *entry);
TOC_ENTRY *archive_find_entry(const ARCHIVE *archive, const char *name);

// Extraction.
unsigned char *archive_extract_to_memory(const ARCHIVE *archive, const TOC_ENTRY *entry);
int archive_extract_to_file(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *target_path);
int extract_copy_raw(FILE *archive_file, const TOC_ENTRY *entry, FILE *target);
int extract_inflate(FILE *archive_file, const TOC_ENTRY *entry, FILE *target, unsigned char *buffer);
int extract_symlink_entry(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *link_path);
int symlink_create(const char *link_target, const char *link_path);
bool symlink_unprivileged_flag_enabled(void);

// Populating a one-file application's home (Windows build only).
struct LAUNCHER_CONTEXT;
#define ARCHIVE_POOL_SIZE 20
// The dependency archives opened during one extraction pass.
struct ARCHIVE_POOL {
    ARCHIVE *archives[ARCHIVE_POOL_SIZE];
};
int populate_home(LAUNCHER_CONTEXT *context);
int dependency_reference_split(char *archive_name, char *path, const char *entry_name);
// One dependency entry being looked up: the pass's pool and the parts of the
// entry's name; `found` receives the file or archive that provides it.
struct DEPENDENCY_LOOKUP {
    const LAUNCHER_CONTEXT *context;
    ARCHIVE_POOL *pool;
    char archive_name[VDL_PATH_MAX];
    char relative_path[VDL_PATH_MAX];
    char found[VDL_PATH_MAX];
};
// Settles where a dependency entry's data comes from (a HOME_WRITE_RESOLVE):
// 0, or -1 after a message.
struct HOME_WRITE_SOURCE;
int dependency_resolve(void *state, const char *relative_path, HOME_WRITE_SOURCE *source);
void archive_pool_close(ARCHIVE_POOL *pool);
int path_format_exists(char *buffer, const char *format, ...);
int file_copy(const char *source, const char *destination);
// True when an entry's relative path names one place inside the home: not
// empty, relative (no leading separator, no colon), and every component, split
// at either separator, neither empty nor ending in a dot or a blank (so no "."
// or "..") nor a reserved device name such as NUL or COM1.txt.
bool entry_path_is_safe(const char *relative_path);
// True when a symbolic link at `link_relative_path` below the home, pointing
// at `link_target`, resolves strictly inside the home, ".." taken component
// by component from the link's own directory.
bool symlink_target_is_safe(const char *link_relative_path, const char *link_target);

// 64-bit positioning of run-time streams.
int file_seek64(FILE *file, uint64_t position);
int file_seek_end64(FILE *file, uint64_t *size);

#endif
