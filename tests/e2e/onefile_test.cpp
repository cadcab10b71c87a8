// End-to-end tests of one-file applications under Wine: a copy of vandrelw.exe
// with an archive whose extractable entries include the stand-in Python
// runtime. The one-file parent extracts them into a "_JOV..." home below TMP,
// runs itself again as the child, and removes the home afterwards. While the
// child runs, a test acts through the launch helper's `while_running` hook:
// the child's script writes a "ready" file, and the hook then reads the home,
// holds a file, kills the child or sends end-of-session messages.
#include <gtest/gtest.h>
#include <stdio.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "home/home_write.h"
#include "splash_builder.h"
#include "launch.h"
#include "splash_builder.h"
#include "standin_code.h"
#include "test_files.h"

// A member this large streams through bounded buffers; smaller ones are
// read and inflated whole.
static const size_t STREAMED_SIZE = HOME_DATA_WHOLE_LIMIT + (1u << 20);

namespace {

const DWORD LAUNCHER_FAILURE = 0xFFFFFFFF;

// Code in the stand-in runtime's line-based "marshal" format.
BYTES code(const std::vector<std::string> &statements)
{
    return bytes_of(standin_code(statements));
}

PKG_ENTRY_SPEC script(const std::vector<std::string> &statements)
{
    return pkg_entry('s', "main", code(statements), true);
}

// A symbolic link entry: its target, NUL-terminated.
PKG_ENTRY_SPEC link_entry(const std::string &name, const std::string &target)
{
    return pkg_entry('n', name, bytes_of(target + '\0'));
}

std::vector<std::string> dialog_list(const LAUNCH_RESULT &result)
{
    std::vector<std::string> texts;
    for (const DIALOG_INFO &dialog : result.dialogs)
        texts.push_back(dialog.text);
    return texts;
}

bool exists(const std::string &path)
{
    return GetFileAttributesW(test_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Relative path -> content ("<dir>" for directories) of everything below `root`.
typedef std::map<std::string, std::string> TREE;

void read_tree(const std::string &root, const std::string &relative, TREE *tree)
{
    WIN32_FIND_DATAW found;
    std::string base = relative.empty() ? root : root + "\\" + relative;
    HANDLE search = FindFirstFileW(test_wide(base + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        std::string name = test_utf8(found.cFileName);
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            (*tree)[child] = "<dir>";
            read_tree(root, child, tree);
        } else {
            BYTES bytes;
            file_read_all(root + "\\" + child, bytes);
            (*tree)[child] = std::string(bytes.begin(), bytes.end());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

TREE tree_of(const std::string &root)
{
    TREE tree;
    read_tree(root, "", &tree);
    return tree;
}

std::string home_name(DWORD pid, unsigned number = 2)
{
    char name[32];
    snprintf(name, sizeof(name), "_JOV%08lx%u", (unsigned long)pid, number);
    return name;
}

struct FIND_WINDOW {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK find_hidden_window(HWND window, LPARAM param)
{
    FIND_WINDOW *search = (FIND_WINDOW *)param;
    wchar_t name[64];
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid && GetClassNameW(window, name, 64) && wcscmp(name, L"VandrelOnefileHiddenWindow") == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The parent creates its hidden window after it has started the child, so a
// child that is quick to signal may find none yet: wait for the window (the
// bound only keeps a broken parent from hanging the test).
HWND hidden_window_of(DWORD pid)
{
    DWORD start = GetTickCount();
    for (;;) {
        FIND_WINDOW search = {pid, NULL};
        EnumWindows(find_hidden_window, (LPARAM)&search);
        if (search.found != NULL || GetTickCount() - start > 20000)
            return search.found;
        Sleep(20);
    }
}

const BYTES &runtime_bytes()
{
    static BYTES bytes;
    if (bytes.empty())
        file_read_all(test_bin_dir() + "\\..\\standin\\python312.dll", bytes);
    return bytes;
}

class OnefileTest : public ::testing::Test {
protected:
    std::string dir; // the executable's directory
    std::string exe;
    std::string tmp; // TMP and TEMP of the launched program
    std::string ready;
    LAUNCH_OPTIONS options;

    void SetUp() override
    {
        dir = test_temp_dir("onefile");
        ASSERT_FALSE(dir.empty());
        ASSERT_FALSE(runtime_bytes().empty());
        exe = dir + "\\app.exe";
        tmp = dir + "\\tmp";
        ready = dir + "\\ready.txt";
        ASSERT_TRUE(CreateDirectoryW(test_wide(tmp).c_str(), NULL));
        options.executable = exe;
        options.timeout_ms = 60000;
        options.set_env = {{"TMP", tmp}, {"TEMP", tmp}};
        options.unset_env = {"_VDL_PARENT_PROCESS_LEVEL", "_VDL_ARCHIVE_FILE", "_VDL_APPLICATION_HOME_DIR",
                             "_VDL_SPLASH_IPC", "VANDREL_RESET_ENVIRONMENT", "VANDREL_STRICT_UNPACK_MODE"};
    }
    void TearDown() override
    {
        test_remove_tree(dir);
    }

    // A one-file application: the runtime and a PYZ entry, then `entries`.
    static PKG_SPEC application(const std::vector<PKG_ENTRY_SPEC> &entries)
    {
        PKG_SPEC spec;
        spec.entries.push_back(pkg_entry('b', "python312.dll", runtime_bytes(), true));
        spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(3000, 7)));
        spec.entries.insert(spec.entries.end(), entries.begin(), entries.end());
        return spec;
    }
    void install(const PKG_SPEC &spec)
    {
        ASSERT_TRUE(pkg_write_executable(test_launcher_path(), exe, pkg_build(spec)));
    }
    // Statements that signal the test and give it `ms` to act.
    std::vector<std::string> signal_ready(int ms) const
    {
        return {"write_file " + ready + " ready", "sleep " + std::to_string(ms)};
    }
    // Runs `action` once, as soon as the child has written the ready file.
    void when_ready(std::function<void(DWORD pid)> action)
    {
        DeleteFileW(test_wide(ready).c_str());
        std::shared_ptr<bool> done = std::make_shared<bool>(false);
        std::string marker = ready;
        options.while_running = [done, marker, action](DWORD pid) {
            if (!*done && exists(marker)) {
                *done = true;
                action(pid);
            }
        };
    }
    static bool child_died_while_starting(const LAUNCH_RESULT &result)
    {
        for (const auto &dialog : result.dialogs)
            if (dialog.text.find("Failed to create child process!") != std::string::npos &&
                dialog.text.find("CreateProcessW: Internal error.") != std::string::npos)
                return true;
        return false;
    }

    LAUNCH_RESULT run()
    {
        LAUNCH_RESULT result = launch_run(options);
        if (child_died_while_starting(result)) {
            // Now and then under Wine a new process dies while Wine starts it, before
            // any code of its own runs, and its creator gets ERROR_INTERNAL_ERROR: a
            // fault of the test machine, not of the launcher (which reported it
            // properly). One more run, said aloud.
            fprintf(stderr, "note: Wine could not start the child (\"Internal error\"); running again\n");
            result = launch_run(options);
        }
        EXPECT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
        EXPECT_FALSE(result.timed_out) << launch_dialog_summary(result) << result.stderr_text;
        return result;
    }
};

TEST_F(OnefileTest, ExtractsExactlyItsFilesRunsTheChildAndRemovesTheHome)
{
    BYTES big = bytes_pattern(100000, 3);
    install(application({pkg_entry_text('b', "data\\nested\\deep.txt", "deep"),
                         pkg_entry('x', "ext\\mod.pyd", big, true), pkg_entry_text('Z', "base_library.zip", "zip"),
                         pkg_entry_text('b', "top.txt", std::string(20000, 't'), true), pkg_option("O"),
                         script({"print_env _VDL_APPLICATION_HOME_DIR", "print_env _VDL_PARENT_PROCESS_LEVEL",
                                 "print_sys _JOVPASS", "print_sys argv", "write_file " + ready + " ready",
                                 "sleep 600", "exit 3"})}));
    options.arguments = {"first", "zweite Stra\xC3\x9F" "e"};
    TREE seen;
    std::string home_seen;
    when_ready([&](DWORD pid) {
        home_seen = tmp + "\\" + home_name(pid);
        seen = tree_of(home_seen);
    });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 3u) << launch_dialog_summary(result) << result.stderr_text;
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    std::string home = tmp + "\\" + home_name(result.pid);
    // The child gets the parent's command line unchanged.
    std::vector<std::string> expected = {home, "1", home, "argv[0]=" + exe, "argv[1]=first",
                                         "argv[2]=zweite Stra\xC3\x9F" "e"};
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << result.stderr_text;
    TREE files = {{"python312.dll", std::string(runtime_bytes().begin(), runtime_bytes().end())},
                  {"data", "<dir>"},
                  {"data\\nested", "<dir>"},
                  {"data\\nested\\deep.txt", "deep"},
                  {"ext", "<dir>"},
                  {"ext\\mod.pyd", std::string(big.begin(), big.end())},
                  {"base_library.zip", "zip"},
                  {"top.txt", std::string(20000, 't')}};
    EXPECT_EQ(seen.size(), files.size());
    EXPECT_TRUE(seen == files) << "home seen while the child ran differs";
    EXPECT_FALSE(exists(home)) << "the home is still there";
    EXPECT_TRUE(tree_of(tmp).empty());
}

TEST_F(OnefileTest, RuntimeTmpdirIsResolvedAndTmpRestoredForTheChild)
{
    const struct {
        const char *label;
        std::string option;
        std::string base;
    } cases[] = {
        {"relative", "rt\\sub", dir + "\\rt\\sub"},
        {"variable", "%VDL_ONEFILE_BASE%\\from-env", dir + "\\from-env"},
        {"missing ancestors", dir + "\\a\\b\\c", dir + "\\a\\b\\c"},
        {"existing", tmp, tmp},
        {"TMP unset", dir + "\\no-tmp", dir + "\\no-tmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        install(application({pkg_option("vdl-runtime-tmpdir " + c.option),
                             script({"print_env _VDL_APPLICATION_HOME_DIR", "print_env TMP"})}));
        options.working_directory = dir;
        bool tmp_unset = std::string(c.label) == "TMP unset";
        options.set_env = {{"TEMP", tmp}, {"VDL_ONEFILE_BASE", dir}};
        if (!tmp_unset)
            options.set_env.push_back({"TMP", tmp});
        options.unset_env.push_back("TMP");
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result) << result.stderr_text;
        std::string home = c.base + "\\" + home_name(result.pid);
        // TMP is back as it was: restored, or removed again.
        std::vector<std::string> expected = {home, tmp_unset ? "<unset>" : tmp};
        EXPECT_EQ(launch_output_lines(result.stdout_text), expected);
        EXPECT_TRUE(exists(c.base));
        EXPECT_FALSE(exists(home));
    }
}

struct DACL_INFO {
    bool read = false;
    DWORD ace_count = 0, ace_type = 0, ace_flags = 0, ace_mask = 0;
    bool user_matches = false;
};

DACL_INFO read_dacl(const std::string &path)
{
    DACL_INFO info;
    PACL dacl = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetNamedSecurityInfoW(test_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, NULL, NULL, &dacl,
                              NULL, &descriptor) != ERROR_SUCCESS || dacl == NULL)
        return info;
    info.read = true;
    info.ace_count = dacl->AceCount;
    ACCESS_ALLOWED_ACE *ace = NULL;
    if (GetAce(dacl, 0, (void **)&ace)) {
        info.ace_type = ace->Header.AceType;
        info.ace_flags = ace->Header.AceFlags;
        info.ace_mask = ace->Mask;
        HANDLE token = NULL;
        BYTE user[256];
        DWORD size = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
            GetTokenInformation(token, TokenUser, user, sizeof(user), &size))
            info.user_matches = EqualSid(((TOKEN_USER *)user)->User.Sid, &ace->SidStart) != 0;
        if (token != NULL)
            CloseHandle(token);
    }
    LocalFree(descriptor);
    return info;
}

