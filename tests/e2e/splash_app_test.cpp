// End-to-end tests of the splash screen in one-directory applications: real
// Tcl/Tk for Windows (built by scripts/tcltk-build) drawing a real window
// under Wine, and the stand-in Tcl/Tk of tests/standin for the Tcl 9 call
// forms and for libraries the splash screen cannot use.
#include <gtest/gtest.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "launch.h"
#include "process_report.h"
#include "splash_builder.h"
#include "standin_code.h"
#include "test_files.h"

#ifndef VDL_TCLTK_DIR
#define VDL_TCLTK_DIR ""
#endif

namespace {

// The refusal text a splash script's catch receives from "source". Tests compare it in full behind
// "refused: ", so a change of wording in the launcher has to be repeated here.
const char OUTSIDE[] = "attempted to source file outside of top-level application directory";

BYTES code(const std::vector<std::string> &statements)
{
    return bytes_of(standin_code(statements));
}

// A file that cannot be read gives the text "<absent>", so a log that was never written is told
// apart from an empty one. The suppression test counts on this to prove that no splash script ran.
std::string read_text(const std::string &path)
{
    BYTES bytes;
    return file_read_all(path, bytes) ? std::string(bytes.begin(), bytes.end()) : "<absent>";
}

// Copies files and, by recursion, subdirectories. The parent of `to` must exist, since only the
// last directory level is created here. The result is false if `from` cannot be searched or a copy
// fails.
bool copy_tree(const std::wstring &from, const std::wstring &to)
{
    // The result is ignored so that an existing target directory is accepted. If the directory
    // could not be made, the file copies into it fail and show that.
    CreateDirectoryW(to.c_str(), NULL);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // The &= does not short-circuit: after a failed copy the remaining entries are still
        // copied, and only the final result tells of the failure.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ok &= copy_tree(from + L"\\" + name, to + L"\\" + name);
        else
            ok &= CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), FALSE) != 0;
    } while (FindNextFileW(search, &data));
    FindClose(search);
    return ok;
}

// Polls `condition` every 50 ms for up to `timeout_ms`.
template <typename CONDITION>
bool wait_for(DWORD timeout_ms, CONDITION condition)
{
    // The condition is tested before the time limit, so it runs at least once and again at the
    // limit: with 100 ms it is tested at 0, 50 and 100. Only the sleeps are counted, so a slow
    // condition stretches the real waiting time.
    for (DWORD waited = 0;; waited += 50) {
        if (condition())
            return true;
        if (waited >= timeout_ms)
            return false;
        Sleep(50);
    }
}

// Tcl/Tk for Windows as archive entries: the three DLLs and the script
// libraries below "tcl8.6" and "tk8.6", without what a splash screen never
// needs (time zones, clock messages, Tk's demos and images).
void collect_tree(const std::wstring &from, const std::string &relative, std::vector<PKG_ENTRY_SPEC> *entries)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = test_utf8(data.cFileName);
        // The plain names are left out at any depth, but "msgs" only directly below "tcl8.6",
        // where `relative` is "tcl8.6\" and the sum is "tcl8.6\msgs". A "msgs" directory below
        // "tk8.6" is still collected.
        if (name == "." || name == ".." || name == "tzdata" || name == "demos" || name == "images" ||
            relative + name == "tcl8.6\\msgs")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // `relative` must keep its closing backslash at each level, because entry names are
            // made by plain joining: "tcl8.6\" and "init.tcl" give "tcl8.6\init.tcl".
            collect_tree(from + L"\\" + data.cFileName, relative + name + "\\", entries);
        } else {
            BYTES bytes;
            file_read_all(test_utf8(from) + "\\" + name, bytes);
            entries->push_back(pkg_entry('b', relative + name, bytes));
        }
    } while (FindNextFileW(search, &data));
    FindClose(search);
}

// The entries come in a fixed pattern, the three DLLs first, then the Tcl tree and the Tk tree as
// the directory search delivers them. The one-file test takes its expected order of status texts
// from this same list, so it needs no order of its own.
std::vector<PKG_ENTRY_SPEC> tcltk_entries()
{
    std::vector<PKG_ENTRY_SPEC> entries;
    std::wstring from = test_wide(VDL_TCLTK_DIR);
    for (const char *file : {"tcl86.dll", "tk86.dll", "zlib1.dll"}) {
        BYTES bytes;
        file_read_all(std::string(VDL_TCLTK_DIR) + "/bin/" + file, bytes);
        entries.push_back(pkg_entry('b', file, bytes, true));
    }
    collect_tree(from + L"/lib/tcl8.6", "tcl8.6\\", &entries);
    collect_tree(from + L"/lib/tk8.6", "tk8.6\\", &entries);
    return entries;
}

class SplashAppTest : public ::testing::Test {
protected:
    // The siblings matter: the trace file lies here, outside the home, and the "source" test puts
    // files here that the splash script must not reach.
    std::string dir;  // holds the application's directory and its siblings
    std::string home; // the application's directory (one-directory build)
    std::string exe;
    std::string trace_path;
    // launch_run() uses these options as a whole, whereas start() takes only the environment from
    // them and always runs `exe`. A test that changes options.executable therefore has to use
    // launch_run().
    LAUNCH_OPTIONS options;

