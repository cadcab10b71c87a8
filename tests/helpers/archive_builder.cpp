// PKG archive writer for tests and the vandrel-pack tool.
#include "archive_builder.h"

#include <stdio.h>
#include <string.h>
#include <zlib.h>

#ifdef _WIN32
#include <windows.h>
#endif

static const size_t COOKIE_SIZE = 88;
static const size_t ENTRY_FIXED = 18;
static const size_t ENTRY_ALIGN = 16;

BYTES bytes_of(const std::string &text)
{
    return BYTES(text.begin(), text.end());
}

BYTES bytes_pattern(size_t length, uint32_t seed)
{
    BYTES out(length);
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
    uLongf size = compressBound((uLong)data.size());
    BYTES out(size);
    if (compress2(out.data(), &size, data.data(), (uLong)data.size(), level) != Z_OK)
        return BYTES();
    out.resize(size);
    return out;
}

void put_be32(BYTES &bytes, size_t position, uint32_t value)
{
    bytes[position] = (uint8_t)(value >> 24);
    bytes[position + 1] = (uint8_t)(value >> 16);
    bytes[position + 2] = (uint8_t)(value >> 8);
    bytes[position + 3] = (uint8_t)value;
}

static BYTES magic_with(uint8_t fourth)
{
    return BYTES{'J', 'O', 'V', fourth, 0x0B, 0x0A, 0x0B, 0x0E};
}

BYTES pkg_cookie_magic()
{
    return magic_with(0x0C);
}

BYTES pkg_sideload_signature()
{
    return magic_with(0x0D);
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
    return pkg_entry('o', option);
}

static uint32_t pick(int64_t override_value, uint32_t computed)
{
    return override_value == PKG_KEEP ? computed : (uint32_t)override_value;
}

static BYTES stored_form(const PKG_ENTRY_SPEC &entry, int level)
{
    BYTES stored = entry.compress ? zlib_compress(entry.data, level) : entry.data;
    if (entry.corrupt_stored_data && stored.size() > 8) {
        for (size_t i = stored.size() / 2; i < stored.size() / 2 + 4; i++)
            stored[i] ^= 0xA5;
    }
    if (entry.truncate_stored_data != PKG_KEEP && (size_t)entry.truncate_stored_data < stored.size())
        stored.resize((size_t)entry.truncate_stored_data);
    return stored;
}

static BYTES toc_entry_bytes(const PKG_ENTRY_SPEC &entry, uint32_t data_offset, uint32_t stored_length)
{
    size_t name_room = entry.omit_name_terminator ? entry.name.size() : entry.name.size() + 1;
    size_t length = ENTRY_FIXED + name_room;
    if (!entry.omit_name_terminator)
        length = (length + ENTRY_ALIGN - 1) / ENTRY_ALIGN * ENTRY_ALIGN;
    BYTES out(length, 0);
    put_be32(out, 0, pick(entry.entry_length, (uint32_t)length));
    put_be32(out, 4, pick(entry.data_offset, data_offset));
    put_be32(out, 8, pick(entry.stored_length, stored_length));
    put_be32(out, 12, pick(entry.data_length, (uint32_t)entry.data.size()));
    out[16] = (uint8_t)pick(entry.compressed_flag, entry.compress ? 1 : 0);
    out[17] = (uint8_t)entry.type_code;
    memcpy(out.data() + ENTRY_FIXED, entry.name.data(), entry.name.size());
    return out;
}

BYTES pkg_build(const PKG_SPEC &spec, PKG_LAYOUT *layout)
{
    PKG_LAYOUT local;
    PKG_LAYOUT &where = layout != nullptr ? *layout : local;
    where = PKG_LAYOUT();

    BYTES archive;
    BYTES toc;
    for (const PKG_ENTRY_SPEC &entry : spec.entries) {
        BYTES stored = stored_form(entry, spec.zlib_level);
        uint32_t data_offset = (uint32_t)archive.size();
        archive.insert(archive.end(), stored.begin(), stored.end());
        where.entry_offsets.push_back((uint32_t)toc.size());
        where.data_offsets.push_back(data_offset);
        where.stored_lengths.push_back((uint32_t)stored.size());
        BYTES raw = toc_entry_bytes(entry, data_offset, (uint32_t)stored.size());
        toc.insert(toc.end(), raw.begin(), raw.end());
    }
    where.toc_offset = (uint32_t)archive.size();
    where.toc_length = (uint32_t)toc.size();
    archive.insert(archive.end(), toc.begin(), toc.end());
    where.cookie_offset = (uint32_t)archive.size();

    BYTES cookie(COOKIE_SIZE, 0);
    BYTES magic = pkg_cookie_magic();
    memcpy(cookie.data(), magic.data(), magic.size());
    put_be32(cookie, 8, pick(spec.archive_length, (uint32_t)(archive.size() + COOKIE_SIZE)));
    put_be32(cookie, 12, pick(spec.toc_offset, where.toc_offset));
    put_be32(cookie, 16, pick(spec.toc_length, where.toc_length));
    put_be32(cookie, 20, spec.python_version);
    memcpy(cookie.data() + 24, spec.python_library_name.data(),
           spec.python_library_name.size() < 64 ? spec.python_library_name.size() : 64);
    archive.insert(archive.end(), cookie.begin(), cookie.end());
    return archive;
}

static FILE *open_utf8(const std::string &path, const char *mode)
{
#ifdef _WIN32
    wchar_t path_w[4096];
    wchar_t mode_w[8];
    if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, path_w, 4096) <= 0 ||
        MultiByteToWideChar(CP_UTF8, 0, mode, -1, mode_w, 8) <= 0)
        return nullptr;
    return _wfopen(path_w, mode_w);
#else
    return fopen(path.c_str(), mode);
#endif
}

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
    bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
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
    image.insert(image.end(), archive.begin(), archive.end());
    return file_write_all(output, image);
}

bool pkg_write_sideload(const std::string &launcher, const std::string &output, const std::string &pkg_path,
                        const BYTES &archive)
{
    BYTES image;
    if (!file_read_all(launcher, image))
        return false;
    BYTES signature = pkg_sideload_signature();
    image.insert(image.end(), signature.begin(), signature.end());
    if (!file_write_all(output, image))
        return false;
    return pkg_path.empty() || file_write_all(pkg_path, archive);
}
