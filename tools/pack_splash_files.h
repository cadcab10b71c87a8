// A splash screen for vandrel-pack: its Tcl script and image, and the Tcl/Tk
// runtime it runs on as files of the application home.
#ifndef VDL_TOOLS_PACK_SPLASH_FILES_H
#define VDL_TOOLS_PACK_SPLASH_FILES_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "pack_tree.h"
#include "splash/splash_writer.h"

// --splash-screen SCRIPT[,IMAGE]: the Tcl script and the image it shows.
bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash);

// --tcltk DIR: the Tcl/Tk 8.6 runtime in DIR (bin\*.dll, lib\tcl8.6, lib\tk8.6,
// without demos, images, time zones and Tcl's message catalogues), each file a
// requirement of `splash`, named as the splash screen looks for it.
bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash);

// The same files as entries of type 'b' (for a one-file build).
bool pack_tcltk_add(ARCHIVE_WRITER_INPUT &spec, SPLASH_WRITER_INPUT &splash, const std::string &dir, bool compress);

#endif
