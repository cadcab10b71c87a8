// End-to-end tests on the official CPython for Windows (an embeddable
// distribution): applications packed from .py sources, compiled by that
// distribution's own interpreter, run by copies of vandrelw.exe under Wine.
// Each entry script writes what the real interpreter sees to a report file;
// the user's side is the exit code, the output and the dialogs.
#include <gtest/gtest.h>

#include <string.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "launch.h"
#include "python_embed.h"
#include "test_files.h"

namespace {

const DWORD LAUNCHER_FAILURE = 0xFFFFFFFF;

// Paths handed over by the build as host paths; Wine shows the host's root as Z:.
std::string windows_path(const char *variable)
{
    // An unset variable and an empty one both give "", which distribution() takes as not
    // configured.
    const char *value = getenv(variable);
    if (value == NULL || *value == '\0')
        return "";
    std::string path = value;
    // Only a leading slash gets the drive prefix: /opt/python becomes Z:/opt/python and, after the
    // loop below, Z:\opt\python. A path that already has a drive letter only has its slashes
    // turned.
    if (path[0] == '/')
        path = "Z:" + path;
    for (char &c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// The outcome of the one lookup made by distribution(). The text in why_not is filled only when
// found stays false, and becomes the skip message of the tests.
struct DISTRIBUTION {
    bool found = false;
    std::string why_not;
    PYTHON_EMBED embed;
    std::string driver; // the compile driver
};

// Reads the environment on the first call and keeps the answer, a failure included, for the life
// of the program. The returned reference therefore stays valid, and a variable changed later has
// no effect.
const DISTRIBUTION &distribution()
{
    static DISTRIBUTION dist;
    static bool looked = false;
    if (!looked) {
        looked = true;
        std::string dir = windows_path("VDL_PYTHON_EMBED");
        dist.driver = windows_path("VDL_COMPILE_DRIVER");
        // The empty path is tested first so that the message can tell a missing setting from a
        // directory without a distribution in it.
        if (dir.empty())
            dist.why_not = "no CPython embeddable distribution configured (VANDREL_PYTHON_EMBED)";
        else if (!python_embed_describe(dir, &dist.embed))
            dist.why_not = "no CPython embeddable distribution in " + dir;
        else
            dist.found = true;
    }
    return dist;
}

// Every entry script starts with this: report(key, value) adds a line to the
// file named by VDL_TEST_REPORT.
const char prelude[] = "import os, sys\n"
                       "def report(key, value):\n"
                       "    with open(os.environ['VDL_TEST_REPORT'], 'a', encoding='utf-8') as f:\n"
                       "        f.write('%s=%s\\n' % (key, value))\n";

// Works on its own copy of the text and resumes the search behind each inserted piece, so a
// replacement that contains the pattern is not replaced again. The pattern must not be empty: it
// would match at every position and the loop would not end.
std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Python's standard streams on Windows write CR LF; compare with LF.
std::string lf(const std::string &text)
{
    return replace_all(text, "\r\n", "\n");
}

// Takes the text of the first control of class Edit. The marker returned when there is none makes
// a failed comparison say what was missing, where an empty string would not.
std::string traceback_of(const DIALOG_INFO &dialog)
{
    for (const DIALOG_CONTROL &control : dialog.controls)
        if (control.class_name == "Edit")
            return control.text;
    return "<no traceback control>";
}

// A source of a code-object entry: type code, entry name, Python text.
struct SOURCE {
    // The code decides who gets the prelude: application() adds it to 's' entries only. The tests
    // also use 'm' and 'M' for modules that run before the scripts.
    char type_code;
    std::string name;
    std::string text;
};

// Fixture that takes an application from source to result. use_directory() chooses the paths,
// application() compiles the sources into an archive description, install() writes the executable,
// run() starts it, and report() or expect_report() read what the script wrote. The order matters:
// compile() and install() take their paths from the last use_directory(), so a second application
// in the same test needs a new call first.
class CPythonTest : public ::testing::Test {
protected:
    // One application home with the runtime, shared by the applications of
    // this program: each test writes an executable of its own into it.
    static std::string shared_home;
    // Grows with each use_directory() and is never set back, so the executables, reports and
    // temporary sources that share one directory get different names across all tests.
    static int counter;

    std::string dir;  // the executable's directory
    std::string home; // the application home
    std::string exe;
    std::string report_path;
    // Filled by install() from pkg_build(); gives the offsets of the data blocks counted from the
    // start of the archive, not of the executable.
    PKG_LAYOUT layout;
    // googletest makes a new fixture object for each test, so changes end with the test. Within a
    // test they carry over from case to case, apart from what use_directory() assigns.
    LAUNCH_OPTIONS options;

    // Runs once before the first test of the suite. A failed installation is passed on by emptying
    // shared_home, on which SetUp() then fails each test.
    static void SetUpTestSuite()
    {
        if (!distribution().found)
            return;
        shared_home = test_temp_dir("cpython");
        if (!shared_home.empty() && !python_embed_install(distribution().embed, shared_home))
            shared_home.clear();
    }
    static void TearDownTestSuite()
    {
        if (!shared_home.empty())
            test_remove_tree(shared_home);
    }

    void SetUp() override
    {
        if (!distribution().found) {
            printf("SKIPPED: %s\n", distribution().why_not.c_str());
            // Skipping in SetUp() also keeps the test body from running, so the bodies can use
            // distribution().embed without checking found again.
            GTEST_SKIP() << distribution().why_not;
        }
        ASSERT_FALSE(shared_home.empty());
        use_directory(shared_home, shared_home);
        // Ninety seconds for one launch; run() turns a launch that exceeds them into a test
        // failure.
        options.timeout_ms = 90000;
        // Values of these variables inherited from whatever started the tests must not reach the
        // launched program, or the result would depend on the surroundings.
        options.unset_env = {"_VDL_PARENT_PROCESS_LEVEL", "_VDL_ARCHIVE_FILE", "_VDL_APPLICATION_HOME_DIR",
                             "_VDL_SPLASH_IPC", "VANDREL_RESET_ENVIRONMENT"};
    }

    // Moves the test on to the next numbered application: with counter at 4 it selects app5.exe
    // and report5.txt. It creates no executable, that is left to install(). An empty home_dir is
    // for one-file applications, whose home is known only once they run.
    void use_directory(const std::string &exe_dir, const std::string &home_dir)
    {
        int n = ++counter;
        dir = exe_dir;
        home = home_dir;
        exe = dir + "\\app" + std::to_string(n) + ".exe";
        report_path = dir + "\\report" + std::to_string(n) + ".txt";
        // The prelude opens the report in append mode, so lines left in a file of the same name
        // would mix with the new ones.
        DeleteFileW(test_wide(report_path).c_str());
        options.executable = exe;
        // This replaces the whole list. Tests that need more variables, such as TMP, must add them
        // after use_directory(), and again after each further call.
        options.set_env = {{"VDL_TEST_REPORT", report_path}};
    }

    // Compiles the sources with the distribution's python.exe: one run for all.
    std::vector<BYTES> compile(const std::vector<SOURCE> &sources)
    {
        std::vector<PYTHON_COMPILE_JOB> jobs;
        for (size_t i = 0; i < sources.size(); i++) {
            // The counter keeps applications apart and the index keeps the sources of one
            // application apart, as in src5-0.py and src5-1.py.
            std::string stem = dir + "\\src" + std::to_string(counter) + "-" + std::to_string(i);
            // EXPECT and not ASSERT, here and below: the ASSERT macros return without a value and
            // so do not compile in a function that returns one.
            EXPECT_TRUE(file_write_all(stem + ".py", bytes_of(sources[i].text)));
            // The middle item is the file name for the code object: the entry main is compiled as
            // main.py, and tracebacks then show that name instead of the temporary src5-0.py.
            jobs.push_back({stem + ".py", sources[i].name + ".py", stem + ".code"});
        }
        // A separate set of options, so the compiler run gets none of the environment, arguments
        // or handles that the test prepared for its application.
        LAUNCH_OPTIONS run;
        run.executable = distribution().embed.dir + "\\python.exe";
        run.arguments = python_embed_compile_arguments(distribution().driver, jobs);
        LAUNCH_RESULT result = launch_run(run);
        EXPECT_EQ(result.exit_code, 0u) << result.stderr_text;
        // Sized in advance so that codes[i] belongs to sources[i] even if a target cannot be read;
        // application() relies on the shared index.
        std::vector<BYTES> codes(sources.size());
        for (size_t i = 0; i < jobs.size(); i++) {
            EXPECT_TRUE(file_read_all(jobs[i].target, codes[i])) << jobs[i].source;
            DeleteFileW(test_wide(jobs[i].source).c_str());
            DeleteFileW(test_wide(jobs[i].target).c_str());
        }
        return codes;
    }

    // The archive: the given options, a PYZ entry, then the bootstrap modules
    // and entry scripts in the order given (entry scripts get the prelude).
    PKG_SPEC application(const std::vector<std::string> &option_entries, std::vector<SOURCE> sources,
                         bool compress = false)
    {
        PKG_SPEC spec;
        spec.python_version = distribution().embed.version;
        spec.python_library_name = distribution().embed.library;
        for (const std::string &option : option_entries)
            spec.entries.push_back(pkg_option(option));
        // The PYZ content is a byte pattern and not a real module archive, as the scripts only
        // look at its position and first bytes.
        // ScriptsSeeTheApplicationAndBootstrapModulesRunFirst makes the same pattern again for its
        // comparison, so both calls must keep the same arguments.
        spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(5000, 11), compress));
        for (SOURCE &source : sources)
            if (source.type_code == 's')
                source.text = prelude + source.text;
        std::vector<BYTES> codes = compile(sources);
        for (size_t i = 0; i < sources.size(); i++)
            spec.entries.push_back(pkg_entry(sources[i].type_code, sources[i].name, codes[i], compress));
        return spec;
    }
    // Short form for the common case: no options and a single entry script called main.
    PKG_SPEC application(const std::string &main_script, bool compress = false)
    {
        return application({}, {{'s', "main", main_script}}, compress);
    }

    void install(const PKG_SPEC &spec)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec, &layout)));
    }
    // A one-file application: the whole runtime travels inside the executable.
    void install_onefile(PKG_SPEC spec)
    {
        // Adds each file of the home as a compressed 'b' entry under its path within the home. The
        // entries go behind those already present, into this function's own copy of the
        // description.
        for (const auto &file : python_embed_home_files(distribution().embed)) {
            BYTES data;
            ASSERT_TRUE(file_read_all(file.first, data)) << file.first;
            spec.entries.push_back(pkg_entry('b', file.second, data, true));
        }
        install(spec);
    }

    // Checks only that the process started and ended in time. The exit code, output and dialogs
    // are left to the caller, since many tests expect a failure. The dialogs are part of the
    // timeout message because an open one can be what kept the program waiting.
    LAUNCH_RESULT run()
    {
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
        EXPECT_FALSE(result.timed_out) << launch_dialog_summary(result) << result.stderr_text;
        return result;
    }

    // key -> value of the report file; the placeholders {exe}, {home} and {dir}
    // in expected values stand for this test's paths.
    std::map<std::string, std::string> report() const
    {
        std::map<std::string, std::string> values;
        BYTES bytes;
        // A missing report gives an empty map: count() then yields 0 for each key, and
        // expect_report() fails naming the first key it wants.
        if (!file_read_all(report_path, bytes))
            return values;
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        std::string line;
        while (std::getline(in, line)) {
            // Python's text mode ends lines with CR LF on Windows, while getline removes only the
            // LF.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t equals = line.find('=');
            // The split is at the first equals sign, so a value may contain more of them: a=b=c
            // gives key a with value b=c. Lines without one are dropped, and the last of several
            // lines with the same key wins.
            if (equals != std::string::npos)
                values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values;
    }
    // Turns {home}\main.py into the full path for this test. After use_directory() with an empty
    // home, {home} expands to nothing, so one-file tests compare their paths by hand.
    std::string expand(const std::string &expected) const
    {
        return replace_all(replace_all(replace_all(expected, "{exe}", exe), "{home}", home), "{dir}", dir);
    }
    void expect_report(const std::vector<std::pair<std::string, std::string>> &expected, const std::string &label)
    {
        std::map<std::string, std::string> values = report();
        for (const auto &item : expected) {
            auto found = values.find(item.first);
            // A missing key has to stop the function, because the next line reads through the
            // iterator. A wrong value is only noted, so the remaining keys are still compared.
            // Keys that were reported but not expected are ignored.
            ASSERT_NE(found, values.end()) << label << ": no report of " << item.first;
            EXPECT_EQ(found->second, expand(item.second)) << label << ": " << item.first;
        }
    }
};

