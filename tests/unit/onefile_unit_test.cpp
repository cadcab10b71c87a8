// One-file building blocks in-process under Wine: the home's name generator
// and descriptor, the runtime tmpdir, which modules count as loaded from the
// home, the removal walk, the console control handler and the child's wait
// for the whole home. Messages are captured instead of shown.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "home/home_write.h"
#include "launcher/launcher.h"
#include "message_capture.h"
#include "onefile/onefile.h"
#include "test_files.h"

namespace {

// A module counts as the home's only when a separator follows the home's path.
// The child's wait for the word that the home is whole: the ready event set
// goes on; the abandoned event (the pass failed) or the parent's end stops
// without a message; a value that names no three handles is refused with one.
// The variable is gone afterwards (the application's processes never see it)
// and so are the inherited handles.
TEST(HomeReadyTest, WaitsForTheWordOrTheParentsEnd)
{
    auto set = [](const std::string &value) { SetEnvironmentVariableA("_VDL_HOME_READY", value.c_str()); };
    auto variable_gone = []() { return GetEnvironmentVariableA("_VDL_HOME_READY", NULL, 0) == 0; };
    captured_messages_clear();

    SetEnvironmentVariableA("_VDL_HOME_READY", NULL);
    EXPECT_EQ(home_ready_wait(), 0) << "without the variable there is nothing to wait for";

    // Which of the three is signalled: the parent's stands in as an event.
    const struct {
        int signalled;
        int result;
    } cases[] = {{0, 0}, {1, -1}, {2, -1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.signalled);
        captured_messages_clear();
        HANDLE handles[3];
        std::string value;
        for (int i = 0; i < 3; i++) {
            handles[i] = CreateEventW(NULL, TRUE, i == c.signalled, NULL);
            value += (i ? ":" : "") + std::to_string((uintptr_t)handles[i]);
        }
        set(value);
        EXPECT_EQ(home_ready_wait(), c.result);
        EXPECT_TRUE(variable_gone());
        EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
        for (HANDLE handle : handles)
            EXPECT_FALSE(CloseHandle(handle)) << "an inherited handle was left open";
    }

    for (const char *value : {"12", "12:13", "abc:5:6", "5:6:", ":5:6", "0:0:0", "7:8:9x", "-7:8:9", "7:8:9:10",
                              "99999999999999999999999:1:2"}) {
        captured_messages_clear();
        set(value);
        EXPECT_EQ(home_ready_wait(), -1) << value;
        EXPECT_TRUE(variable_gone()) << value;
        ASSERT_EQ(captured_messages().size(), 1u) << value;
        EXPECT_EQ(captured_messages()[0].text, std::string("Invalid value in _VDL_HOME_READY: ") + value + "\n");
    }

    // Numbers that are no handles of this process: the wait fails, reported.
    captured_messages_clear();
    set("123456:123460:123464");
    EXPECT_EQ(home_ready_wait(), -1);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_NE(captured_messages()[0].text.find("Failed to wait for the application home!"), std::string::npos)
        << captured_messages_text();
}

TEST(ReleaseModulesTest, HomePathMustBeFollowedByASeparator)
{
    const struct {
        const wchar_t *module;
        const wchar_t *home;
        bool inside;
    } cases[] = {
        {L"C:\\t\\_JOV0000abcd2\\x.dll", L"C:\\t\\_JOV0000abcd2", true},
        {L"c:\\T\\_jov0000ABCD2\\x.dll", L"C:\\t\\_JOV0000abcd2", true},
        {L"C:\\t\\_JOV0000abcd20\\x.dll", L"C:\\t\\_JOV0000abcd2", false},
        {L"C:\\t\\_JOV0000abcd2.dll", L"C:\\t\\_JOV0000abcd2", false},
        {L"C:\\t\\_JOV0000abcd2\\x.dll", L"C:\\t\\_JOV0000abcd2\\", true},
        {L"C:\\t\\other\\x.dll", L"C:\\t\\_JOV0000abcd2", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_is_inside_home(c.module, c.home), c.inside) << test_utf8(c.module);
}

TEST(ReleaseModulesTest, UnloadsOnlyModulesFromTheHome)
{
    std::string base = test_temp_dir("modules");
    std::string sibling = base + "\\_JOV0000abcd20";
    ASSERT_TRUE(CreateDirectoryW(test_wide(sibling).c_str(), NULL));
    std::string dll = sibling + "\\held.dll";
    ASSERT_TRUE(CopyFileW(test_wide(test_bin_dir() + "\\..\\standin\\python312.dll").c_str(),
                          test_wide(dll).c_str(), FALSE));
    HMODULE module = LoadLibraryW(test_wide(dll).c_str());
    ASSERT_NE(module, nullptr);
    LoadLibraryW(test_wide(dll).c_str()); // loaded twice: both references go

    static LAUNCHER_CONTEXT context;
    strcpy(context.application_home, (base + "\\_JOV0000abcd2").c_str());
    EXPECT_EQ(release_home_modules(&context), 0);
    EXPECT_NE(GetModuleHandleW(test_wide(dll).c_str()), nullptr);

    strcpy(context.application_home, sibling.c_str());
    EXPECT_EQ(release_home_modules(&context), 1);
    EXPECT_EQ(GetModuleHandleW(test_wide(dll).c_str()), nullptr);
    EXPECT_EQ(temp_home_remove(sibling.c_str()), 0);
    test_remove_tree(base);
}

TEST(UniqueNameTest, CountsFromTwoPassesOverExistingNamesAndPrefersTmp)
{
    std::string base = test_temp_dir("names");
    std::string other = test_temp_dir("names-other");
    wchar_t saved_tmp[4096];
    DWORD saved_length = GetEnvironmentVariableW(L"TMP", saved_tmp, 4096);
    SetEnvironmentVariableW(L"TMP", test_wide(base + "\\missing").c_str());

    // First draw of the process: 2. TMP names nothing that exists: `other` is used.
    wchar_t *first = temp_home_unique_name(test_wide(other).c_str(), L"_JOV00001a2c");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(test_utf8(first), other + "\\_JOV00001a2c2");
    free(first);
    // A name that exists is passed over; a trailing separator is not doubled.
    ASSERT_TRUE(CreateDirectoryW(test_wide(other + "\\_JOV00001a2c4").c_str(), NULL));
    wchar_t *next = temp_home_unique_name(test_wide(other + "\\").c_str(), L"_JOV00001a2c");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(test_utf8(next), other + "\\_JOV00001a2c3");
    free(next);
    wchar_t *after = temp_home_unique_name(test_wide(other).c_str(), L"_JOV00001a2c");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(test_utf8(after), other + "\\_JOV00001a2c5");
    free(after);
    // TMP's directory wins when it exists.
    SetEnvironmentVariableW(L"TMP", test_wide(base).c_str());
    wchar_t *in_tmp = temp_home_unique_name(test_wide(other).c_str(), L"_JOV00001a2c");
    ASSERT_NE(in_tmp, nullptr);
    EXPECT_EQ(test_utf8(in_tmp), base + "\\_JOV00001a2c6");
    free(in_tmp);

    SetEnvironmentVariableW(L"TMP", saved_length > 0 ? saved_tmp : NULL);
    test_remove_tree(base);
    test_remove_tree(other);
}

// The descriptor as text: one ACE, full file access, for the token's user.
TEST(SecurityDescriptorTest, GrantsFullAccessToTheUserOnly)
{
    SECURITY_ATTRIBUTES *security = temp_home_security_descriptor();
    ASSERT_NE(security, nullptr);
    EXPECT_EQ(security->nLength, sizeof(SECURITY_ATTRIBUTES));
    EXPECT_FALSE(security->bInheritHandle);
    wchar_t *text = NULL;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        security->lpSecurityDescriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
        &text, NULL));
    wchar_t *user = token_sid_string(TokenUser);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(test_utf8(text), "D:(A;;FA;;;" + test_utf8(user) + ")");
    EXPECT_EQ(token_sid_string(TokenAppContainerSid), nullptr); // not in an AppContainer
    LocalFree(text);
    LocalFree(user);
    temp_home_security_free(&security);
    EXPECT_EQ(security, nullptr);
    temp_home_security_free(&security); // a second release is harmless
}

