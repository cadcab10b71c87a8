/*
 * Walks a directory into a sorted list of archive names and host paths, then loads such a list
 * into archive entries. Listing and loading are separate steps, so a caller can filter the list or
 * use it without reading any contents; pack_tree_add simply chains the two.
 */
#include "pack_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "archive/archive.h"
#include "pack_files.h"
#include "pack_platform.h"

namespace fs = std::filesystem;

static std::string backslashed(std::string name)
{
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

static bool is_skipped(const fs::path &path, const std::vector<std::string> *skipped)
{
    if (skipped == nullptr)
        return false;
    // pack_path_within compares text, so the entry's path must first take the same absolute,
    // normalised form as the skipped ones.
    std::string absolute = pack_absolute(path.u8string());
    return std::any_of(skipped->begin(), skipped->end(),
                       [&](const std::string &s) { return pack_path_within(absolute, s); });
}

bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files,
                     const std::vector<std::string> *skipped)
{
    std::error_code error;
    fs::path root = fs::u8path(dir);
    if (!fs::is_directory(root, error))
        return pack_error("%s: not a directory", dir);
    std::vector<PACK_FILE> found;
    fs::recursive_directory_iterator it(root, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (is_skipped(it->path(), skipped)) {
            // Skipping the entry alone would still let the iterator descend into the directory.
            if (it->is_directory(error))
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(error))
            continue;
        // With prefix "assets/img", the file a/b.png below the root becomes assets\img\a\b.png.
        std::string relative = backslashed(it->path().lexically_relative(root).u8string());
        std::string name = prefix.empty() ? relative : backslashed(prefix) + "\\" + relative;
        if (!entry_path_is_safe(name.c_str()))
            return pack_error("%s: the name %s would be refused by the launcher (not one plain relative path "
                              "inside the application home: a device name, a trailing dot or blank, a colon...)",
                              it->path().u8string(), name);
        found.push_back({name, it->path().u8string()});
    }
    // A failed walk also ends the loop, so this check tells it from a completed one; nothing has
    // reached `files` yet.
    if (error)
        return pack_error("%s: cannot read the directory: %s", dir, error.message());
    // Directory iteration has no defined order, so sorting keeps the result repeatable. Only the
    // new files are sorted; those already in `files` stay in front.
    std::sort(found.begin(), found.end(), [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
    files.insert(files.end(), found.begin(), found.end());
    return true;
}

bool pack_entries_add_files(ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &files, bool compress,
                            PACK_PROGRESS *progress)
{
    for (const PACK_FILE &file : files) {
        BYTES data;
        // A failure here leaves the entries added so far in `spec`.
        if (!pack_read_file(file.path, data))
            return pack_error("%s: cannot read the file", file.path);
        // Progress counts the bytes as read, before any compression.
        if (progress != nullptr)
            pack_progress_add(*progress, data.size());
        spec.entries.push_back(pack_entry('b', file.name, data, compress));
    }
    return true;
}

bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress)
{
    // "data=assets" packs data under assets\, while "data" and "data=" both give an empty prefix.
    size_t equals = argument.find('=');
    std::string dir = argument.substr(0, equals);
    std::string prefix = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    std::vector<PACK_FILE> files;
    return pack_tree_files(dir, prefix, files) && pack_entries_add_files(spec, files, compress, nullptr);
}
