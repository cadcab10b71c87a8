// Stand-in runtime: the script language of its code objects.
#include "standin_runtime.h"

namespace standin {

// The innermost code object under evaluation, which run_code keeps at the back of `running`; null
// while nothing runs.
PyObject *running_code()
{
    return state().running.empty() ? nullptr : state().running.back();
}

std::string code_file(const PyObject *code)
{
    return code->text.empty() ? "<standin>" : code->text;
}

// Splits the text into numbered statements without checking them: an unknown word is only noticed
// by run_statement when its turn comes. Null means a missing or wrong header, which includes empty
// text when a header is needed. A name in the header replaces default_name.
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
        std::string statement = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        position = end == std::string::npos ? text.size() : end + 1;
        if (!statement.empty() && statement.back() == '\r')
            statement.pop_back();
        // sizeof HEADER is 14, the 13 characters plus the terminating null, which is also the
        // length of the prefix with its blank. So "#standin-code demo" matches in its first 14
        // characters, and the name "demo" starts at index 14.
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
    if (first && need_header)
        return nullptr;
    return code;
}

// Accepts only text that strtoll consumes to its end: "12" gives 12, while "12x" and "" fail and
// leave *value untouched. Numbers beyond 64 bits are clamped to the nearest limit and still count
// as integers.
bool parse_integer(const std::string &text, int64_t *value)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long long parsed = strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *value = parsed;
    return true;
}

// True when sys.argv holds `text` as one of its items.
bool argv_contains(const std::string &text)
{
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
    // Only the first blank separates, so the rest keeps its own blanks. A line that starts with a
    // blank has an empty head and is skipped like an empty one.
    size_t blank = statement.find(' ');
    std::string head = statement.substr(0, blank);
    std::string rest = blank == std::string::npos ? std::string() : statement.substr(blank + 1);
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
        // Compares addresses, so an equal but separately parsed code object answers no.
        PyObject *co = lookup(module_named("__main__"), "_vdl_main_co");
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
        size_t space = rest.find(' ');
        std::string path = rest.substr(0, space);
        std::string text = (space == std::string::npos ? std::string() : rest.substr(space + 1)) + "\n";
        // With append access alone, the text lands at the end of the file, and OPEN_ALWAYS creates
        // a missing one, so repeated statements add lines.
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
        if (type.empty()) {
            set_error("RuntimeError", "No active exception to reraise");
            return false;
        }
        set_error(type, space == std::string::npos ? std::string() : rest.substr(space + 1));
        // set_error takes only a type and a message, so the flag is put on the exception object it
        // left in err_value.
        state().err_value->unprintable = head == "raise_unprintable";
        return false;
    }
    if (head == "exit") {
        int64_t number;
        // No code gives None, "3" the integer 3, "3x" the string "3x".
        PyObject *code = rest.empty() ? none() : parse_integer(rest, &number) ? new_int(number) : new_str(rest);
        State &s = state();
        s.err_type = exception_type("SystemExit");
        s.err_value = new_exception(s.err_type, code);
        s.err_traceback = nullptr;
        return false;
    }
    if (head == "run_self")
        return statement_run_self(split_blanks(rest));
    if (head == "sleep") {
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
        // An absent argument counts as success. The statement may be another if_arg, so conditions
        // nest: both arguments must then be present.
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
        unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
        write_std(STD_OUTPUT_HANDLE, "clock " + std::to_string(ticks) + "\n");
        return true;
    }
    set_error("NameError", "name '" + head + "' is not defined");
    return false;
}

// Evaluates a code object; null with an exception set when it raised.
PyObject *run_code(PyObject *code)
{
    State &s = state();
    // Pushed before the first statement because print_main_co asks for the running object. The
    // loop leaves by break, so the pop below is reached after a failure too.
    s.running.push_back(code);
    bool ok = true;
    for (const auto &statement : code->statements) {
        if (run_statement(statement.second))
            continue;
        // The failing statement supplies file, line and source. For if_arg the source is the whole
        // line, not the nested statement.
        PyObject *traceback = new_object(Kind::Traceback);
        traceback->text = code_file(code);
        traceback->number = statement.first;
        traceback->source = statement.second;
        s.err_traceback = traceback;
        if (s.err_value != nullptr && s.err_value->kind == Kind::Exception)
            s.err_value->traceback = traceback;
        ok = false;
        break;
    }
    s.running.pop_back();
    return ok ? none() : nullptr;
}

} // namespace standin
