// The splash screen's requirement files: the Tcl/Tk libraries and scripts
// that must lie in the home before the splash screen can start. Written
// through the guarded write, each in turn, on the main thread.
#include <string.h>

#include "archive/archive.h"
#include "home/home.h"
#include "home/home_write.h"
#include "launcher/launcher.h"
#include "splash/splash.h"

static const HOME_WRITE_MESSAGES REQUIREMENT_MESSAGES = {
    "SPLASH: refusing to extract requirement %s: the name is not a relative path inside the application home!\n",
    "SPLASH: extraction path length exceeds maximum path length!\n",
    "SPLASH: file already exists but should not: %s\n",
    "SPLASH: failed to create parent directory structure.\n",
};

static int requirement_extract(LAUNCHER_CONTEXT *context, HOME_WRITE_PASS *pass, const char *name)
{
    const TOC_ENTRY *entry = archive_find_entry(context->archive, name);
    if (entry == NULL) {
        show_error("SPLASH: could not find requirement %s in archive.\n", name);
        return -1;
    }
    HOME_WRITE_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.relative_path = name;
    request.purpose = HOME_WRITE_REQUIREMENT;
    request.pass = pass;
    request.messages = &REQUIREMENT_MESSAGES;
    request.source.archive = context->archive;
    request.source.entry = entry;
    int result = home_write_entry(context, &request);
    if (result == HOME_WRITE_DATA_FAILED) {
        show_error("SPLASH: could not extract requirement %s.\n", entry->name);
        return -2;
    }
    return result < 0 ? -1 : 0;
}

int home_extract_splash_requirements(SPLASH_CONTEXT *splash, LAUNCHER_CONTEXT *context)
{
    int32_t position = 0;
    const char *name = splash_requirement_next(splash, &position);
    if (!context->extraction_needed || name == NULL)
        return 0;
    // One open archive for all of them; each written at once, in list order.
    HOME_WRITE_PASS pass;
    if (home_write_pass_open(&pass, context->archive, false) < 0)
        return -1;
    int result = 0;
    for (; name != NULL && result == 0; name = splash_requirement_next(splash, &position))
        result = requirement_extract(context, &pass, name);
    home_write_pass_finish(&pass);
    return result;
}
