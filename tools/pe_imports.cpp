/*
 * Lists the DLLs that a PE image names in its import and delay-import directories, working on the
 * file's bytes alone. pe_imports_read checks the headers and fills a PE_VIEW, which the other
 * functions use to find their way. read_table then runs once for each directory, turning relative
 * virtual addresses into file offsets through the section table and collecting names without
 * repeats. A missing directory counts as empty, while a damaged one fails the whole read; names
 * gathered before such a failure stay in the result.
 */
#include "pe_imports.h"

#include <algorithm>

namespace {

const uint32_t import_directory = 1;
const uint32_t delay_import_directory = 13;
const size_t import_descriptor_size = 20;
const size_t delay_descriptor_size = 32;
const size_t max_descriptors = 4096;
const size_t max_name = 512;

struct PE_VIEW {
    const uint8_t *data;
    size_t size;
    size_t sections;      // offset of the section table
    uint16_t section_count;
    uint64_t image_base;
    size_t directories;   // offset of the data directories
    uint32_t directory_count;
};

bool read16(const PE_VIEW &pe, size_t offset, uint16_t *value)
{
    // Testing the offset first keeps the subtraction from wrapping below zero; a test on offset +
    // 2 could itself overflow.
    if (offset > pe.size || pe.size - offset < 2)
        return false;
    *value = (uint16_t)(pe.data[offset] | pe.data[offset + 1] << 8);
    return true;
}

bool read32(const PE_VIEW &pe, size_t offset, uint32_t *value)
{
    if (offset > pe.size || pe.size - offset < 4)
        return false;
    *value = (uint32_t)pe.data[offset] | (uint32_t)pe.data[offset + 1] << 8 | (uint32_t)pe.data[offset + 2] << 16 |
             (uint32_t)pe.data[offset + 3] << 24;
    return true;
}

bool read64(const PE_VIEW &pe, size_t offset, uint64_t *value)
{
    uint32_t low, high;
    if (!read32(pe, offset, &low) || !read32(pe, offset + 4, &high))
        return false;
    *value = (uint64_t)high << 32 | low;
    return true;
}

// The file offset of a relative virtual address: inside a section's raw data.
bool file_offset_of(const PE_VIEW &pe, uint32_t rva, size_t *offset)
{
    for (uint16_t i = 0; i < pe.section_count; i++) {
        size_t header = pe.sections + (size_t)i * 40;
        uint32_t virtual_address, raw_size, raw_offset;
        if (!read32(pe, header + 12, &virtual_address) || !read32(pe, header + 16, &raw_size) ||
            !read32(pe, header + 20, &raw_offset))
            return false;
        // Only the part of a section backed by raw data has a file offset, so an address in its
        // zero-filled tail fails. With virtual address 0x2000, raw size 0x600 and raw offset
        // 0x400, address 0x2010 gives 0x410, and 0x2600 is refused.
        if (rva >= virtual_address && rva - virtual_address < raw_size) {
            uint64_t at = (uint64_t)raw_offset + (rva - virtual_address);
            if (at >= pe.size)
                return false;
            *offset = (size_t)at;
            return true;
        }
    }
    return false;
}

bool name_at(const PE_VIEW &pe, uint32_t rva, std::string *name)
{
    size_t offset;
    if (!file_offset_of(pe, rva, &offset))
        return false;
    size_t end = offset;
    // Stops at the terminator, the file's end or 512 characters. The test below then accepts only
    // a non-empty name that has its terminator, so 512 characters pass and 513 do not.
    while (end < pe.size && end - offset < max_name && pe.data[end] != 0)
        end++;
    if (end >= pe.size || pe.data[end] != 0 || end == offset)
        return false;
    name->assign((const char *)pe.data + offset, end - offset);
    return true;
}

bool directory_of(const PE_VIEW &pe, uint32_t index, uint32_t *rva, uint32_t *size)
{
    if (index >= pe.directory_count)
        return false;
    // A zero address marks a directory the image does not have, which read_table treats as nothing
    // to list.
    return read32(pe, pe.directories + (size_t)index * 8, rva) &&
           read32(pe, pe.directories + (size_t)index * 8 + 4, size) && *rva != 0;
}

void add_name(PE_IMPORTS *imports, const std::string &name)
{
    // The comparison is by exact bytes, so spellings that differ in case are kept apart. Names
    // stay in the order first met.
    if (std::find(imports->dll_names.begin(), imports->dll_names.end(), name) == imports->dll_names.end())
        imports->dll_names.push_back(name);
}

// Walks a table of descriptors, each `stride` bytes with the name's address
// at `name_field`, up to the all-zero one.
int read_table(const PE_VIEW &pe, uint32_t directory, size_t stride, size_t name_field, PE_IMPORTS *imports)
{
    uint32_t rva, size;
    if (!directory_of(pe, directory, &rva, &size))
        return 0;
    size_t offset;
    if (!file_offset_of(pe, rva, &offset))
        return -1;
    for (size_t i = 0; i < max_descriptors; i++) {
        size_t descriptor = offset + i * stride;
        if (descriptor > pe.size || pe.size - descriptor < stride)
            return -1;
        if (std::all_of(pe.data + descriptor, pe.data + descriptor + stride, [](uint8_t b) { return b == 0; }))
            return 0;
        // Starting at 1 makes ordinary import descriptors count as relative; only a delay
        // descriptor loads its own attributes. With bit 0 clear and image base 0x400000, a name
        // address of 0x405000 becomes 0x5000.
        uint32_t name_address, attributes = 1;
        if (!read32(pe, descriptor + name_field, &name_address))
            return -1;
        if (directory == delay_import_directory && !read32(pe, descriptor, &attributes))
            return -1;
        // An old-style delay descriptor holds virtual addresses, not relative ones.
        if ((attributes & 1) == 0)
            name_address = (uint32_t)(name_address - pe.image_base);
        std::string name;
        if (!name_at(pe, name_address, &name))
            return -1;
        add_name(imports, name);
    }
    // No all-zero descriptor within the limit, so the table is taken as damaged.
    return -1;
}

} // namespace

