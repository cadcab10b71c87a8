// vandrel-pack's project mode (a source directory in, an application out) and
// what its file-by-file mode shares with it: whole directory trees as data
// files, and a splash screen with the Tcl/Tk runtime it runs on.
#ifndef VDL_TOOLS_PACK_PROJECT_H
#define VDL_TOOLS_PACK_PROJECT_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "splash/splash_writer.h"

// A file for the application home: its name there (backslashes) and its path
// on the build host.
struct PACK_FILE {
    std::string name;
    std::string path;
};

// Whether the arguments ask for the project mode (they hold --project).
bool pack_project_requested(int argc, char **argv);

// The project mode: compiles, packs and writes; the process's exit status.
int pack_project_main(int argc, char **argv);

// Every regular file below `dir`, in name order, named PREFIX\RELATIVE (no
// prefix when `prefix` is empty). False after a message naming the file when
// the directory cannot be read or a name would be refused by the launcher.
bool pack_tree_files(const std::string &dir, const std::string &prefix, std::vector<PACK_FILE> &files);

// --tree DIR[=PREFIX]: those files as entries of type 'b'.
bool pack_tree_add(ARCHIVE_WRITER_INPUT &spec, const std::string &argument, bool compress);

// --splash-screen SCRIPT[,IMAGE]: the Tcl script and the image it shows.
bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash);

// --tcltk DIR: the Tcl/Tk 8.6 runtime in DIR (bin\*.dll, lib\tcl8.6, lib\tk8.6,
// without demos, images, time zones and Tcl's message catalogues), each file a
// requirement of `splash`, named as the splash screen looks for it.
bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash);

// The same files as entries of type 'b' (for a one-file build).
bool pack_tcltk_add(ARCHIVE_WRITER_INPUT &spec, SPLASH_WRITER_INPUT &splash, const std::string &dir, bool compress);

#endif