std::string CPythonTest::shared_home;
int CPythonTest::counter = 0;

// Values pass through %s in report(), so the tables hold Python's printed forms: 0 for a number,
// False for a bool, [] for an empty list. The type behind sys.stdout.buffer shows the buffering:
// BufferedWriter normally, FileIO when unbuffered.
const char report_flags[] = "report('optimize', sys.flags.optimize)\n"
                            "report('utf8_mode', sys.flags.utf8_mode)\n"
                            "report('dev_mode', sys.flags.dev_mode)\n"
                            "report('verbose', sys.flags.verbose)\n"
                            "report('warnoptions', sys.warnoptions)\n"
                            "report('xoptions', sys._xoptions)\n"
                            "report('stdout_layer', type(sys.stdout.buffer).__name__)\n"
                            "report('dont_write_bytecode', sys.dont_write_bytecode)\n"
                            "report('no_site', sys.flags.no_site)\n"
                            "report('isolated', sys.flags.isolated)\n"
                            "report('hash_randomization', sys.flags.hash_randomization)\n"
                            "report('encoding', sys.getfilesystemencoding())\n";

// Each case packs its options as archive entries and compares what the interpreter then says about
// itself. In the second case O and optimize add up to level 2, and the two warning filters keep
// their order although other options stand between them. An X option without a value arrives as
// True, one with a value as text: utf8=0 gives '0'.
TEST_F(CPythonTest, RuntimeOptionsReachTheInterpreter)
{
    struct CASE {
        const char *label;
        std::vector<std::string> options;
        std::vector<std::pair<std::string, std::string>> expected;
    } cases[] = {
        {"no options",
         {},
         {{"optimize", "0"}, {"utf8_mode", "0"}, {"dev_mode", "False"}, {"verbose", "0"}, {"warnoptions", "[]"},
          {"xoptions", "{}"}, {"stdout_layer", "BufferedWriter"}, {"dont_write_bytecode", "True"},
          {"no_site", "1"}, {"isolated", "1"}, {"hash_randomization", "1"}}},
        {"optimize twice, utf8, warnings, X options, unbuffered, hash seed 0",
         {"O", "optimize", "X utf8", "W ignore::DeprecationWarning", "X faulthandler", "W error::ResourceWarning",
          "X vdl_marker=7", "unbuffered", "hash_seed=0"},
         {{"optimize", "2"},
          {"utf8_mode", "1"},
          {"encoding", "utf-8"},
          {"warnoptions", "['ignore::DeprecationWarning', 'error::ResourceWarning']"},
          {"xoptions", "{'utf8': True, 'faulthandler': True, 'vdl_marker': '7'}"},
          {"stdout_layer", "FileIO"},
          {"dont_write_bytecode", "True"},
          {"hash_randomization", "0"}}},
        {"utf8 mode off, development mode, verbose",
         {"X utf8=0", "X dev", "v"},
         {{"utf8_mode", "0"}, {"dev_mode", "True"}, {"verbose", "1"}, {"xoptions", "{'utf8': '0', 'dev': True}"}}},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.label);
        use_directory(shared_home, shared_home);
        install(application(c.options, {{'s', "main", report_flags}}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << result.stderr_text;
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        expect_report(c.expected, c.label);
    }
}

TEST_F(CPythonTest, ScriptsSeeTheApplicationAndBootstrapModulesRunFirst)
{
    // Bootstrap modules have no report(), so they leave their findings as attributes of sys for
    // the main script to write out. The expected pair {home}|False means that sys._JOVPASS is
    // already set at this point while sys._vandrel_pyz does not exist yet.
    const char boot_one[] = "import sys\n"
                            "sys.vdl_order = ['boot_one']\n"
                            "sys.vdl_boot_saw = (sys._JOVPASS, hasattr(sys, '_vandrel_pyz'))\n";
    const char boot_two[] = "import sys\nsys.vdl_order.append('boot_two')\n";
    // sys._vandrel_pyz is a path and a byte position joined by a question mark, a character
    // Windows file names cannot contain. The script opens that file at that position, which checks
    // the number against the real executable.
    const char main_script[] = "import __main__, types\n"
                               "report('order', '|'.join(sys.vdl_order + ['main']))\n"
                               "report('boot_saw', '%s|%s' % sys.vdl_boot_saw)\n"
                               "report('argv', '|'.join(sys.argv))\n"
                               "report('executable', sys.executable)\n"
                               "report('path', '|'.join(sys.path))\n"
                               "report('file', __file__)\n"
                               "report('jovpass', sys._JOVPASS)\n"
                               "report('pyz', sys._vandrel_pyz)\n"
                               "path, _, position = sys._vandrel_pyz.rpartition('?')\n"
                               "with open(path, 'rb') as f:\n"
                               "    f.seek(int(position))\n"
                               "    report('pyz_head', f.read(8).hex())\n"
                               "report('main_co', isinstance(__main__._vdl_main_co, types.CodeType))\n";
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        use_directory(shared_home, shared_home);
        // UTF-8 text with spaces and non-ASCII characters, to test both quoting and conversion.
        // The literal is split before the e because C++ would otherwise read it as a further digit
        // of the \x9f escape.
        options.arguments = {"first", "zweite Stra\xc3\x9f" "e", "\xe6\x97\xa5\xe6\x9c\xac x"};
        install(application({}, {{'m', "boot_one", boot_one}, {'M', "boot_two", boot_two}, {'s', "main", main_script}},
                            compress));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << result.stderr_text;
        // The PYZ entry is the first data block; the archive starts after the launcher.
        BYTES launcher;
        ASSERT_TRUE(file_read_all(test_launcher_path(), launcher));
        // Block offsets count from the start of the archive, so the launcher's size is added: a
        // launcher of 200000 bytes and an offset of 16 would give position 200016.
        std::string pyz_position = std::to_string(launcher.size() + layout.data_offsets[0]);
        // In a compressed entry the stored bytes differ from the pattern, so the head is left
        // empty here and pyz_head is not among the expected values.
        BYTES head = compress ? BYTES() : bytes_pattern(5000, 11);
        char hex[17] = "";
        // Eight bytes become sixteen digits. Each snprintf writes two digits and a NUL that the
        // next one overwrites, the last NUL landing in hex[16].
        for (size_t i = 0; i < 8 && i < head.size(); i++)
            snprintf(hex + 2 * i, 3, "%02x", head[i]);
        std::vector<std::pair<std::string, std::string>> expected = {
            {"order", "boot_one|boot_two|main"},
            {"boot_saw", "{home}|False"},
            {"argv", "{exe}|first|zweite Stra\xc3\x9f" "e|\xe6\x97\xa5\xe6\x9c\xac x"},
            {"executable", "{exe}"},
            {"path", "{home}\\base_library.zip|{home}\\python3.8\\lib-dynload|{home}"},
            {"file", "{home}\\main.py"},
            {"jovpass", "{home}"},
            {"pyz", "{exe}?" + pyz_position},
            {"main_co", "True"}};
        if (!compress)
            expected.push_back({"pyz_head", hex});
        expect_report(expected, compress ? "compressed" : "stored");
    }
}

