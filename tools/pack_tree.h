// Whole directory trees as files of the application home.
#ifndef VDL_TOOLS_PACK_TREE_H
#define VDL_TOOLS_PACK_TREE_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "pack_progress.h"

// A file for the application home: its name there (backslashes) and its path
// on the build host.
struct PACK_FILE {
    std::string name;
    std::string path;
};

// Every regular file below `dir`, in name order, named PREFIX\RELATIVE (no
// prefix when `prefix` is empty); nothing at or below a path in `skipped`
// (absolute, normalised). False after a message naming the file when the
// directory cannot be read or a name would be refused by the launcher.
bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files,
                     const std::vector<std::string> *skipped = nullptr);

// --tree DIR[=PREFIX]: those files as entries of type 'b'.
bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress);

// The files as entries of type 'b', counted in `progress` when given.
bool pack_entries_add_files(ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &files, bool compress,
                            PACK_PROGRESS *progress);

#endif
