// Stand-in Python runtime: a DLL that exports the embedding API a launcher
// resolves, records what it is given in a trace file, and runs "code
// objects" written in a small line-based script language of its own.
//
// The runtime is one set of objects shared by every flavour; a flavour adds
// standin_flavour.cpp, built with these definitions, and an export list:
//   STANDIN_VERSION=308..314  version; selects the PyConfig layout (314 uses
//                             the 3.13 layout) and, from 314 on, the
//                             PyInitConfig interface in addition.
//   STANDIN_GIL_DISABLED      free-threaded build (layout as 3.13).
//   STANDIN_OMIT_<Function>   leave that function out of the exports.
//
// Environment:
//   VDL_STANDIN_TRACE  file that receives one line per fact: "<pid> <text>\n",
//                      UTF-8, appended with one write per line.
//   VDL_STANDIN_FAIL   comma-separated "<Function>" or "<Function>:<key>"
//                      entries: those calls fail (see inject()). The key is
//                      the name argument: the PyInitConfig key, the sys or
//                      attribute name, the module name, or for PyConfig_Set*
//                      the field's name by the layout ("offset<N>" elsewhere).
//
// Trace records (texts after the pid):
//   library <dll file name> / interface pyconfig|initconfig   when loaded
//   unload <dll file name>                  FreeLibrary
//   call <Function>                         every exported call, first
//   preconfig configure_locale=|utf8_mode=|dev_mode=<n>        Py_PreInitialize
//   pyconfig set <field>                    PyConfig_SetString/SetBytesString/SetWideStringList
//   initconfig set <key>                    PyInitConfig_SetInt/SetStr/SetStrList
//   config <int field>=<n>, config program_name|home=<text or <null>>,
//   config <list>.count=<n>, config <list>[<i>]=<text>
//                                           the configuration at start; a
//                                           pointer this runtime did not hand
//                                           out reads "<invalid>" (start fails)
//   injected <Function>(<key>)              an injected failure
//   misuse <Function> without an initialized interpreter
//   sys <name>=<value>                      PySys_SetObject
//   setattr <module>.<name>=<value>         PyObject_SetAttrString on a module
//   module <name>                           PyImport_ExecCodeModule
//   eval <code name or "code">              PyEval_EvalCode ("<string>" for PyRun_SimpleStringFlags)
//   script <text>                           the "trace" statement
//   printed <Type>: <message>               PyErr_Print of a non-SystemExit
//   finalize                                Py_Finalize of a running interpreter
//   exit <code>                             the runtime ends the process
// Values: str as its text, code objects as <code>, None, ints in decimal.
//
// Code ("marshal" data): the line "#standin-code" or "#standin-code NAME",
// then one statement per line (line numbers count the header as line 1):
//   print TEXT | eprint TEXT | print_sys NAME | print_file | print_main_co |
//   print_env NAME | print_config NAME | write_file PATH TEXT |
//   raise TYPE [MESSAGE] | raise_unprintable TYPE | exit [CODE] |
//   run_self ARGS... | sleep MS | trace TEXT | if_arg ARG STATEMENT |
//   print_clock (the system clock in 100-ns ticks) | print_dll_directory |
//   (empty) | # comment
// Output goes to the standard handle current at the time, with "\n" line ends.
//
// Isolated defaults (PyConfig_InitIsolatedConfig and PyInitConfig_Create):
// dev_mode 0, install_signal_handlers 0, use_hash_seed 0, hash_seed 0,
// site_import 1, optimization_level 0, write_bytecode 1, verbose 0,
// configure_c_stdio 0, buffered_stdio 1, module_search_paths_set 0, no
// strings, empty lists; in a PyConfig also _config_init 3 (offset 0),
// isolated 1 (offset 4), use_environment 0 (offset 8). PyPreConfig: all 0
// except _config_init 3 and isolated 1.
//
// Objects are never freed; reference counts are ignored.
//
// This header is the runtime's inside: the object model, the configuration
// records and the helpers that the exported functions are made of.
#ifndef VDL_TESTS_STANDIN_RUNTIME_H
#define VDL_TESTS_STANDIN_RUNTIME_H

#include <windows.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "standin_python.h"

namespace standin {

enum class Kind { None, Str, Int, List, Dict, Module, Code, Type, Exception, Traceback, Builtin };

typedef PyObject *(*BuiltinFunction)(const std::vector<PyObject *> &args);

} // namespace standin

struct StandinObject {
    standin::Kind kind = standin::Kind::None;
    std::string text;                                  // Str: value (WTF-8); name of Module/Type/Code/Builtin; Traceback: file
    std::string source;                                // Traceback: the statement
    int64_t number = 0;                                // Int: value; Traceback: line
    std::vector<PyObject *> items;                     // List
    std::map<std::string, PyObject *> entries;         // Dict
    PyObject *dict = nullptr;                          // Module: its dictionary
    std::vector<std::pair<int, std::string>> statements; // Code: (line, statement)
    PyObject *type = nullptr;                          // Exception: its type
    PyObject *message = nullptr;                       // Exception: str() of it
    PyObject *code = nullptr;                          // Exception (SystemExit): code (Int, Str or None)
    PyObject *traceback = nullptr;                     // Exception: __traceback__
    bool unprintable = false;                          // Exception: str() fails
    standin::BuiltinFunction function = nullptr;       // Builtin
};

