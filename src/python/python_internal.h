// The Python module's own parts: the loaded runtime library and its function
// table, the interpreter options from the archive, both configuration
// interfaces, and the steps of the in-process run. Other modules use
// python/python.h.
#ifndef VDL_PYTHON_INTERNAL_H
#define VDL_PYTHON_INTERNAL_H

#include <windows.h>
#include <stdint.h>

#include "python/python.h"
#include "python/python_api.h"

struct LAUNCHER_CONTEXT;

// The loaded Python runtime library and the functions the launcher resolves.
struct DYLIB_PYTHON {
    HMODULE handle;
    int32_t version; // major * 100 + minor, from the archive
    uint8_t has_init_config;

    Py_DecRef_t Py_DecRef;
    Py_DecodeLocale_t Py_DecodeLocale;
    Py_ExitStatusException_t Py_ExitStatusException;
    Py_Finalize_t Py_Finalize;
    Py_InitializeFromConfig_t Py_InitializeFromConfig;
    Py_InitializeFromInitConfig_t Py_InitializeFromInitConfig;
    Py_IsInitialized_t Py_IsInitialized;
    Py_PreInitialize_t Py_PreInitialize;
    PyConfig_Clear_t PyConfig_Clear;
    PyConfig_InitIsolatedConfig_t PyConfig_InitIsolatedConfig;
    PyConfig_Read_t PyConfig_Read;
    PyConfig_SetBytesString_t PyConfig_SetBytesString;
    PyConfig_SetString_t PyConfig_SetString;
    PyConfig_SetWideStringList_t PyConfig_SetWideStringList;
    PyInitConfig_Create_t PyInitConfig_Create;
    PyInitConfig_Free_t PyInitConfig_Free;
    PyInitConfig_SetInt_t PyInitConfig_SetInt;
    PyInitConfig_SetStr_t PyInitConfig_SetStr;
    PyInitConfig_SetStrList_t PyInitConfig_SetStrList;
    PyInitConfig_GetError_t PyInitConfig_GetError;
    PyErr_Clear_t PyErr_Clear;
    PyErr_Fetch_t PyErr_Fetch;
    PyErr_NormalizeException_t PyErr_NormalizeException;
    PyErr_Occurred_t PyErr_Occurred;
    PyErr_Print_t PyErr_Print;
    PyErr_Restore_t PyErr_Restore;
    PyEval_EvalCode_t PyEval_EvalCode;
    PyImport_AddModule_t PyImport_AddModule;
    PyImport_ExecCodeModule_t PyImport_ExecCodeModule;
    PyImport_ImportModule_t PyImport_ImportModule;
    PyList_Append_t PyList_Append;
    PyMarshal_ReadObjectFromString_t PyMarshal_ReadObjectFromString;
    PyMem_RawFree_t PyMem_RawFree;
    PyModule_GetDict_t PyModule_GetDict;
    PyObject_CallFunction_t PyObject_CallFunction;
    PyObject_CallFunctionObjArgs_t PyObject_CallFunctionObjArgs;
    PyObject_GetAttrString_t PyObject_GetAttrString;
    PyObject_SetAttrString_t PyObject_SetAttrString;
    PyObject_Str_t PyObject_Str;
    PyPreConfig_InitIsolatedConfig_t PyPreConfig_InitIsolatedConfig;
    PyRun_SimpleStringFlags_t PyRun_SimpleStringFlags;
    PyStatus_Exception_t PyStatus_Exception;
    PySys_GetObject_t PySys_GetObject;
    PySys_SetObject_t PySys_SetObject;
    PyUnicode_AsUTF8_t PyUnicode_AsUTF8;
    PyUnicode_Decode_t PyUnicode_Decode;
    PyUnicode_DecodeFSDefault_t PyUnicode_DecodeFSDefault;
    PyUnicode_FromFormat_t PyUnicode_FromFormat;
    PyUnicode_FromString_t PyUnicode_FromString;
    PyUnicode_Join_t PyUnicode_Join;
    PyUnicode_Replace_t PyUnicode_Replace;
};

