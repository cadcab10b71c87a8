// End-to-end tests of one-directory applications: a copy of vandrelw.exe with
// an archive, the stand-in Python runtime in the application home, run under
// Wine. What Python was given is read from the stand-in's trace file; what
// the user sees from the process's output, exit code and dialogs.
#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "launch.h"
#include "standin_code.h"
#include "test_files.h"

namespace {

// Exit code -1 as GetExitCodeProcess reports it, since Windows exit codes are unsigned 32-bit. It
// differs from 1, which the tests expect after an unhandled Python exception.
const DWORD LAUNCHER_FAILURE = 0xFFFFFFFF;

// Code in the stand-in runtime's line-based "marshal" format.
BYTES code(const std::vector<std::string> &statements)
{
    return bytes_of(standin_code(statements));
}

// Records of one trace file with the lookups the tests need. Lookups by prefix return the first
// match, so records left from an earlier run would hide those of the current one. Tests that run
// several times and read the trace therefore delete the file first.
struct TRACE {
    std::vector<std::string> lines; // without the process id
    // Parallel to lines: pids[i] is the process that wrote lines[i]. read_trace adds to both or to
    // neither, and value() relies on the equal lengths.
    std::vector<unsigned long> pids;

    // Value of the first record "<prefix><value>" of process `pid` (any when 0).
    std::string value(const std::string &prefix, unsigned long pid = 0) const
    {
        // The prefix has to include its separator. "config home=" turns the record "config
        // home=C:\app" into "C:\app", while "config home" would leave the equals sign in the
        // value.
        for (size_t i = 0; i < lines.size(); i++) {
            if ((pid == 0 || pids[i] == pid) && lines[i].compare(0, prefix.size(), prefix) == 0)
                return lines[i].substr(prefix.size());
        }
        // A marker instead of an empty string, so that a missing record and one with an empty
        // value, such as the last argv entry in EachPythonFlavourIsConfiguredAndStarted, stay
        // distinct.
        return "<absent>";
    }
    // Position of the first record that starts with `prefix`; lines.size() when none does.
    size_t index_of(const std::string &prefix) const
    {
        // A missing record counts as later than every present one. An EXPECT_LT whose left side is
        // missing therefore fails.
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].compare(0, prefix.size(), prefix) == 0)
                return i;
        return lines.size();
    }
    // Compares the whole record, unlike value(), index_of() and all(), which match a prefix.
    // has("finalize") does not match a longer record that begins with that word.
    bool has(const std::string &line) const
    {
        for (const std::string &l : lines)
            if (l == line)
                return true;
        return false;
    }
    // Records that start with `prefix`, in order.
    std::vector<std::string> all(const std::string &prefix) const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines)
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l.substr(prefix.size()));
        return out;
    }
    // Rebuilds a list from its count and its numbered items: "config argv.count=2" leads to
    // lookups of "config argv[0]=" and "config argv[1]=". An item without a record comes back as
    // "<absent>", so a gap shows in the comparison.
    std::vector<std::string> list(const std::string &name) const
    {
        std::vector<std::string> out;
        std::string count = value("config " + name + ".count=");
        // Without a count record n is -1 and the loop does not run, which gives the same empty
        // result as a count of 0. A test that must tell "set to empty" from "not set" has to ask
        // has() as well.
        int n = count == "<absent>" ? -1 : atoi(count.c_str());
        for (int i = 0; i < n; i++)
            out.push_back(value("config " + name + "[" + std::to_string(i) + "]="));
        return out;
    }
};

// Splits each record at its first blank: "1234 config home=C:\app" gives pid 1234 and the line
// "config home=C:\app". Later blanks belong to the record and are kept.
TRACE read_trace(const std::string &path)
{
    TRACE trace;
    BYTES bytes;
    // An unreadable or missing file gives an empty trace instead of a failure here. The caller's
    // own checks then report "<absent>" values.
    if (!file_read_all(path, bytes))
        return trace;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        // The file is read as raw bytes, so CR LF line ends keep their CR after getline. Left in
        // place, it would make each exact comparison fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t blank = line.find(' ');
        // A line without a blank has no process id in front, so it is dropped before either vector
        // grows.
        if (blank == std::string::npos)
            continue;
        trace.pids.push_back(strtoul(line.substr(0, blank).c_str(), NULL, 10));
        trace.lines.push_back(line.substr(blank + 1));
    }
    return trace;
}

std::string standin_dir()
{
    return test_bin_dir() + "\\..\\standin";
}

// Python flavours of the stand-in runtime: file name, cookie version, GIL flag.
struct FLAVOUR {
    const char *library;
    // Major version times 100 plus the minor one: 308 is 3.8 and 314 is 3.14. The expected
    // lib-dynload path is computed back from it by division and remainder.
    uint32_t version;
    bool gil_disabled;
    // Whether the library is expected to be driven through PyInitConfig. It selects expectations
    // in the tests and is not written into the archive, so the launcher has to find this out by
    // itself.
    bool init_config;
};

const FLAVOUR flavours[] = {
    {"python38.dll", 308, false, false},  {"python39.dll", 309, false, false},
    {"python310.dll", 310, false, false}, {"python311.dll", 311, false, false},
    {"python312.dll", 312, false, false}, {"python313.dll", 313, false, false},
    {"python313t.dll", 313, true, false}, {"python314.dll", 314, false, true},
};

// Fixture for one application in its own temporary directory. A test calls install() to write the
// files, may change options, then calls run() and reads trace(). Googletest builds a new fixture
// for each test, but loops inside a test share the directory, home and options.
class ApplicationTest : public ::testing::Test {
protected:
    std::string dir;  // the executable's directory
    std::string exe;
    // Equal to dir until install() is given a contents directory. install_runtime() copies into
    // it, so it must be settled before that call.
    std::string home; // the application home
    std::string trace_path;
    LAUNCH_OPTIONS options;

