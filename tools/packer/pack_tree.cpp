/*
 * Walks a directory tree into a list of named files, and turns such a list into archive entries. A
 * walk starts in pack_tree_files, which hands one TREE_WALK down the recursion of walk_directory;
 * the helpers there decide, entry by entry, what is left out, what stops the walk and what is
 * recorded. The list reaches the caller only after the whole walk succeeded. File contents enter
 * the archive in a later step, pack_entries_add_files, which pack_tree_add chains to the walk.
 */
#include "pack_tree.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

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

const char pack_environment_marker[] = "pyvenv.cfg";

// One walk: its rules, the canonical directories open on the way down (a
// followed link back to one of them would never end), the files found.
struct TREE_WALK {
    // May be null, so each helper tests it before looking at a rule.
    const PACK_TREE_RULES *rules;
    std::string prefix;
    // A stack: walk_directory pushes on entry and pops after its loop. A failing walk returns
    // without popping, since the whole TREE_WALK is then dropped.
    std::vector<std::string> open_directories;
    std::vector<PACK_FILE> found;
};

static bool is_skipped(const std::string &canonical, const PACK_TREE_RULES *rules)
{
    if (rules == nullptr || rules->skipped == nullptr)
        return false;
    return std::any_of(rules->skipped->begin(), rules->skipped->end(),
                       [&](const std::string &s) { return pack_path_within(canonical, s); });
}

bool pack_tree_link_allowed(const std::string &path, const PACK_TREE_RULES &rules)
{
    if (rules.boundary.empty())
        return true;
    std::string target = pack_canonical(path);
    if (pack_path_within(target, rules.boundary) || rules.follow_links)
        return true;
    pack_warning("%s is a link to %s: it is left out (--follow-links takes it in)", path,
                 target + ", outside " + rules.boundary);
    return false;
}

// A link to a directory is walked only when it leads outside the boundary
// and links are followed; inside, its directory is walked where it lies.
static bool link_directory_walked(TREE_WALK &walk, const std::string &link, const std::string &target)
{
    const PACK_TREE_RULES *rules = walk.rules;
    if (rules == nullptr || rules->boundary.empty() || !rules->follow_links ||
        pack_path_within(target, rules->boundary))
        return false;
    // The test asks whether an open directory lies in the target, so links to ancestors are caught
    // as well as links to the directory itself. With /p open, a link to / is refused because /p
    // lies within /.
    for (const std::string &open : walk.open_directories)
        if (pack_path_within(open, target)) {
            pack_warning("%s is a link to %s, which holds it: it is left out", link, target);
            return false;
        }
    return true;
}

static bool is_environment(const TREE_WALK &walk, const fs::path &dir)
{
    std::error_code error;
    if (walk.rules == nullptr || !walk.rules->skip_environments ||
        !fs::exists(dir / pack_environment_marker, error))
        return false;
    if (walk.rules->environments != nullptr) {
        std::vector<std::string> &known = *walk.rules->environments;
        // The list belongs to the caller and may already hold this directory from an earlier walk,
        // so it is added once.
        if (std::find(known.begin(), known.end(), dir.u8string()) == known.end())
            known.push_back(dir.u8string());
        return true;
    }
    pack_warning("%s holds %s: a virtual environment is not packed as data; it is left out", dir.u8string(),
                 pack_environment_marker);
    return true;
}

static bool walk_add_file(TREE_WALK &walk, const fs::path &path, const std::string &relative)
{
    // `relative` is already joined with backslashes, so only the prefix needs converting: prefix
    // "static/img" and relative "a\b.png" give "static\img\a\b.png". The check below sees the full
    // name, so a bad prefix is refused here too.
    std::string name = walk.prefix.empty() ? relative : backslashed(walk.prefix) + "\\" + relative;
    if (!entry_path_is_safe(name.c_str()))
        return pack_error("%s: the name %s would be refused by the launcher (not one plain relative path "
                          "inside the application home: a device name, a trailing dot or blank, a colon...)",
                          path.u8string(), name);
    walk.found.push_back({name, path.u8string()});
    return true;
}