    void SetUp() override
    {
        dir = test_temp_dir("splash");
        // A fatal failure in SetUp keeps googletest from running the test body, so no test works
        // with an empty or missing directory.
        ASSERT_FALSE(dir.empty());
        home = dir + "\\app";
        ASSERT_TRUE(CreateDirectoryW(test_wide(home).c_str(), NULL));
        exe = home + "\\app.exe";
        trace_path = dir + "\\trace.txt";
        options.executable = exe;
        options.timeout_ms = 60000;
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}};
        // Values inherited from the shell that runs the tests would change what the launcher does,
        // so these are removed. A test that wants one of them adds it to set_env; this list stays
        // as it is.
        options.unset_env = {"_VDL_PARENT_PROCESS_LEVEL", "_VDL_ARCHIVE_FILE",      "_VDL_APPLICATION_HOME_DIR",
                             "_VDL_SPLASH_IPC",           "VANDREL_RESET_ENVIRONMENT", "VANDREL_SUPPRESS_SPLASH_SCREEN",
                             "VANDREL_SPLASH_SCREEN_CENTER"};
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }

    // Real Tcl/Tk copied into the home, where its script libraries must lie
    // for "source"; false (after saying so) when it has not been built.
    bool install_real_tcltk()
    {
        std::string source = VDL_TCLTK_DIR;
        std::wstring from = test_wide(source), to = test_wide(home);
        // The check looks for one DLL as a sign of a finished build. The skip is only printed:
        // callers return at once, and googletest then counts the test as passed.
        if (source.empty() || GetFileAttributesW((from + L"/bin/tcl86.dll").c_str()) == INVALID_FILE_ATTRIBUTES) {
            printf("SKIPPED: Tcl/Tk for Windows is not built (scripts/tcltk-build)\n");
            return false;
        }
        bool copied = true;
        for (const wchar_t *file : {L"tcl86.dll", L"tk86.dll", L"zlib1.dll"})
            copied &= CopyFileW((from + L"/bin/" + file).c_str(), (to + L"\\" + file).c_str(), FALSE) != 0;
        copied &= copy_tree(from + L"/lib/tcl8.6", to + L"\\tcl8.6");
        copied &= copy_tree(from + L"/lib/tk8.6", to + L"\\tk8.6");
        // A failed copy, unlike a missing build, marks the test as failed. The false result then
        // makes the caller return before it launches an incomplete application.
        EXPECT_TRUE(copied);
        return copied;
    }

    // Leaves the library names and directories at the defaults of SPLASH_SPEC, which have to agree
    // with the names install_real_tcltk() copies into the home.
    static SPLASH_SPEC real_splash(const std::string &script)
    {
        SPLASH_SPEC spec; // names and directories of Tcl/Tk 8.6 in the home
        spec.script = script;
        // The scripts here use only the length of this data, never its content as a picture. The
        // 5000 returns as "shown 5000" in splash.log.
        spec.image = bytes_pattern(5000, 9);
        return spec;
    }

    // Writes the application anew, replacing the executable and DLL of an earlier call, so a test
    // may call it once per case when the previous process has ended. An ASSERT that fails in here
    // leaves only this method; the test goes on and fails further down.
    void install(const SPLASH_SPEC &splash, const std::vector<std::string> &statements)
    {
        PKG_SPEC spec;
        spec.entries = {pkg_entry('z', "modules.pyz", bytes_pattern(100, 3)),
                        pkg_entry('l', "splash", splash_resources_build(splash), true),
                        pkg_entry('s', "main", code(statements), true)};
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
        ASSERT_TRUE(CopyFileW(test_wide(standin_library("python312.dll")).c_str(),
                              test_wide(home + "\\python312.dll").c_str(), FALSE));
    }
    // Whatever variant is asked for, it is stored as tcl.dll and tk.dll, the names
    // standin_splash() puts into the resources. Cases can thus swap the libraries and leave the
    // resources alone.
    void install_standin_tcltk(const std::string &tcl, const std::string &tk)
    {
        ASSERT_TRUE(CopyFileW(test_wide(standin_library(tcl)).c_str(), test_wide(home + "\\tcl.dll").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(test_wide(standin_library(tk)).c_str(), test_wide(home + "\\tk.dll").c_str(), FALSE));
    }

    // Reads the trace file again on each call, so that wait_for() can poll it while the
    // application is still writing.
    std::vector<std::string> trace_texts(const std::string &prefix)
    {
        return standin_texts(standin_read_trace(trace_path), prefix);
    }
    // Compares whole texts, not beginnings. What the application traces with "trace app-start" is
    // found here as "script app-start".
    bool traced(const std::string &text)
    {
        for (const std::string &t : trace_texts(""))
            if (t == text)
                return true;
        return false;
    }

    // Starts the application without waiting for it; the test's environment
    // is the launcher's.
    PROCESS_INFORMATION start()
    {
        // The new process gets no environment block of its own and so inherits the test's. The
        // variables are therefore changed in the test process itself, removals first, so that a
        // name in both lists ends up set.
        for (const std::string &name : options.unset_env)
            SetEnvironmentVariableW(test_wide(name).c_str(), NULL);
        for (const auto &variable : options.set_env)
            SetEnvironmentVariableW(test_wide(variable.first).c_str(), test_wide(variable.second).c_str());
        std::wstring command = launch_command_line(exe, {});
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        EXPECT_TRUE(CreateProcessW(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process));
        // The child has its copy by now. The variables are removed again so that they do not leak
        // into later launches from this test process.
        for (const auto &variable : options.set_env)
            SetEnvironmentVariableW(test_wide(variable.first).c_str(), NULL);
        return process;
    }
    // Waits for the process's end; its exit code, or a failure mark after
    // ending it when it does not end in time.
    DWORD finish(PROCESS_INFORMATION &process, DWORD timeout_ms = 30000)
    {
        // Returned when the process had to be ended, so that a caller's comparison with exit code
        // 0 fails as well.
        DWORD code = 0xDEADBEEF;
        if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
            DIALOG_INFO dialog;
            // An open message box is a common reason for a process not to end; its text goes into
            // the failure message, since it is lost once the process is terminated.
            if (dialog_wait(process.dwProcessId, 0, &dialog))
                ADD_FAILURE() << "dialog: [" << dialog.caption << "] " << dialog.text;
            // The report has to be taken before TerminateProcess, while the threads it describes
            // still exist.
            std::string report = process_thread_report(process.dwProcessId);
            TerminateProcess(process.hProcess, 1);
            // Termination is not immediate, and the files of a running process stay locked.
            // Without this wait TearDown might be unable to delete the directory.
            WaitForSingleObject(process.hProcess, 5000);
            ADD_FAILURE() << "the application did not end:\n" << report;
        } else {
            GetExitCodeProcess(process.hProcess, &code);
        }
        // Both handles are closed on either path, so `process` must not be used after finish().
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return code;
    }
};