    void SetUp() override
    {
        dir = test_temp_dir("app");
        // A fatal failure in SetUp keeps the test body from running. With an empty dir, the paths
        // built below would point to the root of the current drive.
        ASSERT_FALSE(dir.empty());
        exe = dir + "\\app.exe";
        home = dir;
        trace_path = dir + "\\trace.txt";
        options.executable = exe;
        options.timeout_ms = 60000;
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}};
        // Removes launcher variables that the test process may have inherited, as they would
        // change the role the launcher takes. Several tests set some of these names through
        // set_env while they stay listed here, and they depend on the set value winning.
        options.unset_env = {"_VDL_PARENT_PROCESS_LEVEL", "_VDL_ARCHIVE_FILE", "_VDL_APPLICATION_HOME_DIR",
                             "_VDL_SPLASH_IPC", "VANDREL_RESET_ENVIRONMENT"};
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }

    // An application of one flavour: a PYZ entry and the given entries.
    static PKG_SPEC application(const FLAVOUR &flavour, const std::vector<PKG_ENTRY_SPEC> &entries)
    {
        PKG_SPEC spec;
        spec.python_version = flavour.version;
        spec.python_library_name = flavour.library;
        // The free-threaded build is announced by an option entry, not by the version number:
        // python313.dll and python313t.dll both carry 313.
        if (flavour.gil_disabled)
            spec.entries.push_back(pkg_option("vdl-python-flag Py_GIL_DISABLED"));
        // With a flavour that has no GIL flag, the PYZ is entry 0. The tests that use
        // data_offsets[0] as its offset, and the one that erases the first entry to remove it,
        // depend on this.
        spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(3000, 7)));
        spec.entries.insert(spec.entries.end(), entries.begin(), entries.end());
        return spec;
    }
    static PKG_SPEC application(const std::vector<PKG_ENTRY_SPEC> &entries)
    {
        // Python 3.12, which is configured through the older PyConfig interface.
        return application(flavours[4], entries);
    }

    // Writes app.exe with the archive appended and the runtime into the home.
    void install(const PKG_SPEC &spec, const std::string &runtime_file = "", const std::string &contents = "")
    {
        // CreateDirectoryW fails on an existing directory, so a test can pass a given contents
        // name once. The name must also match the vdl-contents-directory option in the spec,
        // because nothing here derives one from the other.
        if (!contents.empty()) {
            home = dir + "\\" + contents;
            ASSERT_TRUE(CreateDirectoryW(test_wide(home).c_str(), NULL));
        }
        // An ASSERT in a helper returns from the helper, not from the test. After a failure here
        // the runtime is not copied, but the calling test still goes on to run().
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
        // A separate runtime_file lets a special build stand in under the recorded name:
        // python312_no_Py_ExitStatusException.dll is copied as python3x.dll, the name that the
        // archive asks for.
        install_runtime(runtime_file.empty() ? spec.python_library_name : runtime_file, spec.python_library_name);
    }
    void install_runtime(const std::string &runtime_file, const std::string &as_name)
    {
        // The FALSE below lets CopyFileW overwrite, so tests can install repeatedly into the same
        // home. Libraries installed under other names stay beside the new one.
        std::string source = standin_dir() + "\\" + runtime_file;
        ASSERT_TRUE(CopyFileW(test_wide(source).c_str(), test_wide(home + "\\" + as_name).c_str(), FALSE))
            << source;
    }

    // Uses EXPECT because ASSERT needs a function returning void. The result therefore comes back
    // even after a failed start or a timeout, and the caller's checks add their own failures.
    LAUNCH_RESULT run()
    {
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
        EXPECT_FALSE(result.timed_out) << launch_dialog_summary(result) << result.stderr_text;
        return result;
    }
    // Reads the file anew on each call, so the tests take one copy after run() and query that.
    TRACE trace() const
    {
        return read_trace(trace_path);
    }
};

PKG_ENTRY_SPEC script(const std::string &name, const std::vector<std::string> &statements)
{
    return pkg_entry('s', name, code(statements), true);
}

// The same application with its code entries (bootstrap modules, entry
// scripts, the PYZ) all stored or all compressed, as real builds pack them.
PKG_SPEC with_code_packed(PKG_SPEC spec, bool compress)
{
    // Selects the type codes m, M, s and z. Entries of other types keep their setting, and since
    // spec is passed by value, the caller's specification does not change.
    for (PKG_ENTRY_SPEC &entry : spec.entries)
        if (std::string("mMsz").find(entry.type_code) != std::string::npos)
            entry.compress = compress;
    return spec;
}

TEST_F(ApplicationTest, ScriptSeesHomePyzFileAndCodeObject)
{
    BYTES image;
    // The archive is appended to the launcher image, so a position in the file is the image size
    // plus the position in the archive. With an image of 100000 bytes and a PYZ at 50, the script
    // must see "app.exe?100050".
    ASSERT_TRUE(file_read_all(test_launcher_path(), image));
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        PKG_LAYOUT layout;
        PKG_SPEC spec = with_code_packed(application({script("main", {"print hello", "print_sys _JOVPASS",
                                                                      "print_sys _vandrel_pyz", "print_file",
                                                                      "print_main_co"})}),
                                         compress);
        // This build is done for its layout. install() builds the archive again from the same
        // spec, so the offsets taken here describe the file that gets written.
        pkg_build(spec, &layout);
        install(spec);

        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        std::vector<std::string> expected = {"hello", dir,
                                             exe + "?" + std::to_string(image.size() + layout.data_offsets[0]),
                                             dir + "\\main.py", "yes"};
        EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << result.stderr_text;
    }
}