namespace standin {

// ---------------------------------------------------------------------------
// Configuration fields and PyConfig layouts (standin_config.cpp)

enum { INT_COUNT = 11, STR_COUNT = 2, LIST_COUNT = 4 };
const int HASH_SEED = 3;
const int MODULE_SEARCH_PATHS_SET = 10;
const int MODULE_SEARCH_PATHS = 3;

extern const char *const INT_FIELDS[INT_COUNT];
extern const char *const STR_FIELDS[STR_COUNT];
extern const char *const LIST_FIELDS[LIST_COUNT];

struct Layout {
    size_t size;
    size_t ints[INT_COUNT];
    size_t strs[STR_COUNT];
    size_t lists[LIST_COUNT];
};

// Private fields, free in every layout: _config_init (0), isolated (4), use_environment (8).
const size_t CONFIG_INIT_OFFSET = 0;
const size_t ISOLATED_OFFSET = 4;
const size_t USE_ENVIRONMENT_OFFSET = 8;

// The flavour's (standin_flavour.cpp): its PyConfig layout, and whether it
// offers the PyInitConfig interface.
extern const Layout LAYOUT;
extern const bool HAS_INITCONFIG;

// A configuration as the interpreter starts with it (UTF-8 / WTF-8 texts).
struct RunConfig {
    int64_t ints[INT_COUNT];
    bool str_set[STR_COUNT];
    std::string strs[STR_COUNT];
    std::vector<std::string> lists[LIST_COUNT];
};

RunConfig isolated_defaults();
int find_name(const char *const *names, int count, const std::string &name);

template <typename T> T read_at(const void *base, size_t offset)
{
    T value;
    memcpy(&value, (const char *)base + offset, sizeof(T));
    return value;
}

template <typename T> void write_at(void *base, size_t offset, T value)
{
    memcpy((char *)base + offset, &value, sizeof(T));
}

std::string field_name_at(size_t offset);
bool is_allocated(const void *pointer, Py_ssize_t kind);
wchar_t *copy_wide(const wchar_t *text);
void free_allocated(const void *pointer);
RunConfig read_pyconfig(const PyConfig *config, std::vector<std::string> *invalid);
void trace_config(const RunConfig &run, const std::vector<std::string> &invalid);
void start_interpreter(const RunConfig &run);

// ---------------------------------------------------------------------------
// Text conversion (standin_text.cpp)

void append_code_point(std::string &out, uint32_t cp);
std::string wide_to_wtf8(const wchar_t *text, size_t length);
std::string wide_to_wtf8(const wchar_t *text);
std::wstring wtf8_to_wide(const std::string &text);
bool decode_utf8(const std::string &in, const std::string &errors, std::string *out, size_t *bad_position);
bool has_surrogate(const std::string &text);
std::string lower(std::string text);
std::string environment(const wchar_t *name, bool *found);

// ---------------------------------------------------------------------------
// Trace, standard streams, failure injection, statuses (standin_io.cpp)

void trace(const std::string &text);
void trace_call(const char *function);
void write_std(DWORD which, const std::string &text);
[[noreturn]] void exit_process(UINT code);
std::string injected_text(const char *function, const std::string &key);
bool inject(const char *function, const std::string &key = std::string());
PyStatus status_ok();
PyStatus status_error(const char *function, const char *message);

// ---------------------------------------------------------------------------
// Interpreter state and objects (standin_objects.cpp)

struct State {
    bool initialized = false;
    bool preinitialized = false;
    PyPreConfig preconfig = {};
    RunConfig config = isolated_defaults();
    std::map<std::string, PyObject *> modules;
    std::map<std::string, PyObject *> types;
    PyObject *err_type = nullptr;
    PyObject *err_value = nullptr;
    PyObject *err_traceback = nullptr;
    std::vector<PyObject *> running; // code objects being evaluated
    std::map<const void *, Py_ssize_t> allocations; // PyConfig strings (-1) and list arrays (count)
};

State &state();
PyObject *new_object(Kind kind);
PyObject *none();
PyObject *new_str(const std::string &text);
PyObject *new_int(int64_t value);
PyObject *new_list(const std::vector<std::string> &texts);
PyObject *exception_type(const std::string &name);
std::string kind_name(const PyObject *object);
PyObject *new_exception(PyObject *type, PyObject *value);
void set_error(const std::string &type_name, const std::string &message);
void set_injected_error(const char *function, const std::string &key);
bool require_initialized(const char *function);
PyObject *new_module(const std::string &name);
PyObject *module_named(const std::string &name);
PyObject *lookup(PyObject *module, const std::string &name);
std::string describe(const PyObject *value);
bool str_of(PyObject *object, std::string *out);

// ---------------------------------------------------------------------------
// Exceptions (standin_exceptions.cpp)

std::string exception_line(PyObject *type, PyObject *value);
void normalize(PyObject **type, PyObject **value, PyObject **traceback);
PyObject *traceback_module();
void print_error();

// ---------------------------------------------------------------------------
// The script language (standin_script.cpp, standin_statements.cpp)

PyObject *parse_code(const std::string &text, bool need_header, const std::string &default_name);
PyObject *run_code(PyObject *code);
std::vector<std::string> split_blanks(const std::string &text);
bool statement_run_self(const std::vector<std::string> &arguments);
bool print_config_value(const std::string &name);
bool print_attribute(const char *module_name, const std::string &name);

// ---------------------------------------------------------------------------
// Calls and formatting (standin_format.cpp)

PyObject *call_object(PyObject *callable, const std::vector<PyObject *> &args);
bool is_str(const PyObject *object);
PyObject *format_text(const char *format, va_list args);
PyObject *argument_from(char code, va_list *args);

} // namespace standin

#endif
