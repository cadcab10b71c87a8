// End-to-end tests of the launch trace (VANDREL_TRACE) under Wine, on the
// stand-in Python runtime: which steps a one-directory and a one-file start
// write, in which order and from which process, where the lines go, and that
// nothing is written without the variable. No durations are checked.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <windows.h>

#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "launch.h"
#include "splash_builder.h"
#include "standin_code.h"
#include "test_files.h"

namespace {

// One trace line: "<ms> ms  pid <pid>  <role>  <step>".
struct TRACE_LINE {
    double ms = -1;
    unsigned long pid = 0;
    std::string role;
    std::string step;
    std::string text;
};

// Every line of the trace file; a line that does not read as a trace line
// keeps pid 0, which the checks report with its text.
std::vector<TRACE_LINE> read_trace_lines(const std::string &path)
{
    BYTES bytes;
    std::vector<TRACE_LINE> lines;
    if (!file_read_all(path, bytes))
        return lines;
    for (const std::string &text : launch_output_lines(std::string(bytes.begin(), bytes.end()))) {
        TRACE_LINE line;
        line.text = text;
        std::istringstream in(text);
        std::string ms_word, pid_word;
        if (in >> line.ms >> ms_word >> pid_word >> line.pid >> line.role && ms_word == "ms" && pid_word == "pid") {
            std::getline(in >> std::ws, line.step);
        } else {
            line.pid = 0;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string trace_text(const std::vector<TRACE_LINE> &lines)
{
    std::string text;
    for (const TRACE_LINE &line : lines)
        text += line.text + "\n";
    return text;
}

// "role step" of each line of process `pid`, in file order.
std::vector<std::string> steps_of(const std::vector<TRACE_LINE> &lines, unsigned long pid)
{
    std::vector<std::string> steps;
    for (const TRACE_LINE &line : lines)
        if (line.pid == pid)
            steps.push_back(line.role + " " + line.step);
    return steps;
}

// Index of the first line of `pid` with `step`, or -1.
int index_of(const std::vector<TRACE_LINE> &lines, unsigned long pid, const std::string &step)
{
    for (size_t i = 0; i < lines.size(); i++)
        if (lines[i].pid == pid && lines[i].step == step)
            return (int)i;
    return -1;
}

// The process of the lines that is not `pid` (the one-file child), or 0.
unsigned long other_pid(const std::vector<TRACE_LINE> &lines, unsigned long pid)
{
    for (const TRACE_LINE &line : lines)
        if (line.pid != pid)
            return line.pid;
    return 0;
}

const BYTES &runtime_bytes()
{
    static BYTES bytes;
    if (bytes.empty())
        file_read_all(test_bin_dir() + "\\..\\standin\\python312.dll", bytes);
    return bytes;
}

bool exists(const std::string &path)
{
    return GetFileAttributesW(test_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Names of the files below `root` whose name contains "trace".
void find_trace_files(const std::string &root, std::vector<std::string> *found)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW(test_wide(root + "\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = test_utf8(entry.cFileName);
        if (name == "." || name == "..")
            continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            find_trace_files(root + "\\" + name, found);
        else if (name.find("trace") != std::string::npos)
            found->push_back(root + "\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

enum LAYOUT { ONE_DIRECTORY, ONE_FILE };

class TraceTest : public ::testing::Test {
protected:
    std::string dir;
    std::string exe;
    std::string tmp;
    std::string appdata;    // LOCALAPPDATA of the launched program
    std::string trace_path; // where VANDREL_TRACE=1 writes
    LAUNCH_OPTIONS options;

    void SetUp() override
    {
        dir = test_temp_dir("trace");
        ASSERT_FALSE(dir.empty());
        ASSERT_FALSE(runtime_bytes().empty());
        exe = dir + "\\app.exe";
        tmp = dir + "\\tmp";
        appdata = dir + "\\appdata";
        trace_path = appdata + "\\app\\app.trace.log";
        ASSERT_TRUE(CreateDirectoryW(test_wide(tmp).c_str(), NULL));
        ASSERT_TRUE(CreateDirectoryW(test_wide(appdata).c_str(), NULL));
        options.executable = exe;
        options.timeout_ms = 60000;
        options.set_env = {{"TMP", tmp}, {"TEMP", tmp}, {"LOCALAPPDATA", appdata}};
        options.unset_env = {"_VDL_PARENT_PROCESS_LEVEL", "_VDL_ARCHIVE_FILE", "_VDL_APPLICATION_HOME_DIR",
                             "_VDL_SPLASH_IPC", "_VDL_TRACE_ORIGIN", "VANDREL_TRACE"};
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }

    // The application of either layout: its script prints "hello". The
    // one-file build has three members to write (the runtime among them),
    // and with the stand-in Tcl/Tk's splash screen two more.
    void install(LAYOUT layout, bool with_splash = false, bool damaged_last = false)
    {
        PKG_SPEC spec;
        if (layout == ONE_FILE) {
            spec.entries.push_back(pkg_entry('b', "python312.dll", runtime_bytes(), true));
            spec.entries.push_back(pkg_entry_text('b', "data\\nested\\deep.txt", "deep"));
            spec.entries.push_back(pkg_entry_text('Z', "base_library.zip", "zip"));
            if (with_splash)
                add_splash_screen(&spec);
            if (damaged_last) {
                spec.entries.push_back(pkg_entry_text('b', "damaged.txt", std::string(3000, 'd'), true));
                spec.entries.back().corrupt_stored_data = true;
            }
        } else {
            ASSERT_TRUE(file_write_all(dir + "\\python312.dll", runtime_bytes()));
        }
        spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(3000, 7)));
        spec.entries.push_back(pkg_entry('s', "main", bytes_of(standin_code({"print hello"})), true));
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
    }
    static void add_splash_screen(PKG_SPEC *spec)
    {
        SPLASH_SPEC splash;
        splash.tcl_library_name = "tcl.dll";
        splash.tk_library_name = "tk.dll";
        splash.tcl_module_dir = "tcl";
        splash.tk_module_dir = "tk";
        splash.script = "trace splash script ran";
        splash.image = bytes_pattern(100, 1);
        splash.requirements = {"tcl.dll", "tk.dll"};
        spec->entries.push_back(pkg_entry('l', "splash", splash_resources_build(splash), true));
        spec->entries.push_back(pkg_entry('b', "tcl.dll", BYTES(), true));
        file_read_all(standin_library("tcl8.dll"), spec->entries.back().data);
        spec->entries.push_back(pkg_entry('b', "tk.dll", BYTES(), true));
        file_read_all(standin_library("tk.dll"), spec->entries.back().data);
    }
    void set_trace(const std::string &value)
    {
        options.set_env.push_back({"VANDREL_TRACE", value});
    }
    LAUNCH_RESULT run()
    {
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
        EXPECT_FALSE(result.timed_out) << launch_dialog_summary(result) << result.stderr_text;
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        EXPECT_EQ(launch_output_lines(result.stdout_text), std::vector<std::string>{"hello"});
        return result;
    }
};

// Every line reads as a trace line, and each process's times never go back.
void expect_well_formed(const std::vector<TRACE_LINE> &lines)
{
    for (size_t i = 0; i < lines.size(); i++) {
        EXPECT_NE(lines[i].pid, 0u) << "not a trace line: " << lines[i].text;
        EXPECT_GE(lines[i].ms, 0.0) << lines[i].text;
        for (size_t j = 0; j < i; j++) {
            if (lines[j].pid == lines[i].pid) {
                EXPECT_LE(lines[j].ms, lines[i].ms) << trace_text(lines);
            }
        }
    }
}

TEST_F(TraceTest, OneDirectoryStartWritesItsStepsInOrder)
{
    install(ONE_DIRECTORY);
    set_trace("1");
    LAUNCH_RESULT result = run();
    std::vector<TRACE_LINE> lines = read_trace_lines(trace_path);
    expect_well_formed(lines);
    std::vector<std::string> expected = {"launcher started", "application interpreter up",
                                         "application first entry script"};
    // The first line is written before the role is known.
    expected[0] = "launcher launcher started";
    EXPECT_EQ(steps_of(lines, result.pid), expected) << trace_text(lines);
    EXPECT_EQ(lines.size(), expected.size()) << trace_text(lines);
}

TEST_F(TraceTest, OneFileStartWritesParentAndChildStepsInOrder)
{
    install(ONE_FILE);
    set_trace("1");
    LAUNCH_RESULT result = run();
    std::vector<TRACE_LINE> lines = read_trace_lines(trace_path);
    expect_well_formed(lines);
    std::vector<std::string> parent = {"launcher launcher started",
                                       "onefile-parent home created",
                                       "onefile-parent child started",
                                       "onefile-parent members written 3",
                                       "onefile-parent child ended",
                                       "onefile-parent home removed"};
    EXPECT_EQ(steps_of(lines, result.pid), parent) << trace_text(lines);

    unsigned long child = other_pid(lines, result.pid);
    ASSERT_NE(child, 0u) << "no line of the child:\n" << trace_text(lines);
    std::vector<std::string> child_steps = {"launcher launcher started", "application home ready",
                                            "application interpreter up", "application first entry script"};
    EXPECT_EQ(steps_of(lines, child), child_steps) << trace_text(lines);
    EXPECT_EQ(lines.size(), parent.size() + child_steps.size()) << trace_text(lines);
    // The child's lines lie between the parent's "child started" and "child
    // ended"; it is made before the members are written and goes on only
    // when they are.
    int started = index_of(lines, result.pid, "child started");
    int ended = index_of(lines, result.pid, "child ended");
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].pid == child) {
            EXPECT_GT((int)i, started) << trace_text(lines);
            EXPECT_LT((int)i, ended) << trace_text(lines);
        }
    }
    EXPECT_GT(index_of(lines, child, "home ready"), index_of(lines, result.pid, "members written 3"))
        << trace_text(lines);
}

// A pass that fails once the child has been made: the parent tells the
// waiting child, which ends by itself without loading anything, before the
// parent removes the home and ends.
TEST_F(TraceTest, OneFileFailedPassTellsTheWaitingChildToEnd)
{
    install(ONE_FILE, false, true);
    set_trace("1");
    LAUNCH_RESULT result = launch_run(options);
    EXPECT_EQ(result.exit_code, 0xFFFFFFFFu) << launch_dialog_summary(result);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.dialogs.size(), 2u) << launch_dialog_summary(result);
    EXPECT_EQ(result.processes_left, 0) << "the child outlived the parent";
    std::vector<TRACE_LINE> lines = read_trace_lines(trace_path);
    expect_well_formed(lines);
    std::vector<std::string> parent = {"launcher launcher started", "onefile-parent home created",
                                       "onefile-parent child started", "onefile-parent home removed"};
    EXPECT_EQ(steps_of(lines, result.pid), parent) << trace_text(lines);
    unsigned long child = other_pid(lines, result.pid);
    ASSERT_NE(child, 0u) << "no line of the child:\n" << trace_text(lines);
    std::vector<std::string> child_steps = {"launcher launcher started", "application home abandoned"};
    EXPECT_EQ(steps_of(lines, child), child_steps) << trace_text(lines);
    EXPECT_LT(index_of(lines, child, "home abandoned"), index_of(lines, result.pid, "home removed"))
        << trace_text(lines);
}

// The parent's splash screen is up before the members are written.
TEST_F(TraceTest, OneFileSplashScreenIsTracedBeforeTheMembers)
{
    install(ONE_FILE, true);
    set_trace("1");
    LAUNCH_RESULT result = run();
    std::vector<TRACE_LINE> lines = read_trace_lines(trace_path);
    expect_well_formed(lines);
    std::vector<std::string> parent = {"launcher launcher started",      "onefile-parent home created",
                                       "onefile-parent splash up",       "onefile-parent child started",
                                       "onefile-parent members written 5", "onefile-parent child ended",
                                       "onefile-parent home removed"};
    EXPECT_EQ(steps_of(lines, result.pid), parent) << trace_text(lines);
}

// Where the lines go: %LOCALAPPDATA%\app\app.trace.log for "1", else the
// file a value with a path separator names.
TEST_F(TraceTest, AValueWithAPathNamesTheTraceFile)
{
    install(ONE_FILE);
    std::string named = dir + "\\logs-" + std::to_string(GetCurrentProcessId()) + ".txt";
    set_trace(named);
    LAUNCH_RESULT result = run();
    std::vector<TRACE_LINE> lines = read_trace_lines(named);
    EXPECT_EQ(index_of(lines, result.pid, "launcher started"), 0) << trace_text(lines);
    EXPECT_NE(index_of(lines, result.pid, "home removed"), -1) << trace_text(lines);
    EXPECT_FALSE(exists(trace_path));
}

// Lines are appended: a second start adds its own after the first's.
TEST_F(TraceTest, SecondStartAppendsToTheTrace)
{
    install(ONE_DIRECTORY);
    set_trace("1");
    LAUNCH_RESULT first = run();
    LAUNCH_RESULT second = run();
    std::vector<TRACE_LINE> lines = read_trace_lines(trace_path);
    ASSERT_EQ(lines.size(), 6u) << trace_text(lines);
    EXPECT_EQ(lines[0].pid, first.pid);
    EXPECT_EQ(lines[3].pid, second.pid);
    EXPECT_EQ(lines[3].step, "launcher started");
}

// Off: nothing written anywhere below the test's directory (the home, TMP,
// beside the executable), in either layout.
TEST_F(TraceTest, NothingIsWrittenWithoutTheVariable)
{
    struct CASE {
        const char *name;
        LAYOUT layout;
        const char *value; // null: unset
    } cases[] = {
        {"one directory, unset", ONE_DIRECTORY, nullptr},
        {"one file, unset", ONE_FILE, nullptr},
        {"one file, 0", ONE_FILE, "0"},
        {"one directory, empty", ONE_DIRECTORY, ""},
    };
    for (const CASE &row : cases) {
        SCOPED_TRACE(row.name);
        LAUNCH_OPTIONS saved = options;
        install(row.layout);
        if (row.value != nullptr)
            set_trace(row.value);
        run();
        std::vector<std::string> found;
        find_trace_files(dir, &found);
        EXPECT_TRUE(found.empty()) << found[0];
        options = saved;
        DeleteFileW(test_wide(dir + "\\python312.dll").c_str());
    }
}

} // namespace
