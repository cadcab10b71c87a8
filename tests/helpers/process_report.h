// What a process that does not end is doing, for a test's failure message.
#ifndef VDL_TESTS_PROCESS_REPORT_H
#define VDL_TESTS_PROCESS_REPORT_H

#include <windows.h>

#include <string>

// One line per thread of process `pid`: the module and offset its instruction
// pointer is in, then the addresses on its stack that lie inside a loaded
// module (probable return addresses, innermost first), and the modules' bases.
// Empty when the process cannot be inspected.
std::string process_thread_report(DWORD pid);

#endif
