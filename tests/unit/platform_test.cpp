// Text, environment, file and path helpers under Wine.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "archive/archive_internal.h"
#include "archive_builder.h"
#include "launch.h"
#include "launcher/launcher.h"
#include "message_capture.h"
#include "test_files.h"

namespace {

// Both directions share one contract. With a buffer, the result is written there and the same
// pointer is returned. With NULL and size 0, the function allocates the result and the caller must
// free it.
TEST(TextTest, ConvertsBothWaysWithAndWithoutBuffer)
{
    // The characters take one, two, three and four bytes in UTF-8, and the last one needs a
    // surrogate pair in UTF-16, so each encoding length is covered. The literal is split before
    // the "e" because a hex escape takes in as many hex digits as follow, and "e" is one.
    const char *utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"; // Grüße € 😀
    const wchar_t *wide = L"Gr\u00FC\u00DFe \u20AC \U0001F600";

    wchar_t wide_buffer[64];
    ASSERT_EQ(utf8_to_wide(utf8, wide_buffer, 64), wide_buffer);
    EXPECT_STREQ(wide_buffer, wide);
    wchar_t *wide_allocated = utf8_to_wide(utf8, NULL, 0);
    ASSERT_NE(wide_allocated, nullptr);
    EXPECT_STREQ(wide_allocated, wide);
    free(wide_allocated);

    char utf8_buffer[64];
    ASSERT_EQ(wide_to_utf8(wide, utf8_buffer, 64), utf8_buffer);
    EXPECT_STREQ(utf8_buffer, utf8);
    char *utf8_allocated = wide_to_utf8(wide, NULL, 0);
    ASSERT_NE(utf8_allocated, nullptr);
    EXPECT_STREQ(utf8_allocated, utf8);
    free(utf8_allocated);
}

// A result that does not fit is refused with NULL, not cut short, while bad bytes in the input are
// no failure.
TEST(TextTest, TooSmallBufferFailsAndMalformedInputIsReplaced)
{
    // Six characters and the terminator need 7 units, so 4 cannot hold them.
    wchar_t small[4];
    EXPECT_EQ(utf8_to_wide("abcdef", small, 4), nullptr);
    char small_utf8[4];
    EXPECT_EQ(wide_to_utf8(L"abcdef", small_utf8, 4), nullptr);

    wchar_t replaced[16];
    // The byte FF occurs nowhere in UTF-8. It becomes one U+FFFD and the "b" after it survives, so
    // a single bad byte costs no neighbouring text.
    ASSERT_NE(utf8_to_wide("a\xFF" "b", replaced, 16), nullptr);
    EXPECT_STREQ(replaced, L"a\uFFFDb");
}

// Clears the variable after each test, even one that stopped at a failed ASSERT, so that no value
// leaks into the next test.
class EnvTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetEnvironmentVariableW(L"VDL_TEST_VALUE", NULL);
        // The C runtime keeps its own copy of the environment, which SetEnvironmentVariableW does
        // not touch. An empty value here removes the variable from that copy.
        _wputenv_s(L"VDL_TEST_VALUE", L"");
    }
};

