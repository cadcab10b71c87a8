// A library that tells when it is loaded: copied under the name of a library
// that a program loads by name (VCRUNTIME140.dll, comctl32.dll...) into a
// place that the program must not load it from, it appends one line to the
// file named by VDL_PLANTED_LOG when any process maps it: its own path and
// the path of the process's executable. It exports nothing, so a load that
// needs the real library's functions fails after that line is written.
#include <windows.h>

static void planted_append(HANDLE log, const wchar_t *text)
{
    char utf8[4 * MAX_PATH];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, (int)sizeof(utf8), NULL, NULL);
    if (length <= 1)
        return;
    DWORD written = 0;
    WriteFile(log, utf8, (DWORD)(length - 1), &written, NULL);
}

static void planted_record(HINSTANCE self)
{
    wchar_t log_path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"VDL_PLANTED_LOG", log_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE)
        return;
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(self, path, MAX_PATH) > 0)
        planted_append(log, path);
    planted_append(log, L" loaded by ");
    if (GetModuleFileNameW(NULL, path, MAX_PATH) > 0)
        planted_append(log, path);
    planted_append(log, L"\n");
    CloseHandle(log);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH)
        planted_record(self);
    return TRUE;
}
