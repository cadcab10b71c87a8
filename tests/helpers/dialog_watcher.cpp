// Finds, reads and answers the top-level dialogs of a process.
//
// Everything here works on windows of another thread or another process:
// texts are read with WM_GETTEXT through SendMessageTimeoutW, and answers are
// posted, never sent, so that a dialog which opens a further modal window in
// response cannot block the watcher.
#include "dialog_watcher.h"

#include <stdio.h>
#include <string.h>

#include "test_files.h"

namespace {

const DWORD SEND_TIMEOUT_MS = 5000;
const DWORD POLL_INTERVAL_MS = 20;
// How long dialog_answer waits for the dialog to go away after the answer.
const DWORD CLOSE_WAIT_MS = 5000;
// How long dialog_read retries when the icon is not painted yet.
const DWORD ICON_PAINT_WAIT_MS = 2000;

std::string window_class(HWND window)
{
    wchar_t name[256];
    int length = GetClassNameW(window, name, 256);
    return length > 0 ? test_utf8(std::wstring(name, (size_t)length)) : std::string();
}

bool is_dialog_class(HWND window)
{
    return window_class(window) == "#32770";
}

// The window text as the window itself reports it (an Edit control keeps its
// text apart from the window title, so GetWindowText of another process's
// control would only return the creation text).
std::string window_text(HWND window)
{
    DWORD_PTR length = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &length)) {
        std::wstring text(length + 1, L'\0');
        DWORD_PTR copied = 0;
        if (SendMessageTimeoutW(window, WM_GETTEXT, (WPARAM)(length + 1), (LPARAM)&text[0], SMTO_ABORTIFHUNG,
                                SEND_TIMEOUT_MS, &copied)) {
            text.resize(wcslen(text.c_str()));
            return test_utf8(text);
        }
    }
    wchar_t fallback[4096];
    int copied = InternalGetWindowText(window, fallback, 4096);
    return test_utf8(std::wstring(fallback, (size_t)(copied > 0 ? copied : 0)));
}

bool is_image_static(DWORD style)
{
    DWORD type = style & SS_TYPEMASK;
    return type == SS_ICON || type == SS_BITMAP || type == SS_ENHMETAFILE;
}

bool is_text_static(DWORD style)
{
    switch (style & SS_TYPEMASK) {
    case SS_LEFT:
    case SS_CENTER:
    case SS_RIGHT:
    case SS_SIMPLE:
    case SS_LEFTNOWORDWRAP:
    case SS_OWNERDRAW:
        return true;
    default:
        return false;
    }
}

struct ICON_REFERENCE {
    DIALOG_ICON kind;
    LPCWSTR resource;
};

const ICON_REFERENCE ICON_REFERENCES[] = {
    {DIALOG_ICON_ERROR, (LPCWSTR)IDI_ERROR},
    {DIALOG_ICON_WARNING, (LPCWSTR)IDI_WARNING},
    {DIALOG_ICON_INFORMATION, (LPCWSTR)IDI_INFORMATION},
    {DIALOG_ICON_QUESTION, (LPCWSTR)IDI_QUESTION},
};

// A w x h 32-bit top-down DIB section selected into a memory DC.
struct PIXELS {
    HDC dc = NULL;
    HBITMAP bitmap = NULL;
    HGDIOBJ previous = NULL;
    DWORD *bits = NULL;
    int width = 0;
    int height = 0;

    PIXELS(int w, int h) : width(w), height(h)
    {
        BITMAPINFO info;
        memset(&info, 0, sizeof(info));
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *data = NULL;
        dc = CreateCompatibleDC(NULL);
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &data, NULL, 0);
        bits = (DWORD *)data;
        if (dc != NULL && bitmap != NULL)
            previous = SelectObject(dc, bitmap);
    }
    ~PIXELS()
    {
        if (previous != NULL)
            SelectObject(dc, previous);
        if (bitmap != NULL)
            DeleteObject(bitmap);
        if (dc != NULL)
            DeleteDC(dc);
    }
    PIXELS(const PIXELS &) = delete;
    PIXELS &operator=(const PIXELS &) = delete;

    bool ok() const { return bits != NULL && previous != NULL; }
    void fill(DWORD value)
    {
        for (int i = 0; i < width * height; i++)
            bits[i] = value;
    }
};

bool pixels_close(DWORD a, DWORD b)
{
    for (int shift = 0; shift < 24; shift += 8) {
        int da = (int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff);
        if (da < -48 || da > 48)
            return false;
    }
    return true;
}

