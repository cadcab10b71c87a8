// Stand-in runtime, exported: loading, pre-initialization, PyConfig and start.
#include <stdlib.h>

#include "standin_runtime.h"

using namespace standin;

// The exported API. Every function first records "call <Name>".

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // On detach, a non-NULL reserved means that the process is ending; only an unload by
    // FreeLibrary passes NULL and is recorded.
    if (reason == DLL_PROCESS_ATTACH || (reason == DLL_PROCESS_DETACH && reserved == NULL)) {
        wchar_t path[4096];
        DWORD length = GetModuleFileNameW(instance, path, 4096);
        std::wstring file(path, length);
        size_t slash = file.find_last_of(L"\\/");
        // Keeps what follows the last separator of either kind; without one, the whole path is
        // taken as the name.
        std::string name = wide_to_wtf8(file.substr(slash == std::wstring::npos ? 0 : slash + 1).c_str());
        if (reason == DLL_PROCESS_ATTACH) {
            trace("library " + name);
            trace(HAS_INITCONFIG ? "interface initconfig" : "interface pyconfig");
        } else {
            trace("unload " + name);
        }
    }
    return TRUE;
}

// Only records the call: no count is kept and nothing is released here.
void Py_DecRef(PyObject *)
{
    trace_call("Py_DecRef");
}

// Returns a malloc'ed text that the caller gives back through PyMem_RawFree. Bytes that are not
// valid UTF-8 survive as lone surrogates by the surrogateescape rule (0xFF becomes U+DCFF), which
// is why the text passes through WTF-8 on its way to UTF-16. On failure the size is set to
// (size_t)-1; on success it counts units without the terminator.
wchar_t *Py_DecodeLocale(const char *arg, size_t *size)
{
    trace_call("Py_DecodeLocale");
    if (arg == nullptr || inject("Py_DecodeLocale")) {
        if (size != nullptr)
            *size = (size_t)-1;
        return nullptr;
    }
    std::string text;
    size_t bad;
    decode_utf8(arg, "surrogateescape", &text, &bad);
    std::wstring wide = wtf8_to_wide(text);
    wchar_t *out = (wchar_t *)malloc((wide.size() + 1) * sizeof(wchar_t));
    memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    if (size != nullptr)
        *size = wide.size();
    return out;
}