// A library's file that cannot be read would fail the pack later, nameless
// among thousands: say which one now.
static bool walk_file_readable(const TREE_WALK &walk, const fs::path &path)
{
    if (walk.rules == nullptr || !walk.rules->files_must_read)
        return true;
    FILE *file = pack_open_file(path.u8string(), "rb");
    if (file == nullptr)
        return pack_error("%s: cannot read the file: %s", path.u8string(), strerror(errno));
    fclose(file);
    return true;
}

static bool walk_directory(TREE_WALK &walk, const fs::path &dir, const std::string &canonical,
                           const std::string &relative)
{
    walk.open_directories.push_back(canonical);
    std::error_code error;
    fs::directory_iterator it(dir, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Kept apart from `error`, which belongs to the iteration: a failed query about one entry
        // must not end the loop as if the directory were unreadable.
        std::error_code ignored;
        fs::path path = it->path();
        std::string name = path.filename().u8string();
        std::string child_relative = relative.empty() ? name : relative + "\\" + name;
        // The parent is canonical already, so appending the name is enough for an entry that is no
        // link; only links are resolved again.
        std::string child_canonical = (fs::u8path(canonical) / fs::u8path(name)).u8string();
        bool link = it->is_symlink(ignored);
        if (link) {
            if (walk.rules != nullptr && !pack_tree_link_allowed(path.u8string(), *walk.rules))
                continue;
            child_canonical = pack_canonical(path.u8string());
        }
        // Tested after links are resolved, so a link into a skipped directory is skipped as well.
        if (is_skipped(child_canonical, walk.rules))
            continue;
        // This test and the one for regular files follow links, so a dangling link matches
        // neither.
        if (it->is_directory(ignored)) {
            if ((link && !link_directory_walked(walk, path.u8string(), child_canonical)) ||
                is_environment(walk, path))
                continue;
            if (!walk_directory(walk, path, child_canonical, child_relative))
                return false;
        } else if (it->is_regular_file(ignored)) {
            if (!walk_file_readable(walk, path) || !walk_add_file(walk, path, child_relative))
                return false;
        } else if (link && walk.rules != nullptr && walk.rules->files_must_read) {
            return pack_error("%s: a link to %s, which does not exist", path.u8string(),
                              fs::read_symlink(path, ignored).u8string());
        }
    }
    walk.open_directories.pop_back();
    // The loop ends both at the last entry and on a read failure; only `error` tells them apart.
    if (error)
        return pack_error("%s: cannot read the directory: %s", dir.u8string(), error.message());
    return true;
}

bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files,
                     const PACK_TREE_RULES *rules)
{
    std::error_code error;
    fs::path root = fs::u8path(dir);
    if (!fs::is_directory(root, error))
        return pack_error("%s: not a directory", dir);
    TREE_WALK walk;
    walk.rules = rules;
    walk.prefix = prefix;
    if (!walk_directory(walk, root, pack_canonical(dir), ""))
        return false;
    // Directory iteration has no defined order, so sorting makes the result repeatable. Only this
    // walk's files are sorted; those already in `files` keep their places in front.
    std::sort(walk.found.begin(), walk.found.end(),
              [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
    files.insert(files.end(), walk.found.begin(), walk.found.end());
    return true;
}

bool pack_entries_add_files(ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &files, bool compress,
                            PACK_PROGRESS *progress)
{
    // Each file is read whole into memory. On a failure, the entries added before it stay in
    // `spec`.
    for (const PACK_FILE &file : files) {
        BYTES data;
        if (!pack_read_file(file.path, data))
            return pack_error("%s: cannot read the file", file.path);
        if (progress != nullptr)
            pack_progress_add(*progress, data.size());
        spec.entries.push_back(pack_entry('b', file.name, data, compress));
    }
    return true;
}

bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress)
{
    // Splits at the first equals sign: "assets=static/img" gives directory "assets" and prefix
    // "static/img". Without one, substr(0, npos) takes the whole argument as the directory.
    size_t equals = argument.find('=');
    std::string dir = argument.substr(0, equals);
    std::string prefix = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    std::vector<PACK_FILE> files;
    return pack_tree_files(dir, prefix, files) && pack_entries_add_files(spec, files, compress, nullptr);
}
