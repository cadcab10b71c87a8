// Configuration through the PyConfig record (Python 3.8 to 3.13), whose layout
// differs between versions: the launcher writes its fields at known offsets.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/launcher.h"
#include "python/python_internal.h"

// Byte offsets of the fields the launcher sets, 64-bit Windows builds.
struct PYCONFIG_LAYOUT {
    // Holds major * 100 + minor, so Python 3.12 is 312, and is matched against the version in
    // DYLIB_PYTHON.
    int32_t version;
    // Part of the lookup key with the version: a free-threaded build is found through its own row,
    // even though the two 313 rows hold the same numbers.
    bool gil_disabled;
    // Total bytes to allocate for the record. The members after it are offsets inside those bytes.
    size_t size;
    size_t argv;
    size_t program_name;
    size_t xoptions;
    size_t warnoptions;
    size_t site_import;
    size_t optimization_level;
    size_t write_bytecode;
    size_t verbose;
    size_t configure_c_stdio;
    size_t buffered_stdio;
    size_t home;
    size_t module_search_paths_set;
    size_t module_search_paths;
};

// The same in every layout.
#define PYCONFIG_DEV_MODE 12
#define PYCONFIG_INSTALL_SIGNAL_HANDLERS 16
#define PYCONFIG_USE_HASH_SEED 20
// The seed is an unsigned long in PyConfig, which is four bytes on Windows, so the uint32_t option
// fills it exactly.
#define PYCONFIG_HASH_SEED 24

// Rows are filled by position, so the column order must follow the struct's members. The 312 row,
// for example, reads as 432 bytes in total, argv at 120, program_name at 272 and xoptions at 136.
static const PYCONFIG_LAYOUT layouts[] = {
    {308, false, 360, 88, 104, 112, 128, 144, 160, 168, 172, 184, 188, 240, 248, 256},
    {309, false, 392, 88, 104, 112, 128, 144, 160, 168, 172, 184, 188, 240, 248, 256},
    {310, false, 400, 104, 248, 120, 136, 152, 172, 180, 184, 196, 200, 264, 280, 288},
    {311, false, 432, 120, 272, 136, 152, 168, 188, 196, 200, 212, 216, 288, 304, 312},
    {312, false, 432, 120, 272, 136, 152, 168, 188, 196, 200, 212, 216, 288, 304, 312},
    {313, false, 456, 120, 280, 136, 152, 168, 188, 196, 200, 212, 216, 296, 312, 320},
    {313, true, 456, 120, 280, 136, 152, 168, 188, 196, 200, 212, 216, 296, 312, 320},
};

// Returns null for a version without a row. The setters below use the result unchecked, so they
// must be given a record that pyconfig_alloc returned for the same context.
static const PYCONFIG_LAYOUT *pyconfig_layout(const LAUNCHER_CONTEXT *context)
{
    for (const PYCONFIG_LAYOUT &layout : layouts) {
        if (layout.version == context->python_library->version &&
            layout.gil_disabled == (context->python_gil_disabled != 0))
            return &layout;
    }
    return NULL;
}

// Copies four bytes to a raw offset; memcpy avoids writing through a pointer cast to a type the
// memory was not declared with.
static void pyconfig_set_int(PyConfig *config, size_t offset, int32_t value)
{
    memcpy((char *)config + offset, &value, sizeof(value));
}

// The list structure is embedded in the record, so this is the address of its length and items
// pair, not a pointer read from the field.
static PyWideStringList *pyconfig_list(PyConfig *config, size_t offset)
{
    return (PyWideStringList *)((char *)config + offset);
}

// Null means an unknown version or no memory. The record is merely zeroed here, without Python's
// defaults, and is released with pyconfig_free.
PyConfig *pyconfig_alloc(const LAUNCHER_CONTEXT *context)
{
    const PYCONFIG_LAYOUT *layout = pyconfig_layout(context);
    return layout != NULL ? calloc(1, layout->size) : NULL;
}

void pyconfig_free(PyConfig *config, const DYLIB_PYTHON *library)
{
    if (config == NULL)
        return;
    // The strings and lists inside the record were allocated by the library, so it must release
    // them while the record still exists; the record itself came from calloc.
    library->PyConfig_Clear(config);
    free(config);
}

// Works for a string field at the given offset: the UTF-8 text is widened, and as
// PyConfig_SetString stores its own copy, the temporary is freed whatever the status says.
int pyconfig_set_string(PyConfig *config, size_t field_offset, const char *text, const DYLIB_PYTHON *library)
{
    wchar_t *wide = utf8_to_wide(text, NULL, 0);
    if (wide == NULL)
        return -1;
    PyStatus status = library->PyConfig_SetString(config, (wchar_t **)((char *)config + field_offset), wide);
    free(wide);
    return library->PyStatus_Exception(status) ? -1 : 0;
}

