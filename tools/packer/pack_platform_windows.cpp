// vandrel-pack on Windows: python.exe runs directly, with Windows paths; file
// names pass through UTF-16, and its own files (the Python helpers and the
// launcher) lie beside vandrel-pack.exe.
#include "pack_platform.h"

#include <windows.h>
#include <io.h>

#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Copies the converted text into a string and frees the C buffer here, so callers own nothing. A
// failed conversion gives an empty string, which looks the same as empty input.
static std::wstring wide(const std::string &utf8)
{
    wchar_t *converted = utf8_to_wide(utf8.c_str(), NULL, 0);
    std::wstring out = converted != NULL ? converted : L"";
    free(converted);
    return out;
}

static std::string narrow(const std::wstring &text)
{
    char *converted = wide_to_utf8(text.c_str(), NULL, 0);
    std::string out = converted != NULL ? converted : "";
    free(converted);
    return out;
}

// Quotes one argument so that it reaches the child as a single argument, even with spaces in it;
// pack_run_command joins the results with one space between them.
static std::wstring quoted(const std::string &argument)
{
    wchar_t *quoted = command_line_quote(wide(argument).c_str());
    std::wstring out = quoted != NULL ? quoted : L"";
    free(quoted);
    return out;
}

// Runs a program and waits for it: input and output go to NUL, and what it writes to standard
// error is copied to this process's own. Returns the exit status, or -1 when the pipe or the
// process cannot be made. The first argument is the program's path and must be there.
int pack_run_command(const std::vector<std::string> &arguments)
{
    std::wstring line;
    for (const std::string &argument : arguments)
        line += (line.empty() ? L"" : L" ") + quoted(argument);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return -1;
    // The child inherits handles marked inheritable; the read end stays with this process alone.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
    HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, NULL);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_in;
    startup.hStdOutput = null_out;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    std::wstring application = wide(arguments[0]);
    // The program is named apart from the command line, so its path is not guessed from the text.
    // CreateProcessW may write into the command line, hence the modifiable buffer.
    BOOL started = CreateProcessW(application.c_str(), &line[0], NULL, NULL, TRUE, CREATE_NO_WINDOW, NULL, NULL,
                                  &startup, &process);
    // Must come before the reading: ReadFile reports the end only when the last write handle is
    // closed, so keeping this one open would block the loop for good. After a failed start it
    // makes the loop end at once.
    CloseHandle(write_end);
    CloseHandle(null_in);
    CloseHandle(null_out);
    char chunk[4096];
    DWORD got;
    // The pipe is emptied before the wait below. A child that filled it would otherwise stop in
    // its write and never exit.
    while (ReadFile(read_end, chunk, sizeof(chunk), &got, NULL) && got > 0)
        fwrite(chunk, 1, got, stderr);
    CloseHandle(read_end);
    if (!started)
        return -1;
    DWORD status = 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Clearing the top bit keeps a real status apart from the -1 of a failed start: 0xC0000005
    // comes back as 0x40000005.
    return (int)(status & 0x7FFFFFFF);
}

// As Windows itself resolves it: the current directory and drive for a
// relative path, "." and ".." taken out, a UNC or \\?\ path kept as it is.
static std::wstring full_path(const std::string &path)
{
    std::wstring relative = wide(path);
    std::wstring full(32768, L'\0');
    DWORD length = GetFullPathNameW(relative.c_str(), (DWORD)full.size(), &full[0], NULL);
    // Zero is a failure, and a length not below the buffer's size means that the result did not
    // fit; either way the path goes on as it was given.
    if (length == 0 || length >= full.size())
        return relative;
    full.resize(length);
    return full;
}

std::string pack_python_path(const std::string &path)
{
    return narrow(full_path(path));
}

// On success the command is replaced by one element, the full path of the interpreter, and the
// caller appends its arguments. "what" completes the message "cannot ...".
bool pack_python_command(const std::string &python_exe, const char *what, std::vector<std::string> *command)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::u8path(python_exe), error))
        return pack_error("cannot %s: %s is missing", what, python_exe);
    *command = {pack_python_path(python_exe)};
    return true;
}

std::string pack_python_hint(const std::string &python_exe)
{
    return "check that \"" + python_exe + " -c pass\" works in a console";
}

std::string pack_own_file(const char *name)
{
    std::wstring path(32768, L'\0');
    // A NULL module stands for the running executable, so the current directory plays no part.
    DWORD length = GetModuleFileNameW(NULL, &path[0], (DWORD)path.size());
    path.resize(length);
    return (fs::path(path).parent_path() / fs::u8path(name)).u8string();
}

