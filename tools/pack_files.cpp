/*
 * Moves whole files between disk and memory in binary mode, reporting failure only through the
 * return value.
 */
#include "pack_files.h"

#include <stdio.h>

bool pack_read_file(const std::string &path, BYTES &out)
{
    FILE *file = fopen(path.c_str(), "rb");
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

bool pack_write_file(const std::string &path, const BYTES &bytes)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    // fwrite returns 0 for zero bytes, so an empty file must count as written.
    bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // Buffered bytes may fail only at fclose, so its result counts.
    return fclose(file) == 0 && ok;
}
