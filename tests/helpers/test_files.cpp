// Files and directories for Windows tests.
#include "test_files.h"

#include <windows.h>

std::wstring test_wide(const std::string &utf8)
{
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, NULL, 0);
    std::wstring out((size_t)(needed > 0 ? needed : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], needed);
    out.resize(wcslen(out.c_str()));
    return out;
}

std::string test_utf8(const std::wstring &wide)
{
    int needed = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, NULL, 0, NULL, NULL);
    std::string out((size_t)(needed > 0 ? needed : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], needed, NULL, NULL);
    out.resize(strlen(out.c_str()));
    return out;
}

std::string test_temp_dir(const std::string &tag)
{
    wchar_t base[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, base);
    static unsigned counter = 0;
    for (;;) {
        std::wstring path = std::wstring(base) + L"vdltest-" + test_wide(tag) + L"-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(path.c_str(), NULL))
            return test_utf8(path);
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return std::string();
    }
}

static bool remove_tree_w(const std::wstring &path)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (is_dir) {
                remove_tree_w(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &data));
        FindClose(search);
    }
    return RemoveDirectoryW(path.c_str()) || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool test_remove_tree(const std::string &path)
{
    return !path.empty() && remove_tree_w(test_wide(path));
}

std::string test_bin_dir()
{
    wchar_t module[4096];
    DWORD length = GetModuleFileNameW(NULL, module, 4096);
    std::wstring path(module, length);
    size_t slash = path.find_last_of(L"\\/");
    return test_utf8(slash == std::wstring::npos ? L"." : path.substr(0, slash));
}

std::string test_launcher_path()
{
    return test_bin_dir() + "\\vandrelw.exe";
}
