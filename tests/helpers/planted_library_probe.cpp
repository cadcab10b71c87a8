// Loads the library named on its command line as the launcher once loaded the
// C++ run-time (LOAD_LIBRARY_SEARCH_DEFAULT_DIRS: the executable's folder
// first): the control that shows a library planted beside an executable is
// loaded when a program asks for it that way. Exit code 0 when it loaded.
#include <windows.h>

int wmain(int argc, wchar_t **argv)
{
    if (argc < 2)
        return 2;
    return LoadLibraryExW(argv[1], NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != NULL ? 0 : 1;
}
