// End-to-end tests: copies of the built vandrelw.exe, with archives written by
// the archive builder, run under Wine; what the user sees is read from the
// message boxes through the dialog watcher.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>

#include "archive_builder.h"
#include "launch.h"
#include "test_files.h"

namespace {

// Tests the launcher in two ways: the LauncherImageTest cases inspect the built file's bytes and
// resources without running it, while the LauncherTest cases run an executable placed in a fresh
// temporary directory. Each running case prepares that executable, passes it to run() and compares
// the dialogs with texts that contain paths below the directory. A good archive is recognised by a
// later error, the one naming a Python library that is absent, so no real application has to
// start. An exit status of -1 reads back as 0xFFFFFFFF, since Windows exit codes are unsigned
// 32-bit values.
const DWORD LAUNCHER_FAILURE = 0xFFFFFFFF;

class LauncherTest : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        dir = test_temp_dir("e2e");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no case goes on to
        // build paths such as "\app.exe" from an empty directory name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }

    std::string launcher_copy(const std::string &name)
    {
        std::string path = dir + "\\" + name;
        EXPECT_TRUE(CopyFileW(test_wide(test_launcher_path()).c_str(), test_wide(path).c_str(), FALSE));
        return path;
    }

    // Uses EXPECT rather than ASSERT because the ASSERT macros return without a value and compile
    // only in void functions. The caller therefore gets a result even after a failed start or a
    // timeout, and must check the number of dialogs before indexing them.
    LAUNCH_RESULT run(const std::string &executable)
    {
        LAUNCH_OPTIONS options;
        options.executable = executable;
        options.timeout_ms = 60000;
        LAUNCH_RESULT result = launch_run(options);
        EXPECT_TRUE(result.started) << executable;
        EXPECT_FALSE(result.timed_out) << executable;
        return result;
    }
};

// Gives one line per dialog, such as "[Error/<icon>] text", for failure messages; without dialogs
// the string is empty.
std::string dialog_texts(const LAUNCH_RESULT &result)
{
    std::string all;
    for (const DIALOG_INFO &dialog : result.dialogs)
        all += "[" + dialog.caption + "/" + dialog_icon_name(dialog.icon) + "] " + dialog.text + "\n";
    return all;
}

// The order of entries matters: the option is entry 0 and the script entry 1, which the
// malformed-archive test edits by index. The "lib" in the option is also why callers expect the
// Python library below dir\lib.
PKG_SPEC small_application()
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_option("vdl-contents-directory lib"));
    spec.entries.push_back(pkg_entry_text('s', "main", "print hello\n", true));
    return spec;
}

TEST(LauncherImageTest, CarriesNeitherMagicNorSignature)
{
    BYTES image;
    ASSERT_TRUE(file_read_all(test_launcher_path(), image));
    // With an empty or cut-off file both searches would find nothing and pass without proving
    // anything.
    ASSERT_GT(image.size(), 10000u);
    for (const BYTES &pattern : {pkg_cookie_magic(), pkg_sideload_signature()}) {
        auto found = std::search(image.begin(), image.end(), pattern.begin(), pattern.end());
        EXPECT_TRUE(found == image.end()) << "pattern with fourth byte " << (int)pattern[3] << " at offset "
                                          << (found - image.begin());
    }
}

TEST(LauncherImageTest, IsAWindowedProgramWithItsManifest)
{
    BYTES image;
    ASSERT_TRUE(file_read_all(test_launcher_path(), image));
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)image.data();
    // e_lfanew is the file offset of the PE headers, so both pointers look into `image` and hold
    // only while that buffer is unchanged.
    const IMAGE_NT_HEADERS64 *nt = (const IMAGE_NT_HEADERS64 *)(image.data() + dos->e_lfanew);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    // Loading as a data file maps the launcher for resource lookups without running its entry
    // point or resolving its imports.
    HMODULE module = LoadLibraryExW(test_wide(test_launcher_path()).c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    const char *data = (const char *)LockResource(LoadResource(module, resource));
    // The text is copied with an explicit size because resource data need not end in NUL, and
    // before FreeLibrary because `data` points into the mapped module.
    std::string manifest(data, SizeofResource(module, resource));
    FreeLibrary(module);

    // These are matched as literal text: different quoting, spacing or attribute order in the
    // manifest fails here even where the XML means the same.
    const char *required[] = {
        "level=\"asInvoker\"",
        "uiAccess=\"false\"",
        "{e2011457-1546-43c5-a5fe-008deee3d3f0}", // Vista
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // 7
        "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // 8
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // 8.1
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // 10 and 11
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
    };
    for (const char *text : required)
        EXPECT_NE(manifest.find(text), std::string::npos) << text;
}

TEST_F(LauncherTest, ExecutableWithoutArchiveShowsErrorAndFails)
{
    // A non-ASCII directory also shows that the path round-trips into the message.
    std::string sub = dir + "\\\xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
    ASSERT_TRUE(CreateDirectoryW(test_wide(sub).c_str(), NULL));
    std::string exe = sub + "\\app.exe";
    ASSERT_TRUE(CopyFileW(test_wide(test_launcher_path()).c_str(), test_wide(exe).c_str(), FALSE));

    LAUNCH_RESULT result = run(exe);
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    // Stops the test here if the count is wrong, since dialogs[0] would be out of range on an
    // empty list.
    ASSERT_EQ(result.dialogs.size(), 1u) << dialog_texts(result);
    const DIALOG_INFO &box = result.dialogs[0];
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, DIALOG_ICON_ERROR);
    EXPECT_EQ(box.text, "Could not load Vandrel's embedded PKG archive from the executable (" + exe + ")\n");
    EXPECT_EQ(box.text.find("[VDL-"), std::string::npos);
}