// Whether this system keeps the DACL a directory is created with: a probe
// directory made with a one-ACE descriptor, read back.
bool system_keeps_directory_dacl(const std::string &parent)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, NULL))
        return false;
    SECURITY_ATTRIBUTES security = {sizeof(security), descriptor, FALSE};
    std::string probe = parent + "\\dacl-probe";
    bool created = CreateDirectoryW(test_wide(probe).c_str(), &security) != 0;
    LocalFree(descriptor);
    DACL_INFO info = created ? read_dacl(probe) : DACL_INFO();
    RemoveDirectoryW(test_wide(probe).c_str());
    return info.read && info.ace_count == 1 && info.ace_flags == 0;
}

// The home's access-control list as the system keeps it: one ACE that gives
// the current user full file access, and nothing for anybody else. (The
// descriptor's text is checked in onefile_unit_test.)
TEST_F(OnefileTest, HomeIsAccessibleToTheCurrentUserOnly)
{
    if (!system_keeps_directory_dacl(dir)) {
        printf("SKIPPED: this system does not keep the DACL given to CreateDirectoryW (Wine without security "
               "descriptor storage); the descriptor text is checked by onefile_unit_test\n");
        return;
    }
    install(application({script(signal_ready(500))}));
    DACL_INFO info;
    when_ready([&](DWORD pid) { info = read_dacl(tmp + "\\" + home_name(pid)); });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    ASSERT_TRUE(info.read) << "the home's DACL could not be read";
    EXPECT_EQ(info.ace_count, 1u);
    EXPECT_EQ(info.ace_type, (DWORD)ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(info.ace_flags, 0u);
    EXPECT_EQ(info.ace_mask, (DWORD)FILE_ALL_ACCESS);
    EXPECT_TRUE(info.user_matches);
}

TEST_F(OnefileTest, ExistingTargetIsOverwrittenWithAWarningOrRefusedWhenStrict)
{
    const struct {
        bool strict;
    } cases[] = {{false}, {true}};
    install(application({pkg_entry_text('b', "data.txt", "first"), pkg_entry_text('b', "DATA.txt", "second"),
                         script({"write_file " + ready + " ready", "sleep 500", "print ran"})}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.strict ? "strict" : "not strict");
        options.set_env = {{"TMP", tmp}, {"TEMP", tmp}};
        if (c.strict)
            options.set_env.push_back({"VANDREL_STRICT_UNPACK_MODE", "1"});
        std::string content;
        options.while_running = [&](DWORD pid) {
            BYTES bytes;
            if (content.empty() && exists(ready) && file_read_all(tmp + "\\" + home_name(pid) + "\\data.txt", bytes))
                content.assign(bytes.begin(), bytes.end());
        };
        DeleteFileW(test_wide(ready).c_str());
        LAUNCH_RESULT result = run();
        std::string home = tmp + "\\" + home_name(result.pid);
        ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs[0].caption, c.strict ? "Error" : "Warning");
        EXPECT_EQ(result.dialogs[0].text, "File already exists but should not: " + home + "\\DATA.txt\n");
        if (c.strict) {
            EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
            EXPECT_EQ(result.stdout_text, "");
            // A failed pass removes the home and what it had extracted.
            EXPECT_FALSE(exists(home));
        } else {
            EXPECT_EQ(result.exit_code, 0u);
            EXPECT_EQ(result.stdout_text, "ran\n");
            EXPECT_EQ(content, "second");
            EXPECT_FALSE(exists(home));
        }
    }
}

