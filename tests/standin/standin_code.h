// Helpers for tests that use the stand-in Python runtime: script texts that
// its PyMarshal_ReadObjectFromString accepts, and reading its trace file.
#ifndef VDL_TESTS_STANDIN_CODE_H
#define VDL_TESTS_STANDIN_CODE_H

#include <string>
#include <vector>

// The "marshalled code" of a script: "#standin-code" (followed by a blank and
// `name` when one is given) and one statement per line, each ended by "\n".
//   standin_code({"print hi", "raise ValueError boom"})
std::string standin_code(const std::vector<std::string> &statements, const std::string &name = std::string());

// One line of a trace file: "<pid> <text>".
struct STANDIN_RECORD {
    unsigned long pid = 0;
    std::string text;
};

// All records of a trace file (UTF-8 path); empty when it does not exist.
std::vector<STANDIN_RECORD> standin_read_trace(const std::string &path);

// The records whose text begins with `prefix` (all for ""), optionally only
// those of one process (pid 0: any).
std::vector<STANDIN_RECORD> standin_filter(const std::vector<STANDIN_RECORD> &records, const std::string &prefix,
                                           unsigned long pid = 0);

// The texts of the filtered records, with the prefix removed.
std::vector<std::string> standin_texts(const std::vector<STANDIN_RECORD> &records, const std::string &prefix,
                                       unsigned long pid = 0);

// The distinct process ids, in order of first appearance.
std::vector<unsigned long> standin_pids(const std::vector<STANDIN_RECORD> &records);

#ifdef _WIN32
// Directory of the stand-in DLLs: <directory of the running exe>\..\standin.
std::string standin_directory();
// Full path of one stand-in DLL, e.g. standin_library("python312.dll").
std::string standin_library(const std::string &file_name);
#endif

#endif
