// The dialog that shows an entry script's unhandled exception with its traceback.
#ifndef VDL_DIALOG_H
#define VDL_DIALOG_H

#include <wchar.h>

// Result of the dialog: 1 through the "Close" button or Enter, 2 through Escape
// or the close box, -1 when the dialog could not be created.
#define EXCEPTION_DIALOG_CLOSED 1
#define EXCEPTION_DIALOG_CANCELLED 2

// Any argument may be null. UTF-8 texts.
int show_exception_dialog(const char *script_name, const char *exception_text, const char *traceback);
int show_exception_dialog_w(const wchar_t *script_name, const wchar_t *exception_text, const wchar_t *traceback);

#endif
