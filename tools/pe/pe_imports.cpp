/*
 * Collects the DLL names from a PE image's import and delay-load tables. pe_imports_read opens the
 * image and runs read_table over each directory; name_at resolves a descriptor's name and add_name
 * drops repeats. An absent table counts as empty, while a malformed one makes the whole read fail.
 */
#include "pe_imports.h"

#include <algorithm>

#include "pe_format.h"

namespace {

const size_t import_descriptor_size = 20;
const size_t delay_descriptor_size = 32;
const size_t max_descriptors = 4096;
const size_t max_name = 512;

bool name_at(const PE_VIEW &pe, uint32_t rva, std::string *name)
{
    size_t offset;
    if (!pe_file_offset(pe, rva, 1, &offset))
        return false;
    size_t end = offset;
    while (end < pe.size && end - offset < max_name && pe.data[end] != 0)
        end++;
    // Refuses an empty name, and one whose terminator does not come within max_name characters or
    // before the end of the file.
    if (end >= pe.size || pe.data[end] != 0 || end == offset)
        return false;
    name->assign((const char *)pe.data + offset, end - offset);
    return true;
}

void add_name(PE_IMPORTS *imports, const std::string &name)
{
    // Spelling decides: "A.dll" and "a.dll" are both kept.
    if (std::find(imports->dll_names.begin(), imports->dll_names.end(), name) == imports->dll_names.end())
        imports->dll_names.push_back(name);
}

// Walks a table of descriptors, each `stride` bytes with the name's address
// at `name_field`, up to the all-zero one.
int read_table(const PE_VIEW &pe, uint32_t directory, size_t stride, size_t name_field, PE_IMPORTS *imports)
{
    uint32_t rva, size;
    if (!pe_directory(pe, directory, &rva, &size))
        return 0;
    size_t offset;
    if (!pe_file_offset(pe, rva, stride, &offset))
        return -1;
    for (size_t i = 0; i < max_descriptors; i++) {
        size_t descriptor = offset + i * stride;
        // pe_file_offset vouched only for the first descriptor, so each one is checked again.
        if (descriptor > pe.size || pe.size - descriptor < stride)
            return -1;
        if (std::all_of(pe.data + descriptor, pe.data + descriptor + stride, [](uint8_t b) { return b == 0; }))
            return 0;
        // Starts at 1 so that ordinary imports, for which the field is not read, count as holding
        // relative addresses.
        uint32_t name_address, attributes = 1;
        if (!pe_read32(pe, descriptor + name_field, &name_address))
            return -1;
        if (directory == PE_DIRECTORY_DELAY_IMPORT && !pe_read32(pe, descriptor, &attributes))
            return -1;
        // An old-style delay descriptor holds virtual addresses, not relative ones.
        if ((attributes & 1) == 0)
            name_address = (uint32_t)(name_address - pe.image_base);
        std::string name;
        if (!name_at(pe, name_address, &name))
            return -1;
        add_name(imports, name);
    }
    // Reached when max_descriptors entries went by without the all-zero one.
    return -1;
}

} // namespace

int pe_imports_read(const uint8_t *data, size_t size, PE_IMPORTS *imports)
{
    PE_VIEW pe;
    if (pe_view_open(data, size, &pe) < 0)
        return -1;
    // Set before the tables are read, so it is filled even when one of them then fails.
    imports->machine = pe.machine;
    imports->dll_names.clear();
    if (read_table(pe, PE_DIRECTORY_IMPORT, import_descriptor_size, 12, imports) < 0 ||
        read_table(pe, PE_DIRECTORY_DELAY_IMPORT, delay_descriptor_size, 4, imports) < 0)
        return -1;
    return 0;
}
