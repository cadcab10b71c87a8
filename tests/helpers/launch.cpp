// Runs a Windows program, answers its dialogs and collects what it produced.
//
// Standard output and error go to temporary files rather than pipes by
// default: a process the program starts inherits them and may outlive it, and
// a pipe would then never report its end. The program runs in a job object, so that
// its dialogs and those of the processes it starts are watched alike and a
// timeout ends all of them.
#include "launch.h"

#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "platform/platform.h"
#include "process_report.h"
#include "test_files.h"

namespace {

const DWORD POLL_INTERVAL_MS = 20;
const int START_ATTEMPTS = 3;

std::wstring quote_argument(const std::string &argument)
{
    wchar_t *quoted = command_line_quote(test_wide(argument).c_str());
    std::wstring out = quoted != NULL ? quoted : L"";
    free(quoted);
    return out;
}

std::wstring env_name(const std::wstring &entry)
{
    // Entries such as "=C:=C:\dir" keep the current directory of a drive:
    // their name starts with the "=".
    size_t equals = entry.find(L'=', 1);
    return equals == std::wstring::npos ? entry : entry.substr(0, equals);
}

bool same_name(const std::wstring &a, const std::wstring &b)
{
    return CompareStringOrdinal(a.c_str(), (int)a.size(), b.c_str(), (int)b.size(), TRUE) == CSTR_EQUAL;
}

// The test's environment with the options applied, as a CREATE_UNICODE_ENVIRONMENT
// block: entries sorted by name without regard to case, each terminated, and
// the block terminated by an empty entry.
std::wstring environment_block(const LAUNCH_OPTIONS &options)
{
    std::vector<std::wstring> entries;
    wchar_t *current = GetEnvironmentStringsW();
    if (current != NULL) {
        for (const wchar_t *entry = current; *entry != L'\0'; entry += wcslen(entry) + 1)
            entries.push_back(entry);
        FreeEnvironmentStringsW(current);
    }
    auto remove = [&entries](const std::wstring &name) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&name](const std::wstring &entry) { return same_name(env_name(entry), name); }),
                      entries.end());
    };
    for (const std::string &name : options.unset_env)
        remove(test_wide(name));
    for (const auto &variable : options.set_env) {
        std::wstring name = test_wide(variable.first);
        remove(name);
        entries.push_back(name + L"=" + test_wide(variable.second));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
        std::wstring name_a = env_name(a), name_b = env_name(b);
        return CompareStringOrdinal(name_a.c_str(), (int)name_a.size(), name_b.c_str(), (int)name_b.size(), TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block += L'\0';
    }
    if (entries.empty())
        block += L'\0';
    block += L'\0';
    return block;
}

// An inheritable handle on a temporary file that is deleted once the last
// handle on it is closed.
HANDLE temporary_output_file()
{
    wchar_t directory[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, directory) == 0 || GetTempFileNameW(directory, L"vdl", 0, path) == 0)
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    return CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
}

std::string read_whole_file(HANDLE file)
{
    std::string text;
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (file == INVALID_HANDLE_VALUE || !SetFilePointerEx(file, start, NULL, FILE_BEGIN))
        return text;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &got, NULL) && got > 0)
        text.append(chunk, got);
    return text;
}

// Collects what arrives through a pipe until its last writer closes it.
struct PIPE_READER {
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE write = INVALID_HANDLE_VALUE; // inheritable, for the program
    HANDLE thread = NULL;
    std::string text;
};

DWORD WINAPI pipe_reader_main(LPVOID param)
{
    PIPE_READER *reader = (PIPE_READER *)param;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(reader->read, chunk, sizeof(chunk), &got, NULL) && got > 0)
        reader->text.append(chunk, got);
    return 0;
}

bool pipe_reader_open(PIPE_READER *reader)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    if (!CreatePipe(&reader->read, &reader->write, &inherit, 0))
        return false;
    SetHandleInformation(reader->read, HANDLE_FLAG_INHERIT, 0);
    reader->thread = CreateThread(NULL, 0, pipe_reader_main, reader, 0, NULL);
    return reader->thread != NULL;
}

// Called once the program has started: only its copy of the write end stays open.
void pipe_reader_release_write_end(PIPE_READER *reader)
{
    if (reader->write != INVALID_HANDLE_VALUE)
        CloseHandle(reader->write);
    reader->write = INVALID_HANDLE_VALUE;
}

std::string pipe_reader_finish(PIPE_READER *reader)
{
    pipe_reader_release_write_end(reader);
    if (reader->thread != NULL) {
        WaitForSingleObject(reader->thread, 10000);
        CloseHandle(reader->thread);
    }
    if (reader->read != INVALID_HANDLE_VALUE)
        CloseHandle(reader->read);
    return reader->text;
}

