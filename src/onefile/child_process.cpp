// Running and supervising the one-file child: the child is this executable
// again, with the parent's command line, environment and standard handles. The
// parent waits for it while a hidden window answers the end-of-session
// messages, so that the home is removed even when Windows ends the session.
#include <windows.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "onefile/onefile.h"

#define WAIT_INTERVAL_MS 100
#define GRACE_PERIOD_MS 250
#define GRACE_INTERVAL_MS 50
#define CONSOLE_CLOSE_WAIT_MS 500
#define CONSOLE_HANDLER_SLEEP_MS 20000
#define ENDSESSION_CHILD_WAIT_MS 1000
#define CHILD_DISCARD_WAIT_MS 10000

// The handler is called by the system on a thread of its own, without an
// argument: it reaches the launch context through this pointer.
static LAUNCHER_CONTEXT *supervised_context = NULL;

void console_ctrl_handler_attach(LAUNCHER_CONTEXT *context)
{
    supervised_context = context;
}

BOOL WINAPI console_ctrl_handler(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE; // the child shares the console and gets the event itself
    if (supervised_context != NULL) {
        // One byte that changes only from 0 to 1; the main thread polls it.
        volatile uint8_t *flag = &supervised_context->console_close_requested;
        *flag = 1;
    }
    // Returning would let the system end the process before the main thread
    // has removed the home.
    Sleep(CONSOLE_HANDLER_SLEEP_MS);
    return TRUE;
}

static bool close_requested(const LAUNCHER_CONTEXT *context)
{
    return *(volatile const uint8_t *)&context->console_close_requested != 0;
}

static void terminate_child_after(const LAUNCHER_CONTEXT *context, DWORD wait_ms)
{
    if (WaitForSingleObject(context->child_process.hProcess, wait_ms) == WAIT_TIMEOUT) {
        TerminateProcess(context->child_process.hProcess, 0xFFFFFFFF);
        WaitForSingleObject(context->child_process.hProcess, INFINITE);
    }
}

LRESULT CALLBACK hidden_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    LAUNCHER_CONTEXT *context = (LAUNCHER_CONTEXT *)GetWindowLongPtrW(window, GWLP_USERDATA);
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)((CREATESTRUCTW *)lparam)->lpCreateParams);
        return 1;
    case WM_QUERYENDSESSION:
        ShutdownBlockReasonCreate(window, HIDDEN_WINDOW_BLOCK_REASON);
        if (context != NULL)
            context->session_ending = 1;
        return 1;
    case WM_ENDSESSION:
        if (context == NULL)
            return 0;
        if (!wparam) {
            context->session_ending = 0; // the end of the session was cancelled
            return 0;
        }
        terminate_child_after(context, ENDSESSION_CHILD_WAIT_MS);
        endsession_cleanup(context);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The system handle behind a run-time standard stream, or null.
static HANDLE stream_handle(FILE *stream)
{
    int descriptor = _fileno(stream);
    if (descriptor < 0)
        return NULL; // a windowed program started without standard handles
    HANDLE handle = (HANDLE)_get_osfhandle(descriptor);
    // -1: no handle; -2: the stream has no console behind it.
    if (handle == INVALID_HANDLE_VALUE || handle == (HANDLE)(intptr_t)-2)
        return NULL;
    return handle;
}

static int start_child(LAUNCHER_CONTEXT *context, const wchar_t *executable, bool report_failure)
{
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.lpReserved = NULL;
    startup.lpDesktop = NULL;
    startup.lpTitle = NULL;
    startup.hStdInput = stream_handle(stdin);
    startup.hStdOutput = stream_handle(stdout);
    startup.hStdError = stream_handle(stderr);
    SECURITY_ATTRIBUTES process_attributes = {sizeof(SECURITY_ATTRIBUTES), NULL, TRUE};
    if (!CreateProcessW(executable, GetCommandLineW(), &process_attributes, NULL, TRUE, 0, NULL, NULL, &startup,
                        &context->child_process)) {
        DWORD error = GetLastError();
        memset(&context->child_process, 0, sizeof(context->child_process));
        if (report_failure)
            show_win32_error(L"CreateProcessW", error, L"Failed to create child process!\n");
        return -1;
    }
    return 0;
}