// Dependency references to archives beside the executable.
TEST_F(OnefileTest, DependencyReferences)
{
    auto other_archive = [](const std::string &content) {
        PKG_SPEC spec;
        spec.entries.push_back(pkg_entry_text('b', "lib\\helper.dll", content, true));
        return pkg_build(spec);
    };
    const struct {
        const char *label;
        std::vector<std::string> references;
        std::vector<std::pair<std::string, std::string>> pkg_files; // name beside the exe, helper content
        std::vector<std::pair<std::string, std::string>> exe_files;
        std::vector<std::pair<std::string, std::string>> disk_files;
        const char *expected_helper;              // content in the home, or nullptr when the pass fails
        std::vector<std::string> messages;        // when it fails
    } cases[] = {
        {".pkg before .exe", {"other:lib\\helper.dll"}, {{"other.pkg", "pkg"}}, {{"other.exe", "exe"}}, {},
         "pkg", {}},
        {".exe without .pkg", {"other:lib\\helper.dll"}, {}, {{"other.exe", "exe"}}, {}, "exe", {}},
        {"file on disk wins", {"other:lib\\helper.dll"}, {{"other.pkg", "pkg"}}, {},
         {{"lib\\helper.dll", "disk"}}, "disk", {}},
        {"archive in a sub-directory", {"sub\\other:lib\\helper.dll"}, {{"sub\\other.pkg", "sub"}}, {}, {},
         "sub", {}},
        // The reference's directory is the other application's: a file of the
        // same name beside this executable is no part of it.
        {"archive in a sub-directory, a decoy beside the executable", {"sub\\other:lib\\helper.dll"},
         {{"sub\\other.pkg", "sub"}}, {}, {{"lib\\helper.dll", "decoy"}}, "sub", {}},
        {"file on disk in the sub-directory wins", {"sub\\other:lib\\helper.dll"}, {{"sub\\other.pkg", "sub"}}, {},
         {{"lib\\helper.dll", "decoy"}, {"sub\\lib\\helper.dll", "sub disk"}}, "sub disk", {}},
        {"missing archive", {"missing:lib\\helper.dll"}, {}, {}, {}, nullptr,
         {"Referenced dependency archive missing not found.\n",
          "Failed to extract entry: missing:lib\\helper.dll.\n"}},
        {"no colon", {"otherlib\\helper.dll"}, {{"other.pkg", "pkg"}}, {}, {}, nullptr, {}},
        {"empty archive name", {":lib\\helper.dll"}, {{"other.pkg", "pkg"}}, {}, {}, nullptr, {}},
        {"empty path", {"other:"}, {{"other.pkg", "pkg"}}, {}, {}, nullptr, {}},
    };
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Each case has an application directory of its own; the homes go below the shared TMP.
        std::string app_dir = dir + "\\case" + std::to_string(++number);
        ASSERT_TRUE(CreateDirectoryW(test_wide(app_dir).c_str(), NULL));
        CreateDirectoryW(test_wide(app_dir + "\\sub").c_str(), NULL);
        CreateDirectoryW(test_wide(app_dir + "\\sub\\lib").c_str(), NULL);
        CreateDirectoryW(test_wide(app_dir + "\\lib").c_str(), NULL);
        exe = app_dir + "\\app.exe";
        options.executable = exe;
        for (const auto &file : c.pkg_files)
            ASSERT_TRUE(file_write_all(app_dir + "\\" + file.first, other_archive(file.second)));
        for (const auto &file : c.exe_files)
            ASSERT_TRUE(
                pkg_write_executable(test_launcher_path(), app_dir + "\\" + file.first, other_archive(file.second)));
        for (const auto &file : c.disk_files)
            ASSERT_TRUE(file_write_all(app_dir + "\\" + file.first, bytes_of(file.second)));
        std::vector<PKG_ENTRY_SPEC> entries;
        for (const std::string &reference : c.references)
            entries.push_back(pkg_entry('d', reference));
        entries.push_back(script({"write_file " + ready + " ready", "sleep 400"}));
        install(application(entries));
        std::string helper;
        when_ready([&](DWORD pid) {
            BYTES bytes;
            if (file_read_all(tmp + "\\" + home_name(pid) + "\\lib\\helper.dll", bytes))
                helper.assign(bytes.begin(), bytes.end());
        });
        LAUNCH_RESULT result = run();
        if (c.expected_helper != nullptr) {
            EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
            EXPECT_EQ(helper, c.expected_helper);
            EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        } else {
            EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
            EXPECT_EQ(dialog_list(result), c.messages);
            EXPECT_EQ(result.stdout_text, "");
        }
    }
}

// Each referenced archive is opened once: 19 archives plus three references to
// a twentieth fill the pool of 20 exactly; a 21st archive does not fit.
TEST_F(OnefileTest, DependencyArchivePoolHoldsTwentyArchives)
{
    for (int i = 0; i < 21; i++) {
        PKG_SPEC spec;
        for (int j = 0; j < 3; j++)
            spec.entries.push_back(pkg_entry_text('b', "f" + std::to_string(i) + "-" + std::to_string(j) + ".txt",
                                                  "from o" + std::to_string(i)));
        ASSERT_TRUE(file_write_all(dir + "\\o" + std::to_string(i) + ".pkg", pkg_build(spec)));
    }
    for (int archives : {20, 21}) {
        SCOPED_TRACE(archives);
        std::vector<PKG_ENTRY_SPEC> entries;
        for (int j = 0; j < 3; j++)
            entries.push_back(pkg_entry('d', "o0:f0-" + std::to_string(j) + ".txt"));
        for (int i = 1; i < archives; i++)
            entries.push_back(pkg_entry('d', "o" + std::to_string(i) + ":f" + std::to_string(i) + "-0.txt"));
        entries.push_back(script({"print ran"}));
        install(application(entries));
        LAUNCH_RESULT result = run();
        if (archives == 20) {
            EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
            EXPECT_EQ(result.stdout_text, "ran\n");
            continue;
        }
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        std::vector<std::string> messages = {"Maximum archive pool size reached!",
                                             "Failed to open referenced dependency archive " + dir + "\\o20.pkg.\n",
                                             "Failed to extract entry: o20:f20-0.txt.\n"};
        EXPECT_EQ(dialog_list(result), messages);
    }
}

