// A windowed program that does nothing but print the time it got control, as
// 100-ns ticks of the system clock: the baseline of the start-up benchmark.
#include <windows.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line, int show_command)
{
    (void)instance;
    (void)previous_instance;
    (void)command_line;
    (void)show_command;
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    printf("clock %llu\n", ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
    return 0;
}
