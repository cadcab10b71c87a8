// Error and warning messages with UTF-16 texts, and the Win32 error text.
//
// Like the UTF-8 operations, these format into one fixed stack buffer behind a
// "[VDL-<pid>:<level>] " tag that the box does not show.
#include <windows.h>
#include <stdarg.h>
#include <wchar.h>

#include "launcher/messages.h"

// Formats into buffer[0, room); a longer text is cut and the buffer stays
// terminated. Returns the number of units written (0 when nothing fit).
static size_t format_wide(wchar_t *buffer, size_t room, const wchar_t *fmt, va_list args)
{
    if (room == 0)
        return 0;
    int written = _vsnwprintf_s(buffer, room, _TRUNCATE, fmt, args);
    return written >= 0 ? (size_t)written : wcslen(buffer);
}

static size_t format_wide_args(wchar_t *buffer, size_t room, const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    size_t written = format_wide(buffer, room, fmt, args);
    va_end(args);
    return written;
}

static size_t format_tag(wchar_t *buffer, const wchar_t *level)
{
    return format_wide_args(buffer, VDL_MESSAGE_BUFFER_SIZE, L"[VDL-%d:%ls] ", (int)GetCurrentProcessId(), level);
}

static int show_wide(const wchar_t *level, const wchar_t *caption, unsigned int style, const wchar_t *fmt,
                     va_list args)
{
    wchar_t buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t tag = format_tag(buffer, level);
    format_wide(buffer + tag, VDL_MESSAGE_BUFFER_SIZE - tag, fmt, args);
    message_before_output();
    return message_output(caption, buffer + tag, style);
}

int show_error_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_wide(L"ERROR", L"Error", VDL_MESSAGE_STYLE_ERROR, fmt, args);
    va_end(args);
    return result;
}

int show_warning_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_wide(L"WARNING", L"Warning", VDL_MESSAGE_STYLE_WARNING, fmt, args);
    va_end(args);
    return result;
}

int show_win32_error(const wchar_t *function_name, unsigned long error_code, const wchar_t *fmt, ...)
{
    wchar_t buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t used = format_tag(buffer, L"ERROR");
    size_t tag = used;

    va_list args;
    va_start(args, fmt);
    used += format_wide(buffer + used, VDL_MESSAGE_BUFFER_SIZE - used, fmt, args);
    va_end(args);
    used += format_wide_args(buffer + used, VDL_MESSAGE_BUFFER_SIZE - used, L"%ls: ", function_name);

    DWORD room = (DWORD)(VDL_MESSAGE_BUFFER_SIZE - used);
    DWORD system_text = room > 1 ? FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, error_code,
                                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer + used, room, NULL)
                                 : 0;
    if (system_text == 0)
        format_wide_args(buffer + used, VDL_MESSAGE_BUFFER_SIZE - used, L"<FormatMessageW failed.>\n");
    message_before_output();
    return message_output(L"Error", buffer + tag, VDL_MESSAGE_STYLE_ERROR);
}
