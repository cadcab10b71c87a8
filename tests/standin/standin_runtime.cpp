// Stand-in Python runtime: a DLL that exports the embedding API a launcher
// resolves, records what it is given in a trace file, and runs "code
// objects" written in a small line-based script language of its own.
//
// Flavour (compile definitions):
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
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "standin_python.h"
#include "standin_trace.h"

#ifndef STANDIN_VERSION
#error "STANDIN_VERSION must be defined"
#endif

#if STANDIN_VERSION < 308 || STANDIN_VERSION > 314
#error "unsupported STANDIN_VERSION"
#endif

// A plain constant expression, so it serves both in #if and in the ordinary conditional in
// DllMain.
#define STANDIN_HAS_INITCONFIG (STANDIN_VERSION >= 314)

// The tag says which fields of a StandinObject carry meaning; code checks it before it touches
// them. A new kind also needs a case in kind_name and, for a readable text, in str_of and
// describe.
enum class Kind { None, Str, Int, List, Dict, Module, Code, Type, Exception, Traceback, Builtin };

struct StandinObject;
// A built-in gets its arguments as a list of pointers and returns null after setting an exception,
// the same contract as the exported calls.
typedef PyObject *(*BuiltinFunction)(const std::vector<PyObject *> &args);

// One struct serves every kind, with the fields of other kinds left at their defaults. It
// completes the type that the public header only declares, so callers see a bare pointer.
struct StandinObject {
    Kind kind = Kind::None;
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
    BuiltinFunction function = nullptr;                // Builtin
};

namespace {

// ---------------------------------------------------------------------------
// Configuration fields and PyConfig layouts

enum { INT_COUNT = 11, STR_COUNT = 2, LIST_COUNT = 4 };
// These constants are positions in the name tables below and must move with them. The seed is
// singled out because it is an unsigned 32-bit value, while the other integers are signed.
const int HASH_SEED = 3;
const int MODULE_SEARCH_PATHS_SET = 10;
const int MODULE_SEARCH_PATHS = 3;

// The order is shared by RunConfig::ints, Layout::ints and the table in isolated_defaults.
// Inserting a name here means inserting at the same place in all of them.
const char *const INT_FIELDS[INT_COUNT] = {
    "dev_mode",       "install_signal_handlers", "use_hash_seed", "hash_seed",         "site_import",
    "optimization_level", "write_bytecode",    "verbose",       "configure_c_stdio", "buffered_stdio",
    "module_search_paths_set"};
const char *const STR_FIELDS[STR_COUNT] = {"program_name", "home"};
// start_interpreter picks argv and warnoptions from this order by the literal indexes 0 and 2, so
// reordering the names would change what sys receives.
const char *const LIST_FIELDS[LIST_COUNT] = {"argv", "xoptions", "warnoptions", "module_search_paths"};

// Byte offsets from the start of a PyConfig, each array in the order of its name table, plus the
// total size that is cleared and used for bounds checks.
struct Layout {
    size_t size;
    size_t ints[INT_COUNT];
    size_t strs[STR_COUNT];
    size_t lists[LIST_COUNT];
};

// Private fields, free in every layout: _config_init (0), isolated (4), use_environment (8).
const size_t CONFIG_INIT_OFFSET = 0;
// These offsets are kept outside the tables, so field_name_at reports such a field as "offset4" or
// "offset8" and trace_config does not list it.
const size_t ISOLATED_OFFSET = 4;
const size_t USE_ENVIRONMENT_OFFSET = 8;

#if STANDIN_VERSION <= 309
// Versions 3.8 and 3.9 share the offsets used here and differ in size. The argv list at 88 takes
// 16 bytes, so program_name follows at 104 and, 8 bytes later, xoptions at 112.
const Layout LAYOUT = {STANDIN_VERSION == 308 ? 360u : 392u,
                       {12, 16, 20, 24, 144, 160, 168, 172, 184, 188, 248},
                       {104, 240},
                       {88, 112, 128, 256}};
#elif STANDIN_VERSION == 310
// The lists lie next to each other here: argv at 104, xoptions at 120 and warnoptions at 136, 16
// bytes each, and site_import follows at 152.
const Layout LAYOUT = {400, {12, 16, 20, 24, 152, 172, 180, 184, 196, 200, 280}, {248, 264}, {104, 120, 136, 288}};
#elif STANDIN_VERSION <= 312
const Layout LAYOUT = {432, {12, 16, 20, 24, 168, 188, 196, 200, 212, 216, 304}, {272, 288}, {120, 136, 152, 312}};
#else
// Compared with the layout before it, the integers up to buffered_stdio and the first three lists
// keep their offsets, while program_name, home and the two search path fields lie 8 bytes higher.
const Layout LAYOUT = {456, {12, 16, 20, 24, 168, 188, 196, 200, 212, 216, 312}, {280, 296}, {120, 136, 152, 320}};
#endif

// A configuration as the interpreter starts with it (UTF-8 / WTF-8 texts).
struct RunConfig {
    // 64 bits hold both the signed fields and the full range of the unsigned seed, so 4294967295
    // is not mistaken for -1.
    int64_t ints[INT_COUNT];
    // Tells a string that was never set from one set to empty: the trace shows the first as
    // "<null>" and the second as nothing after the equals sign.
    bool str_set[STR_COUNT];
    std::string strs[STR_COUNT];
    std::vector<std::string> lists[LIST_COUNT];
};

// Isolated defaults, shared by PyConfig_InitIsolatedConfig and PyInitConfig_Create.
RunConfig isolated_defaults()
{
    RunConfig config;
    const int64_t defaults[INT_COUNT] = {
        0, // dev_mode
        0, // install_signal_handlers
        0, // use_hash_seed
        0, // hash_seed
        1, // site_import
        0, // optimization_level
        1, // write_bytecode
        0, // verbose
        0, // configure_c_stdio
        1, // buffered_stdio
        0, // module_search_paths_set
    };
    for (int i = 0; i < INT_COUNT; i++)
        config.ints[i] = defaults[i];
    // The flags are plain bools that a declaration leaves uninitialised, whereas the strings and
    // lists start out empty through their constructors.
    for (int i = 0; i < STR_COUNT; i++)
        config.str_set[i] = false;
    return config;
}

int find_name(const char *const *names, int count, const std::string &name)
{
    // The match is exact, including case, and the position found is valid in the arrays that run
    // parallel to the given name table.
    for (int i = 0; i < count; i++)
        if (name == names[i])
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Text conversion. Strings are kept as WTF-8: UTF-8 that may also encode lone
// surrogates (as three bytes), so that wide strings convert faithfully.

void append_code_point(std::string &out, uint32_t cp)
{
    // The branches write one to four bytes by size. U+20AC takes the three-byte one: 0x20AC >> 12
    // is 2, giving E2, the middle six bits give 82 and the low six give AC.
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        // U+00E9 shows the two-byte form: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29
        // give A9.
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

std::string wide_to_wtf8(const wchar_t *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; i++) {
        // The cast keeps the code unit at its 16-bit value before it is widened for the range
        // tests.
        uint32_t c = (uint16_t)text[i];
        // Only a high surrogate directly followed by a low one is combined. Any other surrogate
        // falls through as it is and is encoded as three bytes, which wtf8_to_wide turns back into
        // the same unit.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && (uint16_t)text[i + 1] >= 0xDC00 &&
            (uint16_t)text[i + 1] < 0xE000) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra i++ skips
            // the low half, which would otherwise be encoded a second time.
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)text[i + 1] - 0xDC00);
            i++;
        }
        append_code_point(out, c);
    }
    return out;
}

std::string wide_to_wtf8(const wchar_t *text)
{
    return text == nullptr ? std::string() : wide_to_wtf8(text, wcslen(text));
}

// Decodes one sequence at `i` (lenient: accepts encoded surrogates). Returns
// its length, 0 when malformed.
size_t next_code_point(const std::string &text, size_t i, uint32_t *cp)
{
    unsigned char b = (unsigned char)text[i];
    size_t length;
    uint32_t value;
    // Lead bytes 80 to BF are continuation bytes, C0 and C1 could only start overlong forms, and
    // F5 and above would exceed U+10FFFF, so these ranges end in a return of 0.
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b < 0xE0) {
        length = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
        length = 3;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
        length = 4;
        value = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed, and the test also keeps the
    // loop below inside the string.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; k++) {
        unsigned char c = (unsigned char)text[i + k];
        if ((c & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: for C3 A9 the value goes from 3 to (3 << 6) | 0x29
        // = 0xE9.
        value = (value << 6) | (c & 0x3F);
    }
    // Rejects values written with more bytes than they need, such as E0 80 80 for zero, and values
    // past the Unicode limit. Two-byte forms need no test, as a lead byte of at least C2 already
    // gives 0x80 or more.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    *cp = value;
    return length;
}

std::wstring wtf8_to_wide(const std::string &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t length = next_code_point(text, i, &cp);
        // A malformed byte becomes one replacement character and exactly one byte is consumed, so
        // the loop always advances and picks up again at the next byte.
        if (length == 0) {
            cp = 0xFFFD;
            length = 1;
        }
        // The reverse of the pairing in wide_to_wtf8: 0x1F600 - 0x10000 = 0xF600, whose upper bits
        // give D83D and whose low ten bits give DE00. Surrogates stored alone go out unchanged in
        // the other branch.
        if (cp >= 0x10000) {
            out += (wchar_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (wchar_t)cp;
        }
        i += length;
    }
    return out;
}

// Decodes UTF-8 with a Python error handler ("strict", "replace", "ignore",
// "surrogateescape"). Strict decoding rejects encoded surrogates. False on an
// error under "strict", with the offending position.
bool decode_utf8(const std::string &in, const std::string &errors, std::string *out, size_t *bad_position)
{
    // The output starts empty even if the caller's string held text, and on failure it keeps what
    // was decoded before the bad byte.
    out->clear();
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        size_t length = next_code_point(in, i, &cp);
        // next_code_point lets encoded surrogates through, but real UTF-8 does not allow them.
        // Setting the length to 0 sends them to the error handler, which sees their three bytes
        // one at a time.
        if (length != 0 && cp >= 0xD800 && cp < 0xE000)
            length = 0;
        if (length != 0) {
            out->append(in, i, length);
            i += length;
            continue;
        }
        // With "surrogateescape" a bad byte FF becomes U+DCFF, so the original byte can be
        // recovered from the text. An unknown handler name behaves like "strict" here;
        // PyUnicode_Decode filters such names out beforehand.
        if (errors == "replace")
            append_code_point(*out, 0xFFFD);
        else if (errors == "surrogateescape")
            append_code_point(*out, 0xDC00 + (unsigned char)in[i]);
        else if (errors != "ignore") {
            *bad_position = i;
            return false;
        }
        // Only the one offending byte is passed over, so a valid character right after it is still
        // decoded.
        i++;
    }
    return true;
}

bool has_surrogate(const std::string &text)
{
    // In well-formed text the byte ED followed by 80 to 9F encodes U+D000 to U+D7FF, and A0 or
    // above encodes a surrogate, so two bytes are enough to decide.
    for (size_t i = 0; i + 1 < text.size(); i++)
        if ((unsigned char)text[i] == 0xED && (unsigned char)text[i + 1] >= 0xA0)
            return true;
    return false;
}

std::string lower(std::string text)
{
    // Folds codec names to one spelling, so that "UTF_8" becomes "utf-8". Only ASCII letters
    // change, which keeps the result independent of the locale.
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c == '_')
            c = '-';
    }
    return text;
}

std::string environment(const wchar_t *name, bool *found)
{
    wchar_t small[512];
    // GetEnvironmentVariableW returns 0 both for an unset variable and for an empty one. Clearing
    // the error code first makes sure that a leftover code from an earlier call is not taken for
    // the answer.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(name, small, 512);
    if (length == 0) {
        *found = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        return std::string();
    }
    *found = true;
    // On success the returned length leaves out the terminator and is below the buffer size; when
    // the buffer is too small it is the size needed, terminator included.
    if (length < 512)
        return wide_to_wtf8(small, length);
    // The length here already counts the terminator, so the buffer is large enough, and the second
    // call returns the length without it.
    std::wstring big(length, L'\0');
    length = GetEnvironmentVariableW(name, &big[0], length);
    return wide_to_wtf8(big.c_str(), length);
}

// ---------------------------------------------------------------------------
// Trace file and standard streams

