// PKG archives for tests: well-formed ones written by the archive writer, and
// deliberately malformed ones through the override fields, which this layer
// applies to the writer's output.
#ifndef VDL_TESTS_ARCHIVE_BUILDER_H
#define VDL_TESTS_ARCHIVE_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"

// Value of an override field that leaves the computed value in place.
const int64_t PKG_KEEP = -1;

struct PKG_ENTRY_SPEC : ARCHIVE_WRITER_ENTRY {
    // Malformations, each written instead of the computed value.
    int64_t entry_length = PKG_KEEP;
    int64_t data_offset = PKG_KEEP;
    int64_t stored_length = PKG_KEEP;
    int64_t data_length = PKG_KEEP;
    int64_t compressed_flag = PKG_KEEP;
    bool omit_name_terminator = false;   // name fills the entry with no NUL and no padding
    int64_t truncate_stored_data = PKG_KEEP; // keep only this many bytes of the stored data
    bool corrupt_stored_data = false;   // flip bytes in the middle of the stored data
};

struct PKG_SPEC {
    std::vector<PKG_ENTRY_SPEC> entries;
    uint32_t python_version = 312;
    std::string python_library_name = "python312.dll"; // up to 64 bytes, written NUL-padded
    int zlib_level = 6;

    // Malformations of the cookie.
    int64_t archive_length = PKG_KEEP;
    int64_t toc_offset = PKG_KEEP;
    int64_t toc_length = PKG_KEEP;
};

typedef ARCHIVE_WRITER_LAYOUT PKG_LAYOUT;

// Entry constructors.
PKG_ENTRY_SPEC pkg_entry(char type_code, const std::string &name, const BYTES &data = BYTES(), bool compress = false);
PKG_ENTRY_SPEC pkg_entry_text(char type_code, const std::string &name, const std::string &text, bool compress = false);
PKG_ENTRY_SPEC pkg_option(const std::string &option);

// The archive's bytes (data blocks, TOC, cookie).
BYTES pkg_build(const PKG_SPEC &spec, PKG_LAYOUT *layout = nullptr);

BYTES bytes_of(const std::string &text);
BYTES bytes_pattern(size_t length, uint32_t seed); // deterministic, poorly compressible
BYTES zlib_compress(const BYTES &data, int level);
void put_be32(BYTES &bytes, size_t position, uint32_t value);

// The 8-byte cookie magic and side-load signature.
BYTES pkg_cookie_magic();
BYTES pkg_sideload_signature();

// Files; paths are UTF-8. Each returns false when the file cannot be read or written.
bool file_read_all(const std::string &path, BYTES &out);
bool file_write_all(const std::string &path, const BYTES &bytes);
bool file_append(const std::string &path, const BYTES &bytes);

// output = launcher followed by the archive.
bool pkg_write_executable(const std::string &launcher, const std::string &output, const BYTES &archive);
// output = launcher followed by the side-load signature; the archive goes to
// `pkg_path` (pass an empty path to write no .pkg file).
bool pkg_write_sideload(const std::string &launcher, const std::string &output, const std::string &pkg_path,
                        const BYTES &archive);

#endif