// Type 2 is an exit request and ends with its own code, without a message. Other types write one
// line and end with 1: func "f" and err_msg "m" give "Fatal Python error: f: m", and a NULL func
// drops its colon too. The code relies on exit_process not coming back.
void Py_ExitStatusException(PyStatus status)
{
    trace_call("Py_ExitStatusException");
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

// Without a running interpreter only the call is recorded, so a "finalize" line in the trace
// stands for a real shutdown. Modules, the pending error and the configuration are reset, so that
// a later start does not inherit them.
void Py_Finalize(void)
{
    trace_call("Py_Finalize");
    State &s = state();
    if (!s.initialized)
        return;
    trace("finalize");
    s.initialized = false;
    s.modules.clear();
    s.err_type = s.err_value = s.err_traceback = nullptr;
    s.config = isolated_defaults();
}

// The configuration is read and traced before any check, so the trace shows it even when the start
// is refused. The checks then go from the injected failure over the initialization mark to invalid
// values, and the first that applies decides the status.
PyStatus Py_InitializeFromConfig(const PyConfig *config)
{
    trace_call("Py_InitializeFromConfig");
    if (config == nullptr)
        return status_error("Py_InitializeFromConfig", "NULL configuration");
    std::vector<std::string> invalid;
    RunConfig run = read_pyconfig(config, &invalid);
    trace_config(run, invalid);
    if (inject("Py_InitializeFromConfig"))
        return status_error("Py_InitializeFromConfig", "injected failure");
    if (read_at<int32_t>(config, CONFIG_INIT_OFFSET) == 0)
        return status_error("Py_InitializeFromConfig", "configuration not initialized");
    if (!invalid.empty()) {
        // The status carries a bare pointer to the message, so the text must outlive this call.
        // The next invalid configuration overwrites it.
        static std::string message;
        message = "invalid value of PyConfig." + invalid.front();
        return status_error("Py_InitializeFromConfig", message.c_str());
    }
    start_interpreter(run);
    return status_ok();
}
int Py_IsInitialized(void)
{
    trace_call("Py_IsInitialized");
    return state().initialized ? 1 : 0;
}

PyStatus Py_PreInitialize(const PyPreConfig *preconfig)
{
    trace_call("Py_PreInitialize");
    if (preconfig == nullptr)
        return status_error("Py_PreInitialize", "NULL preconfiguration");
    trace("preconfig configure_locale=" + std::to_string(preconfig->configure_locale));
    trace("preconfig utf8_mode=" + std::to_string(preconfig->utf8_mode));
    trace("preconfig dev_mode=" + std::to_string(preconfig->dev_mode));
    if (inject("Py_PreInitialize"))
        return status_error("Py_PreInitialize", "injected failure");
    // Zero means that PyPreConfig_InitIsolatedConfig, which sets a nonzero mark, was not applied.
    // The state is touched only after this last check.
    if (preconfig->_config_init == 0)
        return status_error("Py_PreInitialize", "preconfiguration not initialized");
    state().preconfig = *preconfig;
    state().preinitialized = true;
    return status_ok();
}

// Frees what the fields own and empties them, so a second call or a later setter finds no stale
// pointers.
void PyConfig_Clear(PyConfig *config)
{
    trace_call("PyConfig_Clear");
    if (config == nullptr)
        return;
    for (int i = 0; i < STR_COUNT; i++) {
        free_allocated(read_at<const wchar_t *>(config, LAYOUT.strs[i]));
        write_at<const wchar_t *>(config, LAYOUT.strs[i], nullptr);
    }
    for (int i = 0; i < LIST_COUNT; i++) {
        PyWideStringList list = read_at<PyWideStringList>(config, LAYOUT.lists[i]);
        // An array that is_allocated does not recognise is dropped from the field without being
        // freed.
        if (list.items != nullptr && is_allocated(list.items, list.length))
            free_allocated(list.items);
        PyWideStringList empty = {0, nullptr};
        write_at(config, LAYOUT.lists[i], empty);
    }
}

// Must come before the setters: they release the old value of a field, and the zeroing makes that
// value NULL instead of garbage. Fields are written by offset from LAYOUT, so the layout in use
// decides where each value lands. The nonzero mark is what Py_InitializeFromConfig asks for.
void PyConfig_InitIsolatedConfig(PyConfig *config)
{
    trace_call("PyConfig_InitIsolatedConfig");
    if (config == nullptr)
        return;
    memset(config, 0, LAYOUT.size);
    write_at<int32_t>(config, CONFIG_INIT_OFFSET, 3);
    write_at<int32_t>(config, ISOLATED_OFFSET, 1);
    write_at<int32_t>(config, USE_ENVIRONMENT_OFFSET, 0);
    RunConfig defaults = isolated_defaults();
    for (int i = 0; i < INT_COUNT; i++)
        write_at<int32_t>(config, LAYOUT.ints[i], (int32_t)defaults.ints[i]);
}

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
    // The whole field must fit, not just its start: with a layout of 400 bytes, a field of 8 may
    // begin at 392 but not at 393.
    if (at < base || at + bytes > base + LAYOUT.size) {
        *status = status_error(function, "field outside of the configuration");
        return false;
    }
    *key = field_name_at((size_t)(at - base));
    // Recorded before the injection, so the trace names the field even when the set is made to
    // fail.
    trace("pyconfig set " + *key);
    if (inject(function, *key)) {
        *status = status_error(function, "injected failure");
        return false;
    }
    return true;
}