// Share of the reference icon's opaque pixels that the captured image shows.
// An opaque pixel is one that draws the same on a black and on a white
// background, so the dialog's own background colour does not matter.
double icon_match(const PIXELS &captured, HICON reference)
{
    int w = captured.width, h = captured.height;
    PIXELS on_black(w, h), on_white(w, h);
    if (!on_black.ok() || !on_white.ok())
        return 0.0;
    on_black.fill(0x000000);
    on_white.fill(0xffffff);
    GdiFlush();
    if (!DrawIconEx(on_black.dc, 0, 0, reference, w, h, 0, NULL, DI_NORMAL) ||
        !DrawIconEx(on_white.dc, 0, 0, reference, w, h, 0, NULL, DI_NORMAL))
        return 0.0;
    GdiFlush();
    int opaque = 0, matching = 0;
    for (int i = 0; i < w * h; i++) {
        DWORD black = on_black.bits[i] & 0xffffff, white = on_white.bits[i] & 0xffffff;
        if (black != white)
            continue;
        opaque++;
        if (pixels_close(black, captured.bits[i] & 0xffffff))
            matching++;
    }
    return opaque > 0 ? (double)matching / opaque : 0.0;
}

// Tells the icon kind from what the screen shows at the control's place: for a
// dialog of another process, whose icon handle means nothing here. (Under
// Wine, copying from another process's window DC fails; the screen DC works.)
DIALOG_ICON icon_from_pixels(HWND control)
{
    RECT client;
    if (!GetClientRect(control, &client) || client.right <= 0 || client.bottom <= 0)
        return DIALOG_ICON_OTHER;
    DWORD start = GetTickCount();
    for (;;) {
        PIXELS captured(client.right, client.bottom);
        POINT origin = {0, 0};
        ClientToScreen(control, &origin);
        HDC source = GetDC(NULL);
        bool copied = false;
        if (source != NULL && captured.ok()) {
            copied = BitBlt(captured.dc, 0, 0, client.right, client.bottom, source, origin.x, origin.y, SRCCOPY) != 0;
            GdiFlush();
        }
        if (source != NULL)
            ReleaseDC(NULL, source);
        if (copied) {
            DIALOG_ICON best = DIALOG_ICON_OTHER;
            double best_score = 0.0, second_score = 0.0;
            for (const ICON_REFERENCE &reference : ICON_REFERENCES) {
                double score = icon_match(captured, LoadIconW(NULL, reference.resource));
                if (score > best_score) {
                    second_score = best_score;
                    best_score = score;
                    best = reference.kind;
                } else if (score > second_score) {
                    second_score = score;
                }
            }
            if (best_score >= 0.9 && best_score - second_score >= 0.1)
                return best;
        }
        if (GetTickCount() - start >= ICON_PAINT_WAIT_MS)
            return DIALOG_ICON_OTHER;
        // Not painted yet, or covered by another window: bring the dialog up,
        // ask for a repaint and look again.
        SetWindowPos(GetAncestor(control, GA_ROOT), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        InvalidateRect(control, NULL, TRUE);
        Sleep(50);
    }
}

DIALOG_ICON icon_kind(HWND control)
{
    DWORD_PTR image = 0;
    if (!SendMessageTimeoutW(control, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &image) || image == 0)
        SendMessageTimeoutW(control, STM_GETIMAGE, IMAGE_ICON, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &image);
    if (image == 0)
        return DIALOG_ICON_NONE;
    // The system icons are shared: in this process (and on Windows in every
    // process) the dialog holds the very handle that LoadIcon returns.
    for (const ICON_REFERENCE &reference : ICON_REFERENCES) {
        if ((HICON)image == LoadIconW(NULL, reference.resource))
            return reference.kind;
    }
    return icon_from_pixels(control);
}

struct ENUM_DIALOGS {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK collect_dialog(HWND window, LPARAM param)
{
    ENUM_DIALOGS *search = (ENUM_DIALOGS *)param;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->pid && IsWindowVisible(window) && is_dialog_class(window))
        search->found.push_back(window);
    return TRUE;
}

BOOL CALLBACK collect_child(HWND window, LPARAM param)
{
    ((std::vector<HWND> *)param)->push_back(window);
    return TRUE;
}

bool window_gone(HWND window)
{
    return !IsWindow(window) || !IsWindowVisible(window);
}

HWND find_button(HWND dialog, const std::vector<HWND> &children, int id)
{
    for (HWND child : children) {
        if (GetDlgCtrlID(child) == id && GetParent(child) == dialog && window_class(child) == "Button")
            return child;
    }
    return NULL;
}

// The button that "OK" means: IDOK, else the default button, else the only
// push button.
HWND ok_button(HWND dialog)
{
    std::vector<HWND> children;
    EnumChildWindows(dialog, collect_child, (LPARAM)&children);
    HWND button = find_button(dialog, children, IDOK);
    if (button != NULL)
        return button;
    DWORD_PTR default_id = 0;
    if (SendMessageTimeoutW(dialog, DM_GETDEFID, 0, 0, SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &default_id) &&
        HIWORD(default_id) == DC_HASDEFID) {
        button = find_button(dialog, children, (int)LOWORD(default_id));
        if (button != NULL)
            return button;
    }
    HWND only = NULL;
    for (HWND child : children) {
        if (window_class(child) != "Button" || !IsWindowVisible(child))
            continue;
        DWORD type = (DWORD)GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON)
            continue;
        if (only != NULL)
            return NULL;
        only = child;
    }
    return only;
}

