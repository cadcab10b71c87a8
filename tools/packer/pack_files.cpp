/*
 * Holds the file access, entry building and messages that the packing steps share. Failures come
 * back as false, and the caller decides whether to report them through pack_error.
 */
#include "pack_files.h"

#include "pack_platform.h"

#include <stdio.h>

bool pack_read_file(const std::string &path, BYTES &out)
{
    FILE *file = pack_open_file(path, "rb");
    if (file == nullptr)
        return false;
    out.clear();
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        out.insert(out.end(), chunk, chunk + got);
    // fread returns 0 both at the end and on an error; only ferror tells them apart.
    bool ok = !ferror(file);
    fclose(file);
    return ok;
}

bool pack_write_file(const std::string &path, const BYTES &bytes)
{
    FILE *file = pack_open_file(path, "wb");
    if (file == nullptr)
        return false;
    // fwrite returns 0 for a size of zero, so empty data counts as written without calling it.
    bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // fclose comes first so that the file is closed even after a failed write; it also flushes,
    // which can fail itself.
    return fclose(file) == 0 && ok;
}

ARCHIVE_WRITER_ENTRY pack_entry(char type_code, const std::string &name, const BYTES &data, bool compress)
{
    ARCHIVE_WRITER_ENTRY entry;
    entry.type_code = type_code;
    entry.name = name;
    entry.data = data;
    entry.compress = compress;
    return entry;
}

// `fmt` is a printf format, so a literal percent sign must be doubled; with a single %s, `b` is
// ignored.
bool pack_error(const char *fmt, const std::string &a, const std::string &b)
{
    fprintf(stderr, "vandrel-pack: ");
    fprintf(stderr, fmt, a.c_str(), b.c_str());
    fprintf(stderr, "\n");
    return false;
}

void pack_warning(const char *fmt, const std::string &a, const std::string &b)
{
    fprintf(stderr, "vandrel-pack: warning: ");
    fprintf(stderr, fmt, a.c_str(), b.c_str());
    fprintf(stderr, "\n");
}
