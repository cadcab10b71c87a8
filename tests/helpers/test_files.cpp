// Files and directories for Windows tests.
#include "test_files.h"

#include <windows.h>

#include <vector>

// File and directory helpers for tests: paths come in and go out as UTF-8 and are converted to
// UTF-16 for the Windows calls. Temporary directories get names unique to the process and call,
// and are removed recursively without descending into links met on the way. Directory links are
// made and removed through Windows first; when that has no effect, a host program is run under
// Wine and the file system, not an exit code, tells whether it worked.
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
    // The needed size counts the final NUL: "ab" needs 3, and the resize below trims the string to
    // 2. A failed conversion leaves a single NUL, and so an empty string.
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
        // A name left over from an earlier process with the same id just leads to the next number;
        // any other error would repeat forever, so it ends in an empty string.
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
            // A link to a directory carries both attributes and must not be entered, or the files
            // of its target would be deleted.
            bool is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
            if (is_dir) {
                remove_tree_w(child);
            } else {
                // A read-only file cannot be deleted until that attribute is cleared.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(search, &data));
        // The search keeps the directory open, so it has to end before the directory can be
        // removed.
        FindClose(search);
    }
    // A path that does not exist counts as removed. A child that could not be deleted shows up
    // here, since a directory that is not empty stays.
    return RemoveDirectoryW(path.c_str()) || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

bool test_remove_tree(const std::string &path)
{
    // An empty path would turn into the pattern "\*", which is the root of the current drive.
    return !path.empty() && remove_tree_w(test_wide(path));
}

std::string test_bin_dir()
{
    wchar_t module[4096];
    DWORD length = GetModuleFileNameW(NULL, module, 4096);
    std::wstring path(module, length);
    size_t slash = path.find_last_of(L"\\/");
    // For C:\t\a.exe the last separator is at index 4, which gives C:\t without a trailing
    // backslash.
    return test_utf8(slash == std::wstring::npos ? L"." : path.substr(0, slash));
}

std::string test_launcher_path()
{
    return test_bin_dir() + "\\vandrelw.exe";
}

static bool is_directory_link(const std::wstring &path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The host's name of a Windows path under Wine; empty elsewhere.
static std::string unix_path_of(const std::wstring &path)
{
    typedef char *(__cdecl * UNIX_NAME)(const wchar_t *);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    UNIX_NAME unix_name =
        kernel != NULL ? (UNIX_NAME)(void *)GetProcAddress(kernel, "wine_get_unix_file_name") : NULL;
    char *name = unix_name != NULL ? unix_name(path.c_str()) : NULL;
    if (name == NULL)
        return std::string();
    std::string result = name;
    // Wine allocates the name on the process heap, so free() would be the wrong call.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

bool test_run_host_program(const wchar_t *program, const std::wstring &arguments, std::function<bool()> done)
{
    std::wstring command = std::wstring(L"\"") + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write to its command line, so it gets the string's own buffer, not a
    // constant.
    if (!CreateProcessW(program, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Looks every 20 ms for about 10 seconds, at most 500 times, and stops as soon as the effect
    // is visible, even if the program is still running.
    for (int waited = 0; waited < 10000 && !done(); waited += 20)
        Sleep(20);
    return done();
}

// Runs a host program with `options` and the host's names of `paths`.
static bool run_host_program_on(const wchar_t *program, const std::vector<std::string> &paths,
                                const wchar_t *options, std::function<bool()> done)
{
    std::wstring arguments = options;
    for (const std::string &path : paths) {
        std::string unix_path = unix_path_of(test_wide(path));
        // Outside Wine there is no host name, so this fails before any program is started.
        if (unix_path.empty())
            return false;
        arguments += L" \"" + test_wide(unix_path) + L"\"";
    }
    return test_run_host_program(program, arguments, done);
}

bool test_make_directory_link(const std::string &link, const std::string &target)
{
    std::wstring link_w = test_wide(link);
    CreateSymbolicLinkW(link_w.c_str(), test_wide(target).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE */);
    // Judged by the link's own attributes, so a link whose target is missing still counts.
    if (is_directory_link(link_w))
        return true;
    // ln takes the target first and the link second, the reverse of this function's parameters.
    return run_host_program_on(L"Z:\\bin\\ln", {target, link}, L"-s", [&] { return is_directory_link(link_w); });
}

bool test_remove_directory_link(const std::string &link)
{
    std::wstring link_w = test_wide(link);
    auto gone = [&] { return GetFileAttributesW(link_w.c_str()) == INVALID_FILE_ATTRIBUTES; };
    // Removing a directory link this way leaves its target alone, and a link that is already gone
    // counts as success.
    if (RemoveDirectoryW(link_w.c_str()) || gone())
        return true;
    return run_host_program_on(L"Z:\\bin\\rm", {link}, L"-f", gone);
}
