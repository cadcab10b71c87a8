// Test archives: the archive writer lays them out; the malformations of the
// spec records are applied to its output here.
#include "archive_builder.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/archive_internal.h"

// Builds archives in memory through the archive writer, then patches the finished bytes to make
// them malformed in the ways a spec asks for. Stored data is damaged before the writer runs; name
// terminators and header fields are changed afterwards, at positions taken from the layout the
// writer fills in. The file helpers at the end put the results on disk, alone or combined with a
// launcher image.
BYTES bytes_of(const std::string &text)
{
    return BYTES(text.begin(), text.end());
}

// A xorshift generator: equal seeds give equal bytes, and a shorter result is a prefix of a longer
// one. Seed 0 starts at x = 1, which becomes 0x42021 after the three shifts, so the first byte is
// 0x21.
BYTES bytes_pattern(size_t length, uint32_t seed)
{
    BYTES out(length);
    // The added 1 keeps seed 0 from starting at zero, a state xorshift cannot leave.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < length; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (uint8_t)x;
    }
    return out;
}

BYTES zlib_compress(const BYTES &data, int level)
{
    return archive_writer_compress(data, level);
}

void put_be32(BYTES &bytes, size_t position, uint32_t value)
{
    archive_writer_put_be32(bytes, position, value);
}

BYTES pkg_cookie_magic()
{
    return archive_writer_cookie_magic();
}

BYTES pkg_sideload_signature()
{
    return archive_writer_sideload_signature();
}

PKG_ENTRY_SPEC pkg_entry(char type_code, const std::string &name, const BYTES &data, bool compress)
{
    PKG_ENTRY_SPEC entry;
    entry.type_code = type_code;
    entry.name = name;
    entry.data = data;
    entry.compress = compress;
    return entry;
}

PKG_ENTRY_SPEC pkg_entry_text(char type_code, const std::string &name, const std::string &text, bool compress)
{
    return pkg_entry(type_code, name, bytes_of(text), compress);
}

PKG_ENTRY_SPEC pkg_option(const std::string &option)
{
    return pkg_entry(TOC_CODE_OPTION, option);
}

static bool stored_data_malformed(const PKG_ENTRY_SPEC &entry)
{
    return entry.corrupt_stored_data || entry.truncate_stored_data != PKG_KEEP;
}

// What the writer gets for an entry. Damaged stored data is prepared here and
// handed over as stored as is; the flag and data length are set afterwards.
static ARCHIVE_WRITER_ENTRY writer_entry(const PKG_ENTRY_SPEC &entry, int level)
{
    ARCHIVE_WRITER_ENTRY plain = entry;
    if (!stored_data_malformed(entry))
        return plain;
    BYTES stored = entry.compress ? archive_writer_compress(entry.data, level) : entry.data;
    // Four bytes from the middle on are flipped, for example 10 to 13 of 20. Data of 8 bytes or
    // fewer stays intact.
    if (entry.corrupt_stored_data && stored.size() > 8) {
        for (size_t i = stored.size() / 2; i < stored.size() / 2 + 4; i++)
            stored[i] ^= 0xA5;
    }
    // Truncation comes after the damage and can cut it off again. A length at or beyond the stored
    // size changes nothing.
    if (entry.truncate_stored_data != PKG_KEEP && (size_t)entry.truncate_stored_data < stored.size())
        stored.resize((size_t)entry.truncate_stored_data);
    // With compress off, the writer does not compress the damaged bytes a second time.
    plain.data = stored;
    plain.compress = false;
    return plain;
}

// PKG_KEEP leaves the writer's value in place; any other override is cut to its low 32 bits.
static void put_field(BYTES &bytes, size_t position, int64_t override_value)
{
    if (override_value != PKG_KEEP)
        put_be32(bytes, position, (uint32_t)override_value);
}

// Cuts the NUL and padding after the name of TOC entry `index`: the entry
// ends with its name, and what follows it moves up.
static void drop_name_terminator(BYTES &archive, PKG_LAYOUT &layout, size_t index, const std::string &name)
{
    size_t entry = layout.toc_offset + layout.entry_offsets[index];
    uint32_t length = (uint32_t)(TOC_ENTRY_FIXED_LENGTH + name.size());
    // The entry's end is the next entry's start, or the end of the table for the last one. With
    // this entry at 64, the next at 96 and a length of 22, 96 - 64 - 22 = 10 bytes are cut.
    uint32_t cut = (index + 1 < layout.entry_offsets.size() ? layout.entry_offsets[index + 1] : layout.toc_length) -
                   layout.entry_offsets[index] - length;
    archive.erase(archive.begin() + (ptrdiff_t)(entry + length), archive.begin() + (ptrdiff_t)(entry + length + cut));
    put_be32(archive, entry + offsetof(TOC_ENTRY, entry_length), length);
    // Later entries and the cookie have moved down by the cut, so their offsets must follow before
    // anything else is patched through the layout.
    for (size_t later = index + 1; later < layout.entry_offsets.size(); later++)
        layout.entry_offsets[later] -= cut;
    layout.toc_length -= cut;
    layout.cookie_offset -= cut;
    // The cookie has to be found at its new offset. Its two lengths are rewritten so that the
    // shortened archive still agrees with itself, apart from the missing terminator.
    put_be32(archive, layout.cookie_offset + offsetof(ARCHIVE_COOKIE, archive_length),
             layout.cookie_offset + COOKIE_LENGTH);
    put_be32(archive, layout.cookie_offset + offsetof(ARCHIVE_COOKIE, toc_length), layout.toc_length);
}

