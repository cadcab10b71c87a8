// The module search path entries in the home that both configuration
// interfaces (PyConfig and PyInitConfig) give the interpreter.
#include <stdio.h>

#include "platform/platform.h"
#include "python/python_internal.h"

int python_compose_search_paths(const char *home, int32_t version, char *base_library, char *lib_dynload)
{
    if (snprintf(base_library, VDL_PATH_MAX, "%s\\base_library.zip", home) >= VDL_PATH_MAX)
        return 1;
    if (snprintf(lib_dynload, VDL_PATH_MAX, "%s\\python%d.%d\\lib-dynload", home, (int)(version / 100),
                 (int)(version % 100)) >= VDL_PATH_MAX)
        return 2;
    return 0;
}
