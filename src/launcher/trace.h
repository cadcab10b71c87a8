// The launch trace: with VANDREL_TRACE set, every step of the launch is one
// line "<ms> pid <pid> <role> <step>" written where the variable says.
//
// VANDREL_TRACE=1 appends to %LOCALAPPDATA%\NAME\NAME.trace.log, beside the
// windowed output's default log (NAME: the executable's name without .exe);
// a value with a path separator names the file to append to instead. With
// no such file (no LOCALAPPDATA, a file that cannot be opened) the lines go
// to the debugger output. Unset, empty or "0": off, and the only cost is the
// one environment read of trace_open.
//
// The milliseconds count from the creation of the first traced process of
// the chain (the one-file parent, or the one-directory process), on the
// system clock, so that a child's lines follow on from its parent's; within
// a process they advance with the performance counter and never go back.
#ifndef VDL_TRACE_H
#define VDL_TRACE_H

#include <stddef.h>

// Reads VANDREL_TRACE once; when it is on, opens the destination (named
// after `executable_path`, UTF-8) and writes the step "launcher started".
void trace_open(const char *executable_path);
// The role printed on the following lines ("onefile-parent", "application",
// "subprocess"); before it is known the role reads "launcher".
void trace_set_role(int process_role);
bool trace_enabled(void);
void trace_step(const char *step);
// The step followed by a count, e.g. "members written 42".
void trace_step_count(const char *step, size_t count);

#endif