// A splash script that shows the image's size and the status text, and
// writes what it saw into splash.log in the application's directory.
const char SHOWING_SCRIPT[] = R"(
set log [open [file join [file dirname [info nameofexecutable]] splash.log] a]
puts $log "shown [string length $_image_data]"
close $log
wm title . "Vandrel splash"
label .image -text "image: [string length $_image_data] bytes"
label .status -textvariable status_text
pack .image .status -padx 40 -pady 10
set status_text "status: starting"
)";

TEST_F(SplashAppTest, RealSplashScreenIsUpWhileTheApplicationRuns)
{
    if (!install_real_tcltk())
        return;
    // The 2.5 seconds between the two marks are the time in which the test has to find the window
    // while the application is running.
    install(real_splash(SHOWING_SCRIPT), {"trace app-start", "sleep 2500", "trace app-end"});
    PROCESS_INFORMATION process = start();
    HWND window = NULL;
    // Both facts must hold in the same poll. `window` is captured by reference, so the handle
    // found last is there for the screenshot.
    bool both = wait_for(30000, [&] {
        window = window_find_by_class(process.dwProcessId, L"TkTopLevel");
        return window != NULL && traced("script app-start");
    });
    EXPECT_TRUE(both) << "window " << (window != NULL) << ", app-start " << traced("script app-start");
    if (both) {
        // Shows that the window was seen during the application's run and not after its end.
        EXPECT_FALSE(traced("script app-end"));
        std::string artefacts = test_bin_dir() + "\\..\\artefacts";
        CreateDirectoryW(test_wide(artefacts).c_str(), NULL);
        Sleep(300); // the splash thread paints the window it just showed
        EXPECT_TRUE(window_screenshot(window, artefacts + "\\splash-onedir.bmp"));
    }
    EXPECT_EQ(finish(process), 0u);
    EXPECT_TRUE(traced("script app-end"));
    // The script opens its log for appending, so exactly one line also proves that the script ran
    // only once.
    EXPECT_EQ(launch_output_lines(read_text(home + "\\splash.log")), std::vector<std::string>{"shown 5000"});
}

TEST_F(SplashAppTest, ExitOrClosingTheWindowEndsOnlyTheSplashScreen)
{
    if (!install_real_tcltk())
        return;
    for (bool by_exit : {true, false}) {
        SCOPED_TRACE(by_exit ? "exit" : "window closed");
        // Both rounds use the same trace file. A leftover "script app-end" from the first round
        // would break the check in the second that the application is still running.
        DeleteFileW(test_wide(trace_path).c_str());
        // In the first round the script ends itself 1.5 seconds after it ran, well within the 5
        // seconds the application sleeps. In the second round the script has no end of its own,
        // and the test closes the window.
        std::string script = std::string(SHOWING_SCRIPT) + (by_exit ? "after 1500 exit\n" : "");
        install(real_splash(script), {"trace app-start", "sleep 5000", "trace app-end"});
        PROCESS_INFORMATION process = start();
        HWND window = NULL;
        EXPECT_TRUE(wait_for(30000, [&] { return (window = window_find_by_class(process.dwProcessId, L"TkTopLevel")) != NULL; }));
        // Posted, not sent, so the test does not wait for the splash thread to handle the message.
        if (!by_exit && window != NULL)
            PostMessageW(window, WM_CLOSE, 0, 0);
        EXPECT_TRUE(wait_for(4000, [&] { return window_find_by_class(process.dwProcessId, L"TkTopLevel") == NULL; }));
        // The splash screen is gone and the application still runs.
        EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), (DWORD)WAIT_TIMEOUT);
        EXPECT_FALSE(traced("script app-end"));
        EXPECT_EQ(finish(process), 0u);
        EXPECT_TRUE(traced("script app-end"));
    }
}

