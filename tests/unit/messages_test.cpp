// The error and warning message boxes, as the user sees them.
//
// Each operation runs on a thread of its own and shows a real message box; the
// main thread finds the box through the dialog watcher, reads caption, text,
// icon and buttons, and answers it.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_watcher.h"
#include "launch.h"
#include "launcher/messages.h"
#include "test_files.h"

namespace {

const DWORD BOX_TIMEOUT_MS = 30000;
const char *const CHILD_VARIABLE = "VDL_MESSAGES_TEST_CHILD";

struct SHOWN_BOX {
    bool shown = false;
    DIALOG_INFO dialog;
    bool has_owner = false;
    bool blocked_while_open = false; // the operation had not returned before the answer
    bool answered = false;
    bool returned = false; // ... and returned after it
    DWORD result = 0;
};

DWORD WINAPI run_operation(LPVOID parameter)
{
    return (DWORD)(*(std::function<int()> *)parameter)();
}

// Runs `operation` on a second thread, waits for the box it shows, reads it
// and answers it.
SHOWN_BOX show_and_answer(std::function<int()> operation, DIALOG_ANSWER answer = DIALOG_ANSWER_OK)
{
    SHOWN_BOX box;
    HANDLE thread = CreateThread(NULL, 0, run_operation, &operation, 0, NULL);
    if (thread == NULL)
        return box;
    box.shown = dialog_wait(GetCurrentProcessId(), BOX_TIMEOUT_MS, &box.dialog);
    if (box.shown) {
        box.has_owner = GetWindow(box.dialog.window, GW_OWNER) != NULL;
        box.blocked_while_open = WaitForSingleObject(thread, 300) == WAIT_TIMEOUT;
        box.answered = dialog_answer(box.dialog.window, answer);
    }
    box.returned = WaitForSingleObject(thread, BOX_TIMEOUT_MS) == WAIT_OBJECT_0;
    if (!box.returned) {
        // The box is still up: nothing more can be learnt, and the thread
        // must not outlive `operation`.
        TerminateThread(thread, 1);
        WaitForSingleObject(thread, INFINITE);
    }
    GetExitCodeThread(thread, &box.result);
    CloseHandle(thread);
    return box;
}

std::vector<const DIALOG_CONTROL *> visible_buttons(const DIALOG_INFO &dialog)
{
    std::vector<const DIALOG_CONTROL *> buttons;
    for (const DIALOG_CONTROL &control : dialog.controls) {
        if (control.visible && _stricmp(control.class_name.c_str(), "Button") == 0)
            buttons.push_back(&control);
    }
    return buttons;
}

// What the user sees, for assertion messages.
std::string describe(const SHOWN_BOX &box)
{
    std::string text = "caption \"" + box.dialog.caption + "\", icon " + dialog_icon_name(box.dialog.icon) +
                       ", text \"" + box.dialog.text + "\", controls:";
    for (const DIALOG_CONTROL &control : box.dialog.controls)
        text += " " + control.class_name + "#" + std::to_string(control.id) + "(" + control.text + ")" +
                (control.visible ? "" : "[hidden]");
    return text;
}

// The checks that hold for every box the operations show.
void expect_plain_box(const SHOWN_BOX &box)
{
    ASSERT_TRUE(box.shown) << "no message box appeared";
    EXPECT_EQ(box.dialog.text.find("[VDL-"), std::string::npos) << describe(box);
    EXPECT_FALSE(box.has_owner);
    std::vector<const DIALOG_CONTROL *> buttons = visible_buttons(box.dialog);
    ASSERT_EQ(buttons.size(), 1u) << describe(box);
    EXPECT_EQ(buttons[0]->id, IDOK);
    EXPECT_EQ(buttons[0]->text, "OK");
    EXPECT_TRUE(box.blocked_while_open) << "the operation returned while its box was still open";
    EXPECT_TRUE(box.answered);
    EXPECT_TRUE(box.returned) << "the operation did not return after its box was dismissed";
}

std::string system_text(DWORD code)
{
    wchar_t text[4096];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  text, 4096, NULL);
    return test_utf8(std::wstring(text, length));
}

// "Ünïcødé", three CJK characters and an emoji outside the BMP.
const wchar_t *const WIDE_SAMPLE = L"\u00dcn\u00efc\u00f8d\u00e9 \u65e5\u672c\u8a9e \U0001F642";
const char *const UTF8_SAMPLE = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 "
                                 "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x99\x82";

