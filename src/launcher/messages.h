// Reporting errors and warnings to the user.
//
// The launcher has no console: every message ends up in a message box. Each
// operation writes a "[VDL-<pid>:<level>] " tag at the head of its buffer and
// shows only the text behind it. The declarations use no Windows types so that
// portable code (the archive reader) can report through them as well.
//
// Formatting (messages.cpp, messages_wide.cpp) ends in message_output, the one
// place where a finished message leaves the program; message_output.cpp shows
// it in a box. Tests and host tools link their own message_output instead and
// so see exactly the text that the box would show.
#ifndef VDL_LAUNCHER_MESSAGES_H
#define VDL_LAUNCHER_MESSAGES_H

#include <stddef.h>
#include <wchar.h>

#define VDL_MESSAGE_BUFFER_SIZE 4096

// Box styles: the values of MB_ICONERROR and MB_ICONWARNING.
#define VDL_MESSAGE_STYLE_ERROR 0x10u
#define VDL_MESSAGE_STYLE_WARNING 0x30u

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

// Work that must be over before a message box shows, run on the thread that
// shows it: under Wine a box made while another thread is still loading
// system libraries can wait for that thread for ever. One hook at a time;
// null clears it. message_before_output runs it (the formatting calls it).
void message_before_output_set(void (*hook)(void *state), void *state);
void message_before_output(void);

// Output: shows `text` (the final text, tag removed) under `caption` in a box
// of `style` and returns the box's result.
int message_output(const wchar_t *caption, const wchar_t *text, unsigned int style);
// The same for a UTF-8 text that did not convert to UTF-16: the system shows
// it through its ANSI code page.
int message_output_ansi(const char *caption, const char *text, unsigned int style);

#endif
