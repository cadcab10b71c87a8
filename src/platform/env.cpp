// Environment variables by UTF-8 name, read with %NAME% expansion.
#include <windows.h>
#include <stdlib.h>

#include "platform/platform.h"

// Reads and changes process environment variables, converting UTF-8 names and values to UTF-16 for
// the system. A value that is read goes through one expansion and comes back as a newly allocated
// string that the caller frees; env_unset works through env_set.
char *env_get(const char *name)
{
    wchar_t *name_w = utf8_to_wide(name, NULL, 0);
    if (name_w == NULL)
        return NULL;
    wchar_t value[VDL_PATH_MAX];
    DWORD length = GetEnvironmentVariableW(name_w, value, VDL_PATH_MAX);
    free(name_w);
    // 0: unset or empty; VDL_PATH_MAX and more: the value does not fit.
    if (length == 0 || length >= VDL_PATH_MAX)
        return NULL;
    wchar_t expanded[VDL_PATH_MAX];
    // The returned length counts the terminator, so a result needing 4096 units or more is
    // refused.
    DWORD expanded_length = ExpandEnvironmentStringsW(value, expanded, VDL_PATH_MAX);
    if (expanded_length == 0 || expanded_length >= VDL_PATH_MAX)
        return NULL;
    return wide_to_utf8(expanded, NULL, 0);
}

int env_set(const char *name, const char *value)
{
    wchar_t *name_w = utf8_to_wide(name, NULL, 0);
    wchar_t *value_w = utf8_to_wide(value, NULL, 0);
    int result = -1;
    if (name_w != NULL && value_w != NULL)
        result = _wputenv_s(name_w, value_w) == 0 ? 0 : -1;
    free(name_w);
    free(value_w);
    return result;
}

int env_unset(const char *name)
{
    return env_set(name, "");
}
