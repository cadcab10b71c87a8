// Whole-file reads and writes of vandrel-pack (host paths).
#ifndef VDL_TOOLS_PACK_FILES_H
#define VDL_TOOLS_PACK_FILES_H

#include <string>

#include "archive/archive_writer.h"

// Each returns false when the file cannot be read or written.
bool pack_read_file(const std::string &path, BYTES &out);
bool pack_write_file(const std::string &path, const BYTES &bytes);

// "vandrel-pack: " and the message (%s for `a`, then `b`) on standard error;
// false, so that a check can return it.
bool pack_error(const char *fmt, const std::string &a, const std::string &b = std::string());
// The same as a warning: "vandrel-pack: warning: ...".
void pack_warning(const char *fmt, const std::string &a, const std::string &b = std::string());

// One archive entry.
ARCHIVE_WRITER_ENTRY pack_entry(char type_code, const std::string &name, const BYTES &data, bool compress);

#endif
