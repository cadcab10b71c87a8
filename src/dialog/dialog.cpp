// The unhandled-exception dialog: the error icon, a message naming the script
// and the exception, a read-only box with the traceback and a "Close" button.
//
// The dialog comes from a template built in memory, so the executable needs no
// dialog resource, and it lays out its four controls itself whenever its size
// changes. All layout arithmetic is done on 16-bit unsigned values, as the
// sizes of WM_SIZE arrive; a client area smaller than the margins wraps
// around instead of being clamped.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "dialog/dialog.h"
#include "platform/platform.h"

#define EXCEPTION_MESSAGE_SIZE 4096
#define EXCEPTION_TITLE_SIZE 64

// Size of NONCLIENTMETRICSW with iPaddedBorderWidth, as Vista and later expect.
#define NONCLIENTMETRICS_SIZE 504
static_assert(sizeof(NONCLIENTMETRICSW) == NONCLIENTMETRICS_SIZE, "NONCLIENTMETRICSW without iPaddedBorderWidth");

// Common-controls 6 export, by ordinal only: LoadIconMetric.
#define COMCTL32_LOAD_ICON_METRIC_ORDINAL 380
#define LOAD_ICON_METRIC_LARGE 1
typedef HRESULT(WINAPI *LOAD_ICON_METRIC)(HINSTANCE instance, PCWSTR name, int metric, HICON *icon);

static const wchar_t *const EXCEPTION_DIALOG_TITLE = L"Unhandled exception in script";
static const wchar_t *const EXCEPTION_MESSAGE_FORMAT =
    L"Failed to execute script '%ls' due to unhandled exception: %ls";
static const wchar_t *const MISSING_TRACEBACK = L"Failed to obtain/convert traceback!";

// DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOCLIP | DT_EDITCONTROL
#define MESSAGE_MEASURE_FLAGS 0x2550
// Text height assumed when the message control gives no device context.
#define MESSAGE_DEFAULT_HEIGHT 20

#define EXCEPTION_DIALOG_STYLE 0x90CC0884u
#define ICON_CONTROL_STYLE 0x50000003u
#define MESSAGE_CONTROL_STYLE 0x50000000u
#define TRACEBACK_CONTROL_STYLE 0x50300884u
#define TRACEBACK_CONTROL_EX_STYLE 0x200u
#define CLOSE_BUTTON_STYLE 0x50000001u
#define CLOSE_BUTTON_ID 1

struct EXCEPTION_DIALOG {
    HINSTANCE instance;
    HWND dialog;
    wchar_t *script_name;
    wchar_t *exception_text;
    wchar_t *traceback;
    wchar_t message[EXCEPTION_MESSAGE_SIZE];
    HWND icon_control;
    HWND message_control;
    HWND traceback_control;
    HWND close_button;
    HFONT font;
    HICON icon;
    WORD margin;
    WORD button_width;
    WORD button_height;
    WORD icon_width;
    WORD icon_height;
};

// A DLGTEMPLATE with its variable part: no menu, the predefined dialog class
// and the title. DialogBoxIndirectParamW wants the template DWORD-aligned.
struct alignas(4) EXCEPTION_DIALOG_TEMPLATE {
    DLGTEMPLATE header;
    WORD menu;
    WORD window_class;
    wchar_t title[EXCEPTION_TITLE_SIZE];
};

static void exception_dialog_template(EXCEPTION_DIALOG_TEMPLATE *dialog_template)
{
    memset(dialog_template, 0, sizeof(*dialog_template));
    dialog_template->header.style = EXCEPTION_DIALOG_STYLE;
    dialog_template->header.cx = 200;
    dialog_template->header.cy = 150;
    _snwprintf_s(dialog_template->title, EXCEPTION_TITLE_SIZE, _TRUNCATE, L"%ls", EXCEPTION_DIALOG_TITLE);
}

// A private copy; null stays null (and so does a copy that cannot be made).
static wchar_t *exception_dialog_copy(const wchar_t *text)
{
    if (text == NULL)
        return NULL;
    size_t units = wcslen(text) + 1;
    wchar_t *copy = (wchar_t *)malloc(units * sizeof(wchar_t));
    if (copy != NULL)
        memcpy(copy, text, units * sizeof(wchar_t));
    return copy;
}

static void exception_dialog_format_message(EXCEPTION_DIALOG *record)
{
    // Spelled out here because not every run-time library prints a null %ls
    // as "(null)".
    const wchar_t *script = record->script_name != NULL ? record->script_name : L"(null)";
    const wchar_t *exception = record->exception_text != NULL ? record->exception_text : L"(null)";
    _snwprintf_s(record->message, EXCEPTION_MESSAGE_SIZE, _TRUNCATE, EXCEPTION_MESSAGE_FORMAT, script, exception);
}

