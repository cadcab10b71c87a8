// Verifying that the application home named by the environment belongs to a
// genuine one-file parent of this executable: the parent's process id is read
// from the home's name and checked against the process tree and against the
// parent's executable file.
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher.h"
#include "onefile/onefile.h"

// Room for the ancestors seen while walking up the tree; at most 127 are kept.
#define ANCESTOR_CAPACITY 128
// Process ids of the idle and system processes and below end a walk.
#define LOWEST_ANCESTOR_ID 4

bool parent_verify_home_name(const LAUNCHER_CONTEXT *context, uint32_t *parent_pid)
{
    char name[VDL_PATH_MAX];
    if (!path_basename(name, context->application_home)) {
        show_error("Security validation failure: failed to obtain name of application's home directory!\n");
        return false;
    }
    unsigned int pid = 0;
    if (strlen(name) < TEMP_HOME_PREFIX_LENGTH || sscanf(name, "_JOV%08x", &pid) != 1) {
        show_error("Security validation failure: unexpected name of application's home directory!\n");
        return false;
    }
    *parent_pid = pid;
    return true;
}

// Finds the entry of process `pid` in the snapshot. 1: found; 0: not in the
// snapshot; -1: the snapshot cannot be walked (reported).
static int snapshot_find(HANDLE snapshot, DWORD pid, PROCESSENTRY32W *entry)
{
    entry->dwSize = sizeof(PROCESSENTRY32W);
    if (!Process32FirstW(snapshot, entry)) {
        show_error_w(L"Security validation failure: could not walk the process snapshot!\n");
        return -1;
    }
    do {
        if (entry->th32ProcessID == pid)
            return 1;
    } while (Process32NextW(snapshot, entry));
    return 0;
}

static void report_different_pid(void)
{
    show_error("Security validation failure: invalid originating onefile parent process (different PID)!\n");
}

static void report_pid_not_found(void)
{
    show_error("Security validation failure: invalid originating onefile parent process (PID not found)!\n");
}

static bool ancestors_contain(const DWORD *ancestors, int count, DWORD pid)
{
    for (int i = 0; i < count; i++)
        if (ancestors[i] == pid)
            return true;
    return false;
}

// Walks up from `current` until the expected parent is met, two or more
// generations above this process.
static bool walk_up_to(HANDLE snapshot, DWORD current, uint32_t expected)
{
    DWORD ancestors[ANCESTOR_CAPACITY];
    int count = 0;
    ancestors[count++] = current;
    for (;;) {
        PROCESSENTRY32W entry;
        int found = snapshot_find(snapshot, current, &entry);
        if (found < 0)
            return false;
        if (found == 0) {
            report_pid_not_found();
            return false;
        }
        DWORD parent = entry.th32ParentProcessID;
        if (parent <= LOWEST_ANCESTOR_ID || parent == current) {
            report_pid_not_found();
            return false;
        }
        if (parent == expected)
            return true;
        if (ancestors_contain(ancestors, count, parent)) {
            report_pid_not_found(); // a loop in the parent links
            return false;
        }
        if (count + 1 >= ANCESTOR_CAPACITY) {
            show_error("Security validation failure: maximum process tree depth exceeded!\n");
            return false;
        }
        ancestors[count++] = parent;
        current = parent;
    }
}

bool parent_verify_process_tree(const LAUNCHER_CONTEXT *context, uint32_t expected, bool walk)
{
    (void)context;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        show_error_w(L"Security validation failure: could not obtain process snapshot!\n");
        return false;
    }
    PROCESSENTRY32W entry;
    int found = snapshot_find(snapshot, GetCurrentProcessId(), &entry);
    bool result = false;
    if (found >= 0) {
        DWORD parent = found > 0 ? entry.th32ParentProcessID : 0;
        if (!walk) {
            result = parent == expected;
            if (!result)
                report_different_pid();
        } else if (parent == expected) {
            // A sub-process is never started by the one-file parent itself.
            report_different_pid();
        } else {
            result = walk_up_to(snapshot, parent, expected);
        }
    }
    CloseHandle(snapshot);
    return result;
}

// The native image path of `process`; false when it cannot be read.
static bool process_image_path(HANDLE process, wchar_t *path)
{
    DWORD size = VDL_PATH_MAX;
    return QueryFullProcessImageNameW(process, PROCESS_NAME_NATIVE, path, &size) != 0;
}

bool parent_verify_executable(const LAUNCHER_CONTEXT *context, uint32_t expected)
{
    (void)context;
    HANDLE parent = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, expected);
    if (parent == NULL) {
        show_error_w(L"Security validation failure: failed to obtain information about originating onefile "
                     L"parent process!\n");
        return false;
    }
    wchar_t parent_path[VDL_PATH_MAX];
    bool read = process_image_path(parent, parent_path);
    CloseHandle(parent);
    if (!read) {
        show_error_w(L"Security validation failure: failed to obtain executable path for originating onefile "
                     L"parent process!\n");
        return false;
    }
    wchar_t own_path[VDL_PATH_MAX];
    if (!process_image_path(GetCurrentProcess(), own_path)) {
        show_error_w(L"Security validation failure: failed to obtain executable path for current process!\n");
        return false;
    }
    if (wcscmp(parent_path, own_path) != 0) {
        show_error_w(L"Security validation failure: invalid originating onefile parent process (different "
                     L"executable)!\n");
        return false;
    }
    return true;
}
