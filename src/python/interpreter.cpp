// Pre-initializing, configuring and starting the embedded interpreter.
#include <stdio.h>
#include <string.h>

#include "launcher/launcher.h"
#include "python/python_internal.h"

// Starts the embedded interpreter in a fixed order: parse the run-time options, pre-initialize,
// configure, initialize. Pre-initialization is shared; `has_init_config` then picks either the
// PyInitConfig handle or the PyConfig structure. Both routes apply the same five groups of
// settings in the same order, and python_start_interpreter owns the parsed options throughout.
static void preconfig_set(PyPreConfig *preconfig, size_t offset, int32_t value)
{
    // The field is reached by byte offset instead of by name; memcpy writes exactly four bytes
    // whatever the address's alignment.
    memcpy((char *)preconfig + offset, &value, sizeof(value));
}

int python_preinitialize(const RUNTIME_OPTIONS *options, const LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyPreConfig preconfig;
    memset(&preconfig, 0, sizeof(preconfig));
    library->PyPreConfig_InitIsolatedConfig(&preconfig);
    // These values must follow PyPreConfig_InitIsolatedConfig, which would overwrite them. UTF-8
    // mode belongs here because it governs how Python decodes text from pre-initialization on.
    preconfig_set(&preconfig, PYPRECONFIG_UTF8_MODE_OFFSET, options->utf8_mode);
    preconfig_set(&preconfig, PYPRECONFIG_DEV_MODE_OFFSET, options->dev_mode);
    preconfig_set(&preconfig, PYPRECONFIG_CONFIGURE_LOCALE_OFFSET, 1);
    PyStatus status = library->Py_PreInitialize(&preconfig);
    return library->PyStatus_Exception(status) ? -1 : 0;
}

// Each step of building a configuration, with the message shown when it fails.
static int step(int result, const char *failure)
{
    // A setter may already have shown a more precise message; this one names the step. Printing
    // through "%s" keeps a percent sign in the text from being read as a format.
    if (result < 0)
        show_error("%s", failure);
    return result;
}

// With unbuffered streams asked for, what the launcher wrote so far goes out
// before Python takes the streams over.
static void flush_if_unbuffered(const RUNTIME_OPTIONS *options)
{
    if (options->unbuffered == 1) {
        fflush(stdout);
        fflush(stderr);
    }
}

// Newer interface: configure and start; the handle is freed on every path.
static int start_with_init_config(LAUNCHER_CONTEXT *context, const RUNTIME_OPTIONS *options)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyInitConfig *config = library->PyInitConfig_Create();
    if (config == NULL) {
        show_error("Failed to allocate PyInitConfig structure!\n");
        return -1;
    }
    int result = -1;
    // The && chain stops at the first failing step, so the later setters and the start are skipped
    // and `result` stays -1.
    if (step(initconfig_set_program_name(config, context), "Failed to set program name!\n") == 0 &&
        step(initconfig_set_home(config, context), "Failed to set python home path!\n") == 0 &&
        step(initconfig_set_module_search_paths(config, context), "Failed to set module search paths!\n") == 0 &&
        step(initconfig_set_argv(config, context), "Failed to set sys.argv!\n") == 0 &&
        step(initconfig_set_runtime_options(config, context, options), "Failed to set run-time options!\n") == 0) {
        flush_if_unbuffered(options);
        if (library->Py_InitializeFromInitConfig(config) < 0) {
            // The error text is read through the handle, so this has to happen before
            // PyInitConfig_Free below.
            show_error("Failed to start embedded python interpreter: %s\n", initconfig_error_text(library, config));
        } else {
            result = 0;
        }
    }
    library->PyInitConfig_Free(config);
    return result;
}

// Older interface: configure and start; a failed start ends the process.
static int start_with_pyconfig(LAUNCHER_CONTEXT *context, const RUNTIME_OPTIONS *options)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyConfig *config = pyconfig_alloc(context);
    if (config == NULL) {
        show_error("Failed to allocate PyConfig structure! Unsupported python version?\n");
        return -1;
    }
    // The defaults go in first; after the setters, this call would wipe their values.
    library->PyConfig_InitIsolatedConfig(config);
    int result = -1;
    if (step(pyconfig_set_program_name(config, context), "Failed to set program name!\n") == 0 &&
        step(pyconfig_set_home(config, context), "Failed to set python home path!\n") == 0 &&
        step(pyconfig_set_module_search_paths(config, context), "Failed to set module search paths!\n") == 0 &&
        step(pyconfig_set_argv(config, context), "Failed to set sys.argv!\n") == 0 &&
        step(pyconfig_set_runtime_options(config, context, options), "Failed to set run-time options!\n") == 0) {
        flush_if_unbuffered(options);
        PyStatus status = library->Py_InitializeFromConfig(config);
        if (library->PyStatus_Exception(status)) {
            show_error("Failed to start embedded python interpreter!\n");
            // Python prints its error and exits with the status's code; no
            // system error box on the way out.
            SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
            // This call does not return, so pyconfig_free and the caller's runtime_options_free
            // are not reached after a failed start.
            library->Py_ExitStatusException(status);
        } else {
            result = 0;
        }
    }
    // Also runs after a successful start: Python has taken its own copy of the configuration by
    // then.
    pyconfig_free(config, library);
    return result;
}

int python_start_interpreter(LAUNCHER_CONTEXT *context)
{
    RUNTIME_OPTIONS *options = runtime_options_parse(context);
    if (options == NULL) {
        show_error("Failed to parse run-time options!\n");
        return -1;
    }
    int result = -1;
    // Has to come before both routes, since Python settles its text encoding here and the
    // configuration strings are decoded with it.
    if (python_preinitialize(options, context) < 0) {
        show_error("Failed to pre-initialize embedded python interpreter!\n");
    } else if (context->python_library->has_init_config) {
        result = start_with_init_config(context, options);
    } else {
        result = start_with_pyconfig(context, options);
    }
    runtime_options_free(options);
    return result;
}