struct BOX_CASE {
    const char *name;
    std::function<int()> operation;
    const char *caption;
    DIALOG_ICON icon;
    std::string text; // exactly what the box shows
};

std::vector<BOX_CASE> box_cases()
{
    const std::string sample(UTF8_SAMPLE);
    return {
        {"Error", [] { return show_error("Failed to read cookie!\n"); }, "Error", DIALOG_ICON_ERROR,
         "Failed to read cookie!\n"},
        {"Warning", [] { return show_warning("Could not remove %s (%d)!\n", "C:\\temp\\x", 5); }, "Warning",
         DIALOG_ICON_WARNING, "Could not remove C:\\temp\\x (5)!\n"},
        {"ErrorUtf8", [] { return show_error("Cannot open %s!\n", UTF8_SAMPLE); }, "Error", DIALOG_ICON_ERROR,
         "Cannot open " + sample + "!\n"},
        {"WarningUtf8", [] { return show_warning("%s\n", UTF8_SAMPLE); }, "Warning", DIALOG_ICON_WARNING,
         sample + "\n"},
        {"ErrorWide", [] { return show_error_w(L"Cannot open %ls (%hs)!\n", WIDE_SAMPLE, "python3.dll"); }, "Error",
         DIALOG_ICON_ERROR, "Cannot open " + sample + " (python3.dll)!\n"},
        {"WarningWide", [] { return show_warning_w(L"Path: %ls\n", WIDE_SAMPLE); }, "Warning", DIALOG_ICON_WARNING,
         "Path: " + sample + "\n"},
        // Invalid UTF-8 still converts (each bad byte becomes U+FFFD), so the
        // box is the ordinary one, not the ANSI fallback.
        {"ErrorInvalidUtf8", [] { return show_error("bad \xff\xfe end\n"); }, "Error", DIALOG_ICON_ERROR,
         "bad \xEF\xBF\xBD\xEF\xBF\xBD end\n"},
        {"ErrnoError",
         [] {
             return show_errno_error("fopen", 2, "Failed to extract %s: failed to open target file!\n", "x.dll");
         },
         "Error", DIALOG_ICON_ERROR,
         std::string("Failed to extract x.dll: failed to open target file!\nfopen: ") + strerror(2) + "\n"},
        {"Win32Error",
         [] { return show_win32_error(L"CreateFileW", 2, L"Failed to open %ls!\n", WIDE_SAMPLE); }, "Error",
         DIALOG_ICON_ERROR, "Failed to open " + sample + "!\nCreateFileW: " + system_text(2)},
        {"Win32ErrorUnknownCode",
         [] { return show_win32_error(L"CreateFileW", 0x2000FFFF, L"Failed to open %ls!\n", L"a.txt"); }, "Error",
         DIALOG_ICON_ERROR, "Failed to open a.txt!\nCreateFileW: <FormatMessageW failed.>\n"},
    };
}

void PrintTo(const BOX_CASE &c, std::ostream *out)
{
    *out << c.name;
}

class MessageBoxTest : public testing::TestWithParam<BOX_CASE> {};

TEST_P(MessageBoxTest, ShowsCaptionIconTextAndOnlyOk)
{
    const BOX_CASE &c = GetParam();
    SHOWN_BOX box = show_and_answer(c.operation);
    expect_plain_box(box);
    EXPECT_EQ(box.dialog.caption, c.caption);
    EXPECT_EQ(box.dialog.icon, c.icon) << dialog_icon_name(box.dialog.icon);
    EXPECT_EQ(box.dialog.text, c.text);
    EXPECT_EQ(box.result, (DWORD)IDOK);
}

INSTANTIATE_TEST_SUITE_P(Operations, MessageBoxTest, testing::ValuesIn(box_cases()),
                         [](const testing::TestParamInfo<BOX_CASE> &info) { return std::string(info.param.name); });

// A message longer than the buffer: the box shows as much of its start as the
// buffer holds behind the tag.
struct LONG_CASE {
    const char *name;
    std::function<int(const std::string &)> operation;
    const char *level;
};

void PrintTo(const LONG_CASE &c, std::ostream *out)
{
    *out << c.name;
}

class LongMessageTest : public testing::TestWithParam<LONG_CASE> {};