TEST_F(EnvTest, GetExpandsReferencesAndReadsEmptyAsUnset)
{
    wchar_t system_root[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", system_root, MAX_PATH), 0u);

    // A defined reference is replaced by its value, while an undefined one stays in the text with
    // its percent signs.
    SetEnvironmentVariableW(L"VDL_TEST_VALUE", L"%SystemRoot%\\x;%VDL_UNDEFINED_NAME%");
    char *value = env_get("VDL_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(value), test_utf8(system_root) + "\\x;%VDL_UNDEFINED_NAME%");
    free(value);

    // An empty value and a missing variable both give NULL, so callers of env_get cannot tell the
    // two apart.
    SetEnvironmentVariableW(L"VDL_TEST_VALUE", L"");
    EXPECT_EQ(env_get("VDL_TEST_VALUE"), nullptr);
    SetEnvironmentVariableW(L"VDL_TEST_VALUE", NULL);
    EXPECT_EQ(env_get("VDL_TEST_VALUE"), nullptr);

    SetEnvironmentVariableW(L"VDL_TEST_VALUE", L"\u00E9t\u00E9");
    value = env_get("VDL_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "\xC3\xA9t\xC3\xA9");
    free(value);
}

// The longest readable value has 4094 units. From 4095 on the result is NULL and never a shortened
// value, which a caller could mistake for the whole.
TEST_F(EnvTest, GetRefusesValuesOf4095UnitsOrMore)
{
    const struct {
        size_t units;
        bool readable;
    } cases[] = {{4094, true}, {4095, false}, {4096, false}, {10000, false}};
    for (const auto &c : cases) {
        std::wstring long_value(c.units, L'v');
        SetEnvironmentVariableW(L"VDL_TEST_VALUE", long_value.c_str());
        char *value = env_get("VDL_TEST_VALUE");
        EXPECT_EQ(value != nullptr, c.readable) << c.units;
        if (value != nullptr) {
            // The value is plain ASCII, so its UTF-8 length in bytes equals its length in UTF-16
            // units.
            EXPECT_EQ(strlen(value), c.units);
        }
        // Refused values arrive here as NULL, which free accepts.
        free(value);
    }
}

// What a child process started now sees of VDL_TEST_VALUE.
std::string child_sees_test_value()
{
    LAUNCH_OPTIONS options;
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    options.executable = test_utf8(system) + "\\cmd.exe";
    // cmd.exe expands the reference from the environment it inherited, so the output shows what
    // really reached the child. When the variable is unset, cmd leaves the reference as typed, and
    // the brackets mark where the value begins and ends.
    options.arguments = {"/c", "echo", "[%VDL_TEST_VALUE%]"};
    options.timeout_ms = 30000;
    LAUNCH_RESULT result = launch_run(options);
    // An ASSERT would not compile here, since it returns without a value and this function returns
    // a string. After a failed start the function carries on with whatever text the result holds.
    EXPECT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
    std::string out = result.stdout_text;
    // echo ends its line with CR LF, which would spoil the exact comparison in the tests.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST_F(EnvTest, SetAndUnsetReachChildProcesses)
{
    ASSERT_EQ(env_set("VDL_TEST_VALUE", "set-by-test"), 0);
    char *value = env_get("VDL_TEST_VALUE");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "set-by-test");
    free(value);
    EXPECT_EQ(child_sees_test_value(), "[set-by-test]");

    ASSERT_EQ(env_unset("VDL_TEST_VALUE"), 0);
    EXPECT_EQ(env_get("VDL_TEST_VALUE"), nullptr);
    // The reference coming back unexpanded proves that the variable is gone for the child too.
    EXPECT_EQ(child_sees_test_value(), "[%VDL_TEST_VALUE%]");
}

// Only a backslash separates here, so "a/b" has no directory part and gives ".". A trailing
// backslash is dropped before the last component is cut off: "C:\app\" is treated as "C:\app" and
// gives "C:".
TEST(PathTest, Dirname)
{
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {
        {"C:\\app\\run.exe", "C:\\app"}, {"C:\\app\\", "C:"}, {"run.exe", "."}, {"", "."}, {"a/b", "."},
        {"\\\\server\\share\\x", "\\\\server\\share"},
    };
    for (const auto &c : cases) {
        char out[VDL_PATH_MAX];
        ASSERT_TRUE(path_dirname(out, c.path)) << c.path;
        EXPECT_STREQ(out, c.expected) << c.path;
    }
    // The text alone fills VDL_PATH_MAX, leaving no room for the terminator.
    std::string too_long(VDL_PATH_MAX, 'a');
    char out[VDL_PATH_MAX];
    EXPECT_FALSE(path_dirname(out, too_long.c_str()));
}

// A forward slash counts only when the path has no backslash: "a\b/c" gives "b/c", but "a/b" gives
// "b". Unlike path_dirname, a trailing backslash is not dropped first, so "C:\dir\" gives an empty
// name.
TEST(PathTest, Basename)
{
    const struct {
        const char *path;
        const char *expected;
    } cases[] = {{"a/b\\c", "c"}, {"a\\b/c", "b/c"}, {"a/b", "b"}, {"plain", "plain"}, {"C:\\dir\\", ""}};
    for (const auto &c : cases) {
        char out[VDL_PATH_MAX];
        ASSERT_TRUE(path_basename(out, c.path));
        EXPECT_STREQ(out, c.expected) << c.path;
    }
}

// Exactly one backslash ends up between the parts, whether or not the base already ends in one. A
// trailing backslash of the relative part is dropped, and an empty relative part leaves the base
// with a backslash at its end.
TEST(PathTest, Join)
{
    const struct {
        const char *base;
        const char *relative;
        const char *expected;
    } cases[] = {
        {"C:\\app", "lib\\", "C:\\app\\lib"},
        {"C:\\app\\", "lib", "C:\\app\\lib"},
        {"C:\\app", "a\\b.txt", "C:\\app\\a\\b.txt"},
        {"C:\\app", "", "C:\\app\\"},
    };
    for (const auto &c : cases) {
        char out[VDL_PATH_MAX];
        ASSERT_EQ(path_join(out, c.base, c.relative), out) << c.base << " + " << c.relative;
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(PathTest, JoinRefusesResultsThatDoNotFit)
{
    char out[VDL_PATH_MAX];
    std::string base(4000, 'b');
    // With an inserted separator the result may have at most 4094 bytes.
    EXPECT_NE(path_join(out, base.c_str(), std::string(93, 'r').c_str()), nullptr);
    // 4000 bytes of base, 1 separator and 93 bytes of name make 4094. One more byte of name is
    // refused below.
    EXPECT_EQ(strlen(out), 4094u);
    EXPECT_EQ(path_join(out, base.c_str(), std::string(94, 'r').c_str()), nullptr);
    // Without a separator to insert, 4095 bytes fit.
    std::string base_with_separator = base + "\\";
    EXPECT_NE(path_join(out, base_with_separator.c_str(), std::string(94, 'r').c_str()), nullptr);
    // The base now has 4001 bytes and brings its own separator, so 94 more make 4095.
    EXPECT_EQ(strlen(out), 4095u);
    EXPECT_EQ(path_join(out, std::string(4095, 'b').c_str(), "r"), nullptr);
}

// A drive root is one letter, a colon and at most one backslash after it. A digit, a forward slash
// or a long-path prefix disqualifies the path.
TEST(PathTest, DriveRoot)
{
    const struct {
        const wchar_t *path;
        bool expected;
    } cases[] = {{L"C:", true},     {L"c:\\", true}, {L"C:\\x", false}, {L"1:", false},
                 {L"C", false},     {L"", false},    {L"C:/", false},   {L"\\\\?\\C:", false}};
    for (const auto &c : cases)
        EXPECT_EQ(path_is_drive_root(c.path), c.expected) << test_utf8(c.path);
}

// Gives each test a directory of its own and removes it with all its contents afterwards, so the
// tests need not delete the files they create.
class FileTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = test_temp_dir("platform");
        // A fatal failure in SetUp keeps the test body from running. With an empty dir, the paths
        // built below would start at the root of the current drive.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }
};

// The last component is taken as a file name and is never created. Directories that already exist
// are no error, so callers can repeat the call for each file of a directory.
TEST_F(FileTest, CreateParentDirsCreatesEachMissingLevelOnly)
{
    ASSERT_EQ(path_create_parent_dirs(NULL, dir.c_str(), "a\\b\\c.txt"), 0);
    EXPECT_EQ(path_exists((dir + "\\a").c_str()), 1);
    EXPECT_EQ(path_exists((dir + "\\a\\b").c_str()), 1);
    EXPECT_EQ(path_exists((dir + "\\a\\b\\c.txt").c_str()), 0); // the file itself is not created
    ASSERT_EQ(path_create_parent_dirs(NULL, dir.c_str(), "a\\b\\c.txt"), 0);
    // A name without a directory part leaves nothing to create and still succeeds.
    ASSERT_EQ(path_create_parent_dirs(NULL, dir.c_str(), "top.txt"), 0);
    EXPECT_EQ(path_exists((dir + "\\top.txt").c_str()), 0);

    // With "d\" and a joining separator, the full path comes to VDL_PATH_MAX + 3 characters,
    // whatever the length of dir.
    std::string too_long(VDL_PATH_MAX - dir.size(), 'x');
    EXPECT_EQ(path_create_parent_dirs(NULL, dir.c_str(), ("d\\" + too_long).c_str()), -1);
    // A plain file where a directory should go makes the creation fail.
    ASSERT_TRUE(file_write_all(dir + "\\blocker", bytes_of("x")));
    EXPECT_EQ(path_create_parent_dirs(NULL, dir.c_str(), "blocker\\sub\\f.txt"), -1);
}

TEST_F(FileTest, OpenAndExistWithNonAsciiPaths)
{
    std::string path = dir + "\\\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xE2\x82\xAC.txt"; // привет-€.txt
    EXPECT_EQ(path_exists(path.c_str()), 0);
    FILE *file = file_open_utf8(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("content", file);
    fclose(file);
    EXPECT_EQ(path_exists(path.c_str()), 1);
    EXPECT_EQ(path_exists(dir.c_str()), 1);
    file = file_open_utf8(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // The zeroed buffer and the read of one byte less than its size keep the text terminated for
    // the comparison below.
    char read_back[16] = {0};
    EXPECT_EQ(fread(read_back, 1, sizeof(read_back) - 1, file), 7u);
    fclose(file);
    EXPECT_STREQ(read_back, "content");
    EXPECT_EQ(file_open_utf8((dir + "\\missing.txt").c_str(), "rb"), nullptr);
    // The file exists and was readable just before, so it is the mode string alone that is
    // refused.
    EXPECT_EQ(file_open_utf8(path.c_str(), "an overlong mode"), nullptr);
}

TEST(ExecutablePathTest, ResolvesTheRunningProgram)
{
    char resolved[VDL_PATH_MAX];
    ASSERT_EQ(executable_path_resolve(resolved), 0);
    wchar_t module[VDL_PATH_MAX];
    GetModuleFileNameW(NULL, module, VDL_PATH_MAX);
    EXPECT_EQ(std::string(resolved), test_utf8(module));
    EXPECT_FALSE(path_is_symlink(module));
}

TEST(ExecutablePathTest, FinalNameOfAPlainFile)
{
    wchar_t module[VDL_PATH_MAX];
    GetModuleFileNameW(NULL, module, VDL_PATH_MAX);
    wchar_t final_name[VDL_PATH_MAX];
    ASSERT_EQ(path_final_name(module, final_name), 0);
    // The final name carries the long-path prefix, which path_strip_long_prefix, tested below,
    // removes.
    EXPECT_EQ(wcsncmp(final_name, L"\\\\?\\", 4), 0) << test_utf8(final_name);
    EXPECT_EQ(path_final_name(L"C:\\no\\such\\file.exe", final_name), -1);
}

// The UNC form needs more than cutting the prefix: "\\?\UNC\server" must become "\\server", with
// both leading backslashes kept. Paths without a prefix stay as they are.
TEST(ExecutablePathTest, LongPrefixesAreTurnedIntoOrdinaryPaths)
{
    const struct {
        const wchar_t *final_name;
        const wchar_t *expected;
    } cases[] = {
        {L"\\\\?\\C:\\app\\run.exe", L"C:\\app\\run.exe"},
        {L"\\\\?\\UNC\\server\\share\\app\\run.exe", L"\\\\server\\share\\app\\run.exe"},
        {L"C:\\plain\\run.exe", L"C:\\plain\\run.exe"},
        {L"\\\\server\\share\\run.exe", L"\\\\server\\share\\run.exe"},
    };
    for (const auto &c : cases) {
        wchar_t path[VDL_PATH_MAX];
        // The prefix is stripped in place, so the constant from the table is copied to a writable
        // buffer first.
        wcscpy(path, c.final_name);
        path_strip_long_prefix(path);
        EXPECT_STREQ(path, c.expected);
    }
}

// Under Wine CreateSymbolicLinkW reports success without creating anything;
// the tests that need a real link detect that and skip.
bool symlinks_work(const std::string &dir, std::string *why)
{
    std::string target = dir + "\\probe-target.txt";
    std::string link = dir + "\\probe-link.txt";
    if (!file_write_all(target, bytes_of("probe")))
        return false;
    // The target is relative and so is resolved from the link's own directory, where the probe
    // file lies.
    if (!CreateSymbolicLinkW(test_wide(link).c_str(), L"probe-target.txt", 0x2)) {
        *why = "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
        return false;
    }
    if (GetFileAttributesW(test_wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = "CreateSymbolicLinkW reported success but created no link (as under Wine)";
        return false;
    }
    return true;
}

TEST_F(FileTest, SymbolicLinkEntryCreatesARelativeLink)
{
    std::string why;
    if (!symlinks_work(dir, &why)) {
        printf("SKIPPED: %s\n", why.c_str());
        // This also returns from the test. The probe files left in dir go with it in TearDown.
        GTEST_SKIP() << why;
    }
    CreateDirectoryW(test_wide(dir + "\\lib").c_str(), NULL);
    CreateDirectoryW(test_wide(dir + "\\bin").c_str(), NULL);
    ASSERT_TRUE(file_write_all(dir + "\\lib\\x.dll", bytes_of("library")));
    PKG_SPEC spec;
    // The entry's data is the link's target text with its terminating zero. Seen from bin,
    // "..\lib\x.dll" leads to the library written above.
    spec.entries.push_back(pkg_entry('n', "bin\\x.dll", bytes_of(std::string("..\\lib\\x.dll") + '\0')));
    ASSERT_TRUE(file_write_all(dir + "\\app.pkg", pkg_build(spec)));
    ARCHIVE *archive = archive_open((dir + "\\app.pkg").c_str());
    ASSERT_NE(archive, nullptr);
    captured_messages_clear();
    // The package has a single entry, so the start of the table of contents is the link.
    EXPECT_EQ(archive_extract_to_file(archive, archive->toc, (dir + "\\bin\\x.dll").c_str()), 0)
        << captured_messages_text();
    BYTES through_link;
    // Reading through the link must give the library's bytes. A link holding a wrong target would
    // exist but fail here.
    EXPECT_TRUE(file_read_all(dir + "\\bin\\x.dll", through_link));
    EXPECT_EQ(through_link, bytes_of("library"));
    EXPECT_TRUE(path_is_symlink(test_wide(dir + "\\bin\\x.dll").c_str()));
    // A second extraction to the same place fails: links never overwrite.
    EXPECT_EQ(archive_extract_to_file(archive, archive->toc, (dir + "\\bin\\x.dll").c_str()), -1);
    EXPECT_NE(captured_messages_text().find("Failed to create symbolic link bin\\x.dll!\n"), std::string::npos);
    archive_close(&archive);
}

TEST_F(FileTest, SymbolicLinkEntryWithUnreadableDataFails)
{
    // The link's data lies in the archive file, which is gone: extraction fails
    // with the detailed message, then the link message. No link system needed.
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry('n', "bin\\x.dll", bytes_of(std::string("..\\lib\\x.dll") + '\0')));
    ASSERT_TRUE(file_write_all(dir + "\\app.pkg", pkg_build(spec)));
    ARCHIVE *archive = archive_open((dir + "\\app.pkg").c_str());
    ASSERT_NE(archive, nullptr);
    // The archive was opened while the file was there, so its table of contents is already loaded.
    // The entry's data is read only on extraction, which has to open the file again.
    DeleteFileW(test_wide(dir + "\\app.pkg").c_str());
    captured_messages_clear();
    EXPECT_EQ(archive_extract_to_file(archive, archive->toc, (dir + "\\x.dll").c_str()), -1);
    // Both messages name the entry as stored in the archive, "bin\x.dll", and not the output path,
    // which here has no "bin".
    EXPECT_EQ(captured_messages_text(), "[Error] Failed to extract bin\\x.dll: failed to open archive file!\n"
                                        "[Error] Failed to create symbolic link bin\\x.dll!\n");
    archive_close(&archive);
    // The flag must still read as enabled after this failure, which came from reading the archive
    // and not from creating a link.
    EXPECT_TRUE(symlink_unprivileged_flag_enabled());
}

} // namespace