void trace(const std::string &text)
{
    standin_trace_append(text);
}

void trace_call(const char *function)
{
    trace(std::string("call ") + function);
}

// Written straight to the process's current standard handle (nothing buffered).
void write_std(DWORD which, const std::string &text)
{
    // Looking the handle up for each write lets a launcher redirect a stream while the runtime is
    // loaded and see later output go to the new target.
    HANDLE handle = GetStdHandle(which);
    if (handle == NULL || handle == INVALID_HANDLE_VALUE || text.empty())
        return;
    // WriteFile needs somewhere to store the count when no OVERLAPPED is given, even though the
    // count is not used.
    DWORD written;
    WriteFile(handle, text.data(), (DWORD)text.size(), &written, NULL);
}

[[noreturn]] void exit_process(UINT code)
{
    // The last record of a process that ends itself; after ExitProcess nothing more could be
    // written.
    trace("exit " + std::to_string(code));
    ExitProcess(code);
}

// ---------------------------------------------------------------------------
// Failure injection: VDL_STANDIN_FAIL="Py_PreInitialize,PyInitConfig_SetStr:home".

std::string injected_text(const char *function, const std::string &key)
{
    // The same wording serves exceptions and the PyInitConfig error, so a home key gives "injected
    // failure of PyInitConfig_SetStr(home)".
    return std::string("injected failure of ") + function + "(" + key + ")";
}

