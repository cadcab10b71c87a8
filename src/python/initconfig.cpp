// Configuration through the PyInitConfig handle: keys named by text, UTF-8 values.
#include <stdio.h>
#include <stdlib.h>

#include "launcher/launcher.h"
#include "python/python_internal.h"

// Fills a PyInitConfig handle with the program name, home, module search paths, arguments and
// run-time options, calling Python through the function pointers in DYLIB_PYTHON. The setters
// return 0 or -1 and leave the handle to their caller. When the library rejects a value, its own
// error text is shown, which has to be fetched while the handle still exists. Strings are handed
// over as UTF-8, so the wide arguments are converted first.
const char *initconfig_error_text(const DYLIB_PYTHON *library, PyInitConfig *config)
{
    const char *error = NULL;
    library->PyInitConfig_GetError(config, &error);
    return error != NULL ? error : "(no error text available)";
}

// Shows `fmt` with the library's error text for the failed call.
static int initconfig_report(const DYLIB_PYTHON *library, PyInitConfig *config, const char *fmt)
{
    // `fmt` is used as the format with the error text as its one argument, so it needs exactly one
    // %s.
    show_error(fmt, initconfig_error_text(library, config));
    return -1;
}

int initconfig_set_program_name(PyInitConfig *config, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    if (library->PyInitConfig_SetStr(config, "program_name", context->executable_path) < 0)
        return initconfig_report(library, config, "Failed to set program name: %s\n");
    return 0;
}

int initconfig_set_home(PyInitConfig *config, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    if (library->PyInitConfig_SetStr(config, "home", context->application_home) < 0)
        return initconfig_report(library, config, "Failed to set python home path: %s\n");
    return 0;
}

int initconfig_set_module_search_paths(PyInitConfig *config, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    char home[VDL_PATH_MAX];
    // snprintf returns the length it wanted to write, so 4096 or more means the copy was cut
    // short.
    if (snprintf(home, VDL_PATH_MAX, "%s", context->application_home) >= VDL_PATH_MAX) {
        show_error("Failed to copy path to application home directory - path is too long!\n");
        return -1;
    }
    char base_library[VDL_PATH_MAX];
    char lib_dynload[VDL_PATH_MAX];
    int too_long = python_compose_search_paths(home, library->version, base_library, lib_dynload);
    if (too_long == 1) {
        show_error("Failed to construct path to base_library.zip - path is too long!\n");
        return -1;
    }
    if (too_long == 2) {
        show_error("Failed to construct path to lib-dynload directory - path is too long!\n");
        return -1;
    }
    // Python searches the entries in this order, so a module in base_library comes before one of
    // the same name in home. The buffers belong to this stack frame; the library keeps its own
    // copies.
    char *paths[3] = {base_library, lib_dynload, home};
    if (library->PyInitConfig_SetStrList(config, "module_search_paths", 3, paths) < 0)
        return initconfig_report(library, config, "Failed to set module search paths: %s\n");
    return 0;
}

static void free_strings(char **strings, int count)
{
    // Entries not yet filled are null from calloc, and free accepts null, so a half-built list can
    // be released with the full count.
    for (int i = 0; i < count; i++)
        free(strings[i]);
    free(strings);
}

int initconfig_set_argv(PyInitConfig *config, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    int count = context->argc;
    // The extra entry keeps the allocation non-empty when argc is 0 and leaves a null after the
    // last argument.
    char **arguments = (char **)calloc((size_t)count + 1, sizeof(char *));
    if (arguments == NULL)
        return -1;
    for (int i = 0; i < count; i++) {
        arguments[i] = wide_to_utf8(context->argv[i], NULL, 0);
        if (arguments[i] == NULL) {
            free_strings(arguments, count);
            return -1;
        }
    }
    int result = 0;
    if (library->PyInitConfig_SetStrList(config, "argv", (size_t)count, arguments) < 0)
        result = initconfig_report(library, config, "Failed to set sys.argv: %s\n");
    free_strings(arguments, count);
    return result;
}

// One integer setting; `failure` is a format for initconfig_report and must hold its %s.
struct INITCONFIG_INT {
    const char *key;
    int64_t value;
    const char *failure;
};

int initconfig_set_runtime_options(PyInitConfig *config, const LAUNCHER_CONTEXT *context,
                                   const RUNTIME_OPTIONS *options)
{
    const DYLIB_PYTHON *library = context->python_library;
    // Entries that do not read `options` are fixed for every run: no site import, no bytecode
    // files written, C streams left unconfigured, signal handlers installed. `buffered_stdio` is
    // the reverse of `unbuffered`: 0 becomes 1, and 1 becomes 0.
    const INITCONFIG_INT values[] = {
        {"site_import", 0, "Failed to set 'site_import': %s\n"},
        {"write_bytecode", 0, "Failed to set 'write_bytecode': %s\n"},
        {"configure_c_stdio", 0, "Failed to set 'configure_c_stdio': %s\n"},
        {"optimization_level", options->optimize, "Failed to set 'optimization_level': %s\n"},
        {"buffered_stdio", options->unbuffered == 0 ? 1 : 0, "Failed to set 'buffered_stdio': %s\n"},
        {"verbose", options->verbose, "Failed to set 'verbose': %s\n"},
        {"use_hash_seed", options->use_hash_seed, "Failed to set 'use_hash_seed': %s\n"},
        {"hash_seed", (int64_t)options->hash_seed, "Failed to set 'hash_seed': %s\n"}, // never negative
        {"dev_mode", options->dev_mode, "Failed to set 'dev_mode': %s\n"},
        {"install_signal_handlers", 1, "Failed to set 'install_signal_handlers': %s\n"},
    };
    // The first refused value ends the setup with the earlier ones already in the handle, so after
    // -1 the caller should free it without starting Python.
    for (const INITCONFIG_INT &value : values) {
        if (library->PyInitConfig_SetInt(config, value.key, value.value) < 0)
            return initconfig_report(library, config, value.failure);
    }
    if (library->PyInitConfig_SetStrList(config, "warnoptions", (size_t)options->warn_option_count,
                                         options->warn_options) < 0)
        return initconfig_report(library, config, "Failed to set 'warnoptions': %s\n");
    if (library->PyInitConfig_SetStrList(config, "xoptions", (size_t)options->x_option_count, options->x_options) < 0)
        return initconfig_report(library, config, "Failed to set 'xoptions': %s\n");
    return 0;
}
