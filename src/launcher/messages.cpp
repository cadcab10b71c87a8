// Error and warning message boxes.
//
// Every operation formats into one fixed stack buffer and allocates nothing, so
// the messages that report exhausted memory work too. The buffer starts with a
// "[VDL-<pid>:<level>] " tag that the box does not show.
#include <windows.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "launcher/messages.h"
#include "platform/platform.h"

// Formats into buffer[0, room); a longer text is cut and the buffer stays
// terminated. Returns the number of characters written (0 when nothing fit).
static size_t format_narrow(char *buffer, size_t room, const char *fmt, va_list args)
{
    if (room == 0)
        return 0;
    int written = _vsnprintf_s(buffer, room, _TRUNCATE, fmt, args);
    return written >= 0 ? (size_t)written : strlen(buffer);
}

static size_t format_wide(wchar_t *buffer, size_t room, const wchar_t *fmt, va_list args)
{
    if (room == 0)
        return 0;
    int written = _vsnwprintf_s(buffer, room, _TRUNCATE, fmt, args);
    return written >= 0 ? (size_t)written : wcslen(buffer);
}

static size_t format_narrow_args(char *buffer, size_t room, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    size_t written = format_narrow(buffer, room, fmt, args);
    va_end(args);
    return written;
}

static size_t format_wide_args(wchar_t *buffer, size_t room, const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    size_t written = format_wide(buffer, room, fmt, args);
    va_end(args);
    return written;
}

int message_box_utf8(const char *buffer, size_t visible_offset, const wchar_t *caption, const char *ansi_caption,
                     unsigned int style)
{
    wchar_t converted[VDL_MESSAGE_BUFFER_SIZE];
    // The tag is ASCII: byte t of the UTF-8 text is unit t of the UTF-16 text.
    if (utf8_to_wide(buffer, converted, VDL_MESSAGE_BUFFER_SIZE) != NULL)
        return MessageBoxW(NULL, converted + visible_offset, caption, style);
    return MessageBoxA(NULL, buffer + visible_offset, ansi_caption, style);
}

static int show_narrow(const char *level, const wchar_t *caption, const char *ansi_caption, unsigned int style,
                       const char *fmt, va_list args)
{
    char buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t tag = format_narrow_args(buffer, sizeof(buffer), "[VDL-%d:%s] ", (int)GetCurrentProcessId(), level);
    format_narrow(buffer + tag, sizeof(buffer) - tag, fmt, args);
    return message_box_utf8(buffer, tag, caption, ansi_caption, style);
}

static int show_wide(const wchar_t *level, const wchar_t *caption, unsigned int style, const wchar_t *fmt,
                     va_list args)
{
    wchar_t buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t tag = format_wide_args(buffer, VDL_MESSAGE_BUFFER_SIZE, L"[VDL-%d:%ls] ", (int)GetCurrentProcessId(), level);
    format_wide(buffer + tag, VDL_MESSAGE_BUFFER_SIZE - tag, fmt, args);
    return MessageBoxW(NULL, buffer + tag, caption, style);
}

int show_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_narrow("ERROR", L"Error", "Error [ANSI Fallback]", MB_ICONERROR, fmt, args);
    va_end(args);
    return result;
}

int show_warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_narrow("WARNING", L"Warning", "Warning [ANSI Fallback]", MB_ICONWARNING, fmt, args);
    va_end(args);
    return result;
}

int show_error_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_wide(L"ERROR", L"Error", MB_ICONERROR, fmt, args);
    va_end(args);
    return result;
}

int show_warning_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_wide(L"WARNING", L"Warning", MB_ICONWARNING, fmt, args);
    va_end(args);
    return result;
}

int show_errno_error(const char *function_name, int error_number, const char *fmt, ...)
{
    char buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t used = format_narrow_args(buffer, sizeof(buffer), "[VDL-%d:ERROR] ", (int)GetCurrentProcessId());
    size_t tag = used;

    va_list args;
    va_start(args, fmt);
    used += format_narrow(buffer + used, sizeof(buffer) - used, fmt, args);
    va_end(args);

    // Leave the error text out when the message already filled the buffer.
    if (used < sizeof(buffer) - 1)
        format_narrow_args(buffer + used, sizeof(buffer) - used, "%s: %s\n", function_name, strerror(error_number));
    return message_box_utf8(buffer, tag, L"Error", "Error [ANSI Fallback]", MB_ICONERROR);
}

int show_win32_error(const wchar_t *function_name, unsigned long error_code, const wchar_t *fmt, ...)
{
    wchar_t buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t used = format_wide_args(buffer, VDL_MESSAGE_BUFFER_SIZE, L"[VDL-%d:ERROR] ", (int)GetCurrentProcessId());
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
    return MessageBoxW(NULL, buffer + tag, L"Error", MB_ICONERROR);
}
