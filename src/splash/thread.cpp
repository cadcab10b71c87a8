// The splash thread: its start handshake, its interpreter, its event loop and
// teardown, and calls queued to it from the main thread.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/messages.h"
#include "splash/splash_internal.h"

#define TCL_THREAD_NOT_JOINABLE 0

// One call queued to the splash thread; Tcl frees it after its procedure ran.
// A payload copied by splash_queue_call follows the record in the same block.
struct SPLASH_CALL_EVENT {
    Tcl_Event header;
    SPLASH_CONTEXT *context;
    SPLASH_CALL_FUNCTION function;
    void *data;
};

static bool is_zipfs_path(const char *path)
{
    return strncmp(path, SPLASH_ZIPFS_PREFIX, strlen(SPLASH_ZIPFS_PREFIX)) == 0;
}

static int create_thread(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (tcltk->tcl_major_version >= 9)
        return tcltk->Tcl_CreateThread_tcl9(&splash->thread_id, splash_thread_main, splash,
                                            (size_t)TCL_THREAD_STACK_DEFAULT, TCL_THREAD_NOT_JOINABLE);
    return tcltk->Tcl_CreateThread_tcl8(&splash->thread_id, splash_thread_main, splash, TCL_THREAD_STACK_DEFAULT,
                                        TCL_THREAD_NOT_JOINABLE);
}

int splash_start(SPLASH_CONTEXT *splash, const char *executable_path)
{
    if (splash->tcltk == NULL)
        return -1;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_MutexLock(&splash->start_mutex);
    tcltk->Tcl_FindExecutable(executable_path);
    if (create_thread(splash) != TCL_OK) {
        show_error("SPLASH: Tcl is not threaded. Only threaded Tcl is supported.\n");
        tcltk->Tcl_MutexUnlock(&splash->start_mutex);
        splash_release_tcl(splash);
        return -1;
    }
    // started_mutex is taken before start_mutex is released: the thread can
    // notify only after it got start_mutex, so not before the wait begins.
    tcltk->Tcl_MutexLock(&splash->started_mutex);
    tcltk->Tcl_MutexUnlock(&splash->start_mutex);
    tcltk->Tcl_ConditionWait(&splash->started_cond, &splash->started_mutex, NULL);
    tcltk->Tcl_MutexUnlock(&splash->started_mutex);
    return 0;
}

// The 4 commands of the launcher; "source" only after Tcl's own was renamed.
static bool create_commands(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    Tcl_Interp *interp = splash->interp;
    bool created = tcltk->Tcl_CreateObjCommand(interp, "tclInit", splash_cmd_tcl_init, splash, NULL) != NULL;
    created &= tcltk->Tcl_CreateObjCommand(interp, "tcl_findLibrary", splash_cmd_find_library, splash, NULL) != NULL;
    created &= tcltk->Tcl_CreateObjCommand(interp, "exit", splash_cmd_exit, splash, NULL) != NULL;
    static const char rename_source[] = "rename ::source ::_source";
    if (tcltk->tcl_major_version >= 9)
        tcltk->Tcl_EvalEx_tcl9(interp, rename_source, (Tcl_Size)-1, 0);
    else
        tcltk->Tcl_EvalEx_tcl8(interp, rename_source, -1, 0);
    created &= tcltk->Tcl_CreateObjCommand(interp, "source", splash_cmd_source, splash, NULL) != NULL;
    return created;
}

// The services lent to the splash script (services.cpp). A script that does
// without them still runs when they cannot be created.
static void create_services(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_CreateObjCommand(splash->interp, "_vdl_random_hex", splash_cmd_random_hex, splash, NULL);
    tcltk->Tcl_CreateObjCommand(splash->interp, "_vdl_app_window_shown", splash_cmd_app_window_shown, splash, NULL);
}

// Mounts a library's attached script archive when its module directory lies
// in the zip file system; false when that cannot be done.
static bool mount_if_zipfs(SPLASH_CONTEXT *splash, const char *module_dir, const char *library, const char *mount)
{
    if (!is_zipfs_path(module_dir))
        return true;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (tcltk->TclZipfs_Mount == NULL)
        return false;
    return tcltk->TclZipfs_Mount(splash->interp, library, mount, NULL) == 0;
}

static void set_image_data(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    Tcl_Obj *image = tcltk->tcl_major_version >= 9
                         ? tcltk->Tcl_NewByteArrayObj_tcl9(splash->image, (Tcl_Size)splash->image_size)
                         : tcltk->Tcl_NewByteArrayObj_tcl8(splash->image, splash->image_size);
    tcltk->Tcl_SetVar2Ex(splash->interp, "_image_data", NULL, image, TCL_GLOBAL_ONLY);
    free(splash->image);
    splash->image = NULL;
}