// "source" reads files in the home and below only; the screen geometry
// follows "VANDREL_SPLASH_SCREEN_CENTER" when it names a mode exactly.
TEST_F(SplashAppTest, SourceIsConfinedToTheHomeAndGeometryFollowsTheEnvironment)
{
    if (!install_real_tcltk())
        return;
    // The five paths are: the home in capitals (case must not matter), a relative path (refused
    // although the home has such a file), a way out through "..", a directory whose name merely
    // begins like the home ("app2" beside "app"), and a file in the home that does not exist.
    const char script[] = R"TCL(
set home [file dirname [info nameofexecutable]]
set log [open [file join $home splash.log] a]
foreach path [list [string toupper $home]/sub/inside.tcl sub/inside.tcl $home/../escape.tcl ${home}2/sibling.tcl \
        $home/sub/absent.tcl] {
    if {[catch {source $path} result]} { puts $log "refused: $result" } else { puts $log "ok: $result" }
}
if {[info exists _vdl_screen_geometry]} {
    puts $log "geometry $_vdl_screen_geometry(x) $_vdl_screen_geometry(y) $_vdl_screen_geometry(width)\
 $_vdl_screen_geometry(height)"
} else {
    puts $log "geometry none"
}
close $log
destroy .
)TCL";
    ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\sub").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(home + "2").c_str(), NULL));
    // "source" returns the result of the last command in the file, so each file names itself in
    // the log: this one gives "ok: sourced-inside". A file read against the rules would show up by
    // its own name.
    ASSERT_TRUE(file_write_all(home + "\\sub\\inside.tcl", bytes_of("set x sourced-inside\n")));
    ASSERT_TRUE(file_write_all(dir + "\\escape.tcl", bytes_of("set x sourced-escape\n")));
    ASSERT_TRUE(file_write_all(home + "2\\sibling.tcl", bytes_of("set x sourced-sibling\n")));
    install(real_splash(script), {"print ran"});
    // The expected size comes from the test's own view of the same desktop, so the test does not
    // depend on a certain screen resolution.
    const struct {
        const char *center;
        std::string geometry;
    } cases[] = {
        {"virtual", "geometry 0 0 " + std::to_string(GetSystemMetrics(SM_CXVIRTUALSCREEN)) + " " +
                        std::to_string(GetSystemMetrics(SM_CYVIRTUALSCREEN))},
        {"Virtual", "geometry none"}, // not a mode name: the resources' default stays
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.center);
        // The script appends to its log, so the lines of the previous case have to go first.
        DeleteFileW(test_wide(home + "\\splash.log").c_str());
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"VANDREL_SPLASH_SCREEN_CENTER", c.center}};
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_EQ(result.stdout_text, "ran\n");
        // One line per path in the order of the script's list, then the geometry. The absent file
        // gives "ok: " with nothing behind it: within the home, a missing file is passed over
        // without an error.
        std::vector<std::string> expected = {"ok: sourced-inside",
                                              std::string("refused: ") + OUTSIDE,
                                              std::string("refused: ") + OUTSIDE,
                                              std::string("refused: ") + OUTSIDE,
                                              "ok: ",
                                              c.geometry};
        EXPECT_EQ(launch_output_lines(read_text(home + "\\splash.log")), expected);
    }
}

// A splash script of one's own may use the themed widgets (ttk) however it
// first reaches them: a widget, a procedure of ttk's script library, the
// "tile" package, or the bindings of a ttk widget class. Each gets the whole library: ttk's class bindings and a
// Windows theme, as in a plain wish.
TEST_F(SplashAppTest, ThemedWidgetsWorkHoweverTheScriptFirstReachesThem)
{
    if (!install_real_tcltk())
        return;
    // Each case is a fresh application, because the ttk library is to be reached for the first
    // time by `first_use` and by nothing before it.
    const struct {
        const char *first_use;
        const char *expected;
    } cases[] = {
        {"ttk::button .b -text Go; pack .b; winfo class .b", "TButton"},
        {"ttk::setTheme clam; ttk::style theme use", "clam"},
        {"package require tile", "0.8.6"},
        {"string trim [bind TButton <space>]", "ttk::button::activate %W"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first_use);
        // `first_use` is pasted between the braces of a Tcl "catch", so its own braces have to
        // balance. Its result, or the error text, becomes the first line of the log.
        std::string script = std::string(R"TCL(
set log [open [file join [file dirname [info nameofexecutable]] splash.log] w]
if {[catch {)TCL") + c.first_use + R"TCL(} result]} {
    puts $log "error: $result"
} else {
    puts $log "result: $result"
}
puts $log "bindings: [expr {[bind TButton <space>] ne {}}]"
puts $log "theme: [expr {[ttk::style theme use] in {clam winnative xpnative vista}}]"
close $log
destroy .
)TCL";
        // The script overwrites its log, but if it failed to run at all, the previous case's log
        // would be read in its place.
        DeleteFileW(test_wide(home + "\\splash.log").c_str());
        install(real_splash(script), {"print ran"});
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_EQ(result.stdout_text, "ran\n");
        // The first line depends on the case; the other two are asked after the first use and must
        // be the same each time. The theme "clam" is in the accepted list because one case selects
        // it itself.
        std::vector<std::string> expected = {std::string("result: ") + c.expected, "bindings: 1", "theme: 1"};
        EXPECT_EQ(launch_output_lines(read_text(home + "\\splash.log")), expected);
    }
}

