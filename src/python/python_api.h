// The part of Python's public embedding API that the launcher uses, declared
// here because the launcher is built without Python's headers: one build loads
// any supported Python version at run time.
#ifndef VDL_PYTHON_API_H
#define VDL_PYTHON_API_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Gives the launcher the types and signatures it needs to call a Python library that is loaded at
// run time, so nothing has to be linked against Python. The function typedefs type the members of
// DYLIB_PYTHON, whose addresses python_library_resolve looks up by export name. Python objects
// stay opaque, while the structures that cross the boundary by value or are written directly must
// match the library's binary layout. Two configuration interfaces stand side by side, one on a raw
// PyConfig record and one on a PyInitConfig handle, and a loaded library is used through one of
// them.
typedef int64_t Py_ssize_t;

struct PyObject;     // opaque
struct PyInitConfig; // opaque handle of the newer configuration interface
struct PyCompilerFlags;

// Returned by value by the older configuration interface.
struct PyStatus {
    // The size and member order matter even where a member is not read, because the whole
    // structure is returned by value. Failure is tested with PyStatus_Exception, not by looking at
    // _type.
    int _type;
    const char *func;
    const char *err_msg;
    int exitcode;
};

// Eleven 32-bit fields; the launcher sets three of them.
struct PyPreConfig {
    int32_t fields[11];
};
// These are byte offsets, not indexes: 16, 32 and 36 are fields[4], fields[8] and fields[9].
#define PYPRECONFIG_CONFIGURE_LOCALE_OFFSET 16
#define PYPRECONFIG_UTF8_MODE_OFFSET 32
#define PYPRECONFIG_DEV_MODE_OFFSET 36

struct PyWideStringList {
    Py_ssize_t length;
    wchar_t **items;
};

// PyConfig is handled as raw memory with a per-version layout.
typedef void PyConfig;

// The exported function accepts null, which cleanup code in run.cpp relies on.
typedef void (*Py_DecRef_t)(PyObject *);
typedef wchar_t *(*Py_DecodeLocale_t)(const char *, size_t *);
typedef void (*Py_ExitStatusException_t)(PyStatus);
typedef void (*Py_Finalize_t)(void);
typedef PyStatus (*Py_InitializeFromConfig_t)(const PyConfig *);
typedef int (*Py_InitializeFromInitConfig_t)(PyInitConfig *);
typedef int (*Py_IsInitialized_t)(void);
typedef PyStatus (*Py_PreInitialize_t)(const PyPreConfig *);
typedef void (*PyConfig_Clear_t)(PyConfig *);
typedef void (*PyConfig_InitIsolatedConfig_t)(PyConfig *);
typedef PyStatus (*PyConfig_Read_t)(PyConfig *);
typedef PyStatus (*PyConfig_SetBytesString_t)(PyConfig *, wchar_t **, const char *);
typedef PyStatus (*PyConfig_SetString_t)(PyConfig *, wchar_t **, const wchar_t *);
typedef PyStatus (*PyConfig_SetWideStringList_t)(PyConfig *, PyWideStringList *, Py_ssize_t, wchar_t **);
typedef PyInitConfig *(*PyInitConfig_Create_t)(void);
typedef void (*PyInitConfig_Free_t)(PyInitConfig *);
// The setters return 0 on success and address options by name, so this interface needs no offset
// table.
typedef int (*PyInitConfig_SetInt_t)(PyInitConfig *, const char *, int64_t);
typedef int (*PyInitConfig_SetStr_t)(PyInitConfig *, const char *, const char *);
typedef int (*PyInitConfig_SetStrList_t)(PyInitConfig *, const char *, size_t, char *const *);
typedef int (*PyInitConfig_GetError_t)(PyInitConfig *, const char **);
typedef void (*PyErr_Clear_t)(void);
// Clears the pending error and hands its three references to the caller; PyErr_Restore takes them
// back.
typedef void (*PyErr_Fetch_t)(PyObject **, PyObject **, PyObject **);
typedef void (*PyErr_NormalizeException_t)(PyObject **, PyObject **, PyObject **);
typedef PyObject *(*PyErr_Occurred_t)(void);
typedef void (*PyErr_Print_t)(void);
typedef void (*PyErr_Restore_t)(PyObject *, PyObject *, PyObject *);
typedef PyObject *(*PyEval_EvalCode_t)(PyObject *, PyObject *, PyObject *);
// Returns a borrowed reference, unlike PyImport_ImportModule, which returns a new one.
typedef PyObject *(*PyImport_AddModule_t)(const char *);
typedef PyObject *(*PyImport_ExecCodeModule_t)(const char *, PyObject *);
typedef PyObject *(*PyImport_ImportModule_t)(const char *);
typedef int (*PyList_Append_t)(PyObject *, PyObject *);
typedef PyObject *(*PyMarshal_ReadObjectFromString_t)(const char *, Py_ssize_t);
typedef void (*PyMem_RawFree_t)(void *);
typedef PyObject *(*PyModule_GetDict_t)(PyObject *);
typedef PyObject *(*PyObject_CallFunction_t)(PyObject *, const char *, ...);
// The argument list must end with a null pointer.
typedef PyObject *(*PyObject_CallFunctionObjArgs_t)(PyObject *, ...);
typedef PyObject *(*PyObject_GetAttrString_t)(PyObject *, const char *);
typedef int (*PyObject_SetAttrString_t)(PyObject *, const char *, PyObject *);
typedef PyObject *(*PyObject_Str_t)(PyObject *);
typedef void (*PyPreConfig_InitIsolatedConfig_t)(PyPreConfig *);
typedef int (*PyRun_SimpleStringFlags_t)(const char *, PyCompilerFlags *);
typedef int (*PyStatus_Exception_t)(PyStatus);
typedef PyObject *(*PySys_GetObject_t)(const char *);
typedef int (*PySys_SetObject_t)(const char *, PyObject *);
// The text belongs to the str object and dies with it.
typedef const char *(*PyUnicode_AsUTF8_t)(PyObject *);
typedef PyObject *(*PyUnicode_Decode_t)(const char *, Py_ssize_t, const char *, const char *);
typedef PyObject *(*PyUnicode_DecodeFSDefault_t)(const char *);
typedef PyObject *(*PyUnicode_FromFormat_t)(const char *, ...);
typedef PyObject *(*PyUnicode_FromString_t)(const char *);
typedef PyObject *(*PyUnicode_Join_t)(PyObject *, PyObject *);
// The last argument limits the replacements; -1 replaces all.
typedef PyObject *(*PyUnicode_Replace_t)(PyObject *, PyObject *, PyObject *, Py_ssize_t);

#endif