bool inject(const char *function, const std::string &key = std::string())
{
    bool found;
    // Each exported call that can fail on demand comes through here and reads the variable again,
    // so a test may switch failures on and off between calls.
    std::string list = environment(L"VDL_STANDIN_FAIL", &found);
    size_t start = 0;
    while (found && start <= list.size()) {
        size_t comma = list.find(',', start);
        // An empty list or a doubled comma gives an empty entry, whose name equals no function and
        // is passed over.
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!entry.empty() && entry.front() == ' ')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        size_t colon = entry.find(':');
        std::string name = entry.substr(0, colon);
        // "PyInitConfig_SetStr" alone fails every call of that setter; "PyInitConfig_SetStr:home"
        // fails only the call for home. What follows the first colon is compared as a whole, so a
        // key may itself contain a colon.
        if (name == function && (colon == std::string::npos || entry.substr(colon + 1) == key)) {
            // Recorded before the caller fails, so the trace tells a wanted failure from a genuine
            // one.
            trace(std::string("injected ") + function + "(" + key + ")");
            return true;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return false;
}

PyStatus status_ok()
{
    PyStatus status = {0, nullptr, nullptr, 0};
    return status;
}

PyStatus status_error(const char *function, const char *message)
{
    // Only the pointers are stored. Callers pass string literals or, for a composed message, a
    // static string, because the status is returned by value after the function's locals are gone.
    PyStatus status = {1, function, message, 0};
    return status;
}

// ---------------------------------------------------------------------------
// Interpreter state

struct State {
    // The gate that require_initialized tests: start_interpreter sets it and Py_Finalize clears
    // it.
    bool initialized = false;
    bool preinitialized = false;
    // All zero until Py_PreInitialize succeeds. Finalizing leaves it in place, so print_config can
    // still show it after a restart.
    PyPreConfig preconfig = {};
    RunConfig config = isolated_defaults();
    std::map<std::string, PyObject *> modules;
    // Not cleared with the modules, so a type pointer that a caller holds across a restart stays
    // equal to the type found by name.
    std::map<std::string, PyObject *> types;
    // A null type means that no exception is pending; the value and the traceback have meaning
    // only beside a type.
    PyObject *err_type = nullptr;
    PyObject *err_value = nullptr;
    PyObject *err_traceback = nullptr;
    // Used as a stack with the innermost code object at the back; run_code pushes and pops it.
    std::vector<PyObject *> running; // code objects being evaluated
    // The registry behind the pointer checks: a pointer missing here was not handed out by this
    // runtime and is neither followed nor freed.
    std::map<const void *, Py_ssize_t> allocations; // PyConfig strings (-1) and list arrays (count)
};

State &state()
{
    // Left on the heap for the life of the process, so calls made late in a shutdown still find it
    // intact.
    static State *instance = new State();
    return *instance;
}

PyObject *new_object(Kind kind)
{
    PyObject *object = new StandinObject();
    object->kind = kind;
    return object;
}

PyObject *none()
{
    // normalize depends on this single instance when it compares an exception's traceback with
    // none().
    static PyObject *instance = new_object(Kind::None);
    return instance;
}

PyObject *new_str(const std::string &text)
{
    PyObject *object = new_object(Kind::Str);
    object->text = text;
    return object;
}

PyObject *new_int(int64_t value)
{
    PyObject *object = new_object(Kind::Int);
    object->number = value;
    return object;
}

PyObject *new_list(const std::vector<std::string> &texts)
{
    PyObject *list = new_object(Kind::List);
    for (const std::string &text : texts)
        list->items.push_back(new_str(text));
    return list;
}

PyObject *exception_type(const std::string &name)
{
    // The same name always yields the same object, which lets normalize decide with a pointer
    // comparison whether a value already has the wanted type.
    PyObject *&type = state().types[name];
    if (type == nullptr) {
        type = new_object(Kind::Type);
        type->text = name;
    }
    return type;
}

std::string kind_name(const PyObject *object)
{
    switch (object->kind) {
    case Kind::None: return "NoneType";
    case Kind::Str: return "str";
    case Kind::Int: return "int";
    case Kind::List: return "list";
    case Kind::Dict: return "dict";
    case Kind::Module: return "module";
    case Kind::Code: return "code";
    case Kind::Type: return "type";
    case Kind::Exception: return object->type->text;
    case Kind::Traceback: return "traceback";
    case Kind::Builtin: return "builtin_function_or_method";
    }
    return "object";
}

// An exception instance of `type` made from a value (None, a str, an int ...).
PyObject *new_exception(PyObject *type, PyObject *value)
{
    PyObject *exception = new_object(Kind::Exception);
    exception->type = type;
    // Null and None give an empty message, and exception_line then prints the type name alone.
    if (value == nullptr || value->kind == Kind::None)
        exception->message = new_str("");
    else if (value->kind == Kind::Str)
        exception->message = value;
    else if (value->kind == Kind::Int)
        exception->message = new_str(std::to_string(value->number));
    else
        exception->message = new_str("<" + kind_name(value) + " object>");
    // The code keeps the value itself, not its text, so that print_error can tell an int exit code
    // from a text and from None.
    exception->code = value == nullptr ? none() : value;
    // none() rather than null marks a traceback that has not been attached yet; normalize fills it
    // in only in that state.
    exception->traceback = none();
    return exception;
}

void set_error(const std::string &type_name, const std::string &message)
{
    // The whole triple is overwritten, so the latest failure is the one reported. run_code adds
    // the traceback afterwards if the failure came from a script statement.
    State &s = state();
    s.err_type = exception_type(type_name);
    s.err_value = new_exception(s.err_type, new_str(message));
    s.err_traceback = nullptr;
}

void set_injected_error(const char *function, const std::string &key)
{
    set_error("RuntimeError", injected_text(function, key));
}

// Functions that need a running interpreter refuse to work without one.
bool require_initialized(const char *function)
{
    if (state().initialized)
        return true;
    // A caller that forgets to start the interpreter shows up in the trace even if it ignores the
    // failed call.
    trace(std::string("misuse ") + function + " without an initialized interpreter");
    set_error("SystemError", std::string(function) + " called without an initialized interpreter");
    return false;
}

PyObject *new_module(const std::string &name)
{
    PyObject *module = new_object(Kind::Module);
    module->text = name;
    module->dict = new_object(Kind::Dict);
    module->dict->entries["__name__"] = new_str(name);
    return module;
}

PyObject *module_named(const std::string &name)
{
    // Asking for a module creates it when it is missing, so this never returns null.
    // PyImport_ImportModule searches the map itself because it must not create.
    PyObject *&module = state().modules[name];
    if (module == nullptr)
        module = new_module(name);
    return module;
}

PyObject *lookup(PyObject *module, const std::string &name)
{
    auto found = module->dict->entries.find(name);
    return found == module->dict->entries.end() ? nullptr : found->second;
}

// A one-line description of a value for the trace.
std::string describe(const PyObject *value)
{
    // Unlike str_of this cannot fail and sets no exception, so it can be used in trace records
    // without disturbing the error state. Lists and types show just their kind, such as "<list>".
    if (value == nullptr)
        return "<NULL>";
    switch (value->kind) {
    case Kind::Str: return value->text;
    case Kind::Int: return std::to_string(value->number);
    case Kind::None: return "None";
    case Kind::Code: return "<code>";
    case Kind::Module: return "<module " + value->text + ">";
    default: return "<" + kind_name(value) + ">";
    }
}

// str() of an object; null (with an exception set) when it fails.
bool str_of(PyObject *object, std::string *out)
{
    if (object == nullptr) {
        *out = "<NULL>";
        return true;
    }
    switch (object->kind) {
    case Kind::Str: *out = object->text; return true;
    case Kind::Int: *out = std::to_string(object->number); return true;
    case Kind::None: *out = "None"; return true;
    case Kind::Type: *out = "<class '" + object->text + "'>"; return true;
    case Kind::Module: *out = "<module '" + object->text + "'>"; return true;
    case Kind::Code: *out = "<code object " + object->text + ">"; return true;
    case Kind::Builtin: *out = "<built-in function " + object->text + ">"; return true;
    case Kind::Exception:
        // Mimics an exception whose own str() raises: the attempt sets a new RuntimeError, which
        // callers that only format must put away again.
        if (object->unprintable) {
            set_error("RuntimeError", "__str__ failed");
            return false;
        }
        return str_of(object->message, out);
    case Kind::List: {
        std::string text = "[";
        // Items are converted recursively, so a nested list or an exception inside the list shows
        // as its own str() text.
        for (size_t i = 0; i < object->items.size(); i++) {
            std::string item;
            if (!str_of(object->items[i], &item))
                return false;
            // Elements are parted by a comma and a blank, with none before the first, and an empty
            // list gives "[]".
            text += (i ? ", " : "") + (object->items[i]->kind == Kind::Str ? "'" + item + "'" : item);
        }
        *out = text + "]";
        return true;
    }
    default: *out = "<" + kind_name(object) + " object>"; return true;
    }
}

// ---------------------------------------------------------------------------
// Exceptions: printing and formatting

std::string exception_line(PyObject *type, PyObject *value)
{
    // A type object gives its stored name; an object of another kind passed in its place is shown
    // by its kind.
    std::string name = type != nullptr && type->kind == Kind::Type ? type->text : kind_name(type);
    std::string message;
    if (value != nullptr && value->kind == Kind::Exception && value->unprintable) {
        message = "<exception str() failed>";
    } else {
        // Formatting must not change which exception is pending, yet str_of may set one, for
        // instance for a list that holds an unprintable exception. The triple is saved and put
        // back whatever the outcome.
        PyObject *saved_type = state().err_type;
        PyObject *saved_value = state().err_value;
        PyObject *saved_traceback = state().err_traceback;
        if (!str_of(value, &message))
            message = "<exception str() failed>";
        state().err_type = saved_type;
        state().err_value = saved_value;
        state().err_traceback = saved_traceback;
    }
    // Gives "ValueError: bad" or, with an empty message, just "ValueError". The line always ends
    // in a newline, which print_error counts on.
    return message.empty() ? name + "\n" : name + ": " + message + "\n";
}

void normalize(PyObject **type, PyObject **value, PyObject **traceback)
{
    if (*type == nullptr)
        return;
    // Wraps a raw value such as a str, or null, in an exception of the given type. An exception
    // that already has this type needs no work.
    if (*value == nullptr || (*value)->kind != Kind::Exception || (*value)->type != *type) {
        if (*value != nullptr && (*value)->kind == Kind::Exception)
            return; // an instance of another type: left as it is
        *value = new_exception(*type, *value);
    }
    // A traceback already stored on the exception wins; the passed one is attached only where
    // none() still stands.
    if (*traceback != nullptr && (*value)->traceback == none())
        (*value)->traceback = *traceback;
}

PyObject *builtin_format_exception(const std::vector<PyObject *> &args)
{
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
    // Accepts both calling styles of format_exception: one exception, from which type and
    // traceback are taken, or the separate type, value and traceback.
    if (args.size() == 1 && args[0] != nullptr && args[0]->kind == Kind::Exception) {
        value = args[0];
        type = value->type;
        traceback = value->traceback;
    } else if (args.size() == 3) {
        type = args[0];
        value = args[1];
        traceback = args[2];
    } else {
        // Two arguments are told apart because the type and value are then given without a
        // traceback, which is a ValueError; any other wrong count is a TypeError.
        set_error(args.size() == 2 ? "ValueError" : "TypeError",
                  args.size() == 2 ? "Both or neither of value and tb must be given"
                                   : "format_exception() takes 1 or 3 arguments");
        return nullptr;
    }
    if (type == nullptr || type->kind != Kind::Type) {
        set_error("TypeError", "format_exception() expects an exception type");
        return nullptr;
    }
    PyObject *list = new_object(Kind::List);
    // None is accepted as a traceback and simply leaves out the two traceback entries.
    if (traceback != nullptr && traceback->kind == Kind::Traceback) {
        list->items.push_back(new_str("Traceback (most recent call last):\n"));
        // The list holds one string per entry, each ending in a newline, so joining the items with
        // an empty separator gives the complete report. This entry spans two lines, the location
        // and the statement.
        list->items.push_back(new_str("  File \"" + traceback->text + "\", line " +
                                      std::to_string(traceback->number) + ", in <module>\n    " +
                                      traceback->source + "\n"));
    }
    list->items.push_back(new_str(exception_line(type, value)));
    return list;
}

PyObject *traceback_module()
{
    // Registered in the same map as other modules, so later imports return this object and
    // attributes set on it last until the modules are cleared.
    PyObject *&module = state().modules["traceback"];
    if (module == nullptr) {
        module = new_module("traceback");
        PyObject *function = new_object(Kind::Builtin);
        function->text = "format_exception";
        function->function = builtin_format_exception;
        module->dict->entries["format_exception"] = function;
    }
    return module;
}

// PyErr_Print: SystemExit ends the process, anything else is printed.
void print_error()
{
    State &s = state();
    // The triple is copied and cleared before anything is printed, so the exception is no longer
    // pending afterwards.
    PyObject *type = s.err_type;
    PyObject *value = s.err_value;
    PyObject *traceback = s.err_traceback;
    s.err_type = s.err_value = s.err_traceback = nullptr;
    if (type == nullptr)
        return;
    normalize(&type, &value, &traceback);
    if (type->kind == Kind::Type && type->text == "SystemExit") {
        // A value that is an instance of another type was left alone by normalize, hence the test
        // of its kind before its code is read.
        PyObject *code = value->kind == Kind::Exception ? value->code : none();
        if (code == nullptr || code->kind == Kind::None)
            exit_process(0);
        // The conversion to unsigned wraps, so a code of -1 ends the process with 4294967295.
        if (code->kind == Kind::Int)
            exit_process((UINT)code->number);
        // A code that is neither None nor an int is printed to standard error and the process ends
        // with 1, as Python does for sys.exit("text").
        std::string text;
        if (!str_of(code, &text))
            text = "<exception str() failed>";
        write_std(STD_ERROR_HANDLE, text + "\n");
        exit_process(1);
    }
    // After a fetch and restore the separate traceback may be missing while the exception still
    // carries it, so that one is used instead.
    if (traceback == nullptr && value->kind == Kind::Exception && value->traceback != nullptr &&
        value->traceback->kind == Kind::Traceback)
        traceback = value->traceback;
    std::string text;
    // Location only; the statement that builtin_format_exception adds under it is not printed
    // here.
    if (traceback != nullptr && traceback->kind == Kind::Traceback)
        text = "Traceback (most recent call last):\n  File \"" + traceback->text + "\", line " +
               std::to_string(traceback->number) + ", in <module>\n";
    std::string last = exception_line(type, value);
    text += last;
    // Traceback and message go out in a single write, so output of another process on the same
    // handle is less likely to land between them.
    write_std(STD_ERROR_HANDLE, text);
    // The newline belongs to the printed text; the trace record takes the line without it.
    last.pop_back();
    trace("printed " + last);
}

// ---------------------------------------------------------------------------
// Configuration: reading a PyConfig, tracing, starting

template <typename T> T read_at(const void *base, size_t offset)
{
    // Copying bytes reads a field by offset alone, as the struct has no declared members. It also
    // needs no particular alignment of the address.
    T value;
    memcpy(&value, (const char *)base + offset, sizeof(T));
    return value;
}

template <typename T> void write_at(void *base, size_t offset, T value)
{
    memcpy((char *)base + offset, &value, sizeof(T));
}

std::string field_name_at(size_t offset)
{
    // Only an offset at the very start of a known field gives a name; anything else reads as
    // "offset" and the number. The result is both the trace text and the key for injection.
    for (int i = 0; i < STR_COUNT; i++)
        if (LAYOUT.strs[i] == offset)
            return STR_FIELDS[i];
    for (int i = 0; i < LIST_COUNT; i++)
        if (LAYOUT.lists[i] == offset)
            return LIST_FIELDS[i];
    for (int i = 0; i < INT_COUNT; i++)
        if (LAYOUT.ints[i] == offset)
            return INT_FIELDS[i];
    return "offset" + std::to_string(offset);
}

bool is_allocated(const void *pointer, Py_ssize_t kind)
{
    // For an array the registered count must equal the given one, so a list whose length was
    // changed by hand does not pass. The value -1 is reserved for strings and cannot match a list
    // of zero or more items.
    auto found = state().allocations.find(pointer);
    return found != state().allocations.end() && found->second == kind;
}

wchar_t *copy_wide(const wchar_t *text)
{
    // Null stays null, so setting a string field to null clears it rather than storing an empty
    // text.
    if (text == nullptr)
        return nullptr;
    size_t length = wcslen(text);
    wchar_t *copy = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    memcpy(copy, text, (length + 1) * sizeof(wchar_t));
    // Registration is what later makes the pointer acceptable to read_pyconfig and lets
    // free_allocated release it.
    state().allocations[copy] = -1;
    return copy;
}

void free_allocated(const void *pointer)
{
    // Pointers that are not registered, null among them, are ignored, so callers may pass a
    // field's old content without testing it.
    auto found = state().allocations.find(pointer);
    if (found == state().allocations.end())
        return;
    // An array owns its strings, so they go first. They are registered with -1 and skip this
    // branch, which keeps the recursion one level deep.
    if (found->second >= 0) {
        wchar_t *const *items = (wchar_t *const *)pointer;
        for (Py_ssize_t i = 0; i < found->second; i++)
            free_allocated(items[i]);
    }
    // Erasing other entries leaves a std::map iterator valid, so this one still points to the
    // array after the loop has removed its strings.
    state().allocations.erase(found);
    free(const_cast<void *>(pointer));
}

// Reads the configuration at the layout's offsets. Pointers that this
// runtime did not hand out are reported by name in `invalid`.
RunConfig read_pyconfig(const PyConfig *config, std::vector<std::string> *invalid)
{
    RunConfig run = isolated_defaults();
    // The seed is read as unsigned: the bytes FF FF FF FF mean 4294967295 there, while in another
    // field they would mean -1.
    for (int i = 0; i < INT_COUNT; i++)
        run.ints[i] = i == HASH_SEED ? (int64_t)read_at<uint32_t>(config, LAYOUT.ints[i])
                                     : (int64_t)read_at<int32_t>(config, LAYOUT.ints[i]);
    for (int i = 0; i < STR_COUNT; i++) {
        const wchar_t *text = read_at<const wchar_t *>(config, LAYOUT.strs[i]);
        // The pointer is checked before its text is read, so a foreign or stale pointer is
        // reported by name and not followed. The field then keeps its default of not set.
        if (text != nullptr && !is_allocated(text, -1)) {
            invalid->push_back(STR_FIELDS[i]);
            continue;
        }
        run.str_set[i] = text != nullptr;
        run.strs[i] = wide_to_wtf8(text);
    }
    for (int i = 0; i < LIST_COUNT; i++) {
        PyWideStringList list = read_at<PyWideStringList>(config, LAYOUT.lists[i]);
        // Only length 0 with null items counts as empty, which is what the setter stores for an
        // empty list. A null pointer with a nonzero length goes to the check below and is
        // reported.
        bool empty = list.length == 0 && list.items == nullptr;
        if (!empty && !is_allocated(list.items, list.length)) {
            invalid->push_back(LIST_FIELDS[i]);
            continue;
        }
        for (Py_ssize_t k = 0; k < list.length; k++)
            run.lists[i].push_back(wide_to_wtf8(list.items[k]));
    }
    return run;
}

void trace_config(const RunConfig &run, const std::vector<std::string> &invalid)
{
    // Matches by field name, as the list of invalid fields holds names and not positions.
    auto is_invalid = [&invalid](const char *name) {
        for (const std::string &entry : invalid)
            if (entry == name)
                return true;
        return false;
    };
    // The records follow the order of the name tables and appear on each start attempt, whether a
    // value was set or left at its default.
    for (int i = 0; i < INT_COUNT; i++)
        trace(std::string("config ") + INT_FIELDS[i] + "=" +
              (i == HASH_SEED ? std::to_string((uint64_t)run.ints[i]) : std::to_string(run.ints[i])));
    for (int i = 0; i < STR_COUNT; i++)
        trace(std::string("config ") + STR_FIELDS[i] + "=" +
              (is_invalid(STR_FIELDS[i]) ? "<invalid>" : run.str_set[i] ? run.strs[i] : "<null>"));
    for (int i = 0; i < LIST_COUNT; i++) {
        if (is_invalid(LIST_FIELDS[i])) {
            trace(std::string("config ") + LIST_FIELDS[i] + ".count=<invalid>");
            continue;
        }
        // The count comes before the items, so an empty list still leaves a record.
        trace(std::string("config ") + LIST_FIELDS[i] + ".count=" + std::to_string(run.lists[i].size()));
        for (size_t k = 0; k < run.lists[i].size(); k++)
            trace(std::string("config ") + LIST_FIELDS[i] + "[" + std::to_string(k) + "]=" + run.lists[i][k]);
    }
}

void start_interpreter(const RunConfig &run)
{
    State &s = state();
    s.config = run;
    s.initialized = true;
    // Each start begins with fresh modules; those of an earlier run would otherwise keep their
    // attributes.
    s.modules.clear();
    s.err_type = s.err_value = s.err_traceback = nullptr;
    PyObject *sys = module_named("sys");
    // The lists become objects of their own, so a later change to sys.argv leaves s.config, which
    // print_config reads, as it was at the start.
    sys->dict->entries["argv"] = new_list(run.lists[0]);
    sys->dict->entries["warnoptions"] = new_list(run.lists[2]);
    sys->dict->entries["path"] = new_list(run.lists[MODULE_SEARCH_PATHS]);
    // An empty dictionary of its own, there so that the attribute exists; imports are resolved
    // through state().modules.
    PyObject *modules = new_object(Kind::Dict);
    sys->dict->entries["modules"] = modules;
    // Called for its effect: it registers __main__, so that importing it succeeds before any code
    // has run.
    module_named("__main__");
}

// ---------------------------------------------------------------------------
// The script language

PyObject *running_code()
{
    return state().running.empty() ? nullptr : state().running.back();
}

std::string code_file(const PyObject *code)
{
    // An unnamed code object still needs a file name in tracebacks.
    return code->text.empty() ? "<standin>" : code->text;
}

PyObject *parse_code(const std::string &text, bool need_header, const std::string &default_name)
{
    static const char HEADER[] = "#standin-code";
    PyObject *code = new_object(Kind::Code);
    code->text = default_name;
    size_t position = 0;
    int line = 1;
    bool first = true;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        // For "a\nb" the first pass takes "a" and moves on to 2, and the second finds no newline
        // and takes the rest. A final newline adds no empty statement, because the position then
        // equals the size.
        std::string statement = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end + 1;
        // Data with CRLF line ends parses like data with plain newlines.
        if (!statement.empty() && statement.back() == '\r')
            statement.pop_back();
        // sizeof HEADER counts the terminating zero, so it is 14, the length of the marker plus
        // one blank. "#standin-code app.py" therefore gives the name "app.py" from position 14,
        // and a name in the header replaces the default.
        if (first && need_header) {
            // "#standin-code" or "#standin-code NAME"
            if (statement.compare(0, sizeof HEADER, std::string(HEADER) + " ") == 0)
                code->text = statement.substr(sizeof HEADER);
            else if (statement != HEADER)
                return nullptr;
        } else {
            code->statements.push_back(std::make_pair(line, statement));
        }
        first = false;
        line++;
    }
    // An empty text never enters the loop, so the missing header is caught here.
    if (first && need_header)
        return nullptr;
    return code;
}