// Tk takes msgcat's commands from the msgcat package when the home carries
// it (here a module of its own below tcl8\8.5, found by Tcl's module
// search), else from its own stand-ins; either way a splash script's own
// "package require" searches as in a plain wish afterwards.
TEST_F(SplashAppTest, TkFindsMsgcatWhereTheHomeCarriesItAndPackagesAreSearchedAfterwards)
{
    if (!install_real_tcltk())
        return;
    // "namespace origin" names the command behind an import and so tells which msgcat Tk took.
    // "package unknown" without an argument returns the handler now in force.
    const char script[] = R"TCL(
set log [open [file join [file dirname [info nameofexecutable]] splash.log] w]
puts $log "mc: [namespace origin ::tk::msgcat::mc]"
puts $log "http: [package require http 1]"
puts $log "handler: [package unknown]"
close $log
destroy .
)TCL";
    // A small msgcat whose version has to agree with the file name msgcat-1.7.0.tm, from which
    // Tcl's module search takes it. mcload is not exported and can be reached by its qualified
    // name only.
    const char module[] = "package provide msgcat 1.7.0\n"
                          "namespace eval ::msgcat {\n"
                          "    namespace export mc mcmax\n"
                          "    proc mc {src args} { format $src {*}$args }\n"
                          "    proc mcmax {args} { return 0 }\n"
                          "    proc mcload {dir} { return 0 }\n"
                          "}\n";
    install(real_splash(script), {"print ran"});
    // The order matters: the second case writes the module into the home, where it stays, so the
    // case without msgcat has to run first.
    const struct {
        bool msgcat_carried;
        const char *origin;
    } cases[] = {{false, "::tk::msgcat::mc"}, {true, "::msgcat::mc"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msgcat_carried ? "msgcat in tcl8\\8.5" : "no msgcat");
        if (c.msgcat_carried) {
            ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\tcl8").c_str(), NULL));
            ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\tcl8\\8.5").c_str(), NULL));
            ASSERT_TRUE(file_write_all(home + "\\tcl8\\8.5\\msgcat-1.7.0.tm", bytes_of(module)));
        }
        DeleteFileW(test_wide(home + "\\splash.log").c_str());
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_EQ(result.stdout_text, "ran\n");
        // The handler line shows the module search in front of the ordinary package search, with
        // neither replaced nor missing after Tk's start.
        std::vector<std::string> expected = {std::string("mc: ") + c.origin, "http: 1.0",
                                             "handler: ::tcl::tm::UnknownHandler ::tclPkgUnknown"};
        EXPECT_EQ(launch_output_lines(read_text(home + "\\splash.log")), expected);
    }
}

TEST_F(SplashAppTest, SuppressedOrInASubprocessNoSplashScreenIsShown)
{
    if (!install_real_tcltk())
        return;
    // The log is opened for appending, so a splash screen shown by the sub-process as well would
    // leave a second "shown" line.
    install(real_splash("set log [open [file join [file dirname [info nameofexecutable]] splash.log] a]\n"
                        "puts $log shown\nclose $log\n"),
            {"print_env _VDL_SPLASH_IPC", "if_arg child exit 0", "run_self child"});
    // The output is the variable as the application sees it, then as its sub-process sees it, then
    // the sub-process's exit code. The sub-process gets "0" in all cases; the application gets it
    // only when suppressed. "01" stands for a value that is not exactly "1" and therefore
    // suppresses nothing.
    const struct {
        const char *suppress; // nullptr: unset
        std::vector<std::string> output;
        const char *log;
    } cases[] = {
        {"1", {"0", "0", "run_self exit=0"}, "<absent>"},
        {"01", {"<unset>", "0", "run_self exit=0"}, "shown\n"},
        {nullptr, {"<unset>", "0", "run_self exit=0"}, "shown\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.suppress != nullptr ? c.suppress : "(unset)");
        DeleteFileW(test_wide(home + "\\splash.log").c_str());
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}};
        if (c.suppress != nullptr)
            options.set_env.push_back({"VANDREL_SUPPRESS_SPLASH_SCREEN", c.suppress});
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        // The application and its sub-process print what they were told; only
        // the application process shows a splash screen.
        EXPECT_EQ(launch_output_lines(result.stdout_text), c.output);
        EXPECT_EQ(launch_output_lines(read_text(home + "\\splash.log")), launch_output_lines(c.log));
    }
}

// --- One-file applications -------------------------------------------------

// The splash script of a one-file parent records every status text into
// status.log beside the executable. At the first entry taken from another
// archive it holds the splash thread for a second, so that the parent goes on
// through the following entries before their texts are shown.
const char RECORDING_SCRIPT[] = R"TCL(
set log [open [file join [file dirname [info nameofexecutable]] status.log] w]
fconfigure $log -translation lf
wm title . "Vandrel one-file splash"
label .image -text "image: [string length $_image_data] bytes"
label .status -textvariable status_text -width 40
pack .image .status -padx 20 -pady 10
trace add variable status_text write {apply {{args} {
    puts $::log $::status_text
    flush $::log
    if {$::status_text eq "shared-1.txt"} { after 1000 }
}}}
)TCL";

