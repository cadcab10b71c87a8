// Clock, memory and I/O figures shared by the benchmark programs (Windows only).
#ifndef VDL_BENCH_SUPPORT_H
#define VDL_BENCH_SUPPORT_H

#include <stdint.h>

// Seconds on the performance counter, from an arbitrary origin.
double bench_seconds(void);

// The process's working set and its peak so far, in bytes (0 when unknown).
struct BENCH_WORKING_SET {
    uint64_t current;
    uint64_t peak;
};
BENCH_WORKING_SET bench_working_set(void);

double bench_mib(uint64_t bytes);

// Size of a file in bytes, or -1.
int64_t bench_file_size(const char *path);

// Counting the bytes that the C run-time library reads from files: replaces
// ReadFile in the import table of the loaded run-time library (msvcrt.dll or
// ucrtbase.dll) with a counting wrapper. Returns the number of import slots
// replaced; 0 means nothing will be counted.
int bench_read_counter_install(void);
uint64_t bench_read_counter_bytes(void);
uint64_t bench_read_counter_calls(void);

// Start-up timing: runs `command_line` (program path quoted first) with its
// standard output and error in `output_file`, waits, and gives the
// milliseconds from just before CreateProcess to the "clock N" line it printed
// (N in 100-ns units of the system time, as GetSystemTimePreciseAsFileTime
// counts). -1 when it did not print one or ended with a nonzero exit code.
double bench_time_to_clock(const char *program, const char *command_line, const char *output_file);

// Median of `count` values (reorders them).
double bench_median(double *values, int count);
double bench_minimum(const double *values, int count);

#endif
