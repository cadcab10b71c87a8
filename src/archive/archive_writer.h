// Writing PKG archives on the build side: entries laid out as data blocks, a
// TOC and a cookie, with the reader's own records and constants, and the two
// forms of an executable that carries one (archive appended, or side-load
// signature). Portable C++ for the build host and for Windows; no I/O, no
// Windows header.
#ifndef VDL_ARCHIVE_WRITER_H
#define VDL_ARCHIVE_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive.h"

typedef std::vector<uint8_t> BYTES;

// TOC entries are padded with NUL bytes to a multiple of this length.
#define ARCHIVE_WRITER_TOC_ALIGNMENT 16

// One entry: its data as the reader hands it out, and whether to store it as
// a zlib stream.
struct ARCHIVE_WRITER_ENTRY {
    std::string name;
    char type_code = TOC_CODE_BINARY;
    BYTES data;
    bool compress = false;
};

struct ARCHIVE_WRITER_INPUT {
    std::vector<ARCHIVE_WRITER_ENTRY> entries; // in TOC order
    uint32_t python_version = 312;
    std::string python_library_name = "python312.dll"; // up to 64 bytes, written NUL-padded
    int zlib_level = 6;
};

// Where things ended up, relative to the archive's first byte.
struct ARCHIVE_WRITER_LAYOUT {
    uint32_t toc_offset = 0;
    uint32_t toc_length = 0;
    uint32_t cookie_offset = 0;
    std::vector<uint32_t> entry_offsets; // of each TOC entry, from the TOC's start
    std::vector<uint32_t> data_offsets;
    std::vector<uint32_t> stored_lengths;
};

// The archive's bytes: data blocks, TOC, cookie. `layout` may be null.
BYTES archive_writer_build(const ARCHIVE_WRITER_INPUT &input, ARCHIVE_WRITER_LAYOUT *layout);

// The executable of a build with its archive appended: launcher, then archive.
BYTES archive_writer_executable(const BYTES &launcher, const BYTES &archive);
// The executable of a side-load build: launcher, then the side-load signature;
// its archive goes unchanged into the .pkg file beside it.
BYTES archive_writer_sideload_executable(const BYTES &launcher);

// The 8-byte cookie magic and side-load signature.
BYTES archive_writer_cookie_magic(void);
BYTES archive_writer_sideload_signature(void);

// Pieces the build takes, for callers that lay bytes out themselves.
BYTES archive_writer_compress(const BYTES &data, int level); // zlib stream; empty on failure
void archive_writer_put_be32(BYTES &bytes, size_t position, uint32_t value);

#endif