int pyconfig_set_program_name(PyConfig *config, const LAUNCHER_CONTEXT *context)
{
    return pyconfig_set_string(config, pyconfig_layout(context)->program_name, context->executable_path,
                               context->python_library);
}

int pyconfig_set_home(PyConfig *config, const LAUNCHER_CONTEXT *context)
{
    return pyconfig_set_string(config, pyconfig_layout(context)->home, context->application_home,
                               context->python_library);
}

// Sets three entries in lookup order. With home C:\app and version 312 they are
// C:\app\base_library.zip, C:\app\python3.12\lib-dynload and C:\app.
int pyconfig_set_module_search_paths(PyConfig *config, const LAUNCHER_CONTEXT *context)
{
    const PYCONFIG_LAYOUT *layout = pyconfig_layout(context);
    const DYLIB_PYTHON *library = context->python_library;
    char base_library[VDL_PATH_MAX];
    char lib_dynload[VDL_PATH_MAX];
    if (python_compose_search_paths(context->application_home, library->version, base_library, lib_dynload) != 0)
        return -1;

    // All three conversions are made before the test, so a failed one leaves null in its slot and
    // the loop at the end can free the whole array.
    wchar_t *paths[3] = {utf8_to_wide(base_library, NULL, 0), utf8_to_wide(lib_dynload, NULL, 0),
                         utf8_to_wide(context->application_home, NULL, 0)};
    int result = -1;
    if (paths[0] != NULL && paths[1] != NULL && paths[2] != NULL) {
        PyStatus status =
            library->PyConfig_SetWideStringList(config, pyconfig_list(config, layout->module_search_paths), 3, paths);
        // Without this flag Python would compute its own search path and ignore the list.
        pyconfig_set_int(config, layout->module_search_paths_set, 1);
        result = library->PyStatus_Exception(status) ? -1 : 0;
    }
    for (wchar_t *path : paths)
        free(path);
    return result;
}

int pyconfig_set_argv(PyConfig *config, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyStatus status = library->PyConfig_SetWideStringList(config, pyconfig_list(config, pyconfig_layout(context)->argv),
                                                          context->argc, context->argv);
    return library->PyStatus_Exception(status) ? -1 : 0;
}

int pyconfig_set_runtime_options(PyConfig *config, const LAUNCHER_CONTEXT *context, const RUNTIME_OPTIONS *options)
{
    const PYCONFIG_LAYOUT *layout = pyconfig_layout(context);
    const DYLIB_PYTHON *library = context->python_library;
    pyconfig_set_int(config, layout->configure_c_stdio, 1);
    // The site module is not imported at start, and with the next setting Python writes no .pyc
    // files.
    pyconfig_set_int(config, layout->site_import, 0);
    pyconfig_set_int(config, layout->write_bytecode, 0);
    pyconfig_set_int(config, layout->optimization_level, options->optimize);
    // The option and the field have opposite senses: unbuffered 0 gives buffered_stdio 1, and
    // unbuffered 1 gives 0.
    pyconfig_set_int(config, layout->buffered_stdio, options->unbuffered == 0 ? 1 : 0);
    pyconfig_set_int(config, layout->verbose, options->verbose);
    pyconfig_set_int(config, PYCONFIG_USE_HASH_SEED, options->use_hash_seed);
    // Copied apart from the signed helper because the seed is unsigned; 4294967295 keeps all its
    // bits.
    memcpy((char *)config + PYCONFIG_HASH_SEED, &options->hash_seed, sizeof(options->hash_seed));
    pyconfig_set_int(config, PYCONFIG_DEV_MODE, options->dev_mode);
    // With a count of zero the list in the record is left as it was.
    if (options->warn_option_count != 0) {
        PyStatus status = library->PyConfig_SetWideStringList(config, pyconfig_list(config, layout->warnoptions),
                                                              options->warn_option_count, options->warn_options_w);
        if (library->PyStatus_Exception(status))
            return -1;
    }
    if (options->x_option_count != 0) {
        PyStatus status = library->PyConfig_SetWideStringList(config, pyconfig_list(config, layout->xoptions),
                                                              options->x_option_count, options->x_options_w);
        if (library->PyStatus_Exception(status))
            return -1;
    }
    // An isolated configuration turns this off; with it on, Ctrl+C raises KeyboardInterrupt in the
    // application.
    pyconfig_set_int(config, PYCONFIG_INSTALL_SIGNAL_HANDLERS, 1);
    return 0;
}