bool pack_work_make(std::string &work)
{
    wchar_t base[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, base) == 0)
        return pack_error("%s", "cannot find the directory for temporary files (TMP, TEMP)");
    // CreateDirectoryW fails on a name already taken, so success means the directory is new. The
    // process id and tick count make clashes rare, and each attempt adds one to the count; an
    // error other than a clash ends the search at once.
    for (unsigned attempt = 0; attempt < 1000; attempt++) {
        std::wstring path = std::wstring(base) + L"vandrel-pack-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount() + attempt);
        if (CreateDirectoryW(path.c_str(), NULL)) {
            work = narrow(path);
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return pack_error("%s", "cannot make a temporary directory");
}

void pack_work_remove(const std::string &work)
{
    std::error_code ignored;
    fs::remove_all(fs::u8path(work), ignored);
}

bool pack_stderr_is_terminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void pack_set_environment(const char *name, const char *value)
{
    env_set(name, value);
}

// An unset variable and an empty one both give an empty string, so callers need only one test for
// "not given".
std::string pack_environment(const char *name)
{
    char *value = env_get(name);
    std::string out = value != nullptr ? value : "";
    free(value);
    return out;
}

FILE *pack_open_file(const std::string &path, const char *mode)
{
    return file_open_utf8(path.c_str(), mode);
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

std::string pack_absolute(const std::string &path)
{
    std::string absolute = narrow(full_path(path));
    std::replace(absolute.begin(), absolute.end(), '/', '\\');
    // Trailing separators go, but three characters stay, so that "C:\dir\" becomes "C:\dir" while
    // the root "C:\" keeps its own.
    while (absolute.size() > 3 && is_separator(absolute.back()))
        absolute.pop_back();
    return absolute;
}

// The final path of an existing file or directory, links resolved, in its
// plain drive or UNC form; empty when it cannot be opened.
static std::wstring final_path(const std::wstring &existing)
{
    // Asking for no access rights is enough to query the name, and FILE_FLAG_BACKUP_SEMANTICS is
    // what lets CreateFileW open a directory.
    HANDLE handle = CreateFileW(existing.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring resolved(32768, L'\0');
    DWORD length = GetFinalPathNameByHandleW(handle, &resolved[0], (DWORD)resolved.size(),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(handle);
    if (length == 0 || length >= resolved.size())
        return std::wstring();
    resolved.resize(length);
    // "\\?\UNC\server\share" is cut to "\server\share" from index 7 and gets one backslash in
    // front: "\\server\share".
    if (resolved.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\" + resolved.substr(7);
    // "\\?\C:\dir" has its colon at index 5 and becomes "C:\dir"; a volume form without a drive
    // letter keeps its prefix.
    if (resolved.compare(0, 4, L"\\\\?\\") == 0 && resolved.size() >= 6 && resolved[5] == L':')
        return resolved.substr(4);
    return resolved;
}

// The longest part of the path that exists is resolved by the system; the
// components below it, which do not exist yet, follow as written.
std::string pack_canonical(const std::string &path)
{
    std::wstring full = full_path(path);
    std::wstring existing = full, rest;
    // Moves one component at a time from the end of the path to the front of the rest. With only
    // C:\out\a there, C:\out\a\b\app.exe leaves "C:\out\a" to resolve and "\b\app.exe" to append.
    while (GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        size_t separator = existing.find_last_of(L"\\/");
        if (separator == std::wstring::npos || separator + 1 >= existing.size())
            return pack_absolute(path);
        rest = existing.substr(separator) + rest;
        existing.erase(separator);
    }
    std::wstring resolved = final_path(existing);
    if (resolved.empty())
        return pack_absolute(path);
    return pack_absolute(narrow(resolved + rest));
}

// Letter case aside, as Windows compares names.
bool pack_path_within(const std::string &path, const std::string &base)
{
    // Only text is compared, so both paths should come in the same form, such as pack_canonical
    // gives, and the base must not be empty.
    if (path.size() < base.size() || _strnicmp(path.c_str(), base.c_str(), base.size()) != 0)
        return false;
    // The match must end at a component's border: C:\src2 is not within C:\src, because "2"
    // follows the base. A base such as "C:\" brings its separator itself.
    return path.size() == base.size() || is_separator(path[base.size()]) || is_separator(base.back());
}
