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
#include "test_files.h"

namespace {

const DWORD LAUNCHER_FAILURE = 0xFFFFFFFF;

// Code in the stand-in runtime's line-based "marshal" format.
BYTES code(const std::vector<std::string> &statements)
{
    std::string text = "#standin-code\n";
    for (const std::string &statement : statements)
        text += statement + "\n";
    return bytes_of(text);
}

struct TRACE {
    std::vector<std::string> lines; // without the process id
    std::vector<unsigned long> pids;

    // Value of the first record "<prefix><value>" of process `pid` (any when 0).
    std::string value(const std::string &prefix, unsigned long pid = 0) const
    {
        for (size_t i = 0; i < lines.size(); i++) {
            if ((pid == 0 || pids[i] == pid) && lines[i].compare(0, prefix.size(), prefix) == 0)
                return lines[i].substr(prefix.size());
        }
        return "<absent>";
    }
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
    std::vector<std::string> list(const std::string &name) const
    {
        std::vector<std::string> out;
        std::string count = value("config " + name + ".count=");
        int n = count == "<absent>" ? -1 : atoi(count.c_str());
        for (int i = 0; i < n; i++)
            out.push_back(value("config " + name + "[" + std::to_string(i) + "]="));
        return out;
    }
};

TRACE read_trace(const std::string &path)
{
    TRACE trace;
    BYTES bytes;
    if (!file_read_all(path, bytes))
        return trace;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t blank = line.find(' ');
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

std::string dialog_texts(const LAUNCH_RESULT &result)
{
    std::string all;
    for (const DIALOG_INFO &dialog : result.dialogs)
        all += "[" + dialog.caption + "] " + dialog.text + "\n";
    return all;
}

// Python flavours of the stand-in runtime: file name, cookie version, GIL flag.
struct FLAVOUR {
    const char *library;
    uint32_t version;
    bool gil_disabled;
    bool init_config;
};

const FLAVOUR flavours[] = {
    {"python38.dll", 308, false, false},  {"python39.dll", 309, false, false},
    {"python310.dll", 310, false, false}, {"python311.dll", 311, false, false},
    {"python312.dll", 312, false, false}, {"python313.dll", 313, false, false},
    {"python313t.dll", 313, true, false}, {"python314.dll", 314, false, true},
};

class ApplicationTest : public ::testing::Test {
protected:
    std::string dir;  // the executable's directory
    std::string exe;
    std::string home; // the application home
    std::string trace_path;
    LAUNCH_OPTIONS options;

    void SetUp() override
    {
        dir = test_temp_dir("app");
        ASSERT_FALSE(dir.empty());
        exe = dir + "\\app.exe";
        home = dir;
        trace_path = dir + "\\trace.txt";
        options.executable = exe;
        options.timeout_ms = 60000;
        options.set_env = {{"VDL_STANDIN_TRACE", trace_path}};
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
        if (flavour.gil_disabled)
            spec.entries.push_back(pkg_option("vdl-python-flag Py_GIL_DISABLED"));
        spec.entries.push_back(pkg_entry('z', "PYZ-00.pyz", bytes_pattern(3000, 7)));
        spec.entries.insert(spec.entries.end(), entries.begin(), entries.end());
        return spec;
    }
    static PKG_SPEC application(const std::vector<PKG_ENTRY_SPEC> &entries)
    {
        return application(flavours[4], entries);
    }

    // Writes app.exe with the archive appended and the runtime into the home.
    void install(const PKG_SPEC &spec, const std::string &runtime_file = "", const std::string &contents = "")
    {
        if (!contents.empty()) {
            home = dir + "\\" + contents;
            ASSERT_TRUE(CreateDirectoryW(test_wide(home).c_str(), NULL));
        }
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
        install_runtime(runtime_file.empty() ? spec.python_library_name : runtime_file, spec.python_library_name);
    }
    void install_runtime(const std::string &runtime_file, const std::string &as_name)
    {
        std::string source = standin_dir() + "\\" + runtime_file;
        ASSERT_TRUE(CopyFileW(test_wide(source).c_str(), test_wide(home + "\\" + as_name).c_str(), FALSE))
            << source;
    }

    LAUNCH_RESULT run()
    {
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_TRUE(result.started);
        EXPECT_FALSE(result.timed_out) << dialog_texts(result) << result.stderr_text;
        return result;
    }
    TRACE trace() const
    {
        return read_trace(trace_path);
    }
};

PKG_ENTRY_SPEC script(const std::string &name, const std::vector<std::string> &statements)
{
    return pkg_entry('s', name, code(statements), true);
}

std::vector<std::string> output_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(ApplicationTest, ScriptSeesHomePyzFileAndCodeObject)
{
    PKG_LAYOUT layout;
    PKG_SPEC spec = application({script("main", {"print hello", "print_sys _JOVPASS", "print_sys _vandrel_pyz",
                                                 "print_file", "print_main_co"})});
    pkg_build(spec, &layout);
    install(spec);
    BYTES image;
    ASSERT_TRUE(file_read_all(test_launcher_path(), image));

    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << dialog_texts(result) << result.stderr_text;
    EXPECT_TRUE(result.dialogs.empty()) << dialog_texts(result);
    std::vector<std::string> expected = {"hello", dir,
                                         exe + "?" + std::to_string(image.size() + layout.data_offsets[0]),
                                         dir + "\\main.py", "yes"};
    EXPECT_EQ(output_lines(result.stdout_text), expected) << result.stderr_text;
}

TEST_F(ApplicationTest, SideLoadedArchiveRunsWithPyzInThePkgFile)
{
    PKG_LAYOUT layout;
    PKG_SPEC spec = application({script("main", {"print_sys _vandrel_pyz", "print_sys _JOVPASS"})});
    BYTES archive = pkg_build(spec, &layout);
    ASSERT_TRUE(pkg_write_sideload(test_launcher_path(), exe, dir + "\\app.pkg", archive));
    install_runtime(spec.python_library_name, spec.python_library_name);

    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << dialog_texts(result);
    std::vector<std::string> expected = {dir + "\\app.pkg?" + std::to_string(layout.data_offsets[0]), dir};
    EXPECT_EQ(output_lines(result.stdout_text), expected) << result.stderr_text;
}

} // namespace
