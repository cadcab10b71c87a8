// Whether a name from the archive, or the target of a symbolic link in it,
// stays inside the application home once it is joined to the home's path.
#include <string.h>

#include "archive/archive.h"

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// ".." and the names that Windows reads as it ("...", ".. "): only dots and
// blanks, at least two dots.
static bool component_climbs(const char *component, size_t length)
{
    size_t dots = 0;
    for (size_t i = 0; i < length; i++) {
        if (component[i] == '.')
            dots++;
        else if (component[i] != ' ')
            return false;
    }
    return dots >= 2;
}

bool entry_path_is_safe(const char *relative_path)
{
    if (relative_path[0] == '\0' || is_separator(relative_path[0]) || strchr(relative_path, ':') != NULL)
        return false;
    const char *component = relative_path;
    for (const char *p = relative_path;; p++) {
        if (*p == '\0' || is_separator(*p)) {
            if (component_climbs(component, (size_t)(p - component)))
                return false;
            if (*p == '\0')
                return true;
            component = p + 1;
        }
    }
}

bool symlink_target_is_safe(const char *link_relative_path, const char *link_target)
{
    if (link_target[0] == '\0' || is_separator(link_target[0]) || strchr(link_target, ':') != NULL)
        return false;
    // Depth of the link's own directory below the home.
    long depth = 0;
    for (const char *p = link_relative_path; *p != '\0'; p++)
        if (is_separator(*p))
            depth++;
    const char *component = link_target;
    for (const char *p = link_target;; p++) {
        if (*p != '\0' && !is_separator(*p))
            continue;
        size_t length = (size_t)(p - component);
        if (length == 2 && component[0] == '.' && component[1] == '.') {
            if (--depth < 0)
                return false;
        } else if (component_climbs(component, length)) {
            return false;
        } else if (!(length == 0 || (length == 1 && component[0] == '.'))) {
            depth++;
        }
        if (*p == '\0')
            return true;
        component = p + 1;
    }
}
