// The PYZ archive that carries an application's own modules: a table of
// module names, then each module's code object, marshalled and compressed,
// and (unless left out) its source, compressed too. The entry scripts'
// sources travel in it as well, so that tracebacks show their lines.
// tools/inside_app/vdl_pyz_importer.py reads it at run time; the layout is in README.md.
#ifndef VDL_TOOLS_PYZ_WRITER_H
#define VDL_TOOLS_PYZ_WRITER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "archive/archive_writer.h"

// Kinds of table entries (the flag byte).
const uint8_t PYZ_MODULE_PLAIN = 0;
const uint8_t PYZ_MODULE_PACKAGE = 1;   // code of its __init__.py
const uint8_t PYZ_MODULE_NAMESPACE = 2; // a directory without __init__.py; no code
const uint8_t PYZ_SCRIPT_SOURCE = 3;    // an entry script's source, named as its entry; no code

struct PYZ_MODULE {
    std::string name; // dotted module name (the entry's name for a script source), UTF-8
    uint8_t kind = PYZ_MODULE_PLAIN;
    BYTES code;       // marshalled code object (empty for a namespace or a script source)
    BYTES source;     // the .py file's bytes as written; empty when left out
};

// The PYZ's bytes: the table in (kind group, name) order, then the zlib
// streams in the same order. Nothing depends on the time or on the order of
// `modules`.
BYTES pyz_build(std::vector<PYZ_MODULE> modules);

#endif
