// Start-up on real CPython: from creating the process to the first statement
// of the same script, run as a packed one-directory application by the
// launcher and by the distribution's own pythonw.exe, alternately in one run.
// The launcher's share is the difference of the medians.
//   vdl_bench_cpython_startup WORK_DIR LAUNCHER EMBED_DIR COMPILE_DRIVER RUNS
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive_builder.h"
#include "bench_support.h"
#include "python_embed.h"

// The first statement prints the system time in 100-ns units since 1601.
static const char script[] = "import time; print('clock %d' % (time.time_ns() // 100 + 116444736000000000))\n";

// Compiles the script with the distribution's python.exe; false on failure.
static bool compile_script(const PYTHON_EMBED &embed, const std::string &driver, const std::string &source,
                           const std::string &target, const std::string &output)
{
    std::string command = "\"" + embed.dir + "\\python.exe\"";
    for (const std::string &argument : python_embed_compile_arguments(driver, {{source, "main.py", target}}))
        command += " \"" + argument + "\"";
    std::string python = embed.dir + "\\python.exe";
    // Used here just to run the compiler and wait for it. The returned time is ignored, and
    // success is judged by the target file below.
    bench_time_to_clock(python.c_str(), command.c_str(), output.c_str());
    BYTES code;
    return file_read_all(target, code) && !code.empty();
}

int main(int argc, char **argv)
{
    // Five arguments plus the program name.
    if (argc != 6) {
        fprintf(stderr, "usage: vdl_bench_cpython_startup WORK_DIR LAUNCHER EMBED_DIR COMPILE_DRIVER RUNS\n");
        return 2;
    }
    std::string work = argv[1], launcher = argv[2], driver = argv[4];
    int runs = atoi(argv[5]);
    PYTHON_EMBED embed;
    if (!python_embed_describe(argv[3], &embed)) {
        fprintf(stderr, "vdl_bench_cpython_startup: no CPython embeddable distribution in %s\n", argv[3]);
        return 1;
    }
    std::string home = work + "\\cpython-app", source = work + "\\startup.py", code = work + "\\startup.code";
    // The output file is shared by the compile step and both sides of every run, and each launch
    // empties it first. app.exe goes into the directory that python_embed_install fills.
    std::string output = work + "\\cpython-out.txt", app = home + "\\app.exe";
    BYTES compiled;
    // The order matters: the source must exist before it is compiled, and the code file before it
    // is read. The short circuit stops at the first step that fails.
    if (!file_write_all(source, bytes_of(script)) || !compile_script(embed, driver, source, code, output) ||
        !file_read_all(code, compiled) || !python_embed_install(embed, home)) {
        fprintf(stderr, "vdl_bench_cpython_startup: cannot compile the script or lay out %s\n", home.c_str());
        return 1;
    }
    PKG_SPEC spec;
    // Version and library name come from the distribution found in EMBED_DIR, so the package
    // matches the runtime installed beside it.
    spec.python_version = embed.version;
    spec.python_library_name = embed.library;
    // One MiB of patterned bytes serves as the module archive; the script itself is the compiled
    // code.
    spec.entries.push_back(pkg_entry('z', "modules.pyz", bytes_pattern(1 << 20, 1)));
    spec.entries.push_back(pkg_entry('s', "main", compiled, true));
    if (!pkg_write_executable(launcher, app, pkg_build(spec))) {
        fprintf(stderr, "vdl_bench_cpython_startup: cannot write %s\n", app.c_str());
        return 1;
    }

    std::string pythonw = embed.dir + "\\pythonw.exe";
    // Paths are quoted so that spaces do not split them. pythonw.exe gets the source file, while
    // the packed application carries the compiled code.
    std::string app_command = "\"" + app + "\"", pythonw_command = "\"" + pythonw + "\" \"" + source + "\"";
    std::vector<double> packed, plain;
    // Taking both measurements in each pass spreads a slow drift of the machine over both sides.
    for (int i = 0; i < runs; i++) {
        double a = bench_time_to_clock(app.c_str(), app_command.c_str(), output.c_str());
        double b = bench_time_to_clock(pythonw.c_str(), pythonw_command.c_str(), output.c_str());
        // A negative time means the launch failed, the exit code was nonzero or no clock line was
        // found. One such run ends the benchmark, so both vectors hold exactly `runs` values
        // afterwards.
        if (a < 0 || b < 0) {
            fprintf(stderr, "vdl_bench_cpython_startup: run %d did not report its clock (%s)\n", i,
                    a < 0 ? "packed application" : "pythonw.exe");
            return 1;
        }
        packed.push_back(a);
        plain.push_back(b);
    }
    // This reorders both vectors, which does not affect the minimum taken from them below.
    double packed_median = bench_median(packed.data(), runs), plain_median = bench_median(plain.data(), runs);
    printf("CPython %u start-up to the first statement, medians of %d runs (best): packed application %.1f ms "
           "(%.1f), pythonw.exe %.1f ms (%.1f)\n",
           embed.version, runs, packed_median, bench_minimum(packed.data(), runs), plain_median,
           bench_minimum(plain.data(), runs));
    // Medians of 54 ms packed and 50 ms plain give +4.0 ms and +8.0%, printed as ok; 56 ms would
    // give +12.0% and ABOVE AIM. Missing the aim changes only the text, not the exit code.
    double share = (packed_median - plain_median) / plain_median * 100.0;
    printf("launcher's share: %+.1f ms, %+.1f%% of pythonw.exe (aim: within 10%%) %s\n", packed_median - plain_median,
           share, share <= 10.0 ? "ok" : "ABOVE AIM");
    return 0;
}