// Archives built to write outside the home, onto a device or through a link:
// each is refused with its message and "Failed to extract entry", the failed
// pass removes the partial home, and nothing appears or changes around it.
TEST_F(OnefileTest, HostileArchivesFailCleanly)
{
    PKG_SPEC outside;
    outside.entries.push_back(pkg_entry_text('b', "..\\evil.txt", "evil"));
    outside.entries.push_back(pkg_entry('n', "far.lnk", bytes_of(std::string("..\\..\\evil.txt") + '\0')));
    ASSERT_TRUE(file_write_all(dir + "\\other.pkg", pkg_build(outside)));
    const std::string refusal = "Refusing to extract ";
    auto link = [](const std::string &name, const std::string &target) {
        return pkg_entry('n', name, bytes_of(target + '\0'));
    };
    auto file = [](const std::string &name) { return pkg_entry_text('b', name, "x"); };
    // A member whose data inflates to more than its TOC length says.
    auto longer = [](const std::string &name, size_t length, uint32_t declared) {
        PKG_ENTRY_SPEC entry = pkg_entry('b', name, bytes_pattern(length, 4), true);
        entry.data_length = declared;
        return entry;
    };
    // Damaged, and large enough (streamed) that its worker is still at it
    // when the pass meets the entries after it.
    PKG_ENTRY_SPEC damaged = pkg_entry('b', "early.bin", BYTES(STREAMED_SIZE, 7), true);
    damaged.corrupt_stored_data = true;
    const std::string inflate_failure = "Failed to extract long.bin: decompression resulted in return code -3!";
    const struct {
        std::vector<PKG_ENTRY_SPEC> entries;
        std::string failing;    // the entry named by "Failed to extract entry"
        std::string message;    // first message, up to its length
    } cases[] = {
        // Outside the home.
        {{file("..\\evil.txt")}, "..\\evil.txt", refusal + "..\\evil.txt: the name is not a relative path"},
        {{file("sub\\..\\..\\evil.txt")}, "sub\\..\\..\\evil.txt", refusal},
        {{pkg_entry_text('x', "a/../../evil.txt", "x")}, "a/../../evil.txt", refusal},
        {{file(".. \\evil.txt")}, ".. \\evil.txt", refusal},
        {{file(dir + "\\absolute.txt")}, dir + "\\absolute.txt", refusal},
        {{file("\\rooted.txt")}, "\\rooted.txt", refusal},
        {{file("\\\\localhost\\c$\\unc.txt")}, "\\\\localhost\\c$\\unc.txt", refusal},
        {{pkg_entry_text('Z', "stream.txt:hidden", "x")}, "stream.txt:hidden", refusal},
        {{file("")}, "", refusal},
        {{pkg_entry('d', "other:..\\evil.txt")}, "other:..\\evil.txt", refusal + "..\\evil.txt"},
        // Second spellings and devices.
        {{file(".\\.\\.\\evil.bat")}, ".\\.\\.\\evil.bat", refusal + ".\\.\\.\\evil.bat"},
        {{file("a\\\\\\\\evil.bat")}, "a\\\\\\\\evil.bat", refusal},
        {{file("evil.bat.")}, "evil.bat.", refusal},
        {{file("nul.txt")}, "nul.txt", refusal + "nul.txt"},
        {{file("lib\\aux.pyd")}, "lib\\aux.pyd", refusal},
        {{file("COM1")}, "COM1", refusal},
        {{file("LPT1.dll")}, "LPT1.dll", refusal},
        {{file("con")}, "con", refusal},
        {{file("CONOUT$")}, "CONOUT$", refusal},
        // Links whose target leaves the home.
        {{link("link", "..\\..\\evil.txt")}, "link", "Refusing to create symbolic link link: "},
        {{link("lib\\link", "..\\..\\evil.txt")}, "lib\\link", "Refusing to create symbolic link lib\\link: "},
        {{link("link", dir + "\\absolute.txt")}, "link", "Refusing to create symbolic link link: "},
        {{link(".\\.\\.\\evil.bat", "..\\..\\..\\X")}, ".\\.\\.\\evil.bat", refusal},
        {{pkg_entry('d', "other:far.lnk")}, "other:far.lnk", "Refusing to create symbolic link far.lnk: "},
        // No write through a link made earlier in the pass, whatever the spelling.
        {{link("evil.bat", "first.txt"), file("EVIL.BAT")}, "EVIL.BAT", refusal + "EVIL.BAT"},
        {{link("dir", "first.txt"), file("Dir/inner.txt")}, "Dir/inner.txt", refusal + "Dir/inner.txt"},
        // Data longer than declared, held in memory and streamed: refused, not
        // written past the buffer or into the file.
        {{longer("long.bin", 3000, 1000)}, "long.bin", inflate_failure},
        {{longer("long.bin", 3000, 1000), file("after.txt")}, "long.bin", inflate_failure},
        {{longer("long.bin", STREAMED_SIZE, HOME_DATA_WHOLE_LIMIT + 1)}, "long.bin", inflate_failure},
        // A refused name after a damaged member: the earlier failure is the one reported.
        {{damaged, file("..\\evil.txt")}, "early.bin",
         "Failed to extract early.bin: decompression resulted in return code -3!"},
    };
    int row = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE("row " + std::to_string(++row) + ": " + c.failing);
        std::vector<PKG_ENTRY_SPEC> entries = {pkg_entry_text('b', "first.txt", "first")};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        entries.push_back(script({"print ran"}));
        install(application(entries));
        TREE before = tree_of(dir);
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_GE(result.dialogs.size(), 2u) << launch_dialog_summary(result);
        if (result.dialogs.size() < 2)
            continue; // the other rows still run
        EXPECT_EQ(result.dialogs[0].text.substr(0, c.message.size()), c.message) << result.dialogs[0].text;
        EXPECT_EQ(result.dialogs.back().text, "Failed to extract entry: " + c.failing + ".\n")
            << launch_dialog_summary(result);
        // The failed pass removed its home: the directory is as it was.
        EXPECT_TRUE(tree_of(dir) == before) << "files left behind or written outside the home";
        EXPECT_FALSE(exists("C:\\rooted.txt"));
    }
}

// The splash screen's requirement files are written through the same checks,
// and one that was cut short is not trusted by the pass: it is written again.
TEST_F(OnefileTest, SplashRequirementsGetTheSameChecksAndAreNotTrustedWhenCutShort)
{
    PKG_ENTRY_SPEC truncated = pkg_entry('b', "tcl86.dll", bytes_pattern(50000, 5), true);
    truncated.truncate_stored_data = 2000;
    const struct {
        PKG_ENTRY_SPEC requirement;
        std::string first_message; // up to its length
    } cases[] = {
        {pkg_entry('n', "startup.lnk", bytes_of(dir + "\\Startup\\evil.bat" + '\0')),
         "Refusing to create symbolic link startup.lnk: its target "},
        {truncated, "Failed to extract tcl86.dll: decompression resulted in return code "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.requirement.name);
        SPLASH_SPEC splash;
        splash.script = "exit";
        splash.requirements = {c.requirement.name};
        install(application({c.requirement, pkg_entry('l', "splash", splash_resources_build(splash)),
                             script({"print ran"})}));
        TREE before = tree_of(dir);
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        EXPECT_EQ(result.stdout_text, "") << "the child ran on a refused or broken requirement";
        // The splash screen's failure, then the pass's own for the same
        // entry: a file cut short is written again, no "already exists".
        ASSERT_EQ(result.dialogs.size(), 5u) << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs[0].text.substr(0, c.first_message.size()), c.first_message);
        EXPECT_EQ(result.dialogs[1].text, "SPLASH: could not extract requirement " + c.requirement.name + ".\n");
        EXPECT_EQ(result.dialogs[2].text, "Failed to unpack splash screen dependencies from PKG archive!\n");
        EXPECT_EQ(result.dialogs[3].text, result.dialogs[0].text);
        EXPECT_EQ(result.dialogs[4].text, "Failed to extract entry: " + c.requirement.name + ".\n");
        EXPECT_TRUE(tree_of(dir) == before) << "files left behind or written outside the home";
    }
}