std::vector<std::string> split_blanks(const std::string &text)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        // Each blank separates, so "a  b" gives "a", an empty part and "b". This is how a script
        // can pass an empty argument to run_self.
        size_t blank = text.find(' ', start);
        parts.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return parts;
        start = blank + 1;
    }
}

std::wstring quote_argument(const std::wstring &argument)
{
    // Only arguments that are empty or contain a blank, a control separator or a quote need
    // quoting; backslashes alone are literal to the usual Windows argument parsing.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        // Backslashes are held back, as their number in the output depends on the character that
        // follows them.
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Before a quote the run is doubled and one more escapes the quote: a\"b turns into a,
        // three backslashes, the quote and b. Before any other character the run is written
        // unchanged.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    // A run at the end stands before the closing quote, so it is doubled to keep that quote from
    // being read as an escaped one.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool statement_run_self(const std::vector<std::string> &arguments)
{
    wchar_t executable[32768];
    // A null module handle names the executable of the process, that is the launcher that loaded
    // this DLL, and not the DLL itself.
    DWORD length = GetModuleFileNameW(NULL, executable, 32768);
    // The path is also the first word of the command line, because the child takes its first
    // argument from there.
    std::wstring command = quote_argument(std::wstring(executable, length));
    for (const std::string &argument : arguments)
        command += L" " + quote_argument(wtf8_to_wide(argument));
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE inherited[3] = {NULL, NULL, NULL};
    bool any = false;
    for (int i = 0; i < 3; i++) {
        HANDLE handle = GetStdHandle(which[i]);
        // The child can use only inheritable handles, and the standard ones need not be so.
        // Duplicating with the inherit flag gives copies it can use and leaves the originals
        // unchanged.
        if (handle != NULL && handle != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &inherited[i], 0, TRUE,
                            DUPLICATE_SAME_ACCESS))
            any = true;
        else
            inherited[i] = NULL;
    }
    // Without any usable handle the flag stays off, so the child gets its standard handles in the
    // default way instead of three nulls.
    if (any) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inherited[0];
        startup.hStdOutput = inherited[1];
        startup.hStdError = inherited[2];
    }
    PROCESS_INFORMATION process;
    // CreateProcessW may write to the command line buffer, so it gets the string's own storage and
    // not a constant. Handle inheritance must be on for the duplicated handles to reach the child.
    BOOL started = CreateProcessW(executable, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    // Fetched right away, since the CloseHandle calls below may change the last error.
    DWORD error = GetLastError();
    // The child has its own copies by now. An inheritable handle left open here could keep a pipe
    // from reaching its end and would leak into later children.
    for (HANDLE handle : inherited)
        if (handle != NULL)
            CloseHandle(handle);
    if (!started) {
        set_error("OSError", "[WinError " + std::to_string(error) + "] cannot start " +
                                 wide_to_wtf8(executable, length));
        return false;
    }
    // The parent blocks until the child has ended, so what the child wrote comes before the exit
    // line, and the exit code is final when it is read.
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    write_std(STD_OUTPUT_HANDLE, "run_self exit=" + std::to_string(code) + "\n");
    return true;
}

bool print_config_value(const std::string &name)
{
    const RunConfig &c = state().config;
    // The three name tables are tried in turn; a name occurs in just one of them, so the order
    // does not affect the result.
    int index = find_name(INT_FIELDS, INT_COUNT, name);
    if (index >= 0) {
        write_std(STD_OUTPUT_HANDLE, name + "=" +
                                         (index == HASH_SEED ? std::to_string((uint64_t)c.ints[index])
                                                             : std::to_string(c.ints[index])) +
                                         "\n");
        return true;
    }
    if ((index = find_name(STR_FIELDS, STR_COUNT, name)) >= 0) {
        write_std(STD_OUTPUT_HANDLE, name + "=" + (c.str_set[index] ? c.strs[index] : "<null>") + "\n");
        return true;
    }
    if ((index = find_name(LIST_FIELDS, LIST_COUNT, name)) >= 0) {
        // The count and all items are gathered into one text and written at once, one line per
        // item.
        std::string text = name + ".count=" + std::to_string(c.lists[index].size()) + "\n";
        for (size_t i = 0; i < c.lists[index].size(); i++)
            text += name + "[" + std::to_string(i) + "]=" + c.lists[index][i] + "\n";
        write_std(STD_OUTPUT_HANDLE, text);
        return true;
    }
    // Of the preconfiguration only these two names can be printed. dev_mode occurs in both
    // structures and was already answered from the main configuration above.
    const PyPreConfig &pre = state().preconfig;
    if (name == "utf8_mode" || name == "configure_locale") {
        write_std(STD_OUTPUT_HANDLE,
                  name + "=" + std::to_string(name == "utf8_mode" ? pre.utf8_mode : pre.configure_locale) + "\n");
        return true;
    }
    set_error("AttributeError", "unknown configuration field '" + name + "'");
    return false;
}

bool print_attribute(const char *module_name, const std::string &name)
{
    // The attribute is looked up at the time of the statement, so values that the launcher set
    // after the start are seen.
    PyObject *value = lookup(module_named(module_name), name);
    if (value == nullptr) {
        set_error("AttributeError", std::string("module '") + module_name + "' has no attribute '" + name + "'");
        return false;
    }
    std::string text;
    // A list prints one indexed line per item, such as argv[0]=app, with no quotes; an empty list
    // prints nothing at all.
    if (value->kind == Kind::List) {
        for (size_t i = 0; i < value->items.size(); i++) {
            std::string item;
            if (!str_of(value->items[i], &item))
                return false;
            text += name + "[" + std::to_string(i) + "]=" + item + "\n";
        }
    } else {
        if (!str_of(value, &text))
            return false;
        text += "\n";
    }
    write_std(STD_OUTPUT_HANDLE, text);
    return true;
}

bool parse_integer(const std::string &text, int64_t *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long long parsed = strtoll(text.c_str(), &end, 10);
    // The whole text has to be a number: for "3x" the end pointer stops at the x and the result is
    // false. An optional sign is accepted, and a number out of range comes back as the nearest
    // limit.
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}

// True when sys.argv holds `text` as one of its items.
bool argv_contains(const std::string &text)
{
    // sys.argv is read from the module and not from the starting configuration, so a list that
    // replaced it counts.
    PyObject *argv = lookup(module_named("sys"), "argv");
    if (argv == nullptr || argv->kind != Kind::List)
        return false;
    for (PyObject *item : argv->items) {
        std::string value;
        if (str_of(item, &value) && value == text)
            return true;
    }
    return false;
}

// Runs one statement; false with an exception set when it raises.
bool run_statement(const std::string &statement)
{
    // The split is at the first blank only, so further blanks in the rest are kept: "print  a"
    // prints " a".
    size_t blank = statement.find(' ');
    std::string head = statement.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : statement.substr(blank + 1);
    // A line that starts with a blank has an empty head and is skipped along with empty lines and
    // comments.
    if (head.empty() || head[0] == '#')
        return true;
    if (head == "print" || head == "eprint") {
        write_std(head == "print" ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, rest + "\n");
        return true;
    }
    if (head == "print_sys")
        return print_attribute("sys", rest);
    if (head == "print_file")
        return print_attribute("__main__", "__file__");
    if (head == "print_main_co") {
        PyObject *co = lookup(module_named("__main__"), "_vdl_main_co");
        // Compares pointers: "yes" means that the attribute is the very code object now running,
        // not one with equal text.
        write_std(STD_OUTPUT_HANDLE, co != nullptr && co == running_code() ? "yes\n" : "no\n");
        return true;
    }
    if (head == "print_env") {
        bool found;
        std::string value = environment(wtf8_to_wide(rest).c_str(), &found);
        write_std(STD_OUTPUT_HANDLE, (found ? value : "<unset>") + "\n");
        return true;
    }
    if (head == "print_config")
        return print_config_value(rest);
    if (head == "write_file") {
        // The path ends at the first blank and so cannot contain one; the text behind it may.
        // Without a text only the newline is written.
        size_t space = rest.find(' ');
        std::string path = rest.substr(0, space);
        std::string text = (space == std::string::npos ? std::string() : rest.substr(space + 1)) + "\n";
        // Append access with OPEN_ALWAYS creates a missing file and adds to the end of an existing
        // one, so repeated statements collect their lines. Sharing lets other processes read or
        // append meanwhile.
        HANDLE file = CreateFileW(wtf8_to_wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            set_error("OSError", "[WinError " + std::to_string(GetLastError()) + "] cannot open " + path);
            return false;
        }
        DWORD written;
        WriteFile(file, text.data(), (DWORD)text.size(), &written, NULL);
        CloseHandle(file);
        return true;
    }
    if (head == "raise" || head == "raise_unprintable") {
        size_t space = rest.find(' ');
        std::string type = rest.substr(0, space);
        // A bare raise has no exception to raise again, as in Python outside an except block.
        if (type.empty()) {
            set_error("RuntimeError", "No active exception to reraise");
            return false;
        }
        set_error(type, space == std::string::npos ? std::string() : rest.substr(space + 1));
        // The mark is set afterwards because set_error is what creates the exception object it
        // belongs to.
        state().err_value->unprintable = head == "raise_unprintable";
        return false;
    }
    if (head == "exit") {
        int64_t number;
        // No argument gives None, which ends in exit code 0; "3" gives an int and exit code 3;
        // "bye" gives a str, which is printed and ends in exit code 1.
        PyObject *code = rest.empty() ? none() : parse_integer(rest, &number) ? new_int(number) : new_str(rest);
        State &s = state();
        // Built by hand because set_error would turn the code into a str, and print_error could
        // then no longer see an int. The statement only raises; the process ends when the
        // exception is printed.
        s.err_type = exception_type("SystemExit");
        s.err_value = new_exception(s.err_type, code);
        s.err_traceback = nullptr;
        return false;
    }
    if (head == "run_self")
        return statement_run_self(split_blanks(rest));
    if (head == "sleep") {
        // strtoul returns 0 when no number is found, and the statement then only yields the
        // processor.
        Sleep((DWORD)strtoul(rest.c_str(), nullptr, 10));
        return true;
    }
    if (head == "trace") {
        trace("script " + rest);
        return true;
    }
    if (head == "if_arg") {
        size_t space = rest.find(' ');
        if (space == std::string::npos)
            return true;
        // A missing argument counts as success, so the script goes on. Otherwise the rest runs as
        // a statement of its own, which may again be an if_arg, and its result is passed on.
        return !argv_contains(rest.substr(0, space)) || run_statement(rest.substr(space + 1));
    }
    if (head == "print_dll_directory") {
        wchar_t directory[4096];
        DWORD length = GetDllDirectoryW(4096, directory);
        write_std(STD_OUTPUT_HANDLE, (length > 0 && length < 4096 ? wide_to_wtf8(directory) : "<none>") + "\n");
        return true;
    }
    if (head == "print_clock") {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        // FILETIME splits a 64-bit count into two halves, so the high half is shifted by 32 before
        // the low one is added.
        unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
        write_std(STD_OUTPUT_HANDLE, "clock " + std::to_string(ticks) + "\n");
        return true;
    }
    // An unknown statement fails when it is reached and not when the code is parsed, so the lines
    // before it have already run.
    set_error("NameError", "name '" + head + "' is not defined");
    return false;
}

// Evaluates a code object; null with an exception set when it raised.
PyObject *run_code(PyObject *code)
{
    State &s = state();
    // Makes this object the one running_code returns. Each way out of the loop has to reach the
    // pop_back below, which is why a failure breaks and does not return.
    s.running.push_back(code);
    bool ok = true;
    for (const auto &statement : code->statements) {
        if (run_statement(statement.second))
            continue;
        // The traceback has one entry, made from the line number and text that parse_code stored
        // with the failing statement.
        PyObject *traceback = new_object(Kind::Traceback);
        traceback->text = code_file(code);
        traceback->number = statement.first;
        traceback->source = statement.second;
        // Stored twice: as the separate third value that PyErr_Fetch returns, and on the
        // exception, where __traceback__ and format_exception find it.
        s.err_traceback = traceback;
        if (s.err_value != nullptr && s.err_value->kind == Kind::Exception)
            s.err_value->traceback = traceback;
        ok = false;
        break;
    }
    s.running.pop_back();
    // Success is None and not null, since callers take null as the sign of an exception.
    return ok ? none() : nullptr;
}

