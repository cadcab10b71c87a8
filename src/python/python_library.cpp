// Loading the Python runtime library from the application home and resolving
// the functions of its embedding API by name.
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "launcher/launcher.h"
#include "python/python_internal.h"

// Which lookups a function belongs to: every library, only libraries with the
// PyInitConfig interface, or only those without it.
enum { LOOKUP_ALWAYS, LOOKUP_WITH_INIT_CONFIG, LOOKUP_WITHOUT_INIT_CONFIG };

// Ties an export name to the DYLIB_PYTHON member that receives its address, so that resolving is a
// loop over tables. To add a function, give it a typedef, a member and a row here.
struct PYTHON_SYMBOL {
    const char *name;
    size_t field; // offset of the pointer in DYLIB_PYTHON
    int lookup;
};

// Both the export name and the member offset come from one token, so they cannot drift apart, and
// a name without a matching member does not compile.
#define SYMBOL(name, lookup) {#name, offsetof(DYLIB_PYTHON, name), lookup}

// In lookup order. PyInitConfig_Create is looked up on its own in between.
static const PYTHON_SYMBOL leading_symbols[] = {
    SYMBOL(Py_DecRef, LOOKUP_ALWAYS),       SYMBOL(Py_DecodeLocale, LOOKUP_ALWAYS),
    SYMBOL(Py_Finalize, LOOKUP_ALWAYS),     SYMBOL(Py_IsInitialized, LOOKUP_ALWAYS),
    SYMBOL(Py_PreInitialize, LOOKUP_ALWAYS),
};

