// What vandrel-pack needs from the system it runs on, in one place: its Linux
// build runs the distribution's python.exe under Wine and shows it paths on
// Wine's Z: drive; its Windows build runs python.exe itself with Windows
// paths. Paths in and out are UTF-8.
#ifndef VDL_TOOLS_PACK_PLATFORM_H
#define VDL_TOOLS_PACK_PLATFORM_H

#include <stdio.h>

#include <string>
#include <vector>

// Runs arguments[0] with the rest, input and output on the null device and its
// error output copied to ours; its exit status, or -1 when it could not run.
int pack_run_command(const std::vector<std::string> &arguments);

// A path of this system as the distribution's python.exe sees it.
std::string pack_python_path(const std::string &path);

// The command that runs `python_exe` (the Wine command first on Linux); false
// after a message that names what is missing and how to set it, `what`
// naming the step.
bool pack_python_command(const std::string &python_exe, const char *what, std::vector<std::string> *command);
// What to try when that command ran but python.exe did not: a hint for messages.
std::string pack_python_hint(const std::string &python_exe);

// One of vandrel-pack's own files: its Python helpers (vdl_compile.py...)
// and, as "vandrelw.exe", the launcher it uses by default.
std::string pack_own_file(const char *name);

// A new private directory for a step's files, and its removal with all in it.
bool pack_work_make(std::string &work);
void pack_work_remove(const std::string &work);

bool pack_stderr_is_terminal();
void pack_set_environment(const char *name, const char *value);
std::string pack_environment(const char *name);
FILE *pack_open_file(const std::string &path, const char *mode);

// Whether `path` (absolute, normalised) is `base` or lies below it, and
// `path` made so.
std::string pack_absolute(const std::string &path);
bool pack_path_within(const std::string &path, const std::string &base);
// `path` made absolute with every link on the way resolved, as far as it
// exists (the rest taken as written, "." and ".." out): two spellings of one
// place give one string, which pack_path_within compares.
std::string pack_canonical(const std::string &path);

#endif
