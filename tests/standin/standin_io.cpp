// Stand-in runtime: trace file, standard streams, failure injection, statuses.
#include "standin_runtime.h"
#include "standin_trace.h"

namespace standin {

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
    HANDLE handle = GetStdHandle(which);
    // Both a missing handle and an invalid one mean there is nowhere to write, so the text is
    // dropped without an error; an empty text makes no write call.
    if (handle == NULL || handle == INVALID_HANDLE_VALUE || text.empty())
        return;
    DWORD written;
    WriteFile(handle, text.data(), (DWORD)text.size(), &written, NULL);
}

[[noreturn]] void exit_process(UINT code)
{
    // The record has to be made first, because ExitProcess does not return.
    trace("exit " + std::to_string(code));
    ExitProcess(code);
}

// ---------------------------------------------------------------------------
// Failure injection: VDL_STANDIN_FAIL="Py_PreInitialize,PyInitConfig_SetStr:home".

std::string injected_text(const char *function, const std::string &key)
{
    return std::string("injected failure of ") + function + "(" + key + ")";
}

bool inject(const char *function, const std::string &key)
{
    bool found;
    // The list is read anew on each call, so a change to the variable takes effect from the next
    // call on.
    std::string list = environment(L"VDL_STANDIN_FAIL", &found);
    size_t start = 0;
    while (found && start <= list.size()) {
        size_t comma = list.find(',', start);
        // For the list "A, B:home" the first pass takes "A" from 0 to the comma at 1, and the
        // second starts at 2 with " B:home", whose blank is then trimmed.
        std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!entry.empty() && entry.front() == ' ')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ')
            entry.pop_back();
        // Without a colon the position is npos, so the substring below is the whole entry and the
        // key plays no part in the match.
        size_t colon = entry.find(':');
        std::string name = entry.substr(0, colon);
        if (name == function && (colon == std::string::npos || entry.substr(colon + 1) == key)) {
            trace(std::string("injected ") + function + "(" + key + ")");
            return true;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Reached when the variable is unset or when no entry matches both function and key.
    return false;
}

PyStatus status_ok()
{
    PyStatus status = {0, nullptr, nullptr, 0};
    return status;
}

PyStatus status_error(const char *function, const char *message)
{
    PyStatus status = {1, function, message, 0};
    return status;
}

// ---------------------------------------------------------------------------

} // namespace standin
