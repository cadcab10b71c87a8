// Runs a Windows program (typically a copy of vandrelw.exe) with a given
// command line and environment, answers the dialogs it shows, and collects its
// exit code, standard output, standard error and the dialogs.
#ifndef VDL_TESTS_LAUNCH_H
#define VDL_TESTS_LAUNCH_H

#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_watcher.h"

// How the program gets its standard handles.
enum LAUNCH_STDIO {
    LAUNCH_STDIO_FILES,     // explicitly, output and error to temporary files (collected)
    LAUNCH_STDIO_PIPES,     // explicitly, output and error to pipes (collected)
    LAUNCH_STDIO_NONE,      // none at all, as a desktop shell starts a windowed program
    LAUNCH_STDIO_INHERITED, // not passed: inherited from the test's own, which are set to
                            // temporary files for the call, as a console program does (collected)
};

struct LAUNCH_OPTIONS {
    std::string executable;                                    // UTF-8 path
    std::vector<std::string> arguments;                        // UTF-8, quoted as the C run-time splits them
    std::vector<std::pair<std::string, std::string>> set_env;  // added to (or replacing in) the test's environment
    std::vector<std::string> unset_env;                        // removed from it
    std::string working_directory;                             // empty: the test's own
    DWORD timeout_ms = 60000;                                  // then the process is terminated
    DIALOG_ANSWER answer = DIALOG_ANSWER_OK;                   // how each dialog is answered
    std::string screenshot_prefix;                             // when set, each dialog is saved as <prefix>-<n>.bmp
    LAUNCH_STDIO stdio = LAUNCH_STDIO_FILES;
    // Called with the program's process id at every look while it runs (about
    // every 20 ms), so that a test can act on the running program.
    std::function<void(DWORD pid)> while_running;
};

struct LAUNCH_RESULT {
    bool started = false;
    DWORD start_error = 0; // GetLastError() when CreateProcessW failed
    bool timed_out = false;
    DWORD pid = 0;
    DWORD exit_code = 0;
    std::string stdout_text;
    std::string stderr_text;
    std::vector<DIALOG_INFO> dialogs; // in the order they appeared
    std::vector<std::string> screenshots; // files written for screenshot_prefix
    std::string hang_report;              // when timed out: what its threads (and its child's) were doing
    // Processes it started that were still there when it ended (they are
    // ended then), or -1 when that could not be told.
    int processes_left = -1;
};

LAUNCH_RESULT launch_run(const LAUNCH_OPTIONS &options);

// Every dialog as "[caption] text", one a line, and the hang report of a
// program that did not end in time: for test failure messages.
std::string launch_dialog_summary(const LAUNCH_RESULT &result);

// Output split into lines, whether they end in CR LF or LF.
std::vector<std::string> launch_output_lines(const std::string &text);

// The first process whose parent is `parent`, or 0.
DWORD launch_child_of(DWORD parent);

// The command line the C run-time splits back into `arguments`.
std::wstring launch_command_line(const std::string &executable, const std::vector<std::string> &arguments);

#endif
