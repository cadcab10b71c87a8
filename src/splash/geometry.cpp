// The screen area the splash script may centre itself on: the array
// "_vdl_screen_geometry" with "x", "y", "width" and "height".
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "splash/splash_internal.h"

// The whole monitor's rectangle (not its work area).
static int monitor_geometry(HMONITOR monitor, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    if (monitor == NULL)
        return -1;
    MONITORINFO info;
    memset(&info, 0, sizeof(info));
    // GetMonitorInfoW reads the size to tell which structure it was given, and fails if it is not
    // set first.
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info))
        return -1;
    *x = info.rcMonitor.left;
    *y = info.rcMonitor.top;
    *width = info.rcMonitor.right - info.rcMonitor.left;
    *height = info.rcMonitor.bottom - info.rcMonitor.top;
    return 0;
}

// Returns 0 with all four outputs written, or -1 with none touched, for an unknown mode or a
// failed cursor or monitor query.
int screen_geometry_get(int32_t mode, int32_t *x, int32_t *y, int32_t *width, int32_t *height)
{
    switch (mode) {
    case SPLASH_CENTER_VIRTUAL:
        *x = 0;
        *y = 0;
        *width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        *height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        return 0;
    case SPLASH_CENTER_PRIMARY: {
        // Windows puts the primary monitor's top left corner at (0, 0), so this point lies on it.
        POINT origin = {0, 0};
        return monitor_geometry(MonitorFromPoint(origin, MONITOR_DEFAULTTOPRIMARY), x, y, width, height);
    }
    case SPLASH_CENTER_ACTIVE: {
        POINT cursor;
        if (!GetCursorPos(&cursor))
            return -1;
        // Coordinates can be negative: a 1920 wide monitor directly left of the primary gives x =
        // -1920 and width 1920.
        return monitor_geometry(MonitorFromPoint(cursor, MONITOR_DEFAULTTONEAREST), x, y, width, height);
    }
    default:
        return -1;
    }
}

// "VANDREL_SPLASH_SCREEN_CENTER" names a mode exactly; anything else keeps `mode`.
static int32_t center_mode_from_environment(int32_t mode)
{
    // The index is the mode number, so the order must match the SPLASH_CENTER constants: "active"
    // gives 3.
    static const char *const names[] = {"default", "virtual", "primary", "active"};
    char *value = env_get("VANDREL_SPLASH_SCREEN_CENTER");
    if (value == NULL)
        return mode;
    for (int32_t i = 0; i < 4; i++)
        if (strcmp(value, names[i]) == 0)
            mode = i;
    free(value);
    return mode;
}

int splash_set_screen_geometry(SPLASH_CONTEXT *splash)
{
    int32_t mode = center_mode_from_environment(splash->center_mode);
    // Outside this range the array stays unset, which still counts as success.
    if (mode < SPLASH_CENTER_VIRTUAL || mode > SPLASH_CENTER_ACTIVE)
        return 0;
    int32_t values[4];
    if (screen_geometry_get(mode, &values[0], &values[1], &values[2], &values[3]) < 0)
        return -1;
    // Same order as the outputs stored in `values`, since one index serves both.
    static const char *const elements[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; i++) {
        // Ample: the longest 32-bit value, -2147483648, takes 12 bytes with its terminator.
        char text[64];
        snprintf(text, sizeof(text), "%d", (int)values[i]);
        splash->tcltk->Tcl_SetVar2(splash->interp, "_vdl_screen_geometry", elements[i], text, TCL_GLOBAL_ONLY);
    }
    return 0;
}