TEST(RuntimeTmpdirTest, DrivesAreCheckedAndNothingIsCreatedOnThem)
{
    captured_messages_clear();
    wchar_t *root = runtime_tmpdir_resolve("C:");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(test_utf8(root), "C:\\");
    free(root);
    EXPECT_EQ(runtime_tmpdir_resolve("Q:"), nullptr);
    ASSERT_EQ(captured_messages().size(), 1u) << captured_messages_text();
    EXPECT_EQ(captured_messages()[0].text, "LOADER: runtime-tmpdir points to non-existent drive Q:\\ (type: 1)!\n");
}

TEST(RuntimeTmpdirTest, UncreatableDirectoryIsReported)
{
    std::string base = test_temp_dir("rt");
    std::string file = base + "\\file";
    HANDLE handle = CreateFileW(test_wide(file).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    CloseHandle(handle);
    captured_messages_clear();
    EXPECT_EQ(runtime_tmpdir_resolve((file + "\\below").c_str()), nullptr);
    ASSERT_EQ(captured_messages().size(), 1u);
    std::string expected = "LOADER: failed to create runtime-tmpdir path " + file + "\\below!\n";
    EXPECT_EQ(captured_messages()[0].text.substr(0, expected.size()), expected);
    test_remove_tree(base);
}

TEST(RemoveTreeTest, RemovesNestedContentsAndReportsWhatIsLeft)
{
    std::string base = test_temp_dir("remove");
    std::string home = base + "\\_JOV000000012";
    for (const char *directory : {"", "\\a", "\\a\\b", "\\c"})
        ASSERT_TRUE(CreateDirectoryW(test_wide(home + directory).c_str(), NULL));
    for (const char *file : {"\\x.txt", "\\a\\y.txt", "\\a\\b\\z.txt"}) {
        HANDLE handle = CreateFileW(test_wide(home + file).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        CloseHandle(handle);
    }
    EXPECT_EQ(temp_home_remove(home.c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(test_wide(home).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(temp_home_remove(home.c_str()), -1); // already gone
    test_remove_tree(base);
}

// The last component of a path's 8.3 short name, or "" when it has none.
std::string short_name_of(const std::string &path)
{
    wchar_t short_path[MAX_PATH];
    DWORD length = GetShortPathNameW(test_wide(path).c_str(), short_path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return "";
    std::string text = test_utf8(short_path);
    std::string name = text.substr(text.find_last_of('\\') + 1);
    std::string long_name = path.substr(path.find_last_of('\\') + 1);
    return _stricmp(name.c_str(), long_name.c_str()) == 0 ? "" : name;
}

bool touch(const std::string &path)
{
    HANDLE handle = CreateFileW(test_wide(path).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(handle);
    return true;
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = (char)tolower((unsigned char)c);
    return text;
}

// A name that reaches an existing file or directory of the home through its
// 8.3 short name, in any letter case, is a second spelling of it; the long
// name, a short-looking name that reaches nothing, and a long name with a
// tilde of its own are not.
TEST(SecondSpellingTest, ShortNamesOfExistingEntriesAreSecondSpellings)
{
    std::string home = test_temp_dir("spelling");
    ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\tcl").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\tcl\\longdirectoryname").c_str(), NULL));
    ASSERT_TRUE(touch(home + "\\tcl\\longdirectoryname\\longfilename.tcl"));
    ASSERT_TRUE(touch(home + "\\real~1.txt"));
    std::string short_dir = short_name_of(home + "\\tcl\\longdirectoryname");
    std::string short_file = short_name_of(home + "\\tcl\\longdirectoryname\\longfilename.tcl");
    if (short_dir.empty() || short_file.empty())
        GTEST_SKIP() << "this volume gives no 8.3 short names";
    const struct {
        std::string name;
        bool second;
    } cases[] = {
        {"tcl\\longdirectoryname\\longfilename.tcl", false},
        {"tcl\\longdirectoryname\\new.tcl", false},
        {"tcl\\" + short_dir + "\\longfilename.tcl", true},
        {"TCL\\" + lower(short_dir) + "\\new.tcl", true},
        {"tcl\\longdirectoryname\\" + short_file, true},
        {"tcl\\longdirectoryname\\" + lower(short_file), true},
        {"tcl\\NEWDIR~1\\x.tcl", false},
        {"real~1.txt", false},
        {"REAL~1.TXT", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(home_name_is_second_spelling(home.c_str(), c.name.c_str()), c.second) << c.name;
    test_remove_tree(home);
}

// The walk removes what it can and leaves the directory a link points to as it
// was. Windows removes the link itself; Wine 8 cannot remove a host link
// through any Windows call, so there the link is all that stays.
TEST(RemoveTreeTest, DirectoryLinkIsRemovedButNotFollowed)
{
    std::string base = test_temp_dir("remove-link");
    std::string home = base + "\\home";
    std::string outside = base + "\\outside";
    ASSERT_TRUE(CreateDirectoryW(test_wide(home).c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(home + "\\sub").c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(outside).c_str(), NULL));
    for (const std::string &file : {home + "\\sub\\x.txt", outside + "\\keep.txt"}) {
        HANDLE handle = CreateFileW(test_wide(file).c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        CloseHandle(handle);
    }
    std::string link = home + "\\sub\\link";
    ASSERT_TRUE(test_make_directory_link(link, outside));
    int removed = temp_home_remove(home.c_str());
    EXPECT_NE(GetFileAttributesW(test_wide(outside + "\\keep.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(test_wide(home + "\\sub\\x.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    if (GetFileAttributesW(test_wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
        EXPECT_EQ(removed, 0);
        EXPECT_EQ(GetFileAttributesW(test_wide(home).c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
        EXPECT_EQ(removed, -1);
        EXPECT_TRUE(test_remove_directory_link(link));
    }
    test_remove_tree(base);
}

// A chain self=1000 -> 1001 -> ... -> 1000+generations, each the parent of the one before.
std::vector<PROCESS_LINK> chain(uint32_t generations)
{
    std::vector<PROCESS_LINK> links;
    for (uint32_t pid = 1000; pid < 1000 + generations; pid++)
        links.push_back({pid, pid + 1});
    return links;
}

TEST(ProcessTreeTest, DirectParentOrAnAncestorTwoOrMoreGenerationsUp)
{
    std::vector<PROCESS_LINK> looping = {{1000, 1001}, {1001, 1002}, {1002, 1001}};
    std::vector<PROCESS_LINK> system_parent = {{1000, 1001}, {1001, 4}};
    std::vector<PROCESS_LINK> own_parent = {{1000, 1001}, {1001, 1001}};
    const struct {
        const char *label;
        std::vector<PROCESS_LINK> links;
        uint32_t expected;
        bool walk;
        int result;
    } cases[] = {
        {"direct parent", chain(3), 1001, false, PARENT_TREE_FOUND},
        {"other parent", chain(3), 1002, false, PARENT_TREE_DIFFERENT_PID},
        {"not in the snapshot", {{7, 8}}, 1001, false, PARENT_TREE_DIFFERENT_PID},
        {"sub-process of the parent itself", chain(3), 1001, true, PARENT_TREE_DIFFERENT_PID},
        {"two generations up", chain(3), 1002, true, PARENT_TREE_FOUND},
        {"128 generations up", chain(130), 1128, true, PARENT_TREE_FOUND},
        {"129 generations up", chain(130), 1129, true, PARENT_TREE_TOO_DEEP},
        {"ancestor has ended", chain(3), 5000, true, PARENT_TREE_NOT_FOUND},
        {"loop", looping, 5000, true, PARENT_TREE_NOT_FOUND},
        {"system process", system_parent, 5000, true, PARENT_TREE_NOT_FOUND},
        {"own parent", own_parent, 5000, true, PARENT_TREE_NOT_FOUND},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parent_tree_check(c.links.data(), c.links.size(), 1000, c.expected, c.walk), c.result) << c.label;
}

DWORD WINAPI close_event_thread(void *)
{
    console_ctrl_handler(CTRL_CLOSE_EVENT);
    return 0;
}

// Ctrl+C and Ctrl+Break are the child's; close, log-off and shut-down mark the
// context and hold the system's thread while the main thread cleans up.
TEST(ConsoleHandlerTest, OnlyCloseEventsAreNoted)
{
    static LAUNCHER_CONTEXT context;
    console_ctrl_handler_attach(&context);
    EXPECT_TRUE(console_ctrl_handler(CTRL_C_EVENT));
    EXPECT_TRUE(console_ctrl_handler(CTRL_BREAK_EVENT));
    EXPECT_EQ(context.console_close_requested, 0);
    HANDLE thread = CreateThread(NULL, 0, close_event_thread, NULL, 0, NULL);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 50 && !*(volatile uint8_t *)&context.console_close_requested; i++)
        Sleep(10);
    EXPECT_EQ(context.console_close_requested, 1);
    EXPECT_EQ(WaitForSingleObject(thread, 200), (DWORD)WAIT_TIMEOUT); // still holding the system's thread
    CloseHandle(thread);
}

} // namespace
