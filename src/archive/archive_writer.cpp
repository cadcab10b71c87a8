// Lays out a PKG archive from its entries with the records the reader uses:
// every field goes where the record puts it, big-endian.
#include "archive/archive_writer.h"

#include <stddef.h>
#include <string.h>

#include <zlib.h>

#include "archive/archive_internal.h"

// Builds a PKG archive as a byte vector in memory, and the executables that carry one or announce
// one beside them. Data blocks are appended while the TOC grows in a separate buffer, because each
// record needs the offset and stored size of its block; the cookie comes last, as it needs the
// final offsets of both. Records are sized and zeroed before integers are put into them, since the
// big-endian store neither grows the vector nor checks the position.
void archive_writer_put_be32(BYTES &bytes, size_t position, uint32_t value)
{
    bytes[position] = (uint8_t)(value >> 24);
    bytes[position + 1] = (uint8_t)(value >> 16);
    bytes[position + 2] = (uint8_t)(value >> 8);
    bytes[position + 3] = (uint8_t)value;
}

// An empty result can only mean failure, because even empty input compresses to a stream with a
// header and checksum.
BYTES archive_writer_compress(const BYTES &data, int level)
{
    uLongf size = compressBound((uLong)data.size());
    BYTES out(size);
    if (compress2(out.data(), &size, data.data(), (uLong)data.size(), level) != Z_OK)
        return BYTES();
    // compress2 has replaced the worst-case bound in size with the length it really wrote.
    out.resize(size);
    return out;
}

// The two patterns differ only in this byte, so a search for one cannot match the other.
static BYTES magic_with_fourth_byte(uint8_t fourth)
{
    BYTES magic = COOKIE_MAGIC_TEMPLATE;
    magic[COOKIE_MAGIC_FOURTH_BYTE_INDEX] = fourth;
    return magic;
}

BYTES archive_writer_cookie_magic(void)
{
    return magic_with_fourth_byte(COOKIE_MAGIC_FOURTH_BYTE);
}

BYTES archive_writer_sideload_signature(void)
{
    return magic_with_fourth_byte(SIDELOAD_SIGNATURE_FOURTH_BYTE);
}

// The entry's TOC record: fixed part, name, NUL, padding.
static BYTES toc_entry_bytes(const ARCHIVE_WRITER_ENTRY &entry, uint32_t data_offset, uint32_t stored_length)
{
    size_t length = TOC_ENTRY_FIXED_LENGTH + entry.name.size() + 1;
    // Rounds up to a multiple of 16: the name "a.dll" needs 18 + 5 + 1 = 24 bytes and gets 32,
    // while a 13-byte name needs exactly 32 and gets no padding.
    length = (length + ARCHIVE_WRITER_TOC_ALIGNMENT - 1) / ARCHIVE_WRITER_TOC_ALIGNMENT * ARCHIVE_WRITER_TOC_ALIGNMENT;
    BYTES out(length, 0);
    archive_writer_put_be32(out, offsetof(TOC_ENTRY, entry_length), (uint32_t)length);
    archive_writer_put_be32(out, offsetof(TOC_ENTRY, data_offset), data_offset);
    archive_writer_put_be32(out, offsetof(TOC_ENTRY, stored_length), stored_length);
    // The size after inflating; it equals stored_length when the entry is not compressed.
    archive_writer_put_be32(out, offsetof(TOC_ENTRY, data_length), (uint32_t)entry.data.size());
    out[offsetof(TOC_ENTRY, compressed)] = entry.compress ? 1 : 0;
    out[offsetof(TOC_ENTRY, type_code)] = (uint8_t)entry.type_code;
    // The terminating NUL and the padding are the zeros the vector was created with.
    memcpy(out.data() + offsetof(TOC_ENTRY, name), entry.name.data(), entry.name.size());
    return out;
}

static BYTES cookie_bytes(const ARCHIVE_WRITER_INPUT &input, const ARCHIVE_WRITER_LAYOUT &layout)
{
    BYTES cookie(COOKIE_LENGTH, 0);
    BYTES magic = archive_writer_cookie_magic();
    memcpy(cookie.data() + offsetof(ARCHIVE_COOKIE, magic), magic.data(), magic.size());
    // The length includes the cookie itself, as the reader subtracts it from the cookie's end to
    // find the archive's start.
    archive_writer_put_be32(cookie, offsetof(ARCHIVE_COOKIE, archive_length), layout.cookie_offset + COOKIE_LENGTH);
    archive_writer_put_be32(cookie, offsetof(ARCHIVE_COOKIE, toc_offset), layout.toc_offset);
    archive_writer_put_be32(cookie, offsetof(ARCHIVE_COOKIE, toc_length), layout.toc_length);
    archive_writer_put_be32(cookie, offsetof(ARCHIVE_COOKIE, python_version), input.python_version);
    size_t name_length = input.python_library_name.size() < PYTHON_LIBRARY_NAME_LENGTH
                             ? input.python_library_name.size()
                             : PYTHON_LIBRARY_NAME_LENGTH;
    memcpy(cookie.data() + offsetof(ARCHIVE_COOKIE, python_library_name), input.python_library_name.data(),
           name_length);
    return cookie;
}

// One uncompressed 10-byte entry named "a.dll" gives data at 0, the TOC at 10 with length 32, the
// cookie at 42 and 130 bytes in all. Without entries the TOC has length 0, which archive_open
// refuses.
BYTES archive_writer_build(const ARCHIVE_WRITER_INPUT &input, ARCHIVE_WRITER_LAYOUT *layout)
{
    ARCHIVE_WRITER_LAYOUT local;
    // Work goes straight into the caller's layout if there is one; it is reset first, so a reused
    // layout does not keep old offsets.
    ARCHIVE_WRITER_LAYOUT &where = layout != nullptr ? *layout : local;
    where = ARCHIVE_WRITER_LAYOUT();

    BYTES archive;
    BYTES toc;
    for (const ARCHIVE_WRITER_ENTRY &entry : input.entries) {
        BYTES stored = entry.compress ? archive_writer_compress(entry.data, input.zlib_level) : entry.data;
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
    // Needs toc_offset, toc_length and cookie_offset, so it has to follow the three assignments
    // above.
    BYTES cookie = cookie_bytes(input, where);
    archive.insert(archive.end(), cookie.begin(), cookie.end());
    return archive;
}

// Nothing in the archive needs adjusting, as its offsets are relative to its own start: behind a
// 1000-byte launcher the 130-byte archive has its cookie at 1042, and 1042 + 88 - 130 is 1000
// again.
BYTES archive_writer_executable(const BYTES &launcher, const BYTES &archive)
{
    BYTES image = launcher;
    image.insert(image.end(), archive.begin(), archive.end());
    return image;
}

BYTES archive_writer_sideload_executable(const BYTES &launcher)
{
    BYTES image = launcher;
    BYTES signature = archive_writer_sideload_signature();
    image.insert(image.end(), signature.begin(), signature.end());
    return image;
}
