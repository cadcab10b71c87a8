// The part of Python's public embedding API that the stand-in runtime
// exports, declared from the public signatures (64-bit Windows).
//
// The stand-in DLLs define these functions and export them by the list their
// flavour gives (tests/standin/CMakeLists.txt); tests never link against them
// but resolve them with GetProcAddress, using decltype(&Name) for the pointer
// type.
#ifndef VDL_TESTS_STANDIN_PYTHON_H
#define VDL_TESTS_STANDIN_PYTHON_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

// Signed, so a negative length or count can be passed in and has to be checked before it is turned
// into a size_t.
typedef int64_t Py_ssize_t;

// Opaque to callers; the runtime defines it.
typedef struct StandinObject PyObject;
// Holds values by field name, so a caller of this interface needs no knowledge of the PyConfig
// layout.
typedef struct StandinInitConfig PyInitConfig;

// 32 bytes: _type 0 = ok, 1 = error, 2 = exit.
typedef struct {
    // On 64-bit Windows four padding bytes follow this int, which puts func at offset 8, err_msg
    // at 16 and exitcode at 24; four more bytes of tail padding give the 32.
    int _type;
    // Both texts are plain pointers that the struct does not own, so they must outlive each copy
    // of the status.
    const char *func;
    const char *err_msg;
    int exitcode;
} PyStatus;

// Eleven ints, 44 bytes.
typedef struct {
    // With four bytes per int, an offset is the field's index times four: configure_locale has
    // index 4 and lies at 16, utf8_mode has index 8 and lies at 32.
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
    // The length comes first and the pointer at offset 8, 16 bytes in all; an empty list is length
    // 0 with null items.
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

void Py_DecRef(PyObject *object);
// The result is a block the caller owns and gives back with PyMem_RawFree; on failure it is null
// and *size, if asked for, is (size_t)-1.
wchar_t *Py_DecodeLocale(const char *arg, size_t *size);
void Py_ExitStatusException(PyStatus status);
void Py_Finalize(void);
PyStatus Py_InitializeFromConfig(const PyConfig *config);
int Py_InitializeFromInitConfig(PyInitConfig *config);
int Py_IsInitialized(void);
PyStatus Py_PreInitialize(const PyPreConfig *preconfig);
void PyConfig_Clear(PyConfig *config);
void PyConfig_InitIsolatedConfig(PyConfig *config);
PyStatus PyConfig_Read(PyConfig *config);
// config_str must be the address of a string field inside config, as the field is told by its
// distance from the start of config.
PyStatus PyConfig_SetBytesString(PyConfig *config, wchar_t **config_str, const char *str);
PyStatus PyConfig_SetString(PyConfig *config, wchar_t **config_str, const wchar_t *str);
PyStatus PyConfig_SetWideStringList(PyConfig *config, PyWideStringList *list, Py_ssize_t length,
                                    wchar_t **items);
PyInitConfig *PyInitConfig_Create(void);
void PyInitConfig_Free(PyInitConfig *config);
int PyInitConfig_SetInt(PyInitConfig *config, const char *name, int64_t value);
int PyInitConfig_SetStr(PyInitConfig *config, const char *name, const char *value);
int PyInitConfig_SetStrList(PyInitConfig *config, const char *name, size_t length, char *const *items);
// Returns 1 with a message when an error is stored and 0 otherwise; the message belongs to the
// config object.
int PyInitConfig_GetError(PyInitConfig *config, const char **err_msg);
void PyErr_Clear(void);
// Moves the pending exception out to the caller and leaves none pending; PyErr_Restore puts it
// back.
void PyErr_Fetch(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback);
void PyErr_NormalizeException(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback);
PyObject *PyErr_Occurred(void);
void PyErr_Print(void);
void PyErr_Restore(PyObject *type, PyObject *value, PyObject *traceback);
PyObject *PyEval_EvalCode(PyObject *co, PyObject *globals, PyObject *locals);
PyObject *PyImport_AddModule(const char *name);
PyObject *PyImport_ExecCodeModule(const char *name, PyObject *co);
PyObject *PyImport_ImportModule(const char *name);
int PyList_Append(PyObject *list, PyObject *item);
PyObject *PyMarshal_ReadObjectFromString(const char *data, Py_ssize_t length);
void PyMem_RawFree(void *ptr);
PyObject *PyModule_GetDict(PyObject *module);
PyObject *PyObject_CallFunction(PyObject *callable, const char *format, ...);
// The argument list must end with a null PyObject pointer, since nothing else marks its end.
PyObject *PyObject_CallFunctionObjArgs(PyObject *callable, ...);
PyObject *PyObject_GetAttrString(PyObject *object, const char *name);
int PyObject_SetAttrString(PyObject *object, const char *name, PyObject *value);
PyObject *PyObject_Str(PyObject *object);
void PyPreConfig_InitIsolatedConfig(PyPreConfig *preconfig);
int PyRun_SimpleStringFlags(const char *command, PyCompilerFlags *flags);
int PyStatus_Exception(PyStatus status);
PyObject *PySys_GetObject(const char *name);
int PySys_SetObject(const char *name, PyObject *value);
const char *PyUnicode_AsUTF8(PyObject *unicode);
PyObject *PyUnicode_Decode(const char *str, Py_ssize_t size, const char *encoding, const char *errors);
PyObject *PyUnicode_DecodeFSDefault(const char *str);
PyObject *PyUnicode_FromFormat(const char *format, ...);
PyObject *PyUnicode_FromString(const char *str);
PyObject *PyUnicode_Join(PyObject *separator, PyObject *seq);
// A negative maxcount replaces every match.
PyObject *PyUnicode_Replace(PyObject *str, PyObject *substr, PyObject *replstr, Py_ssize_t maxcount);

#ifdef __cplusplus
}
#endif

#endif