// Without the Python runtime library in the home, the archive was found and
// read: the launcher then names the library it could not load.
void expect_python_library_missing(const LAUNCH_RESULT &result, const std::string &dir)
{
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    // In a helper, ASSERT returns only from the helper and not from the calling test, so callers
    // should do nothing afterwards that relies on it.
    ASSERT_EQ(result.dialogs.size(), 1u) << dialog_texts(result);
    EXPECT_EQ(result.dialogs[0].caption, "Error");
    EXPECT_EQ(result.dialogs[0].icon, DIALOG_ICON_ERROR);
    std::string expected = "Failed to load Python DLL '" + dir + "\\python312.dll'.\nLoadLibrary: ";
    // Only the prefix is compared, because the rest is system text. If the message is shorter,
    // substr returns what there is and the comparison fails normally.
    EXPECT_EQ(result.dialogs[0].text.substr(0, expected.size()), expected) << result.dialogs[0].text;
    EXPECT_GT(result.dialogs[0].text.size(), expected.size()); // the system's text for the error follows
}

TEST_F(LauncherTest, AppendedArchiveIsFound)
{
    std::string exe = dir + "\\app.exe";
    ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(small_application())));
    // The test never creates dir\lib, so the load has to fail; the "lib" in the reported path
    // shows that the archive's option was applied.
    expect_python_library_missing(run(exe), dir + "\\lib");
}

TEST_F(LauncherTest, SideLoadedArchiveIsFound)
{
    std::string exe = dir + "\\app.exe";
    // The side-loaded archive sits beside the executable under the same base name: app.exe goes
    // with app.pkg.
    ASSERT_TRUE(pkg_write_sideload(test_launcher_path(), exe, dir + "\\app.pkg", pkg_build(small_application())));
    expect_python_library_missing(run(exe), dir + "\\lib");
}

TEST_F(LauncherTest, SideLoadSignatureWithoutPkgFileShowsItsPath)
{
    std::string exe = dir + "\\app.exe";
    // No archive path or content is given here, so the launcher is expected to name the app.pkg it
    // looked for. This message differs from the one for an executable with no archive at all.
    ASSERT_TRUE(pkg_write_sideload(test_launcher_path(), exe, "", BYTES()));
    LAUNCH_RESULT result = run(exe);
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    ASSERT_EQ(result.dialogs.size(), 1u) << dialog_texts(result);
    EXPECT_EQ(result.dialogs[0].caption, "Error");
    EXPECT_EQ(result.dialogs[0].text,
              "Could not side-load Vandrel's PKG archive from external file (" + dir + "\\app.pkg)\n");
}

TEST_F(LauncherTest, MalformedArchiveIsReportedThenRefused)
{
    PKG_SPEC spec = small_application();
    // Entry 1 is the script; its table entry now declares a length of 0, while the option before
    // it stays valid.
    spec.entries[1].entry_length = 0;
    std::string exe = dir + "\\app.exe";
    ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
    LAUNCH_RESULT result = run(exe);
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    ASSERT_EQ(result.dialogs.size(), 2u) << dialog_texts(result);
    // A find result of 0 means "starts with". The offset that follows depends on the archive's
    // layout, so it is left out and the rest of the message is checked separately.
    EXPECT_EQ(result.dialogs[0].text.find("Malformed archive in " + exe + ": TOC entry at offset "), 0u)
        << result.dialogs[0].text;
    EXPECT_NE(result.dialogs[0].text.find("has invalid length 0!"), std::string::npos);
    // The second dialog has the same text as for an executable without an archive: the parse error
    // comes first, then the general refusal.
    EXPECT_EQ(result.dialogs[1].text, "Could not load Vandrel's embedded PKG archive from the executable (" + exe + ")\n");
}

TEST_F(LauncherTest, StartedThroughASymbolicLinkUsesTheTargetsPath)
{
    std::string real_dir = dir + "\\real";
    std::string link_dir = dir + "\\links";
    ASSERT_TRUE(CreateDirectoryW(test_wide(real_dir).c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(link_dir).c_str(), NULL));
    std::string exe = real_dir + "\\app.exe";
    ASSERT_TRUE(CopyFileW(test_wide(test_launcher_path()).c_str(), test_wide(exe).c_str(), FALSE));
    // Link and target share the file name app.exe, so only the directory, "links" or "real", tells
    // which path the launcher reported.
    std::string link = link_dir + "\\app.exe";
    bool created = CreateSymbolicLinkW(test_wide(link).c_str(), test_wide(exe).c_str(), 0x2) != 0;
    if (!created || GetFileAttributesW(test_wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const char *why = created ? "CreateSymbolicLinkW reported success but created no link (as under Wine)"
                                  : "CreateSymbolicLinkW failed";
        printf("SKIPPED: %s\n", why);
        // GTEST_SKIP returns from the test body at once; TearDown still removes both directories.
        GTEST_SKIP() << why;
    }
    LAUNCH_RESULT result = run(link);
    ASSERT_EQ(result.dialogs.size(), 1u) << dialog_texts(result);
    // The message names the real executable, without any "\\\\?\\" prefix.
    EXPECT_EQ(result.dialogs[0].text, "Could not load Vandrel's embedded PKG archive from the executable (" + exe + ")\n");
}

} // namespace
