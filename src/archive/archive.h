// PKG archive: opening an archive and walking its TOC, an entry's data in
// memory, the name rule for entries written below the home, and populating a
// one-file application's home. This is what other modules call; the format's
// remaining records and the module's parts are in archive/archive_internal.h.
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

#define COOKIE_MAGIC_LENGTH 8
#define PYTHON_LIBRARY_NAME_LENGTH 64

#pragma pack(push, 1)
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

// The side-load signature, assembled in the caller's buffer (the launcher
// keeps no finished copy in its image).
void archive_sideload_signature(unsigned char pattern[COOKIE_MAGIC_LENGTH]);
// Position of the last occurrence of `pattern` in `file`, or 0.
uint64_t file_find_magic(FILE *file, const unsigned char *pattern, size_t length);

// Reader.
ARCHIVE *archive_open(const char *path);
void archive_close(ARCHIVE **archive);
TOC_ENTRY *archive_next_entry(const ARCHIVE *archive, const TOC_ENTRY *entry);
TOC_ENTRY *archive_find_entry(const ARCHIVE *archive, const char *name);
// An entry's data, inflated when stored compressed; the caller frees it.
unsigned char *archive_extract_to_memory(const ARCHIVE *archive, const TOC_ENTRY *entry);

// True when an entry's relative path names one place inside the home: not
// empty, relative (no leading separator, no colon), and every component, split
// at either separator, neither empty nor ending in a dot or a blank (so no "."
// or "..") nor a reserved device name such as NUL or COM1.txt.
bool entry_path_is_safe(const char *relative_path);

#endif