TEST_P(LongMessageTest, IsCutShortButShown)
{
    const LONG_CASE &c = GetParam();
    std::string message;
    for (int i = 0; message.size() < 5000; i++)
        message += "line " + std::to_string(i) + ";";
    message.resize(5000);

    SHOWN_BOX box = show_and_answer([&] { return c.operation(message); });
    expect_plain_box(box);
    std::string tag = "[VDL-" + std::to_string(GetCurrentProcessId()) + ":" + c.level + "] ";
    EXPECT_LT(box.dialog.text.size(), 4096u);
    EXPECT_EQ(box.dialog.text.size(), 4096 - tag.size() - 1);
    EXPECT_EQ(message.compare(0, box.dialog.text.size(), box.dialog.text), 0)
        << "not the start of the message: " << box.dialog.text.substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LongMessageTest,
    testing::Values(
        LONG_CASE{"Error", [](const std::string &m) { return show_error("%s", m.c_str()); }, "ERROR"},
        LONG_CASE{"Warning", [](const std::string &m) { return show_warning("%s", m.c_str()); }, "WARNING"},
        LONG_CASE{"ErrorWide", [](const std::string &m) { return show_error_w(L"%hs", m.c_str()); }, "ERROR"},
        LONG_CASE{"WarningWide", [](const std::string &m) { return show_warning_w(L"%hs", m.c_str()); }, "WARNING"},
        LONG_CASE{"ErrnoError", [](const std::string &m) { return show_errno_error("fopen", 2, "%s", m.c_str()); },
                  "ERROR"},
        LONG_CASE{"Win32Error",
                  [](const std::string &m) { return show_win32_error(L"CreateFileW", 2, L"%hs", m.c_str()); },
                  "ERROR"}),
    [](const testing::TestParamInfo<LONG_CASE> &info) { return std::string(info.param.name); });

// Every way a user dismisses the box ends the operation.
struct ANSWER_CASE {
    const char *name;
    DIALOG_ANSWER answer;
    bool cancel_allowed;
};

void PrintTo(const ANSWER_CASE &c, std::ostream *out)
{
    *out << c.name;
}

class MessageBoxAnswerTest : public testing::TestWithParam<ANSWER_CASE> {};

DWORD WINAPI show_warning_thread(LPVOID)
{
    return (DWORD)show_warning("Answer me!\n");
}

TEST_P(MessageBoxAnswerTest, DismissesTheBoxAndReturns)
{
    HANDLE thread = CreateThread(NULL, 0, show_warning_thread, NULL, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
    DIALOG_INFO dialog;
    bool answered = dialog_wait_and_answer(GetCurrentProcessId(), BOX_TIMEOUT_MS, GetParam().answer, &dialog);
    DWORD waited = WaitForSingleObject(thread, BOX_TIMEOUT_MS);
    if (waited != WAIT_OBJECT_0) {
        TerminateThread(thread, 1);
        WaitForSingleObject(thread, INFINITE);
    }
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);

    EXPECT_TRUE(answered);
    EXPECT_EQ(dialog.text, "Answer me!\n");
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the box was not dismissed by " << GetParam().name;
    EXPECT_FALSE(IsWindow(dialog.window));
    // Windows answers OK for Escape and the close box of a box with only OK;
    // Wine answers Cancel. No caller looks at the answer.
    if (GetParam().cancel_allowed)
        EXPECT_TRUE(result == IDOK || result == IDCANCEL) << result;
    else
        EXPECT_EQ(result, (DWORD)IDOK);
}

INSTANTIATE_TEST_SUITE_P(Answers, MessageBoxAnswerTest,
                         testing::Values(ANSWER_CASE{"Ok", DIALOG_ANSWER_OK, false},
                                         ANSWER_CASE{"Enter", DIALOG_ANSWER_ENTER, false},
                                         ANSWER_CASE{"Escape", DIALOG_ANSWER_ESCAPE, true},
                                         ANSWER_CASE{"Close", DIALOG_ANSWER_CLOSE, true}),
                         [](const testing::TestParamInfo<ANSWER_CASE> &info) { return std::string(info.param.name); });

