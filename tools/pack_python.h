// Compiling .py sources for vandrel-pack with the interpreter of a CPython
// embeddable distribution for Windows, run under Wine on the build host.
#ifndef VDL_TOOLS_PACK_PYTHON_H
#define VDL_TOOLS_PACK_PYTHON_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "python_embed.h"

// A .py source and the entry data it becomes.
struct PACK_SOURCE {
    std::string path;  // host path of the .py file
    std::string name;  // the name tracebacks show, e.g. "main.py"
    BYTES *data;       // receives the marshalled code object
};

// Compiles every source with `embed`'s python.exe in one run of Wine (the
// command in VANDREL_WINE, "wine" by default). False after a message on
// standard error.
bool pack_compile_sources(const PYTHON_EMBED &embed, const std::vector<PACK_SOURCE> &sources);

// Runs arguments[0] with the rest, input and output on the null device and its
// error output copied to ours; its exit status, or -1 when it could not run.
int pack_run_command(const std::vector<std::string> &arguments);

// The path under which Wine's default Z: drive shows a host path.
std::string pack_wine_path(const std::string &host_path);

#endif