static void run_script(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (tcltk->tcl_major_version >= 9)
        tcltk->Tcl_EvalEx_tcl9(splash->interp, splash->script, (Tcl_Size)splash->script_size, 1);
    else
        tcltk->Tcl_EvalEx_tcl8(splash->interp, splash->script, splash->script_size, 1);
}

static void notify_started(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_MutexLock(&splash->started_mutex);
    tcltk->Tcl_ConditionNotify(&splash->started_cond);
    tcltk->Tcl_MutexUnlock(&splash->started_mutex);
}

// Prepares the interpreter and runs the splash script; false when the
// splash screen cannot be shown.
static bool prepare_and_run(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (!mount_if_zipfs(splash, splash->tcl_module_dir, splash->tcl_library_path, "//zipfs:/lib/tcl"))
        return false;
    if (!mount_if_zipfs(splash, splash->tk_module_dir, splash->tk_library_path, "//zipfs:/lib/tk"))
        return false;
    if (!create_commands(splash))
        return false;
    create_services(splash);
    int tcl_result = tcltk->Tcl_Init(splash->interp);
    int tk_result = tcltk->Tk_Init(splash->interp);
    if (tcl_result != TCL_OK || tk_result != TCL_OK)
        return false;
    set_image_data(splash);
    splash_set_screen_geometry(splash);
    run_script(splash);
    return true;
}

static void event_loop(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (tcltk->Tk_GetNumMainWindows() <= 0)
        return;
    for (;;) {
        if (splash->exit_requested.load())
            return;
        tcltk->Tcl_DoOneEvent(0);
        if (tcltk->Tk_GetNumMainWindows() <= 0)
            return;
    }
}

static void teardown(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_MutexLock(&splash->exit_mutex);
    tcltk->Tcl_DeleteInterp(splash->interp);
    splash->interp = NULL;
    tcltk->Tcl_MutexUnlock(&splash->start_mutex);
    notify_started(splash); // releases splash_start when the thread ends before the script ran
    tcltk->Tcl_FinalizeThread();
    tcltk->Tcl_ConditionNotify(&splash->exited_cond);
    tcltk->Tcl_MutexUnlock(&splash->exit_mutex);
}

unsigned TCL_THREAD_CALL splash_thread_main(void *client_data)
{
    SPLASH_CONTEXT *splash = (SPLASH_CONTEXT *)client_data;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_MutexLock(&splash->start_mutex);
    // The shutdown waits on this handle before it unloads Tcl and Tk, which
    // this thread still runs in after its exit handshake.
    HANDLE self = NULL;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0))
        splash->thread_handle = self;
    splash->exit_requested.store(false);
    splash->interp = tcltk->Tcl_CreateInterp();
    if (splash->thread_id == NULL)
        splash->thread_id = tcltk->Tcl_GetCurrentThread();
    if (prepare_and_run(splash)) {
        notify_started(splash);
        event_loop(splash);
    }
    teardown(splash);
    return 0;
}

// Queues `function` with `data` to the splash thread. With `payload_size`
// above 0, `data` is copied into the event and the function receives the
// copy, which lives exactly as long as the event.
int splash_queue_call(SPLASH_CONTEXT *splash, SPLASH_CALL_FUNCTION function, const void *data, size_t payload_size)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    SPLASH_CALL_EVENT *event = (SPLASH_CALL_EVENT *)splash_tcl_alloc(tcltk, sizeof(SPLASH_CALL_EVENT) + payload_size);
    if (event == NULL)
        return 0; // Tcl's allocator does not return on exhaustion; nothing to queue.
    event->header.proc = splash_call_event_proc;
    event->header.nextPtr = NULL;
    event->context = splash;
    event->function = function;
    event->data = const_cast<void *>(data);
    if (payload_size > 0) {
        event->data = event + 1;
        memcpy(event->data, data, payload_size);
    }
    tcltk->Tcl_MutexLock(&splash->call_mutex);
    tcltk->Tcl_ThreadQueueEvent(splash->thread_id, &event->header, TCL_QUEUE_TAIL);
    tcltk->Tcl_ThreadAlert(splash->thread_id);
    tcltk->Tcl_MutexUnlock(&splash->call_mutex);
    return 0;
}

int splash_call_in_thread(SPLASH_CONTEXT *splash, SPLASH_CALL_FUNCTION function, void *data)
{
    return splash_queue_call(splash, function, data, 0);
}

int splash_call_event_proc(Tcl_Event *event, int flags)
{
    (void)flags;
    SPLASH_CALL_EVENT *call = (SPLASH_CALL_EVENT *)event;
    if (call->function != NULL)
        call->function(call->context, call->data);
    return 1;
}
