// libFuzzer target: the import-table reader of vandrel-pack takes any bytes.
// Whatever it accepts must name DLLs of plausible names: non-empty, without
// NUL bytes, each once.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "pe_imports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PE_IMPORTS imports;
    if (pe_imports_read(data, size, &imports) != 0)
        return 0;
    std::set<std::string> seen;
    for (const std::string &name : imports.dll_names)
        if (name.empty() || name.find('\0') != std::string::npos || name.size() > 512 || !seen.insert(name).second)
            abort();
    return 0;
}
