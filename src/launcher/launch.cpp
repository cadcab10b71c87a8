// The launch sequence.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "home/home.h"
#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "onefile/onefile.h"
#include "python/python.h"
#include "splash/splash.h"

static int read_token_elevation(LAUNCHER_CONTEXT *context)
{
    static const wchar_t failure[] =
        L"Security validation failure: could not obtain token information for current process!\n";
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        show_win32_error(L"OpenProcessToken", GetLastError(), failure);
        return -1;
    }
    TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenElevationType, &elevation, sizeof(elevation), &size)) {
        show_win32_error(L"GetTokenInformation", GetLastError(), failure);
        CloseHandle(token);
        return -1;
    }
    CloseHandle(token);
    context->token_elevated = elevation == TokenElevationTypeFull;
    return 0;
}

// True when the executable's last bytes are the side-load signature.
static bool executable_has_sideload_signature(const char *executable_path)
{
    FILE *file = file_open_utf8(executable_path, "rb");
    if (file == NULL)
        return false;
    unsigned char signature[COOKIE_MAGIC_LENGTH];
    archive_sideload_signature(signature);
    uint64_t position = file_find_magic(file, signature, sizeof(signature));
    fclose(file);
    return position != 0;
}

// Opens the archive appended to the executable, or the side-loaded .pkg beside it.
static int open_application_archive(LAUNCHER_CONTEXT *context)
{
    context->archive = archive_open(context->executable_path);
    if (context->archive != NULL) {
        strcpy(context->archive_path, context->executable_path);
        return 0;
    }
    if (!executable_has_sideload_signature(context->executable_path)) {
        show_error("Could not load Vandrel's embedded PKG archive from the executable (%s)\n",
                   context->executable_path);
        return -1;
    }
    // app.exe reads app.pkg
    strcpy(context->archive_path, context->executable_path);
    size_t length = strlen(context->archive_path);
    if (length >= 3)
        memcpy(context->archive_path + length - 3, "pkg", 3);
    context->archive = archive_open(context->archive_path);
    if (context->archive == NULL) {
        show_error("Could not side-load Vandrel's PKG archive from external file (%s)\n", context->archive_path);
        return -1;
    }
    return 0;
}

// True when `value` is set and reads exactly `expected`.
static bool env_equals(const char *name, const char *expected, bool *present)
{
    char *value = env_get(name);
    *present = value != NULL;
    bool equal = value != NULL && strcmp(value, expected) == 0;
    free(value);
    return equal;
}

void read_splash_suppression(LAUNCHER_CONTEXT *context)
{
    bool present = false;
    bool suppressed = env_equals("VANDREL_SUPPRESS_SPLASH_SCREEN", "1", &present);
    if (present)
        context->splash_suppressed = suppressed;
}

void read_strict_unpack_mode(LAUNCHER_CONTEXT *context)
{
    bool present = false;
    bool not_strict = env_equals("VANDREL_STRICT_UNPACK_MODE", "0", &present);
    if (present)
        context->strict_unpack = !not_strict;
}

// Forgets an inherited parent/child protocol when asked to, or when the
// environment belongs to another application's chain.
static void apply_environment_reset(const LAUNCHER_CONTEXT *context)
{
    bool reset_present = false;
    bool reset = env_equals("VANDREL_RESET_ENVIRONMENT", "1", &reset_present);
    if (reset_present)
        env_unset("VANDREL_RESET_ENVIRONMENT");
    bool archive_present = false;
    bool same_archive = env_equals("_VDL_ARCHIVE_FILE", context->archive_path, &archive_present);
    if (reset || !same_archive) {
        env_set("_VDL_ARCHIVE_FILE", context->archive_path);
        env_unset("_VDL_APPLICATION_HOME_DIR");
        env_unset("_VDL_PARENT_PROCESS_LEVEL");
        env_unset("_VDL_SPLASH_IPC");
        env_unset("_VDL_HOME_READY");
    }
}