// A splash screen whose resources name a library outside the home is not
// started: one warning, and the application runs without it.
// A requirement written whole, then again by a member whose name is the
// requirement's 8.3 short name and whose data is cut short: the second
// spelling is refused, so the requirement is neither emptied nor trusted as
// whole, and the application does not start.
TEST_F(OnefileTest, RequirementWrittenAgainThroughItsShortNameIsRefused)
{
    std::string long_name = "longrequirementname.tcl";
    std::string scratch = dir + "\\scratch";
    ASSERT_TRUE(CreateDirectoryW(test_wide(scratch).c_str(), NULL));
    ASSERT_TRUE(file_write_all(scratch + "\\" + long_name, bytes_of("x")));
    wchar_t short_path[MAX_PATH];
    DWORD length = GetShortPathNameW(test_wide(scratch + "\\" + long_name).c_str(), short_path, MAX_PATH);
    test_remove_tree(scratch);
    std::string short_name = test_utf8(std::wstring(short_path, length));
    short_name = short_name.substr(short_name.find_last_of('\\') + 1);
    if (length == 0 || _stricmp(short_name.c_str(), long_name.c_str()) == 0)
        GTEST_SKIP() << "this volume gives no 8.3 short names";
    SPLASH_SPEC splash;
    splash.script = "exit";
    splash.requirements = {"tcl\\" + long_name};
    PKG_ENTRY_SPEC again = pkg_entry('b', "tcl\\" + short_name, bytes_pattern(50000, 5), true);
    again.truncate_stored_data = 2000;
    install(application({pkg_entry_text('b', "tcl\\" + long_name, std::string(3000, 'r'), true),
                         pkg_entry('l', "splash", splash_resources_build(splash)), again, script({"print ran"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE) << launch_dialog_summary(result);
    EXPECT_EQ(result.stdout_text, "") << "the child ran";
    std::string dialogs = launch_dialog_summary(result);
    EXPECT_NE(dialogs.find("tcl\\" + short_name), std::string::npos) << dialogs;
    EXPECT_EQ(dialogs.find("decompression"), std::string::npos) << "the second spelling was written: " << dialogs;
    EXPECT_TRUE(tree_of(tmp).empty()) << "the partial home was left behind";
}

// So is one whose header has a name that runs to the end of its field with
// no NUL (a damaged or hostile archive): the bytes after it are no name.
TEST_F(OnefileTest, SplashResourcesNamingFilesOutsideTheHomeAreNotUsed)
{
    SPLASH_SPEC outside;
    outside.tcl_library_name = "..\\..\\x\\evil.dll";
    SPLASH_SPEC unterminated;
    unterminated.unterminated_name_field = SPLASH_OFFSET_TCL_LIBRARY_NAME;
    const struct {
        const char *label;
        BYTES resources;
        std::string message;
    } cases[] = {
        {"outside the home", splash_resources_build(outside),
         "SPLASH: a name in the splash resources is not a relative path inside the application home!\n"},
        {"name without its NUL", splash_resources_build(unterminated),
         "SPLASH: a name in the splash resources is not terminated!\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        install(application({pkg_entry('l', "splash", c.resources), script({"print ran"})}));
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, 0u);
        EXPECT_EQ(result.stdout_text, "ran\n");
        std::vector<std::string> messages = {c.message, "Failed to load splash screen resources!\n"};
        EXPECT_EQ(dialog_list(result), messages);
    }
}

// Total size of the volume that holds `path`, or 0.
ULONGLONG volume_size(const std::string &path)
{
    ULARGE_INTEGER available, total, free_bytes;
    if (!GetDiskFreeSpaceExW(test_wide(path).c_str(), &available, &total, &free_bytes))
        return 0;
    return total.QuadPart;
}

// A disk that fills up during the pass: the write failure is reported as one
// (not as a damaged archive), and the partial home goes.
TEST_F(OnefileTest, FullDiskIsReportedAsAWriteFailureAndThePartialHomeGoes)
{
    // Wine gives the first process of a session the same id every time.
    std::string unix_dir = "/tmp/vdl-full-disk-" + std::to_string(GetCurrentProcessId()) + "-" +
                           std::to_string(GetTickCount64());
    std::string mount_point = "Z:" + unix_dir;
    for (char &c : mount_point)
        if (c == '/')
            c = '\\';
    ASSERT_TRUE(CreateDirectoryW(test_wide(mount_point).c_str(), NULL));
    size_t room = (runtime_bytes().size() / 4096 + 64) * 4096; // the runtime and 256 KiB
    std::wstring mount = test_wide("-t tmpfs -o size=" + std::to_string(room) + " tmpfs " + unix_dir);
    auto mounted = [&] { return volume_size(mount_point) == room; };
    if (!test_run_host_program(L"Z:\\bin\\mount", mount, mounted)) {
        RemoveDirectoryW(test_wide(mount_point).c_str());
        printf("SKIPPED: a small tmpfs cannot be mounted here (the test needs root)\n");
        GTEST_SKIP();
    }
    PKG_SPEC spec = application({pkg_option("vdl-runtime-tmpdir " + mount_point), script({"print ran"})});
    // First in the archive: workers writing at the same time may fill the
    // disk for the files after it too, but the first failure in archive
    // order is the one reported.
    spec.entries.insert(spec.entries.begin(), pkg_entry('b', "big.bin", bytes_pattern(4 << 20, 9), true));
    install(spec);
    LAUNCH_RESULT result = run();
    TREE left = tree_of(mount_point);
    test_run_host_program(L"Z:\\bin\\umount", test_wide("-l " + unix_dir), [&] { return !mounted(); });
    RemoveDirectoryW(test_wide(mount_point).c_str());

    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    EXPECT_EQ(result.stdout_text, "");
    ASSERT_EQ(result.dialogs.size(), 2u) << launch_dialog_summary(result);
    const std::string write_failure = "Failed to extract big.bin: failed to write data chunk!\nfwrite: ";
    EXPECT_EQ(result.dialogs[0].text.substr(0, write_failure.size()), write_failure) << result.dialogs[0].text;
    EXPECT_EQ(result.dialogs[1].text, "Failed to extract entry: big.bin.\n");
    EXPECT_TRUE(left.empty()) << "the partial home was left on the full disk";
}

// Many files: a damaged compressed member in the middle of 500 is reported
// with its own message alone (not one per worker, nor one of a later entry),
// and the partial home goes.
TEST_F(OnefileTest, CorruptMemberAmongManyIsTheOneFailureReported)
{
    std::vector<PKG_ENTRY_SPEC> entries;
    for (int i = 0; i < 500; i++) {
        PKG_ENTRY_SPEC entry = pkg_entry_text('b', "pkg" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".py",
                                              std::string(2000 + 37 * i, (char)('a' + i % 26)), i % 3 != 0);
        // Damaged: the one in the middle and, to show that the earliest
        // failure is the one reported, two later ones.
        if (i == 250 || i == 251 || i == 400)
            entry.corrupt_stored_data = true;
        entries.push_back(entry);
    }
    entries.push_back(script({"print ran"}));
    install(application(entries));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    EXPECT_EQ(result.stdout_text, "");
    std::vector<std::string> messages = {
        "Failed to extract pkg5\\f250.py: decompression resulted in return code -3!\n",
        "Failed to extract entry: pkg5\\f250.py.\n"};
    EXPECT_EQ(dialog_list(result), messages) << launch_dialog_summary(result);
    EXPECT_TRUE(tree_of(tmp).empty()) << "the partial home was left behind";
}

// Two damaged members in jobs of their own: the earlier one in the archive is
// large (streamed, its damage met only after megabytes), the later one small
// and right behind it, so a second worker meets the later failure first. The
// failure reported is still the earlier one in the archive.
TEST_F(OnefileTest, FailureReportedIsTheFirstInTheArchiveNotTheFirstInTime)
{
    PKG_ENTRY_SPEC early = pkg_entry('b', "early.bin", BYTES(STREAMED_SIZE, 7), true);
    early.corrupt_stored_data = true;
    PKG_ENTRY_SPEC late = pkg_entry_text('b', "late.txt", std::string(3000, 'l'), true);
    late.corrupt_stored_data = true;
    install(application({early, late, script({"print ran"})}));
    for (int run_number = 0; run_number < 3; run_number++) {
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        ASSERT_EQ(result.dialogs.size(), 2u) << launch_dialog_summary(result);
        EXPECT_NE(result.dialogs[0].text.find("early.bin"), std::string::npos) << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs[1].text, "Failed to extract entry: early.bin.\n");
        EXPECT_TRUE(tree_of(tmp).empty()) << "the partial home was left behind";
    }
}

// The parent makes its child before it writes the home; the child waits for
// the whole home before it loads anything from it. Here the runtime comes
// last, after a pass of 1,500 files that takes far longer than a process's
// start: a child that did not wait would find no python312.dll.
TEST_F(OnefileTest, ChildMadeEarlyWaitsForTheWholeHome)
{
    PKG_SPEC spec;
    for (int i = 0; i < 1500; i++)
        spec.entries.push_back(pkg_entry_text('b', "pkg" + std::to_string(i % 30) + "\\f" + std::to_string(i) + ".txt",
                                              std::string(200 + i % 50, 'f'), i % 2 == 0));
    spec.entries.push_back(pkg_entry('b', "python312.dll", runtime_bytes(), true));
    spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(3000, 7)));
    spec.entries.push_back(script({"print ran"}));
    install(spec);
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_EQ(launch_output_lines(result.stdout_text), std::vector<std::string>{"ran"});
    EXPECT_TRUE(tree_of(tmp).empty()) << "the home was left behind";
}

// A damaged last member: the pass meets the failure only after every member
// has been written, when the child made before the pass is waiting for the
// home. That child never runs the application, nor outlives the parent.
TEST_F(OnefileTest, FailureAfterTheLastMemberLeavesNoChild)
{
    PKG_ENTRY_SPEC last = pkg_entry_text('b', "zlast.txt", std::string(3000, 'z'), true);
    last.corrupt_stored_data = true;
    install(application({pkg_entry_text('b', "a.txt", "a"), pkg_entry_text('b', "sub\\b.txt", "b"), last,
                         script({"print ran"})}));
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    EXPECT_EQ(result.stdout_text, "");
    std::vector<std::string> messages = {"Failed to extract zlast.txt: decompression resulted in return code -3!\n",
                                         "Failed to extract entry: zlast.txt.\n"};
    EXPECT_EQ(dialog_list(result), messages) << launch_dialog_summary(result);
    EXPECT_TRUE(tree_of(tmp).empty()) << "the partial home was left behind";
    EXPECT_EQ(result.processes_left, 0) << "a child of the failed parent was still there when it ended";
}

// Members under the whole-member limit that add up to twice the memory the
// workers may hold at once: each job gives its share back when it is done,
// so the pass goes on to the end and every file arrives whole.
TEST_F(OnefileTest, SmallMembersBeyondTheMemoryInFlightAllArrive)
{
    std::vector<PKG_ENTRY_SPEC> entries;
    TREE expected = {{"python312.dll", std::string(runtime_bytes().begin(), runtime_bytes().end())}};
    for (int i = 0; i < 40; i++) {
        BYTES data = bytes_pattern(400000, (unsigned)i + 1);
        std::string name = "part" + std::to_string(i) + ".bin";
        entries.push_back(pkg_entry('b', name, data, i % 2 == 0));
        expected[name] = std::string(data.begin(), data.end());
    }
    entries.push_back(script(signal_ready(1000)));
    install(application(entries));
    options.timeout_ms = 40000;
    TREE seen;
    when_ready([&](DWORD pid) { seen = tree_of(tmp + "\\" + home_name(pid)); });
    LAUNCH_RESULT result = run();
    EXPECT_FALSE(result.timed_out) << "the pass stalled";
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(seen == expected) << "the home seen while the child ran differs (" << seen.size() << " entries)";
    EXPECT_TRUE(tree_of(tmp).empty());
}

// Members above the size that is read and inflated in one piece stream
// through bounded buffers: their content arrives whole, and a damaged one
// fails with the decompression message. Members of a few MiB below that size
// (the runtime's DLLs) are inflated whole, and arrive whole too.
TEST_F(OnefileTest, MembersLargerThanOneBufferAreStreamed)
{
    BYTES text(STREAMED_SIZE);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (uint8_t)("abcdefgh\n"[i % 9] + (i / 9973) % 3);
    BYTES noise = bytes_pattern(STREAMED_SIZE, 11);
    BYTES dll = bytes_pattern(4 << 20, 12);
    for (size_t i = 0; i < dll.size(); i += 7)
        dll[i] = 0; // compresses, a little
    install(application({pkg_entry('b', "large\\text.bin", text, true), pkg_entry('x', "large\\noise.pyd", noise),
                         pkg_entry('b', "large\\noise-z.bin", noise, true), pkg_entry('b', "large\\whole.dll", dll, true),
                         pkg_entry_text('b', "small.txt", "s"),
                         // Time to read 31 MiB back before the home goes, on a busy machine too.
                         script(signal_ready(5000))}));
    TREE seen;
    when_ready([&](DWORD pid) { seen = tree_of(tmp + "\\" + home_name(pid) + "\\large"); });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen["whole.dll"] == std::string(dll.begin(), dll.end())) << "whole.dll differs";
    EXPECT_TRUE(seen["text.bin"] == std::string(text.begin(), text.end())) << "text.bin differs";
    EXPECT_TRUE(seen["noise.pyd"] == std::string(noise.begin(), noise.end())) << "noise.pyd differs";
    EXPECT_TRUE(seen["noise-z.bin"] == std::string(noise.begin(), noise.end())) << "noise-z.bin differs";

    PKG_ENTRY_SPEC damaged = pkg_entry('b', "large\\text.bin", text, true);
    damaged.corrupt_stored_data = true;
    install(application({pkg_entry_text('b', "small.txt", "s"), damaged, script({"print ran"})}));
    result = run();
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
    EXPECT_EQ(result.stdout_text, "");
    std::vector<std::string> messages = {
        "Failed to extract large\\text.bin: decompression resulted in return code -3!\n",
        "Failed to extract entry: large\\text.bin.\n"};
    EXPECT_EQ(dialog_list(result), messages) << launch_dialog_summary(result);
    EXPECT_TRUE(tree_of(tmp).empty()) << "the partial home was left behind";
}

