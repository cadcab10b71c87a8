// The launch trace (see trace.h).
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher.h"
#include "launcher/trace.h"

// Carries the chain's first creation time (100 ns units) to child processes.
#define TRACE_ORIGIN_VARIABLE L"_VDL_TRACE_ORIGIN"
// One writer at a time across the processes of every traced chain: appends
// from several processes are not atomic everywhere (Wine).
#define TRACE_MUTEX_NAME L"Local\\VandrelTraceWrite"
#define TRACE_MUTEX_WAIT_MS 2000

struct TRACE_STATE {
    bool enabled;
    HANDLE file;  // null: the debugger output
    HANDLE mutex; // null when it could not be made: writes go unguarded
    const char *role;
    // Milliseconds from the origin to the moment `counter_start` was read.
    double start_ms;
    LARGE_INTEGER counter_start;
    LARGE_INTEGER frequency;
};

static TRACE_STATE trace_state;

static unsigned long long filetime_value(FILETIME time)
{
    return ((unsigned long long)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// The chain's origin: inherited, or this process's creation, then exported.
static unsigned long long trace_origin(unsigned long long creation)
{
    wchar_t text[32];
    DWORD length = GetEnvironmentVariableW(TRACE_ORIGIN_VARIABLE, text, 32);
    if (length > 0 && length < 32) {
        wchar_t *end = NULL;
        unsigned long long origin = wcstoull(text, &end, 10);
        if (*end == L'\0' && origin != 0 && origin <= creation)
            return origin;
    }
    _snwprintf_s(text, 32, _TRUNCATE, L"%llu", creation);
    SetEnvironmentVariableW(TRACE_ORIGIN_VARIABLE, text);
    return creation;
}

static void trace_start_clock(void)
{
    FILETIME creation, exit_time, kernel, user, now;
    QueryPerformanceFrequency(&trace_state.frequency);
    QueryPerformanceCounter(&trace_state.counter_start);
    GetSystemTimeAsFileTime(&now);
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user))
        creation = now;
    unsigned long long origin = trace_origin(filetime_value(creation));
    unsigned long long current = filetime_value(now);
    trace_state.start_ms = current > origin ? (double)(current - origin) / 10000.0 : 0.0;
}

// NAME of the executable (its file name without the extension).
static bool trace_executable_name(const char *executable_path, wchar_t *name, size_t units)
{
    wchar_t path[VDL_PATH_MAX];
    if (utf8_to_wide(executable_path, path, VDL_PATH_MAX) == NULL)
        return false;
    const wchar_t *separator = wcsrchr(path, L'\\');
    const wchar_t *base = separator != NULL ? separator + 1 : path;
    if (wcscpy_s(name, units, base) != 0)
        return false;
    wchar_t *dot = wcsrchr(name, L'.');
    if (dot != NULL && dot != name)
        *dot = L'\0';
    return true;
}

// %LOCALAPPDATA%\NAME\NAME.trace.log, beside the windowed output's default
// log, the folder made when missing; false without LOCALAPPDATA.
static bool trace_default_path(const char *executable_path, wchar_t *path)
{
    wchar_t appdata[VDL_PATH_MAX], name[VDL_PATH_MAX];
    DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", appdata, VDL_PATH_MAX);
    if (length == 0 || length >= VDL_PATH_MAX || !trace_executable_name(executable_path, name, VDL_PATH_MAX))
        return false;
    // Truncation reads as failure: _TRUNCATE keeps the run-time's handler of
    // invalid parameters out of it.
    int written = _snwprintf_s(path, VDL_PATH_MAX, _TRUNCATE, L"%ls\\%ls", appdata, name);
    if (written < 0)
        return false;
    CreateDirectoryW(path, NULL);
    written = _snwprintf_s(path, VDL_PATH_MAX, _TRUNCATE, L"%ls\\%ls\\%ls.trace.log", appdata, name, name);
    return written >= 0;
}

// The default file, or the path the variable gives; null when it cannot be
// opened (the lines then go to the debugger output).
static HANDLE trace_open_file(const wchar_t *value, const char *executable_path)
{
    wchar_t path[VDL_PATH_MAX];
    if (wcschr(value, L'\\') != NULL || wcschr(value, L'/') != NULL) {
        if (wcscpy_s(path, VDL_PATH_MAX, value) != 0)
            return NULL;
    } else if (!trace_default_path(executable_path, path)) {
        return NULL;
    }
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    return file == INVALID_HANDLE_VALUE ? NULL : file;
}

void trace_open(const char *executable_path)
{
    wchar_t value[VDL_PATH_MAX];
    DWORD length = GetEnvironmentVariableW(L"VANDREL_TRACE", value, VDL_PATH_MAX);
    if (length == 0 || length >= VDL_PATH_MAX || wcscmp(value, L"0") == 0)
        return;
    trace_start_clock();
    trace_state.file = trace_open_file(value, executable_path);
    trace_state.mutex = CreateMutexW(NULL, FALSE, TRACE_MUTEX_NAME);
    trace_state.role = "launcher";
    trace_state.enabled = true;
    trace_step("launcher started");
}

void trace_set_role(int process_role)
{
    if (!trace_state.enabled)
        return;
    switch (process_role) {
    case ROLE_ONEFILE_PARENT:
        trace_state.role = "onefile-parent";
        break;
    case ROLE_APPLICATION:
        trace_state.role = "application";
        break;
    default:
        trace_state.role = "subprocess";
        break;
    }
}

bool trace_enabled(void)
{
    return trace_state.enabled;
}

static double trace_now_ms(void)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    double elapsed = (double)(now.QuadPart - trace_state.counter_start.QuadPart) * 1000.0 /
                     (double)trace_state.frequency.QuadPart;
    return trace_state.start_ms + elapsed;
}

// One line in one write, under the writers' mutex.
static void trace_write_line(const char *line, size_t length)
{
    if (trace_state.file == NULL) {
        wchar_t wide[512];
        if (utf8_to_wide(line, wide, 512) != NULL)
            OutputDebugStringW(wide);
        return;
    }
    DWORD waited = trace_state.mutex != NULL ? WaitForSingleObject(trace_state.mutex, TRACE_MUTEX_WAIT_MS)
                                             : WAIT_FAILED;
    DWORD written = 0;
    WriteFile(trace_state.file, line, (DWORD)length, &written, NULL);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
        ReleaseMutex(trace_state.mutex);
}

static void trace_line(const char *step, const char *suffix)
{
    char line[512];
    int length = snprintf(line, sizeof(line), "%10.3f ms  pid %lu  %s  %s%s\r\n", trace_now_ms(),
                          (unsigned long)GetCurrentProcessId(), trace_state.role, step, suffix);
    if (length <= 0)
        return;
    if ((size_t)length >= sizeof(line)) {
        length = (int)sizeof(line) - 1;
        line[length - 2] = '\r';
        line[length - 1] = '\n';
    }
    trace_write_line(line, (size_t)length);
}

void trace_step(const char *step)
{
    if (trace_state.enabled)
        trace_line(step, "");
}

void trace_step_count(const char *step, size_t count)
{
    if (!trace_state.enabled)
        return;
    char suffix[32];
    snprintf(suffix, sizeof(suffix), " %llu", (unsigned long long)count);
    trace_line(step, suffix);
}
