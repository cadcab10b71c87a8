// Compiling .py sources for vandrel-pack's file-by-file mode with the
// interpreter of a CPython embeddable distribution for Windows.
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

// Compiles every source with `embed`'s python.exe in one run (under Wine on
// Linux: the command in VANDREL_WINE, "wine" by default). False after a
// message on standard error.
bool pack_compile_sources(const PYTHON_EMBED &embed, const std::vector<PACK_SOURCE> &sources);

#endif