// A UTF-8 text that does not fit the conversion buffer cannot be converted;
// the operations never produce one (their buffer is as long as the
// conversion buffer), so the display step is called directly.
TEST(MessageBoxUtf8Test, TextThatDoesNotConvertIsShownThroughTheAnsiFallback)
{
    std::string message(5000, 'x');
    message.replace(0, 12, "Fallback at ");
    std::string buffer = "[VDL-1:ERROR] " + message;
    size_t tag = buffer.size() - message.size();

    SHOWN_BOX box = show_and_answer([&] {
        return message_box_utf8(buffer.c_str(), tag, L"Error", "Error [ANSI Fallback]", MB_ICONERROR);
    });
    expect_plain_box(box);
    EXPECT_EQ(box.dialog.caption, "Error [ANSI Fallback]");
    EXPECT_EQ(box.dialog.icon, DIALOG_ICON_ERROR) << dialog_icon_name(box.dialog.icon);
    EXPECT_EQ(box.dialog.text, message);
}

// The boxes of another process: this test program starts itself with
// CHILD_VARIABLE set and, before any test runs, the copy shows an error and a
// warning, prints its arguments and environment and exits.
int child_main()
{
    int error = show_error("Child error %d\n", 1);
    int warning = show_warning_w(L"Child warning %ls\n", WIDE_SAMPLE);
    _setmode(_fileno(stdout), _O_BINARY);
    printf("boxes %d %d\n", error, warning);
    // This program has a narrow main, so the run-time library keeps no wide
    // arguments; for the quoting launch_command_line produces, the shell's
    // splitter and the run-time library's agree.
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != NULL && i < argc; i++)
        printf("[%s]\n", test_utf8(argv[i]).c_str());
    LocalFree(argv);
    wchar_t value[256];
    DWORD length = GetEnvironmentVariableW(L"VDL_REPLACED", value, 256);
    printf("replaced=%s\n", length > 0 && length < 256 ? test_utf8(value).c_str() : "(unset)");
    printf("removed=%s\n", GetEnvironmentVariableW(L"VDL_REMOVED", value, 256) > 0 ? "present" : "absent");
    fflush(stdout);
    return 42;
}

struct CHILD_SWITCH {
    CHILD_SWITCH()
    {
        if (GetEnvironmentVariableA(CHILD_VARIABLE, NULL, 0) > 0)
            ExitProcess((UINT)child_main());
    }
} child_switch;

TEST(MessagesInAnotherProcessTest, BoxesAreReadAndAnsweredThroughLaunch)
{
    SetEnvironmentVariableW(L"VDL_REPLACED", L"old");
    SetEnvironmentVariableW(L"VDL_REMOVED", L"here");
    LAUNCH_OPTIONS options;
    options.executable = test_bin_dir() + "\\messages_test.exe";
    options.arguments = {"plain", "two words", "", "quote\"inside", "trailing\\", "back\\\\\"slash", "\t",
                         std::string(UTF8_SAMPLE)};
    options.set_env = {{CHILD_VARIABLE, "1"}, {"vdl_replaced", "new"}};
    options.unset_env = {"Vdl_Removed"};
    options.timeout_ms = 60000;
    LAUNCH_RESULT result = launch_run(options);
    SetEnvironmentVariableW(L"VDL_REPLACED", NULL);
    SetEnvironmentVariableW(L"VDL_REMOVED", NULL);

    ASSERT_TRUE(result.started) << "CreateProcessW failed with error " << result.start_error;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 42u);
    std::string expected_output = "boxes 1 1\n";
    for (const std::string &argument : options.arguments)
        expected_output += "[" + argument + "]\n";
    expected_output += "replaced=new\nremoved=absent\n";
    EXPECT_EQ(result.stdout_text, expected_output);

    ASSERT_EQ(result.dialogs.size(), 2u);
    EXPECT_EQ(result.dialogs[0].caption, "Error");
    EXPECT_EQ(result.dialogs[0].text, "Child error 1\n");
    EXPECT_EQ(result.dialogs[0].icon, DIALOG_ICON_ERROR) << dialog_icon_name(result.dialogs[0].icon);
    EXPECT_EQ(result.dialogs[1].caption, "Warning");
    EXPECT_EQ(result.dialogs[1].text, "Child warning " + std::string(UTF8_SAMPLE) + "\n");
    EXPECT_EQ(result.dialogs[1].icon, DIALOG_ICON_WARNING) << dialog_icon_name(result.dialogs[1].icon);
}

} // namespace