TEST_F(ApplicationTest, SideLoadedArchiveRunsWithPyzInThePkgFile)
{
    PKG_LAYOUT layout;
    PKG_SPEC spec = application({script("main", {"print_sys _vandrel_pyz", "print_sys _JOVPASS"})});
    BYTES archive = pkg_build(spec, &layout);
    // install() is bypassed because it would append the archive to the executable. Here app.pkg
    // holds the archive on its own.
    ASSERT_TRUE(pkg_write_sideload(test_launcher_path(), exe, dir + "\\app.pkg", archive));
    install_runtime(spec.python_library_name, spec.python_library_name);

    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    // No image size is added, unlike for an appended archive: the offset counts from the start of
    // app.pkg. The home is still the executable's directory.
    std::vector<std::string> expected = {dir + "\\app.pkg?" + std::to_string(layout.data_offsets[0]), dir};
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << result.stderr_text;
}

TEST_F(ApplicationTest, ContentsDirectoryIsTheHome)
{
    install(application({pkg_option("vdl-contents-directory lib"),
                         script("main", {"print_sys _JOVPASS", "print_file", "print_dll_directory"})}),
            "", "lib");
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    // The home is also where the application's own DLLs are looked for.
    std::vector<std::string> expected = {dir + "\\lib", dir + "\\lib\\main.py", dir + "\\lib"};
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << result.stderr_text;
}

TEST_F(ApplicationTest, ContentsDirectoryThatDoesNotFitIsRefused)
{
    // The option's value alone has 4090 characters, and the directory comes on top. No contents
    // argument is passed, so that directory does not exist, and the message has to be about the
    // length and not about a missing home.
    install(application({pkg_option("vdl-contents-directory " + std::string(4090, 'c')), script("main", {"print x"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
    EXPECT_EQ(result.dialogs[0].text, "Path exceeds VDL_PATH_MAX limit.\n");
}

// The parent level as the process finds it, and what it passes on.
TEST_F(ApplicationTest, ParentLevelDecidesTheRole)
{
    // Unset, zero and negative levels are passed on as 1. "0x1" parses as 1, but its spelling
    // reveals whether the variable was rewritten or left alone. A blank before the number is
    // accepted and one after it is refused, and a number too large to represent is reported as
    // invalid, not clamped.
    const struct {
        const char *level; // nullptr: unset
        const char *passed_on; // what the script sees, or the error shown
        bool fails;
    } cases[] = {
        {nullptr, "1", false},
        {"0", "1", false},
        {"-2", "1", false},
        {"1", "1", false},
        {"0x1", "0x1", false}, // an application sub-process leaves the variable alone
        {" 1", " 1", false},
        {"2", "Invalid parent process level: 2\n", true},
        {"x", "Invalid value in _VDL_PARENT_PROCESS_LEVEL: x\n", true},
        {"1 ", "Invalid value in _VDL_PARENT_PROCESS_LEVEL: 1 \n", true},
        {"99999999999999999999", "Invalid value in _VDL_PARENT_PROCESS_LEVEL: 99999999999999999999\n", true},
    };
    // The 'l' entry matters. In an archive without one, a sub-process leaves _VDL_SPLASH_IPC as it
    // found it, as the "same archive" case of ResetAndForeignArchiveStartANewChain expects.
    install(application({pkg_entry_text('l', "splash", "resources"),
                         script("main", {"print_env _VDL_PARENT_PROCESS_LEVEL", "print_env _VDL_SPLASH_IPC"})}));
    for (const auto &c : cases) {
        std::string label = c.level != nullptr ? c.level : "(unset)";
        // The archive variable has to name this executable, or the launcher starts a new chain and
        // the level under test has no effect. Assigning the whole list also drops the level of the
        // previous case.
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"_VDL_ARCHIVE_FILE", exe}};
        if (c.level != nullptr)
            options.set_env.push_back({"_VDL_PARENT_PROCESS_LEVEL", c.level});
        LAUNCH_RESULT result = run();
        if (c.fails) {
            EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE) << label;
            // Must be an ASSERT, since the next line reads dialogs[0]. It ends the whole test,
            // including the cases that follow.
            ASSERT_EQ(result.dialogs.size(), 1u) << label << launch_dialog_summary(result);
            EXPECT_EQ(result.dialogs[0].text, c.passed_on) << label;
            continue;
        }
        EXPECT_EQ(result.exit_code, 0u) << label << launch_dialog_summary(result);
        std::vector<std::string> lines = launch_output_lines(result.stdout_text);
        ASSERT_EQ(lines.size(), 2u) << label << result.stdout_text;
        EXPECT_EQ(lines[0], c.passed_on) << label;
        // Only an application sub-process tells its descendants that there is no splash screen.
        bool subprocess = std::string(c.passed_on) != "1" || (c.level != nullptr && std::string(c.level) == "1");
        // Levels "0" and "1" both pass on "1", so the condition above also looks at the level that
        // was given. "0x1" and " 1" are recognised by not having been rewritten.
        EXPECT_EQ(lines[1], subprocess ? "0" : "<unset>") << label;
    }
}

TEST_F(ApplicationTest, ResetAndForeignArchiveStartANewChain)
{
    install(application({script("main", {"print_env _VDL_PARENT_PROCESS_LEVEL", "print_env _VDL_ARCHIVE_FILE",
                                         "print_env VANDREL_RESET_ENVIRONMENT", "print_env _VDL_SPLASH_IPC",
                                         "print_env _VDL_APPLICATION_HOME_DIR"})}));
    // The level column tells the outcome: "1" means that a new chain began, "0x1" that the
    // inherited level was kept. VANDREL_RESET_ENVIRONMENT counts when it is "1"; the word "yes"
    // does not trigger a reset.
    const struct {
        const char *label;
        std::vector<std::pair<std::string, std::string>> env;
        const char *level;
    } cases[] = {
        {"reset", {{"VANDREL_RESET_ENVIRONMENT", "1"}, {"_VDL_ARCHIVE_FILE", exe}}, "1"},
        {"reset word", {{"VANDREL_RESET_ENVIRONMENT", "yes"}, {"_VDL_ARCHIVE_FILE", exe}}, "0x1"},
        {"foreign archive", {{"_VDL_ARCHIVE_FILE", "C:\\other\\app.exe"}}, "1"},
        {"no archive variable", {}, "1"},
        {"same archive", {{"_VDL_ARCHIVE_FILE", exe}}, "0x1"},
    };
    for (const auto &c : cases) {
        // Each case starts as a sub-process with inherited splash and home values, so a reset has
        // something to remove. The case's own variables are added after these.
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path},
                           {"_VDL_PARENT_PROCESS_LEVEL", "0x1"},
                           {"_VDL_SPLASH_IPC", "7"},
                           {"_VDL_APPLICATION_HOME_DIR", "C:\\elsewhere"}};
        options.set_env.insert(options.set_env.end(), c.env.begin(), c.env.end());
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << c.label << launch_dialog_summary(result);
        bool reset = std::string(c.level) == "1";
        // Whatever the case, the script sees this executable as the archive and no reset variable,
        // so a reset is not repeated in its children. A new chain also loses the splash and home
        // values.
        std::vector<std::string> expected = {c.level, exe, "<unset>", reset ? "<unset>" : "7",
                                             reset ? "<unset>" : "C:\\elsewhere"};
        EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << c.label;
    }
}

