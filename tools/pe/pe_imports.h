// The DLLs a Windows program or DLL (a PE image) loads at start: the names in
// its import and delay-load import tables, read from the file's bytes. The
// bytes may be anything: every offset is checked against the size.
#ifndef VDL_TOOLS_PE_IMPORTS_H
#define VDL_TOOLS_PE_IMPORTS_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#define PE_MACHINE_AMD64 0x8664

struct PE_IMPORTS {
    uint16_t machine = 0;              // IMAGE_FILE_HEADER.Machine
    std::vector<std::string> dll_names; // as the tables spell them, each once
};

// 0 with `imports` filled; -1 when the bytes are no PE image or a table
// points outside them.
int pe_imports_read(const uint8_t *data, size_t size, PE_IMPORTS *imports);

#endif
