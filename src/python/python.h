// Python embedding: loading the runtime library the application ships, the
// interpreter options from the archive, configuring and starting the
// interpreter, and running the bootstrap modules and entry scripts. This is
// what the launch sequence calls; the module's parts are in
// python/python_internal.h.
#ifndef VDL_PYTHON_H
#define VDL_PYTHON_H

struct LAUNCHER_CONTEXT;

// Loads Python, starts the interpreter and runs the bootstrap modules and
// entry scripts in this process; the result is the process's exit code.
int run_python_application(LAUNCHER_CONTEXT *context);
// Finalizes a running interpreter and unloads the library; harmless when
// neither is there.
void python_shutdown(LAUNCHER_CONTEXT *context);

#endif
