// The unhandled-exception dialog, as the user sees it.
//
// Each test shows the real dialog on a second thread; the main thread finds it
// through the dialog watcher, reads its caption, controls, texts and
// rectangles, resizes it if the test says so, and answers it the way a user
// would. The rectangles are checked against the layout rules: 8-pixel
// margins, a 32x32 icon in the top-left corner, the message beside it as tall
// as its wrapped text (at least the icon's height), the traceback box below,
// and the "Close" button in the bottom-right corner.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog/dialog.h"
#include "dialog_watcher.h"
#include "test_files.h"

namespace {

// Bounds two separate waits in show_and_answer, one for the dialog to appear and one for its
// thread to end, so a run that hangs becomes a failed test instead of a blocked one.
const DWORD DIALOG_TIMEOUT_MS = 30000;
const char *const CAPTION = "Unhandled exception in script";
const char *const MISSING_TRACEBACK = "Failed to obtain/convert traceback!";
const char *const TRACEBACK = "Traceback (most recent call last):\r\n"
                              "  File \"main.py\", line 3, in <module>\r\n"
                              "    raise RuntimeError('boom')\r\n"
                              "RuntimeError: boom\r\n";
const int MARGIN = 8;
const int ICON_SIZE = 32;

// "Ünïcødé", three CJK characters and an emoji outside the BMP.
const char *const UTF8_SAMPLE = "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 "
                                "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x99\x82";

// Rebuilds the expected text independently of the dialog code. With "main" and "boom" the fixed
// part and the script name take 60 characters, and the exception text follows.
std::string message_for(const std::string &script, const std::string &exception)
{
    return "Failed to execute script '" + script + "' due to unhandled exception: " + exception;
}

// What the main thread learnt about one dialog.
struct SHOWN_DIALOG {
    // Stays false when the thread could not be started or no dialog was found. The other fields
    // then describe no dialog, which is why the tests assert this one first.
    bool shown = false;
    DIALOG_INFO dialog;
    // Read before the `while_open` callback runs. A callback that resizes the window has to
    // refresh it, or the layout checks would use the old size.
    RECT client = {0, 0, 0, 0};
    bool blocked_while_open = false; // the call had not returned before the answer
    bool answered = false;
    bool returned = false; // ... and returned after it
    int result = 0;
};

// Thread entry. The parameter points at the caller's std::function and is not copied, so that
// object has to outlive the thread. The int result travels as the exit code: -1 becomes 0xFFFFFFFF
// and turns back into -1 when the caller casts it to int.
DWORD WINAPI run_show(LPVOID parameter)
{
    return (DWORD)(*(std::function<int()> *)parameter)();
}

// Runs `show` on a second thread, waits for its dialog, runs `while_open`
// (which may resize it and read it again) and answers it.
SHOWN_DIALOG show_and_answer(std::function<int()> show, DIALOG_ANSWER answer = DIALOG_ANSWER_OK,
                             const std::function<void(SHOWN_DIALOG *)> &while_open = nullptr)
{
    SHOWN_DIALOG shown;
    // The thread gets the address of this function's own by-value parameter. That is why no path
    // below returns while the thread is still running.
    HANDLE thread = CreateThread(NULL, 0, run_show, &show, 0, NULL);
    if (thread == NULL)
        return shown;
    shown.shown = dialog_wait(GetCurrentProcessId(), DIALOG_TIMEOUT_MS, &shown.dialog);
    if (shown.shown) {
        GetClientRect(shown.dialog.window, &shown.client);
        // Runs on the main thread while the dialog's own thread keeps serving its messages, so the
        // callback can send messages to the controls. An empty std::function tests as false and is
        // skipped.
        if (while_open)
            while_open(&shown);
        // A zero timeout only polls: WAIT_TIMEOUT means that the showing call is still inside the
        // dialog. This has to be sampled before the answer, since afterwards the thread may end at
        // any moment.
        shown.blocked_while_open = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
        shown.answered = dialog_answer(shown.dialog.window, answer);
    }
    // Also waited for when no dialog was found, because the thread may still be using `show`.
    shown.returned = WaitForSingleObject(thread, DIALOG_TIMEOUT_MS) == WAIT_OBJECT_0;
    if (!shown.returned) {
        // Still open: the thread must not outlive `show`.
        TerminateThread(thread, 1);
        // Makes sure that the thread is really gone before `show` is destroyed and the exit code
        // is read.
        WaitForSingleObject(thread, INFINITE);
    }
    DWORD code = 0;
    // The thread has ended on both paths, so this is a final exit code and not STILL_ACTIVE.
    GetExitCodeThread(thread, &code);
    shown.result = (int)code;
    CloseHandle(thread);
    return shown;
}

// Window class names are case-insensitive in Windows, so the comparison is too.
bool is_class(const DIALOG_CONTROL &control, const char *name)
{
    return _stricmp(control.class_name.c_str(), name) == 0;
}

// The dialog's four controls, found by what they are.
struct CONTROLS {
    // These pointers refer into the `controls` of the DIALOG_INFO given to find_controls. They are
    // valid only as long as that object lives and its list is unchanged.
    const DIALOG_CONTROL *icon = nullptr;
    const DIALOG_CONTROL *message = nullptr;
    const DIALOG_CONTROL *traceback = nullptr;
    const DIALOG_CONTROL *button = nullptr;
    // Counts all controls, including those that match none of the four roles, so a test can notice
    // an extra control that complete() would not reveal.
    size_t count = 0;