PyObject *call_object(PyObject *callable, const std::vector<PyObject *> &args)
{
    if (callable != nullptr && callable->kind == Kind::Builtin)
        return callable->function(args);
    // Calling a type makes an exception with the first argument as its value; further arguments
    // are ignored.
    if (callable != nullptr && callable->kind == Kind::Type)
        return new_exception(callable, args.empty() ? nullptr : args[0]);
    // Reached for null as well, so a caller that passes on a failed attribute lookup gets a
    // TypeError and not a crash.
    set_error("TypeError", "'" + (callable == nullptr ? std::string("NULL") : kind_name(callable)) +
                               "' object is not callable");
    return nullptr;
}

bool is_str(const PyObject *object)
{
    return object != nullptr && object->kind == Kind::Str;
}

std::string format_piece(std::string text, bool left, char pad, int width)
{
    // Widths count bytes. Text aligned to the left is always filled with blanks: with width 5 and
    // pad '0', "42" becomes "00042", but with the left flag it becomes "42" and three blanks.
    if (width > 0 && (size_t)width > text.size())
        text = left ? text + std::string((size_t)width - text.size(), ' ')
                    : std::string((size_t)width - text.size(), pad) + text;
    return text;
}

// Keeps at most `count` code points.
std::string truncate_code_points(const std::string &text, int count)
{
    if (count < 0)
        return text;
    size_t i = 0;
    for (int n = 0; i < text.size() && n < count; n++) {
        // Steps over one lead byte and then over its continuation bytes, so a character is never
        // cut in half: a count of 1 keeps both bytes of C3 A9.
        i++;
        while (i < text.size() && ((unsigned char)text[i] & 0xC0) == 0x80)
            i++;
    }
    return text.substr(0, i);
}

std::string repr_of(PyObject *object, bool *ok)
{
    std::string text;
    *ok = str_of(object, &text);
    // Only str objects are quoted, and nothing inside is escaped; other kinds look the same as
    // with str().
    return is_str(object) ? "'" + text + "'" : text;
}

PyObject *format_text(const char *format, va_list args)
{
    std::string out;
    for (const char *p = format; *p != '\0'; p++) {
        // Ordinary bytes of the format, multi-byte characters included, are copied as they are.
        if (*p != '%') {
            out += *p;
            continue;
        }
        p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        char pad = ' ';
        // Flags may come in any order and number. This has to run before the width is read, as a
        // leading 0 is a flag and not a digit of the width.
        for (; *p == '-' || *p == '0'; p++) {
            if (*p == '-')
                left = true;
            else
                pad = '0';
        }
        int width = 0;
        // The star takes its number from the argument list, ahead of the value itself, so the
        // order of the va_arg calls must follow the format.
        if (*p == '*') {
            width = va_arg(args, int);
            p++;
        }
        for (; *p >= '0' && *p <= '9'; p++)
            width = width * 10 + (*p - '0');
        // -1 means that no precision was given; a point without digits means 0, which cuts a text
        // down to nothing.
        int precision = -1;
        if (*p == '.') {
            p++;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                p++;
            }
            for (; *p >= '0' && *p <= '9'; p++)
                precision = precision * 10 + (*p - '0');
        }
        int longs = 0;
        bool size_t_modifier = false;
        if (*p == 'l') {
            longs = 1;
            // Looks one character further: "l" stands for long and "ll" for long long, which have
            // different sizes on Windows.
            if (*++p == 'l') {
                longs = 2;
                p++;
            }
        } else if (*p == 'z') {
            size_t_modifier = true;
            p++;
        }
        char conversion = *p;
        std::string piece;
        switch (conversion) {
        case 'd':
        case 'i': {
            // The type named in va_arg must match what the caller passed, or this value and the
            // ones after it are read wrongly. The branches therefore follow the length modifier
            // before widening.
            long long value = size_t_modifier ? (long long)va_arg(args, Py_ssize_t)
                              : longs == 2    ? va_arg(args, long long)
                              : longs == 1    ? (long long)va_arg(args, long)
                                              : (long long)va_arg(args, int);
            piece = std::to_string(value);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long value = size_t_modifier ? (unsigned long long)va_arg(args, size_t)
                                       : longs == 2    ? va_arg(args, unsigned long long)
                                       : longs == 1    ? (unsigned long long)va_arg(args, unsigned long)
                                                       : (unsigned long long)va_arg(args, unsigned int);
            if (conversion == 'u') {
                piece = std::to_string(value);
            } else {
                char buffer[32];
                snprintf(buffer, sizeof buffer, "%llx", value);
                piece = buffer;
            }
            break;
        }
        case 'c': append_code_point(piece, (uint32_t)va_arg(args, int)); break;
        case 'p': {
            char buffer[32];
            snprintf(buffer, sizeof buffer, "0x%llx", (unsigned long long)(uintptr_t)va_arg(args, void *));
            piece = buffer;
            break;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            size_t bad;
            // Malformed bytes become replacement characters, so this conversion does not fail and
            // the position in `bad` is not needed.
            decode_utf8(text == nullptr ? "(null)" : text, "replace", &piece, &bad);
            piece = truncate_code_points(piece, precision);
            break;
        }
        case 'U':
        case 'S':
        case 'R':
        case 'A':
        case 'V': {
            PyObject *object = va_arg(args, PyObject *);
            // V takes two arguments, an object and a C string to use in its place. Both are read
            // even if the object is there, as the next conversion would otherwise start at the
            // wrong argument.
            const char *fallback = conversion == 'V' ? va_arg(args, const char *) : nullptr;
            bool ok = true;
            if (conversion == 'V' && object == nullptr) {
                piece = fallback == nullptr ? "" : fallback;
            } else if (conversion == 'U' || conversion == 'V') {
                if (!is_str(object)) {
                    // An object of another kind is refused, not converted; S is the conversion
                    // that applies str().
                    set_error("SystemError", "PyUnicode_FromFormat: %U needs a str");
                    return nullptr;
                }
                piece = object->text;
            } else if (conversion == 'S') {
                ok = str_of(object, &piece);
            } else {
                piece = repr_of(object, &ok);
            }
            if (!ok)
                return nullptr;
            // For objects the precision is an upper limit on code points, applied after
            // conversion, so the quotes added for R and A count too.
            piece = truncate_code_points(piece, precision);
            break;
        }
        default:
            set_error("SystemError", std::string("invalid format string: ") + format);
            return nullptr;
        }
        // For integers the precision is a minimum number of digits: 7 with %.3d gives "007". This
        // comes before the width, so %5.3d gives two blanks and then "007".
        if (precision >= 0 && (conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'x') &&
            piece.size() < (size_t)precision)
            piece = std::string((size_t)precision - piece.size(), '0') + piece;
        out += format_piece(piece, left, pad, width);
    }
    return new_str(out);
}

