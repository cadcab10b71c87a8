// The splash screen's own parts: the loaded Tcl and Tk libraries, the splash
// context, the splash thread with its interpreter and commands. Other modules
// use splash/splash.h.
//
// All operations are called on the main thread except those marked "splash
// thread".
#ifndef VDL_SPLASH_INTERNAL_H
#define VDL_SPLASH_INTERNAL_H

#include <stdint.h>

#include <atomic>

#include "platform/platform.h"
#include "splash/splash.h"
#include "splash/splash_format.h"
#include "splash/tcltk_api.h"

struct LAUNCHER_CONTEXT;

// Loaded Tcl and Tk libraries and the functions the splash screen calls. Of
// the by-version pairs only the form of the loaded major version is filled.
struct DYLIB_TCLTK {
    void *tcl_handle; // HMODULE
    void *tk_handle;
    int32_t tcl_major_version;

    Tcl_GetVersion_t Tcl_GetVersion;
    Tcl_Init_t Tcl_Init;
    Tcl_CreateInterp_t Tcl_CreateInterp;
    Tcl_FindExecutable_t Tcl_FindExecutable;
    Tcl_DoOneEvent_t Tcl_DoOneEvent;
    Tcl_Finalize_t Tcl_Finalize;
    Tcl_FinalizeThread_t Tcl_FinalizeThread;
    Tcl_DeleteInterp_t Tcl_DeleteInterp;
    Tcl_CreateThread_tcl8_t Tcl_CreateThread_tcl8;
    Tcl_CreateThread_tcl9_t Tcl_CreateThread_tcl9;
    Tcl_GetCurrentThread_t Tcl_GetCurrentThread;
    Tcl_JoinThread_t Tcl_JoinThread;
    Tcl_MutexLock_t Tcl_MutexLock;
    Tcl_MutexUnlock_t Tcl_MutexUnlock;
    Tcl_MutexFinalize_t Tcl_MutexFinalize;
    Tcl_ConditionFinalize_t Tcl_ConditionFinalize;
    Tcl_ConditionNotify_t Tcl_ConditionNotify;
    Tcl_ConditionWait_t Tcl_ConditionWait;
    Tcl_ThreadQueueEvent_t Tcl_ThreadQueueEvent;
    Tcl_ThreadAlert_t Tcl_ThreadAlert;
    Tcl_GetVar2_t Tcl_GetVar2;
    Tcl_SetVar2_t Tcl_SetVar2;
    Tcl_UnsetVar2_t Tcl_UnsetVar2;
    Tcl_CreateObjCommand_t Tcl_CreateObjCommand;
    Tcl_GetString_t Tcl_GetString;
    Tcl_NewStringObj_tcl8_t Tcl_NewStringObj_tcl8;
    Tcl_NewStringObj_tcl9_t Tcl_NewStringObj_tcl9;
    Tcl_NewByteArrayObj_tcl8_t Tcl_NewByteArrayObj_tcl8;
    Tcl_NewByteArrayObj_tcl9_t Tcl_NewByteArrayObj_tcl9;
    Tcl_SetVar2Ex_t Tcl_SetVar2Ex;
    Tcl_GetObjResult_t Tcl_GetObjResult;
    Tcl_SetObjResult_t Tcl_SetObjResult;
    Tcl_EvalFile_t Tcl_EvalFile;
    Tcl_EvalEx_tcl8_t Tcl_EvalEx_tcl8;
    Tcl_EvalEx_tcl9_t Tcl_EvalEx_tcl9;
    Tcl_EvalObjv_tcl8_t Tcl_EvalObjv_tcl8;
    Tcl_EvalObjv_tcl9_t Tcl_EvalObjv_tcl9;
    Tcl_Alloc_tcl8_t Tcl_Alloc_tcl8;
    Tcl_Alloc_tcl9_t Tcl_Alloc_tcl9;
    Tcl_Free_t Tcl_Free;
    TclZipfs_Mount_t TclZipfs_Mount; // Tcl 9 only

    Tk_Init_t Tk_Init;
    Tk_GetNumMainWindows_t Tk_GetNumMainWindows;
};

// How many system libraries the splash screen loads ahead of Tcl and Tk.
#define SPLASH_PRELOAD_COUNT 8