    bool complete() const { return icon && message && traceback && button; }
};

// Sorts the controls by window class, not by id or position. If two controls match the same role
// the later one wins, and `count` is what exposes the duplicate.
CONTROLS find_controls(const DIALOG_INFO &dialog)
{
    CONTROLS controls;
    controls.count = dialog.controls.size();
    for (const DIALOG_CONTROL &control : dialog.controls) {
        // The icon and the message are both "Static" controls and differ only in the type bits
        // under SS_TYPEMASK. The icon has to be tested first, because the next branch takes any
        // remaining Static as the message.
        if (is_class(control, "Static") && (control.style & SS_TYPEMASK) == SS_ICON)
            controls.icon = &control;
        else if (is_class(control, "Static"))
            controls.message = &control;
        else if (is_class(control, "Edit"))
            controls.traceback = &control;
        else if (is_class(control, "Button"))
            controls.button = &control;
    }
    return controls;
}

// Builds the dump printed when an assertion fails: one line per control with position, size, style
// in hex and at most the first 60 bytes of its text, so that a long message does not flood the
// log.
std::string describe(const DIALOG_INFO &dialog)
{
    std::string text = "caption \"" + dialog.caption + "\", controls:";
    for (const DIALOG_CONTROL &control : dialog.controls) {
        char rect[96];
        snprintf(rect, sizeof(rect), " [%ld,%ld %ldx%ld] style %08lx", control.rect.left, control.rect.top, control.rect.right - control.rect.left, control.rect.bottom - control.rect.top,
                 (unsigned long)control.style);
        text += "\n  " + control.class_name + "#" + std::to_string(control.id) + rect + " \"" +
                control.text.substr(0, 60) + "\"";
    }
    return text;
}

// Gives "left,top widthxheight": the rectangle {8, 8, 40, 40} becomes "8,8 32x32".
std::string describe(const RECT &rect)
{
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) +
           "x" + std::to_string(rect.bottom - rect.top);
}

// Turns position and size into RECT edges, where right and bottom lie just outside the area: (8,
// 8, 32, 32) becomes {8, 8, 40, 40}.
RECT make_rect(int x, int y, int width, int height)
{
    RECT rect = {x, y, x + width, y + height};
    return rect;
}

bool same_rect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Converts 50 horizontal dialog units to pixels. One unit is a quarter of the base width held in
// the low word, so a base width of 8 gives 8 * 50 / 4 = 100.
int button_width()
{
    return MulDiv(LOWORD(GetDialogBaseUnits()), 50, 4);
}

// Converts 14 vertical dialog units to pixels. One unit is an eighth of the base height held in
// the high word, so a base height of 16 gives 16 * 14 / 8 = 28.
int button_height()
{
    return MulDiv(HIWORD(GetDialogBaseUnits()), 14, 8);
}

