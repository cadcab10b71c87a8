/*
 * Reads the resource tree of a PE image into a flat list, and writes such a list back as a new
 * section at the end of the image. Reading descends with read_level through type, name and
 * language; writing lays the tree out with tree_build, then patches the headers to point at it.
 * The old resource bytes stay in the file, but the directory no longer refers to them. The list
 * given to pe_resources_write is therefore the full set: resources to be kept must be read first
 * and passed along.
 */
#include "pe_resources.h"

#include <string.h>

#include <algorithm>
#include <map>

#include "pe_format.h"

namespace {

// The top bit of an entry's second field marks a subdirectory; in the first field it marks a name
// given by string, which read_level refuses.
const uint32_t subdirectory_flag = 0x80000000u;
const size_t directory_size = 16;
const size_t entry_size = 8;
const size_t data_entry_size = 16;
const size_t max_resources = 65536;
const uint32_t section_characteristics = 0x40000040u; // initialized data, readable
const char section_name[8] = {'.', 'r', 's', 'r', 'c', '2', 0, 0};

// ---- Reading ----

struct TREE_READER {
    const PE_VIEW &pe;
    size_t base; // file offset of the tree's root
    std::vector<PE_RESOURCE> *resources;
};

// Reads one directory and, through recursion, those below it. `offset` counts from the tree's
// root; `path` is shared by all levels and collects the ids on the way down, and each leaf adds a
// copy of it to the list. On -1 the list may hold the resources read so far.
int read_level(TREE_READER &reader, size_t offset, int level, PE_RESOURCE &path)
{
    uint16_t named, numbered;
    size_t at = reader.base + offset;
    if (!pe_read16(reader.pe, at + 12, &named) || !pe_read16(reader.pe, at + 14, &numbered))
        return -1;
    if (named != 0)
        return -1; // names by string are not used by the launcher
    for (uint16_t i = 0; i < numbered; i++) {
        uint32_t id, target;
        size_t entry = at + directory_size + (size_t)i * entry_size;
        if (!pe_read32(reader.pe, entry, &id) || !pe_read32(reader.pe, entry + 4, &target) ||
            (id & subdirectory_flag) != 0)
            return -1;
        bool subdirectory = (target & subdirectory_flag) != 0;
        // Levels 0 and 1 must hold subdirectories and level 2 data. This also limits the recursion
        // to three levels when directories point back at each other.
        if (subdirectory != (level < 2))
            return -1;
        if (level == 0)
            path.type = id;
        else if (level == 1)
            path.name = id;
        else
            path.language = (uint16_t)id;
        if (subdirectory) {
            if (read_level(reader, target & ~subdirectory_flag, level + 1, path) < 0)
                return -1;
            continue;
        }
        uint32_t rva, size, codepage;
        size_t data_entry = reader.base + target, data;
        // The limit bounds the total, since several entries may point to the same directory.
        // Unlike the offsets in the tree, the data's address is relative to the image, so it goes
        // through pe_file_offset.
        if (reader.resources->size() >= max_resources || !pe_read32(reader.pe, data_entry, &rva) ||
            !pe_read32(reader.pe, data_entry + 4, &size) || !pe_read32(reader.pe, data_entry + 8, &codepage) ||
            !pe_file_offset(reader.pe, rva, size, &data))
            return -1;
        path.codepage = codepage;
        path.data.assign(reader.pe.data + data, reader.pe.data + data + size);
        reader.resources->push_back(path);
    }
    return 0;
}

// ---- Writing ----

void put16(BYTES &out, size_t at, uint32_t value)
{
    out[at] = (uint8_t)value;
    out[at + 1] = (uint8_t)(value >> 8);
}

void put32(BYTES &out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[at + (size_t)i] = (uint8_t)(value >> (8 * i));
}

size_t align_up(size_t value, size_t alignment)
{
    // Rounds up to a multiple: 13 with alignment 8 gives 20 / 8 * 8 = 16. Zero means no alignment
    // and avoids a division by zero.
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// type -> name -> language -> index in the resources
typedef std::map<uint32_t, std::map<uint32_t, std::map<uint16_t, size_t>>> TREE;

void directory_put(BYTES &out, size_t at, size_t count)
{
    // Offset 14 counts the entries with numeric ids. The other header fields keep the zeros that
    // `out` was created with.
    put16(out, at + 14, (uint32_t)count);
}

// The tree's bytes for a section at `rva`: directories, data entries, data.
BYTES tree_build(const std::vector<PE_RESOURCE> &resources, uint32_t rva)
{
    TREE tree;
    // The maps sort the ids in ascending order, as the format wants them. Of two resources with
    // the same type, name and language the later one wins, and the other takes no space.
    for (size_t i = 0; i < resources.size(); i++)
        tree[resources[i].type][resources[i].name][resources[i].language] = i;
    size_t names = 0, leaves = 0;
    for (const auto &type : tree) {
        names += type.second.size();
        for (const auto &name : type.second)
            leaves += name.second.size();
    }
    // First the sizes are added up, so that each part's start is known before anything is written.
    // A single resource gives type_dirs 24, name_dirs 48, data_entries 72 and data_start 88; with
    // 5 bytes of data the end is 96.
    size_t type_dirs = directory_size + tree.size() * entry_size;
    size_t name_dirs = type_dirs + tree.size() * directory_size + names * entry_size;
    size_t data_entries = name_dirs + names * directory_size + leaves * entry_size;
    size_t data_start = align_up(data_entries + leaves * data_entry_size, 8);
    size_t end = data_start;
    for (const auto &type : tree)
        for (const auto &name : type.second)
            for (const auto &language : name.second)
                end = align_up(end + resources[language.second].data.size(), 8);
    BYTES out(end, 0);

    directory_put(out, 0, tree.size());
    // Each cursor moves through its own region in the same map order as the sizes above were added
    // up. A change to one pass needs the same change in the other, or the regions overlap.
    size_t type_entry = directory_size, type_dir = type_dirs, name_dir = name_dirs;
    size_t leaf = data_entries, data = data_start;
    for (const auto &type : tree) {
        put32(out, type_entry, type.first);
        put32(out, type_entry + 4, (uint32_t)type_dir | subdirectory_flag);
        type_entry += entry_size;
        directory_put(out, type_dir, type.second.size());
        size_t name_entry = type_dir + directory_size;
        type_dir += directory_size + type.second.size() * entry_size;
        for (const auto &name : type.second) {
            put32(out, name_entry, name.first);
            put32(out, name_entry + 4, (uint32_t)name_dir | subdirectory_flag);
            name_entry += entry_size;
            directory_put(out, name_dir, name.second.size());
            size_t language_entry = name_dir + directory_size;
            name_dir += directory_size + name.second.size() * entry_size;
            for (const auto &language : name.second) {
                const PE_RESOURCE &resource = resources[language.second];
                put32(out, language_entry, language.first);
                put32(out, language_entry + 4, (uint32_t)leaf);
                language_entry += entry_size;
                // Directory entries hold offsets from the tree's root, but a data entry holds an
                // address relative to the image. That is why the section's address must be known
                // before the tree is built.
                put32(out, leaf, rva + (uint32_t)data);
                put32(out, leaf + 4, (uint32_t)resource.data.size());
                put32(out, leaf + 8, resource.codepage);
                leaf += data_entry_size;
                std::copy(resource.data.begin(), resource.data.end(), out.begin() + (long)data);
                data = align_up(data + resource.data.size(), 8);
            }
        }
    }
    return out;
}

// The PE checksum (taken with its own field zero): 16-bit words summed with
// the carry folded in, plus the length.
uint32_t image_checksum(const BYTES &image)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < image.size(); i += 2) {
        // An odd last byte counts as the low half of a word. Folding example: 0xFFFF + 2 =
        // 0x10001, which becomes 1 + 1 = 2.
        sum += image[i] | (i + 1 < image.size() ? image[i + 1] << 8 : 0);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + image.size());
}

} // namespace

