// Stand-in runtime: configuration fields, reading a PyConfig by the layout, starting.
#include "standin_runtime.h"

namespace standin {

// Reads a PyConfig of any supported layout into one RunConfig, traces it and resets the
// interpreter state from it. The name tables share their indexes with the offset lists in LAYOUT
// and the arrays in RunConfig, so their order must change together. copy_wide and free_allocated
// maintain state().allocations, the record of memory handed out, and read_pyconfig trusts only
// pointers found in it. The names it puts in `invalid` are what trace_config needs to tell a
// rejected field from an unset one.
const char *const INT_FIELDS[INT_COUNT] = {
    "dev_mode",       "install_signal_handlers", "use_hash_seed", "hash_seed",         "site_import",
    "optimization_level", "write_bytecode",    "verbose",       "configure_c_stdio", "buffered_stdio",
    "module_search_paths_set"};
const char *const STR_FIELDS[STR_COUNT] = {"program_name", "home"};
// start_interpreter picks argv and warnoptions by their positions 0 and 2, so a change of order
// here must be made there too.
const char *const LIST_FIELDS[LIST_COUNT] = {"argv", "xoptions", "warnoptions", "module_search_paths"};

// Isolated defaults, shared by PyConfig_InitIsolatedConfig and PyInitConfig_Create.
RunConfig isolated_defaults()
{
    RunConfig config;
    // Matched to INT_FIELDS by position alone, so a new field needs its row at the same place in
    // both.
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
    for (int i = 0; i < STR_COUNT; i++)
        config.str_set[i] = false;
    return config;
}

int find_name(const char *const *names, int count, const std::string &name)
{
    for (int i = 0; i < count; i++)
        if (name == names[i])
            return i;
    return -1;
}

// ---------------------------------------------------------------------------
// Configuration: reading a PyConfig, tracing, starting

std::string field_name_at(size_t offset)
{
    // Only the exact start of a field matches. With the layout for version 310, offset 12 gives
    // "dev_mode", 264 gives "home", and 13 gives "offset13".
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
    // The recorded number is -1 for a single string and the item count for an array of strings, so
    // a pointer of the other sort or with another count does not match.
    auto found = state().allocations.find(pointer);
    return found != state().allocations.end() && found->second == kind;
}

wchar_t *copy_wide(const wchar_t *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = wcslen(text);
    // The extra element is for the terminator, which the copy below includes.
    wchar_t *copy = (wchar_t *)malloc((length + 1) * sizeof(wchar_t));
    memcpy(copy, text, (length + 1) * sizeof(wchar_t));
    // Without this entry read_pyconfig would report the string as invalid and free_allocated would
    // leave it alone.
    state().allocations[copy] = -1;
    return copy;
}

void free_allocated(const void *pointer)
{
    auto found = state().allocations.find(pointer);
    if (found == state().allocations.end())
        return;
    // An array owns its strings, so they are released first, while the block that holds their
    // pointers can still be read. A single string has -1 and skips this.
    if (found->second >= 0) {
        wchar_t *const *items = (wchar_t *const *)pointer;
        for (Py_ssize_t i = 0; i < found->second; i++)
            free_allocated(items[i]);
    }
    state().allocations.erase(found);
    free(const_cast<void *>(pointer));
}

// Reads the configuration at the layout's offsets. Pointers that this
// runtime did not hand out are reported by name in `invalid`.
RunConfig read_pyconfig(const PyConfig *config, std::vector<std::string> *invalid)
{
    RunConfig run = isolated_defaults();
    // The hash seed is read as unsigned, so 4294967295 keeps its value when widened to 64 bits
    // instead of becoming -1.
    for (int i = 0; i < INT_COUNT; i++)
        run.ints[i] = i == HASH_SEED ? (int64_t)read_at<uint32_t>(config, LAYOUT.ints[i])
                                     : (int64_t)read_at<int32_t>(config, LAYOUT.ints[i]);
    for (int i = 0; i < STR_COUNT; i++) {
        const wchar_t *text = read_at<const wchar_t *>(config, LAYOUT.strs[i]);
        // An unknown pointer is never read through. The field is named in `invalid` and keeps its
        // default, unset.
        if (text != nullptr && !is_allocated(text, -1)) {
            invalid->push_back(STR_FIELDS[i]);
            continue;
        }
        run.str_set[i] = text != nullptr;
        run.strs[i] = wide_to_wtf8(text);
    }
    for (int i = 0; i < LIST_COUNT; i++) {
        PyWideStringList list = read_at<PyWideStringList>(config, LAYOUT.lists[i]);
        // An untouched list has no memory and so no entry to look up. For any other list the
        // length must equal the recorded count, which also bounds the loop below.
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
    auto is_invalid = [&invalid](const char *name) {
        for (const std::string &entry : invalid)
            if (entry == name)
                return true;
        return false;
    };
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
        trace(std::string("config ") + LIST_FIELDS[i] + ".count=" + std::to_string(run.lists[i].size()));
        // An argv of "a" and "b" is traced as "config argv.count=2", "config argv[0]=a" and
        // "config argv[1]=b".
        for (size_t k = 0; k < run.lists[i].size(); k++)
            trace(std::string("config ") + LIST_FIELDS[i] + "[" + std::to_string(k) + "]=" + run.lists[i][k]);
    }
}

void start_interpreter(const RunConfig &run)
{
    State &s = state();
    s.config = run;
    s.initialized = true;
    // Must come before module_named("sys"), or the entries set below would go into a module of the
    // earlier run and be dropped with it.
    s.modules.clear();
    s.err_type = s.err_value = s.err_traceback = nullptr;
    PyObject *sys = module_named("sys");
    sys->dict->entries["argv"] = new_list(run.lists[0]);
    sys->dict->entries["warnoptions"] = new_list(run.lists[2]);
    sys->dict->entries["path"] = new_list(run.lists[MODULE_SEARCH_PATHS]);
    PyObject *modules = new_object(Kind::Dict);
    sys->dict->entries["modules"] = modules;
    module_named("__main__");
}

// ---------------------------------------------------------------------------
// The script language

} // namespace standin
