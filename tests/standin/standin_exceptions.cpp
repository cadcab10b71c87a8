// Stand-in runtime: exceptions, their printing and formatting.
#include "standin_runtime.h"

namespace standin {

// Turns exceptions into text, both for print_error and for the format_exception function of the
// traceback module. The pending exception is the triple err_type, err_value and err_traceback in
// state(). print_error takes it from there, lets normalize make a proper instance of it, and then
// either prints it or ends the process. Both ways build the closing line with exception_line, so
// they agree on its form. traceback_module publishes builtin_format_exception as a Builtin object,
// which call_object can run.
std::string exception_line(PyObject *type, PyObject *value)
{
    std::string name = type != nullptr && type->kind == Kind::Type ? type->text : kind_name(type);
    std::string message;
    if (value != nullptr && value->kind == Kind::Exception && value->unprintable) {
        message = "<exception str() failed>";
    } else {
        // str_of can set an error of its own. Saving and restoring the triple keeps formatting
        // from replacing the error that was pending.
        PyObject *saved_type = state().err_type;
        PyObject *saved_value = state().err_value;
        PyObject *saved_traceback = state().err_traceback;
        if (!str_of(value, &message))
            message = "<exception str() failed>";
        state().err_type = saved_type;
        state().err_value = saved_value;
        state().err_traceback = saved_traceback;
    }
    // An empty message drops the colon too: "ValueError" alone, against "ValueError: boom".
    return message.empty() ? name + "\n" : name + ": " + message + "\n";
}

// Works in place on the caller's three pointers. The type ValueError with the str "boom" as value
// becomes a ValueError instance made from that str, while an instance of the right type is kept. A
// null type means there is no exception, and nothing is changed.
void normalize(PyObject **type, PyObject **value, PyObject **traceback)
{
    if (*type == nullptr)
        return;
    if (*value == nullptr || (*value)->kind != Kind::Exception || (*value)->type != *type) {
        // This return also skips the step below, so such an instance does not receive the
        // traceback.
        if (*value != nullptr && (*value)->kind == Kind::Exception)
            return; // an instance of another type: left as it is
        *value = new_exception(*type, *value);
    }
    // A traceback that the instance already carries is kept.
    if (*traceback != nullptr && (*value)->traceback == none())
        (*value)->traceback = *traceback;
}

PyObject *builtin_format_exception(const std::vector<PyObject *> &args)
{
    PyObject *type;
    PyObject *value;
    PyObject *traceback;
    // The form with one argument takes type and traceback from the exception itself. The form with
    // three uses them as given.
    if (args.size() == 1 && args[0] != nullptr && args[0]->kind == Kind::Exception) {
        value = args[0];
        type = value->type;
        traceback = value->traceback;
    } else if (args.size() == 3) {
        type = args[0];
        value = args[1];
        traceback = args[2];
    } else {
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
    // With a traceback the list has three strings, otherwise only the closing line. Each ends in a
    // line break, so they can be joined with an empty separator.
    if (traceback != nullptr && traceback->kind == Kind::Traceback) {
        list->items.push_back(new_str("Traceback (most recent call last):\n"));
        list->items.push_back(new_str("  File \"" + traceback->text + "\", line " +
                                      std::to_string(traceback->number) + ", in <module>\n    " +
                                      traceback->source + "\n"));
    }
    list->items.push_back(new_str(exception_line(type, value)));
    return list;
}

PyObject *traceback_module()
{
    // A reference to the table slot, which is created as null when absent, so the assignment below
    // stores the module. Later calls return that same module until start_interpreter clears the
    // table.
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
    PyObject *type = s.err_type;
    PyObject *value = s.err_value;
    PyObject *traceback = s.err_traceback;
    // Taken out of the state at once, so the error is no longer pending whichever way this
    // function goes on.
    s.err_type = s.err_value = s.err_traceback = nullptr;
    if (type == nullptr)
        return;
    // Replaces a null value by an instance. The lines below depend on that, since they read
    // value->kind without a test.
    normalize(&type, &value, &traceback);
    if (type->kind == Kind::Type && type->text == "SystemExit") {
        PyObject *code = value->kind == Kind::Exception ? value->code : none();
        // A missing code or None ends with 0, an integer with its number, and anything else is
        // printed as text and ends with 1. The steps rely on exit_process not returning, as the
        // next one reads code->kind.
        if (code == nullptr || code->kind == Kind::None)
            exit_process(0);
        if (code->kind == Kind::Int)
            exit_process((UINT)code->number);
        std::string text;
        if (!str_of(code, &text))
            text = "<exception str() failed>";
        write_std(STD_ERROR_HANDLE, text + "\n");
        exit_process(1);
    }
    // Falls back to the traceback stored in the instance when none was pending with it.
    if (traceback == nullptr && value->kind == Kind::Exception && value->traceback != nullptr &&
        value->traceback->kind == Kind::Traceback)
        traceback = value->traceback;
    std::string text;
    if (traceback != nullptr && traceback->kind == Kind::Traceback)
        text = "Traceback (most recent call last):\n  File \"" + traceback->text + "\", line " +
               std::to_string(traceback->number) + ", in <module>\n";
    std::string last = exception_line(type, value);
    text += last;
    write_std(STD_ERROR_HANDLE, text);
    // exception_line ends its result with a line break, which does not belong in the trace record.
    last.pop_back();
    trace("printed " + last);
}

// ---------------------------------------------------------------------------

} // namespace standin
