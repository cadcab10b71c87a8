// Loading the Tcl and Tk libraries by path and resolving their functions.
#include <windows.h>
#include <errno.h>
#include <stdlib.h>

#include "launcher/messages.h"
#include "splash/splash_internal.h"

int tcltk_load_dlls(DYLIB_TCLTK *tcltk, const char *tcl_path, const char *tk_path)
{
    wchar_t path_w[VDL_PATH_MAX];
    if (utf8_to_wide(tcl_path, path_w, VDL_PATH_MAX) == NULL) {
        show_error_w(L"Failed to convert path to Tcl DLL to wide-char string.\n");
        return -1;
    }
    // The library's own dependencies (zlib1.dll) are searched in its directory first.
    tcltk->tcl_handle = LoadLibraryExW(path_w, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (tcltk->tcl_handle == NULL) {
        show_win32_error(L"LoadLibrary", GetLastError(), L"Failed to load Tcl DLL '%ls'.\n", path_w);
        return -1;
    }
    if (utf8_to_wide(tk_path, path_w, VDL_PATH_MAX) == NULL) {
        show_error_w(L"Failed to convert path to Tk DLL to wide-char string\n");
        return -1;
    }
    tcltk->tk_handle = LoadLibraryExW(path_w, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (tcltk->tk_handle == NULL) {
        show_win32_error(L"LoadLibrary", GetLastError(), L"Failed to load Tk DLL '%ls'.\n", path_w);
        return -1;
    }
    return 0;
}

// Looks `name` up in `module` into `*field`; reports a missing one with
// `message` (which names the library).
template <typename FUNCTION>
static bool import_symbol(void *module, const char *name, FUNCTION *field, const wchar_t *message)
{
    *field = reinterpret_cast<FUNCTION>(reinterpret_cast<void (*)(void)>(GetProcAddress((HMODULE)module, name)));
    if (*field == NULL) {
        show_win32_error(L"GetProcAddress", GetLastError(), message, name);
        return false;
    }
    return true;
}

static const wchar_t TCL_MISSING[] = L"Failed to import symbol %hs from Tcl DLL.\n";
static const wchar_t TK_MISSING[] = L"Failed to import symbol %hs from Tk DLL.\n";

#define IMPORT_TCL(name)                                                                                              \
    if (!import_symbol(tcltk->tcl_handle, #name, &tcltk->name, TCL_MISSING))                                          \
    return -1
// A function whose size argument is 32-bit in Tcl 8 and 64-bit in Tcl 9:
// only the field of the loaded form is filled.
#define IMPORT_TCL_BY_VERSION(name)                                                                                   \
    if (!(tcl9 ? import_symbol(tcltk->tcl_handle, #name, &tcltk->name##_tcl9, TCL_MISSING)                            \
               : import_symbol(tcltk->tcl_handle, #name, &tcltk->name##_tcl8, TCL_MISSING)))                          \
    return -1

int tcltk_import_tcl_symbols(DYLIB_TCLTK *tcltk)
{
    IMPORT_TCL(Tcl_GetVersion);
    tcltk->Tcl_GetVersion(&tcltk->tcl_major_version, NULL, NULL, NULL);
    const bool tcl9 = tcltk->tcl_major_version >= 9;
    IMPORT_TCL(Tcl_Init);
    IMPORT_TCL(Tcl_CreateInterp);
    IMPORT_TCL(Tcl_FindExecutable);
    IMPORT_TCL(Tcl_DoOneEvent);
    IMPORT_TCL(Tcl_Finalize);
    IMPORT_TCL(Tcl_FinalizeThread);
    IMPORT_TCL(Tcl_DeleteInterp);
    IMPORT_TCL_BY_VERSION(Tcl_CreateThread);
    IMPORT_TCL(Tcl_GetCurrentThread);
    IMPORT_TCL(Tcl_JoinThread);
    IMPORT_TCL(Tcl_MutexLock);
    IMPORT_TCL(Tcl_MutexUnlock);
    IMPORT_TCL(Tcl_MutexFinalize);
    IMPORT_TCL(Tcl_ConditionFinalize);
    IMPORT_TCL(Tcl_ConditionNotify);
    IMPORT_TCL(Tcl_ConditionWait);
    IMPORT_TCL(Tcl_ThreadQueueEvent);
    IMPORT_TCL(Tcl_ThreadAlert);
    IMPORT_TCL(Tcl_GetVar2);
    IMPORT_TCL(Tcl_SetVar2);
    IMPORT_TCL(Tcl_UnsetVar2);
    IMPORT_TCL(Tcl_CreateObjCommand);
    IMPORT_TCL(Tcl_GetString);
    IMPORT_TCL_BY_VERSION(Tcl_NewStringObj);
    IMPORT_TCL_BY_VERSION(Tcl_NewByteArrayObj);
    IMPORT_TCL(Tcl_SetVar2Ex);
    IMPORT_TCL(Tcl_GetObjResult);
    IMPORT_TCL(Tcl_SetObjResult);
    IMPORT_TCL(Tcl_EvalFile);
    IMPORT_TCL_BY_VERSION(Tcl_EvalEx);
    IMPORT_TCL_BY_VERSION(Tcl_EvalObjv);
    IMPORT_TCL_BY_VERSION(Tcl_Alloc);
    IMPORT_TCL(Tcl_Free);
    if (tcl9)
        IMPORT_TCL(TclZipfs_Mount);
    return 0;
}

static int tcltk_import_tk_symbols(DYLIB_TCLTK *tcltk)
{
    if (!import_symbol(tcltk->tk_handle, "Tk_Init", &tcltk->Tk_Init, TK_MISSING))
        return -1;
    if (!import_symbol(tcltk->tk_handle, "Tk_GetNumMainWindows", &tcltk->Tk_GetNumMainWindows, TK_MISSING))
        return -1;
    return 0;
}

static void tcltk_unload(DYLIB_TCLTK *tcltk)
{
    if (tcltk->tk_handle != NULL)
        FreeLibrary((HMODULE)tcltk->tk_handle);
    if (tcltk->tcl_handle != NULL)
        FreeLibrary((HMODULE)tcltk->tcl_handle);
    tcltk->tk_handle = NULL;
    tcltk->tcl_handle = NULL;
}

DYLIB_TCLTK *tcltk_library_load(const char *tcl_path, const char *tk_path)
{
    DYLIB_TCLTK *tcltk = (DYLIB_TCLTK *)calloc(1, sizeof(DYLIB_TCLTK));
    if (tcltk == NULL) {
        show_errno_error("calloc", errno, "Could not allocate memory for DYLIB_TCLTK structure.\n");
        return NULL;
    }
    if (tcltk_load_dlls(tcltk, tcl_path, tk_path) < 0 || tcltk_import_tcl_symbols(tcltk) < 0 ||
        tcltk_import_tk_symbols(tcltk) < 0) {
        tcltk_unload(tcltk);
        free(tcltk);
        return NULL;
    }
    return tcltk;
}

void tcltk_library_free(DYLIB_TCLTK **tcltk)
{
    DYLIB_TCLTK *record = *tcltk;
    *tcltk = NULL;
    if (record == NULL)
        return;
    tcltk_unload(record);
    free(record);
}

// Imported by tcl86.dll (WS2_32, NETAPI32, USERENV) and tk86.dll (the rest),
// and not by the launcher: under Wine, loading them is most of the time
// LoadLibrary takes for Tk. COMCTL32 is left to Tk's own import, which takes
// the version the process's activation context names. Each from the system
// folder only.
static const wchar_t *const TCLTK_SYSTEM_LIBRARIES[SPLASH_PRELOAD_COUNT] = {
    L"ws2_32.dll", L"netapi32.dll", L"userenv.dll", L"imm32.dll",
    L"ole32.dll",  L"oleaut32.dll", L"comdlg32.dll", L"shell32.dll"};

static DWORD WINAPI preload_system_libraries(void *client_data)
{
    SPLASH_CONTEXT *splash = (SPLASH_CONTEXT *)client_data;
    for (int i = 0; i < SPLASH_PRELOAD_COUNT; i++)
        splash->preloaded[i] = LoadLibraryExW(TCLTK_SYSTEM_LIBRARIES[i], NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return 0;
}

static void preload_wait(SPLASH_CONTEXT *splash)
{
    if (splash->preload_thread == NULL)
        return;
    WaitForSingleObject((HANDLE)splash->preload_thread, INFINITE);
    CloseHandle((HANDLE)splash->preload_thread);
    splash->preload_thread = NULL;
    message_before_output_set(NULL, NULL);
}

// A message shown while the libraries are still loading (a requirement file
// that fails) waits for them first: under Wine a message box made while
// another thread is in a library's initialisation (comctl32's, through
// comdlg32 and shell32) can wait for it for ever.
static void preload_wait_before_message(void *state)
{
    preload_wait((SPLASH_CONTEXT *)state);
}

void tcltk_preload_start(SPLASH_CONTEXT *splash)
{
    splash->preload_thread = CreateThread(NULL, 0, preload_system_libraries, splash, 0, NULL);
    if (splash->preload_thread != NULL)
        message_before_output_set(preload_wait_before_message, splash);
}

void tcltk_preload_release(SPLASH_CONTEXT *splash)
{
    preload_wait(splash);
    for (int i = 0; i < SPLASH_PRELOAD_COUNT; i++) {
        if (splash->preloaded[i] != NULL)
            FreeLibrary((HMODULE)splash->preloaded[i]);
        splash->preloaded[i] = NULL;
    }
}

int splash_load_libraries(SPLASH_CONTEXT *splash)
{
    preload_wait(splash);
    splash->tcltk = tcltk_library_load(splash->tcl_library_path, splash->tk_library_path);
    tcltk_preload_release(splash);
    if (splash->tcltk == NULL) {
        show_error("SPLASH: failed to load Tcl/Tk shared libraries!\n");
        return -1;
    }
    return 0;
}

Tcl_Obj *splash_new_string(const DYLIB_TCLTK *tcltk, const char *text)
{
    if (tcltk->tcl_major_version >= 9)
        return tcltk->Tcl_NewStringObj_tcl9(text, (Tcl_Size)-1);
    return tcltk->Tcl_NewStringObj_tcl8(text, -1);
}

void *splash_tcl_alloc(const DYLIB_TCLTK *tcltk, size_t size)
{
    if (tcltk->tcl_major_version >= 9)
        return tcltk->Tcl_Alloc_tcl9(size);
    return tcltk->Tcl_Alloc_tcl8((unsigned int)size);
}