// Reads _VDL_PARENT_PROCESS_LEVEL as strtol with base 0 would, the whole
// value being the number.
static int read_parent_level(long *level)
{
    char *value = env_get("_VDL_PARENT_PROCESS_LEVEL");
    if (value == NULL) {
        *level = PARENT_LEVEL_NONE;
        return 0;
    }
    char *end = NULL;
    errno = 0;
    *level = strtol(value, &end, 0);
    if (end == value || *end != '\0' || errno == ERANGE) {
        show_error("Invalid value in _VDL_PARENT_PROCESS_LEVEL: %s\n", value);
        free(value);
        return -1;
    }
    free(value);
    return 0;
}

static int set_parent_level_variable(int level)
{
    char text[8];
    snprintf(text, sizeof(text), "%d", level);
    if (env_set("_VDL_PARENT_PROCESS_LEVEL", text) < 0) {
        show_error("Failed to set _VDL_PARENT_PROCESS_LEVEL environment variable!\n");
        return -1;
    }
    return 0;
}

static int decide_process_role(LAUNCHER_CONTEXT *context)
{
    long level = 0;
    if (read_parent_level(&level) < 0)
        return -1;
    switch (level) {
    case PARENT_LEVEL_NONE:
        context->parent_level = PARENT_LEVEL_NONE;
        context->process_role = context->extraction_needed ? ROLE_ONEFILE_PARENT : ROLE_APPLICATION;
        return set_parent_level_variable(context->process_role);
    case PARENT_LEVEL_ONEFILE_PARENT:
        context->parent_level = PARENT_LEVEL_ONEFILE_PARENT;
        context->process_role = ROLE_APPLICATION;
        return set_parent_level_variable(ROLE_APPLICATION);
    case PARENT_LEVEL_APPLICATION:
        context->parent_level = PARENT_LEVEL_APPLICATION;
        context->process_role = ROLE_APPLICATION_SUBPROCESS;
        return 0;
    default:
        show_error("Invalid parent process level: %d\n", (int)level);
        return -1;
    }
}

static bool option_is(const char *name, const char *option)
{
    return strncmp(name, option, strlen(option)) == 0;
}

// The launcher's own "vdl-" option entries; values start one separator
// character after the option's name.
static void apply_launcher_options(LAUNCHER_CONTEXT *context)
{
    const ARCHIVE *archive = context->archive;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code != TOC_CODE_OPTION)
            continue;
        const char *name = entry->name;
        if (option_is(name, "vdl-python-flag")) {
            // The flag's text begins one character after the prefix, if there is one.
            const char *flag = name + strlen("vdl-python-flag");
            if (*flag != '\0' && strncmp(flag + 1, "Py_GIL_DISABLED", 15) == 0)
                context->python_gil_disabled = 1;
            continue;
        }
        if (option_is(name, "vdl-runtime-tmpdir") && name[strlen("vdl-runtime-tmpdir")] != '\0')
            context->runtime_tmpdir = name + strlen("vdl-runtime-tmpdir") + 1;
        if (option_is(name, "vdl-contents-directory") && name[strlen("vdl-contents-directory")] != '\0')
            context->contents_directory = name + strlen("vdl-contents-directory") + 1;
        if (option_is(name, "vdl-disable-windowed-traceback"))
            context->traceback_disabled = 1;
        else if (option_is(name, "vdl-enable-onefile-parent-verification"))
            context->verify_parent = 1;
    }
}

// The home of a one-directory build: the executable's directory, or the
// contents directory below it.
static int settle_onedir_home(LAUNCHER_CONTEXT *context)
{
    char directory[VDL_PATH_MAX];
    if (!path_dirname(directory, context->executable_path)) {
        show_error("Path exceeds VDL_PATH_MAX limit.\n");
        return -1;
    }
    if (context->contents_directory == NULL) {
        strcpy(context->application_home, directory);
        return 0;
    }
    if (path_join(context->application_home, directory, context->contents_directory) == NULL) {
        show_error("Path exceeds VDL_PATH_MAX limit.\n");
        return -1;
    }
    return 0;
}

