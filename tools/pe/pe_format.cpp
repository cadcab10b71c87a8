/*
 * Turns the raw bytes of a PE image into a PE_VIEW and looks things up through it. pe_view_open
 * comes first: it checks the signatures and fills in the offsets that pe_directory and
 * pe_file_offset then start from. Both fetch their values with pe_read32, which fails rather than
 * read past the end. The view only borrows the bytes, so they must outlive it.
 */
#include "pe_format.h"

#include <algorithm>

bool pe_read16(const PE_VIEW &pe, size_t offset, uint16_t *value)
{
    // Subtracting keeps the test right for huge offsets, where offset + 2 could wrap. In 10 bytes,
    // offset 8 passes and 9 fails.
    if (offset > pe.size || pe.size - offset < 2)
        return false;
    *value = (uint16_t)(pe.data[offset] | pe.data[offset + 1] << 8);
    return true;
}

bool pe_read32(const PE_VIEW &pe, size_t offset, uint32_t *value)
{
    if (offset > pe.size || pe.size - offset < 4)
        return false;
    *value = (uint32_t)pe.data[offset] | (uint32_t)pe.data[offset + 1] << 8 | (uint32_t)pe.data[offset + 2] << 16 |
             (uint32_t)pe.data[offset + 3] << 24;
    return true;
}

static bool read64(const PE_VIEW &pe, size_t offset, uint64_t *value)
{
    uint32_t low, high;
    if (!pe_read32(pe, offset, &low) || !pe_read32(pe, offset + 4, &high))
        return false;
    *value = (uint64_t)high << 32 | low;
    return true;
}

int pe_view_open(const uint8_t *data, size_t size, PE_VIEW *pe)
{
    *pe = PE_VIEW{data, size, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint32_t header, signature;
    uint16_t optional_size, magic;
    if (size < 64 || data[0] != 'M' || data[1] != 'Z' || !pe_read32(*pe, 0x3c, &header) ||
        !pe_read32(*pe, header, &signature) || signature != 0x00004550)
        return -1;
    pe->coff = (size_t)header + 4;
    pe->optional = pe->coff + 20;
    if (!pe_read16(*pe, pe->coff, &pe->machine) || !pe_read16(*pe, pe->coff + 2, &pe->section_count) ||
        !pe_read16(*pe, pe->coff + 16, &optional_size) || !pe_read16(*pe, pe->optional, &magic))
        return -1;
    pe->sections = pe->optional + optional_size;
    bool wide = magic == 0x20b;
    if (!wide && magic != 0x10b)
        return -1;
    uint32_t base32 = 0;
    // PE32+ (0x20b) has an 8-byte image base at 24, PE32 a 4-byte one at 28. The wider fields also
    // move the directories from 96 to 112.
    if (wide ? !read64(*pe, pe->optional + 24, &pe->image_base) : !pe_read32(*pe, pe->optional + 28, &base32))
        return -1;
    if (!wide)
        pe->image_base = base32;
    if (!pe_read32(*pe, pe->optional + 32, &pe->section_alignment) ||
        !pe_read32(*pe, pe->optional + 36, &pe->file_alignment))
        return -1;
    pe->directories = pe->optional + (wide ? 112 : 96);
    if (!pe_read32(*pe, pe->optional + (wide ? 108 : 92), &pe->directory_count))
        return -1;
    pe->directory_count = std::min<uint32_t>(pe->directory_count, 16);
    // From here on both tables are known to lie inside the file; pe_resources_write relies on this
    // when it edits the directories in place.
    if (pe->directories + (size_t)pe->directory_count * 8 > pe->sections ||
        pe->sections + (size_t)pe->section_count * PE_SECTION_HEADER_SIZE > size)
        return -1;
    return 0;
}

bool pe_directory(const PE_VIEW &pe, uint32_t index, uint32_t *rva, uint32_t *size)
{
    if (index >= pe.directory_count)
        return false;
    return pe_read32(pe, pe.directories + (size_t)index * 8, rva) &&
           pe_read32(pe, pe.directories + (size_t)index * 8 + 4, size) && *rva != 0;
}

bool pe_file_offset(const PE_VIEW &pe, uint32_t rva, size_t length, size_t *offset)
{
    for (uint16_t i = 0; i < pe.section_count; i++) {
        size_t header = pe.sections + (size_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t virtual_address, raw_size, raw_offset;
        if (!pe_read32(pe, header + 12, &virtual_address) || !pe_read32(pe, header + 16, &raw_size) ||
            !pe_read32(pe, header + 20, &raw_offset))
            return false;
        // With a section at 0x1000 whose raw data starts at 0x400, address 0x1010 gives offset
        // 0x410. An address past the raw data exists only in memory and has no offset.
        if (rva >= virtual_address && rva - virtual_address < raw_size) {
            uint64_t at = (uint64_t)raw_offset + (rva - virtual_address);
            if (raw_size - (rva - virtual_address) < length || at > pe.size || pe.size - at < length)
                return false;
            *offset = (size_t)at;
            return true;
        }
    }
    return false;
}
