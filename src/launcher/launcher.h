// The launch context shared by every subsystem, the process roles, and the
// launch sequence.
#ifndef VDL_LAUNCHER_H
#define VDL_LAUNCHER_H

#include <windows.h>
#include <stdint.h>

#include "launcher/messages.h"
#include "platform/platform.h"

struct ARCHIVE;
struct SPLASH_CONTEXT;
struct DYLIB_PYTHON;
struct HOME_LEDGER;

// Role of this process in its chain of launcher processes.
enum {
    ROLE_ONEFILE_PARENT = 0,
    ROLE_APPLICATION = 1,
    ROLE_APPLICATION_SUBPROCESS = 2,
};

// Parent level read from _VDL_PARENT_PROCESS_LEVEL; unset reads as PARENT_LEVEL_NONE.
enum {
    PARENT_LEVEL_NONE = -2,
    PARENT_LEVEL_ONEFILE_PARENT = 0,
    PARENT_LEVEL_APPLICATION = 1,
};

// Which directory a one-file parent's home is: volume and file index.
struct TEMP_HOME_IDENTITY {
    DWORD volume;
    uint64_t index;
};

// All launcher state: one static, zero-initialised instance per process.
struct LAUNCHER_CONTEXT {
    int32_t argc;
    wchar_t **argv;
    char executable_path[VDL_PATH_MAX];
    char archive_path[VDL_PATH_MAX];
    ARCHIVE *archive;
    uint8_t has_splash;
    uint8_t splash_suppressed;
    uint8_t token_elevated;
    uint8_t verify_parent;
    SPLASH_CONTEXT *splash;
    uint8_t extraction_needed;
    uint8_t process_role;
    int8_t parent_level;
    char application_home[VDL_PATH_MAX];
    DYLIB_PYTHON *python_library;
    uint8_t strict_unpack;
    SECURITY_ATTRIBUTES *home_security;
    PROCESS_INFORMATION child_process;
    HWND hidden_window;
    uint8_t console_close_requested;
    uint8_t session_ending;
    const char *runtime_tmpdir;
    const char *contents_directory;
    uint8_t traceback_disabled;
    uint8_t python_gil_disabled;
    // Links and requirement files written into a one-file home so far.
    HOME_LEDGER *home_ledger;
    // The one-file parent's hold on its home (null when not held) and what
    // the home is, from its creation to its removal.
    HANDLE home_handle;
    TEMP_HOME_IDENTITY home_identity;
    uint8_t home_replaced; // found renamed or replaced by a link: left alone
    // The one-file parent's word to a child made before the home was whole
    // (home_ready.cpp): the events it sets when the home is whole or the pass
    // has failed, and the handle to itself that the child inherits (closed
    // once the child is made).
    HANDLE home_ready_event;
    HANDLE home_ready_abandoned;
    HANDLE home_ready_parent;
};

// The launch sequence; its result is the process exit code.
int launcher_main(LAUNCHER_CONTEXT *context);

// The executable's own path (UTF-8, VDL_PATH_MAX bytes), through a symbolic
// link to its target; -1 after a message.
int executable_path_resolve(char *output);

// Flags read from the environment: "VANDREL_SUPPRESS_SPLASH_SCREEN" exactly
// "1" suppresses the splash screen; "VANDREL_STRICT_UNPACK_MODE" set to
// anything but "0" makes unpacking strict. Unset leaves the flag alone.
void read_splash_suppression(LAUNCHER_CONTEXT *context);
void read_strict_unpack_mode(LAUNCHER_CONTEXT *context);

#endif