// The one-file parent's home: a new temporary directory that only the current
// user may access, exported to the child.
static int create_temporary_home(LAUNCHER_CONTEXT *context)
{
    context->home_security = temp_home_security_descriptor();
    if (context->home_security == NULL) {
        show_error("Failed to initialize security descriptor for temporary directory!\n");
        return -1;
    }
    if (temp_home_create(context) < 0) {
        show_error("Could not create temporary directory!\n");
        return -1;
    }
    trace_step("home created");
    if (env_set("_VDL_APPLICATION_HOME_DIR", context->application_home) < 0) {
        show_error("Failed to set application home directory via environment variable!\n");
        return -1;
    }
    return 0;
}

// The home of a one-file child or sub-process: the parent's, named by the
// environment and checked before anything is loaded from it.
static int take_inherited_home(LAUNCHER_CONTEXT *context)
{
    char *home = env_get("_VDL_APPLICATION_HOME_DIR");
    if (home == NULL) {
        show_error("_VDL_APPLICATION_HOME_DIR environment variable is not defined!\n");
        return -1;
    }
    size_t length = strlen(home);
    if (length >= VDL_PATH_MAX) {
        free(home);
        show_error("Path exceeds VDL_PATH_MAX limit.\n");
        return -1;
    }
    memcpy(context->application_home, home, length + 1);
    free(home);
    uint32_t parent_pid = 0;
    if (!parent_verify_home_name(context, &parent_pid))
        return -1;
    if (context->token_elevated || context->verify_parent) {
        bool subprocess = context->process_role == ROLE_APPLICATION_SUBPROCESS;
        if (!parent_verify_process_tree(context, parent_pid, subprocess) ||
            !parent_verify_executable(context, parent_pid))
            return -1;
    }
    return 0;
}

static int settle_application_home(LAUNCHER_CONTEXT *context)
{
    if (!context->extraction_needed)
        return settle_onedir_home(context);
    if (context->process_role == ROLE_ONEFILE_PARENT)
        return create_temporary_home(context);
    return take_inherited_home(context);
}