// Small members that follow one another are read together; members whose
// data lies elsewhere (before the one listed ahead of them, shared with
// another entry, or far ahead) must still get exactly their own bytes.
TEST_F(OnefileTest, MembersWhoseDataIsOutOfOrderOrSharedGetTheirOwnBytes)
{
    std::vector<std::string> texts;
    std::vector<PKG_ENTRY_SPEC> entries;
    for (int i = 0; i < 40; i++) {
        texts.push_back(std::string(300 + 97 * i, (char)('a' + i % 26)) + std::to_string(i));
        entries.push_back(pkg_entry_text('b', "m\\f" + std::to_string(i) + ".txt", texts.back(), i % 2 == 0));
    }
    // f10 reads f2's data (the same text), f21 reads f39's.
    texts[10] = texts[2];
    texts[21] = texts[39];
    entries[10] = pkg_entry_text('b', "m\\f10.txt", texts[10], true);
    entries[21] = pkg_entry_text('b', "m\\f21.txt", texts[21], false);
    entries.push_back(script(signal_ready(1000)));
    PKG_SPEC spec = application(entries);
    PKG_LAYOUT layout;
    pkg_build(spec, &layout);
    const size_t first = spec.entries.size() - entries.size(); // entries of the runtime come first
    spec.entries[first + 10].data_offset = layout.data_offsets[first + 2];
    spec.entries[first + 21].data_offset = layout.data_offsets[first + 39];
    install(spec);
    TREE seen;
    when_ready([&](DWORD pid) { seen = tree_of(tmp + "\\" + home_name(pid) + "\\m"); });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    ASSERT_EQ(seen.size(), 40u);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(seen["f" + std::to_string(i) + ".txt"], texts[i]) << "f" << i;
}

// Names that begin like other names are no part of them: files beside a link
// `lib` whose names start with "lib", and a directory `a` made after siblings
// `ab` and `app` (which the pass met first), all arrive and the application
// starts.
TEST_F(OnefileTest, NamesBeginningLikeALinkOrADirectoryAreTheirOwn)
{
    install(application({pkg_entry_text('b', "target.txt", "target"), link_entry("lib", "target.txt"),
                         pkg_entry_text('b', "library.dat", "library"),
                         pkg_entry_text('b', "lib2\\x.dll", std::string(3000, 'x'), true),
                         pkg_entry_text('b', "ab\\g.txt", "g"), pkg_entry_text('b', "app\\h.txt", "h"),
                         pkg_entry_text('b', "a\\f.txt", "f"), script(signal_ready(1000))}));
    TREE seen;
    when_ready([&](DWORD pid) { seen = tree_of(tmp + "\\" + home_name(pid)); });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_EQ(seen["library.dat"], "library");
    EXPECT_EQ(seen["lib2\\x.dll"], std::string(3000, 'x'));
    EXPECT_EQ(seen["ab\\g.txt"], "g");
    EXPECT_EQ(seen["app\\h.txt"], "h");
    EXPECT_EQ(seen["a\\f.txt"], "f");
    EXPECT_TRUE(tree_of(tmp).empty());
}

// However the child ends, the parent removes the home and returns its exit code.
TEST_F(OnefileTest, ChildThatCrashesOrIsKilledStillLeavesNoHome)
{
    const struct {
        const char *label;
        UINT code;
    } cases[] = {{"killed", 9}, {"access violation", 0xC0000005}};
    install(application({script(signal_ready(30000))}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        bool killed = false;
        when_ready([&](DWORD pid) {
            HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, launch_child_of(pid));
            killed = child != NULL && TerminateProcess(child, c.code);
            if (child != NULL)
                CloseHandle(child);
        });
        LAUNCH_RESULT result = run();
        EXPECT_TRUE(killed);
        EXPECT_EQ(result.exit_code, (DWORD)c.code) << launch_dialog_summary(result);
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        EXPECT_FALSE(exists(tmp + "\\" + home_name(result.pid)));
    }
}