static void exception_dialog_measure_units(EXCEPTION_DIALOG *record)
{
    LONG base_units = GetDialogBaseUnits();
    record->button_width = (WORD)MulDiv(LOWORD(base_units), 50, 4);
    record->button_height = (WORD)MulDiv(HIWORD(base_units), 14, 8);
    record->margin = 8;
    record->icon_width = 32;
    record->icon_height = 32;
}

// The message font the user chose for message boxes; null leaves the
// controls in the dialog's default font.
static HFONT exception_dialog_message_font(void)
{
    NONCLIENTMETRICSW metrics;
    memset(&metrics, 0, sizeof(metrics));
    metrics.cbSize = NONCLIENTMETRICS_SIZE;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, NONCLIENTMETRICS_SIZE, &metrics, 0))
        return NULL;
    return CreateFontIndirectW(&metrics.lfMessageFont);
}

// The stock error icon at the large system size. The loader exists only in
// common controls 6, which the executable's manifest selects (the manifest's
// redirection applies before any search); without it the dialog simply shows
// no icon. Never from the executable's folder, the current directory or PATH:
// a library planted there under this name must not run.
static HICON exception_dialog_error_icon(void)
{
    HMODULE comctl32 = LoadLibraryExW(L"comctl32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (comctl32 == NULL)
        return NULL;
    HICON icon = NULL;
    // Through void (*)(void), the generic function type, so that the compiler
    // accepts the cast to the real signature.
    LOAD_ICON_METRIC load_icon_metric = (LOAD_ICON_METRIC)(void (*)(void))GetProcAddress(
        comctl32, MAKEINTRESOURCEA(COMCTL32_LOAD_ICON_METRIC_ORDINAL));
    if (load_icon_metric != NULL && FAILED(load_icon_metric(NULL, MAKEINTRESOURCEW(32513), LOAD_ICON_METRIC_LARGE,
                                                            &icon)))
        icon = NULL;
    // The icon is a user object of this process and outlives the library.
    FreeLibrary(comctl32);
    return icon;
}

static HWND exception_dialog_control(EXCEPTION_DIALOG *record, DWORD ex_style, const wchar_t *window_class,
                                     const wchar_t *text, DWORD style, int id)
{
    return CreateWindowExW(ex_style, window_class, text, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, record->dialog, (HMENU)(INT_PTR)id, record->instance, NULL);
}

static void exception_dialog_create_controls(EXCEPTION_DIALOG *record)
{
    record->icon_control = exception_dialog_control(record, 0, L"STATIC", NULL, ICON_CONTROL_STYLE, 0);
    record->message_control = exception_dialog_control(record, 0, L"STATIC", NULL, MESSAGE_CONTROL_STYLE, 0);
    record->traceback_control =
        exception_dialog_control(record, TRACEBACK_CONTROL_EX_STYLE, L"EDIT", NULL, TRACEBACK_CONTROL_STYLE, 0);
    record->close_button =
        exception_dialog_control(record, 0, L"BUTTON", L"Close", CLOSE_BUTTON_STYLE, CLOSE_BUTTON_ID);
}

static void exception_dialog_set_icon(EXCEPTION_DIALOG *record)
{
    SendMessageW(record->dialog, WM_SETICON, ICON_SMALL, (LPARAM)record->icon);
    SendMessageW(record->dialog, WM_SETICON, ICON_BIG, (LPARAM)record->icon);
    SendMessageW(record->icon_control, STM_SETIMAGE, IMAGE_ICON, (LPARAM)record->icon);
}

static void exception_dialog_set_font(EXCEPTION_DIALOG *record)
{
    if (record->font == NULL)
        return;
    // The icon control draws no text and gets none.
    HWND targets[] = {record->dialog, record->message_control, record->traceback_control, record->close_button};
    for (HWND target : targets)
        SendMessageW(target, WM_SETFONT, (WPARAM)record->font, TRUE);
}

// Height in pixels of the message wrapped to `width`, measured with the
// control's font.
static WORD exception_dialog_message_height(EXCEPTION_DIALOG *record, WORD width)
{
    HDC dc = GetDC(record->message_control);
    if (dc == NULL)
        return MESSAGE_DEFAULT_HEIGHT;
    HGDIOBJ previous = record->font != NULL ? SelectObject(dc, record->font) : NULL;
    RECT rect = {0, 0, width, 0};
    DrawTextW(dc, record->message, -1, &rect, MESSAGE_MEASURE_FLAGS);
    if (previous != NULL)
        SelectObject(dc, previous);
    ReleaseDC(record->message_control, dc);
    return (WORD)(rect.bottom - rect.top);
}

static void exception_dialog_layout(EXCEPTION_DIALOG *record, WORD width, WORD height)
{
    WORD m = record->margin, iw = record->icon_width, ih = record->icon_height;
    WORD bw = record->button_width, bh = record->button_height;
    WORD message_width = (WORD)(width - 3 * m - iw);
    WORD text_height = exception_dialog_message_height(record, message_width);
    // The first row is as tall as the icon at least, so a short message
    // leaves the traceback box where a one-line one would.
    WORD row = text_height > ih ? text_height : ih;

    MoveWindow(record->icon_control, m, m, iw, ih, TRUE);
    MoveWindow(record->message_control, (WORD)(2 * m + iw), m, message_width, row, TRUE);
    MoveWindow(record->traceback_control, m, (WORD)(2 * m + row), (WORD)(width - 2 * m),
               (WORD)(height - 4 * m - row - bh), TRUE);
    MoveWindow(record->close_button, (WORD)(width - m - bw), (WORD)(height - m - bh), bw, bh, TRUE);
}

static void exception_dialog_init(EXCEPTION_DIALOG *record)
{
    exception_dialog_format_message(record);
    exception_dialog_measure_units(record);
    record->font = exception_dialog_message_font();
    record->icon = exception_dialog_error_icon();
    exception_dialog_create_controls(record);
    exception_dialog_set_icon(record);
    exception_dialog_set_font(record);
    SendMessageW(record->message_control, WM_SETTEXT, 0, (LPARAM)record->message);
    // The edit control breaks lines only at CR LF pairs; the traceback comes
    // with them.
    SendMessageW(record->traceback_control, WM_SETTEXT, 0, (LPARAM)record->traceback);

    RECT client;
    if (GetClientRect(record->dialog, &client))
        exception_dialog_layout(record, (WORD)(client.right - client.left), (WORD)(client.bottom - client.top));
}

static INT_PTR CALLBACK exception_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG: {
        EXCEPTION_DIALOG *record = (EXCEPTION_DIALOG *)lparam;
        record->dialog = dialog;
        SetWindowLongPtrW(dialog, DWLP_USER, (LONG_PTR)record);
        exception_dialog_init(record);
        return TRUE;
    }
    case WM_SIZE: {
        // The first WM_SIZE comes while the dialog is being created, before
        // WM_INITDIALOG has attached the record.
        EXCEPTION_DIALOG *record = (EXCEPTION_DIALOG *)GetWindowLongPtrW(dialog, DWLP_USER);
        if (record != NULL) {
            exception_dialog_layout(record, LOWORD(lparam), HIWORD(lparam));
            InvalidateRect(dialog, NULL, FALSE);
        }
        return FALSE;
    }
    case WM_CLOSE:
        EndDialog(dialog, EXCEPTION_DIALOG_CANCELLED);
        return TRUE;
    case WM_COMMAND:
        // 1 is the button and Enter, 2 is Escape.
        if (LOWORD(wparam) == EXCEPTION_DIALOG_CLOSED || LOWORD(wparam) == EXCEPTION_DIALOG_CANCELLED)
            EndDialog(dialog, LOWORD(wparam));
        return TRUE;
    default:
        return FALSE;
    }
}