// Libraries that the one-file parent loads from its home later (the splash
// screen's) find the system's C++ run-time libraries already loaded: no copy
// in the home is loaded, and none is held open there by the parent. They come
// from the system folder only: a one-file executable often sits in a folder
// that others can write to (Downloads), and a library dropped there under
// one of these names must not run. Where the system has none, nothing is
// loaded here and the home's own copies serve later loads.
static void load_runtime_libraries_from_system(void)
{
    SetDllDirectoryW(NULL);
    LoadLibraryExW(L"VCRUNTIME140.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    LoadLibraryExW(L"VCRUNTIME140_1.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

static int set_dll_directory(const LAUNCHER_CONTEXT *context)
{
    wchar_t home_w[VDL_PATH_MAX];
    if (utf8_to_wide(context->application_home, home_w, VDL_PATH_MAX) == NULL) {
        show_error("Failed to convert DLL search path!\n");
        return -1;
    }
    SetDllDirectoryW(home_w);
    return 0;
}

// Shows the splash screen in the process that owns it: the application
// process of a one-directory build, or the parent of a one-file build. Every
// failure is one warning, after which the launch goes on without it.
static void splash_screen_start(LAUNCHER_CONTEXT *context)
{
    context->splash = splash_context_new();
    if (context->splash == NULL)
        return;
    const char *failure = NULL;
    bool requirements_extracted = false;
    if (splash_load_resources(context->splash, context) < 0) {
        failure = "Failed to load splash screen resources!\n";
    } else {
        requirements_extracted = context->extraction_needed != 0;
        if (requirements_extracted && home_extract_splash_requirements(context->splash, context) < 0)
            failure = "Failed to unpack splash screen dependencies from PKG archive!\n";
        else if (splash_load_libraries(context->splash) < 0)
            failure = "Failed to load Tcl/Tk shared libraries for splash screen!\n";
        else if (splash_start(context->splash, context->executable_path) < 0)
            failure = "Failed to start splash screen!\n";
    }
    if (failure == NULL) {
        trace_step("splash up");
        return;
    }
    show_warning("%s", failure);
    splash_finalize(context->splash);
    // The requirement files this process wrote are its own: the extraction
    // pass still recognises and skips them (a stopped splash screen takes no
    // status text), instead of failing on them in strict unpack mode.
    if (!requirements_extracted)
        splash_context_free(&context->splash);
}

// True while a splash screen runs in this process.
static bool splash_screen_running(const LAUNCHER_CONTEXT *context)
{
    return splash_is_running(context->splash);
}

// Processes that must not show the splash screen tell the processes they start.
static void settle_splash_screen(LAUNCHER_CONTEXT *context)
{
    if (!context->has_splash)
        return;
    if (context->splash_suppressed || context->process_role == ROLE_APPLICATION_SUBPROCESS) {
        env_set("_VDL_SPLASH_IPC", "0");
        return;
    }
    bool shows_splash = context->extraction_needed ? context->process_role == ROLE_ONEFILE_PARENT
                                                   : context->process_role == ROLE_APPLICATION;
    if (shows_splash)
        splash_screen_start(context);
    // Otherwise this is a one-file child: its parent shows the splash screen.
}

// One round trip through the message queue, so that the system counts the
// process as started and stops showing the busy cursor.
static void message_queue_round_trip(void)
{
    MSG message;
    PostMessageW(NULL, WM_NULL, 0, 0);
    GetMessageW(&message, NULL, 0, 0);
}

static int run_in_process(LAUNCHER_CONTEXT *context)
{
    if (!splash_screen_running(context))
        message_queue_round_trip();
    int result = run_python_application(context);
    python_shutdown(context);
    splash_finalize(context->splash);
    splash_context_free(&context->splash);
    return result;
}

// While the workers write the last members: every file of the home exists,
// so the security attributes that made them can go, and the round trip
// through the message queue need not wait for the data.
static void onefile_parent_while_writing(LAUNCHER_CONTEXT *context)
{
    temp_home_security_free(&context->home_security);
    if (!splash_screen_running(context))
        message_queue_round_trip();
}

// The child is made before the pass and waits for the word that the home is
// whole (home_ready.cpp). Where that cannot be arranged, child_process_run
// makes it after the pass, with a message when it fails again.
static void make_waiting_child(LAUNCHER_CONTEXT *context)
{
    if (home_ready_offer(context) < 0)
        return;
    // Quietly: a failure is reported when the child is made again.
    bool made = child_process_create(context, false) == 0;
    home_ready_withdraw(context, made);
}

// Extracts the application, runs the child and removes the home; the child's
// exit code, or -1. A failed extraction pass removes what it wrote.
static int run_onefile_parent(LAUNCHER_CONTEXT *context)
{
    if (temp_home_check(context) < 0) {
        onefile_parent_end(context);
        return -1;
    }
    make_waiting_child(context);
    if (populate_home(context, onefile_parent_while_writing) < 0) {
        child_process_discard(context);
        onefile_parent_end(context);
        return -1;
    }
    home_ready_signal(context, true);
    int code = child_process_run(context);
    if (onefile_parent_end(context) < 0)
        return -1;
    return code;
}

int launcher_main(LAUNCHER_CONTEXT *context)
{
    setvbuf(stderr, NULL, _IONBF, 0);
    if (executable_path_resolve(context->executable_path) < 0)
        return -1;
    trace_open(context->executable_path);
    if (read_token_elevation(context) < 0)
        return -1;
    if (open_application_archive(context) < 0)
        return -1;
    context->extraction_needed = context->archive->needs_extraction;
    context->has_splash = context->archive->splash_entry != NULL;
    if (context->has_splash)
        read_splash_suppression(context);
    apply_environment_reset(context);
    if (decide_process_role(context) < 0)
        return -1;
    trace_set_role(context->process_role);
    apply_launcher_options(context);
    read_strict_unpack_mode(context);
    if (settle_application_home(context) < 0)
        return -1;
    if (context->extraction_needed && context->process_role == ROLE_APPLICATION && home_ready_wait() < 0)
        return -1;
    bool onefile_parent = context->extraction_needed && context->process_role == ROLE_ONEFILE_PARENT;
    if (onefile_parent)
        load_runtime_libraries_from_system();
    if (set_dll_directory(context) < 0)
        return -1;
    settle_splash_screen(context);
    if (onefile_parent)
        return run_onefile_parent(context);
    return run_in_process(context);
}
