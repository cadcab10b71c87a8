// Whole-file reads and writes of vandrel-pack (host paths).
#ifndef VDL_TOOLS_PACK_FILES_H
#define VDL_TOOLS_PACK_FILES_H

#include <string>

#include "archive/archive_writer.h"

// Each returns false when the file cannot be read or written.
bool pack_read_file(const std::string &path, BYTES &out);
bool pack_write_file(const std::string &path, const BYTES &bytes);

#endif
