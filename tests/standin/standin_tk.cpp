// Stand-in Tk library for the stand-in Tcl: Tk_Init asks "tcl_findLibrary"
// for "tk.tcl" as Tk does and gives the interpreter a main window;
// Tk_GetNumMainWindows counts the main windows left.
//
// Flavour: STANDIN_TK_OMIT_Tk_GetNumMainWindows leaves that export out.
#include <windows.h>
#include <psapi.h>

#include "../../src/splash/tcltk_api.h"

#define EXPORT extern "C" __declspec(dllexport)

namespace {

// A function of the stand-in Tcl, found in whichever module exports it.
template <typename FUNCTION>
FUNCTION standin_tcl_function(const char *name)
{
    HMODULE modules[256];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof(modules), &needed))
        return nullptr;
    for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < 256; i++) {
        FARPROC found = GetProcAddress(modules[i], name);
        if (found != nullptr)
            return reinterpret_cast<FUNCTION>(reinterpret_cast<void (*)(void)>(found));
    }
    return nullptr;
}

} // namespace

EXPORT int Tk_Init(Tcl_Interp *interp)
{
    typedef int (*EVAL)(Tcl_Interp *, const char *);
    typedef void (*SET_MAIN_WINDOW)(Tcl_Interp *);
    EVAL eval = standin_tcl_function<EVAL>("standin_tcl_eval");
    SET_MAIN_WINDOW set_main_window = standin_tcl_function<SET_MAIN_WINDOW>("standin_tcl_set_main_window");
    if (eval == nullptr || set_main_window == nullptr)
        return TCL_ERROR;
    eval(interp, "trace Tk_Init");
    int result = eval(interp, "tcl_findLibrary tk 9.0 9.0.0 tk.tcl TK_LIBRARY tk_library");
    if (result == TCL_OK)
        set_main_window(interp);
    return result;
}

#ifndef STANDIN_TK_OMIT_Tk_GetNumMainWindows
EXPORT int Tk_GetNumMainWindows(void)
{
    typedef int (*COUNT)(void);
    static COUNT count = standin_tcl_function<COUNT>("standin_tcl_main_windows");
    return count != nullptr ? count() : 0;
}
#endif