// The list is passed by pointer so that the caller's position moves on with each argument read.
PyObject *argument_from(char code, va_list *args)
{
    switch (code) {
    case 'O':
    case 'N': return va_arg(*args, PyObject *);
    case 's':
    case 'z': {
        const char *text = va_arg(*args, const char *);
        // A null C string becomes None and not a null pointer, because the caller takes null as an
        // unknown format character.
        return text == nullptr ? none() : new_str(text);
    }
    case 'i': return new_int(va_arg(*args, int));
    case 'n': return new_int(va_arg(*args, Py_ssize_t));
    default: return nullptr;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// The exported API. Every function first records "call <Name>".

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // On detach a null `reserved` means FreeLibrary, and a non-null one means that the process is
    // ending. Only the first is recorded, so an "unload" line shows that the launcher really
    // released the DLL.
    if (reason == DLL_PROCESS_ATTACH || (reason == DLL_PROCESS_DETACH && reserved == NULL)) {
        wchar_t path[4096];
        DWORD length = GetModuleFileNameW(instance, path, 4096);
        std::wstring file(path, length);
        // Keeps the part behind the last separator of either kind, so the record does not depend
        // on the directory the DLL was loaded from.
        size_t slash = file.find_last_of(L"\\/");
        std::string name = wide_to_wtf8(file.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
        if (reason == DLL_PROCESS_ATTACH) {
            trace("library " + name);
            trace(STANDIN_HAS_INITCONFIG ? "interface initconfig" : "interface pyconfig");
        } else {
            trace("unload " + name);
        }
    }
    return TRUE;
}

#ifndef STANDIN_OMIT_Py_DecRef
void Py_DecRef(PyObject *)
{
    trace_call("Py_DecRef");
}
#endif

#ifndef STANDIN_OMIT_Py_DecodeLocale
wchar_t *Py_DecodeLocale(const char *arg, size_t *size)
{
    trace_call("Py_DecodeLocale");
    if (arg == nullptr || inject("Py_DecodeLocale")) {
        // (size_t)-1 is how the real function reports a decoding failure; a caller without a size
        // pointer sees only the null.
        if (size != nullptr)
            *size = (size_t)-1;
        return nullptr;
    }
    std::string text;
    size_t bad;
    // This handler turns each undecodable byte into a lone surrogate and cannot fail, so `bad` and
    // the result are ignored.
    decode_utf8(arg, "surrogateescape", &text, &bad);
    std::wstring wide = wtf8_to_wide(text);
    // Plain malloc to match the free in PyMem_RawFree. The block is not registered, so a caller
    // that stored it directly in a PyConfig would see it reported as invalid; it has to go through
    // a setter.
    wchar_t *out = (wchar_t *)malloc((wide.size() + 1) * sizeof(wchar_t));
    memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (size != nullptr)
        *size = wide.size();
    return out;
}
#endif

#ifndef STANDIN_OMIT_Py_ExitStatusException
void Py_ExitStatusException(PyStatus status)
{
    trace_call("Py_ExitStatusException");
    // An exit status ends the process with its own code and prints nothing; the other types print
    // a message and end with 1.
    if (status._type == 2)
        exit_process((UINT)status.exitcode);
    std::string text = "Fatal Python error: ";
    if (status._type == 0)
        text += "Py_ExitStatusException() must not be called on success";
    else
        text += std::string(status.func != nullptr ? status.func : "") + (status.func != nullptr ? ": " : "") +
                (status.err_msg != nullptr ? status.err_msg : "");
    write_std(STD_ERROR_HANDLE, text + "\n");
    exit_process(1);
}
#endif

#ifndef STANDIN_OMIT_Py_Finalize
void Py_Finalize(void)
{
    trace_call("Py_Finalize");
    State &s = state();
    // A second call, or one before any start, leaves only the call record, so "finalize" appears
    // once per running interpreter.
    if (!s.initialized)
        return;
    trace("finalize");
    s.initialized = false;
    // Dropping the modules removes them from later lookups, but the objects stay alive, so
    // pointers the launcher still holds do not dangle.
    s.modules.clear();
    s.err_type = s.err_value = s.err_traceback = nullptr;
    s.config = isolated_defaults();
}
#endif

#ifndef STANDIN_OMIT_Py_InitializeFromConfig
PyStatus Py_InitializeFromConfig(const PyConfig *config)
{
    trace_call("Py_InitializeFromConfig");
    if (config == nullptr)
        return status_error("Py_InitializeFromConfig", "NULL configuration");
    std::vector<std::string> invalid;
    // Reading and tracing come before the failure checks, so the trace shows what the launcher had
    // set even when the start is refused.
    RunConfig run = read_pyconfig(config, &invalid);
    trace_config(run, invalid);
    if (inject("Py_InitializeFromConfig"))
        return status_error("Py_InitializeFromConfig", "injected failure");
    // PyConfig_InitIsolatedConfig writes a nonzero value here, so zero means that the structure
    // was only cleared and never initialised.
    if (read_at<int32_t>(config, CONFIG_INIT_OFFSET) == 0)
        return status_error("Py_InitializeFromConfig", "configuration not initialized");
    if (!invalid.empty()) {
        // Static because the status keeps a pointer to the text. The next failure of this kind
        // overwrites it, so a caller has to use the message before it tries again.
        static std::string message;
        message = "invalid value of PyConfig." + invalid.front();
        return status_error("Py_InitializeFromConfig", message.c_str());
    }
    start_interpreter(run);
    return status_ok();
}
#endif

#if STANDIN_HAS_INITCONFIG

// Values go straight into a RunConfig, with no layout or pointers to check. An error stays once it
// is stored, as no setter clears it, and Py_InitializeFromInitConfig then refuses to start.
struct StandinInitConfig {
    RunConfig config = isolated_defaults();
    bool has_error = false;
    std::string error;
};

namespace {

int init_config_fail(PyInitConfig *config, const std::string &message)
{
    config->has_error = true;
    config->error = message;
    // Returning -1 from here lets the callers store the error and fail in a single return
    // statement.
    return -1;
}

// Common start of the setters: the key's record, injection and lookup.
// Returns the field index, or -1 after setting the error.
int init_config_field(const char *function, PyInitConfig *config, const char *name, const char *const *names,
                      int count, const char *type_text)
{
    std::string key = name == nullptr ? std::string() : name;
    // Recorded before any check, so refused and unknown keys show up in the trace as well.
    trace("initconfig set " + key);
    if (config == nullptr)
        return -1;
    if (inject(function, key))
        return init_config_fail(config, injected_text(function, key));
    int index = find_name(names, count, key);
    if (index >= 0)
        return index;
    // Separates a key that exists with another type from one that does not exist: "home" given to
    // SetInt reports a wrong type, a misspelt name reports an unknown option.
    bool known = find_name(INT_FIELDS, INT_COUNT, key) >= 0 || find_name(STR_FIELDS, STR_COUNT, key) >= 0 ||
                 find_name(LIST_FIELDS, LIST_COUNT, key) >= 0;
    return init_config_fail(config, known ? std::string("config option type is not ") + type_text
                                          : "unknown config option name: " + key);
}

} // namespace

#ifndef STANDIN_OMIT_Py_InitializeFromInitConfig
int Py_InitializeFromInitConfig(PyInitConfig *config)
{
    trace_call("Py_InitializeFromInitConfig");
    if (config == nullptr)
        return -1;
    // The list of invalid fields is empty because this interface copies its texts and so has no
    // foreign pointers to report.
    trace_config(config->config, std::vector<std::string>());
    if (inject("Py_InitializeFromInitConfig"))
        return init_config_fail(config, injected_text("Py_InitializeFromInitConfig", ""));
    // A setter's failure that the caller did not notice still stops the start here, with the
    // setter's message kept for PyInitConfig_GetError.
    if (config->has_error)
        return -1;
    start_interpreter(config->config);
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_Create
PyInitConfig *PyInitConfig_Create(void)
{
    trace_call("PyInitConfig_Create");
    if (inject("PyInitConfig_Create"))
        return nullptr;
    // Owned by the caller until PyInitConfig_Free. Starting the interpreter copies the
    // configuration, so the object may be freed right after the start.
    return new StandinInitConfig();
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_Free
void PyInitConfig_Free(PyInitConfig *config)
{
    trace_call("PyInitConfig_Free");
    // Null is fine for delete. The text that PyInitConfig_GetError returned is part of the object
    // and ends with it.
    delete config;
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_SetInt
int PyInitConfig_SetInt(PyInitConfig *config, const char *name, int64_t value)
{
    trace_call("PyInitConfig_SetInt");
    int index = init_config_field("PyInitConfig_SetInt", config, name, INT_FIELDS, INT_COUNT, "int");
    if (index < 0)
        return -1;
    // The seed accepts 0 to 4294967295, the other fields the range of a signed 32-bit int. So
    // 3000000000 is valid as a seed and an error elsewhere, and a rejected value leaves the old
    // one in place.
    if (index == HASH_SEED ? (value < 0 || value > 4294967295LL) : (value < INT32_MIN || value > INT32_MAX))
        return init_config_fail(config, index == HASH_SEED ? "config option value is out of range"
                                                           : "config option value is out of int range");
    config->config.ints[index] = value;
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_SetStr
int PyInitConfig_SetStr(PyInitConfig *config, const char *name, const char *value)
{
    trace_call("PyInitConfig_SetStr");
    int index = init_config_field("PyInitConfig_SetStr", config, name, STR_FIELDS, STR_COUNT, "string");
    if (index < 0)
        return -1;
    // Null turns the field back to not set, which the trace shows differently from an empty text.
    config->config.str_set[index] = value != nullptr;
    config->config.strs[index] = value == nullptr ? std::string() : value;
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_SetStrList
int PyInitConfig_SetStrList(PyInitConfig *config, const char *name, size_t length, char *const *items)
{
    trace_call("PyInitConfig_SetStrList");
    int index = init_config_field("PyInitConfig_SetStrList", config, name, LIST_FIELDS, LIST_COUNT, "strings list");
    if (index < 0)
        return -1;
    if (length > 0 && items == nullptr)
        return init_config_fail(config, "NULL list");
    // The items are collected on the side first, so a null item in the middle leaves the earlier
    // list as it was.
    std::vector<std::string> list;
    for (size_t i = 0; i < length; i++) {
        if (items[i] == nullptr)
            return init_config_fail(config, "NULL item in list");
        list.push_back(items[i]);
    }
    config->config.lists[index] = list;
    // Setting the search path marks it as set, as the real runtime does.
    if (index == MODULE_SEARCH_PATHS)
        config->config.ints[MODULE_SEARCH_PATHS_SET] = 1;
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyInitConfig_GetError
int PyInitConfig_GetError(PyInitConfig *config, const char **err_msg)
{
    trace_call("PyInitConfig_GetError");
    bool has_error = config != nullptr && config->has_error;
    // The pointer leads into the object and holds until another error is stored or the object is
    // freed; without an error it is null.
    if (err_msg != nullptr)
        *err_msg = has_error ? config->error.c_str() : nullptr;
    return has_error ? 1 : 0;
}
#endif

#endif // STANDIN_HAS_INITCONFIG

#ifndef STANDIN_OMIT_Py_IsInitialized
int Py_IsInitialized(void)
{
    trace_call("Py_IsInitialized");
    return state().initialized ? 1 : 0;
}
#endif

#ifndef STANDIN_OMIT_Py_PreInitialize
PyStatus Py_PreInitialize(const PyPreConfig *preconfig)
{
    trace_call("Py_PreInitialize");
    if (preconfig == nullptr)
        return status_error("Py_PreInitialize", "NULL preconfiguration");
    // The three values are recorded before the checks, so they are visible even if the call fails.
    trace("preconfig configure_locale=" + std::to_string(preconfig->configure_locale));
    trace("preconfig utf8_mode=" + std::to_string(preconfig->utf8_mode));
    trace("preconfig dev_mode=" + std::to_string(preconfig->dev_mode));
    if (inject("Py_PreInitialize"))
        return status_error("Py_PreInitialize", "injected failure");
    // PyPreConfig_InitIsolatedConfig puts a nonzero value here; zero means that it was not called.
    if (preconfig->_config_init == 0)
        return status_error("Py_PreInitialize", "preconfiguration not initialized");
    // A copy is kept, so the caller's structure may go out of scope afterwards.
    state().preconfig = *preconfig;
    state().preinitialized = true;
    return status_ok();
}
#endif

#ifndef STANDIN_OMIT_PyConfig_Clear
void PyConfig_Clear(PyConfig *config)
{
    trace_call("PyConfig_Clear");
    if (config == nullptr)
        return;
    for (int i = 0; i < STR_COUNT; i++) {
        // Strings that did not come from a setter are not freed, but the field is still set to
        // null in the next step.
        free_allocated(read_at<const wchar_t *>(config, LAYOUT.strs[i]));
        write_at<const wchar_t *>(config, LAYOUT.strs[i], nullptr);
    }
    for (int i = 0; i < LIST_COUNT; i++) {
        PyWideStringList list = read_at<PyWideStringList>(config, LAYOUT.lists[i]);
        // The count must still match the registered one; otherwise the array is left alone and
        // only the field is reset.
        if (list.items != nullptr && is_allocated(list.items, list.length))
            free_allocated(list.items);
        PyWideStringList empty = {0, nullptr};
        // With every pointer reset, a second clear finds nothing to free, and the setters can be
        // used again. The integer fields keep their values.
        write_at(config, LAYOUT.lists[i], empty);
    }
}
#endif

#ifndef STANDIN_OMIT_PyConfig_InitIsolatedConfig
void PyConfig_InitIsolatedConfig(PyConfig *config)
{
    trace_call("PyConfig_InitIsolatedConfig");
    if (config == nullptr)
        return;
    // The caller must supply at least this many bytes, since the size comes from the layout chosen
    // at build time and not from the caller. Old pointers in the buffer are overwritten, not
    // freed.
    memset(config, 0, LAYOUT.size);
    // This nonzero mark is what Py_InitializeFromConfig later looks for.
    write_at<int32_t>(config, CONFIG_INIT_OFFSET, 3);
    write_at<int32_t>(config, ISOLATED_OFFSET, 1);
    write_at<int32_t>(config, USE_ENVIRONMENT_OFFSET, 0);
    RunConfig defaults = isolated_defaults();
    // The offsets come from the table, so the same loop fits each layout; the defaults all fit
    // into 32 bits.
    for (int i = 0; i < INT_COUNT; i++)
        write_at<int32_t>(config, LAYOUT.ints[i], (int32_t)defaults.ints[i]);
}
#endif

namespace {

// Checks that `field` lies inside the configuration (room for `bytes`) and
// gives its name by the layout; false with `status` set otherwise.
bool config_field(const char *function, const PyConfig *config, const void *field, size_t bytes, std::string *key,
                  PyStatus *status)
{
    if (config == nullptr || field == nullptr) {
        *status = status_error(function, "NULL argument");
        return false;
    }
    const char *base = (const char *)config;
    const char *at = (const char *)field;
    // The last byte of the field has to lie inside too: in a layout of 456 bytes an 8-byte field
    // may start at 448 at the latest.
    if (at < base || at + bytes > base + LAYOUT.size) {
        *status = status_error(function, "field outside of the configuration");
        return false;
    }
    *key = field_name_at((size_t)(at - base));
    trace("pyconfig set " + *key);
    // Comes after the bounds check, because the key used to select the failure is derived from the
    // field's offset.
    if (inject(function, *key)) {
        *status = status_error(function, "injected failure");
        return false;
    }
    return true;
}

PyStatus set_config_string(const char *function, PyConfig *config, wchar_t **field, const wchar_t *text)
{
    std::string key;
    PyStatus status;
    if (!config_field(function, config, field, sizeof(wchar_t *), &key, &status))
        return status;
    // The new copy is made before the old text is freed, so it works even if `text` is the field's
    // present content.
    wchar_t *copy = copy_wide(text);
    // Does nothing for a null or unregistered old value, so a field that was just initialised
    // needs no special case.
    free_allocated(*field);
    *field = copy;
    return status_ok();
}

} // namespace

#ifndef STANDIN_OMIT_PyConfig_Read
PyStatus PyConfig_Read(PyConfig *config)
{
    trace_call("PyConfig_Read");
    if (config == nullptr)
        return status_error("PyConfig_Read", "NULL configuration");
    if (inject("PyConfig_Read"))
        return status_error("PyConfig_Read", "injected failure");
    // The configuration is left untouched: no paths are computed and no arguments parsed, so the
    // start record shows just what the caller set.
    return status_ok();
}
#endif

#ifndef STANDIN_OMIT_PyConfig_SetBytesString
PyStatus PyConfig_SetBytesString(PyConfig *config, wchar_t **config_str, const char *str)
{
    trace_call("PyConfig_SetBytesString");
    std::wstring wide;
    if (str != nullptr) {
        std::string text;
        size_t bad;
        decode_utf8(str, "surrogateescape", &text, &bad);
        wide = wtf8_to_wide(text);
    }
    // Null has to be passed on as null, because the empty wide string would otherwise set the
    // field to an empty text.
    return set_config_string("PyConfig_SetBytesString", config, config_str, str == nullptr ? nullptr : wide.c_str());
}
#endif

#ifndef STANDIN_OMIT_PyConfig_SetString
PyStatus PyConfig_SetString(PyConfig *config, wchar_t **config_str, const wchar_t *str)
{
    trace_call("PyConfig_SetString");
    return set_config_string("PyConfig_SetString", config, config_str, str);
}
#endif

#ifndef STANDIN_OMIT_PyConfig_SetWideStringList
PyStatus PyConfig_SetWideStringList(PyConfig *config, PyWideStringList *list, Py_ssize_t length, wchar_t **items)
{
    trace_call("PyConfig_SetWideStringList");
    std::string key;
    PyStatus status;
    // The shared check also writes the trace record, so an invalid length below still leaves
    // "pyconfig set" in the trace.
    if (!config_field("PyConfig_SetWideStringList", config, list, sizeof(PyWideStringList), &key, &status))
        return status;
    if (length < 0 || (length > 0 && items == nullptr))
        return status_error("PyConfig_SetWideStringList", "invalid list");
    // Stays null for length 0, which gives the only form of empty list that read_pyconfig accepts.
    wchar_t **copy = nullptr;
    if (length > 0) {
        copy = (wchar_t **)calloc((size_t)length, sizeof(wchar_t *));
        for (Py_ssize_t i = 0; i < length; i++) {
            // Undoes the copies made so far. The array is not registered yet, so it is released
            // with plain free, while its strings are registered and go through free_allocated.
            if (items[i] == nullptr) {
                for (Py_ssize_t k = 0; k < i; k++)
                    free_allocated(copy[k]);
                free(copy);
                return status_error("PyConfig_SetWideStringList", "NULL item in list");
            }
            copy[i] = copy_wide(items[i]);
        }
        // Registered only once every slot is filled, with the count that is_allocated will later
        // compare.
        state().allocations[copy] = length;
    }
    // The old list goes last, so the new items may come from it, and a failure above leaves it
    // unchanged.
    if (list->items != nullptr && is_allocated(list->items, list->length))
        free_allocated(list->items);
    list->length = length;
    list->items = copy;
    return status_ok();
}
#endif

#ifndef STANDIN_OMIT_PyErr_Clear
void PyErr_Clear(void)
{
    trace_call("PyErr_Clear");
    State &s = state();
    s.err_type = s.err_value = s.err_traceback = nullptr;
}
#endif

#ifndef STANDIN_OMIT_PyErr_Fetch
void PyErr_Fetch(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback)
{
    trace_call("PyErr_Fetch");
    State &s = state();
    *ptype = s.err_type;
    *pvalue = s.err_value;
    *ptraceback = s.err_traceback;
    // The exception now belongs to the caller, and calls such as PyErr_Occurred report none until
    // it is restored.
    s.err_type = s.err_value = s.err_traceback = nullptr;
}
#endif

#ifndef STANDIN_OMIT_PyErr_NormalizeException
void PyErr_NormalizeException(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback)
{
    trace_call("PyErr_NormalizeException");
    normalize(ptype, pvalue, ptraceback);
}
#endif

#ifndef STANDIN_OMIT_PyErr_Occurred
PyObject *PyErr_Occurred(void)
{
    trace_call("PyErr_Occurred");
    // The exception stays pending; the result is meant mainly as a test for null.
    return state().err_type;
}
#endif

#ifndef STANDIN_OMIT_PyErr_Print
void PyErr_Print(void)
{
    trace_call("PyErr_Print");
    print_error();
}
#endif

#ifndef STANDIN_OMIT_PyErr_Restore
void PyErr_Restore(PyObject *type, PyObject *value, PyObject *traceback)
{
    trace_call("PyErr_Restore");
    State &s = state();
    s.err_type = type;
    // Without a type the other two are dropped, so no value or traceback is left behind with no
    // exception to belong to.
    s.err_value = type == nullptr ? nullptr : value;
    s.err_traceback = type == nullptr ? nullptr : traceback;
}
#endif

#ifndef STANDIN_OMIT_PyEval_EvalCode
PyObject *PyEval_EvalCode(PyObject *co, PyObject *globals, PyObject *)
{
    trace_call("PyEval_EvalCode");
    // The interpreter is checked before injection, so a call made too early counts as misuse even
    // if a failure was asked for.
    if (!require_initialized("PyEval_EvalCode"))
        return nullptr;
    if (inject("PyEval_EvalCode")) {
        set_injected_error("PyEval_EvalCode", "");
        return nullptr;
    }
    // The globals must be a dictionary, such as the one from PyModule_GetDict, but only their kind
    // is checked; statements find their attributes through the module map.
    if (co == nullptr || co->kind != Kind::Code || globals == nullptr || globals->kind != Kind::Dict) {
        set_error("SystemError", "PyEval_EvalCode: bad argument");
        return nullptr;
    }
    trace("eval " + (co->text.empty() ? std::string("code") : co->text));
    return run_code(co);
}
#endif

#ifndef STANDIN_OMIT_PyImport_AddModule
PyObject *PyImport_AddModule(const char *name)
{
    trace_call("PyImport_AddModule");
    if (!require_initialized("PyImport_AddModule"))
        return nullptr;
    if (inject("PyImport_AddModule", name == nullptr ? "" : name)) {
        set_injected_error("PyImport_AddModule", name == nullptr ? "" : name);
        return nullptr;
    }
    if (name == nullptr) {
        set_error("SystemError", "NULL module name");
        return nullptr;
    }
    // Creates the module if needed, so a new name succeeds here while PyImport_ImportModule
    // reports it as missing.
    return module_named(name);
}
#endif

#ifndef STANDIN_OMIT_PyImport_ExecCodeModule
PyObject *PyImport_ExecCodeModule(const char *name, PyObject *co)
{
    trace_call("PyImport_ExecCodeModule");
    if (!require_initialized("PyImport_ExecCodeModule"))
        return nullptr;
    std::string key = name == nullptr ? "" : name;
    if (inject("PyImport_ExecCodeModule", key)) {
        set_injected_error("PyImport_ExecCodeModule", key);
        return nullptr;
    }
    if (name == nullptr || co == nullptr || co->kind != Kind::Code) {
        set_error("SystemError", "PyImport_ExecCodeModule: bad argument");
        return nullptr;
    }
    trace("module " + key);
    // The module is registered before its code runs, so the code can already find it. An existing
    // module of that name is reused and keeps its attributes.
    PyObject *module = module_named(key);
    if (run_code(co) == nullptr) {
        // A module whose code failed must not be found by a later import. The exception stays
        // pending for the caller.
        state().modules.erase(key);
        return nullptr;
    }
    return module;
}
#endif

#ifndef STANDIN_OMIT_PyImport_ImportModule
PyObject *PyImport_ImportModule(const char *name)
{
    trace_call("PyImport_ImportModule");
    if (!require_initialized("PyImport_ImportModule"))
        return nullptr;
    std::string key = name == nullptr ? "" : name;
    if (inject("PyImport_ImportModule", key)) {
        set_injected_error("PyImport_ImportModule", key);
        return nullptr;
    }
    // This module is built on first request; other modules can be imported only after something
    // has created them.
    if (key == "traceback")
        return traceback_module();
    auto found = state().modules.find(key);
    if (found != state().modules.end())
        return found->second;
    set_error("ModuleNotFoundError", "No module named '" + key + "'");
    return nullptr;
}
#endif

#ifndef STANDIN_OMIT_PyList_Append
int PyList_Append(PyObject *list, PyObject *item)
{
    trace_call("PyList_Append");
    if (inject("PyList_Append")) {
        set_injected_error("PyList_Append", "");
        return -1;
    }
    if (list == nullptr || list->kind != Kind::List || item == nullptr) {
        set_error("SystemError", "PyList_Append: bad argument");
        return -1;
    }
    // The item is shared and not copied, so a later change to it is visible through the list.
    list->items.push_back(item);
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyMarshal_ReadObjectFromString
PyObject *PyMarshal_ReadObjectFromString(const char *data, Py_ssize_t length)
{
    trace_call("PyMarshal_ReadObjectFromString");
    if (!require_initialized("PyMarshal_ReadObjectFromString"))
        return nullptr;
    if (inject("PyMarshal_ReadObjectFromString")) {
        set_injected_error("PyMarshal_ReadObjectFromString", "");
        return nullptr;
    }
    PyObject *code = nullptr;
    // The length is checked before it is cast, because a negative one would become a huge size.
    // Data of length 0 may be null; it lacks the header and ends as "bad marshal data".
    if (length >= 0 && (data != nullptr || length == 0))
        code = parse_code(std::string(data == nullptr ? "" : data, (size_t)length), true, std::string());
    if (code == nullptr)
        set_error("ValueError", "bad marshal data");
    return code;
}
#endif

#ifndef STANDIN_OMIT_PyMem_RawFree
void PyMem_RawFree(void *ptr)
{
    trace_call("PyMem_RawFree");
    // Meant for blocks such as the one from Py_DecodeLocale. Strings stored in a PyConfig are
    // registered and belong to PyConfig_Clear.
    free(ptr);
}
#endif

#ifndef STANDIN_OMIT_PyModule_GetDict
PyObject *PyModule_GetDict(PyObject *module)
{
    trace_call("PyModule_GetDict");
    if (inject("PyModule_GetDict")) {
        set_injected_error("PyModule_GetDict", "");
        return nullptr;
    }
    if (module == nullptr || module->kind != Kind::Module) {
        set_error("SystemError", "PyModule_GetDict: not a module");
        return nullptr;
    }
    // The module's own dictionary and not a copy, so entries changed through it are seen by later
    // attribute lookups.
    return module->dict;
}
#endif

#ifndef STANDIN_OMIT_PyObject_CallFunction
PyObject *PyObject_CallFunction(PyObject *callable, const char *format, ...)
{
    trace_call("PyObject_CallFunction");
    if (inject("PyObject_CallFunction")) {
        set_injected_error("PyObject_CallFunction", "");
        return nullptr;
    }
    std::vector<PyObject *> args;
    va_list list;
    va_start(list, format);
    for (const char *p = format == nullptr ? "" : format; *p != '\0'; p++) {
        // Grouping characters are skipped and build no tuple, so "(OO)" passes the same two
        // arguments as "OO".
        if (*p == '(' || *p == ')' || *p == ' ' || *p == ',')
            continue;
        PyObject *argument = argument_from(*p, &list);
        if (argument == nullptr) {
            // va_end is needed on this way out too, as each va_start must be paired with one in
            // the same function.
            va_end(list);
            set_error("SystemError", std::string("bad format char '") + *p + "'");
            return nullptr;
        }
        args.push_back(argument);
    }
    va_end(list);
    return call_object(callable, args);
}
#endif

#ifndef STANDIN_OMIT_PyObject_CallFunctionObjArgs
PyObject *PyObject_CallFunctionObjArgs(PyObject *callable, ...)
{
    trace_call("PyObject_CallFunctionObjArgs");
    std::vector<PyObject *> args;
    va_list list;
    va_start(list, callable);
    // Reads up to the first null, so a null object in the middle, say from a failed call, silently
    // ends the list early.
    for (PyObject *argument = va_arg(list, PyObject *); argument != nullptr; argument = va_arg(list, PyObject *))
        args.push_back(argument);
    va_end(list);
    if (inject("PyObject_CallFunctionObjArgs")) {
        set_injected_error("PyObject_CallFunctionObjArgs", "");
        return nullptr;
    }
    return call_object(callable, args);
}
#endif

#ifndef STANDIN_OMIT_PyObject_GetAttrString
PyObject *PyObject_GetAttrString(PyObject *object, const char *name)
{
    trace_call("PyObject_GetAttrString");
    std::string key = name == nullptr ? "" : name;
    if (inject("PyObject_GetAttrString", key)) {
        set_injected_error("PyObject_GetAttrString", key);
        return nullptr;
    }
    if (object == nullptr) {
        set_error("SystemError", "PyObject_GetAttrString: NULL object");
        return nullptr;
    }
    if (object->kind == Kind::Module) {
        PyObject *value = lookup(object, key);
        // lookup sets no exception itself, so the AttributeError is raised here.
        if (value == nullptr)
            set_error("AttributeError", "module '" + object->text + "' has no attribute '" + key + "'");
        return value;
    }
    if (object->kind == Kind::Exception) {
        if (key == "__class__")
            return object->type;
        if (key == "__traceback__")
            return object->traceback;
        // Only SystemExit has a code attribute, as in Python; for another type the request falls
        // through to the AttributeError.
        if (key == "code" && object->type->text == "SystemExit")
            return object->code;
        // Rebuilt from the message as a new list on each request: no items for an empty message,
        // otherwise the message as a single str.
        if (key == "args")
            return new_list(object->message->text.empty() ? std::vector<std::string>()
                                                          : std::vector<std::string>(1, object->message->text));
    }
    if (object->kind == Kind::Type && key == "__name__")
        return new_str(object->text);
    set_error("AttributeError", "'" + kind_name(object) + "' object has no attribute '" + key + "'");
    return nullptr;
}
#endif

#ifndef STANDIN_OMIT_PyObject_SetAttrString
int PyObject_SetAttrString(PyObject *object, const char *name, PyObject *value)
{
    trace_call("PyObject_SetAttrString");
    std::string key = name == nullptr ? "" : name;
    // Recorded before injection, so the attempt is visible even if it is made to fail.
    if (object != nullptr && object->kind == Kind::Module)
        trace("setattr " + object->text + "." + key + "=" + (value == nullptr ? "<deleted>" : describe(value)));
    if (inject("PyObject_SetAttrString", key)) {
        set_injected_error("PyObject_SetAttrString", key);
        return -1;
    }
    if (object == nullptr || object->kind != Kind::Module) {
        set_error("AttributeError", "'" + (object == nullptr ? std::string("NULL") : kind_name(object)) +
                                        "' object attribute '" + key + "' is read-only");
        return -1;
    }
    // Null deletes the attribute, and deleting one that does not exist also succeeds.
    if (value == nullptr)
        object->dict->entries.erase(key);
    else
        object->dict->entries[key] = value;
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyObject_Str
PyObject *PyObject_Str(PyObject *object)
{
    trace_call("PyObject_Str");
    if (inject("PyObject_Str")) {
        set_injected_error("PyObject_Str", "");
        return nullptr;
    }
    // A str is its own str(), so the same object comes back and no copy is made.
    if (is_str(object))
        return object;
    std::string text;
    // On failure str_of has already set the exception, for instance for an unprintable one.
    return str_of(object, &text) ? new_str(text) : nullptr;
}
#endif

#ifndef STANDIN_OMIT_PyPreConfig_InitIsolatedConfig
void PyPreConfig_InitIsolatedConfig(PyPreConfig *preconfig)
{
    trace_call("PyPreConfig_InitIsolatedConfig");
    if (preconfig == nullptr)
        return;
    memset(preconfig, 0, sizeof *preconfig);
    // With everything else zero, this marks the structure as initialised, which Py_PreInitialize
    // checks.
    preconfig->_config_init = 3;
    preconfig->isolated = 1;
}
#endif

#ifndef STANDIN_OMIT_PyRun_SimpleStringFlags
int PyRun_SimpleStringFlags(const char *command, PyCompilerFlags *)
{
    trace_call("PyRun_SimpleStringFlags");
    // These cases return -1 without printing; an injected failure sets no exception here either.
    if (!require_initialized("PyRun_SimpleStringFlags") || inject("PyRun_SimpleStringFlags") || command == nullptr)
        return -1;
    std::string text = command;
    // The header is optional for this call: with it the first line is checked and may give a name,
    // without it the first line is already a statement.
    bool header = text.compare(0, 13, "#standin-code") == 0;
    PyObject *code = parse_code(text, header, "<string>");
    if (code == nullptr) {
        set_error("ValueError", "bad code");
        print_error();
        return -1;
    }
    trace("eval " + (code->text.empty() ? std::string("code") : code->text));
    if (run_code(code) != nullptr)
        return 0;
    // Errors are printed and cleared here, so the caller gets only -1 and no pending exception. A
    // SystemExit ends the process inside this call.
    print_error();
    return -1;
}
#endif

#ifndef STANDIN_OMIT_PyStatus_Exception
int PyStatus_Exception(PyStatus status)
{
    trace_call("PyStatus_Exception");
    return status._type != 0 ? 1 : 0;
}
#endif

#ifndef STANDIN_OMIT_PySys_GetObject
PyObject *PySys_GetObject(const char *name)
{
    trace_call("PySys_GetObject");
    // The null result carries no exception, so callers cannot learn the reason from
    // PyErr_Occurred.
    if (!state().initialized || name == nullptr || inject("PySys_GetObject", name))
        return nullptr;
    return lookup(module_named("sys"), name);
}
#endif

#ifndef STANDIN_OMIT_PySys_SetObject
int PySys_SetObject(const char *name, PyObject *value)
{
    trace_call("PySys_SetObject");
    std::string key = name == nullptr ? "" : name;
    // The value is recorded even when the call is refused below, which shows calls made before the
    // start.
    trace("sys " + key + "=" + (value == nullptr ? "<deleted>" : describe(value)));
    if (!require_initialized("PySys_SetObject"))
        return -1;
    if (inject("PySys_SetObject", key)) {
        set_injected_error("PySys_SetObject", key);
        return -1;
    }
    PyObject *sys = module_named("sys");
    // Null removes the entry, so a later lookup reports the name as missing.
    if (value == nullptr)
        sys->dict->entries.erase(key);
    else
        sys->dict->entries[key] = value;
    return 0;
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_AsUTF8
const char *PyUnicode_AsUTF8(PyObject *unicode)
{
    trace_call("PyUnicode_AsUTF8");
    if (inject("PyUnicode_AsUTF8")) {
        set_injected_error("PyUnicode_AsUTF8", "");
        return nullptr;
    }
    if (!is_str(unicode)) {
        set_error("TypeError", "bad argument type for built-in operation");
        return nullptr;
    }
    // Stored text may hold lone surrogates, from surrogateescape for instance, and these have no
    // valid UTF-8 form.
    if (has_surrogate(unicode->text)) {
        set_error("UnicodeEncodeError", "'utf-8' codec can't encode surrogates: surrogates not allowed");
        return nullptr;
    }
    // Points into the object and needs no freeing. It stays usable because objects are never freed
    // and nothing here alters a str after it is made.
    return unicode->text.c_str();
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_Decode
PyObject *PyUnicode_Decode(const char *str, Py_ssize_t size, const char *encoding, const char *errors)
{
    trace_call("PyUnicode_Decode");
    if (inject("PyUnicode_Decode")) {
        set_injected_error("PyUnicode_Decode", "");
        return nullptr;
    }
    if (size < 0 || (str == nullptr && size > 0)) {
        set_error("SystemError", "PyUnicode_Decode: bad argument");
        return nullptr;
    }
    std::string bytes(str == nullptr ? "" : str, (size_t)size);
    // A null encoding means UTF-8. Folding the name first lets the comparisons below cover
    // spellings such as "UTF_8" and "Latin-1".
    std::string codec = lower(encoding == nullptr ? "utf-8" : encoding);
    std::string handler = errors == nullptr ? "strict" : errors;
    // An unknown handler is refused even when the bytes would decode without needing it, and also
    // for Latin-1, which has no decoding errors.
    if (handler != "strict" && handler != "replace" && handler != "ignore" && handler != "surrogateescape") {
        set_error("LookupError", "unknown error handler name '" + handler + "'");
        return nullptr;
    }
    std::string text;
    if (codec == "utf-8" || codec == "utf8") {
        size_t bad;
        if (!decode_utf8(bytes, handler, &text, &bad)) {
            char byte[8];
            snprintf(byte, sizeof byte, "0x%02x", (unsigned char)bytes[bad]);
            set_error("UnicodeDecodeError", std::string("'utf-8' codec can't decode byte ") + byte + " in position " +
                                                std::to_string(bad) + ": invalid utf-8");
            return nullptr;
        }
    } else if (codec == "latin-1" || codec == "latin1" || codec == "iso-8859-1") {
        // Each Latin-1 byte is its own code point, so E9 is stored as the two bytes C3 A9. The
        // cast keeps bytes from 80 up from turning negative.
        for (char c : bytes)
            append_code_point(text, (unsigned char)c);
    } else {
        set_error("LookupError", "unknown encoding: " + std::string(encoding));
        return nullptr;
    }
    return new_str(text);
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_DecodeFSDefault
PyObject *PyUnicode_DecodeFSDefault(const char *str)
{
    trace_call("PyUnicode_DecodeFSDefault");
    if (inject("PyUnicode_DecodeFSDefault") || str == nullptr) {
        set_injected_error("PyUnicode_DecodeFSDefault", "");
        return nullptr;
    }
    std::string text;
    size_t bad;
    // Undecodable bytes survive as lone surrogates, as in Py_DecodeLocale, so a path in another
    // encoding is still accepted.
    decode_utf8(str, "surrogateescape", &text, &bad);
    return new_str(text);
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_FromFormat
PyObject *PyUnicode_FromFormat(const char *format, ...)
{
    trace_call("PyUnicode_FromFormat");
    if (inject("PyUnicode_FromFormat")) {
        set_injected_error("PyUnicode_FromFormat", "");
        return nullptr;
    }
    if (format == nullptr) {
        set_error("SystemError", "NULL format");
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    PyObject *result = format_text(format, args);
    va_end(args);
    // A null result from format_text has its exception already set and is passed on after va_end.
    return result;
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_FromString
PyObject *PyUnicode_FromString(const char *str)
{
    trace_call("PyUnicode_FromString");
    if (inject("PyUnicode_FromString")) {
        set_injected_error("PyUnicode_FromString", "");
        return nullptr;
    }
    if (str == nullptr) {
        set_error("SystemError", "NULL string");
        return nullptr;
    }
    std::string text;
    size_t bad;
    // Decoding also checks the bytes, so text made here never contains surrogates.
    if (!decode_utf8(str, "strict", &text, &bad)) {
        set_error("UnicodeDecodeError", "'utf-8' codec can't decode byte in position " + std::to_string(bad));
        return nullptr;
    }
    return new_str(text);
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_Join
PyObject *PyUnicode_Join(PyObject *separator, PyObject *seq)
{
    trace_call("PyUnicode_Join");
    if (inject("PyUnicode_Join")) {
        set_injected_error("PyUnicode_Join", "");
        return nullptr;
    }
    // A null separator is allowed and stands for a single blank, as in the real call.
    if (seq == nullptr || seq->kind != Kind::List || (separator != nullptr && !is_str(separator))) {
        set_error("TypeError", "can only join a list of str with a str");
        return nullptr;
    }
    std::string text;
    for (size_t i = 0; i < seq->items.size(); i++) {
        if (!is_str(seq->items[i])) {
            // The message names the position of the first item that is no str; what was joined so
            // far is dropped.
            set_error("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " +
                                       (seq->items[i] == nullptr ? "NULL" : kind_name(seq->items[i])) + " found");
            return nullptr;
        }
        if (i > 0)
            text += separator == nullptr ? " " : separator->text;
        text += seq->items[i]->text;
    }
    return new_str(text);
}
#endif

#ifndef STANDIN_OMIT_PyUnicode_Replace
PyObject *PyUnicode_Replace(PyObject *str, PyObject *substr, PyObject *replstr, Py_ssize_t maxcount)
{
    trace_call("PyUnicode_Replace");
    if (inject("PyUnicode_Replace")) {
        set_injected_error("PyUnicode_Replace", "");
        return nullptr;
    }
    if (!is_str(str) || !is_str(substr) || !is_str(replstr)) {
        set_error("TypeError", "PyUnicode_Replace needs str arguments");
        return nullptr;
    }
    const std::string &text = str->text;
    const std::string &old = substr->text;
    std::string out;
    Py_ssize_t count = 0;
    size_t i = 0;
    // Replacing "" by "-" in "ab" gives "-a-b-": a match at 0, then a is copied, a match at 1,
    // then b, and a last match at 2. Replacing "aa" by "b" in "aaa" gives "ba".
    for (;;) {
        // An empty substring matches before every code point and at the end.
        if ((maxcount < 0 || count < maxcount) && text.compare(i, old.size(), old) == 0) {
            out += replstr->text;
            count++;
            // A match with length jumps past the matched text, so the replacement is not searched
            // again. An empty match must go on to copy a character, or the loop would not advance.
            if (!old.empty()) {
                i += old.size();
                continue;
            }
        }
        // Tested after the match so that an empty substring can still match at the end. i never
        // passes the size, which compare requires.
        if (i >= text.size())
            break;
        // Copies a whole character with its continuation bytes, so an empty substring is not
        // inserted in the middle of one.
        size_t next = i + 1;
        while (next < text.size() && ((unsigned char)text[next] & 0xC0) == 0x80)
            next++;
        out.append(text, i, next - i);
        i = next;
    }
    return new_str(out);
}
#endif
