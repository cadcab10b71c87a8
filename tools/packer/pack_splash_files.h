// A splash screen for vandrel-pack: its Tcl script and image, and the Tcl/Tk
// runtime it runs on as files of the application home.
#ifndef VDL_TOOLS_PACK_SPLASH_FILES_H
#define VDL_TOOLS_PACK_SPLASH_FILES_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "pack_tree.h"
#include "project.h"
#include "splash/splash_writer.h"

// A splash script as it is packed: behind the prologue that opens the channel
// to the application (the vdl_splash module) and before the epilogue that
// keeps the window below the application's and, unless `keep`, closes the
// splash screen when the application's first window shows.
std::string pack_splash_wrap(const std::string &script, bool keep);

// --splash-screen SCRIPT[,IMAGE]: the Tcl script (wrapped as above) and the
// image it shows.
bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash, bool keep = false);

// --tcltk DIR: the Tcl/Tk 8.6 runtime in DIR, in our build's layout
// (bin\*.dll, lib\tcl8.6, lib\tk8.6) or a CPython installation's
// (DLLs\tcl86t.dll, DLLs\tk86t.dll, tcl\tcl8.6, tcl\tk8.6), with only the
// files a splash screen uses (no demos, images, time zones, message
// catalogues or double-byte encodings); each file a requirement of `splash`,
// named as the splash screen looks for it.
bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash);

// Whether DIR holds a Tcl/Tk 8.6 runtime in one of those layouts.
bool pack_tcltk_present(const std::string &dir);

// The same files as entries of type 'b' (for a one-file build).
bool pack_tcltk_add(ARCHIVE_WRITER_INPUT &spec, SPLASH_WRITER_INPUT &splash, const std::string &dir, bool compress);

// --splash-image IMAGE: the built-in splash script (wrapped as above) showing
// the image (PNG or GIF), `name` and the status line.
bool pack_splash_builtin(const std::string &image_path, const std::string &name, bool keep,
                         SPLASH_WRITER_INPUT &splash);

// Whether the project mode packs a splash screen (--splash-screen or --splash-image).
bool pack_splash_wanted(const PROJECT_OPTIONS &options);
// Checks the project mode's splash options; takes in what vdl_splash imports.
bool pack_splash_project_check(PROJECT_OPTIONS &options);
// The project mode's splash resources (its script or the built-in one) and
// the Tcl/Tk files they need.
bool pack_splash_project(const PROJECT_OPTIONS &options, SPLASH_WRITER_INPUT &splash, std::vector<PACK_FILE> &tcltk);

// The project mode's share of a splash screen: the standard library modules
// that vdl_splash uses, for the import analysis.
void pack_splash_project_includes(std::vector<std::string> &includes);
// vdl_splash (tools/inside_app/vdl_splash.py) among the project's modules, compiled with
// them ...
void pack_splash_module_add(PROJECT &project);
// ... and taken out of them again once compiled, so that the project's
// counts stay its own; false when it did not compile.
bool pack_splash_module_take(PROJECT &project, PYZ_MODULE &module);

#endif