// How many processes of the job are still running (the program's own has
// ended), or -1 without a job.
int processes_left_in(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    if (job == NULL ||
        !QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting), NULL))
        return -1;
    return (int)accounting.ActiveProcesses;
}

// The processes whose dialogs are watched: the program's own and, when the
// job can be queried, every process in its job.
std::vector<DWORD> watched_processes(HANDLE job, DWORD pid)
{
    std::vector<DWORD> pids(1, pid);
    if (job == NULL)
        return pids;
    const DWORD capacity = 256;
    size_t size = sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + capacity * sizeof(ULONG_PTR);
    std::vector<unsigned char> storage(size);
    JOBOBJECT_BASIC_PROCESS_ID_LIST *list = (JOBOBJECT_BASIC_PROCESS_ID_LIST *)storage.data();
    list->NumberOfAssignedProcesses = capacity;
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, (DWORD)size, NULL))
        return pids;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList && i < capacity; i++) {
        DWORD member = (DWORD)list->ProcessIdList[i];
        if (std::find(pids.begin(), pids.end(), member) == pids.end())
            pids.push_back(member);
    }
    return pids;
}

struct ENUM_NEW_DIALOGS {
    const std::vector<DWORD> *pids;
    const std::vector<HWND> *seen;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_new_dialog(HWND window, LPARAM param)
{
    ENUM_NEW_DIALOGS *search = (ENUM_NEW_DIALOGS *)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (std::find(search->pids->begin(), search->pids->end(), owner) == search->pids->end())
        return TRUE;
    if (std::find(search->seen->begin(), search->seen->end(), window) != search->seen->end())
        return TRUE;
    wchar_t name[16];
    if (!IsWindowVisible(window) || GetClassNameW(window, name, 16) == 0 || wcscmp(name, L"#32770") != 0)
        return TRUE;
    search->found.push_back(window);
    return TRUE;
}

// Reads and answers the dialogs that appeared since the last look, the
// oldest first (EnumWindows lists the newest, topmost, first).
void handle_new_dialogs(HANDLE job, DWORD pid, const LAUNCH_OPTIONS &options, std::vector<HWND> *seen,
                        LAUNCH_RESULT *result)
{
    std::vector<DWORD> pids = watched_processes(job, pid);
    ENUM_NEW_DIALOGS search;
    search.pids = &pids;
    search.seen = seen;
    EnumWindows(collect_new_dialog, (LPARAM)&search);
    for (auto window = search.found.rbegin(); window != search.found.rend(); ++window) {
        DIALOG_INFO info;
        if (!dialog_read(*window, &info))
            continue;
        seen->push_back(*window);
        result->dialogs.push_back(info);
        if (!options.screenshot_prefix.empty()) {
            std::string path = options.screenshot_prefix + "-" + std::to_string(result->dialogs.size()) + ".bmp";
            if (dialog_screenshot(*window, path))
                result->screenshots.push_back(path);
        }
        dialog_answer(*window, options.answer);
    }
}

} // namespace

DWORD launch_child_of(DWORD parent)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    DWORD child = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == 0; more = Process32NextW(snapshot, &entry))
        if (entry.th32ParentProcessID == parent && entry.th32ProcessID != parent)
            child = entry.th32ProcessID;
    CloseHandle(snapshot);
    return child;
}

std::string launch_dialog_summary(const LAUNCH_RESULT &result)
{
    std::string all;
    for (const DIALOG_INFO &dialog : result.dialogs)
        all += "[" + dialog.caption + "] " + dialog.text + "\n";
    if (result.timed_out)
        all += "did not end in time:\n" + result.hang_report;
    return all;
}

std::vector<std::string> launch_output_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::wstring launch_command_line(const std::string &executable, const std::vector<std::string> &arguments)
{
    // The program name is split differently: up to the closing quote, without
    // any backslash rule. A path holds no quotes, so quoting it is enough.
    std::wstring line = L"\"" + test_wide(executable) + L"\"";
    for (const std::string &argument : arguments) {
        line += L' ';
        line += quote_argument(argument);
    }
    return line;
}

