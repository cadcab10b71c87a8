// Whether a name from the archive, or the target of a symbolic link in it,
// names exactly one place inside the application home once it is joined to
// the home's path. Windows reads some spellings as other names (trailing dots
// and blanks are dropped) or as devices (NUL, COM1, ...): such names are
// refused, so that the name a check sees is the file that gets written.
#include <string.h>

#include "archive/archive_internal.h"

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

static char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static bool equals_ignoring_case(const char *text, size_t length, const char *upper)
{
    if (strlen(upper) != length)
        return false;
    for (size_t i = 0; i < length; i++)
        if (ascii_upper(text[i]) != upper[i])
            return false;
    return true;
}

// COM1-COM9 and LPT1-LPT9, also with the superscript digits 1, 2 and 3
// (UTF-8 C2 B9, C2 B2, C2 B3), which Windows reads as ports too.
static bool is_numbered_port(const char *base, size_t length)
{
    if (length < 4 || !(equals_ignoring_case(base, 3, "COM") || equals_ignoring_case(base, 3, "LPT")))
        return false;
    const unsigned char *digit = (const unsigned char *)base + 3;
    if (length == 4)
        return digit[0] >= '1' && digit[0] <= '9';
    return length == 5 && digit[0] == 0xC2 && (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3);
}

// A reserved device name, whatever its letter case and extension: Windows
// looks only at the part before the first dot, blanks at its end dropped.
static bool is_device_name(const char *component, size_t length)
{
    size_t base = 0;
    while (base < length && component[base] != '.')
        base++;
    while (base > 0 && component[base - 1] == ' ')
        base--;
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : devices)
        if (equals_ignoring_case(component, base, device))
            return true;
    return is_numbered_port(component, base);
}

// A component that Windows keeps as it is written: not empty, not ending in a
// dot or a blank (which also rules out ".", ".." and "..."), not a device.
static bool component_is_plain(const char *component, size_t length)
{
    if (length == 0)
        return false;
    char last = component[length - 1];
    if (last == '.' || last == ' ')
        return false;
    return !is_device_name(component, length);
}

// Splits on either separator and hands each component to `visit`, which
// answers false to stop the walk; true when every component was accepted.
template <typename VISIT>
static bool components_walk(const char *path, VISIT visit)
{
    const char *component = path;
    for (const char *p = path;; p++) {
        if (*p != '\0' && !is_separator(*p))
            continue;
        if (!visit(component, (size_t)(p - component)))
            return false;
        if (*p == '\0')
            return true;
        component = p + 1;
    }
}

// Absolute, drive-relative, UNC, "\\?\" and stream forms all start with a
// separator or hold a colon.
static bool is_relative_form(const char *path)
{
    return path[0] != '\0' && !is_separator(path[0]) && strchr(path, ':') == NULL;
}

bool entry_path_is_safe(const char *relative_path)
{
    return is_relative_form(relative_path) &&
           components_walk(relative_path, [](const char *c, size_t n) { return component_is_plain(c, n); });
}

bool symlink_target_is_safe(const char *link_relative_path, const char *link_target)
{
    if (!entry_path_is_safe(link_relative_path) || !is_relative_form(link_target))
        return false;
    // Depth below the home of the link's own directory: its name is plain, so
    // every component but the last is one directory.
    long depth = -1;
    components_walk(link_relative_path, [&](const char *, size_t) {
        depth++;
        return true;
    });
    bool inside = components_walk(link_target, [&](const char *c, size_t n) {
        if (n == 0 || (n == 1 && c[0] == '.'))
            return true;
        if (n == 2 && c[0] == '.' && c[1] == '.')
            return --depth >= 0;
        if (!component_is_plain(c, n))
            return false;
        depth++;
        return true;
    });
    // Strictly inside: the home itself is not a link target either.
    return inside && depth > 0;
}
