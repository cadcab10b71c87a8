// A windowed program that does nothing but print the time it got control, as
// 100-ns ticks of the system clock: the baseline of the start-up benchmark.
// Like every windowed program it imports user32 and makes its message queue
// (one message posted and retrieved) before anything else; under Wine loading
// user32 brings in the display driver, which is most of the start-up time.
#include <windows.h>
#include <stdio.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous_instance, LPWSTR command_line, int show_command)
{
    (void)instance;
    (void)previous_instance;
    (void)show_command;
    (void)command_line;
    MSG message;
    PostMessageW(NULL, WM_NULL, 0, 0);
    GetMessageW(&message, NULL, 0, 0);
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    printf("clock %llu\n", ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime);
    return 0;
}