// Finds a live child window to send messages to, where find_controls works on the recorded data.
// The default type (DWORD)-1 means no filter; 0 could not serve for that, since SS_LEFT is 0.
// Returns NULL when nothing matches.
HWND control_window(const DIALOG_INFO &dialog, const char *class_name, DWORD type = (DWORD)-1)
{
    HWND child = NULL;
    // Passing the last child found resumes the search behind it, so a Static of the wrong type is
    // stepped over instead of being found again.
    while ((child = FindWindowExW(dialog.window, child, test_wide(class_name).c_str(), NULL)) != NULL) {
        if (type == (DWORD)-1 || ((DWORD)GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == type)
            return child;
    }
    return NULL;
}

// Height of the message wrapped to `width` in the message control's own font:
// what the control needs to show all of its text.
int wrapped_text_height(HWND message_control, const std::string &text, int width)
{
    HDC dc = GetDC(message_control);
    if (dc == NULL)
        return -1;
    // WM_GETFONT returns NULL for a control that uses the system font. That is already the default
    // font of a fresh DC, so nothing needs selecting then.
    HFONT font = (HFONT)SendMessageW(message_control, WM_GETFONT, 0, 0);
    // The font belongs to the dialog: it is selected for measuring only, and the previous one is
    // put back before the DC is released. It must not be deleted here.
    HGDIOBJ previous = font != NULL ? SelectObject(dc, font) : NULL;
    RECT rect = {0, 0, width, 0};
    std::wstring wide = test_wide(text);
    // DT_CALCRECT draws nothing. Together with DT_WORDBREAK it keeps the given width and moves
    // `rect.bottom` down to fit the wrapped lines, so the bottom edge is the height. Dropping a
    // flag could change where lines break and make the result differ from the control.
    DrawTextW(dc, wide.c_str(), -1, &rect, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP | DT_EDITCONTROL);
    if (previous != NULL)
        SelectObject(dc, previous);
    ReleaseDC(message_control, dc);
    return rect.bottom - rect.top;
}

// Height of a single line in the control's font, the yardstick that tells whether a measured text
// really wrapped.
int line_height(HWND message_control)
{
    HDC dc = GetDC(message_control);
    HFONT font = (HFONT)SendMessageW(message_control, WM_GETFONT, 0, 0);
    HGDIOBJ previous = font != NULL ? SelectObject(dc, font) : NULL;
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    if (previous != NULL)
        SelectObject(dc, previous);
    ReleaseDC(message_control, dc);
    return metrics.tmHeight;
}

// Checks the four rectangles against the layout rules for the dialog's
// current client size; the first row is `row` pixels high.
void expect_layout(const DIALOG_INFO &dialog, const RECT &client, int row)
{
    CONTROLS controls = find_controls(dialog);
    // A failed ASSERT leaves this helper but not the test that called it, so callers that go on to
    // use the controls check complete() again themselves.
    ASSERT_TRUE(controls.complete()) << describe(dialog);
    // A client rectangle starts at 0,0, so its right and bottom edges are also its width and
    // height.
    int width = client.right, height = client.bottom;
    int bw = button_width(), bh = button_height();
    RECT icon = make_rect(MARGIN, MARGIN, ICON_SIZE, ICON_SIZE);
    // Everything right of the icon, less the margins: in a client area 400 pixels wide it starts
    // at 48 and is 400 - 24 - 32 = 344 wide, ending 8 pixels before the edge.
    RECT message = make_rect(2 * MARGIN + ICON_SIZE, MARGIN, width - 3 * MARGIN - ICON_SIZE, row);
    // The box takes the height left over after four margins, the first row and the button. With a
    // client height of 300, a row of 32 and a button of 28 it runs from 48 to 256 (208 high), and
    // the button follows at 264.
    RECT traceback = make_rect(MARGIN, 2 * MARGIN + row, width - 2 * MARGIN, height - 4 * MARGIN - row - bh);
    RECT button = make_rect(width - MARGIN - bw, height - MARGIN - bh, bw, bh);
    // EXPECT rather than ASSERT, so that one run reports each rectangle that is off and not just
    // the first.
    EXPECT_TRUE(same_rect(controls.icon->rect, icon)) << describe(controls.icon->rect) << " != " << describe(icon);
    EXPECT_TRUE(same_rect(controls.message->rect, message))
        << describe(controls.message->rect) << " != " << describe(message);
    EXPECT_TRUE(same_rect(controls.traceback->rect, traceback))
        << describe(controls.traceback->rect) << " != " << describe(traceback);
    EXPECT_TRUE(same_rect(controls.button->rect, button))
        << describe(controls.button->rect) << " != " << describe(button);
}

int rect_height(const RECT &rect)
{
    return rect.bottom - rect.top;
}

std::function<int()> show_main_boom()
{
    return [] { return show_exception_dialog("main", "boom", TRACEBACK); };
}

TEST(ExceptionDialogTest, ShowsCaptionMessageTracebackAndCloseButton)
{
    HWND icon_window = NULL, message_window = NULL, traceback_window = NULL;
    HFONT message_font = NULL, traceback_font = NULL, button_font = NULL, icon_font = NULL;
    LOGFONTW used; // the message control's font, read while the dialog owns it
    memset(&used, 0, sizeof(used));
    int used_size = 0;
    HICON shown_icon = NULL, small_icon = NULL, big_icon = NULL;
    DWORD dialog_style = 0;
    LONG_PTR traceback_ex_style = 0;
    HWND owner = NULL;
    // Whatever needs the live window is collected in this callback, because the dialog is gone
    // once show_and_answer returns. The checks further down use these copies, and compare handles
    // by value without using them.
    SHOWN_DIALOG shown = show_and_answer(show_main_boom(), DIALOG_ANSWER_OK, [&](SHOWN_DIALOG *open) {
        HWND window = open->dialog.window;
        dialog_style = (DWORD)GetWindowLongW(window, GWL_STYLE);
        owner = GetWindow(window, GW_OWNER);
        icon_window = control_window(open->dialog, "Static", SS_ICON);
        message_window = control_window(open->dialog, "Static", SS_LEFT);
        traceback_window = control_window(open->dialog, "Edit");
        HWND button_window = control_window(open->dialog, "Button");
        traceback_ex_style = GetWindowLongPtrW(traceback_window, GWL_EXSTYLE);
        message_font = (HFONT)SendMessageW(message_window, WM_GETFONT, 0, 0);
        // Copies the font's description while the font still exists. The returned size is checked
        // later to show that the structure was filled in.
        used_size = GetObjectW(message_font, sizeof(used), &used);
        traceback_font = (HFONT)SendMessageW(traceback_window, WM_GETFONT, 0, 0);
        button_font = (HFONT)SendMessageW(button_window, WM_GETFONT, 0, 0);
        icon_font = (HFONT)SendMessageW(icon_window, WM_GETFONT, 0, 0);
        shown_icon = (HICON)SendMessageW(icon_window, STM_GETICON, 0, 0);
        small_icon = (HICON)SendMessageW(window, WM_GETICON, ICON_SMALL, 0);
        big_icon = (HICON)SendMessageW(window, WM_GETICON, ICON_BIG, 0);
    });
    ASSERT_TRUE(shown.shown) << "no dialog appeared";
    const DIALOG_INFO &dialog = shown.dialog;
    EXPECT_EQ(dialog.caption, CAPTION);
    EXPECT_EQ(dialog.text, message_for("main", "boom"));

    CONTROLS controls = find_controls(dialog);
    ASSERT_TRUE(controls.complete()) << describe(dialog);
    EXPECT_EQ(controls.count, 4u) << describe(dialog);
    EXPECT_EQ(controls.message->text, message_for("main", "boom"));
    EXPECT_EQ(controls.traceback->text, TRACEBACK) << "the CR LF line ends must reach the box unchanged";
    EXPECT_EQ(controls.button->text, "Close");
    EXPECT_EQ(controls.button->id, 1);

    // Styles: a resizable captioned popup without owner; the controls as made.
    EXPECT_EQ(dialog_style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE),
              (DWORD)(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_VISIBLE));
    EXPECT_EQ(owner, (HWND)NULL);
    // The control styles are compared as whole values, so one extra or missing bit fails. The
    // dialog's own style above is compared under a mask, which leaves its other bits free.
    EXPECT_EQ(controls.icon->style, 0x50000003u);
    EXPECT_EQ(controls.message->style, 0x50000000u);
    EXPECT_EQ(controls.traceback->style, 0x50300884u) << std::hex << controls.traceback->style;
    EXPECT_EQ(traceback_ex_style & WS_EX_CLIENTEDGE, WS_EX_CLIENTEDGE);
    EXPECT_EQ(controls.button->style, 0x50000001u);

    // The message font of the system for the texts; the icon control has none.
    NONCLIENTMETRICSW metrics;
    memset(&metrics, 0, sizeof(metrics));
    // The system uses this size to tell which version of the structure the caller has, so it has
    // to be set before the call.
    metrics.cbSize = sizeof(metrics);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0));
    ASSERT_NE(message_font, (HFONT)NULL);
    ASSERT_EQ(used_size, (int)sizeof(used));
    // Both names are fixed-size arrays; wrapping them in std::wstring compares their characters
    // instead of their addresses.
    EXPECT_EQ(std::wstring(used.lfFaceName), std::wstring(metrics.lfMessageFont.lfFaceName));
    EXPECT_EQ(used.lfHeight, metrics.lfMessageFont.lfHeight);
    // Equal handles, not merely equal looks: one font object is shared by the three text controls.
    EXPECT_EQ(traceback_font, message_font);
    EXPECT_EQ(button_font, message_font);
    EXPECT_EQ(icon_font, (HFONT)NULL);

    // The error icon comes from common controls 6; a program without the
    // manifest that selects it shows no icon (the dialog works all the same).
    HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
    // The function is looked up by its ordinal, 380. Its presence decides which of the two
    // outcomes below is the right one for this test program.
    bool has_icon_loader = comctl32 != NULL && GetProcAddress(comctl32, MAKEINTRESOURCEA(380)) != NULL;
    if (has_icon_loader) {
        EXPECT_EQ(dialog.icon, DIALOG_ICON_ERROR) << dialog_icon_name(dialog.icon);
        EXPECT_NE(shown_icon, (HICON)NULL);
    } else {
        EXPECT_EQ(dialog.icon, DIALOG_ICON_NONE) << dialog_icon_name(dialog.icon);
    }
    // Holds in both cases: with the icon the window and the control share one handle, and without
    // it all of them are NULL.
    EXPECT_EQ(small_icon, shown_icon);
    EXPECT_EQ(big_icon, shown_icon);

    // The size of the template: 200 x 150 dialog units of the system font.
    LONG base = GetDialogBaseUnits();
    // With a base of 8 x 16 pixels this is 200 * 8 / 4 = 400 wide and, on the next line, 150 * 16
    // / 8 = 300 high.
    EXPECT_EQ(shown.client.right, MulDiv(200, LOWORD(base), 4));
    EXPECT_EQ(shown.client.bottom, MulDiv(150, HIWORD(base), 8));

    EXPECT_TRUE(shown.blocked_while_open) << "the call returned while the dialog was still open";
    EXPECT_TRUE(shown.answered);
    EXPECT_TRUE(shown.returned) << "the call did not return after the dialog was closed";
    // Closing with the button returns the button's control id, checked above to be 1.
    EXPECT_EQ(shown.result, 1);
}