static bool child_created(const LAUNCHER_CONTEXT *context)
{
    return context->child_process.hProcess != NULL;
}

static void child_handles_close(LAUNCHER_CONTEXT *context)
{
    CloseHandle(context->child_process.hProcess);
    CloseHandle(context->child_process.hThread);
    memset(&context->child_process, 0, sizeof(context->child_process));
}

int child_process_create(LAUNCHER_CONTEXT *context, bool report_failure)
{
    wchar_t executable[VDL_PATH_MAX];
    if (utf8_to_wide(context->executable_path, executable, VDL_PATH_MAX) == NULL) {
        show_error("Failed to convert executable path to UTF-16: %s\n", context->executable_path);
        return -1;
    }
    console_ctrl_handler_attach(context);
    SetConsoleCtrlHandler(console_ctrl_handler, TRUE);
    if (start_child(context, executable, report_failure) < 0)
        return -1;
    trace_step("child started");
    return 0;
}

void child_process_discard(LAUNCHER_CONTEXT *context)
{
    home_ready_signal(context, false);
    if (!child_created(context))
        return;
    // Told that the pass failed, the child ends by itself once it has
    // started; ended from outside only when it does not.
    terminate_child_after(context, CHILD_DISCARD_WAIT_MS);
    child_handles_close(context);
}

static void create_hidden_window(LAUNCHER_CONTEXT *context)
{
    WNDCLASSW window_class;
    memset(&window_class, 0, sizeof(window_class));
    window_class.lpszClassName = HIDDEN_WINDOW_CLASS;
    window_class.lpfnWndProc = hidden_window_proc;
    // A failure leaves the supervision without end-of-session handling.
    RegisterClassW(&window_class);
    context->hidden_window = CreateWindowExW(0, HIDDEN_WINDOW_CLASS, HIDDEN_WINDOW_TITLE, 0, CW_USEDEFAULT,
                                             CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, NULL, context);
    if (context->hidden_window != NULL)
        ShowWindow(context->hidden_window, SW_HIDE);
}

static void pump_hidden_window_messages(const LAUNCHER_CONTEXT *context)
{
    MSG message;
    while (PeekMessageW(&message, context->hidden_window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

static bool session_ending(const LAUNCHER_CONTEXT *context)
{
    return *(volatile const uint8_t *)&context->session_ending != 0;
}

// After the child has ended, the window keeps answering for a short while: an
// end of session that arrives just then is handled by the window procedure.
// True when the session is ending.
static bool grace_period(const LAUNCHER_CONTEXT *context)
{
    if (session_ending(context))
        return true;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (;;) {
        MsgWaitForMultipleObjects(0, NULL, FALSE, GRACE_INTERVAL_MS, QS_ALLINPUT);
        pump_hidden_window_messages(context);
        if (session_ending(context))
            return true;
        QueryPerformanceCounter(&now);
        long long elapsed_ms = (now.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart;
        if (elapsed_ms >= GRACE_PERIOD_MS)
            return session_ending(context);
    }
}

// Waits while the session ends: WM_ENDSESSION with FALSE clears the flag; after
// TRUE the window procedure has cleaned up and Windows ends the process.
static void wait_for_session_end(const LAUNCHER_CONTEXT *context)
{
    MSG message;
    while (session_ending(context)) {
        if (GetMessageW(&message, context->hidden_window, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

int child_process_run(LAUNCHER_CONTEXT *context)
{
    if (!child_created(context) && child_process_create(context, true) < 0)
        return -1;
    create_hidden_window(context);

    while (WaitForSingleObject(context->child_process.hProcess, WAIT_INTERVAL_MS) == WAIT_TIMEOUT) {
        if (close_requested(context))
            break;
        pump_hidden_window_messages(context);
    }
    trace_step("child ended");
    if (close_requested(context))
        terminate_child_after(context, CONSOLE_CLOSE_WAIT_MS);
    else if (grace_period(context))
        wait_for_session_end(context);

    if (context->hidden_window != NULL) {
        DestroyWindow(context->hidden_window);
        context->hidden_window = NULL;
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(context->child_process.hProcess, &exit_code);
    child_handles_close(context);
    return (int)exit_code;
}
