// Verifying that the application home named by the environment belongs to a
// genuine one-file parent of this executable: the parent's process id is read
// from the home's name and checked against the process tree and against the
// parent's executable file. The tree is read once from a process snapshot and
// walked as a list of process/parent pairs.
#include <windows.h>
#include <tlhelp32.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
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

static const PROCESS_LINK *find_link(const PROCESS_LINK *links, size_t count, uint32_t pid)
{
    for (size_t i = 0; i < count; i++)
        if (links[i].pid == pid)
            return &links[i];
    return NULL;
}

static bool ancestors_contain(const uint32_t *ancestors, int count, uint32_t pid)
{
    for (int i = 0; i < count; i++)
        if (ancestors[i] == pid)
            return true;
    return false;
}

int parent_tree_check(const PROCESS_LINK *links, size_t count, uint32_t self, uint32_t expected, bool walk)
{
    const PROCESS_LINK *own = find_link(links, count, self);
    uint32_t current = own != NULL ? own->parent : 0;
    if (!walk)
        return current == expected ? PARENT_TREE_FOUND : PARENT_TREE_DIFFERENT_PID;
    // A sub-process is never started by the one-file parent itself.
    if (current == expected)
        return PARENT_TREE_DIFFERENT_PID;
    uint32_t ancestors[ANCESTOR_CAPACITY];
    int recorded = 0;
    ancestors[recorded++] = current;
    for (;;) {
        const PROCESS_LINK *link = find_link(links, count, current);
        if (link == NULL)
            return PARENT_TREE_NOT_FOUND; // an ancestor that has ended
        uint32_t parent = link->parent;
        if (parent <= LOWEST_ANCESTOR_ID || parent == current)
            return PARENT_TREE_NOT_FOUND;
        if (parent == expected)
            return PARENT_TREE_FOUND;
        if (ancestors_contain(ancestors, recorded, parent))
            return PARENT_TREE_NOT_FOUND; // a loop in the parent links
        if (recorded + 1 >= ANCESTOR_CAPACITY)
            return PARENT_TREE_TOO_DEEP;
        ancestors[recorded++] = parent;
        current = parent;
    }
}

// The process snapshot as process/parent pairs (caller frees); null after a message.
static PROCESS_LINK *read_process_links(size_t *count)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        show_error_w(L"Security validation failure: could not obtain process snapshot!\n");
        return NULL;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(PROCESSENTRY32W);
    if (!Process32FirstW(snapshot, &entry)) {
        show_error_w(L"Security validation failure: could not walk the process snapshot!\n");
        CloseHandle(snapshot);
        return NULL;
    }
    size_t capacity = 256;
    PROCESS_LINK *links = (PROCESS_LINK *)malloc(capacity * sizeof(PROCESS_LINK));
    *count = 0;
    do {
        if (links != NULL && *count == capacity) {
            capacity *= 2;
            PROCESS_LINK *grown = (PROCESS_LINK *)realloc(links, capacity * sizeof(PROCESS_LINK));
            if (grown == NULL)
                free(links);
            links = grown;
        }
        if (links == NULL)
            break;
        links[*count].pid = entry.th32ProcessID;
        links[*count].parent = entry.th32ParentProcessID;
        (*count)++;
    } while (Process32NextW(snapshot, &entry));
    CloseHandle(snapshot);
    if (links == NULL)
        show_errno_error("malloc", ENOMEM, "Security validation failure: could not walk the process snapshot!\n");
    return links;
}

bool parent_verify_process_tree(const LAUNCHER_CONTEXT *context, uint32_t expected, bool walk)
{
    (void)context;
    size_t count = 0;
    PROCESS_LINK *links = read_process_links(&count);
    if (links == NULL)
        return false;
    int result = parent_tree_check(links, count, GetCurrentProcessId(), expected, walk);
    free(links);
    switch (result) {
    case PARENT_TREE_FOUND:
        return true;
    case PARENT_TREE_DIFFERENT_PID:
        show_error("Security validation failure: invalid originating onefile parent process (different PID)!\n");
        return false;
    case PARENT_TREE_NOT_FOUND:
        show_error("Security validation failure: invalid originating onefile parent process (PID not found)!\n");
        return false;
    default:
        show_error("Security validation failure: maximum process tree depth exceeded!\n");
        return false;
    }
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
