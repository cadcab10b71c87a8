// Entry point of the windowed launcher.
#include <stdlib.h>

#include "launcher/launcher.h"

// The one launch context. Static so that handlers called by the system without
// a user argument reach the same instance.
static LAUNCHER_CONTEXT launcher_context;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line, int show_command)
{
    (void)instance;
    (void)previous_instance;
    (void)command_line;
    (void)show_command;
    launcher_context.argc = __argc;
    launcher_context.argv = __wargv;
    return launcher_main(&launcher_context);
}
