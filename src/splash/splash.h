// Splash screen: the operations the rest of the launcher calls while a splash
// screen runs (the context field `splash` is not null).
#ifndef VDL_SPLASH_H
#define VDL_SPLASH_H

struct SPLASH_CONTEXT;

// Shows `text` as the status text; does not wait.
int splash_update_text(SPLASH_CONTEXT *splash, const char *text);
// 1 when `name` is a file the splash screen has extracted itself, else 0.
int splash_is_requirement(SPLASH_CONTEXT *splash, const char *name);
// Stops the splash screen; accepts null.
int splash_finalize(SPLASH_CONTEXT *splash);
// Frees the context and sets the pointer to null; accepts null.
void splash_context_free(SPLASH_CONTEXT **splash);

#endif
