// The bootstrap module that the project mode packs (tools/inside_app/vdl_bootstrap.py)
// with the application's settings: the call of its _boot appended to its
// source, the values written so that no text can change the code around them.
#ifndef VDL_TOOLS_PACK_BOOTSTRAP_H
#define VDL_TOOLS_PACK_BOOTSTRAP_H

#include <string>
#include <vector>

#include "archive/archive_writer.h"

// `module` with "_boot(windowed_output=..., entry_scripts=(...), sources=...)"
// appended: `windowed_output` as --windowed-output gave it (empty: the default
// log), `scripts` the entry scripts' names in run order (main for main.py),
// `sources` whether the archive carries the sources.
BYTES pack_bootstrap_source(const BYTES &module, const std::string &windowed_output,
                            const std::vector<std::string> &scripts, bool sources);

#endif