TEST_F(ApplicationTest, SuppressedSplashScreenIsPassedOnAsNoChannel)
{
    install(application({pkg_entry_text('l', "splash", "resources"), script("main", {"print_env _VDL_SPLASH_IPC"})}));
    // The value "1" suppresses the splash screen and is passed on as channel "0". "true" and "0"
    // do not count as a request, and the variable stays unset.
    const struct {
        const char *value;
        const char *channel;
    } cases[] = {{"1", "0"}, {"true", "<unset>"}, {"0", "<unset>"}};
    for (const auto &c : cases) {
        // Replaces the whole list, including the trace path, so these runs are judged by their
        // output and not through trace().
        options.set_env = {{"VANDREL_SUPPRESS_SPLASH_SCREEN", c.value}};
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << c.value << launch_dialog_summary(result);
        EXPECT_EQ(result.stdout_text, std::string(c.channel) + "\n") << c.value;
    }
}

TEST_F(ApplicationTest, OneFileChildWithoutHomeVariableIsRefused)
{
    // The 'b' entry makes the difference. With level "0" and an archive without one,
    // ParentLevelDecidesTheRole expects a normal run that needs no home variable.
    install(application({pkg_entry_text('b', "data.txt", "x"), script("main", {"print x"})}));
    options.set_env = {{"_VDL_ARCHIVE_FILE", exe}, {"_VDL_PARENT_PROCESS_LEVEL", "0"}};
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
    EXPECT_EQ(result.dialogs[0].text, "_VDL_APPLICATION_HOME_DIR environment variable is not defined!\n");
}