// A file of the home held open without delete sharing by another process: the
// removal is retried once a second and succeeds when the file is released.
TEST_F(OnefileTest, HomeIsRemovedOnceAHeldFileIsReleased)
{
    install(application({pkg_entry_text('b', "held.txt", "held"), script(signal_ready(100))}));
    HANDLE held = INVALID_HANDLE_VALUE;
    DWORD held_at = 0;
    bool sharing_enforced = false;
    std::string home;
    when_ready([&](DWORD pid) {
        home = tmp + "\\" + home_name(pid);
        held = CreateFileW(test_wide(home + "\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                           OPEN_EXISTING, 0, NULL);
        held_at = GetTickCount();
    });
    LAUNCH_OPTIONS with_release = options;
    with_release.while_running = [&](DWORD pid) {
        options.while_running(pid);
        if (held != INVALID_HANDLE_VALUE && GetTickCount() - held_at >= 2000) {
            // The parent has tried at least once by now.
            sharing_enforced = exists(home + "\\held.txt");
            CloseHandle(held);
            held = INVALID_HANDLE_VALUE;
        }
    };
    LAUNCH_RESULT result = launch_run(with_release);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_TRUE(sharing_enforced) << "the held file was deleted while open";
    EXPECT_FALSE(exists(tmp + "\\" + home_name(result.pid)));
}

// A home that stays in use for longer than the retries last: a warning and the
// child's exit code, or in strict mode an error and -1.
TEST_F(OnefileTest, HomeThatCannotBeRemovedIsReported)
{
    install(application({pkg_entry_text('b', "held.txt", "held"), script({"write_file " + ready + " ready",
                                                                          "exit 4"})}));
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        options.set_env = {{"TMP", tmp}, {"TEMP", tmp}};
        if (strict)
            options.set_env.push_back({"VANDREL_STRICT_UNPACK_MODE", "1"});
        HANDLE held = INVALID_HANDLE_VALUE;
        when_ready([&](DWORD pid) {
            held = CreateFileW(test_wide(tmp + "\\" + home_name(pid) + "\\held.txt").c_str(), GENERIC_READ,
                               FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        });
        LAUNCH_RESULT result = run();
        std::string home = tmp + "\\" + home_name(result.pid);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
        EXPECT_EQ(result.dialogs[0].caption, strict ? "Error" : "Warning");
        EXPECT_EQ(result.dialogs[0].text, "Failed to remove temporary directory: " + home + "\n");
        EXPECT_EQ(result.exit_code, strict ? LAUNCHER_FAILURE : 4u);
        EXPECT_TRUE(exists(home + "\\held.txt"));
        test_remove_tree(home);
    }
}

// Names directly in `directory`.
std::vector<std::string> names_in(const std::string &directory)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(test_wide(directory + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = test_utf8(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// A link to a directory outside the home, made while the child runs: the
// removal leaves the directory it points to as it was. Windows removes the
// link; Wine 8 removes a host link through no Windows call, so there the test
// takes it away itself once the parent's first attempt has left nothing else,
// and the parent's next attempt removes the home.
TEST_F(OnefileTest, DirectoryLinkInTheHomeIsRemovedButNotFollowed)
{
    std::string outside = dir + "\\outside";
    ASSERT_TRUE(CreateDirectoryW(test_wide(outside).c_str(), NULL));
    ASSERT_TRUE(CreateDirectoryW(test_wide(outside + "\\sub").c_str(), NULL));
    ASSERT_TRUE(file_write_all(outside + "\\keep.txt", bytes_of("keep")));
    ASSERT_TRUE(file_write_all(outside + "\\sub\\deep.txt", bytes_of("deep")));
    TREE before = tree_of(outside);
    install(application({pkg_entry_text('b', "data\\x.txt", "x"), script(signal_ready(1000))}));
    bool linked = false;
    int link_left_polls = 0;
    std::string home, link;
    DeleteFileW(test_wide(ready).c_str());
    options.while_running = [&](DWORD pid) {
        if (!linked && exists(ready)) {
            home = tmp + "\\" + home_name(pid);
            link = home + "\\data\\outside";
            linked = test_make_directory_link(link, outside);
        } else if (linked && names_in(home) == std::vector<std::string>{"data"} &&
                   names_in(home + "\\data") == std::vector<std::string>{"outside"}) {
            if (++link_left_polls == 2) // seen twice: the parent's attempt is over
                test_remove_directory_link(link);
        }
    };
    LAUNCH_RESULT result = run();
    ASSERT_TRUE(linked) << "no directory link could be made in the home";
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_FALSE(exists(home));
    EXPECT_TRUE(tree_of(outside) == before) << "files outside the home were removed";
}

// A splash screen of the stand-in Tcl/Tk, which the parent extracts into the
// home and shows while the child runs; its calls go to the trace file.
std::vector<PKG_ENTRY_SPEC> standin_splash_entries()
{
    SPLASH_SPEC splash;
    splash.tcl_library_name = "tcl.dll";
    splash.tk_library_name = "tk.dll";
    splash.tcl_module_dir = "tcl";
    splash.tk_module_dir = "tk";
    splash.script = "trace splash script ran";
    splash.image = bytes_pattern(100, 1);
    splash.requirements = {"tcl.dll", "tk.dll"};
    std::vector<PKG_ENTRY_SPEC> entries = {pkg_entry('l', "splash", splash_resources_build(splash), true),
                                           pkg_entry('b', "tcl.dll", BYTES(), true),
                                           pkg_entry('b', "tk.dll", BYTES(), true)};
    file_read_all(standin_library("tcl8.dll"), entries[1].data);
    file_read_all(standin_library("tk.dll"), entries[2].data);
    return entries;
}

// Whether this system keeps a directory from being renamed while a handle
// that lists it, sharing read and write but not delete, is open: tried on a
// scratch directory opened as the parent holds its home.
bool directory_hold_refuses_rename(const std::string &parent)
{
    std::string scratch = parent + "\\held", moved = parent + "\\held-moved";
    if (!CreateDirectoryW(test_wide(scratch).c_str(), NULL))
        return false;
    HANDLE held = CreateFileW(test_wide(scratch).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    bool refused = held != INVALID_HANDLE_VALUE &&
                   !MoveFileExW(test_wide(scratch).c_str(), test_wide(moved).c_str(), 0);
    if (held != INVALID_HANDLE_VALUE)
        CloseHandle(held);
    RemoveDirectoryW(test_wide(scratch).c_str());
    RemoveDirectoryW(test_wide(moved).c_str());
    return refused;
}

// The parent holds its home while the child runs: renaming the home aside to
// put a link in its place is refused wherever a held directory cannot be
// renamed. Where a rename gets through all the same, the clean-up finds a
// link where its home was, removes nothing through it and says so.
TEST_F(OnefileTest, HomeSwappedForALinkIsNeitherEmptiedNorFollowed)
{
    const bool hold_refuses_rename = directory_hold_refuses_rename(dir);
    if (!hold_refuses_rename)
        printf("note: a held directory can be renamed here; the swap is caught by the identity check alone\n");
    std::string outside = dir + "\\outside";
    ASSERT_TRUE(CreateDirectoryW(test_wide(outside).c_str(), NULL));
    ASSERT_TRUE(file_write_all(outside + "\\keep.txt", bytes_of("keep")));
    TREE before = tree_of(outside);
    install(application({pkg_entry_text('b', "data\\x.txt", "x"), script(signal_ready(1000))}));
    bool tried = false, renamed = false, linked = false;
    DWORD rename_error = 0;
    std::string home, aside;
    DeleteFileW(test_wide(ready).c_str());
    options.while_running = [&](DWORD pid) {
        if (tried || !exists(ready))
            return;
        tried = true;
        home = tmp + "\\" + home_name(pid);
        aside = home + "-aside";
        renamed = MoveFileExW(test_wide(home).c_str(), test_wide(aside).c_str(), 0) != 0;
        rename_error = GetLastError();
        if (renamed)
            linked = test_make_directory_link(home, outside);
    };
    LAUNCH_RESULT result = run();
    ASSERT_TRUE(tried);
    EXPECT_TRUE(tree_of(outside) == before) << "files outside the home were removed";
    EXPECT_TRUE(!renamed || !hold_refuses_rename) << "the held home was renamed aside";
    if (!renamed) {
        EXPECT_TRUE(rename_error == ERROR_SHARING_VIOLATION || rename_error == ERROR_ACCESS_DENIED) << rename_error;
        EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
        EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
        EXPECT_FALSE(exists(home));
        return;
    }
    ASSERT_TRUE(linked) << "renamed, but no directory link could be made in its place";
    EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE) << launch_dialog_summary(result);
    ASSERT_EQ(result.dialogs.size(), 1u) << launch_dialog_summary(result);
    EXPECT_NE(result.dialogs[0].text.find("is no longer the one this process created"), std::string::npos)
        << result.dialogs[0].text;
    test_remove_directory_link(home);
    test_remove_tree(aside);
}

// The removal walk keeps its own stack: a tree hundreds of levels deep goes
// after a normal run and after a failed pass, and the process ends with its
// own exit code instead of a stack overflow.
TEST_F(OnefileTest, DeepTreesAreRemovedAfterARunAndAfterAFailedPass)
{
    for (int levels : {240, 400}) {
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(std::to_string(levels) + " levels" + (damaged ? ", a damaged member after them" : ""));
            std::string name;
            for (int i = 0; i < levels; i++)
                name += "d\\";
            std::vector<PKG_ENTRY_SPEC> entries = {pkg_entry_text('b', name + "deep.txt", "deep", true)};
            if (damaged) {
                entries.push_back(pkg_entry_text('b', "damaged.txt", std::string(5000, 'x'), true));
                entries.back().corrupt_stored_data = true;
            }
            entries.push_back(script({"exit 4"}));
            install(application(entries));
            LAUNCH_RESULT result = run();
            EXPECT_EQ(result.exit_code, damaged ? LAUNCHER_FAILURE : 4u) << launch_dialog_summary(result);
            EXPECT_EQ(dialog_list(result).size(), damaged ? 2u : 0u) << launch_dialog_summary(result);
            EXPECT_TRUE(tree_of(tmp).empty()) << "the home was left behind";
        }
    }
}

// End of session, as Windows announces it to the hidden window, while the
// splash screen is up: the child is stopped, the splash screen ends and Tcl
// is finalized, and the home with Tcl and Tk in it is removed.
TEST_F(OnefileTest, EndOfSessionStopsTheChildAndTheSplashScreenAndRemovesTheHome)
{
    std::vector<PKG_ENTRY_SPEC> entries = standin_splash_entries();
    entries.push_back(script({"write_file " + ready + " ready", "sleep 20000", "exit 4"}));
    install(application(entries));
    std::string trace = dir + "\\trace.txt";
    options.set_env.push_back({"VDL_STANDIN_TRACE", trace});
    LRESULT query_answer = 0;
    DWORD endsession_ms = 0;
    bool home_gone_after = false, child_gone_after = false, window_found = false;
    std::vector<std::string> tcl_before, tcl_after; // the parent's Tcl calls
    when_ready([&](DWORD pid) {
        tcl_before = standin_texts(standin_read_trace(trace), "tcl ", pid);
        HWND window = hidden_window_of(pid);
        wchar_t title[64] = L"";
        GetWindowTextW(window, title, 64);
        window_found = window != NULL && !IsWindowVisible(window) &&
                       wcscmp(title, L"Vandrel Onefile Hidden Window") == 0;
        DWORD child = launch_child_of(pid);
        HANDLE child_handle = OpenProcess(SYNCHRONIZE, FALSE, child);
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
        query_answer = (LRESULT)answer;
        DWORD start = GetTickCount();
        SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_BLOCK, 30000, &answer);
        endsession_ms = GetTickCount() - start;
        home_gone_after = !exists(tmp + "\\" + home_name(pid));
        child_gone_after = child_handle != NULL && WaitForSingleObject(child_handle, 0) == WAIT_OBJECT_0;
        tcl_after = standin_texts(standin_read_trace(trace), "tcl ", pid);
        if (child_handle != NULL)
            CloseHandle(child_handle);
        // The parent now waits for Windows to end it.
        HANDLE parent = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
        TerminateProcess(parent, 77);
        CloseHandle(parent);
    });
    LAUNCH_RESULT result = run();
    ASSERT_TRUE(window_found);
    EXPECT_EQ(query_answer, 1);
    EXPECT_GE(endsession_ms, 900u); // the child is given a second
    EXPECT_TRUE(child_gone_after);
    EXPECT_TRUE(home_gone_after);
    EXPECT_EQ(result.exit_code, 77u);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    // The splash screen was up, and by the end of WM_ENDSESSION its thread
    // had ended and Tcl was finalized: nothing ran from the removed home.
    auto position = [&](const std::string &text) {
        for (size_t i = 0; i < tcl_after.size(); i++)
            if (tcl_after[i] == text)
                return (int)i;
        return -1;
    };
    EXPECT_NE(std::find(tcl_before.begin(), tcl_before.end(), "script splash script ran"), tcl_before.end());
    EXPECT_EQ(std::find(tcl_before.begin(), tcl_before.end(), "Tcl_Finalize"), tcl_before.end());
    EXPECT_GT(position("Tcl_DeleteInterp"), position("script splash script ran"));
    EXPECT_GT(position("Tcl_FinalizeThread"), position("Tcl_DeleteInterp"));
    EXPECT_GT(position("Tcl_Finalize"), position("Tcl_FinalizeThread"));
}

TEST_F(OnefileTest, CancelledEndOfSessionLeavesTheNormalCleanUp)
{
    install(application({script({"write_file " + ready + " ready", "sleep 1000", "exit 4"})}));
    when_ready([&](DWORD pid) {
        HWND window = hidden_window_of(pid);
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
        SendMessageTimeoutW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer);
    });
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 4u) << launch_dialog_summary(result);
    EXPECT_TRUE(result.dialogs.empty()) << launch_dialog_summary(result);
    EXPECT_FALSE(exists(tmp + "\\" + home_name(result.pid)));
}

// The genuine child and a sub-process two generations down pass the checks of
// their parent (under Wine the token is fully elevated: they always run).
TEST_F(OnefileTest, GenuineChildAndSubprocessPassParentVerification)
{
    install(application({pkg_option("vdl-enable-onefile-parent-verification"),
                         script({"print_env _VDL_PARENT_PROCESS_LEVEL", "if_arg child exit 5", "run_self child"})}));
    options.arguments = {"first"};
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    std::vector<std::string> expected = {"1", "1", "run_self exit=5"};
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected) << launch_dialog_summary(result);
}

