// Error and warning messages with UTF-8 texts.
//
// Every operation formats into one fixed stack buffer and allocates nothing, so
// the messages that report exhausted memory work too. The buffer starts with a
// "[VDL-<pid>:<level>] " tag that the box does not show. Portable: the archive
// reader reports through these on every platform it is built for.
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
    int written = vsnprintf(buffer, room, fmt, args);
    if (written < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return (size_t)written < room ? (size_t)written : room - 1;
}

static size_t format_narrow_args(char *buffer, size_t room, const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    size_t written = format_narrow(buffer, room, fmt, args);
    va_end(args);
    return written;
}

static size_t format_tag(char *buffer, const char *level)
{
    return format_narrow_args(buffer, VDL_MESSAGE_BUFFER_SIZE, "[VDL-%d:%s] ", (int)process_current_id(), level);
}

static void (*before_output_hook)(void *state) = NULL;
static void *before_output_state = NULL;

void message_before_output_set(void (*hook)(void *state), void *state)
{
    before_output_hook = hook;
    before_output_state = state;
}

void message_before_output(void)
{
    void (*hook)(void *state) = before_output_hook;
    if (hook != NULL)
        hook(before_output_state);
}

int message_box_utf8(const char *buffer, size_t visible_offset, const wchar_t *caption, const char *ansi_caption,
                     unsigned int style)
{
    message_before_output();
    wchar_t converted[VDL_MESSAGE_BUFFER_SIZE];
    // The tag is ASCII: byte t of the UTF-8 text is unit t of the UTF-16 text.
    if (utf8_to_wide(buffer, converted, VDL_MESSAGE_BUFFER_SIZE) != NULL)
        return message_output(caption, converted + visible_offset, style);
    return message_output_ansi(ansi_caption, buffer + visible_offset, style);
}

static int show_narrow(const char *level, const wchar_t *caption, const char *ansi_caption, unsigned int style,
                       const char *fmt, va_list args)
{
    char buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t tag = format_tag(buffer, level);
    format_narrow(buffer + tag, sizeof(buffer) - tag, fmt, args);
    return message_box_utf8(buffer, tag, caption, ansi_caption, style);
}

int show_error(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_narrow("ERROR", L"Error", "Error [ANSI Fallback]", VDL_MESSAGE_STYLE_ERROR, fmt, args);
    va_end(args);
    return result;
}

int show_warning(const char *fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int result = show_narrow("WARNING", L"Warning", "Warning [ANSI Fallback]", VDL_MESSAGE_STYLE_WARNING, fmt, args);
    va_end(args);
    return result;
}

int show_errno_error(const char *function_name, int error_number, const char *fmt, ...)
{
    char buffer[VDL_MESSAGE_BUFFER_SIZE];
    size_t used = format_tag(buffer, "ERROR");
    size_t tag = used;

    va_list args;
    va_start(args, fmt);
    used += format_narrow(buffer + used, sizeof(buffer) - used, fmt, args);
    va_end(args);

    // Leave the error text out when the message already filled the buffer.
    if (used < sizeof(buffer) - 1)
        format_narrow_args(buffer + used, sizeof(buffer) - used, "%s: %s\n", function_name, strerror(error_number));
    return message_box_utf8(buffer, tag, L"Error", "Error [ANSI Fallback]", VDL_MESSAGE_STYLE_ERROR);
}
