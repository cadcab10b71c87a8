// UTF-8 <-> UTF-16 conversion through the system's UTF-8 code page.
#include <windows.h>
#include <stdlib.h>

#include "platform/platform.h"

// Converts zero-terminated text in both directions with the same two modes: one call into the
// caller's buffer, or a measuring call followed by an allocation and the real conversion. A buffer
// that is too small makes the system call return 0, which is reported as null rather than as
// shortened text.
wchar_t *utf8_to_wide(const char *text, wchar_t *buffer, size_t buffer_units)
{
    if (buffer != NULL) {
        int written = MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, (int)buffer_units);
        return written > 0 ? buffer : NULL;
    }
    int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    if (needed <= 0)
        return NULL;
    // The measured count already includes the terminator, because -1 makes the system read up to
    // it; the extra unit stays zero.
    wchar_t *result = (wchar_t *)calloc((size_t)needed + 1, sizeof(wchar_t));
    if (result == NULL)
        return NULL;
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, result, needed) <= 0) {
        free(result);
        return NULL;
    }
    return result;
}

char *wide_to_utf8(const wchar_t *text, char *buffer, size_t buffer_bytes)
{
    if (buffer != NULL) {
        int written = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, (int)buffer_bytes, NULL, NULL);
        return written > 0 ? buffer : NULL;
    }
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (needed <= 0)
        return NULL;
    char *result = (char *)calloc((size_t)needed + 1, 1);
    if (result == NULL)
        return NULL;
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, result, needed, NULL, NULL) <= 0) {
        free(result);
        return NULL;
    }
    return result;
}
