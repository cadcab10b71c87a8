// One argument of a command line for CreateProcessW.
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "platform/platform.h"

// Quotes when the argument is empty or holds a blank or a quote; inside them,
// 2n backslashes + quote read back as n backslashes and the closing quote,
// 2n+1 backslashes + quote as n backslashes and a literal quote, and other
// backslashes as themselves.
wchar_t *command_line_quote(const wchar_t *argument)
{
    size_t length = wcslen(argument);
    bool quoted = length == 0 || wcspbrk(argument, L" \t\n\v\"") != NULL;
    // At worst every character doubles, plus two quotes and the terminator.
    wchar_t *out = (wchar_t *)malloc((length * 2 + 3) * sizeof(wchar_t));
    if (out == NULL)
        return NULL;
    if (!quoted)
        return wcscpy(out, argument);
    size_t used = 0, backslashes = 0;
    out[used++] = L'"';
    for (const wchar_t *c = argument; *c != L'\0'; c++) {
        if (*c == L'\\') {
            backslashes++;
            continue;
        }
        size_t escapes = *c == L'"' ? backslashes * 2 + 1 : backslashes;
        for (size_t i = 0; i < escapes; i++)
            out[used++] = L'\\';
        out[used++] = *c;
        backslashes = 0;
    }
    for (size_t i = 0; i < backslashes * 2; i++)
        out[used++] = L'\\';
    out[used++] = L'"';
    out[used] = L'\0';
    return out;
}