int show_exception_dialog_w(const wchar_t *script_name, const wchar_t *exception_text, const wchar_t *traceback)
{
    EXCEPTION_DIALOG_TEMPLATE dialog_template;
    exception_dialog_template(&dialog_template);

    EXCEPTION_DIALOG record;
    memset(&record, 0, sizeof(record));
    record.instance = GetModuleHandleW(NULL);
    record.script_name = exception_dialog_copy(script_name);
    record.exception_text = exception_dialog_copy(exception_text);
    record.traceback = exception_dialog_copy(traceback);

    INT_PTR result = DialogBoxIndirectParamW(record.instance, &dialog_template.header, NULL, exception_dialog_proc,
                                             (LPARAM)&record);

    free(record.script_name);
    free(record.exception_text);
    free(record.traceback);
    if (record.font != NULL)
        DeleteObject(record.font);
    if (record.icon != NULL)
        DestroyIcon(record.icon);
    return (int)result;
}

int show_exception_dialog(const char *script_name, const char *exception_text, const char *traceback)
{
    wchar_t *script = script_name != NULL ? utf8_to_wide(script_name, NULL, 0) : NULL;
    wchar_t *exception = exception_text != NULL ? utf8_to_wide(exception_text, NULL, 0) : NULL;
    wchar_t *trace = traceback != NULL ? utf8_to_wide(traceback, NULL, 0) : NULL;

    int result = show_exception_dialog_w(script, exception, trace != NULL ? trace : MISSING_TRACEBACK);
    free(script);
    free(exception);
    free(trace);
    return result;
}