// Either the six PyInitConfig rows or the eight PyConfig rows are looked up for a given library.
// The pointers of the other group stay null, so code must test has_init_config before calling into
// either group.
static const PYTHON_SYMBOL interface_symbols[] = {
    SYMBOL(PyInitConfig_Free, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(PyInitConfig_SetInt, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(PyInitConfig_SetStr, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(PyInitConfig_SetStrList, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(PyInitConfig_GetError, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(Py_InitializeFromInitConfig, LOOKUP_WITH_INIT_CONFIG),
    SYMBOL(PyConfig_Clear, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(PyConfig_InitIsolatedConfig, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(PyConfig_Read, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(PyConfig_SetBytesString, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(PyConfig_SetString, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(PyConfig_SetWideStringList, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(Py_InitializeFromConfig, LOOKUP_WITHOUT_INIT_CONFIG),
    SYMBOL(Py_ExitStatusException, LOOKUP_WITHOUT_INIT_CONFIG),
};

// Needed with both interfaces; one missing export here makes the whole load fail.
static const PYTHON_SYMBOL trailing_symbols[] = {
    SYMBOL(PyErr_Clear, LOOKUP_ALWAYS),
    SYMBOL(PyErr_Fetch, LOOKUP_ALWAYS),
    SYMBOL(PyErr_NormalizeException, LOOKUP_ALWAYS),
    SYMBOL(PyErr_Occurred, LOOKUP_ALWAYS),
    SYMBOL(PyErr_Print, LOOKUP_ALWAYS),
    SYMBOL(PyErr_Restore, LOOKUP_ALWAYS),
    SYMBOL(PyEval_EvalCode, LOOKUP_ALWAYS),
    SYMBOL(PyImport_AddModule, LOOKUP_ALWAYS),
    SYMBOL(PyImport_ExecCodeModule, LOOKUP_ALWAYS),
    SYMBOL(PyImport_ImportModule, LOOKUP_ALWAYS),
    SYMBOL(PyList_Append, LOOKUP_ALWAYS),
    SYMBOL(PyMarshal_ReadObjectFromString, LOOKUP_ALWAYS),
    SYMBOL(PyMem_RawFree, LOOKUP_ALWAYS),
    SYMBOL(PyModule_GetDict, LOOKUP_ALWAYS),
    SYMBOL(PyObject_CallFunction, LOOKUP_ALWAYS),
    SYMBOL(PyObject_CallFunctionObjArgs, LOOKUP_ALWAYS),
    SYMBOL(PyObject_GetAttrString, LOOKUP_ALWAYS),
    SYMBOL(PyObject_SetAttrString, LOOKUP_ALWAYS),
    SYMBOL(PyObject_Str, LOOKUP_ALWAYS),
    SYMBOL(PyPreConfig_InitIsolatedConfig, LOOKUP_ALWAYS),
    SYMBOL(PyRun_SimpleStringFlags, LOOKUP_ALWAYS),
    SYMBOL(PyStatus_Exception, LOOKUP_ALWAYS),
    SYMBOL(PySys_GetObject, LOOKUP_ALWAYS),
    SYMBOL(PySys_SetObject, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_AsUTF8, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_Decode, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_DecodeFSDefault, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_FromFormat, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_FromString, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_Join, LOOKUP_ALWAYS),
    SYMBOL(PyUnicode_Replace, LOOKUP_ALWAYS),
};

#undef SYMBOL

// Turns the stored byte offset into the address of the member. Treating the differently typed
// members as FARPROC works because function pointers have one size on Windows.
static FARPROC *symbol_slot(DYLIB_PYTHON *library, const PYTHON_SYMBOL *symbol)
{
    return (FARPROC *)((char *)library + symbol->field);
}

// Resolves the symbols of `table` that apply to this library; -1 after a
// message naming the first missing one.
static int resolve_table(DYLIB_PYTHON *library, const PYTHON_SYMBOL *table, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const PYTHON_SYMBOL *symbol = &table[i];
        // Relies on has_init_config being settled already; a skipped row is not an error and
        // leaves its member null.
        if (symbol->lookup == LOOKUP_WITH_INIT_CONFIG && !library->has_init_config)
            continue;
        if (symbol->lookup == LOOKUP_WITHOUT_INIT_CONFIG && library->has_init_config)
            continue;
        FARPROC address = GetProcAddress(library->handle, symbol->name);
        if (address == NULL) {
            // The symbol name is a narrow string inside a wide format, hence %hs.
            show_win32_error(L"GetProcAddress", GetLastError(), L"Failed to import symbol %hs from Python DLL.\n",
                             symbol->name);
            return -1;
        }
        *symbol_slot(library, symbol) = address;
    }
    return 0;
}

// The order is fixed: the probe for PyInitConfig_Create must set has_init_config before the
// interface table is read, since that flag selects its rows. Needs an open library handle.
int python_library_resolve(DYLIB_PYTHON *library)
{
    if (resolve_table(library, leading_symbols, sizeof(leading_symbols) / sizeof(leading_symbols[0])) < 0)
        return -1;
    // The interface is chosen by this one export, whatever the version says.
    FARPROC create = GetProcAddress(library->handle, "PyInitConfig_Create");
    // Copies the pointer's bits into the differently typed member. A null result is a normal
    // outcome here and selects the PyConfig interface.
    memcpy(&library->PyInitConfig_Create, &create, sizeof(create));
    library->has_init_config = library->PyInitConfig_Create != NULL;
    if (resolve_table(library, interface_symbols, sizeof(interface_symbols) / sizeof(interface_symbols[0])) < 0)
        return -1;
    return resolve_table(library, trailing_symbols, sizeof(trailing_symbols) / sizeof(trailing_symbols[0]));
}

// Formats into a buffer of VDL_PATH_MAX units; false when the result does not fit.
static bool format_path_w(wchar_t *buffer, const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // With _TRUNCATE a result that is too long is cut and reported as -1. The limit includes the
    // terminator, so at most VDL_PATH_MAX - 1 units of text fit.
    int written = _vsnwprintf_s(buffer, VDL_PATH_MAX, _TRUNCATE, fmt, args);
    va_end(args);
    return written >= 0;
}

// Loads up to two DLLs from the home directory. Problems with ucrtbase.dll do not stop the
// function, but failing to load the Python DLL returns -1 after a message.
int python_library_open(DYLIB_PYTHON *library, const char *home, const char *library_name)
{
    wchar_t home_w[VDL_PATH_MAX];
    // The wide home is written into the local buffer, so there is nothing to free on the return
    // paths.
    if (utf8_to_wide(home, home_w, VDL_PATH_MAX) == NULL) {
        show_error_w(L"Failed to convert root directory path to wide-char string.\n");
        return -1;
    }
    // The run-time library the application ships is loaded first, so that
    // Python's own imports find it rather than an older system copy.
    wchar_t path[VDL_PATH_MAX];
    if (!format_path_w(path, L"%ls\\ucrtbase.dll", home_w)) {
        show_error_w(L"Path of ucrtbase.dll (%ls) and its name exceed buffer size (%d).\n", home_w, VDL_PATH_MAX);
    } else {
        // The file is optional: when the application ships none, the load is skipped silently and
        // the system's copy serves.
        struct _stat64 status;
        if (_wstat64(path, &status) == 0)
            LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    // The buffer is reused for the second path; the library name is narrow and is widened by %hs.
    if (!format_path_w(path, L"%ls\\%hs", home_w, library_name)) {
        show_error_w(L"Path of Python DLL (%ls) and its name (%hs) exceed buffer size (%d).\n", home_w, library_name,
                     VDL_PATH_MAX);
        return -1;
    }
    // The flag makes Windows look for the DLL's own dependencies in the DLL's directory, here the
    // home, instead of the executable's. It is meant for absolute paths.
    library->handle = LoadLibraryExW(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library->handle == NULL) {
        show_win32_error(L"LoadLibrary", GetLastError(), L"Failed to load Python DLL '%ls'.\n", path);
        return -1;
    }
    return 0;
}

// Returns a table ready for calls, or null after a message. The caller owns it and releases it
// with python_library_free.
DYLIB_PYTHON *python_library_load(const char *home, const char *library_name, uint32_t version)
{
    // Zeroed memory matters: a null handle tells python_library_free that there is nothing to
    // unload, and unresolved functions are recognizable as null.
    DYLIB_PYTHON *library = (DYLIB_PYTHON *)calloc(1, sizeof(DYLIB_PYTHON));
    if (library == NULL) {
        show_errno_error("calloc", errno, "Could not allocate memory for DYLIB_PYTHON structure.\n");
        return NULL;
    }
    library->version = (int32_t)version;
    // Opening comes first because resolving needs the handle; a failure in either takes the same
    // cleanup, which also unloads a library that opened but lacks a symbol.
    if (python_library_open(library, home, library_name) < 0 || python_library_resolve(library) < 0) {
        python_library_free(&library);
        return NULL;
    }
    return library;
}

// Takes the address of the caller's pointer and clears it before freeing, so a second call finds
// null and does nothing.
void python_library_free(DYLIB_PYTHON **library)
{
    DYLIB_PYTHON *freeing = *library;
    *library = NULL;
    if (freeing == NULL)
        return;
    // From here on the resolved addresses point into unloaded code, so the interpreter must have
    // been finalized before; python_shutdown keeps that order.
    if (freeing->handle != NULL)
        FreeLibrary(freeing->handle);
    free(freeing);
}
