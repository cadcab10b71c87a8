// Appending to the stand-in trace file; linked into every stand-in DLL.
#include "standin_trace.h"

#include <windows.h>

void standin_trace_append(const std::string &text)
{
    DWORD saved_error = GetLastError();
    wchar_t path[4096];
    DWORD length = GetEnvironmentVariableW(L"VDL_STANDIN_TRACE", path, 4096);
    if (length > 0 && length < 4096) {
        std::string line = std::to_string(GetCurrentProcessId()) + " " + text + "\n";
        // Append-only access: every write lands at the end, also when other
        // processes append to the same file.
        HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written;
            WriteFile(file, line.data(), (DWORD)line.size(), &written, NULL);
            CloseHandle(file);
        }
    }
    SetLastError(saved_error);
}
