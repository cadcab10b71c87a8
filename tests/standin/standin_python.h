// The part of Python's public embedding API that the stand-in runtime
// exports, declared from the public signatures (64-bit Windows).
//
// The stand-in DLLs define these functions; tests never link against them but
// resolve them with GetProcAddress, using decltype(&Name) for the pointer type.
#ifndef VDL_TESTS_STANDIN_PYTHON_H
#define VDL_TESTS_STANDIN_PYTHON_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef STANDIN_BUILDING_RUNTIME
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API
#endif

typedef int64_t Py_ssize_t;

// Opaque to callers; the runtime defines it.
typedef struct StandinObject PyObject;
typedef struct StandinInitConfig PyInitConfig;

// 32 bytes: _type 0 = ok, 1 = error, 2 = exit.
typedef struct {
    int _type;
    const char *func;
    const char *err_msg;
    int exitcode;
} PyStatus;

// Eleven ints, 44 bytes.
typedef struct {
    int _config_init;
    int parse_argv;
    int isolated;
    int use_environment;
    int configure_locale;    // offset 16
    int coerce_c_locale;
    int coerce_c_locale_warn;
    int legacy_windows_fs_encoding;
    int utf8_mode;           // offset 32
    int dev_mode;            // offset 36
    int allocator;
} PyPreConfig;

typedef struct {
    Py_ssize_t length;
    wchar_t **items;
} PyWideStringList;

// Only ever handled through a pointer: its layout depends on the version.
typedef struct StandinConfig PyConfig;

typedef struct {
    int cf_flags;
    int cf_feature_version;
} PyCompilerFlags;

#ifdef __cplusplus
extern "C" {
#endif

STANDIN_API void Py_DecRef(PyObject *object);
STANDIN_API wchar_t *Py_DecodeLocale(const char *arg, size_t *size);
STANDIN_API void Py_ExitStatusException(PyStatus status);
STANDIN_API void Py_Finalize(void);
STANDIN_API PyStatus Py_InitializeFromConfig(const PyConfig *config);
STANDIN_API int Py_InitializeFromInitConfig(PyInitConfig *config);
STANDIN_API int Py_IsInitialized(void);
STANDIN_API PyStatus Py_PreInitialize(const PyPreConfig *preconfig);
STANDIN_API void PyConfig_Clear(PyConfig *config);
STANDIN_API void PyConfig_InitIsolatedConfig(PyConfig *config);
STANDIN_API PyStatus PyConfig_Read(PyConfig *config);
STANDIN_API PyStatus PyConfig_SetBytesString(PyConfig *config, wchar_t **config_str, const char *str);
STANDIN_API PyStatus PyConfig_SetString(PyConfig *config, wchar_t **config_str, const wchar_t *str);
STANDIN_API PyStatus PyConfig_SetWideStringList(PyConfig *config, PyWideStringList *list, Py_ssize_t length,
                                                wchar_t **items);
STANDIN_API PyInitConfig *PyInitConfig_Create(void);
STANDIN_API void PyInitConfig_Free(PyInitConfig *config);
STANDIN_API int PyInitConfig_SetInt(PyInitConfig *config, const char *name, int64_t value);
STANDIN_API int PyInitConfig_SetStr(PyInitConfig *config, const char *name, const char *value);
STANDIN_API int PyInitConfig_SetStrList(PyInitConfig *config, const char *name, size_t length, char *const *items);
STANDIN_API int PyInitConfig_GetError(PyInitConfig *config, const char **err_msg);
STANDIN_API void PyErr_Clear(void);
STANDIN_API void PyErr_Fetch(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback);
STANDIN_API void PyErr_NormalizeException(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback);
STANDIN_API PyObject *PyErr_Occurred(void);
STANDIN_API void PyErr_Print(void);
STANDIN_API void PyErr_Restore(PyObject *type, PyObject *value, PyObject *traceback);
STANDIN_API PyObject *PyEval_EvalCode(PyObject *co, PyObject *globals, PyObject *locals);
STANDIN_API PyObject *PyImport_AddModule(const char *name);
STANDIN_API PyObject *PyImport_ExecCodeModule(const char *name, PyObject *co);
STANDIN_API PyObject *PyImport_ImportModule(const char *name);
STANDIN_API int PyList_Append(PyObject *list, PyObject *item);
STANDIN_API PyObject *PyMarshal_ReadObjectFromString(const char *data, Py_ssize_t length);
STANDIN_API void PyMem_RawFree(void *ptr);
STANDIN_API PyObject *PyModule_GetDict(PyObject *module);
STANDIN_API PyObject *PyObject_CallFunction(PyObject *callable, const char *format, ...);
STANDIN_API PyObject *PyObject_CallFunctionObjArgs(PyObject *callable, ...);
STANDIN_API PyObject *PyObject_GetAttrString(PyObject *object, const char *name);
STANDIN_API int PyObject_SetAttrString(PyObject *object, const char *name, PyObject *value);
STANDIN_API PyObject *PyObject_Str(PyObject *object);
STANDIN_API void PyPreConfig_InitIsolatedConfig(PyPreConfig *preconfig);
STANDIN_API int PyRun_SimpleStringFlags(const char *command, PyCompilerFlags *flags);
STANDIN_API int PyStatus_Exception(PyStatus status);
STANDIN_API PyObject *PySys_GetObject(const char *name);
STANDIN_API int PySys_SetObject(const char *name, PyObject *value);
STANDIN_API const char *PyUnicode_AsUTF8(PyObject *unicode);
STANDIN_API PyObject *PyUnicode_Decode(const char *str, Py_ssize_t size, const char *encoding, const char *errors);
STANDIN_API PyObject *PyUnicode_DecodeFSDefault(const char *str);
STANDIN_API PyObject *PyUnicode_FromFormat(const char *format, ...);
STANDIN_API PyObject *PyUnicode_FromString(const char *str);
STANDIN_API PyObject *PyUnicode_Join(PyObject *separator, PyObject *seq);
STANDIN_API PyObject *PyUnicode_Replace(PyObject *str, PyObject *substr, PyObject *replstr, Py_ssize_t maxcount);

#ifdef __cplusplus
}
#endif

#endif
