// The status text shown while the application starts, stopping the splash
// screen, and releasing Tcl, Tk and the splash context.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "splash/splash_internal.h"

// How long the shutdown waits for the splash thread to leave Tcl's code
// after its exit handshake; it has nothing left to do but return.
#define SPLASH_THREAD_RETURN_WAIT_MS 5000

void splash_release_tcl(SPLASH_CONTEXT *splash)
{
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    if (splash->thread_handle != NULL) {
        WaitForSingleObject((HANDLE)splash->thread_handle, SPLASH_THREAD_RETURN_WAIT_MS);
        CloseHandle((HANDLE)splash->thread_handle);
        splash->thread_handle = NULL;
    }
    tcltk->Tcl_MutexFinalize(&splash->start_mutex);
    tcltk->Tcl_MutexFinalize(&splash->call_mutex);
    tcltk->Tcl_MutexFinalize(&splash->started_mutex);
    tcltk->Tcl_MutexFinalize(&splash->exit_mutex);
    tcltk->Tcl_Finalize();
    tcltk_library_free(&splash->tcltk);
}

bool splash_is_running(const SPLASH_CONTEXT *splash)
{
    return splash != NULL && splash->tcltk != NULL;
}

int splash_finalize(SPLASH_CONTEXT *splash)
{
    if (splash == NULL || splash->tcltk == NULL)
        return 0;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_MutexLock(&splash->exit_mutex);
    if (splash->interp != NULL) {
        splash->exit_requested.store(true);
        splash_call_in_thread(splash, NULL, NULL); // wakes Tcl_DoOneEvent so that the loop sees the flag
        while (splash->interp != NULL)
            tcltk->Tcl_ConditionWait(&splash->exited_cond, &splash->exit_mutex, NULL);
        tcltk->Tcl_MutexUnlock(&splash->exit_mutex);
        tcltk->Tcl_ConditionFinalize(&splash->exited_cond);
    } else {
        tcltk->Tcl_MutexUnlock(&splash->exit_mutex);
    }
    tcltk->Tcl_ConditionFinalize(&splash->started_cond);
    splash_release_tcl(splash);
    return 0;
}

void splash_context_free(SPLASH_CONTEXT **splash)
{
    SPLASH_CONTEXT *record = *splash;
    *splash = NULL;
    if (record == NULL)
        return;
    tcltk_preload_release(record);
    free(record->script);
    free(record->image);
    free(record->requirements);
    free(record);
}

int splash_update_text(SPLASH_CONTEXT *splash, const char *text)
{
    if (splash->tcltk == NULL)
        return 0; // stopped, or never started: nobody to show the text
    // The caller's buffer may change before the splash thread reads it.
    return splash_queue_call(splash, splash_status_text_proc, text, strlen(text) + 1);
}

int splash_status_text_proc(SPLASH_CONTEXT *splash, void *data)
{
    if (splash->interp == NULL)
        return 0;
    splash->tcltk->Tcl_SetVar2(splash->interp, "status_text", NULL, (const char *)data, TCL_GLOBAL_ONLY);
    return 0;
}
