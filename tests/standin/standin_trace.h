// The trace file that the stand-in DLLs write and the tests read
// (standin_read_trace): one line "<pid> <text>" per event.
#ifndef VDL_TESTS_STANDIN_TRACE_H
#define VDL_TESTS_STANDIN_TRACE_H

#include <string>

// Appends "<pid> <text>" to the file named by VDL_STANDIN_TRACE, if set.
// The caller's last-error value is kept.
void standin_trace_append(const std::string &text);

#endif