static void apply_entry_overrides(BYTES &archive, const PKG_LAYOUT &layout, size_t index, const PKG_ENTRY_SPEC &spec)
{
    size_t entry = layout.toc_offset + layout.entry_offsets[index];
    // The writer saw the damaged bytes as plain data, so its length and flag describe those. The
    // original size and compression choice are restored here, before the explicit overrides, which
    // therefore win.
    if (stored_data_malformed(spec)) {
        put_be32(archive, entry + offsetof(TOC_ENTRY, data_length), (uint32_t)spec.data.size());
        archive[entry + offsetof(TOC_ENTRY, compressed)] = spec.compress ? 1 : 0;
    }
    put_field(archive, entry + offsetof(TOC_ENTRY, entry_length), spec.entry_length);
    put_field(archive, entry + offsetof(TOC_ENTRY, data_offset), spec.data_offset);
    put_field(archive, entry + offsetof(TOC_ENTRY, stored_length), spec.stored_length);
    put_field(archive, entry + offsetof(TOC_ENTRY, data_length), spec.data_length);
    if (spec.compressed_flag != PKG_KEEP)
        archive[entry + offsetof(TOC_ENTRY, compressed)] = (uint8_t)spec.compressed_flag;
}

BYTES pkg_build(const PKG_SPEC &spec, PKG_LAYOUT *layout)
{
    PKG_LAYOUT local;
    // Callers that pass no layout still need one here, since all patching goes through it.
    PKG_LAYOUT &where = layout != nullptr ? *layout : local;

    ARCHIVE_WRITER_INPUT input;
    input.python_version = spec.python_version;
    input.python_library_name = spec.python_library_name;
    input.zlib_level = spec.zlib_level;
    for (const PKG_ENTRY_SPEC &entry : spec.entries)
        input.entries.push_back(writer_entry(entry, spec.zlib_level));
    BYTES archive = archive_writer_build(input, &where);

    // Terminators go first: this step moves bytes and rewrites entry and cookie lengths, which
    // would undo overrides applied earlier. Each pass relies on the offsets corrected by the one
    // before.
    for (size_t i = 0; i < spec.entries.size(); i++) {
        if (spec.entries[i].omit_name_terminator)
            drop_name_terminator(archive, where, i, spec.entries[i].name);
    }
    for (size_t i = 0; i < spec.entries.size(); i++)
        apply_entry_overrides(archive, where, i, spec.entries[i]);
    // Cookie overrides change the bytes but not the layout, which keeps telling the caller where
    // things really are.
    put_field(archive, where.cookie_offset + offsetof(ARCHIVE_COOKIE, archive_length), spec.archive_length);
    put_field(archive, where.cookie_offset + offsetof(ARCHIVE_COOKIE, toc_offset), spec.toc_offset);
    put_field(archive, where.cookie_offset + offsetof(ARCHIVE_COOKIE, toc_length), spec.toc_length);
    return archive;
}

static FILE *open_utf8(const std::string &path, const char *mode)
{
#ifdef _WIN32
    wchar_t path_w[4096];
    wchar_t mode_w[8];
    // The length -1 converts the terminating NUL too, so a path needing more than 4096 wide
    // characters with it fails and gives a null pointer.
    if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, path_w, 4096) <= 0 ||
        MultiByteToWideChar(CP_UTF8, 0, mode, -1, mode_w, 8) <= 0)
        return nullptr;
    return _wfopen(path_w, mode_w);
#else
    return fopen(path.c_str(), mode);
#endif
}

// A failed open leaves `out` untouched; a read error returns false with the bytes read so far in
// it.
bool file_read_all(const std::string &path, BYTES &out)
{
    FILE *file = open_utf8(path, "rb");
    if (file == nullptr)
        return false;
    out.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

static bool write_with_mode(const std::string &path, const BYTES &bytes, const char *mode)
{
    FILE *file = open_utf8(path, mode);
    if (file == nullptr)
        return false;
    // Empty input skips fwrite, which returns 0 for a zero size and would look like a failure.
    bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // fclose stands first so that the file is closed even after a failed write; its result also
    // reports buffered data that could not be flushed.
    return fclose(file) == 0 && ok;
}

bool file_write_all(const std::string &path, const BYTES &bytes)
{
    return write_with_mode(path, bytes, "wb");
}

bool file_append(const std::string &path, const BYTES &bytes)
{
    return write_with_mode(path, bytes, "ab");
}

bool pkg_write_executable(const std::string &launcher, const std::string &output, const BYTES &archive)
{
    BYTES image;
    if (!file_read_all(launcher, image))
        return false;
    // The launcher is fully in memory by now, so `output` may be the same path.
    return file_write_all(output, archive_writer_executable(image, archive));
}

bool pkg_write_sideload(const std::string &launcher, const std::string &output, const std::string &pkg_path,
                        const BYTES &archive)
{
    BYTES image;
    if (!file_read_all(launcher, image))
        return false;
    if (!file_write_all(output, archive_writer_sideload_executable(image)))
        return false;
    // An empty `pkg_path` writes the executable without its archive. If the archive write fails,
    // the executable stays on disk.
    return pkg_path.empty() || file_write_all(pkg_path, archive);
}
