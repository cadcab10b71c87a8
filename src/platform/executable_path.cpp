// The executable's own path, resolved through a symbolic link to its target.
#include <windows.h>
#include <string.h>

#include "launcher/messages.h"
#include "platform/platform.h"

#ifndef IO_REPARSE_TAG_SYMLINK
#define IO_REPARSE_TAG_SYMLINK 0xA000000CL
#endif

bool path_is_symlink(const wchar_t *path)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &data, FindExSearchNameMatch, NULL, 0);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && data.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

int path_final_name(const wchar_t *path, wchar_t *output)
{
    HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    DWORD length = GetFinalPathNameByHandleW(file, output, VDL_PATH_MAX, 0);
    CloseHandle(file);
    return (length == 0 || length >= VDL_PATH_MAX) ? -1 : 0;
}

// Turns a final name from the system into an ordinary path: "\\?\C:\x" becomes
// "C:\x" and the long UNC form "\\?\UNC\server\share" becomes "\\server\share".
void path_strip_long_prefix(wchar_t *path)
{
    if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        // Keep two backslashes in front of the server name.
        memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof(wchar_t));
    } else if (wcsncmp(path, L"\\\\?\\", 4) == 0) {
        memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
    }
}

int executable_path_resolve(char *output)
{
    wchar_t module_path[VDL_PATH_MAX];
    DWORD length = GetModuleFileNameW(NULL, module_path, VDL_PATH_MAX);
    if (length == 0) {
        show_win32_error(L"GetModuleFileNameW", GetLastError(), L"Failed to obtain executable path.\n");
        return -1;
    }
    // A path that fills the buffer has been cut short.
    if (length >= VDL_PATH_MAX) {
        show_win32_error(L"GetModuleFileNameW", ERROR_INSUFFICIENT_BUFFER, L"Failed to obtain executable path.\n");
        return -1;
    }
    const wchar_t *chosen = module_path;
    wchar_t resolved[VDL_PATH_MAX];
    if (path_is_symlink(module_path)) {
        if (path_final_name(module_path, resolved) < 0) {
            show_error_w(L"Failed to resolve full path to executable %ls.\n", module_path);
            return -1;
        }
        path_strip_long_prefix(resolved);
        chosen = resolved;
    }
    if (wide_to_utf8(chosen, output, VDL_PATH_MAX) == NULL) {
        show_error_w(L"Failed to convert executable path to UTF-8.\n");
        return -1;
    }
    return 0;
}
