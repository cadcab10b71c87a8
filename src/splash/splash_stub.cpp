// Stand-in for the splash screen until it is built: no splash screen ever runs
// in this launcher, so the context passed here is always null.
#include <stddef.h>

#include "splash/splash.h"

int splash_update_text(SPLASH_CONTEXT *splash, const char *text)
{
    (void)splash;
    (void)text;
    return 0;
}

int splash_is_requirement(SPLASH_CONTEXT *splash, const char *name)
{
    (void)splash;
    (void)name;
    return 0;
}

int splash_finalize(SPLASH_CONTEXT *splash)
{
    (void)splash;
    return 0;
}

void splash_context_free(SPLASH_CONTEXT **splash)
{
    if (splash != NULL)
        *splash = NULL;
}
