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

// What a walk of a tree keeps out. Without rules, a link to a file is read as
// that file and a link to a directory is not entered, wherever they lead.
struct PACK_TREE_RULES {
    const std::vector<std::string> *skipped = nullptr; // canonical paths: nothing at or below them
    std::string boundary;  // canonical: a link leading outside it is left out, with a warning...
    bool follow_links = false; // ...unless this is set: then it is taken in, a directory walked
    bool skip_environments = false; // a directory holding pyvenv.cfg is left out, with a warning...
    std::vector<std::string> *environments = nullptr; // ...or, when given, noted here without one
    bool files_must_read = false; // a dangling link or an unreadable file stops the walk, named
};

// Every regular file below `dir`, in name order, named PREFIX\RELATIVE (no
// prefix when `prefix` is empty), kept within `rules` when given. False after
// a message naming the file when the directory cannot be read or a name would
// be refused by the launcher.
bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files,
                     const PACK_TREE_RULES *rules = nullptr);

// Whether the link at `path` may be taken in under `rules`: true when it
// leads inside the boundary or links are followed; false after a warning
// naming the link and its target.
bool pack_tree_link_allowed(const std::string &path, const PACK_TREE_RULES &rules);

// The name of the file that marks a directory as a virtual environment.
extern const char pack_environment_marker[];

// --tree DIR[=PREFIX]: those files as entries of type 'b'.
bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress);

// The files as entries of type 'b', counted in `progress` when given.
bool pack_entries_add_files(ARCHIVE_WRITER_INPUT &spec, const std::vector<PACK_FILE> &files, bool compress,
                            PACK_PROGRESS *progress);

#endif
