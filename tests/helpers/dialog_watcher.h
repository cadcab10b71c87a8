// Finds, reads and answers the top-level dialogs (message boxes and other
// dialog windows) of a process, identified by its process id.
#ifndef VDL_TESTS_DIALOG_WATCHER_H
#define VDL_TESTS_DIALOG_WATCHER_H

#include <windows.h>

#include <string>
#include <vector>

enum DIALOG_ICON {
    DIALOG_ICON_NONE,
    DIALOG_ICON_ERROR,
    DIALOG_ICON_WARNING,
    DIALOG_ICON_INFORMATION,
    DIALOG_ICON_QUESTION,
    DIALOG_ICON_OTHER,
};

enum DIALOG_ANSWER {
    DIALOG_ANSWER_NONE,   // leave the dialog open
    DIALOG_ANSWER_OK,     // click the OK (or default) button
    DIALOG_ANSWER_ENTER,  // press Enter
    DIALOG_ANSWER_ESCAPE, // press Escape
    DIALOG_ANSWER_CLOSE,  // the close box (WM_SYSCOMMAND SC_CLOSE)
};

struct DIALOG_CONTROL {
    std::string class_name; // window class, e.g. "Button", "Static", "Edit"
    std::string text;       // UTF-8 window text
    int id = 0;             // control identifier
    RECT rect = {0, 0, 0, 0}; // in the dialog's client coordinates
    DWORD style = 0;
    bool visible = false;
};

struct DIALOG_INFO {
    HWND window = NULL;
    std::string caption;         // UTF-8 title
    std::string text;            // the visible message: texts of the non-icon Static controls, joined by "\n"
    DIALOG_ICON icon = DIALOG_ICON_NONE;
    RECT rect = {0, 0, 0, 0};    // window rectangle, screen coordinates
    std::vector<DIALOG_CONTROL> controls;
};

// Waits up to timeout_ms for a visible top-level dialog window owned by
// process `pid` and reads it. False on timeout.
bool dialog_wait(DWORD pid, DWORD timeout_ms, DIALOG_INFO *info);

// Reads the caption, text, icon and controls of a dialog window.
bool dialog_read(HWND window, DIALOG_INFO *info);

// Answers the dialog; true when the answer was delivered.
bool dialog_answer(HWND window, DIALOG_ANSWER answer);

// Waits for a dialog of `pid`, reads it and answers it; false on timeout.
bool dialog_wait_and_answer(DWORD pid, DWORD timeout_ms, DIALOG_ANSWER answer, DIALOG_INFO *info);

const char *dialog_icon_name(DIALOG_ICON icon);

// A visible top-level window of process `pid` whose class is `class_name`, or null.
HWND window_find_by_class(DWORD pid, const wchar_t *class_name);

// Saves what the screen shows of `window` (frame included) as a 24-bit BMP
// file at the UTF-8 path; the window is raised and repainted first. False on
// failure.
bool dialog_screenshot(HWND window, const std::string &bmp_path);

// The same without raising or repainting: nothing is sent to the window's
// thread, so a program that is shutting down is not disturbed. For a window
// that is already in front and painted.
bool window_screenshot(HWND window, const std::string &bmp_path);

#endif
