// Writing one file or symbolic link named by an archive into the application
// home. Every check that keeps the write inside the home lives here, so that
// the extraction pass, dependency entries and the splash screen's
// requirement files cannot differ in what they let through.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include "archive/archive_internal.h"
#include "archive/home_write.h"
#include "launcher/launcher.h"
#include "splash/splash.h"

// What to do with a target that exists already: go on and write it
// (HOME_WRITE_DONE), leave it (HOME_WRITE_SKIPPED), or stop (HOME_WRITE_FAILED).
static int existing_file_policy(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request, const char *target)
{
    if (!path_exists(target))
        return HOME_WRITE_DONE;
    if (request->purpose == HOME_WRITE_ENTRY && context->splash != NULL &&
        splash_is_requirement(context->splash, request->relative_path) == 1) {
        int state = home_ledger_state(context->home_ledger, request->relative_path);
        if (state & LEDGER_REQUIREMENT_COMPLETE)
            return HOME_WRITE_SKIPPED;
        // A requirement that was cut short is written again, not trusted.
        if (state & LEDGER_REQUIREMENT_PARTIAL)
            return HOME_WRITE_DONE;
    }
    if (context->strict_unpack) {
        show_error(request->messages->already_exists, target);
        return HOME_WRITE_FAILED;
    }
    show_warning(request->messages->already_exists, target);
    return HOME_WRITE_DONE;
}

// A link is made only when its target, taken from the link's own directory,
// stays inside the home. It is in the ledger before it exists, so that no
// later entry is written through it.
static int write_link(LAUNCHER_CONTEXT *context, const char *relative_path, const HOME_WRITE_SOURCE *source,
                      const char *target)
{
    char *link_target = (char *)archive_extract_to_memory(source->archive, source->entry);
    if (link_target == NULL) {
        show_error("Failed to create symbolic link %s!\n", source->entry->name);
        return -1;
    }
    int result = -1;
    if (!symlink_target_is_safe(relative_path, link_target))
        show_error("Refusing to create symbolic link %s: its target %s lies outside the application home!\n",
                   relative_path, link_target);
    else if (home_ledger_record(&context->home_ledger, relative_path, LEDGER_LINK) < 0)
        show_errno_error("malloc", ENOMEM, "Failed to create symbolic link %s!\n", source->entry->name);
    else if ((result = symlink_create(link_target, target)) < 0)
        show_error("Failed to create symbolic link %s!\n", source->entry->name);
    free(link_target);
    return result;
}

static int write_data(LAUNCHER_CONTEXT *context, const char *relative_path, const HOME_WRITE_SOURCE *source,
                      const char *target)
{
    int result;
    if (source->copy_from != NULL)
        result = file_copy(source->copy_from, target);
    else if (source->entry->type_code == TOC_CODE_SYMLINK)
        result = write_link(context, relative_path, source, target);
    else
        result = archive_extract_to_file(source->archive, source->entry, target);
    if (result == 0)
        return HOME_WRITE_DONE;
    if (source->failure != NULL)
        show_error(source->failure, relative_path, source->failure_origin);
    return HOME_WRITE_DATA_FAILED;
}

// Requirement files are marked partial before their data is written and
// complete after, so that the pass can tell a file cut short from a whole one.
static int requirement_mark(LAUNCHER_CONTEXT *context, const char *relative_path, int state)
{
    if (home_ledger_record(&context->home_ledger, relative_path, state) == 0)
        return 0;
    show_errno_error("malloc", ENOMEM, "SPLASH: could not extract requirement %s.\n", relative_path);
    return -1;
}

int home_write_entry(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request)
{
    const char *name = request->relative_path;
    if (!entry_path_is_safe(name) || home_ledger_reaches_link(context->home_ledger, name)) {
        show_error(request->messages->refused, name);
        return HOME_WRITE_REFUSED;
    }
    char target[VDL_PATH_MAX];
    int length = snprintf(target, VDL_PATH_MAX, "%s%c%s", context->application_home, '\\', name);
    if (length < 0 || length >= VDL_PATH_MAX) {
        show_error("%s", request->messages->path_too_long);
        return HOME_WRITE_FAILED;
    }
    int policy = existing_file_policy(context, request, target);
    if (policy != HOME_WRITE_DONE)
        return policy;
    if (path_create_parent_dirs(context, context->application_home, name) < 0) {
        show_error("%s", request->messages->parent_dirs);
        return HOME_WRITE_FAILED;
    }
    bool requirement = request->purpose == HOME_WRITE_REQUIREMENT;
    if (requirement && requirement_mark(context, name, LEDGER_REQUIREMENT_PARTIAL) < 0)
        return HOME_WRITE_FAILED;
    HOME_WRITE_SOURCE source = request->source;
    if (request->resolve != NULL && request->resolve(request->resolve_state, name, &source) < 0)
        return HOME_WRITE_DATA_FAILED;
    int result = write_data(context, name, &source, target);
    if (result == HOME_WRITE_DONE && requirement && requirement_mark(context, name, LEDGER_REQUIREMENT_COMPLETE) < 0)
        return HOME_WRITE_FAILED;
    return result;
}
