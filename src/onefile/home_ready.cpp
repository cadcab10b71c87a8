// The word that a one-file home is whole. The parent makes its child before
// it writes the home, so that the system's work of starting a process (tens
// of milliseconds) overlaps the writing; the child goes as far as it can
// without the home and then waits for the word before it loads anything
// from it. The child inherits three handles, named in _VDL_HOME_READY as
// "READY:ABANDONED:PARENT" (decimal): an event the parent sets when the pass
// has ended whole, one it sets when the pass has failed, and the parent
// process itself, whose end before either means the home will never be
// whole. A parent whose pass fails lets the child end by itself: a process
// ended from outside in the middle of its start can leave Wine's window
// system stuck for the processes after it.
#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "onefile/onefile.h"
#include "platform/platform.h"

#define HOME_READY_VARIABLE "_VDL_HOME_READY"

int home_ready_offer(LAUNCHER_CONTEXT *context)
{
    SECURITY_ATTRIBUTES inheritable = {sizeof(SECURITY_ATTRIBUTES), NULL, TRUE};
    HANDLE ready = CreateEventW(&inheritable, TRUE, FALSE, NULL);
    HANDLE abandoned = CreateEventW(&inheritable, TRUE, FALSE, NULL);
    HANDLE parent = NULL;
    bool made = ready != NULL && abandoned != NULL &&
                DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &parent, SYNCHRONIZE,
                                TRUE, 0);
    char text[72];
    snprintf(text, sizeof(text), "%llu:%llu:%llu", (unsigned long long)(uintptr_t)ready,
             (unsigned long long)(uintptr_t)abandoned, (unsigned long long)(uintptr_t)parent);
    if (!made || env_set(HOME_READY_VARIABLE, text) < 0) {
        HANDLE handles[3] = {ready, abandoned, parent};
        for (HANDLE handle : handles)
            if (handle != NULL)
                CloseHandle(handle);
        return -1;
    }
    context->home_ready_event = ready;
    context->home_ready_abandoned = abandoned;
    context->home_ready_parent = parent;
    return 0;
}

static void event_close(HANDLE *event)
{
    if (*event != NULL)
        CloseHandle(*event);
    *event = NULL;
}

void home_ready_withdraw(LAUNCHER_CONTEXT *context, bool keep_events)
{
    env_unset(HOME_READY_VARIABLE);
    event_close(&context->home_ready_parent);
    if (!keep_events) {
        event_close(&context->home_ready_event);
        event_close(&context->home_ready_abandoned);
    }
}

void home_ready_signal(LAUNCHER_CONTEXT *context, bool whole)
{
    HANDLE event = whole ? context->home_ready_event : context->home_ready_abandoned;
    if (event != NULL)
        SetEvent(event);
    event_close(&context->home_ready_event);
    event_close(&context->home_ready_abandoned);
}

// The three handle numbers of the variable's value, or false.
static bool handles_parse(const char *text, HANDLE handles[3])
{
    const char *next = text;
    for (int i = 0; i < 3; i++) {
        char *end = NULL;
        errno = 0;
        unsigned long long number = strtoull(next, &end, 10);
        if (end == next || *next == '-' || *next == '+' || errno == ERANGE || number == 0 ||
            *end != (i < 2 ? ':' : '\0'))
            return false;
        handles[i] = (HANDLE)(uintptr_t)number;
        next = end + 1;
    }
    return true;
}

int home_ready_wait(void)
{
    char *value = env_get(HOME_READY_VARIABLE);
    if (value == NULL)
        return 0; // made after the pass: the home is whole
    // Not for the processes the application starts.
    env_unset(HOME_READY_VARIABLE);
    HANDLE handles[3];
    if (!handles_parse(value, handles)) {
        show_error("Invalid value in " HOME_READY_VARIABLE ": %s\n", value);
        free(value);
        return -1;
    }
    free(value);
    DWORD result = WaitForMultipleObjects(3, handles, FALSE, INFINITE);
    DWORD error = GetLastError();
    for (HANDLE handle : handles)
        CloseHandle(handle);
    if (result == WAIT_OBJECT_0) {
        trace_step("home ready");
        return 0;
    }
    // The pass failed (its messages are the parent's), or the parent was
    // ended before the home was whole: nothing to run, nothing to say.
    if (result == WAIT_OBJECT_0 + 1) {
        trace_step("home abandoned");
        return -1;
    }
    if (result == WAIT_OBJECT_0 + 2)
        return -1;
    show_win32_error(L"WaitForMultipleObjects", error, L"Failed to wait for the application home!\n");
    return -1;
}