TEST_F(SplashAppTest, OneFileParentShowsTheSplashScreenWhileItExtracts)
{
    if (!install_real_tcltk())
        return; // (only to find out whether Tcl/Tk was built; the archive carries its own copy)
    std::vector<PKG_ENTRY_SPEC> tcltk = tcltk_entries();
    SPLASH_SPEC splash = real_splash(RECORDING_SCRIPT);
    // Lists all Tcl/Tk files as requirements, so they are unpacked before the splash screen starts
    // and met a second time by the general extraction.
    for (const PKG_ENTRY_SPEC &entry : tcltk)
        splash.requirements.push_back(entry.name);
    // The packed script creates this file when it starts. Its presence tells the test that the
    // extraction is over and the child is running.
    std::string ready = dir + "\\ready.txt";
    PKG_SPEC spec;
    spec.entries = {pkg_entry('b', "python312.dll", BYTES(), true), pkg_entry('z', "modules.pyz", bytes_pattern(100, 3)),
                    pkg_entry('l', "splash", splash_resources_build(splash), true)};
    // Filled in after the list was made, by position: entry 0 is python312.dll. Whoever reorders
    // the list has to adjust the index, and the data must be there before pkg_build().
    file_read_all(standin_library("python312.dll"), spec.entries[0].data);
    spec.entries.insert(spec.entries.end(), tcltk.begin(), tcltk.end());
    // Consecutive entries from another archive, each with a name of its own.
    PKG_SPEC shared;
    for (const char *name : {"shared-1.txt", "shared-2.txt", "shared-3.txt"}) {
        // The part before the colon names the other archive, shared.pkg, written beside the
        // executable below. The status text is expected to show only the part behind it.
        spec.entries.push_back(pkg_entry('d', std::string("shared:") + name));
        shared.entries.push_back(pkg_entry_text('b', name, name));
    }
    spec.entries.push_back(pkg_entry_text('b', "data\\one.txt", "one"));
    spec.entries.push_back(pkg_entry_text('b', "data\\two.txt", "two", true));
    // The script sleeps after writing the file so that the parent's window can still be found and
    // photographed.
    spec.entries.push_back(pkg_entry('s', "main", code({"write_file " + ready + " ready", "sleep 1500"}), true));
    std::string app_dir = dir + "\\onefile";
    ASSERT_TRUE(CreateDirectoryW(test_wide(app_dir).c_str(), NULL));
    ASSERT_TRUE(file_write_all(app_dir + "\\shared.pkg", pkg_build(shared)));
    ASSERT_TRUE(CreateDirectoryW(test_wide(app_dir + "\\tmp").c_str(), NULL));
    options.executable = app_dir + "\\app.exe";
    ASSERT_TRUE(pkg_write_executable(test_launcher_path(), options.executable, pkg_build(spec)));
    // Sends the unpacked files into the test's own directory. This replaces the fixture's list, so
    // the test has no trace and relies on the ready file and status.log.
    options.set_env = {{"TMP", app_dir + "\\tmp"}, {"TEMP", app_dir + "\\tmp"}};
    bool window_up = false;
    bool shot = false;
    // The callback uses local variables by reference, which is sound because launch_run() returns
    // before they go. Until the window is found it tries again on each call; afterwards it does
    // nothing, so there is one screenshot.
    options.while_running = [&](DWORD pid) {
        if (window_up || GetFileAttributesW(test_wide(ready).c_str()) == INVALID_FILE_ATTRIBUTES)
            return;
        // The child runs; the splash screen belongs to the parent.
        HWND window = window_find_by_class(pid, L"TkTopLevel");
        window_up = window != NULL;
        if (window_up) {
            std::string artefacts = test_bin_dir() + "\\..\\artefacts";
            CreateDirectoryW(test_wide(artefacts).c_str(), NULL);
            shot = window_screenshot(window, artefacts + "\\splash-onefile.bmp");
        }
    };
    LAUNCH_RESULT result = launch_run(options);
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    // The requirement files, extracted before Tcl/Tk was loaded, are skipped without a message.
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_TRUE(window_up);
    EXPECT_TRUE(shot);
    // The expected texts are the names of the files unpacked, in archive order and with
    // backslashes kept. The modules archive, the splash resources and the script are not among
    // them.
    std::vector<std::string> names = {"python312.dll"};
    for (const PKG_ENTRY_SPEC &entry : tcltk)
        names.push_back(entry.name);
    for (const char *name : {"shared-1.txt", "shared-2.txt", "shared-3.txt"})
        names.push_back(name);
    names.push_back("data\\one.txt");
    names.push_back("data\\two.txt");
    std::vector<std::string> shown = launch_output_lines(read_text(app_dir + "\\status.log"));
    std::vector<std::string> shared_shown;
    for (const std::string &text : shown)
        if (text.rfind("shared-", 0) == 0)
            shared_shown.push_back(text);
    // The script holds the splash thread for a second at shared-1.txt while the parent moves on.
    // If a new text replaced one still waiting, shared-2.txt would be missing here. The short list
    // is compared first because its failure is easier to read than that of the full one.
    EXPECT_EQ(shared_shown, std::vector<std::string>({"shared-1.txt", "shared-2.txt", "shared-3.txt"}));
    EXPECT_EQ(shown, names);
}

