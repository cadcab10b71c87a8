// Stand-in runtime, exported: errors, evaluation, imports, lists, modules, memory.
#include <stdlib.h>

#include "standin_runtime.h"

using namespace standin;

// Acts out the error, evaluation, import and object calls on the one shared State, which holds the
// pending error as three pointers and the modules by name. Failures set that error and return NULL
// or -1, as callers of the C API expect. Functions that can be made to fail ask inject before they
// check their arguments, so an injected failure wins over a bad argument. Those that need a
// running interpreter test for it even earlier.
void PyErr_Clear(void)
{
    trace_call("PyErr_Clear");
    State &s = state();
    s.err_type = s.err_value = s.err_traceback = nullptr;
}

// Moves the pending error out: the caller gets the three pointers and the state keeps none, so
// PyErr_Occurred gives NULL until an error is set again. All three output pointers must be valid.
void PyErr_Fetch(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback)
{
    trace_call("PyErr_Fetch");
    State &s = state();
    *ptype = s.err_type;
    *pvalue = s.err_value;
    *ptraceback = s.err_traceback;
    s.err_type = s.err_value = s.err_traceback = nullptr;
}

void PyErr_NormalizeException(PyObject **ptype, PyObject **pvalue, PyObject **ptraceback)
{
    trace_call("PyErr_NormalizeException");
    normalize(ptype, pvalue, ptraceback);
}

// Only looks: the type stays pending, and NULL means that there is no error.
PyObject *PyErr_Occurred(void)
{
    trace_call("PyErr_Occurred");
    return state().err_type;
}

void PyErr_Print(void)
{
    trace_call("PyErr_Print");
    print_error();
}

// Counterpart of PyErr_Fetch; it replaces whatever is pending. A NULL type also drops value and
// traceback, so no value is left without a type.
void PyErr_Restore(PyObject *type, PyObject *value, PyObject *traceback)
{
    trace_call("PyErr_Restore");
    State &s = state();
    s.err_type = type;
    s.err_value = type == nullptr ? nullptr : value;
    s.err_traceback = type == nullptr ? nullptr : traceback;
}

// The globals must be a dictionary but are not handed to run_code; the third argument is ignored.
PyObject *PyEval_EvalCode(PyObject *co, PyObject *globals, PyObject *)
{
    trace_call("PyEval_EvalCode");
    if (!require_initialized("PyEval_EvalCode"))
        return nullptr;
    if (inject("PyEval_EvalCode")) {
        set_injected_error("PyEval_EvalCode", "");
        return nullptr;
    }
    if (co == nullptr || co->kind != Kind::Code || globals == nullptr || globals->kind != Kind::Dict) {
        set_error("SystemError", "PyEval_EvalCode: bad argument");
        return nullptr;
    }
    // A code object without text is recorded as "eval code".
    trace("eval " + (co->text.empty() ? std::string("code") : co->text));
    return run_code(co);
}

PyObject *PyImport_AddModule(const char *name)
{
    trace_call("PyImport_AddModule");
    if (!require_initialized("PyImport_AddModule"))
        return nullptr;
    // A NULL name is looked up as an empty one here, since the injection needs a string; the real
    // check follows below.
    if (inject("PyImport_AddModule", name == nullptr ? "" : name)) {
        set_injected_error("PyImport_AddModule", name == nullptr ? "" : name);
        return nullptr;
    }
    if (name == nullptr) {
        set_error("SystemError", "NULL module name");
        return nullptr;
    }
    return module_named(name);
}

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
    // The module is entered before its code runs, so the code can already find it. If the code
    // fails, the entry is erased and a later import of the name raises ModuleNotFoundError.
    PyObject *module = module_named(key);
    if (run_code(co) == nullptr) {
        state().modules.erase(key);
        return nullptr;
    }
    return module;
}

// Finds only "traceback" and modules that are already registered; it searches no files. Any other
// name fails, for example with "No module named 'foo'".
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
    if (key == "traceback")
        return traceback_module();
    auto found = state().modules.find(key);
    if (found != state().modules.end())
        return found->second;
    set_error("ModuleNotFoundError", "No module named '" + key + "'");
    return nullptr;
}

// Needs no running interpreter. The list keeps the item's pointer, not a copy of the object.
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
    list->items.push_back(item);
    return 0;
}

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
    // A negative length is refused before the cast to size_t would turn it into a huge one. NULL
    // data is accepted only with length 0. Refused input and data that parse_code rejects end in
    // the same ValueError.
    if (length >= 0 && (data != nullptr || length == 0))
        code = parse_code(std::string(data == nullptr ? "" : data, (size_t)length), true, std::string());
    if (code == nullptr)
        set_error("ValueError", "bad marshal data");
    return code;
}

// Plain free, matching the malloc in Py_DecodeLocale; NULL does nothing.
void PyMem_RawFree(void *ptr)
{
    trace_call("PyMem_RawFree");
    free(ptr);
}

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
    // The module's own dictionary, so changes made through it show in the module.
    return module->dict;
}