// Checks that the three extension modules come from the home and then puts them to use, so the
// libraries they depend on must have loaded as well. Both directories go through normcase, since
// they may differ in letter case or slashes. The expected hash text is the start of the SHA-256 of
// "abc".
TEST_F(CPythonTest, ExtensionModulesLoadFromTheHome)
{
    install(application("import sqlite3, ctypes, ssl, _sqlite3, _ctypes, _ssl\n"
                        "home = os.path.normcase(sys._JOVPASS)\n"
                        "for module in (_sqlite3, _ctypes, _ssl):\n"
                        "    report(module.__name__, os.path.normcase(os.path.dirname(module.__file__)) == home)\n"
                        "report('sqlite', sqlite3.connect(':memory:').execute('select 6 * 7').fetchone()[0])\n"
                        "report('ctypes', ctypes.windll.kernel32.GetCurrentProcessId() == os.getpid())\n"
                        "report('ssl', ssl.OPENSSL_VERSION.split()[0])\n"
                        "report('hashlib', __import__('hashlib').sha256(b'abc').hexdigest()[:8])\n"));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << result.stderr_text;
    expect_report({{"_sqlite3", "True"},
                   {"_ctypes", "True"},
                   {"_ssl", "True"},
                   {"sqlite", "42"},
                   {"ctypes", "True"},
                   {"ssl", "OpenSSL"},
                   {"hashlib", "ba7816bf"}},
                  "extensions");
}

