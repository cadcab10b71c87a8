// Reporting errors and warnings to the user.
//
// The launcher has no console: every message ends up in a message box. Each
// operation writes a "[VDL-<pid>:<level>] " tag at the head of its buffer and
// shows only the text behind it. The declarations use no Windows types so that
// portable code (the archive reader) can report through them as well.
#ifndef VDL_LAUNCHER_MESSAGES_H
#define VDL_LAUNCHER_MESSAGES_H

#include <stddef.h>
#include <wchar.h>

#define VDL_MESSAGE_BUFFER_SIZE 4096

int show_error(const char *fmt, ...);
int show_warning(const char *fmt, ...);
int show_error_w(const wchar_t *fmt, ...);
int show_warning_w(const wchar_t *fmt, ...);
int show_errno_error(const char *function_name, int error_number, const char *fmt, ...);
int show_win32_error(const wchar_t *function_name, unsigned long error_code, const wchar_t *fmt, ...);

// Display step shared by the UTF-8 operations: `buffer` holds tag and text,
// the box shows it from `visible_offset` on. `style` is a MB_* combination.
int message_box_utf8(const char *buffer, size_t visible_offset, const wchar_t *caption,
                     const char *ansi_caption, unsigned int style);

#endif
