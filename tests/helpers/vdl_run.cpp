// vdl-run: runs a Windows program, prints every dialog it shows (caption, icon,
// text), answers it, and prints the program's output and exit code.
#include <stdio.h>
#include <string.h>

#include <string>

#include "launch.h"
#include "test_files.h"

// Turns the command line into launch options, hands them to launch_run and reports what came back:
// dialogs, screenshots, output and exit code. Options come first, then the program, then its own
// arguments in order. The exit status tells only whether the run took place: 2 for wrong usage or
// a program that did not start, otherwise 0, whatever the program itself returned. An answer name
// that is not known counts as "ok".
static DIALOG_ANSWER answer_named(const std::string &name)
{
    if (name == "enter")
        return DIALOG_ANSWER_ENTER;
    if (name == "escape")
        return DIALOG_ANSWER_ESCAPE;
    if (name == "close")
        return DIALOG_ANSWER_CLOSE;
    return DIALOG_ANSWER_OK;
}

int wmain(int argc, wchar_t **argv)
{
    LAUNCH_OPTIONS options;
    std::wstring window_class;
    std::string window_screenshot_path;
    int i = 1;
    // An option with a value moves i on itself, so the loop's own step lands on the next option.
    // With "--timeout 5 app.exe x", i goes from 1 to 2 for the value (5000 ms) and then to 3,
    // where "app.exe" ends the loop.
    for (; i < argc && wcsncmp(argv[i], L"--", 2) == 0; i++) {
        std::string flag = test_utf8(argv[i]);
        if (flag == "--answer" && i + 1 < argc)
            options.answer = answer_named(test_utf8(argv[++i]));
        else if (flag == "--screenshots" && i + 1 < argc)
            options.screenshot_prefix = test_utf8(argv[++i]);
        else if (flag == "--window-screenshot" && i + 2 < argc) {
            window_class = argv[++i];
            window_screenshot_path = test_utf8(argv[++i]);
        } else if (flag == "--timeout" && i + 1 < argc)
            options.timeout_ms = (DWORD)_wtoi(argv[++i]) * 1000;
        else if (flag == "--no-stdio")
            options.stdio = LAUNCH_STDIO_NONE; // as a desktop shell starts a windowed program
        else if (flag == "--")
            break;
    }
    if (i >= argc) {
        fprintf(stderr, "usage: vdl-run [--answer ok|enter|escape|close] [--timeout SECONDS] [--no-stdio] [--screenshots PREFIX]\n"
                        "               [--window-screenshot CLASS BMP] PROGRAM [ARG...]\n");
        return 2;
    }
    options.executable = test_utf8(argv[i]);
    for (i++; i < argc; i++)
        options.arguments.push_back(test_utf8(argv[i]));

    // A window of the given class is saved once, a moment after it appeared.
    DWORD window_seen = 0;
    bool window_saved = false;
    if (!window_class.empty()) {
        // The callback holds references to locals of wmain, so it may run only while launch_run is
        // at work below.
        options.while_running = [&](DWORD pid) {
            if (window_saved)
                return;
            HWND window = window_find_by_class(pid, window_class.c_str());
            if (window == NULL)
                return;
            // Zero means not seen yet. The unsigned difference also holds when the tick count
            // wraps: seen at 4294967200 and now at 204 gives 300. A screenshot that fails leaves
            // window_saved false, so the next call tries again.
            if (window_seen == 0)
                window_seen = GetTickCount();
            else if (GetTickCount() - window_seen >= 300)
                window_saved = window_screenshot(window, window_screenshot_path);
        };
    }
    LAUNCH_RESULT result = launch_run(options);
    if (!result.started) {
        fprintf(stderr, "vdl-run: could not start %s\n", options.executable.c_str());
        return 2;
    }
    for (const DIALOG_INFO &dialog : result.dialogs) {
        printf("dialog \"%s\" (%s icon):\n", dialog.caption.c_str(), dialog_icon_name(dialog.icon));
        printf("    %s\n", dialog.text.c_str());
        for (const DIALOG_CONTROL &control : dialog.controls) {
            if (control.class_name == "Edit" && !control.text.empty())
                printf("  text box:\n%s\n", control.text.c_str());
        }
    }
    for (const std::string &screenshot : result.screenshots)
        printf("screenshot saved: %s\n", screenshot.c_str());
    if (window_saved)
        printf("window screenshot saved: %s\n", window_screenshot_path.c_str());
    else if (!window_class.empty())
        printf("no window of class %ls appeared\n", window_class.c_str());
    if (!result.stdout_text.empty())
        printf("standard output:\n%s", result.stdout_text.c_str());
    if (!result.stderr_text.empty())
        printf("standard error:\n%s", result.stderr_text.c_str());
    if (result.timed_out)
        printf("timed out, terminated\n");
    // Shown signed and in hexadecimal, because Windows failure codes are known by the latter:
    // 0xC0000005 also reads -1073741819.
    printf("exit code %ld (0x%08lX)\n", (long)(int)result.exit_code, (unsigned long)result.exit_code);
    return 0;
}