// Interpreter options carried by the archive's option entries.
struct RUNTIME_OPTIONS {
    int32_t verbose;
    int32_t unbuffered;
    int32_t optimize;
    int32_t use_hash_seed;
    uint32_t hash_seed;
    int32_t utf8_mode; // -1: not given
    int32_t dev_mode;
    int32_t warn_option_count;
    char **warn_options;       // with the PyInitConfig interface
    wchar_t **warn_options_w;  // with the PyConfig interface
    int32_t x_option_count;
    char **x_options;
    wchar_t **x_options_w;
};

// Library loader.
DYLIB_PYTHON *python_library_load(const char *home, const char *library_name, uint32_t version);
void python_library_free(DYLIB_PYTHON **library);
int python_library_open(DYLIB_PYTHON *library, const char *home, const char *library_name);
int python_library_resolve(DYLIB_PYTHON *library);

// Run-time options.
RUNTIME_OPTIONS *runtime_options_parse(const LAUNCHER_CONTEXT *context);
void runtime_options_free(RUNTIME_OPTIONS *options);
int option_value_to_wide(const char *text, wchar_t **result);

// Interpreter configuration and start.
int python_start_interpreter(LAUNCHER_CONTEXT *context);
int python_preinitialize(const RUNTIME_OPTIONS *options, const LAUNCHER_CONTEXT *context);

// Older configuration interface: a PyConfig record at the version's layout.
PyConfig *pyconfig_alloc(const LAUNCHER_CONTEXT *context);
void pyconfig_free(PyConfig *config, const DYLIB_PYTHON *library);
int pyconfig_set_string(PyConfig *config, size_t field_offset, const char *text, const DYLIB_PYTHON *library);
int pyconfig_set_program_name(PyConfig *config, const LAUNCHER_CONTEXT *context);
int pyconfig_set_home(PyConfig *config, const LAUNCHER_CONTEXT *context);
int pyconfig_set_module_search_paths(PyConfig *config, const LAUNCHER_CONTEXT *context);
int pyconfig_set_argv(PyConfig *config, const LAUNCHER_CONTEXT *context);
int pyconfig_set_runtime_options(PyConfig *config, const LAUNCHER_CONTEXT *context, const RUNTIME_OPTIONS *options);

// Newer configuration interface: keys on an opaque handle.
// The library's text for the last failure on `config`; never null.
const char *initconfig_error_text(const DYLIB_PYTHON *library, PyInitConfig *config);
int initconfig_set_program_name(PyInitConfig *config, const LAUNCHER_CONTEXT *context);
int initconfig_set_home(PyInitConfig *config, const LAUNCHER_CONTEXT *context);
int initconfig_set_module_search_paths(PyInitConfig *config, const LAUNCHER_CONTEXT *context);
int initconfig_set_argv(PyInitConfig *config, const LAUNCHER_CONTEXT *context);
int initconfig_set_runtime_options(PyInitConfig *config, const LAUNCHER_CONTEXT *context,
                                   const RUNTIME_OPTIONS *options);

// The two search-path entries below the home: "<home>\base_library.zip" and
// "<home>\pythonX.Y\lib-dynload". Returns 0, or 1 / 2 when the first / second
// does not fit in VDL_PATH_MAX bytes.
int python_compose_search_paths(const char *home, int32_t version, char *base_library, char *lib_dynload);

// The in-process run.
void python_finalize(LAUNCHER_CONTEXT *context);
int python_run_bootstrap_modules(LAUNCHER_CONTEXT *context);
int python_install_pyz(LAUNCHER_CONTEXT *context);
int python_run_scripts(LAUNCHER_CONTEXT *context);
char *python_format_traceback(PyObject *type, PyObject *value, PyObject *traceback, const DYLIB_PYTHON *library);

#endif