// Python's rules for SystemExit must survive the launcher: a number is the exit code, None means
// 0, and text goes to standard error with code 1. None of these counts as an error worth a dialog.
TEST_F(CPythonTest, SystemExitEndsTheProcessWithItsCode)
{
    struct CASE {
        const char *label;
        const char *statement;
        DWORD exit_code;
        const char *stderr_text;
    } cases[] = {
        {"integer", "raise SystemExit(3)", 3, ""},
        {"None", "sys.exit()", 0, ""},
        {"text", "sys.exit('goodbye from the script')", 1, "goodbye from the script\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.label);
        use_directory(shared_home, shared_home);
        // The report line after the statement and the second entry script must both stay
        // unreached, which shows that the exit ends the whole run and not just the current script.
        install(application({}, {{'s', "main", std::string("report('before', 1)\n") + c.statement +
                                                   "\nreport('after', 1)\n"},
                                 {'s', "second", "report('second', 1)\n"}}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, c.exit_code);
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        EXPECT_EQ(lf(result.stderr_text), c.stderr_text);
        std::map<std::string, std::string> values = report();
        EXPECT_EQ(values.count("before"), 1u);
        EXPECT_EQ(values.count("after"), 0u);
        EXPECT_EQ(values.count("second"), 0u);
    }
}

const char deep_exception[] = "def outer():\n"
                              "    middle()\n"
                              "def middle():\n"
                              "    inner()\n"
                              "def inner():\n"
                              "    raise ValueError('deep value, \\xfcber drei Ebenen')\n"
                              "report('before', 1)\n"
                              "outer()\n";

// The message must appear in the dialog, the traceback in both the dialog and standard error, and
// the script behind the failing one must not run.
TEST_F(CPythonTest, UnhandledExceptionShowsPythonsTraceback)
{
    install(application({}, {{'s', "main", deep_exception}, {'s', "later", "report('later', 1)\n"}}, true));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 1u);
    // The next line reads the first dialog, so a wrong count has to end the test here.
    ASSERT_EQ(result.dialogs.size(), 1u) << result.stderr_text;
    const DIALOG_INFO &dialog = result.dialogs[0];
    EXPECT_EQ(dialog.caption, "Unhandled exception in script");
    EXPECT_EQ(dialog.text,
              "Failed to execute script 'main' due to unhandled exception: deep value, \xc3\xbc" "ber drei Ebenen");
    std::string traceback = traceback_of(dialog);
    // The dialog shows what Python printed, with CR LF line ends (standard
    // error has the system's code page, so the non-ASCII message is left out).
    std::string frames = lf(traceback).substr(0, lf(traceback).find("ValueError: "));
    // 24 is the length of "ValueError: deep value, ", so the comparison covers all frames and
    // stops just before the non-ASCII letter.
    EXPECT_EQ(lf(result.stderr_text).substr(0, frames.size() + 24), frames + "ValueError: deep value, ");
    // The first LF must come directly after a CR: the heading line has 34 characters, which puts
    // CR at 34 and LF at 35. Without any CR LF the right side wraps round to 0 and the check
    // fails.
    EXPECT_EQ(traceback.find('\n'), traceback.find("\r\n") + 1);
    size_t at = 0;
    for (const char *frame : {"Traceback (most recent call last):", "main.py\", line 12, in <module>",
                              "main.py\", line 6, in outer", "main.py\", line 8, in middle",
                              "main.py\", line 10, in inner", "ValueError: deep value"}) {
        size_t found = traceback.find(frame, at);
        EXPECT_NE(found, std::string::npos) << frame << " in order in\n" << traceback;
        // Each search starts where the last hit was, so the frames have to appear in this order.
        // After a miss the position stays, and the remaining frames are still looked for.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(report().count("later"), 0u);
}

// The option changes only what the dialog shows in place of the traceback. The exit code stays 1
// and standard error still carries Python's full printout.
TEST_F(CPythonTest, DisabledTracebackKeepsPythonsOwnPrintout)
{
    install(application({"vdl-disable-windowed-traceback"}, {{'s', "main", deep_exception}}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_EQ(result.dialogs.size(), 1u);
    EXPECT_EQ(traceback_of(result.dialogs[0]), "Traceback is disabled via bootloader option.");
    EXPECT_NE(lf(result.stderr_text).find("in inner\n"), std::string::npos) << result.stderr_text;
}

// Used by both the contents-directory and the side-loading test. Importing sqlite3 makes the
// interpreter load an extension module from the home, wherever that lies.
const char report_location[] = "report('jovpass', sys._JOVPASS)\n"
                               "report('file', __file__)\n"
                               "report('path', '|'.join(sys.path))\n"
                               "report('pyz_file', sys._vandrel_pyz.rpartition('?')[0])\n"
                               "import sqlite3\n"
                               "report('sqlite', sqlite3.sqlite_version_info >= (3, 0))\n";

TEST_F(CPythonTest, ContentsDirectoryHoldsTheRuntime)
{
    std::string top = test_temp_dir("cpython-contents");
    // The runtime goes one level below the executable, so dir and home differ in this test. The
    // folder name must equal the value of the vdl-contents-directory option.
    ASSERT_TRUE(python_embed_install(distribution().embed, top + "\\lib"));
    use_directory(top, top + "\\lib");
    install(application({"vdl-contents-directory lib"}, {{'s', "main", report_location}}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << result.stderr_text << launch_dialog_summary(result);
    expect_report({{"jovpass", "{dir}\\lib"},
                   {"file", "{dir}\\lib\\main.py"},
                   {"path", "{home}\\base_library.zip|{home}\\python3.8\\lib-dynload|{home}"},
                   {"pyz_file", "{exe}"},
                   {"sqlite", "True"}},
                  "contents directory");
    // TearDownTestSuite() removes only the shared home, so a test with a directory of its own has
    // to delete it.
    test_remove_tree(top);
}

TEST_F(CPythonTest, SideLoadedArchive)
{
    // Swaps the last three characters, so app7.exe is paired with app7.pkg in the same directory.
    std::string pkg = exe.substr(0, exe.size() - 3) + "pkg";
    PKG_SPEC spec = application({}, {{'s', "main", report_location}}, true);
    // Launcher and archive become two files, and sys._vandrel_pyz must then name the .pkg file,
    // not the executable. The layout is not requested, so the fixture's layout field holds nothing
    // for this application.
    ASSERT_TRUE(pkg_write_sideload(test_launcher_path(), exe, pkg, pkg_build(spec)));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << result.stderr_text << launch_dialog_summary(result);
    expect_report({{"jovpass", "{home}"}, {"file", "{home}\\main.py"}, {"pyz_file", pkg}, {"sqlite", "True"}},
                  "side-loaded");
    DeleteFileW(test_wide(pkg).c_str());
}

// Without standard handles Python sets sys.stdout and sys.stderr to None, so the script tests each
// before printing. The report file is the only channel present in all four cases, and its "done"
// line proves that the script reached its end.
TEST_F(CPythonTest, ApplicationStartsWhateverItsStandardHandles)
{
    const char script[] = "report('stdout_none', sys.stdout is None)\n"
                          "report('stderr_none', sys.stderr is None)\n"
                          "if sys.stdout is not None:\n"
                          "    print('to standard output')\n"
                          "if sys.stderr is not None:\n"
                          "    print('to standard error', file=sys.stderr)\n"
                          "report('done', 1)\n";
    struct CASE {
        const char *label;
        LAUNCH_STDIO stdio;
        const char *stdout_none;
        const char *stdout_text;
    } cases[] = {
        {"none, as a desktop shell starts it", LAUNCH_STDIO_NONE, "True", ""},
        {"pipes", LAUNCH_STDIO_PIPES, "False", "to standard output\n"},
        {"files passed explicitly", LAUNCH_STDIO_FILES, "False", "to standard output\n"},
        {"inherited from a console program", LAUNCH_STDIO_INHERITED, "False", "to standard output\n"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.label);
        use_directory(shared_home, shared_home);
        options.stdio = c.stdio;
        install(application(script));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << result.stderr_text;
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        std::map<std::string, std::string> values = report();
        EXPECT_EQ(values["done"], "1");
        EXPECT_EQ(values["stdout_none"], c.stdout_none);
        // One table field serves both streams, because each case gives or withholds the two
        // together. In the same way, an empty stdout_text below stands for no error output either.
        EXPECT_EQ(values["stderr_none"], c.stdout_none);
        EXPECT_EQ(lf(result.stdout_text), c.stdout_text);
        EXPECT_EQ(lf(result.stderr_text), *c.stdout_text ? "to standard error\n" : "");
    }
}

// The whole runtime travels inside the executable: the one-file parent
// extracts it into its temporary home, the child loads Python from there.
TEST_F(CPythonTest, OneFileApplicationRunsFromItsTemporaryHome)
{
    std::string top = test_temp_dir("cpython-onefile");
    // A temporary folder of the test's own makes it possible to tell where the home was created
    // and whether anything stayed behind.
    std::string tmp = top + "\\tmp";
    ASSERT_TRUE(CreateDirectoryW(test_wide(tmp).c_str(), NULL));
    use_directory(top, "");
    options.set_env.push_back({"TMP", tmp});
    PKG_SPEC spec = application({}, {{'s', "main", "report('jovpass', sys._JOVPASS)\n"
                                                   "report('level', os.environ['_VDL_PARENT_PROCESS_LEVEL'])\n"
                                                   "report('path0', sys.path[0])\n"
                                                   "import sqlite3, ssl\n"
                                                   "report('sqlite', sqlite3.connect(':memory:').execute('select 6 * 7')"
                                                   ".fetchone()[0])\n"
                                                   "raise SystemExit(5)\n"}});
    install_onefile(spec);
    LAUNCH_RESULT result = run();
    // The script runs in the child process, so the 5 has to be handed on by the parent to arrive
    // here.
    EXPECT_EQ(result.exit_code, 5u) << result.stderr_text << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    std::map<std::string, std::string> values = report();
    std::string jovpass = values["jovpass"];
    // Compares just the start of the path: the temporary folder plus the five characters \_JOV.
    // The rest of the directory name is not checked.
    EXPECT_EQ(jovpass.compare(0, tmp.size() + 5, tmp + "\\_JOV"), 0) << jovpass;
    EXPECT_EQ(values["level"], "1");
    EXPECT_EQ(values["path0"], jovpass + "\\base_library.zip");
    EXPECT_EQ(values["sqlite"], "42");
    // The parent removed the home once the child had ended.
    EXPECT_EQ(GetFileAttributesW(test_wide(jovpass).c_str()), INVALID_FILE_ATTRIBUTES) << jovpass;
    // RemoveDirectoryW succeeds only on an empty directory, so this also finds leftovers other
    // than the home itself.
    EXPECT_TRUE(RemoveDirectoryW(test_wide(tmp).c_str())) << "something was left in " << tmp;
    test_remove_tree(top);
}

// The names of libraries that the launcher loads by name, and Wine told to
// prefer a native copy of each, as Windows does for libraries that are not
// KnownDLLs: the executable's folder is then searched first. Wine takes that
// from the environment it starts the test program with (the test
// cpython_planted_libraries gives it), not from one a program passes on.
const char *const planted_names[] = {"VCRUNTIME140.dll", "VCRUNTIME140_1.dll", "comctl32.dll"};
// The names from planted_names in lower case and without .dll; "n,b" tells Wine to try a native
// library before its builtin one. Both lists have to change together.
const char planted_overrides[] = "vcruntime140,vcruntime140_1,comctl32=n,b";

// Looks for the exact text, so an equivalent setting in another order or spelling counts as absent
// and the test is skipped.
bool native_libraries_preferred()
{
    const char *overrides = getenv("WINEDLLOVERRIDES");
    return overrides != NULL && strstr(overrides, planted_overrides) != NULL;
}

// Copies one and the same library under each name, overwriting files already there. It stops at
// the first failure and leaves earlier copies in place.
bool plant_libraries(const std::string &folder)
{
    for (const char *name : planted_names)
        if (!CopyFileW(test_wide(test_bin_dir() + "\\vdl_planted.dll").c_str(),
                       test_wide(folder + "\\" + name).c_str(), FALSE))
            return false;
    return true;
}

// A missing file and an empty one both read as "", which lets the test below treat an absent log
// as nothing loaded.
std::string file_text(const std::string &path)
{
    BYTES bytes;
    return file_read_all(path, bytes) ? std::string(bytes.begin(), bytes.end()) : std::string();
}

// A one-file application in a folder where others have dropped libraries
// under the names the launcher loads by name (the parent's C++ run-time, the
// exception dialog's common controls), or with them in the current directory
// or a PATH folder: none of them is loaded, by the parent or by the child,
// and the application runs as it would without them, up to its exception
// dialog. The control shows that Wine does load such a library from an
// executable's folder when a program asks the way the parent once did.
TEST_F(CPythonTest, LibrariesPlantedBesideAOneFileApplicationAreNotLoaded)
{
    // Without this preference Wine could pass over the planted files by itself, and an empty log
    // would prove nothing about the launcher.
    if (!native_libraries_preferred())
        GTEST_SKIP() << "Wine does not prefer native " << planted_overrides << " here: cpython_planted_libraries runs this";
    std::string top = test_temp_dir("cpython-planted");
    std::string log = top + "\\planted.log";
    std::string control = top + "\\control";
    ASSERT_TRUE(CreateDirectoryW(test_wide(control).c_str(), NULL));
    ASSERT_TRUE(plant_libraries(control));
    ASSERT_TRUE(CopyFileW(test_wide(test_bin_dir() + "\\vdl_planted_probe.exe").c_str(),
                          test_wide(control + "\\probe.exe").c_str(), FALSE));
    LAUNCH_OPTIONS probe;
    probe.executable = control + "\\probe.exe";
    probe.arguments = {"VCRUNTIME140.dll"};
    probe.set_env = {{"VDL_PLANTED_LOG", log}};
    LAUNCH_RESULT probed = launch_run(probe);
    EXPECT_EQ(probed.exit_code, 0u);
    // The log line names the library and the program that loaded it, so the control passes only if
    // the copy next to probe.exe was the one used.
    EXPECT_NE(file_text(log).find(control + "\\VCRUNTIME140.dll loaded by " + control + "\\probe.exe"),
              std::string::npos)
        << "control: the planted library was not loaded from the executable's folder: " << file_text(log);
    // The cases below expect an empty log, so the control's entry has to go first.
    DeleteFileW(test_wide(log).c_str());

    std::string tmp = top + "\\tmp";
    ASSERT_TRUE(CreateDirectoryW(test_wide(tmp).c_str(), NULL));
    const char *places[] = {"beside the executable", "in the current directory", "in a PATH folder"};
    for (int place = 0; place < 3; place++) {
        SCOPED_TRACE(places[place]);
        std::string case_dir = top + "\\case" + std::to_string(place);
        std::string app_dir = case_dir + "\\Downloads", cwd = case_dir + "\\cwd", path_dir = case_dir + "\\bin";
        // The order in the list matters: CreateDirectoryW makes only the last part of a path, so
        // case_dir must exist before the other three.
        for (const std::string &d : {case_dir, app_dir, cwd, path_dir})
            ASSERT_TRUE(CreateDirectoryW(test_wide(d).c_str(), NULL)) << d;
        // One place per case, so that a failure points to the search location responsible. The
        // other folders exist but hold no planted library.
        ASSERT_TRUE(plant_libraries(place == 0 ? app_dir : place == 1 ? cwd : path_dir));
        use_directory(app_dir, "");
        char *old_path = getenv("PATH");
        options.set_env.push_back({"TMP", tmp});
        options.set_env.push_back({"VDL_PLANTED_LOG", log});
        // The case's folder goes in front of the existing PATH, so it is searched before the other
        // PATH entries. All three cases set it, but only the last has libraries there.
        options.set_env.push_back({"PATH", path_dir + ";" + (old_path != NULL ? old_path : "")});
        options.working_directory = cwd;
        // The script fails on purpose after its report line, so that the run goes through Python's
        // start in the child and on to the exception dialog, which needs the common controls.
        PKG_SPEC spec = application({}, {{'s', "main", "report('ran', 'yes')\n"
                                                       "raise RuntimeError('planted libraries check')\n"}});
        install_onefile(spec);
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 1u) << result.stderr_text << launch_dialog_summary(result);
        EXPECT_EQ(report()["ran"], "yes");
        ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
        EXPECT_NE(traceback_of(result.dialogs[0]).find("planted libraries check"), std::string::npos)
            << traceback_of(result.dialogs[0]);
        // The system's common controls 6, which the manifest selects, still give the dialog its icon.
        EXPECT_EQ(result.dialogs[0].icon, DIALOG_ICON_ERROR) << dialog_icon_name(result.dialogs[0].icon);
        EXPECT_EQ(file_text(log), "") << "a planted library was loaded";
        DeleteFileW(test_wide(log).c_str());
    }
    // Checked once after all three cases: the folder can be removed only if each run cleaned up
    // its temporary home.
    EXPECT_TRUE(RemoveDirectoryW(test_wide(tmp).c_str())) << "something was left in " << tmp;
    test_remove_tree(top);
}

TEST_F(CPythonTest, PackedFromSourceWithASyntaxErrorFailsToCompile)
{
    // The job is written out by hand because compile() expects the compiler run to succeed and
    // would report this one as a failure.
    std::vector<PYTHON_COMPILE_JOB> jobs = {{dir + "\\broken.py", "broken.py", dir + "\\broken.code"}};
    ASSERT_TRUE(file_write_all(jobs[0].source, bytes_of("def broken(:\n")));
    LAUNCH_OPTIONS run;
    run.executable = distribution().embed.dir + "\\python.exe";
    run.arguments = python_embed_compile_arguments(distribution().driver, jobs);
    LAUNCH_RESULT result = launch_run(run);
    EXPECT_NE(result.exit_code, 0u);
    EXPECT_NE(result.stderr_text.find("SyntaxError"), std::string::npos) << result.stderr_text;
    // A rejected source must leave no code file behind that could be packed by mistake.
    EXPECT_EQ(GetFileAttributesW(test_wide(jobs[0].target).c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileW(test_wide(jobs[0].source).c_str());
}

} // namespace
