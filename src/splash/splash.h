// The splash screen: Tcl and Tk loaded from the application home, a Tcl
// interpreter with Tk on a thread of its own that runs the application's
// splash script, status text sent to it, and its shutdown. This is what the
// launch sequence and the other modules call; the module's parts are in
// splash/splash_internal.h.
//
// Every operation here is called on the main thread. Failures are reported
// where they happen; the launch goes on without a splash screen.
#ifndef VDL_SPLASH_H
#define VDL_SPLASH_H

#include <stdint.h>

struct LAUNCHER_CONTEXT;
struct SPLASH_CONTEXT;

// Set-up, in this order: the context, its resources from the archive's
// splash-resources entry, the files Tcl/Tk need in a one-file home, the
// libraries, and the splash thread.
SPLASH_CONTEXT *splash_context_new(void);
// Also starts loading the system libraries Tcl and Tk import, in the
// background, while the requirement files are written.
int splash_load_resources(SPLASH_CONTEXT *splash, const LAUNCHER_CONTEXT *context);
int splash_load_libraries(SPLASH_CONTEXT *splash);
int splash_start(SPLASH_CONTEXT *splash, const char *executable_path);

// True when a splash context exists and its Tcl/Tk libraries are loaded.
bool splash_is_running(const SPLASH_CONTEXT *splash);
// 1 when `name` is on the list of files written for Tcl/Tk, otherwise 0.
int splash_is_requirement(SPLASH_CONTEXT *splash, const char *name);
// The requirement list in its order: the name at `*position` (start at 0),
// which then moves on; null at the end. The home module writes the files.
const char *splash_requirement_next(const SPLASH_CONTEXT *splash, int32_t *position);
// Shows `text` as the splash screen's status text.
int splash_update_text(SPLASH_CONTEXT *splash, const char *text);

// Stops the splash thread and unloads Tcl/Tk; harmless when none runs.
int splash_finalize(SPLASH_CONTEXT *splash);
// Frees the context and sets the owner's pointer to null; null is accepted.
void splash_context_free(SPLASH_CONTEXT **splash);

#endif