// Processes that claim a home they were not given.
TEST_F(OnefileTest, ForeignProcessesFailParentVerification)
{
    install(application({pkg_option("vdl-enable-onefile-parent-verification"), script({"print ran"})}));
    DWORD self = GetCurrentProcessId();
    const std::string different_pid =
        "Security validation failure: invalid originating onefile parent process (different PID)!\n";
    const std::string unexpected_name = "Security validation failure: unexpected name of application's home "
                                        "directory!\n";
    const struct {
        const char *label;
        const char *level;
        std::string home;
        std::string message;
    } cases[] = {
        {"copied environment", "0", tmp + "\\" + home_name(0x7ffff000), different_pid},
        {"sub-process of the parent itself", "1", tmp + "\\" + home_name(self), different_pid},
        {"ancestor not found", "1", tmp + "\\" + home_name(0x7ffff000),
         "Security validation failure: invalid originating onefile parent process (PID not found)!\n"},
        {"another executable", "0", tmp + "\\" + home_name(self),
         "Security validation failure: invalid originating onefile parent process (different executable)!\n"},
        {"short name", "0", tmp + "\\_JOV1234", unexpected_name},
        {"lower-case prefix", "0", tmp + "\\_jov000012342", unexpected_name},
        {"other prefix", "0", tmp + "\\_XYZ000012342", unexpected_name},
        {"no digits", "0", tmp + "\\_JOVzzzzzzzz2", unexpected_name},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        options.set_env = {{"TMP", tmp},
                           {"_VDL_ARCHIVE_FILE", exe},
                           {"_VDL_PARENT_PROCESS_LEVEL", c.level},
                           {"_VDL_APPLICATION_HOME_DIR", c.home}};
        LAUNCH_RESULT result = run();
        EXPECT_EQ(result.exit_code, LAUNCHER_FAILURE);
        EXPECT_EQ(dialog_list(result), std::vector<std::string>{c.message});
        EXPECT_EQ(result.stdout_text, "");
    }
}

TEST_F(OnefileTest, ResetEnvironmentMakesAChildANewParent)
{
    install(application({script({"print_env _VDL_PARENT_PROCESS_LEVEL", "print_env _VDL_APPLICATION_HOME_DIR",
                                 "print_env VANDREL_RESET_ENVIRONMENT"})}));
    options.set_env = {{"TMP", tmp},
                       {"VANDREL_RESET_ENVIRONMENT", "1"},
                       {"_VDL_ARCHIVE_FILE", exe},
                       {"_VDL_PARENT_PROCESS_LEVEL", "0"},
                       {"_VDL_APPLICATION_HOME_DIR", "C:\\nowhere\\_JOV000000012"}};
    LAUNCH_RESULT result = run();
    EXPECT_EQ(result.exit_code, 0u) << launch_dialog_summary(result);
    std::vector<std::string> expected = {"1", tmp + "\\" + home_name(result.pid), "<unset>"};
    EXPECT_EQ(launch_output_lines(result.stdout_text), expected);
    EXPECT_FALSE(exists(tmp + "\\" + home_name(result.pid)));
}

} // namespace
