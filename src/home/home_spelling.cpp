// Second spellings of a name in the home. Windows finds a file by its long
// name and by the 8.3 short name it may also have ("LONGLI~1" for
// "longlinkname"): a name written a second time through its short name would
// reach a file that the ledger and the link checks know only by its long name.
// Short names are made of at most eight characters, a tilde and a digit
// among them; only a component with a tilde can be one.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include "home/home_write.h"
#include "platform/platform.h"

// True when `path` exists and its last component, as the directory lists
// it, is not `component` (letter case aside): the component is a second
// spelling of that entry.
static bool names_another_entry(const wchar_t *path, const wchar_t *component)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return _wcsicmp(found.cFileName, component) != 0;
}

bool home_name_is_second_spelling(const char *home, const char *relative_path)
{
    if (strchr(relative_path, '~') == NULL)
        return false;
    wchar_t *path = (wchar_t *)malloc(VDL_PATH_MAX * sizeof(wchar_t));
    wchar_t *relative = (wchar_t *)malloc(VDL_PATH_MAX * sizeof(wchar_t));
    bool second = false;
    if (path == NULL || relative == NULL || utf8_to_wide(home, path, VDL_PATH_MAX) == NULL ||
        utf8_to_wide(relative_path, relative, VDL_PATH_MAX) == NULL) {
        second = true; // not checked is not accepted
    } else {
        size_t length = wcslen(path);
        for (wchar_t *component = relative; *component != L'\0' && !second;) {
            wchar_t *end = wcschr(component, L'\\');
            size_t component_length = end != NULL ? (size_t)(end - component) : wcslen(component);
            if (length + 1 + component_length >= VDL_PATH_MAX)
                break;
            path[length++] = L'\\';
            wmemcpy(path + length, component, component_length);
            length += component_length;
            path[length] = L'\0';
            wchar_t saved = component[component_length];
            component[component_length] = L'\0';
            if (wcschr(component, L'~') != NULL)
                second = names_another_entry(path, component);
            component[component_length] = saved;
            component = end != NULL ? end + 1 : component + component_length;
        }
    }
    free(relative);
    free(path);
    return second;
}
