// Stand-in runtime, exported: the PyInitConfig interface (offered from 3.14 on).
#include "standin_runtime.h"

using namespace standin;

// Collects settings by name in a RunConfig and starts the interpreter from it. Setters find the
// field's index through init_config_field, check the value and store it. A failure returns -1 and
// leaves its text in the object, where PyInitConfig_GetError reads it. Nothing here clears that
// error, so one failed setter makes Py_InitializeFromInitConfig refuse the object even if later
// setters succeed.
struct StandinInitConfig {
    RunConfig config = isolated_defaults();
    bool has_error = false;
    std::string error;
};

namespace {

// Returns -1 so that callers can fail in one statement. A later failure replaces the earlier text.
int init_config_fail(PyInitConfig *config, const std::string &message)
{
    config->has_error = true;
    config->error = message;
    return -1;
}

// Common start of the setters: the key's record, injection and lookup.
// Returns the field index, or -1 after setting the error.
int init_config_field(const char *function, PyInitConfig *config, const char *name, const char *const *names,
                      int count, const char *type_text)
{
    std::string key = name == nullptr ? std::string() : name;
    trace("initconfig set " + key);
    // Without an object there is no place for an error text, so only the -1 tells of the failure.
    if (config == nullptr)
        return -1;
    if (inject(function, key))
        return init_config_fail(config, injected_text(function, key));
    int index = find_name(names, count, key);
    if (index >= 0)
        return index;
    // Tells a wrong setter from a wrong name: a string field given to PyInitConfig_SetInt yields
    // "config option type is not int", while a name in none of the three tables is reported as
    // unknown.
    bool known = find_name(INT_FIELDS, INT_COUNT, key) >= 0 || find_name(STR_FIELDS, STR_COUNT, key) >= 0 ||
                 find_name(LIST_FIELDS, LIST_COUNT, key) >= 0;
    return init_config_fail(config, known ? std::string("config option type is not ") + type_text
                                          : "unknown config option name: " + key);
}

} // namespace

int Py_InitializeFromInitConfig(PyInitConfig *config)
{
    trace_call("Py_InitializeFromInitConfig");
    if (config == nullptr)
        return -1;
    // Traced before the checks, so a refused start still shows its settings.
    trace_config(config->config, std::vector<std::string>());
    if (inject("Py_InitializeFromInitConfig"))
        return init_config_fail(config, injected_text("Py_InitializeFromInitConfig", ""));
    if (config->has_error)
        return -1;
    start_interpreter(config->config);
    return 0;
}

PyInitConfig *PyInitConfig_Create(void)
{
    trace_call("PyInitConfig_Create");
    if (inject("PyInitConfig_Create"))
        return nullptr;
    return new StandinInitConfig();
}

// Ends the life of what PyInitConfig_Create made, including the error text handed out by
// PyInitConfig_GetError. NULL does nothing.
void PyInitConfig_Free(PyInitConfig *config)
{
    trace_call("PyInitConfig_Free");
    delete config;
}

int PyInitConfig_SetInt(PyInitConfig *config, const char *name, int64_t value)
{
    trace_call("PyInitConfig_SetInt");
    int index = init_config_field("PyInitConfig_SetInt", config, name, INT_FIELDS, INT_COUNT, "int");
    if (index < 0)
        return -1;
    // The hash seed takes the full unsigned 32-bit range, other fields the signed one: 3000000000
    // is accepted as a seed and refused elsewhere.
    if (index == HASH_SEED ? (value < 0 || value > 4294967295LL) : (value < INT32_MIN || value > INT32_MAX))
        return init_config_fail(config, index == HASH_SEED ? "config option value is out of range"
                                                           : "config option value is out of int range");
    config->config.ints[index] = value;
    return 0;
}

int PyInitConfig_SetStr(PyInitConfig *config, const char *name, const char *value)
{
    trace_call("PyInitConfig_SetStr");
    int index = init_config_field("PyInitConfig_SetStr", config, name, STR_FIELDS, STR_COUNT, "string");
    if (index < 0)
        return -1;
    // Keeps NULL apart from an empty text, since both store an empty string.
    config->config.str_set[index] = value != nullptr;
    config->config.strs[index] = value == nullptr ? std::string() : value;
    return 0;
}

int PyInitConfig_SetStrList(PyInitConfig *config, const char *name, size_t length, char *const *items)
{
    trace_call("PyInitConfig_SetStrList");
    int index = init_config_field("PyInitConfig_SetStrList", config, name, LIST_FIELDS, LIST_COUNT, "strings list");
    if (index < 0)
        return -1;
    if (length > 0 && items == nullptr)
        return init_config_fail(config, "NULL list");
    // Gathered in a local list, so a NULL item halfway leaves the stored list unchanged.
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

int PyInitConfig_GetError(PyInitConfig *config, const char **err_msg)
{
    trace_call("PyInitConfig_GetError");
    bool has_error = config != nullptr && config->has_error;
    // The pointer belongs to the configuration and holds until the next failure or
    // PyInitConfig_Free. Reading does not clear the error, and a NULL configuration counts as
    // having none.
    if (err_msg != nullptr)
        *err_msg = has_error ? config->error.c_str() : nullptr;
    return has_error ? 1 : 0;
}
