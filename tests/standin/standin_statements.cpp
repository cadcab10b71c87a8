// Stand-in runtime: the script statements that start processes and print configuration and attributes.
#include "standin_runtime.h"

namespace standin {

// Each single blank separates, so two blanks between "a" and "b" give "a", "" and "b", and
// run_self can pass empty arguments. Empty text gives no parts rather than one empty part.
std::vector<std::string> split_blanks(const std::string &text)
{
    std::vector<std::string> parts;
    if (text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        size_t blank = text.find(' ', start);
        parts.push_back(text.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
        if (blank == std::string::npos)
            return parts;
        start = blank + 1;
    }
}

// Quotes one argument so that the usual Windows command line rules read it back unchanged.
// Backslashes are special there only before a double quote, so they are counted and written once
// the next character is known.
std::wstring quote_argument(const std::wstring &argument)
{
    // An empty argument needs quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // n backslashes before a quote become 2n + 1: the pairs stand for the n, and the last one
        // escapes the quote. Before other characters they stay n.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool statement_run_self(const std::vector<std::string> &arguments)
{
    wchar_t executable[32768];
    DWORD length = GetModuleFileNameW(NULL, executable, 32768);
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
        // The process's own standard handles may not be inheritable, so the child gets inheritable
        // duplicates. A missing handle stays NULL.
        HANDLE handle = GetStdHandle(which[i]);
        if (handle != NULL && handle != INVALID_HANDLE_VALUE &&
            DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &inherited[i], 0, TRUE,
                            DUPLICATE_SAME_ACCESS))
            any = true;
        else
            inherited[i] = NULL;
    }
    if (any) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = inherited[0];
        startup.hStdOutput = inherited[1];
        startup.hStdError = inherited[2];
    }
    PROCESS_INFORMATION process;
    // CreateProcessW may write to the command buffer, hence the mutable pointer. Inheritance must
    // be on for the duplicates to reach the child.
    BOOL started = CreateProcessW(executable, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    // Saved before the CloseHandle calls, which may change the last error.
    DWORD error = GetLastError();
    // A started child has its own copies by now; a duplicate left open here would also pass to
    // later children and could keep a pipe from ending.
    for (HANDLE handle : inherited)
        if (handle != NULL)
            CloseHandle(handle);
    if (!started) {
        set_error("OSError", "[WinError " + std::to_string(error) + "] cannot start " +
                                 wide_to_wtf8(executable, length));
        return false;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Written after the child has ended, so it follows the child's output. A nonzero code raises
    // nothing and prints unsigned: -1 reads 4294967295.
    write_std(STD_OUTPUT_HANDLE, "run_self exit=" + std::to_string(code) + "\n");
    return true;
}

bool print_config_value(const std::string &name)
{
    const RunConfig &c = state().config;
    int index = find_name(INT_FIELDS, INT_COUNT, name);
    if (index >= 0) {
        // The seed is held as int64_t but printed unsigned: a stored -1 reads
        // 18446744073709551615.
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
        std::string text = name + ".count=" + std::to_string(c.lists[index].size()) + "\n";
        for (size_t i = 0; i < c.lists[index].size(); i++)
            text += name + "[" + std::to_string(i) + "]=" + c.lists[index][i] + "\n";
        write_std(STD_OUTPUT_HANDLE, text);
        return true;
    }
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
    PyObject *value = lookup(module_named(module_name), name);
    if (value == nullptr) {
        set_error("AttributeError", std::string("module '") + module_name + "' has no attribute '" + name + "'");
        return false;
    }
    // The text is collected first and written once, so a list item whose str_of fails leaves no
    // partial output.
    std::string text;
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

} // namespace standin