// A message that fits one line leaves the first row at the icon's height; a
// long one wraps, and the first row grows by what the traceback box loses.
TEST(ExceptionDialogLayoutTest, LongMessageWrapsAndTakesItsHeightFromTheTracebackBox)
{
    // Twelve numbered repetitions give 554 characters: enough to wrap, yet with the 60 in front of
    // them far below the 4095 at which the message is cut, so the measured text is the whole text.
    std::string long_exception;
    for (int i = 0; i < 12; i++)
        long_exception += "the quick brown fox jumps over the lazy dog " + std::to_string(i) + " ";

    int long_measured = 0, long_line = 0;
    // This dialog is closed again before the next one opens, so the watcher cannot pick up the
    // wrong one of the two.
    SHOWN_DIALOG short_dialog = show_and_answer([] { return show_exception_dialog("main", "boom", TRACEBACK); });
    SHOWN_DIALOG long_dialog = show_and_answer(
        [&] { return show_exception_dialog("main", long_exception.c_str(), TRACEBACK); }, DIALOG_ANSWER_OK,
        [&](SHOWN_DIALOG *open) {
            HWND message = control_window(open->dialog, "Static", SS_LEFT);
            // Measured inside the callback because the control and its font do not outlive the
            // dialog. The width is the one that expect_layout gives the message.
            long_measured = wrapped_text_height(message, message_for("main", long_exception),
                                                open->client.right - 3 * MARGIN - ICON_SIZE);
            long_line = line_height(message);
        });
    ASSERT_TRUE(short_dialog.shown);
    ASSERT_TRUE(long_dialog.shown);
    EXPECT_EQ(short_dialog.result, 1);
    EXPECT_EQ(long_dialog.result, 1);

    {
        SCOPED_TRACE("short message");
        expect_layout(short_dialog.dialog, short_dialog.client, ICON_SIZE);
        CONTROLS controls = find_controls(short_dialog.dialog);
        ASSERT_TRUE(controls.complete());
        EXPECT_EQ(controls.traceback->rect.top, 2 * MARGIN + ICON_SIZE);
    }
    {
        SCOPED_TRACE("long message");
        // This and the next check guard the test's own premise: a text that did not wrap, or that
        // was no taller than the icon, would leave the first row at 32 pixels and prove nothing
        // about growth.
        EXPECT_GE(long_measured, 2 * long_line) << "the long message does not wrap";
        EXPECT_GT(long_measured, ICON_SIZE);
        expect_layout(long_dialog.dialog, long_dialog.client, long_measured);
    }
    CONTROLS short_controls = find_controls(short_dialog.dialog);
    CONTROLS long_controls = find_controls(long_dialog.dialog);
    ASSERT_TRUE(short_controls.complete() && long_controls.complete());
    // The exchange below works out exactly only for equal client sizes. At a height of 300 and a
    // button of 28, a row growing from 32 to 80 takes the box from 208 to 160, 48 pixels each way.
    EXPECT_TRUE(same_rect(short_dialog.client, long_dialog.client));
    int grown = rect_height(long_controls.message->rect) - rect_height(short_controls.message->rect);
    int shrunk = rect_height(short_controls.traceback->rect) - rect_height(long_controls.traceback->rect);
    EXPECT_GT(grown, 0);
    EXPECT_EQ(grown, shrunk);
}