// Posts a key press the way the keyboard delivers it: to the window that has
// the keyboard focus in the dialog's thread, where the dialog manager
// (IsDialogMessage in the modal loop) turns Enter into the default button's
// command and Escape into IDCANCEL.
bool post_key(HWND dialog, UINT key)
{
    HWND target = dialog;
    GUITHREADINFO info;
    memset(&info, 0, sizeof(info));
    info.cbSize = sizeof(info);
    if (GetGUIThreadInfo(GetWindowThreadProcessId(dialog, NULL), &info) && info.hwndFocus != NULL &&
        (info.hwndFocus == dialog || IsChild(dialog, info.hwndFocus)))
        target = info.hwndFocus;
    LPARAM scan = (LPARAM)MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16;
    if (!PostMessageW(target, WM_KEYDOWN, key, scan | 1))
        return false;
    PostMessageW(target, WM_KEYUP, key, scan | 1 | ((LPARAM)3 << 30));
    return true;
}

} // namespace

bool dialog_read(HWND window, DIALOG_INFO *info)
{
    if (!IsWindow(window))
        return false;
    DIALOG_INFO result;
    result.window = window;
    result.caption = window_text(window);
    GetWindowRect(window, &result.rect);

    std::vector<HWND> children;
    EnumChildWindows(window, collect_child, (LPARAM)&children);
    for (HWND child : children) {
        DIALOG_CONTROL control;
        control.class_name = window_class(child);
        control.id = GetDlgCtrlID(child);
        control.style = (DWORD)GetWindowLongW(child, GWL_STYLE);
        control.visible = IsWindowVisible(child) != 0;
        GetWindowRect(child, &control.rect);
        MapWindowPoints(NULL, window, (POINT *)&control.rect, 2);

        bool is_static = _stricmp(control.class_name.c_str(), "Static") == 0;
        if (is_static && is_image_static(control.style)) {
            if ((control.style & SS_TYPEMASK) == SS_ICON && control.visible && result.icon == DIALOG_ICON_NONE)
                result.icon = icon_kind(child);
        } else {
            control.text = window_text(child);
        }
        if (is_static && control.visible && is_text_static(control.style) && !control.text.empty()) {
            if (!result.text.empty())
                result.text += "\n";
            result.text += control.text;
        }
        result.controls.push_back(control);
    }
    if (!IsWindow(window))
        return false;
    if (info != NULL)
        *info = result;
    return true;
}

bool dialog_wait(DWORD pid, DWORD timeout_ms, DIALOG_INFO *info)
{
    DWORD start = GetTickCount();
    for (;;) {
        ENUM_DIALOGS search;
        search.pid = pid;
        EnumWindows(collect_dialog, (LPARAM)&search);
        for (HWND window : search.found) {
            if (dialog_read(window, info))
                return true;
        }
        if (GetTickCount() - start >= timeout_ms)
            return false;
        Sleep(POLL_INTERVAL_MS);
    }
}

bool dialog_answer(HWND window, DIALOG_ANSWER answer)
{
    if (!IsWindow(window))
        return false;
    bool delivered = false;
    switch (answer) {
    case DIALOG_ANSWER_NONE:
        return true;
    case DIALOG_ANSWER_OK: {
        HWND button = ok_button(window);
        if (button != NULL)
            delivered = PostMessageW(button, BM_CLICK, 0, 0) != 0;
        else
            delivered = PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0) != 0;
        break;
    }
    case DIALOG_ANSWER_ENTER:
        delivered = post_key(window, VK_RETURN);
        break;
    case DIALOG_ANSWER_ESCAPE:
        delivered = post_key(window, VK_ESCAPE);
        break;
    case DIALOG_ANSWER_CLOSE:
        delivered = PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) != 0;
        break;
    }
    if (!delivered)
        return false;
    // Give the dialog the time to go away, so that the next search does not
    // find it again.
    DWORD start = GetTickCount();
    while (!window_gone(window) && GetTickCount() - start < CLOSE_WAIT_MS)
        Sleep(POLL_INTERVAL_MS);
    return true;
}