// What every flavour's interpreter receives: program name, home, search path
// and arguments (non-ASCII ones too), the fixed settings and the start.
TEST_F(ApplicationTest, EachPythonFlavourIsConfiguredAndStarted)
{
    // The literal is split before the "e" because a hex escape takes as many hex digits as follow,
    // and "\x9Fe" would be one oversized escape. The empty last argument checks that it survives
    // quoting and is not dropped.
    options.arguments = {"first", "zweite Stra\xC3\x9F" "e", "\xE2\x82\xAC 3", ""};
    for (const FLAVOUR &flavour : flavours) {
        SCOPED_TRACE(flavour.library);
        // On the first pass there is no file yet and the call fails, which does no harm. On later
        // passes the previous flavour's records would otherwise be found first.
        DeleteFileW(test_wide(trace_path).c_str());
        // Replaces app.exe, but the libraries of earlier flavours stay in the home. The launcher
        // has to load the one its archive names, not just one that is present.
        install(application(flavour, {script("main", {"print ran"})}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, "ran\n");
        TRACE t = trace();
        EXPECT_EQ(t.value("interface "), flavour.init_config ? "initconfig" : "pyconfig");
        EXPECT_EQ(t.value("config program_name="), exe);
        EXPECT_EQ(t.value("config home="), home);
        // 308 gives 3 and 8, hence "python3.8\lib-dynload". The free-threaded 3.13 build uses the
        // same "python3.13" directory, without a "t".
        int major = flavour.version / 100, minor = flavour.version % 100;
        std::vector<std::string> search = {home + "\\base_library.zip",
                                           home + "\\python" + std::to_string(major) + "." + std::to_string(minor) +
                                               "\\lib-dynload",
                                           home};
        EXPECT_EQ(t.list("module_search_paths"), search);
        std::vector<std::string> argv = {exe, "first", "zweite Stra\xC3\x9F" "e", "\xE2\x82\xAC 3", ""};
        EXPECT_EQ(t.list("argv"), argv);
        EXPECT_EQ(t.value("config site_import="), "0");
        EXPECT_EQ(t.value("config write_bytecode="), "0");
        EXPECT_EQ(t.value("config install_signal_handlers="), "1");
        EXPECT_EQ(t.value("config buffered_stdio="), "1");
        EXPECT_EQ(t.value("config configure_c_stdio="), flavour.init_config ? "0" : "1");
        if (!flavour.init_config) {
            EXPECT_EQ(t.value("config module_search_paths_set="), "1");
        }
        EXPECT_EQ(t.value("preconfig configure_locale="), "1");
        // -1 leaves the UTF-8 mode undecided. OptionsReachTheConfiguration sees 0 here once "X
        // utf8=0" is given.
        EXPECT_EQ(t.value("preconfig utf8_mode="), "-1");
        EXPECT_TRUE(t.has("finalize"));
    }
}

TEST_F(ApplicationTest, OptionsReachTheConfiguration)
{
    // Short and long spellings add up: "O" and "optimize" together give level 2. The hash seed is
    // the largest unsigned 32-bit value, so a signed conversion on the way would show as -1.
    std::vector<PKG_ENTRY_SPEC> entries = {
        pkg_option("O"),          pkg_option("W ignore"),     pkg_option("X faulthandler"),
        pkg_option("unbuffered"), pkg_option("optimize"),     pkg_option("v"),
        pkg_option("X utf8=0"),   pkg_option("X dev"),        pkg_option("W error::DeprecationWarning"),
        pkg_option("hash_seed=4294967295"), pkg_option("X caf\xC3\xA9"), script("main", {"print ran"})};
    // Python 3.10 for the older interface and 3.14 for the newer one.
    for (const FLAVOUR &flavour : {flavours[2], flavours[7]}) {
        SCOPED_TRACE(flavour.library);
        DeleteFileW(test_wide(trace_path).c_str());
        install(application(flavour, entries));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        TRACE t = trace();
        EXPECT_EQ(t.value("config optimization_level="), "2");
        EXPECT_EQ(t.value("config buffered_stdio="), "0");
        EXPECT_EQ(t.value("config verbose="), "1");
        EXPECT_EQ(t.value("config use_hash_seed="), "1");
        EXPECT_EQ(t.value("config hash_seed="), "4294967295");
        EXPECT_EQ(t.value("config dev_mode="), "1");
        EXPECT_EQ(t.value("preconfig utf8_mode="), "0");
        EXPECT_EQ(t.value("preconfig dev_mode="), "1");
        std::vector<std::string> warnings = {"ignore", "error::DeprecationWarning"};
        EXPECT_EQ(t.list("warnoptions"), warnings);
        // The older interface gets one wide character per byte of the option text.
        std::string cafe = flavour.init_config ? "caf\xC3\xA9" : "caf\xC3\x83\xC2\xA9";
        // The older interface turns the bytes C3 A9 into the characters U+00C3 and U+00A9, which
        // are C3 83 and C2 A9 in UTF-8. "utf8=0" and "dev" stay in this list although they also
        // set fields of their own.
        std::vector<std::string> x_options = {"faulthandler", "utf8=0", "dev", cafe};
        EXPECT_EQ(t.list("xoptions"), x_options);
    }
}

// Every integer field that the launcher writes, in every configuration layout
// and through PyInitConfig, as the interpreter received it. Across the option
// sets, any two fields whose values the options decide differ in at least one
// set, and each of them leaves its isolated default in one: a field written at
// a neighbour's offset, or not written at all, shows in the table.
TEST_F(ApplicationTest, IntegerFieldsHoldTheirOwnValuesInEveryLayout)
{
    // Read down the sets, the columns are dev_mode 1, 0, 0; use_hash_seed 0, 1, 0;
    // optimization_level 2, 1, 0; verbose 3, 2, 0; buffered_stdio 0, 0, 1. A changed set must keep
    // these sequences different, or swapped fields would go unnoticed.
    const struct {
        const char *label;
        std::vector<std::string> options;
        int dev_mode;
        int use_hash_seed;
        const char *hash_seed;
        int optimization_level;
        int verbose;
        int buffered_stdio;
    } cases[] = {
        {"dev mode, unbuffered, optimize twice, verbose three times",
         {"X dev", "unbuffered", "O", "optimize", "v", "verbose", "v"}, 1, 0, "0", 2, 3, 0},
        {"hash seed, unbuffered, optimize once, verbose twice", {"hash_seed=4294967295", "u", "O", "v", "v"}, 0, 1,
         "4294967295", 1, 2, 0},
        {"no options", {}, 0, 0, "0", 0, 0, 1},
    };
    // In offset order; the last one only exists in a PyConfig.
    const char *const fields[] = {"dev_mode",      "install_signal_handlers", "use_hash_seed",  "hash_seed",
                                  "site_import",   "optimization_level",      "write_bytecode", "verbose",
                                  "configure_c_stdio", "buffered_stdio",      "module_search_paths_set"};
    for (const auto &c : cases) {
        std::vector<PKG_ENTRY_SPEC> entries;
        for (const std::string &option : c.options)
            entries.push_back(pkg_option(option));
        entries.push_back(script("main", {"print ran"}));
        for (const FLAVOUR &flavour : flavours) {
            SCOPED_TRACE(std::string(c.label) + ", " + flavour.library);
            DeleteFileW(test_wide(trace_path).c_str());
            install(application(flavour, entries));
            LAUNCH_RESULT result = run();
            EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;

            std::map<std::string, std::string> expected = {
                {"dev_mode", std::to_string(c.dev_mode)},
                {"install_signal_handlers", "1"},
                {"use_hash_seed", std::to_string(c.use_hash_seed)},
                {"hash_seed", c.hash_seed},
                {"site_import", "0"},
                {"optimization_level", std::to_string(c.optimization_level)},
                {"write_bytecode", "0"},
                {"verbose", std::to_string(c.verbose)},
                {"configure_c_stdio", flavour.init_config ? "0" : "1"},
                {"buffered_stdio", std::to_string(c.buffered_stdio)},
                {"module_search_paths_set", "1"},
            };
            TRACE t = trace();
            // All fields go into one string per side, so a failure shows the complete layout and a
            // shifted offset can be seen as values moved to a neighbour.
            std::string wanted, given;
            for (const char *field : fields) {
                if (flavour.init_config && std::string(field) == "module_search_paths_set")
                    continue;
                // Each name in fields needs an entry in expected: operator[] would quietly insert
                // an empty string for a missing one.
                wanted += std::string(field) + "=" + expected[field] + " ";
                given += std::string(field) + "=" + t.value(std::string("config ") + field + "=") + " ";
            }
            EXPECT_EQ(given, wanted);
            EXPECT_EQ(t.value("preconfig dev_mode="), std::to_string(c.dev_mode));
        }
    }
}

TEST_F(ApplicationTest, EmptyOptionListsOnlyReachTheNewerInterface)
{
    // Python 3.13 and 3.14, the newest flavour of each interface.
    for (const FLAVOUR &flavour : {flavours[5], flavours[7]}) {
        SCOPED_TRACE(flavour.library);
        DeleteFileW(test_wide(trace_path).c_str());
        install(application(flavour, {script("main", {"print ran"})}));
        EXPECT_EQ(run().exit_code, 0u);
        TRACE t = trace();
        // The setter's own record is needed here, because list() returns an empty vector both for
        // a list set to empty and for one that was not set.
        EXPECT_EQ(t.has("initconfig set warnoptions"), flavour.init_config);
        EXPECT_EQ(t.has("initconfig set xoptions"), flavour.init_config);
        EXPECT_EQ(t.list("warnoptions").size(), 0u);
    }
}

TEST_F(ApplicationTest, UnsupportedVersionsOfTheOlderInterfaceAreRefused)
{
    // 307 and 314 lie just outside the range of the PyConfig flavours. 312 is refused because of
    // the GIL flag, which the flavour table pairs with 313, and 0 is no version at all.
    const struct {
        uint32_t version;
        bool gil_disabled;
    } cases[] = {{307, false}, {314, false}, {312, true}, {0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.version);
        // The same library is used throughout, so the refusal follows from the version and flag in
        // the archive and not from the DLL.
        FLAVOUR flavour = {"python312.dll", c.version, c.gil_disabled, false};
        install(application(flavour, {script("main", {"print ran"})}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs[0].text, "Failed to allocate PyConfig structure! Unsupported python version?\n");
        EXPECT_EQ(result.stdout_text, "");
    }
}

TEST_F(ApplicationTest, NewerInterfaceIsChosenByItsExportWhateverTheVersion)
{
    FLAVOUR flavour = {"python314.dll", 312, false, true};
    install(application(flavour, {script("main", {"print ran"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    TRACE t = trace();
    EXPECT_EQ(t.value("interface "), "initconfig");
    EXPECT_EQ(t.list("module_search_paths")[1], home + "\\python3.12\\lib-dynload");
    EXPECT_FALSE(t.has("call PyConfig_InitIsolatedConfig"));
}

TEST_F(ApplicationTest, LibraryLackingARequiredExportIsRefused)
{
    const struct {
        const char *file;
        uint32_t version;
        const char *missing;
    } cases[] = {
        {"python312_no_PyRun_SimpleStringFlags.dll", 312, "PyRun_SimpleStringFlags"},
        {"python312_no_Py_ExitStatusException.dll", 312, "Py_ExitStatusException"},
        {"python314_no_PyInitConfig_GetError.dll", 314, "PyInitConfig_GetError"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // One neutral name for all the cases: install() copies the incomplete build under it. No
        // check in this test reads the init_config value.
        FLAVOUR flavour = {"python3x.dll", c.version, false, false};
        install(application(flavour, {script("main", {"print ran"})}), c.file);
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
        // The comparison stops after "GetProcAddress: ", because the system's error text that
        // follows depends on the platform and its language.
        std::string expected = std::string("Failed to import symbol ") + c.missing +
                               " from Python DLL.\nGetProcAddress: ";
        EXPECT_EQ(result.dialogs[0].text.substr(0, expected.size()), expected) << result.dialogs[0].text;
        EXPECT_EQ(result.stdout_text, "");
    }
}

TEST_F(ApplicationTest, ExitCodes)
{
    // An uncaught exception ends with code 1 and a dialog. SystemExit ends with its own code and
    // no dialog, whether that code is 0 or not.
    const struct {
        const char *label;
        std::vector<std::string> statements;
        DWORD exit_code;
        size_t dialogs;
    } cases[] = {
        {"end", {"print done"}, 0, 0},
        {"exception", {"raise ValueError bad"}, 1, 1},
        {"SystemExit", {"exit 3"}, 3, 0},
        {"SystemExit 0", {"exit 0"}, 0, 0},
    };
    for (const auto &c : cases) {
        install(application({script("main", c.statements)}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, c.exit_code) << c.label << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs.size(), c.dialogs) << c.label << launch_dialog_summary(result);
    }
}

TEST_F(ApplicationTest, ExceptionInSecondScriptIsShownAndStopsTheRun)
{
    install(application({script("first", {"print first ran"}),
                         script("second", {"print second ran", "raise ValueError the value is wrong"}),
                         script("third", {"print third ran"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 1u);
    // The output shows that the second script ran up to its exception and that the third was not
    // started.
    EXPECT_EQ(result.stdout_text, "first ran\nsecond ran\n");
    EXPECT_NE(result.stderr_text.find("ValueError: the value is wrong"), std::string::npos) << result.stderr_text;
    ASSERT_EQ(result.dialogs.size(), 1u);
    const DIALOG_INFO &dialog = result.dialogs[0];
    EXPECT_EQ(dialog.caption, "Unhandled exception in script");
    EXPECT_EQ(dialog.text, "Failed to execute script 'second' due to unhandled exception: the value is wrong");
    std::string traceback;
    for (const DIALOG_CONTROL &control : dialog.controls)
        if (control.class_name == "Edit")
            traceback = control.text;
    EXPECT_NE(traceback.find("ValueError: the value is wrong\r\n"), std::string::npos) << traceback;
    EXPECT_NE(traceback.find("Traceback (most recent call last):\r\n"), std::string::npos) << traceback;
    // Every line feed of the formatted exception became CR LF.
    for (size_t i = traceback.find('\n'); i != std::string::npos; i = traceback.find('\n', i + 1))
        EXPECT_EQ(traceback[i - 1], '\r') << traceback;
}

TEST_F(ApplicationTest, ExceptionDialogCanBeAnsweredEveryWay)
{
    install(application({script("main", {"raise ValueError boom"}), script("after", {"print after"})}));
    // Each way of closing the dialog leads to the same end: exit code 1, and the second script
    // does not run.
    for (DIALOG_ANSWER answer : {DIALOG_ANSWER_OK, DIALOG_ANSWER_ENTER, DIALOG_ANSWER_ESCAPE, DIALOG_ANSWER_CLOSE}) {
        options.answer = answer;
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 1u) << answer;
        ASSERT_EQ(result.dialogs.size(), 1u) << answer;
        bool has_close_button = false;
        for (const DIALOG_CONTROL &control : result.dialogs[0].controls)
            has_close_button = has_close_button || (control.class_name == "Button" && control.text == "Close");
        EXPECT_TRUE(has_close_button) << answer;
        EXPECT_EQ(result.stdout_text, "") << answer;
    }
}

TEST_F(ApplicationTest, TracebackCanBeDisabledForTheDialogOnly)
{
    install(application({pkg_option("vdl-disable-windowed-traceback"), script("main", {"raise KeyError k"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_EQ(result.dialogs.size(), 1u);
    std::string traceback;
    for (const DIALOG_CONTROL &control : result.dialogs[0].controls)
        if (control.class_name == "Edit")
            traceback = control.text;
    // The option replaces the text in the dialog's edit control. The full traceback still goes to
    // stderr, so the failure can be diagnosed from there.
    EXPECT_EQ(traceback, "Traceback is disabled via bootloader option.");
    EXPECT_NE(result.stderr_text.find("Traceback (most recent call last):"), std::string::npos);
}

TEST_F(ApplicationTest, ExceptionWithoutPrintableTextStillShowsTheDialog)
{
    install(application({script("main", {"raise_unprintable BadError"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 1u);
    ASSERT_EQ(result.dialogs.size(), 1u);
    // An exception text that cannot be obtained appears as the literal "(null)". The dialog and
    // the exit code stay the same as for other exceptions.
    EXPECT_EQ(result.dialogs[0].text, "Failed to execute script 'main' due to unhandled exception: (null)");
}

TEST_F(ApplicationTest, BootstrapModulesRunInTocOrderBeforePyzIsPublished)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        DeleteFileW(test_wide(trace_path).c_str());
        // mod_c stands after the script in the archive on purpose. It must still run before it, so
        // the launcher has to finish all bootstrap modules before it starts on the scripts. mod_a
        // prints _JOVPASS to show that the value is already usable by then.
        install(with_code_packed(application({pkg_entry('m', "mod_a", code({"print_sys _JOVPASS"})),
                                              pkg_entry('M', "pkg_b", code({"print package"})),
                                              script("main", {"print main"}),
                                              pkg_entry('m', "mod_c", code({"trace mod_c ran"}))}),
                                 compress));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        std::vector<std::string> output = {dir, "package", "main"};
        EXPECT_EQ(launch_output_lines(result.stdout_text), output);
        TRACE t = trace();
        std::vector<std::string> modules = {"mod_a", "pkg_b", "mod_c"};
        EXPECT_EQ(t.all("module "), modules);
        EXPECT_TRUE(t.has("script mod_c ran"));
        // _JOVPASS is set before the first module runs, _vandrel_pyz after the last.
        EXPECT_LT(t.index_of("sys _JOVPASS="), t.index_of("module mod_a"));
        // Together with the next line this fixes the order: last module, then _vandrel_pyz, then
        // the first evaluated script.
        EXPECT_LT(t.index_of("module mod_c"), t.index_of("sys _vandrel_pyz="));
        EXPECT_LT(t.index_of("sys _vandrel_pyz="), t.index_of("eval "));
    }
}

TEST_F(ApplicationTest, FailuresBeforeTheScriptsEndTheRun)
{
    const struct {
        const char *label;
        std::vector<PKG_ENTRY_SPEC> entries;
        bool without_pyz;
        const char *inject;
        std::vector<std::string> messages;
    } cases[] = {
        {"no PYZ", {pkg_entry('m', "boot", code({"trace boot"})), script("main", {"print ran"})}, true, "",
         {"PYZ archive entry not found in the TOC!\n"}},
        {"module raises", {pkg_entry('m', "boot", code({"raise ImportError nope"})), script("main", {"print ran"})},
         false, "", {"Module object for boot is NULL!\n"}},
        {"module not code", {pkg_entry_text('m', "boot", "garbage"), script("main", {"print ran"})}, false, "",
         {"Failed to unmarshal code object for module boot!\n"}},
        {"script not code", {pkg_entry_text('s', "main", "garbage")}, false, "",
         {"Failed to unmarshal code object for main\n"}},
        {"sys attribute", {script("main", {"print ran"})}, false, "PySys_SetObject:_vandrel_pyz",
         {"Failed to store path to PYZ archive into sys._vandrel_pyz!\n"}},
        {"home text", {script("main", {"print ran"})}, false, "PyUnicode_Decode",
         {"Failed to get _JOVPASS as PyObject.\n"}},
        {"preinitialize", {script("main", {"print ran"})}, false, "Py_PreInitialize",
         {"Failed to pre-initialize embedded python interpreter!\n"}},
        {"no __main__", {script("main", {"print ran"})}, false, "PyImport_AddModule",
         {"Could not get __main__ module.\n"}},
        {"pyconfig home", {script("main", {"print ran"})}, false, "PyConfig_SetString:home",
         {"Failed to set python home path!\n"}},
        {"pyconfig argv", {script("main", {"print ran"})}, false, "PyConfig_SetWideStringList:argv",
         {"Failed to set sys.argv!\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        PKG_SPEC spec = application(c.entries);
        // Removes the PYZ, which application() puts first for the default flavour.
        if (c.without_pyz)
            spec.entries.erase(spec.entries.begin());
        DeleteFileW(test_wide(trace_path).c_str());
        install(spec);
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"VDL_STANDIN_FAIL", c.inject}};
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE) << result.stderr_text;
        std::vector<std::string> shown;
        for (const DIALOG_INFO &dialog : result.dialogs)
            shown.push_back(dialog.text);
        EXPECT_EQ(shown, c.messages);
        EXPECT_EQ(result.stdout_text.find("ran"), std::string::npos);
        // Python is finalized only when it was started, and unloaded in any case.
        TRACE t = trace();
        // Taken from the trace and not from the table, because the cases fail on both sides of the
        // start. A failed Py_PreInitialize must leave no finalize record, while a failed module
        // must leave one.
        bool started = t.has("call Py_InitializeFromConfig");
        EXPECT_EQ(t.has("finalize"), started);
        EXPECT_EQ(t.all("unload ").size(), 1u);
    }
}

TEST_F(ApplicationTest, NewerInterfaceFailuresShowTheLibrarysText)
{
    // A failing setter brings two dialogs: first the library's own error text, then the general
    // message for that step. When PyInitConfig_Create fails, there is no handle to ask for a text,
    // so one dialog remains.
    const struct {
        const char *inject;
        std::vector<std::string> messages;
    } cases[] = {
        {"PyInitConfig_SetStr:home",
         {"Failed to set python home path: injected failure of PyInitConfig_SetStr(home)\n",
          "Failed to set python home path!\n"}},
        {"PyInitConfig_SetInt:verbose",
         {"Failed to set 'verbose': injected failure of PyInitConfig_SetInt(verbose)\n",
          "Failed to set run-time options!\n"}},
        {"PyInitConfig_SetStrList:argv",
         {"Failed to set sys.argv: injected failure of PyInitConfig_SetStrList(argv)\n",
          "Failed to set sys.argv!\n"}},
        {"PyInitConfig_Create", {"Failed to allocate PyInitConfig structure!\n"}},
        {"Py_InitializeFromInitConfig",
         {"Failed to start embedded python interpreter: injected failure of Py_InitializeFromInitConfig()\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.inject);
        DeleteFileW(test_wide(trace_path).c_str());
        // Entry 7 is the flavour in the table that uses PyInitConfig; the calls named above do not
        // occur with the others.
        install(application(flavours[7], {script("main", {"print ran"})}));
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"VDL_STANDIN_FAIL", c.inject}};
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        std::vector<std::string> shown;
        for (const DIALOG_INFO &dialog : result.dialogs)
            shown.push_back(dialog.text);
        EXPECT_EQ(shown, c.messages);
        TRACE t = trace();
        // A failed create leaves no handle, so a free record is not required in that case.
        if (std::string(c.inject) != "PyInitConfig_Create") {
            EXPECT_TRUE(t.has("call PyInitConfig_Free")); // the handle is freed on the way out
        }
        EXPECT_FALSE(t.has("finalize"));
    }
}

TEST_F(ApplicationTest, FailedStartThroughTheOlderInterfaceEndsInPython)
{
    // The default 3.12 flavour goes through PyConfig. Its failed start ends inside the library,
    // unlike the same failure with PyInitConfig, which ends with LAUNCHER_FAILURE.
    install(application({script("main", {"print ran"})}));
    options.set_env = {{"VDL_STANDIN_TRACE", trace_path}, {"VDL_STANDIN_FAIL", "Py_InitializeFromConfig"}};
    LAUNCH_RESULT result = run();
    ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
    EXPECT_EQ(result.dialogs[0].text, "Failed to start embedded python interpreter!\n");
    EXPECT_EQ(result.exit_code, 1u); // from Py_ExitStatusException
    EXPECT_NE(result.stderr_text.find("Fatal Python error"), std::string::npos) << result.stderr_text;
}

TEST_F(ApplicationTest, SubprocessOfTheApplicationTakesRoleTwo)
{
    // The order of the statements matters: the child leaves at "if_arg child exit 5" before it
    // reaches run_self. The other way round, each child would start another one without end.
    install(application({pkg_entry_text('l', "splash", "resources"),
                         script("main", {"print_env _VDL_PARENT_PROCESS_LEVEL", "print_env _VDL_SPLASH_IPC",
                                         "if_arg child exit 5", "run_self child"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
    // The parent sees level 1 and no splash variable; the child inherits
    // level 1, takes role 2 and says that there is no splash screen.
    std::vector<std::string> expected = {"1", "<unset>", "1", "0", "run_self exit=5"};
    // Both processes write to the same output. The first pair of lines is the parent's and the
    // second the child's; the parent reports the child's code 5 at the end and itself exits with
    // 0.
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected);
}

} // namespace
