/*
 * Builds an archive of Python modules in memory: a header, a table with one record per module,
 * then the compressed streams in the same order. The streams are made first, because the table
 * ahead of them must state their offsets and lengths.
 */
#include "pyz_writer.h"

#include <algorithm>

static const char pyz_magic[8] = {'V', 'D', 'L', 'P', 'Y', 'Z', 0, 1};
static const size_t pyz_header_size = 16;

static void put_be16(BYTES &bytes, uint16_t value)
{
    bytes.push_back((uint8_t)(value >> 8));
    bytes.push_back((uint8_t)value);
}

static void append_be32(BYTES &bytes, uint32_t value)
{
    bytes.resize(bytes.size() + 4);
    archive_writer_put_be32(bytes, bytes.size() - 4, value);
}

// Size of one table record: flag, name length, name, data offset and length.
static size_t pyz_record_size(const PYZ_MODULE &module)
{
    return 1 + 2 + module.name.size() + 4 + 4;
}

BYTES pyz_build(std::vector<PYZ_MODULE> modules)
{
    // Sorting by name makes the order independent of the caller's; `modules` is a copy, so the
    // caller's list is untouched.
    std::sort(modules.begin(), modules.end(),
              [](const PYZ_MODULE &a, const PYZ_MODULE &b) { return a.name < b.name; });
    std::vector<BYTES> streams;
    size_t table_size = 0;
    for (const PYZ_MODULE &module : modules) {
        // A module without code keeps its record, with length 0.
        streams.push_back(module.code.empty() ? BYTES() : archive_writer_compress(module.code, 9));
        table_size += pyz_record_size(module);
    }

    BYTES pyz(pyz_magic, pyz_magic + sizeof(pyz_magic));
    append_be32(pyz, (uint32_t)modules.size());
    append_be32(pyz, (uint32_t)table_size);
    // Offsets count from the archive's start. A single module named "a" has a 12-byte record, so
    // its stream begins at 28.
    size_t data_offset = pyz_header_size + table_size;
    for (size_t i = 0; i < modules.size(); i++) {
        pyz.push_back(modules[i].kind);
        put_be16(pyz, (uint16_t)modules[i].name.size());
        pyz.insert(pyz.end(), modules[i].name.begin(), modules[i].name.end());
        append_be32(pyz, (uint32_t)data_offset);
        append_be32(pyz, (uint32_t)streams[i].size());
        data_offset += streams[i].size();
    }
    for (const BYTES &stream : streams)
        pyz.insert(pyz.end(), stream.begin(), stream.end());
    return pyz;
}