int pe_imports_read(const uint8_t *data, size_t size, PE_IMPORTS *imports)
{
    PE_VIEW pe = {data, size, 0, 0, 0, 0, 0};
    uint32_t header, signature;
    uint16_t optional_size, magic;
    // The size test must come first, since it covers the two direct byte reads and the header
    // offset at 0x3c.
    if (size < 64 || data[0] != 'M' || data[1] != 'Z' || !read32(pe, 0x3c, &header) ||
        !read32(pe, header, &signature) || signature != 0x00004550 || !read16(pe, (size_t)header + 4, &imports->machine) ||
        !read16(pe, (size_t)header + 6, &pe.section_count) || !read16(pe, (size_t)header + 20, &optional_size) ||
        !read16(pe, (size_t)header + 24, &magic))
        return -1;
    // The signature takes 4 bytes and the file header 20. The section table follows the optional
    // header, whose length the file states itself.
    size_t optional = (size_t)header + 24;
    pe.sections = optional + optional_size;
    // The 64-bit format has a wider image base and wider stack and heap sizes, which moves the
    // directories from 96 to 112.
    bool wide = magic == 0x20b;
    if (!wide && magic != 0x10b)
        return -1;
    uint32_t base32 = 0;
    if (wide ? !read64(pe, optional + 24, &pe.image_base) : !read32(pe, optional + 28, &base32))
        return -1;
    if (!wide)
        pe.image_base = base32;
    pe.directories = optional + (wide ? 112 : 96);
    if (!read32(pe, optional + (wide ? 108 : 92), &pe.directory_count) ||
        pe.directories + (size_t)std::min<uint32_t>(pe.directory_count, 16) * 8 > optional + optional_size)
        return -1;
    // Keeps directory_of within the entries just checked against the optional header. An image
    // with only 2 directories thus has no delay imports, and that is no error.
    pe.directory_count = std::min<uint32_t>(pe.directory_count, 16);
    imports->dll_names.clear();
    if (read_table(pe, import_directory, import_descriptor_size, 12, imports) < 0 ||
        read_table(pe, delay_import_directory, delay_descriptor_size, 4, imports) < 0)
        return -1;
    return 0;
}
