// Stand-in runtime: interpreter state and the object model.
#include "standin_runtime.h"

namespace standin {

State &state()
{
    // The state is allocated on first use and never deleted, so no static destructor can take it
    // away while other code still runs at process exit.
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
    // One shared instance stands for None, so callers may compare pointers with none() to test for
    // it.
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
    // Indexing the map inserts a null entry for a new name, and the reference lets the branch
    // below fill it. A name therefore maps to one type object for good, and types can be compared
    // by pointer.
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
    // An exception reports the name of its own type, so it must have its type set before this is
    // called.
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
    // The message is the text that str_of later gives. A str value is shared rather than copied,
    // an int 3 becomes "3", and a list becomes "<list object>".
    if (value == nullptr || value->kind == Kind::None)
        exception->message = new_str("");
    else if (value->kind == Kind::Str)
        exception->message = value;
    else if (value->kind == Kind::Int)
        exception->message = new_str(std::to_string(value->number));
    else
        exception->message = new_str("<" + kind_name(value) + " object>");
    // The original value is kept beside its text form: with an int 3 the message is the str "3"
    // while the code stays the int 3.
    exception->code = value == nullptr ? none() : value;
    exception->traceback = none();
    return exception;
}

void set_error(const std::string &type_name, const std::string &message)
{
    State &s = state();
    // An exception that was already pending is replaced. The value is a full exception instance
    // from the start, and the traceback is left null.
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
    trace(std::string("misuse ") + function + " without an initialized interpreter");
    // The refusal is also left as a pending exception, so the caller only has to return its own
    // failure value.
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
    // The reference points into the map, so storing a new module through it also registers the
    // module under its name.
    PyObject *&module = state().modules[name];
    if (module == nullptr)
        module = new_module(name);
    return module;
}

PyObject *lookup(PyObject *module, const std::string &name)
{
    auto found = module->dict->entries.find(name);
    // A missing name gives null without setting an exception; raising AttributeError or the like
    // is up to the caller.
    return found == module->dict->entries.end() ? nullptr : found->second;
}

// A one-line description of a value for the trace.
std::string describe(const PyObject *value)
{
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
    // Null counts as a printable value here, so this case succeeds and sets no exception.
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
        if (object->unprintable) {
            set_error("RuntimeError", "__str__ failed");
            return false;
        }
        // The message is a str made by new_exception, so this recursion ends after one step.
        return str_of(object->message, out);
    case Kind::List: {
        std::string text = "[";
        for (size_t i = 0; i < object->items.size(); i++) {
            std::string item;
            // An item that fails makes the whole list fail; its exception stays pending and *out
            // is not written.
            if (!str_of(object->items[i], &item))
                return false;
            // Only str items get quotes, so a list of the str "a" and the int 1 reads ['a', 1].
            // Quotes inside an item are not escaped.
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

} // namespace standin