LAUNCH_RESULT launch_run(const LAUNCH_OPTIONS &options)
{
    LAUNCH_RESULT result;
    std::wstring executable = test_wide(options.executable);
    std::wstring command_line = launch_command_line(options.executable, options.arguments);
    std::wstring environment = environment_block(options);
    std::wstring directory = test_wide(options.working_directory);

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               NULL);
    bool pipes = options.stdio == LAUNCH_STDIO_PIPES;
    HANDLE output = pipes ? INVALID_HANDLE_VALUE : temporary_output_file();
    HANDLE error = pipes ? INVALID_HANDLE_VALUE : temporary_output_file();
    PIPE_READER output_pipe, error_pipe;
    if (pipes && !(pipe_reader_open(&output_pipe) && pipe_reader_open(&error_pipe)))
        return result;

    STARTUPINFOW startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input != INVALID_HANDLE_VALUE ? input : NULL;
    startup.hStdOutput = pipes ? output_pipe.write : output != INVALID_HANDLE_VALUE ? output : NULL;
    startup.hStdError = pipes ? error_pipe.write : error != INVALID_HANDLE_VALUE ? error : NULL;
    if (options.stdio == LAUNCH_STDIO_NONE)
        startup.hStdInput = startup.hStdOutput = startup.hStdError = NULL;
    HANDLE own_std[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)};
    if (options.stdio == LAUNCH_STDIO_INHERITED) {
        startup.dwFlags = 0;
        SetStdHandle(STD_INPUT_HANDLE, startup.hStdInput);
        SetStdHandle(STD_OUTPUT_HANDLE, startup.hStdOutput);
        SetStdHandle(STD_ERROR_HANDLE, startup.hStdError);
    }

    HANDLE job = CreateJobObjectW(NULL, NULL);
    if (job != NULL) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        memset(&limits, 0, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof(process));
    std::vector<wchar_t> command_buffer(command_line.begin(), command_line.end());
    command_buffer.push_back(L'\0');
    // Under a loaded Wine the start of an executable written a moment ago
    // now and then fails at once; the program under test has not run then,
    // so another try is safe. Each failure is printed for the record.
    for (int attempt = 0; attempt < START_ATTEMPTS && !result.started; attempt++) {
        if (attempt > 0) {
            fprintf(stderr, "launch: CreateProcessW(%s) failed with error %lu; trying again\n",
                    options.executable.c_str(), (unsigned long)result.start_error);
            Sleep(200);
        }
        result.started =
            CreateProcessW(executable.c_str(), command_buffer.data(), NULL, NULL, TRUE,
                           CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, (LPVOID)environment.c_str(),
                           directory.empty() ? NULL : directory.c_str(), &startup, &process) != 0;
        if (!result.started)
            result.start_error = GetLastError();
    }
    if (options.stdio == LAUNCH_STDIO_INHERITED) {
        SetStdHandle(STD_INPUT_HANDLE, own_std[0]);
        SetStdHandle(STD_OUTPUT_HANDLE, own_std[1]);
        SetStdHandle(STD_ERROR_HANDLE, own_std[2]);
    }
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (pipes) {
        pipe_reader_release_write_end(&output_pipe);
        pipe_reader_release_write_end(&error_pipe);
    }

    if (result.started) {
        result.pid = process.dwProcessId;
        if (job != NULL && !AssignProcessToJobObject(job, process.hProcess)) {
            CloseHandle(job);
            job = NULL;
        }
        ResumeThread(process.hThread);

        std::vector<HWND> seen;
        DWORD start = GetTickCount();
        for (;;) {
            handle_new_dialogs(job, process.dwProcessId, options, &seen, &result);
            if (options.while_running)
                options.while_running(process.dwProcessId);
            if (WaitForSingleObject(process.hProcess, POLL_INTERVAL_MS) == WAIT_OBJECT_0)
                break;
            if (GetTickCount() - start >= options.timeout_ms) {
                result.timed_out = true;
                result.hang_report = process_thread_report(process.dwProcessId);
                if (DWORD child = launch_child_of(process.dwProcessId))
                    result.hang_report += "child process:\n" + process_thread_report(child);
                if (job == NULL || !TerminateJobObject(job, ERROR_TIMEOUT))
                    TerminateProcess(process.hProcess, ERROR_TIMEOUT);
                WaitForSingleObject(process.hProcess, 10000);
                break;
            }
        }
        GetExitCodeProcess(process.hProcess, &result.exit_code);
        result.processes_left = processes_left_in(job);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (job != NULL)
        CloseHandle(job);

    result.stdout_text = pipes ? pipe_reader_finish(&output_pipe) : read_whole_file(output);
    result.stderr_text = pipes ? pipe_reader_finish(&error_pipe) : read_whole_file(error);
    if (output != INVALID_HANDLE_VALUE)
        CloseHandle(output);
    if (error != INVALID_HANDLE_VALUE)
        CloseHandle(error);
    return result;
}
