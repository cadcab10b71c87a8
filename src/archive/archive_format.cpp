// Decoding and validating the cookie and the TOC held in memory.
#include <string.h>

#include "archive/archive_internal.h"
#include "launcher/messages.h"

// 'J' 'O' 'V' ? 0x0B 0x0A 0x0B 0x0E. The fourth byte is filled in at run time
// (volatile keeps the compiler from folding the finished pattern into code),
// so that a search of the launcher's own image finds neither magic.
static const unsigned char magic_template[COOKIE_MAGIC_LENGTH] = COOKIE_MAGIC_TEMPLATE;

static void magic_with_fourth_byte(unsigned char pattern[COOKIE_MAGIC_LENGTH], unsigned char fourth)
{
    volatile unsigned char *out = pattern;
    for (size_t i = 0; i < COOKIE_MAGIC_LENGTH; i++)
        out[i] = magic_template[i];
    out[COOKIE_MAGIC_FOURTH_BYTE_INDEX] = fourth;
}

void archive_cookie_magic(unsigned char pattern[COOKIE_MAGIC_LENGTH])
{
    magic_with_fourth_byte(pattern, COOKIE_MAGIC_FOURTH_BYTE);
}

void archive_sideload_signature(unsigned char pattern[COOKIE_MAGIC_LENGTH])
{
    magic_with_fourth_byte(pattern, SIDELOAD_SIGNATURE_FOURTH_BYTE);
}

static uint32_t read_be32(const unsigned char *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// Converts the big-endian integer at p to host order where it stands.
static uint32_t convert_be32_in_place(void *p)
{
    uint32_t value = read_be32((const unsigned char *)p);
    memcpy(p, &value, sizeof(value));
    return value;
}

void archive_cookie_decode(const unsigned char raw[COOKIE_LENGTH], ARCHIVE_COOKIE *cookie)
{
    memcpy(cookie, raw, COOKIE_LENGTH);
    cookie->archive_length = read_be32(raw + 8);
    cookie->toc_offset = read_be32(raw + 12);
    cookie->toc_length = read_be32(raw + 16);
    cookie->python_version = read_be32(raw + 20);
}

int archive_cookie_check(const ARCHIVE_COOKIE *cookie, uint64_t cookie_position, const char *path)
{
    if (cookie->archive_length < COOKIE_LENGTH || cookie->archive_length > cookie_position + COOKIE_LENGTH) {
        show_error("Malformed archive in %s: archive length %u does not fit in the file!\n", path,
                   cookie->archive_length);
        return -1;
    }
    uint64_t toc_end = (uint64_t)cookie->toc_offset + cookie->toc_length;
    if (toc_end > cookie->archive_length - COOKIE_LENGTH) {
        show_error("Malformed archive in %s: TOC (offset %u, length %u) lies outside the archive!\n", path,
                   cookie->toc_offset, cookie->toc_length);
        return -1;
    }
    return 0;
}

bool toc_code_is_extractable(char type_code)
{
    return type_code == TOC_CODE_BINARY || type_code == TOC_CODE_EXTENSION || type_code == TOC_CODE_ZIPFILE ||
           type_code == TOC_CODE_SYMLINK || type_code == TOC_CODE_DEPENDENCY;
}

// Checks the entry at `offset` of a TOC that is still big-endian, then converts
// its integers. `room` is the number of TOC bytes from the entry to the TOC's end.
static int toc_entry_prepare(const char *path, unsigned char *raw, uint32_t offset, uint32_t room, uint32_t data_limit)
{
    if (room < TOC_ENTRY_FIXED_LENGTH) {
        show_error("Malformed archive in %s: TOC entry at offset %u runs past the end of the TOC!\n", path, offset);
        return -1;
    }
    uint32_t entry_length = read_be32(raw);
    if (entry_length <= TOC_ENTRY_FIXED_LENGTH) {
        show_error("Malformed archive in %s: TOC entry at offset %u has invalid length %u!\n", path, offset,
                   entry_length);
        return -1;
    }
    if (entry_length > room) {
        show_error("Malformed archive in %s: TOC entry at offset %u runs past the end of the TOC!\n", path, offset);
        return -1;
    }
    const char *name = (const char *)raw + TOC_ENTRY_FIXED_LENGTH;
    if (memchr(name, 0, entry_length - TOC_ENTRY_FIXED_LENGTH) == NULL) {
        show_error("Malformed archive in %s: name of TOC entry at offset %u is not terminated!\n", path, offset);
        return -1;
    }
    for (int field = 0; field < 4; field++)
        convert_be32_in_place(raw + 4 * field);

    const TOC_ENTRY *entry = (const TOC_ENTRY *)raw;
    // A stored entry is read as data_length bytes, a compressed one as stored_length.
    uint32_t span = entry->compressed == 1 ? entry->stored_length : entry->data_length;
    if ((uint64_t)entry->data_offset + span > data_limit) {
        show_error("Malformed archive in %s: data of entry %s lies outside the archive!\n", path, name);
        return -1;
    }
    return 0;
}

int archive_toc_prepare(ARCHIVE *archive, uint32_t data_limit)
{
    unsigned char *toc = (unsigned char *)archive->toc;
    uint32_t toc_length = (uint32_t)((unsigned char *)archive->toc_end - toc);
    uint32_t offset = 0;
    while (offset < toc_length) {
        unsigned char *raw = toc + offset;
        if (toc_entry_prepare(archive->path, raw, offset, toc_length - offset, data_limit) < 0)
            return -1;
        TOC_ENTRY *entry = (TOC_ENTRY *)raw;
        if (toc_code_is_extractable(entry->type_code))
            archive->needs_extraction = 1;
        if (entry->type_code == TOC_CODE_SPLASH)
            archive->splash_entry = entry;
        offset += entry->entry_length;
    }
    return 0;
}
