// Recording stand-in for the launcher's message boxes.
#include "message_capture.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "launcher/messages.h"

#ifdef _WIN32
#include <windows.h>
#endif

std::vector<CAPTURED_MESSAGE> &captured_messages()
{
    static std::vector<CAPTURED_MESSAGE> messages;
    return messages;
}

void captured_messages_clear()
{
    captured_messages().clear();
}

std::string captured_messages_text()
{
    std::string all;
    for (const CAPTURED_MESSAGE &message : captured_messages())
        all += "[" + message.caption + "] " + message.text;
    return all;
}

static std::string format_narrow(const char *fmt, va_list args)
{
    char buffer[VDL_MESSAGE_BUFFER_SIZE];
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    return buffer;
}

static std::string narrow_of(const wchar_t *text)
{
#ifdef _WIN32
    char buffer[VDL_MESSAGE_BUFFER_SIZE * 3];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, (int)sizeof(buffer), NULL, NULL) <= 0)
        return "<unconvertible>";
    return buffer;
#else
    std::string out;
    for (; *text != 0; text++)
        out += (char)(*text < 0x80 ? *text : '?');
    return out;
#endif
}

static std::string format_wide(const wchar_t *fmt, va_list args)
{
    wchar_t buffer[VDL_MESSAGE_BUFFER_SIZE];
    vswprintf(buffer, VDL_MESSAGE_BUFFER_SIZE, fmt, args);
    return narrow_of(buffer);
}

static int record(const char *caption, const std::string &text)
{
    captured_messages().push_back(CAPTURED_MESSAGE{caption, text});
    return 1;
}

int message_box_utf8(const char *buffer, size_t visible_offset, const wchar_t *caption, const char *ansi_caption,
                     unsigned int style)
{
    (void)ansi_caption;
    (void)style;
    return record(narrow_of(caption).c_str(), buffer + visible_offset);
}

int show_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_narrow(fmt, args);
    va_end(args);
    return record("Error", text);
}

int show_warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_narrow(fmt, args);
    va_end(args);
    return record("Warning", text);
}

int show_error_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_wide(fmt, args);
    va_end(args);
    return record("Error", text);
}

int show_warning_w(const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_wide(fmt, args);
    va_end(args);
    return record("Warning", text);
}

int show_errno_error(const char *function_name, int error_number, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_narrow(fmt, args);
    va_end(args);
    return record("Error", text + function_name + ": " + strerror(error_number) + "\n");
}

int show_win32_error(const wchar_t *function_name, unsigned long error_code, const wchar_t *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = format_wide(fmt, args);
    va_end(args);
    return record("Error", text + narrow_of(function_name) + ": <code " + std::to_string(error_code) + ">\n");
}
