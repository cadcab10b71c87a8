// Stand-in runtime, exported: calls, attributes, str(), running strings, sys.
#include "standin_runtime.h"

using namespace standin;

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
    // A null format means no arguments. Brackets, blanks and commas carry no meaning here, so
    // "(OO)", "O,O" and "OO" each give two arguments and no nested tuple.
    for (const char *p = format == nullptr ? "" : format; *p != '\0'; p++) {
        if (*p == '(' || *p == ')' || *p == ' ' || *p == ',')
            continue;
        PyObject *argument = argument_from(*p, &list);
        // Null means an unknown code, but also a null object passed for O or N, so no null
        // argument gets from here to call_object. The list must be ended before this early return
        // too.
        if (argument == nullptr) {
            va_end(list);
            set_error("SystemError", std::string("bad format char '") + *p + "'");
            return nullptr;
        }
        args.push_back(argument);
    }
    va_end(list);
    return call_object(callable, args);
}

PyObject *PyObject_CallFunctionObjArgs(PyObject *callable, ...)
{
    trace_call("PyObject_CallFunctionObjArgs");
    std::vector<PyObject *> args;
    va_list list;
    va_start(list, callable);
    // The caller must end the arguments with a null pointer, since there is no count. The first
    // null stops the loop, so a null cannot be passed as an argument.
    for (PyObject *argument = va_arg(list, PyObject *); argument != nullptr; argument = va_arg(list, PyObject *))
        args.push_back(argument);
    va_end(list);
    if (inject("PyObject_CallFunctionObjArgs")) {
        set_injected_error("PyObject_CallFunctionObjArgs", "");
        return nullptr;
    }
    return call_object(callable, args);
}

PyObject *PyObject_GetAttrString(PyObject *object, const char *name)
{
    trace_call("PyObject_GetAttrString");
    std::string key = name == nullptr ? "" : name;
    // The attribute name goes along as the key, so that a failure can be tied to one attribute.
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
        if (value == nullptr)
            set_error("AttributeError", "module '" + object->text + "' has no attribute '" + key + "'");
        return value;
    }
    // A key that matches none of these falls through to the AttributeError at the end, for example
    // "code" on an exception whose type is not SystemExit.
    if (object->kind == Kind::Exception) {
        if (key == "__class__")
            return object->type;
        if (key == "__traceback__")
            return object->traceback;
        if (key == "code" && object->type->text == "SystemExit")
            return object->code;
        // Built anew from the message on each read: "boom" gives a list with that one string, an
        // empty message gives an empty list.
        if (key == "args")
            return new_list(object->message->text.empty() ? std::vector<std::string>()
                                                          : std::vector<std::string>(1, object->message->text));
    }
    if (object->kind == Kind::Type && key == "__name__")
        return new_str(object->text);
    set_error("AttributeError", "'" + kind_name(object) + "' object has no attribute '" + key + "'");
    return nullptr;
}

int PyObject_SetAttrString(PyObject *object, const char *name, PyObject *value)
{
    trace_call("PyObject_SetAttrString");
    std::string key = name == nullptr ? "" : name;
    // Traced before the checks below, so an attempt that then fails still shows in the trace.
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
    // A null value deletes the attribute. Deleting a name that is not there changes nothing and
    // still returns 0.
    if (value == nullptr)
        object->dict->entries.erase(key);
    else
        object->dict->entries[key] = value;
    return 0;
}

PyObject *PyObject_Str(PyObject *object)
{
    trace_call("PyObject_Str");
    if (inject("PyObject_Str")) {
        set_injected_error("PyObject_Str", "");
        return nullptr;
    }
    // A str is handed back as the same object, without a copy.
    if (is_str(object))
        return object;
    std::string text;
    return str_of(object, &text) ? new_str(text) : nullptr;
}

int PyRun_SimpleStringFlags(const char *command, PyCompilerFlags *)
{
    trace_call("PyRun_SimpleStringFlags");
    if (!require_initialized("PyRun_SimpleStringFlags") || inject("PyRun_SimpleStringFlags") || command == nullptr)
        return -1;
    std::string text = command;
    // The marker is 13 characters long. Comparing from position 0 is also valid for a shorter
    // text, which then just compares unequal.
    bool header = text.compare(0, 13, "#standin-code") == 0;
    PyObject *code = parse_code(text, header, "<string>");
    if (code == nullptr) {
        set_error("ValueError", "bad code");
        print_error();
        return -1;
    }
    trace("eval " + (code->text.empty() ? std::string("code") : code->text));
    // The result object is not passed on, only whether there was one. On failure print_error takes
    // the pending error, and for SystemExit it ends the process, so this function does not return
    // then.
    if (run_code(code) != nullptr)
        return 0;
    print_error();
    return -1;
}

PyObject *PySys_GetObject(const char *name)
{
    trace_call("PySys_GetObject");
    // These cases return null without setting an error here. The null test stands before inject
    // because the name is passed to it.
    if (!state().initialized || name == nullptr || inject("PySys_GetObject", name))
        return nullptr;
    return lookup(module_named("sys"), name);
}

int PySys_SetObject(const char *name, PyObject *value)
{
    trace_call("PySys_SetObject");
    std::string key = name == nullptr ? "" : name;
    // Comes before require_initialized, so that setting a sys value too early is recorded as well.
    trace("sys " + key + "=" + (value == nullptr ? "<deleted>" : describe(value)));
    if (!require_initialized("PySys_SetObject"))
        return -1;
    if (inject("PySys_SetObject", key)) {
        set_injected_error("PySys_SetObject", key);
        return -1;
    }
    PyObject *sys = module_named("sys");
    if (value == nullptr)
        sys->dict->entries.erase(key);
    else
        sys->dict->entries[key] = value;
    return 0;
}