struct SPLASH_CONTEXT {
    Tcl_Mutex start_mutex;
    Tcl_Mutex call_mutex;
    Tcl_Mutex started_mutex;
    Tcl_Condition started_cond;
    Tcl_Condition exited_cond;
    Tcl_Mutex exit_mutex;
    std::atomic<bool> exit_requested;
    Tcl_Interp *interp;
    Tcl_ThreadId thread_id;
    char application_home[VDL_PATH_MAX];
    char tcl_library_path[VDL_PATH_MAX];
    char tk_library_path[VDL_PATH_MAX];
    char tcl_module_dir[VDL_PATH_MAX];
    char tk_module_dir[VDL_PATH_MAX];
    char *script;
    int32_t script_size;
    unsigned char *image;
    int32_t image_size;
    char *requirements;
    int32_t requirements_size;
    DYLIB_TCLTK *tcltk;
    int32_t center_mode;
    // The splash thread's own handle, duplicated by that thread when it
    // starts, so that the libraries are unloaded only after it has left them.
    void *thread_handle;
    // The thread loading the system libraries Tcl and Tk import, while the
    // requirement files are written (null when none runs), and the modules
    // it loaded (HMODULE, null where one failed).
    void *preload_thread;
    void *preloaded[SPLASH_PRELOAD_COUNT];
};

// Tcl/Tk library loader.
DYLIB_TCLTK *tcltk_library_load(const char *tcl_path, const char *tk_path);
void tcltk_library_free(DYLIB_TCLTK **tcltk);
int tcltk_load_dlls(DYLIB_TCLTK *tcltk, const char *tcl_path, const char *tk_path);
int tcltk_import_tcl_symbols(DYLIB_TCLTK *tcltk);
// Starts loading, on a thread of its own, the system libraries that Tcl and
// Tk import and the launcher does not, so that loading Tcl and Tk later
// finds them in memory; waits for that thread and lets go of what it loaded
// (once Tcl and Tk hold them, they stay exactly as long as Tk does). Failures
// there change nothing: Tcl and Tk load them then.
void tcltk_preload_start(SPLASH_CONTEXT *splash);
void tcltk_preload_release(SPLASH_CONTEXT *splash);

// Resources and requirements.
// Fills the context from the entry's data (`application_home` already set).
int splash_resources_parse(SPLASH_CONTEXT *splash, const unsigned char *data, uint64_t length);

// Splash thread and interpreter.
typedef int (*SPLASH_CALL_FUNCTION)(SPLASH_CONTEXT *splash, void *data);
unsigned TCL_THREAD_CALL splash_thread_main(void *splash);
int splash_call_in_thread(SPLASH_CONTEXT *splash, SPLASH_CALL_FUNCTION function, void *data);
// Queues `function` to the splash thread. With `payload_size` above 0, `data`
// is copied into the event and the function receives the copy.
int splash_queue_call(SPLASH_CONTEXT *splash, SPLASH_CALL_FUNCTION function, const void *data, size_t payload_size);
int splash_call_event_proc(Tcl_Event *event, int flags);
int splash_cmd_tcl_init(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int splash_cmd_find_library(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int splash_cmd_exit(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int splash_cmd_source(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// True when "source" may read `path`: an absolute path that, with "." and ".."
// resolved, lies in `home` or below it (ASCII case ignored, either slash).
bool splash_source_path_allowed(const char *home, const char *path);
// "_vdl_random_hex COUNT": COUNT (1 to 64) bytes of the system's random
// source, as hexadecimal text.
int splash_cmd_random_hex(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
// "_vdl_app_window_shown": 1 once a visible top-level window of the
// application is up (of this process but not of the splash thread, or of a
// process this one started), else 0.
int splash_cmd_app_window_shown(void *splash, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int splash_set_screen_geometry(SPLASH_CONTEXT *splash);
int screen_geometry_get(int32_t mode, int32_t *x, int32_t *y, int32_t *width, int32_t *height);

// Calls into the loaded Tcl in the form of its major version.
Tcl_Obj *splash_new_string(const DYLIB_TCLTK *tcltk, const char *text);
void *splash_tcl_alloc(const DYLIB_TCLTK *tcltk, size_t size);

// Status and shutdown.
int splash_status_text_proc(SPLASH_CONTEXT *splash, void *data);
// Once no splash thread runs: finalizes the mutexes and Tcl, unloads Tk and Tcl.
void splash_release_tcl(SPLASH_CONTEXT *splash);

#endif