bool dialog_wait_and_answer(DWORD pid, DWORD timeout_ms, DIALOG_ANSWER answer, DIALOG_INFO *info)
{
    DIALOG_INFO found;
    if (!dialog_wait(pid, timeout_ms, &found))
        return false;
    if (info != NULL)
        *info = found;
    return dialog_answer(found.window, answer);
}

const char *dialog_icon_name(DIALOG_ICON icon)
{
    switch (icon) {
    case DIALOG_ICON_NONE:
        return "none";
    case DIALOG_ICON_ERROR:
        return "error";
    case DIALOG_ICON_WARNING:
        return "warning";
    case DIALOG_ICON_INFORMATION:
        return "information";
    case DIALOG_ICON_QUESTION:
        return "question";
    case DIALOG_ICON_OTHER:
        return "other";
    }
    return "unknown";
}

namespace {

// Writes the pixels as a bottom-up 24-bit BMP: rows of BGR triples, each row
// padded to a multiple of four bytes.
bool write_bmp(const PIXELS &pixels, const std::string &path)
{
    DWORD stride = ((DWORD)pixels.width * 3 + 3) & ~3u;
    DWORD image_size = stride * (DWORD)pixels.height;
    BITMAPFILEHEADER file;
    BITMAPINFOHEADER header;
    memset(&file, 0, sizeof(file));
    memset(&header, 0, sizeof(header));
    file.bfType = 0x4d42; // "BM"
    file.bfOffBits = sizeof(file) + sizeof(header);
    file.bfSize = file.bfOffBits + image_size;
    header.biSize = sizeof(header);
    header.biWidth = pixels.width;
    header.biHeight = pixels.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = image_size;

    std::string data((const char *)&file, sizeof(file));
    data.append((const char *)&header, sizeof(header));
    std::string row(stride, '\0');
    for (int y = pixels.height - 1; y >= 0; y--) {
        const DWORD *source = pixels.bits + (size_t)y * (size_t)pixels.width;
        for (int x = 0; x < pixels.width; x++) {
            row[(size_t)x * 3] = (char)(source[x] & 0xff);
            row[(size_t)x * 3 + 1] = (char)((source[x] >> 8) & 0xff);
            row[(size_t)x * 3 + 2] = (char)((source[x] >> 16) & 0xff);
        }
        data += row;
    }
    FILE *out = _wfopen(test_wide(path).c_str(), L"wb");
    if (out == NULL)
        return false;
    bool written = fwrite(data.data(), 1, data.size(), out) == data.size();
    return fclose(out) == 0 && written;
}

} // namespace

// Copies from the screen DC rather than the window's own: under Wine the DC
// of another process's window gives nothing, and PrintWindow draws only the
// client area's background, without the frame and the child controls.
bool window_screenshot(HWND window, const std::string &bmp_path)
{
    RECT rect;
    if (!IsWindow(window) || !GetWindowRect(window, &rect))
        return false;
    int width = rect.right - rect.left, height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    PIXELS pixels(width, height);
    HDC screen = GetDC(NULL);
    bool copied = false;
    if (screen != NULL && pixels.ok()) {
        copied = BitBlt(pixels.dc, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        GdiFlush();
    }
    if (screen != NULL)
        ReleaseDC(NULL, screen);
    return copied && write_bmp(pixels, bmp_path);
}

bool dialog_screenshot(HWND window, const std::string &bmp_path)
{
    if (!IsWindow(window))
        return false;
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(window, NULL, NULL, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // The window's thread paints; give it the time.
    Sleep(200);
    return window_screenshot(window, bmp_path);
}

HWND window_find_by_class(DWORD pid, const wchar_t *class_name)
{
    struct SEARCH {
        DWORD pid;
        const wchar_t *class_name;
        HWND found;
    } search = {pid, class_name, NULL};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            SEARCH *s = (SEARCH *)parameter;
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[128] = L"";
            GetClassNameW(window, name, 128);
            if (owner == s->pid && IsWindowVisible(window) && wcscmp(name, s->class_name) == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        (LPARAM)&search);
    return search.found;
}
