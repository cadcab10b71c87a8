// The archive module's own parts: the cookie and the fixed sizes of the
// format, the steps of opening an archive, extraction to files and links, and
// the one-file extraction pass with its dependency archives. Other modules use
// archive/archive.h. Nothing here includes a Windows header.
#ifndef VDL_ARCHIVE_INTERNAL_H
#define VDL_ARCHIVE_INTERNAL_H

#include <stdint.h>
#include <stdio.h>

#include "archive/archive.h"
#include "platform/platform.h"

#define COOKIE_LENGTH 88
#define COOKIE_MAGIC_FOURTH_BYTE 0x0C
#define SIDELOAD_SIGNATURE_FOURTH_BYTE 0x0D
#define TOC_ENTRY_FIXED_LENGTH 18
// Both magic patterns with the fourth byte left 0; the cookie magic has
// COOKIE_MAGIC_FOURTH_BYTE there, the side-load signature
// SIDELOAD_SIGNATURE_FOURTH_BYTE.
#define COOKIE_MAGIC_TEMPLATE {'J', 'O', 'V', 0x00, 0x0B, 0x0A, 0x0B, 0x0E}
#define COOKIE_MAGIC_FOURTH_BYTE_INDEX 3

// The cookie as it lies at the archive's end (integers big-endian there,
// host order once decoded).
#pragma pack(push, 1)
struct ARCHIVE_COOKIE {
    unsigned char magic[COOKIE_MAGIC_LENGTH];
    uint32_t archive_length;
    uint32_t toc_offset;
    uint32_t toc_length;
    uint32_t python_version;
    char python_library_name[PYTHON_LIBRARY_NAME_LENGTH];
};
#pragma pack(pop)

static_assert(sizeof(ARCHIVE_COOKIE) == COOKIE_LENGTH, "cookie layout");
static_assert(sizeof(TOC_ENTRY) == TOC_ENTRY_FIXED_LENGTH + 1, "TOC entry layout");

// The cookie magic, assembled like the side-load signature.
void archive_cookie_magic(unsigned char pattern[COOKIE_MAGIC_LENGTH]);

// Byte-buffer steps of opening an archive (no I/O).
void archive_cookie_decode(const unsigned char raw[COOKIE_LENGTH], ARCHIVE_COOKIE *cookie);
int archive_cookie_check(const ARCHIVE_COOKIE *cookie, uint64_t cookie_position, const char *path);
int archive_toc_prepare(ARCHIVE *archive, uint32_t data_limit);
bool toc_code_is_extractable(char type_code);

// Extraction.
int archive_extract_to_file(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *target_path);
int extract_copy_raw(FILE *archive_file, const TOC_ENTRY *entry, FILE *target);
int extract_inflate(FILE *archive_file, const TOC_ENTRY *entry, FILE *target, unsigned char *buffer);
int extract_symlink_entry(const ARCHIVE *archive, const TOC_ENTRY *entry, const char *link_path);
int symlink_create(const char *link_target, const char *link_path);
bool symlink_unprivileged_flag_enabled(void);

// Populating a one-file application's home (Windows build only).
#define ARCHIVE_POOL_SIZE 20
// The dependency archives opened during one extraction pass.
struct ARCHIVE_POOL {
    ARCHIVE *archives[ARCHIVE_POOL_SIZE];
};
int dependency_reference_split(char *archive_name, char *path, const char *entry_name);
// One dependency entry being looked up: the pass's pool and the parts of the
// entry's name; `found` receives the file or archive that provides it.
struct LAUNCHER_CONTEXT;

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
// True when a symbolic link at `link_relative_path` below the home, pointing
// at `link_target`, resolves strictly inside the home, ".." taken component
// by component from the link's own directory.
bool symlink_target_is_safe(const char *link_relative_path, const char *link_target);

// 64-bit positioning of run-time streams.
int file_seek64(FILE *file, uint64_t position);
int file_seek_end64(FILE *file, uint64_t *size);

#endif