// Resizing re-runs the layout: the button keeps its 8 pixels from the
// bottom-right corner, the traceback box fills what is left, and the message
// wraps anew for the width it has.
struct RESIZE_CASE {
    // Becomes the suffix of the test's name, so it must be unique in the suite and made of
    // letters, digits and underscores. The same goes for the other case tables.
    const char *name;
    // Outer size including the frame, compared with GetWindowRect. The client area that the layout
    // uses is smaller.
    int width;  // window size
    int height;
    bool use_move_window;
};

// GoogleTest finds this overload by argument type and prints the case's name; otherwise it would
// dump the bytes of the structure.
void PrintTo(const RESIZE_CASE &c, std::ostream *out)
{
    *out << c.name;
}

class ExceptionDialogResizeTest : public testing::TestWithParam<RESIZE_CASE> {};

TEST_P(ExceptionDialogResizeTest, LayoutFollowsTheNewSize)
{
    const RESIZE_CASE &c = GetParam();
    std::string exception = "ValueError: a value that is long enough to wrap when the dialog gets narrow";
    RECT before = {0, 0, 0, 0}, after = {0, 0, 0, 0};
    int measured = 0;
    DIALOG_INFO resized;
    bool read = false;
    SHOWN_DIALOG shown = show_and_answer(
        [&] { return show_exception_dialog("main", exception.c_str(), TRACEBACK); }, DIALOG_ANSWER_OK,
        [&](SHOWN_DIALOG *open) {
            HWND window = open->dialog.window;
            GetWindowRect(window, &before);
            if (c.use_move_window)
                MoveWindow(window, before.left, before.top, c.width, c.height, TRUE);
            else
                SetWindowPos(window, NULL, 0, 0, c.width, c.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            // Read back to show the size that the window really took, so that a limited or ignored
            // resize fails by itself and not as a puzzling layout error.
            GetWindowRect(window, &after);
            // Replaces the size taken before the resize. `open->dialog` still holds the old
            // rectangles, which is why the controls are read again into `resized`.
            GetClientRect(window, &open->client);
            read = dialog_read(window, &resized);
            HWND message = control_window(resized, "Static", SS_LEFT);
            measured = wrapped_text_height(message, message_for("main", exception),
                                           open->client.right - 3 * MARGIN - ICON_SIZE);
        });
    ASSERT_TRUE(shown.shown);
    ASSERT_TRUE(read);
    EXPECT_EQ(after.right - after.left, c.width);
    EXPECT_EQ(after.bottom - after.top, c.height);
    // The first row is as high as the wrapped text but no lower than the icon: a measured 15 gives
    // a row of 32, a measured 45 gives 45.
    expect_layout(resized, shown.client, measured > ICON_SIZE ? measured : ICON_SIZE);
    CONTROLS controls = find_controls(resized);
    ASSERT_TRUE(controls.complete());
    EXPECT_EQ(shown.client.right - controls.button->rect.right, MARGIN);
    EXPECT_EQ(shown.client.bottom - controls.button->rect.bottom, MARGIN);
    EXPECT_EQ(shown.result, 1);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ExceptionDialogResizeTest,
                         testing::Values(RESIZE_CASE{"Larger", 720, 520, false},
                                         RESIZE_CASE{"NarrowAndTall", 260, 560, false},
                                         RESIZE_CASE{"WideAndLow", 900, 220, false},
                                         RESIZE_CASE{"MoveWindow", 500, 400, true}),
                         [](const testing::TestParamInfo<RESIZE_CASE> &info) { return std::string(info.param.name); });

// Every way a user closes the dialog, and what the call then returns.
struct ANSWER_CASE {
    const char *name;
    DIALOG_ANSWER answer;
    // The keys are tried with this focus too, because a multi-line edit control can take Enter for
    // itself. The dialog is expected to close all the same.
    bool focus_traceback; // the user clicked into the traceback box first
    // 1 for the button and for Enter, 2 for Escape and the close box, the usual IDOK and IDCANCEL.
    int result;
};

void PrintTo(const ANSWER_CASE &c, std::ostream *out)
{
    *out << c.name;
}

class ExceptionDialogAnswerTest : public testing::TestWithParam<ANSWER_CASE> {};

TEST_P(ExceptionDialogAnswerTest, ClosesTheDialogWithItsResult)
{
    const ANSWER_CASE &c = GetParam();
    bool focused = false;
    SHOWN_DIALOG shown = show_and_answer(show_main_boom(), c.answer, [&](SHOWN_DIALOG *open) {
        if (!c.focus_traceback)
            return;
        HWND edit = control_window(open->dialog, "Edit");
        // Posted, so that the click passes through the dialog's own message loop as mouse input
        // does. The coordinates are relative to the edit control.
        PostMessageW(edit, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageW(edit, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        GUITHREADINFO info;
        // The posted click is handled later on the other thread, so the focus is polled, up to 100
        // times 20 ms or about two seconds. The answer must not be sent before the focus has
        // moved.
        for (int i = 0; i < 100 && !focused; i++) {
            Sleep(20);
            memset(&info, 0, sizeof(info));
            info.cbSize = sizeof(info);
            // GetFocus would report on the calling thread's own input queue; this asks the thread
            // that owns the edit control.
            focused = GetGUIThreadInfo(GetWindowThreadProcessId(edit, NULL), &info) && info.hwndFocus == edit;
        }
    });
    ASSERT_TRUE(shown.shown);
    if (c.focus_traceback) {
        EXPECT_TRUE(focused) << "the click did not put the focus into the traceback box";
    }
    EXPECT_TRUE(shown.answered);
    EXPECT_TRUE(shown.returned) << "the dialog did not close on " << c.name;
    // The window has to be destroyed, not merely hidden.
    EXPECT_FALSE(IsWindow(shown.dialog.window));
    EXPECT_EQ(shown.result, c.result);
}

INSTANTIATE_TEST_SUITE_P(Answers, ExceptionDialogAnswerTest,
                         testing::Values(ANSWER_CASE{"CloseButton", DIALOG_ANSWER_OK, false, 1},
                                         ANSWER_CASE{"Enter", DIALOG_ANSWER_ENTER, false, 1},
                                         ANSWER_CASE{"Escape", DIALOG_ANSWER_ESCAPE, false, 2},
                                         ANSWER_CASE{"CloseBox", DIALOG_ANSWER_CLOSE, false, 2},
                                         ANSWER_CASE{"EnterInTraceback", DIALOG_ANSWER_ENTER, true, 1},
                                         ANSWER_CASE{"EscapeInTraceback", DIALOG_ANSWER_ESCAPE, true, 2}),
                         [](const testing::TestParamInfo<ANSWER_CASE> &info) { return std::string(info.param.name); });

// What the message and the traceback box show for missing, non-ASCII and
// over-long inputs.
struct TEXT_CASE {
    const char *name;
    // A callable instead of plain arguments, because the cases go through two entry points, one
    // taking char strings and one taking wide strings.
    std::function<int()> show;
    std::string message;
    std::string traceback;
};

void PrintTo(const TEXT_CASE &c, std::ostream *out)
{
    *out << c.name;
}

std::vector<TEXT_CASE> text_cases()
{
    const std::string sample(UTF8_SAMPLE);
    const std::string wide_script = "app \xE6\x97\xA5";
    // Static because the lambda that uses it runs long after this function has returned. The
    // message puts 60 characters in front of it, so the cut at 4095 leaves 4035 of the 5000 x's.
    static const std::string long_exception(5000, 'x');
    return {
        {"NullTraceback", [] { return show_exception_dialog("main", "boom", NULL); }, message_for("main", "boom"),
         MISSING_TRACEBACK},
        {"NullScriptAndException", [] { return show_exception_dialog(NULL, NULL, "tb\r\n"); },
         message_for("(null)", "(null)"), "tb\r\n"},
        {"NonAsciiUtf8",
         [] {
             // Built inside the lambda, so that the buffer behind c_str() lives until the dialog
             // has closed.
             std::string traceback = std::string("File \"") + UTF8_SAMPLE + ".py\"\r\nKeyError: " + UTF8_SAMPLE;
             return show_exception_dialog(UTF8_SAMPLE, UTF8_SAMPLE, traceback.c_str());
         },
         message_for(sample, sample), "File \"" + sample + ".py\"\r\nKeyError: " + sample},
        {"Wide", [] { return show_exception_dialog_w(L"app \u65e5", L"boom \U0001F642", L"line 1\r\nline 2"); },
         message_for(wide_script, "boom \xF0\x9F\x99\x82"), "line 1\r\nline 2"},
        // The wide entry passes a missing traceback through: an empty box.
        {"WideAllNull", [] { return show_exception_dialog_w(NULL, NULL, NULL); }, message_for("(null)", "(null)"),
         ""},
        // The message holds 4095 characters; the rest of the text is cut.
        {"LongExceptionIsCut", [] { return show_exception_dialog("main", long_exception.c_str(), "tb"); },
         message_for("main", long_exception).substr(0, 4095), "tb"},
    };
}

class ExceptionDialogTextTest : public testing::TestWithParam<TEXT_CASE> {};

TEST_P(ExceptionDialogTextTest, ShowsTheTexts)
{
    const TEXT_CASE &c = GetParam();
    SHOWN_DIALOG shown = show_and_answer(c.show);
    ASSERT_TRUE(shown.shown);
    CONTROLS controls = find_controls(shown.dialog);
    ASSERT_TRUE(controls.complete()) << describe(shown.dialog);
    EXPECT_EQ(shown.dialog.caption, CAPTION);
    EXPECT_EQ(controls.message->text, c.message);
    EXPECT_EQ(controls.traceback->text, c.traceback);
    EXPECT_EQ(shown.result, 1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExceptionDialogTextTest, testing::ValuesIn(text_cases()),
                         [](const testing::TestParamInfo<TEXT_CASE> &info) { return std::string(info.param.name); });

// A dialog that cannot be created: the call returns -1 at once and nothing
// appears. A thread-local hook refuses the creation of the dialog window.
LRESULT CALLBACK refuse_creation(int code, WPARAM wparam, LPARAM lparam)
{
    // A nonzero result for HCBT_CREATEWND makes the system abandon the window, so its creation
    // fails. Other hook codes are passed on unchanged.
    if (code == HCBT_CREATEWND)
        return 1;
    return CallNextHookEx(NULL, code, wparam, lparam);
}

TEST(ExceptionDialogFailureTest, ReturnsMinusOneWhenTheDialogCannotBeCreated)
{
    std::function<int()> show = [] {
        // Installed from inside the lambda because the hook covers just the current thread, which
        // has to be the one that creates the dialog. Windows of other threads are not affected.
        HHOOK hook = SetWindowsHookExW(WH_CBT, refuse_creation, NULL, GetCurrentThreadId());
        if (hook == NULL)
            return -100;
        // The -100 above keeps a hook that could not be installed apart from the -1 that this call
        // is expected to return.
        int result = show_exception_dialog("main", "boom", TRACEBACK);
        UnhookWindowsHookEx(hook);
        return result;
    };
    HANDLE thread = CreateThread(NULL, 0, run_show, &show, 0, NULL);
    ASSERT_NE(thread, (HANDLE)NULL);
    bool returned = WaitForSingleObject(thread, DIALOG_TIMEOUT_MS) == WAIT_OBJECT_0;
    DIALOG_INFO dialog;
    // Once the call has returned, 300 ms are allowed for a stray dialog to turn up. If it has not
    // returned, the full timeout is already spent and a single look is enough.
    bool appeared = dialog_wait(GetCurrentProcessId(), returned ? 300 : 0, &dialog);
    // A dialog that did appear is closed, so that it cannot be found by a later test in the same
    // process.
    if (appeared)
        dialog_answer(dialog.window, DIALOG_ANSWER_CLOSE);
    // The thread refers to the local `show`, so it has to be gone before this function ends.
    if (!returned) {
        TerminateThread(thread, 1);
        WaitForSingleObject(thread, INFINITE);
    }
    DWORD result = 0;
    GetExitCodeThread(thread, &result);
    CloseHandle(thread);
    EXPECT_TRUE(returned);
    EXPECT_FALSE(appeared);
    EXPECT_EQ((int)result, -1);
}

// The screenshot helper: a BMP of the whole window, as the screen shows it.
TEST(DialogScreenshotTest, SavesTheWindowAsA24BitBmp)
{
    std::string directory = test_temp_dir("dialog-shot");
    std::string path = directory + "\\dialog.bmp";
    bool saved = false;
    RECT window_rect = {0, 0, 0, 0};
    SHOWN_DIALOG shown = show_and_answer(show_main_boom(), DIALOG_ANSWER_OK, [&](SHOWN_DIALOG *open) {
        // Taken beside the screenshot, because the window no longer exists when the image size is
        // checked.
        GetWindowRect(open->dialog.window, &window_rect);
        saved = dialog_screenshot(open->dialog.window, path);
    });
    ASSERT_TRUE(shown.shown);
    ASSERT_TRUE(saved);

    FILE *file = _wfopen(test_wide(path).c_str(), L"rb");
    ASSERT_NE(file, (FILE *)NULL);
    std::string data;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0)
        data.append(chunk, got);
    fclose(file);
    // Removed before the checks on the contents, so that a failed ASSERT there does not leave the
    // directory behind.
    test_remove_tree(directory);

    // Has to come before the two memcpy calls, which would read past the end of a shorter file.
    ASSERT_GE(data.size(), sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    BITMAPFILEHEADER file_header;
    BITMAPINFOHEADER header;
    memcpy(&file_header, data.data(), sizeof(file_header));
    // The info header follows the 14-byte file header and so is not aligned for its 32-bit fields;
    // copying it avoids a misaligned access.
    memcpy(&header, data.data() + sizeof(file_header), sizeof(header));
    int width = window_rect.right - window_rect.left, height = window_rect.bottom - window_rect.top;
    EXPECT_EQ(file_header.bfType, 0x4d42);
    EXPECT_EQ(header.biWidth, width);
    EXPECT_EQ(header.biHeight, height);
    EXPECT_EQ(header.biBitCount, 24);
    // BMP rows are padded to a multiple of four bytes: a width of 401 gives 1203 bytes of pixels
    // and a stride of 1204.
    size_t stride = ((size_t)width * 3 + 3) & ~(size_t)3;
    // ASSERT because the loops below index the pixels by this stride and height, and a shorter
    // file would be read past its end.
    ASSERT_EQ(data.size(), file_header.bfOffBits + stride * (size_t)height);
    ASSERT_EQ(file_header.bfSize, data.size());

    // Not one flat colour: the frame, the texts and the controls are drawn.
    const unsigned char *pixels = (const unsigned char *)data.data() + file_header.bfOffBits;
    std::vector<bool> seen(1 << 12, false);
    int colours = 0;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned char *p = pixels + (size_t)y * stride + (size_t)x * 3;
            // Keeps the upper four bits of each channel, 12 bits in all, which matches the 4096
            // slots of `seen`; white gives 0xFFF = 4095. Nearly equal shades mostly share a key,
            // so slight shading adds little to the count.
            int key = (p[0] >> 4) | ((p[1] >> 4) << 4) | ((p[2] >> 4) << 8);
            if (!seen[key]) {
                seen[key] = true;
                colours++;
            }
        }
    }
    EXPECT_GE(colours, 4) << "the screenshot is nearly uniform";
}

} // namespace
