// The text and process helpers that the message layer needs, for host builds.
//
// The host has no UTF-16 boundary: its wide texts carry the UTF-8 bytes one
// per unit, and turn back into exactly those bytes.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/platform.h"

wchar_t *utf8_to_wide(const char *text, wchar_t *buffer, size_t buffer_units)
{
    size_t units = strlen(text) + 1;
    if (buffer == NULL)
        buffer = (wchar_t *)calloc(units, sizeof(wchar_t));
    else if (units > buffer_units)
        return NULL;
    if (buffer == NULL)
        return NULL;
    for (size_t i = 0; i < units; i++)
        buffer[i] = (wchar_t)(unsigned char)text[i];
    return buffer;
}

char *wide_to_utf8(const wchar_t *text, char *buffer, size_t buffer_bytes)
{
    size_t bytes = wcslen(text) + 1;
    if (buffer == NULL)
        buffer = (char *)calloc(bytes, 1);
    else if (bytes > buffer_bytes)
        return NULL;
    if (buffer == NULL)
        return NULL;
    for (size_t i = 0; i < bytes; i++)
        buffer[i] = (char)text[i];
    return buffer;
}

unsigned long process_current_id(void)
{
    return (unsigned long)getpid();
}