// Shared end of both string setters. The copy is made before the old value is freed, because text
// may point into that old value.
PyStatus set_config_string(const char *function, PyConfig *config, wchar_t **field, const wchar_t *text)
{
    std::string key;
    PyStatus status;
    if (!config_field(function, config, field, sizeof(wchar_t *), &key, &status))
        return status;
    wchar_t *copy = copy_wide(text);
    free_allocated(*field);
    *field = copy;
    return status_ok();
}

} // namespace

// Leaves the configuration as it is; the values are read and checked in Py_InitializeFromConfig.
PyStatus PyConfig_Read(PyConfig *config)
{
    trace_call("PyConfig_Read");
    if (config == nullptr)
        return status_error("PyConfig_Read", "NULL configuration");
    if (inject("PyConfig_Read"))
        return status_error("PyConfig_Read", "injected failure");
    return status_ok();
}

PyStatus PyConfig_SetBytesString(PyConfig *config, wchar_t **config_str, const char *str)
{
    trace_call("PyConfig_SetBytesString");
    // Declared outside the branch so that its buffer lives until set_config_string has copied it.
    // A NULL str is passed on as NULL, not as an empty text.
    std::wstring wide;
    if (str != nullptr) {
        std::string text;
        size_t bad;
        decode_utf8(str, "surrogateescape", &text, &bad);
        wide = wtf8_to_wide(text);
    }
    return set_config_string("PyConfig_SetBytesString", config, config_str, str == nullptr ? nullptr : wide.c_str());
}

PyStatus PyConfig_SetString(PyConfig *config, wchar_t **config_str, const wchar_t *str)
{
    trace_call("PyConfig_SetString");
    return set_config_string("PyConfig_SetString", config, config_str, str);
}

// Builds a full copy first and swaps it in last, so a failure leaves the old list in place and
// items may even be that old list. A length of 0 stores a NULL array.
PyStatus PyConfig_SetWideStringList(PyConfig *config, PyWideStringList *list, Py_ssize_t length, wchar_t **items)
{
    trace_call("PyConfig_SetWideStringList");
    std::string key;
    PyStatus status;
    if (!config_field("PyConfig_SetWideStringList", config, list, sizeof(PyWideStringList), &key, &status))
        return status;
    if (length < 0 || (length > 0 && items == nullptr))
        return status_error("PyConfig_SetWideStringList", "invalid list");
    wchar_t **copy = nullptr;
    if (length > 0) {
        copy = (wchar_t **)calloc((size_t)length, sizeof(wchar_t *));
        for (Py_ssize_t i = 0; i < length; i++) {
            if (items[i] == nullptr) {
                // The array is not yet entered in the allocations, so its finished copies are
                // released one by one and the array itself with plain free.
                for (Py_ssize_t k = 0; k < i; k++)
                    free_allocated(copy[k]);
                free(copy);
                return status_error("PyConfig_SetWideStringList", "NULL item in list");
            }
            copy[i] = copy_wide(items[i]);
        }
        // Entered with its length, which is_allocated is given along with the pointer when the
        // list is replaced or cleared.
        state().allocations[copy] = length;
    }
    if (list->items != nullptr && is_allocated(list->items, list->length))
        free_allocated(list->items);
    list->length = length;
    list->items = copy;
    return status_ok();
}
// Everything but the mark and the isolated flag becomes zero; Py_PreInitialize refuses a structure
// whose mark is zero.
void PyPreConfig_InitIsolatedConfig(PyPreConfig *preconfig)
{
    trace_call("PyPreConfig_InitIsolatedConfig");
    if (preconfig == nullptr)
        return;
    memset(preconfig, 0, sizeof *preconfig);
    preconfig->_config_init = 3;
    preconfig->isolated = 1;
}

int PyStatus_Exception(PyStatus status)
{
    trace_call("PyStatus_Exception");
    return status._type != 0 ? 1 : 0;
}
