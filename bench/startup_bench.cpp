// Start-up time: from creating the process to the first statement of the entry
// script of a one-directory application (the stand-in runtime's "print_clock"),
// beside the time a trivial windowed program (user32 loaded, message queue
// made) takes to get control. Both are measured in the same run, alternately;
// the launcher's share is the difference.
//   vdl_bench_startup WORK_DIR LAUNCHER RUNTIME_DLL TRIVIAL_EXE RUNS
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_builder.h"

static unsigned long long clock_ticks()
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    return ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
}

// Starts `program` with its standard output in `output_file`, waits, and gives
// the milliseconds from just before CreateProcess to the "clock" it printed.
static double time_to_clock(const std::string &program, const std::string &arguments, const std::string &output_file)
{
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE output = CreateFileA(output_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, NULL);
    if (output == INVALID_HANDLE_VALUE)
        return -1;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::string command = "\"" + program + "\"" + arguments;
    unsigned long long start = clock_ticks();
    BOOL created = CreateProcessA(program.c_str(), &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    CloseHandle(output);
    if (!created)
        return -1;
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    BYTES text;
    if (!file_read_all(output_file, text))
        return -1;
    std::string printed(text.begin(), text.end());
    size_t at = printed.find("clock ");
    if (at == std::string::npos)
        return -1;
    unsigned long long reached = strtoull(printed.c_str() + at + 6, NULL, 10);
    return (double)(reached - start) / 10000.0;
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: vdl_bench_startup WORK_DIR LAUNCHER RUNTIME_DLL TRIVIAL_EXE RUNS\n");
        return 2;
    }
    std::string work = argv[1];
    std::string app = work + "\\startup-app.exe";
    PKG_SPEC spec;
    spec.python_version = 312;
    spec.python_library_name = "python312.dll";
    spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(1 << 20, 1)));
    spec.entries.push_back(pkg_entry('s', "main", bytes_of("#standin-code\nprint_clock\n"), true));
    if (!pkg_write_executable(argv[2], app, pkg_build(spec)) ||
        !CopyFileA(argv[3], (work + "\\python312.dll").c_str(), FALSE)) {
        fprintf(stderr, "vdl_bench_startup: cannot write the application in %s\n", work.c_str());
        return 1;
    }
    int runs = atoi(argv[5]);
    std::string output = work + "\\startup-out.txt";
    std::vector<double> launcher, trivial;
    for (int i = 0; i < runs; i++) {
        double a = time_to_clock(app, "", output);
        double b = time_to_clock(argv[4], "", output);
        if (a < 0 || b < 0) {
            fprintf(stderr, "vdl_bench_startup: run %d did not report its clock\n", i);
            return 1;
        }
        launcher.push_back(a);
        trivial.push_back(b);
    }
    printf("start-up to the first script statement, medians of %d runs (best): launcher %.1f ms (%.1f), "
           "trivial windowed program %.1f ms (%.1f)\n",
           runs, median(launcher), *std::min_element(launcher.begin(), launcher.end()), median(trivial),
           *std::min_element(trivial.begin(), trivial.end()));
    double share = median(launcher) - median(trivial);
    printf("launcher's own share: %.1f ms (aim: under 20 ms; the stand-in runtime's start included) %s\n", share,
           share < 20.0 ? "ok" : "ABOVE AIM");
    return 0;
}
