// A path's link status and its final name as the system resolves it.
#include <windows.h>
#include <string.h>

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