// In strict unpack mode a requirement file that is already there ends the
// splash screen with an error and a warning; the extraction pass still knows
// the file as the splash screen's own and skips it, so the application runs.
TEST_F(SplashAppTest, OneFileStrictModeWithARequirementPresentStillRunsTheApplication)
{
    SPLASH_SPEC splash;
    splash.tcl_library_name = "tcl.dll";
    splash.tk_library_name = "tk.dll";
    splash.requirements = {"tcl.dll", "TCL.DLL", "tk.dll"}; // the second finds the first on disk
    PKG_SPEC spec;
    spec.entries = {pkg_entry('b', "python312.dll", BYTES(), true), pkg_entry('z', "modules.pyz", bytes_pattern(100, 3)),
                    pkg_entry('l', "splash", splash_resources_build(splash), true),
                    pkg_entry('b', "tcl.dll", BYTES(), true), pkg_entry('b', "tk.dll", BYTES(), true),
                    pkg_entry('s', "main", code({"print ran"}), true)};
    // The three libraries are filled in by position, 0, 3 and 4 in the list above, so the indexes
    // must follow a change of its order.
    file_read_all(standin_library("python312.dll"), spec.entries[0].data);
    file_read_all(standin_library("tcl8.dll"), spec.entries[3].data);
    file_read_all(standin_library("tk.dll"), spec.entries[4].data);
    ASSERT_TRUE(CreateDirectoryW(test_wide(dir + "\\tmp").c_str(), NULL));
    ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
    options.set_env = {{"TMP", dir + "\\tmp"}, {"TEMP", dir + "\\tmp"}, {"VANDREL_STRICT_UNPACK_MODE", "1"},
                       {"VDL_STANDIN_TRACE", trace_path}};
    LAUNCH_RESULT result = launch_run(options);
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_EQ(result.stdout_text, "ran\n");
    ASSERT_EQ(result.dialogs.size(), 2u) << launch_dialog_summary(result);
    // The name of the unpack directory is known only up to "_JOV", so the message is checked at
    // its beginning and its end, not as a whole.
    const std::string prefix = "SPLASH: file already exists but should not: " + dir + "\\tmp\\_JOV";
    EXPECT_EQ(result.dialogs[0].caption, "Error");
    EXPECT_EQ(result.dialogs[0].text.rfind(prefix, 0), 0u) << result.dialogs[0].text;
    // The 9 is the length of the expected ending: one backslash, the seven characters of TCL.DLL
    // and the newline. The capitals prove that the second requirement was the one that failed, not
    // the first.
    EXPECT_EQ(result.dialogs[0].text.substr(result.dialogs[0].text.size() - 9), "\\TCL.DLL\n");
    EXPECT_EQ(result.dialogs[1].caption, "Warning");
    EXPECT_EQ(result.dialogs[1].text, "Failed to unpack splash screen dependencies from PKG archive!\n");
    EXPECT_TRUE(trace_texts("tcl ").empty()); // Tcl was never loaded
}

// --- Stand-in Tcl/Tk ----------------------------------------------------------

SPLASH_SPEC standin_splash(const std::string &module_prefix)
{
    // The prefix decides where the script libraries are looked for: "//zipfs:/lib/" gives
    // "//zipfs:/lib/tcl" and "//zipfs:/lib/tk", whereas without a prefix they are the plain
    // directories "tcl" and "tk".
    SPLASH_SPEC spec;
    spec.tcl_library_name = "tcl.dll";
    spec.tk_library_name = "tk.dll";
    spec.tcl_module_dir = module_prefix + "tcl";
    spec.tk_module_dir = module_prefix + "tk";
    // The Tcl 9 test expects this text's length, 23 characters, in a Tcl_EvalEx call, and the 777
    // bytes of the image in two others. Changing either value means changing those checks.
    spec.script = "trace splash script ran";
    spec.image = bytes_pattern(777, 1);
    spec.center_mode = 2;
    return spec;
}

TEST_F(SplashAppTest, Tcl9IsCalledInItsOwnFormsAndMountsTheLibraries)
{
    install_standin_tcltk("tcl9.dll", "tk.dll");
    install(standin_splash("//zipfs:/lib/"), {"trace app-ran"});
    options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"VANDREL_SPLASH_SCREEN_CENTER", "Primary"}};
    LAUNCH_RESULT result = launch_run(options);
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    // These texts come without the "tcl " in front, while those compared through traced() or `all`
    // below keep it. "script splash script ran" is therefore a trace of the splash script, not of
    // the application's.
    std::vector<std::string> tcl = trace_texts("tcl ");
    auto has = [&](const std::string &text) {
        for (const std::string &t : tcl)
            if (t == text)
                return true;
        return false;
    };
    EXPECT_TRUE(has("Tcl_FindExecutable " + exe));
    EXPECT_TRUE(has("Tcl_CreateThread stack=0 flags=0"));
    EXPECT_TRUE(has("TclZipfs_Mount file=" + home + "\\tcl.dll mount=//zipfs:/lib/tcl password=<null>"));
    EXPECT_TRUE(has("TclZipfs_Mount file=" + home + "\\tk.dll mount=//zipfs:/lib/tk password=<null>"));
    EXPECT_TRUE(has("Tcl_SetVar2 tcl_library=//zipfs:/lib/tcl flags=1"));
    EXPECT_TRUE(has("Tcl_EvalFile //zipfs:/lib/tcl/init.tcl"));
    EXPECT_TRUE(has("Tcl_SetVar2 auto_path=//zipfs:/lib/tcl flags=13"));
    EXPECT_TRUE(has("Tcl_SetVar2 tk_library=//zipfs:/lib/tk flags=1"));
    EXPECT_TRUE(has("Tcl_EvalFile //zipfs:/lib/tk/tk.tcl"));
    // 64-bit sizes: -1 arrives as -1, not as 4294967295.
    EXPECT_TRUE(has("Tcl_EvalEx length=-1 flags=0")); // rename ::source ::_source
    EXPECT_TRUE(has("Tcl_NewByteArrayObj length=777"));
    EXPECT_TRUE(has("Tcl_SetVar2Ex _image_data bytes=777 flags=1"));
    EXPECT_TRUE(has("Tcl_EvalEx length=23 flags=1"));
    EXPECT_TRUE(has("script splash script ran"));
    // "Primary" is not a mode name: the resources' mode 2 (primary monitor) stays.
    EXPECT_TRUE(has("Tcl_SetVar2 _vdl_screen_geometry(width)=" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) +
                    " flags=1"));
    for (const std::string &t : tcl)
        EXPECT_EQ(t.find("4294967295"), std::string::npos) << t;
    // The application ran and ended first; then the splash thread was
    // stopped, and only then Tcl finalized.
    std::vector<std::string> all = trace_texts("");
    // Gives the position of the first equal text, or -1 if there is none. The ASSERT below secures
    // the first position; from there each comparison also fails when its right-hand text is
    // missing, because -1 is not greater than a valid position.
    auto index = [&](const std::string &text) {
        for (size_t i = 0; i < all.size(); i++)
            if (all[i] == text)
                return (int)i;
        return -1;
    };
    ASSERT_GE(index("script app-ran"), 0);
    EXPECT_LT(index("script app-ran"), index("finalize"));
    EXPECT_LT(index("finalize"), index("tcl Tcl_DeleteInterp"));
    EXPECT_LT(index("tcl Tcl_DeleteInterp"), index("tcl Tcl_FinalizeThread"));
    EXPECT_LT(index("tcl Tcl_FinalizeThread"), index("tcl Tcl_Finalize"));
}

