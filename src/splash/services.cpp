// Two services the launcher lends the splash interpreter, which Tcl has no
// means of its own for: random bytes from the system's source (the token of
// the channel through which the application talks to its splash screen), and
// whether the application has shown a window yet (the splash screen steps
// aside then). They run on the splash thread.
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "splash/splash_internal.h"

// RtlGenRandom, exported by advapi32 under this name: the system's
// cryptographic random source.
typedef BOOLEAN(WINAPI *RTL_GEN_RANDOM)(void *buffer, ULONG length);

#define SPLASH_RANDOM_MAX_BYTES 64

static bool random_fill(unsigned char *buffer, ULONG length)
{
    HMODULE advapi = LoadLibraryExW(L"advapi32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (advapi == NULL)
        return false;
    RTL_GEN_RANDOM generate = (RTL_GEN_RANDOM)(void *)GetProcAddress(advapi, "SystemFunction036");
    bool filled = generate != NULL && generate(buffer, length);
    FreeLibrary(advapi);
    return filled;
}

static void set_result(const SPLASH_CONTEXT *splash, Tcl_Interp *interp, const char *text)
{
    splash->tcltk->Tcl_SetObjResult(interp, splash_new_string(splash->tcltk, text));
}

int splash_cmd_random_hex(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const SPLASH_CONTEXT *splash = (const SPLASH_CONTEXT *)client_data;
    long count = objc == 2 ? strtol(splash->tcltk->Tcl_GetString(objv[1]), NULL, 10) : 0;
    unsigned char bytes[SPLASH_RANDOM_MAX_BYTES];
    if (count < 1 || count > SPLASH_RANDOM_MAX_BYTES) {
        set_result(splash, interp, "usage: _vdl_random_hex COUNT (1 to 64 bytes)");
        return TCL_ERROR;
    }
    if (!random_fill(bytes, (ULONG)count)) {
        set_result(splash, interp, "the system's random source is not available");
        return TCL_ERROR;
    }
    char hex[SPLASH_RANDOM_MAX_BYTES * 2 + 1];
    for (long i = 0; i < count; i++)
        snprintf(hex + i * 2, 3, "%02x", bytes[i]);
    SecureZeroMemory(bytes, sizeof(bytes));
    set_result(splash, interp, hex);
    SecureZeroMemory(hex, sizeof(hex));
    return TCL_OK;
}

struct WINDOW_SEARCH {
    DWORD process_id;
    DWORD splash_thread_id;
    HANDLE snapshot; // processes, taken when a window of another process is met
    bool found;
};

// True when `process_id` was started by this process (a one-file parent's
// child, which runs the application).
static bool is_child_process(WINDOW_SEARCH *search, DWORD process_id)
{
    if (search->snapshot == NULL)
        search->snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (search->snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(search->snapshot, &entry); more; more = Process32NextW(search->snapshot, &entry))
        if (entry.th32ProcessID == process_id)
            return entry.th32ParentProcessID == search->process_id;
    return false;
}

static BOOL CALLBACK window_check(HWND window, LPARAM parameter)
{
    WINDOW_SEARCH *search = (WINDOW_SEARCH *)parameter;
    if (!IsWindowVisible(window))
        return TRUE;
    DWORD process_id = 0;
    DWORD thread_id = GetWindowThreadProcessId(window, &process_id);
    if (process_id == search->process_id)
        search->found = thread_id != search->splash_thread_id; // the splash screen's own windows do not count
    else
        search->found = is_child_process(search, process_id);
    return search->found ? FALSE : TRUE;
}

int splash_cmd_app_window_shown(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)objc;
    (void)objv;
    const SPLASH_CONTEXT *splash = (const SPLASH_CONTEXT *)client_data;
    WINDOW_SEARCH search = {GetCurrentProcessId(), GetCurrentThreadId(), NULL, false};
    EnumWindows(window_check, (LPARAM)&search);
    if (search.snapshot != NULL && search.snapshot != INVALID_HANDLE_VALUE)
        CloseHandle(search.snapshot);
    set_result(splash, interp, search.found ? "1" : "0");
    return TCL_OK;
}
