// One-file mode: the protected temporary application home, the child process
// and its supervision, removal of the home, and verification of the parent.
//
// The one-file parent creates a directory "_JOV<pid in 8 hex digits><n>" that
// only the current user may access, extracts the application into it, starts
// its own executable again as the child that runs the application, waits for
// it and removes the directory. The child reads the parent's process id back
// from the directory's name to check that its parent is genuine.
#ifndef VDL_ONEFILE_H
#define VDL_ONEFILE_H

#include <windows.h>
#include <stddef.h>
#include <stdint.h>

struct LAUNCHER_CONTEXT;

// Temporary home.
#define TEMP_HOME_PREFIX_FORMAT L"_JOV%08x"
#define TEMP_HOME_PREFIX_LENGTH 12
#define TEMP_HOME_ATTEMPTS 5

SECURITY_ATTRIBUTES *temp_home_security_descriptor(void);
void temp_home_security_free(SECURITY_ATTRIBUTES **security);
int temp_home_create(LAUNCHER_CONTEXT *context);
wchar_t *runtime_tmpdir_resolve(const char *value);
wchar_t *token_sid_string(TOKEN_INFORMATION_CLASS information_class);
// A new name "<directory>\<prefix><n>" that does not exist yet: the directory
// TMP names when it exists, else `directory`; n from one process-wide counter
// whose first number is 2. Null when no free name was found. Caller frees.
wchar_t *temp_home_unique_name(const wchar_t *directory, const wchar_t *prefix);

// Child process supervision. child_process_create makes the child (0, or
// -1, after a message when asked); child_process_run makes one unless it was
// made before, and supervises it; child_process_discard ends a child that
// was made before the home was whole, when the extraction failed.
int child_process_create(LAUNCHER_CONTEXT *context, bool report_failure);
int child_process_run(LAUNCHER_CONTEXT *context);
void child_process_discard(LAUNCHER_CONTEXT *context);

// The word that the home is whole, for a child made while the parent still
// writes it (home_ready.cpp). The parent offers it before making the child
// (0, or -1 when it cannot: the child is then made after the pass), withdraws
// the offer once the child is made (keeping the events when there is such a
// child) and signals the pass's end: whole, or failed (the child then ends by
// itself). The child waits for it before it loads anything from the home: 0,
// or -1 when the pass failed or the parent ended first (no message: the
// parent has said what there is to say) or after a message.
int home_ready_offer(LAUNCHER_CONTEXT *context);
void home_ready_withdraw(LAUNCHER_CONTEXT *context, bool keep_events);
void home_ready_signal(LAUNCHER_CONTEXT *context, bool whole);
int home_ready_wait(void);
BOOL WINAPI console_ctrl_handler(DWORD event);
// The context the console control handler marks (the handler gets no argument).
void console_ctrl_handler_attach(LAUNCHER_CONTEXT *context);
LRESULT CALLBACK hidden_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#define HIDDEN_WINDOW_CLASS L"VandrelOnefileHiddenWindow"
#define HIDDEN_WINDOW_TITLE L"Vandrel Onefile Hidden Window"
#define HIDDEN_WINDOW_BLOCK_REASON L"Needs to remove its temporary files."

// The parent's hold on its home: taken when the home is created (false when
// the new directory is already not what was created), checked before each
// phase (false, with a message, when the path no longer names that directory
// or names a link), given up just before the empty home is removed.
int temp_home_hold(LAUNCHER_CONTEXT *context);
int temp_home_check(LAUNCHER_CONTEXT *context);
void temp_home_release(LAUNCHER_CONTEXT *context);

// Removal of the home.
#define TEMP_HOME_REPLACED (-2) // the home was replaced: nothing was removed
int temp_home_remove(const char *application_home);
int remove_directory_tree(const wchar_t *directory);
int remove_directory_contents(const wchar_t *directory);
int release_home_modules(const LAUNCHER_CONTEXT *context);
// The parent's own home, checked and held: 0, -1, or TEMP_HOME_REPLACED.
int temp_home_remove_held(LAUNCHER_CONTEXT *context);
int temp_home_remove_retry(LAUNCHER_CONTEXT *context);
// The one-file parent's end, after the child or after a failed extraction
// pass: stops the splash screen, removes the home (retrying), closes the
// archive. -1 when the home stays and unpacking is strict, else 0.
int onefile_parent_end(LAUNCHER_CONTEXT *context);
int endsession_cleanup(LAUNCHER_CONTEXT *context);
// True when `module_path` lies inside `home`: the home's path without regard
// to case, followed by a separator.
bool path_is_inside_home(const wchar_t *module_path, const wchar_t *home);

// Parent verification.
bool parent_verify_home_name(const LAUNCHER_CONTEXT *context, uint32_t *parent_pid);
// The process tree as a snapshot shows it.
struct PROCESS_LINK {
    uint32_t pid;
    uint32_t parent;
};
enum {
    PARENT_TREE_FOUND = 0,
    PARENT_TREE_DIFFERENT_PID = -1,
    PARENT_TREE_NOT_FOUND = -2,
    PARENT_TREE_TOO_DEEP = -3,
};
// Whether `expected` is the parent of process `self` (walk false) or an
// ancestor two or more generations up (walk true), at most 127 ancestors up.
int parent_tree_check(const PROCESS_LINK *links, size_t count, uint32_t self, uint32_t expected, bool walk);
bool parent_verify_process_tree(const LAUNCHER_CONTEXT *context, uint32_t expected, bool walk);
bool parent_verify_executable(const LAUNCHER_CONTEXT *context, uint32_t expected);

#endif