// Each splash screen failure is reported, then the application runs without it.
TEST_F(SplashAppTest, UnusableTclTkGivesWarningsAndTheApplicationRuns)
{
    // `dialogs` holds the expected messages in order of appearance: the cause first, the
    // launcher's warning last. An empty list means that the failure must stay silent.
    const struct {
        const char *label;
        const char *tcl;
        const char *tk;
        std::string module_prefix;
        std::vector<std::string> dialogs;
    } cases[] = {
        {"unthreaded", "tcl8_unthreaded.dll", "tk.dll", "", {
             "[Error] SPLASH: Tcl is not threaded. Only threaded Tcl is supported.\n",
             "[Warning] Failed to start splash screen!\n"}},
        {"missing Tk export", "tcl8.dll", "tk_no_Tk_GetNumMainWindows.dll", "", {
             "[Error] Failed to import symbol Tk_GetNumMainWindows from Tk DLL.\n",
             "[Error] SPLASH: failed to load Tcl/Tk shared libraries!\n",
             "[Warning] Failed to load Tcl/Tk shared libraries for splash screen!\n"}},
        {"Tcl 9 without TclZipfs_Mount", "tcl9_no_TclZipfs_Mount.dll", "tk.dll", "", {
             "[Error] Failed to import symbol TclZipfs_Mount from Tcl DLL.\n",
             "[Error] SPLASH: failed to load Tcl/Tk shared libraries!\n",
             "[Warning] Failed to load Tcl/Tk shared libraries for splash screen!\n"}},
        // No zip file system in Tcl 8: the splash thread ends at once, silently.
        {"zipfs under Tcl 8", "tcl8.dll", "tk.dll", "//zipfs:/lib/", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The check at the end of the loop must see the calls of this case only.
        DeleteFileW(test_wide(trace_path).c_str());
        install_standin_tcltk(c.tcl, c.tk);
        install(standin_splash(c.module_prefix), {"print ran"});
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_EQ(result.stdout_text, "ran\n");
        std::vector<std::string> shown;
        for (const DIALOG_INFO &dialog : result.dialogs) {
            std::string text = dialog.text;
            // The part from "GetProcAddress:" on is cut off, so that the expected texts need not
            // contain the system's own error description.
            size_t code = text.find("GetProcAddress:");
            if (code != std::string::npos)
                text = text.substr(0, code);
            shown.push_back("[" + dialog.caption + "] " + text);
        }
        EXPECT_EQ(shown, c.dialogs);
        // In none of the cases, not even the silent one, may the splash screen get as far as
        // initializing an interpreter.
        EXPECT_FALSE(traced("tcl Tcl_Init"));
    }
}

TEST_F(SplashAppTest, MalformedResourcesGiveAWarningAndTheApplicationRuns)
{
    SPLASH_SPEC spec = standin_splash("");
    spec.requirements = {"tcl.dll"};
    // Leaves the last name in the requirement list without its closing NUL, so the list cannot be
    // read to a proper end.
    spec.drop_last_requirement_nul = true;
    // The libraries are usable ones, so that the resources are the only possible reason for the
    // warning.
    install_standin_tcltk("tcl8.dll", "tk.dll");
    install(spec, {"print ran"});
    LAUNCH_RESULT result = launch_run(options);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.stdout_text, "ran\n");
    ASSERT_EQ(result.dialogs.size(), 2u) << launch_dialog_summary(result);
    EXPECT_EQ(result.dialogs[1].caption, "Warning");
    EXPECT_EQ(result.dialogs[1].text, "Failed to load splash screen resources!\n");
    // No Tcl call at all: the resources are turned down before the libraries come into use.
    EXPECT_TRUE(trace_texts("tcl ").empty());
}

} // namespace