int pe_resources_read(const BYTES &image, std::vector<PE_RESOURCE> *resources)
{
    PE_VIEW pe;
    resources->clear();
    if (pe_view_open(image.data(), image.size(), &pe) < 0)
        return -1;
    uint32_t rva, size;
    // An image without resources is no error: the result is 0 with an empty list.
    if (!pe_directory(pe, PE_DIRECTORY_RESOURCE, &rva, &size))
        return 0;
    size_t base;
    if (!pe_file_offset(pe, rva, directory_size, &base))
        return -1;
    TREE_READER reader = {pe, base, resources};
    PE_RESOURCE path;
    return read_level(reader, 0, 0, path);
}

// `out` must be a different object from `image`: `pe` keeps pointing into `image` and is still
// read after `out` has been resized.
int pe_resources_write(const BYTES &image, const std::vector<PE_RESOURCE> &resources, BYTES *out)
{
    PE_VIEW pe;
    if (pe_view_open(image.data(), image.size(), &pe) < 0)
        return -1;
    uint32_t headers_size, first_raw = UINT32_MAX;
    uint64_t image_end = 0;
    if (!pe_read32(pe, pe.optional + 60, &headers_size))
        return -1;
    for (uint16_t i = 0; i < pe.section_count; i++) {
        size_t header = pe.sections + (size_t)i * PE_SECTION_HEADER_SIZE;
        uint32_t virtual_size, virtual_address, raw_size, raw_offset;
        // The results need no check, because pe_view_open has already made sure that the whole
        // section table lies in the file.
        pe_read32(pe, header + 8, &virtual_size);
        pe_read32(pe, header + 12, &virtual_address);
        pe_read32(pe, header + 16, &raw_size);
        pe_read32(pe, header + 20, &raw_offset);
        // The larger of the two sizes counts, so that the new section's address lies beyond every
        // existing one.
        image_end = std::max<uint64_t>(image_end, (uint64_t)virtual_address + std::max(virtual_size, raw_size));
        // A section without raw data says nothing about where file data begins; its offset, often
        // 0, would wrongly leave no room for a header.
        if (raw_size != 0)
            first_raw = std::min(first_raw, raw_offset);
    }
    size_t new_header = pe.sections + (size_t)pe.section_count * PE_SECTION_HEADER_SIZE;
    // The new header must fit between the table and the first section's data, as nothing is moved.
    // With the table at 392 and three sections it takes bytes 512 to 551, which fits into headers
    // of 1024 bytes.
    if (new_header + PE_SECTION_HEADER_SIZE > std::min<uint64_t>(headers_size, first_raw) ||
        pe.section_alignment == 0 || pe.file_alignment == 0 || pe.directory_count <= PE_DIRECTORY_RESOURCE)
        return -1;
    uint32_t rva = (uint32_t)align_up((size_t)image_end, pe.section_alignment);
    BYTES tree = tree_build(resources, rva);
    // Counted from the file's full size, so bytes after the last section are kept: a size of
    // 0x1A10 with alignment 0x200 puts the new section at 0x1C00.
    size_t raw_offset = align_up(image.size(), pe.file_alignment);
    size_t raw_size = align_up(tree.size(), pe.file_alignment);

    *out = image;
    out->resize(raw_offset, 0);
    out->insert(out->end(), tree.begin(), tree.end());
    out->resize(raw_offset + raw_size, 0);
    memcpy(out->data() + new_header, section_name, sizeof(section_name));
    // The size in memory is the tree's exact length, while the raw size at offset 16 includes the
    // padding.
    put32(*out, new_header + 8, (uint32_t)tree.size());
    put32(*out, new_header + 12, rva);
    put32(*out, new_header + 16, (uint32_t)raw_size);
    put32(*out, new_header + 20, (uint32_t)raw_offset);
    memset(out->data() + new_header + 24, 0, 12);
    put32(*out, new_header + 36, section_characteristics);
    put16(*out, pe.coff + 2, pe.section_count + 1u);
    uint32_t initialized;
    pe_read32(pe, pe.optional + 8, &initialized);
    put32(*out, pe.optional + 8, initialized + (uint32_t)raw_size);
    // The image's size in memory now ends with the new section, rounded up to the section
    // alignment.
    put32(*out, pe.optional + 56, (uint32_t)align_up(rva + tree.size(), pe.section_alignment));
    put32(*out, pe.directories + PE_DIRECTORY_RESOURCE * 8, rva);
    put32(*out, pe.directories + PE_DIRECTORY_RESOURCE * 8 + 4, (uint32_t)tree.size());
    const uint32_t security_directory = 4; // a signature no longer matches the changed image
    if (pe.directory_count > security_directory) {
        put32(*out, pe.directories + security_directory * 8, 0);
        put32(*out, pe.directories + security_directory * 8 + 4, 0);
    }
    // The checksum comes last, over the finished bytes and with its own field zeroed; an edit
    // after this point would make it stale.
    put32(*out, pe.optional + 64, 0);
    put32(*out, pe.optional + 64, image_checksum(*out));
    return 0;
}
