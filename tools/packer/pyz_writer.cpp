/*
 * Serialises Python modules and script sources into one byte archive: a fixed header, a table of
 * variable-length records, then the compressed streams. The records hold absolute offsets, so all
 * streams are compressed and the table measured before the first byte is written. Numbers are
 * stored big-endian.
 */
#include "pyz_writer.h"

#include <algorithm>

static const char pyz_magic[8] = {'V', 'D', 'L', 'P', 'Y', 'Z', 0, 2};
// 8 bytes of magic, 4 for the record count, 4 for the table size.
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

// Size of one table record: kind, name length, name, then offset and length
// of the code stream and of the source stream.
static size_t pyz_record_size(const PYZ_MODULE &module)
{
    // Must equal what pyz_build writes per record, or every data offset shifts. The name "os"
    // takes 1 + 2 + 2 + 16 = 21 bytes.
    return 1 + 2 + module.name.size() + 4 * 4;
}

static BYTES compressed(const BYTES &data)
{
    // An absent stream stays empty, so its length in the table is 0.
    return data.empty() ? BYTES() : archive_writer_compress(data, 9);
}

// Script sources after the modules: a script and a module may share a name.
static bool pyz_order(const PYZ_MODULE &a, const PYZ_MODULE &b)
{
    bool a_script = a.kind == PYZ_SCRIPT_SOURCE, b_script = b.kind == PYZ_SCRIPT_SOURCE;
    // When just one is a script, a sorts first exactly if b is that script.
    return a_script != b_script ? b_script : a.name < b.name;
}

BYTES pyz_build(std::vector<PYZ_MODULE> modules)
{
    // Sorting must precede compression, since codes and sources are matched to modules by index.
    std::sort(modules.begin(), modules.end(), pyz_order);
    std::vector<BYTES> codes, sources;
    size_t table_size = 0;
    for (const PYZ_MODULE &module : modules) {
        codes.push_back(compressed(module.code));
        sources.push_back(compressed(module.source));
        table_size += pyz_record_size(module);
    }

    BYTES pyz(pyz_magic, pyz_magic + sizeof(pyz_magic));
    append_be32(pyz, (uint32_t)modules.size());
    append_be32(pyz, (uint32_t)table_size);
    size_t data_offset = pyz_header_size + table_size;
    for (size_t i = 0; i < modules.size(); i++) {
        pyz.push_back(modules[i].kind);
        put_be16(pyz, (uint16_t)modules[i].name.size());
        pyz.insert(pyz.end(), modules[i].name.begin(), modules[i].name.end());
        // Offsets count from the start of the archive. With the single module "os", data starts at
        // 16 + 21 = 37; a code stream of 100 bytes puts the source at 137.
        for (const BYTES *stream : {&codes[i], &sources[i]}) {
            append_be32(pyz, (uint32_t)data_offset);
            append_be32(pyz, (uint32_t)stream->size());
            data_offset += stream->size();
        }
    }
    // Same order as the offsets were handed out: code, then source, module by module.
    for (size_t i = 0; i < modules.size(); i++) {
        pyz.insert(pyz.end(), codes[i].begin(), codes[i].end());
        pyz.insert(pyz.end(), sources[i].begin(), sources[i].end());
    }
    return pyz;
}
