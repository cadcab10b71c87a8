// Text, environment, file and path helpers, and the executable's own path.
//
// Strings are UTF-8 inside the launcher and UTF-16 at every call into the
// operating system. None of the helpers shows a message: they return a
// failure value and the caller reports.
#ifndef VDL_PLATFORM_H
#define VDL_PLATFORM_H

#include <stdio.h>
#include <wchar.h>

// Size in bytes of every UTF-8 path buffer and, in UTF-16 units, of every wide one.
#define VDL_PATH_MAX 4096

// The security attributes of new directories (windows.h's record).
struct _SECURITY_ATTRIBUTES;

// Text. With a buffer the result is written into it; with a null buffer a new
// string is allocated (caller frees). Null on any failure.
wchar_t *utf8_to_wide(const char *text, wchar_t *buffer, size_t buffer_units);
char *wide_to_utf8(const wchar_t *text, char *buffer, size_t buffer_bytes);

// The running process's identifier.
unsigned long process_current_id(void);

// Environment. Values are expanded once (%NAME%); empty reads as unset.
char *env_get(const char *name);
int env_set(const char *name, const char *value);
int env_unset(const char *name);

// One argument as CreateProcessW's command line needs it, quoted so that the
// C run-time reads it back unchanged; a new string (caller frees), or null.
wchar_t *command_line_quote(const wchar_t *argument);

// Files.
FILE *file_open_utf8(const char *path, const char *mode);
int path_exists(const char *path);

// Paths; the separator is the backslash.
bool path_dirname(char *output, const char *path);
bool path_basename(char *output, const char *path);
char *path_join(char *output, const char *base, const char *relative);
// Every missing directory on the way to BASE\RELATIVE's last component,
// created with `security` (null: the default).
int path_create_parent_dirs(struct _SECURITY_ATTRIBUTES *security, const char *base, const char *relative);
bool path_is_drive_root(const wchar_t *path);

// Links and final names (the executable's own path is resolved through them).
bool path_is_symlink(const wchar_t *path);
int path_final_name(const wchar_t *path, wchar_t *output);
// "\\?\C:\x" becomes "C:\x"; "\\?\UNC\server\share" becomes "\\server\share".
void path_strip_long_prefix(wchar_t *path);

#endif
