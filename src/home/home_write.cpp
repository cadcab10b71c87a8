// Writing one file or symbolic link named by an archive into the application
// home. Every check that keeps the write inside the home lives here, so that
// the extraction pass, dependency entries and the splash screen's
// requirement files cannot differ in what they let through.
#include <windows.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libdeflate.h>

#include "archive/archive_internal.h"
#include "home/home_write.h"
#include "launcher/launcher.h"
#include "splash/splash.h"

// Settles the jobs posted so far before this entry shows a message or
// writes where a job might still write: false when one of them failed (its
// messages are shown, the pass ends there).
static bool earlier_jobs_succeeded(const HOME_WRITE_REQUEST *request)
{
    HOME_WRITE_PASS *pass = request->pass;
    if (pass == NULL || pass->pool == NULL)
        return true;
    return home_pool_settle(pass->pool, &pass->failed_entry) == 0;
}

// What to do with a target that exists already: go on and write it
// (HOME_WRITE_DONE), leave it (HOME_WRITE_SKIPPED), or stop (HOME_WRITE_FAILED).
static int existing_target_policy(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request, const char *target)
{
    if (!earlier_jobs_succeeded(request))
        return HOME_WRITE_EARLIER_FAILED;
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

// The policy for targets written by name (links, dependency files).
static int existing_file_policy(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request, const char *target)
{
    if (!path_exists(target))
        return HOME_WRITE_DONE;
    return existing_target_policy(context, request, target);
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

// Parent directories of a file below the home; a directory made once in the
// pass is not looked up again. 0 or -1.
static int parent_dirs_make(LAUNCHER_CONTEXT *context, HOME_WRITE_PASS *pass, const char *relative_path)
{
    const char *last = strrchr(relative_path, '\\');
    if (last == NULL)
        return 0;
    size_t length = (size_t)(last - relative_path);
    if (pass != NULL && home_dirs_known(pass, relative_path, length))
        return 0;
    if (path_create_parent_dirs(context->home_security, context->application_home, relative_path) < 0)
        return -1;
    if (pass != NULL)
        home_dirs_remember(pass, relative_path, length);
    return 0;
}

// Hands the created target to the pass's workers, or writes it at once.
static int member_data_write(const HOME_WRITE_REQUEST *request, void *file)
{
    HOME_WRITE_PASS *pass = request->pass;
    const HOME_WRITE_SOURCE *source = &request->source;
    if (pass->pool != NULL) {
        if (home_pool_post(pass->pool, source->entry, file) == 0)
            return HOME_WRITE_DONE;
        earlier_jobs_succeeded(request);
        return HOME_WRITE_EARLIER_FAILED;
    }
    HOME_DATA_FAILURE failure;
    if (home_data_write(pass->archive_file, source->archive, source->entry, file, &pass->workspace, &failure) == 0)
        return HOME_WRITE_DONE;
    home_data_failure_show(&failure, source->entry);
    if (source->failure != NULL)
        show_error(source->failure, request->relative_path, source->failure_origin);
    return HOME_WRITE_DATA_FAILED;
}

// A file from the pass's archive: created in one call that fails when it
// exists, and only then the existing-file policy; the data follows.
static int member_write(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request, const char *target)
{
    const char *name = request->relative_path;
    if (parent_dirs_make(context, request->pass, name) < 0) {
        if (!earlier_jobs_succeeded(request))
            return HOME_WRITE_EARLIER_FAILED;
        show_error("%s", request->messages->parent_dirs);
        return HOME_WRITE_FAILED;
    }
    bool exists = false;
    void *file = home_data_create(target, false, &exists);
    if (file == NULL && exists) {
        int policy = existing_target_policy(context, request, target);
        if (policy != HOME_WRITE_DONE)
            return policy;
        file = home_data_create(target, true, &exists);
    }
    if (file == NULL) {
        int error = errno;
        if (!earlier_jobs_succeeded(request))
            return HOME_WRITE_EARLIER_FAILED;
        show_errno_error("fopen", error, "Failed to extract %s: failed to open target file!\n", request->source.entry->name);
        if (request->source.failure != NULL)
            show_error(request->source.failure, name, request->source.failure_origin);
        return HOME_WRITE_DATA_FAILED;
    }
    bool requirement = request->purpose == HOME_WRITE_REQUIREMENT;
    if (requirement && requirement_mark(context, name, LEDGER_REQUIREMENT_PARTIAL) < 0) {
        CloseHandle((HANDLE)file);
        return HOME_WRITE_FAILED;
    }
    int result = member_data_write(request, file);
    if (result == HOME_WRITE_DONE && requirement && requirement_mark(context, name, LEDGER_REQUIREMENT_COMPLETE) < 0)
        return HOME_WRITE_FAILED;
    return result;
}

// Whether the data is a file of the pass's archive (not a link, nor a
// dependency, which are written by name on this thread).
static bool goes_through_pass(const HOME_WRITE_REQUEST *request)
{
    return request->pass != NULL && request->resolve == NULL && request->source.copy_from == NULL &&
           request->source.entry != NULL && request->source.entry->type_code != TOC_CODE_SYMLINK;
}

int home_write_entry(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request)
{
    const char *name = request->relative_path;
    if (!entry_path_is_safe(name) || home_ledger_reaches_link(context->home_ledger, name) ||
        home_name_is_second_spelling(context->application_home, name)) {
        if (!earlier_jobs_succeeded(request))
            return HOME_WRITE_EARLIER_FAILED;
        show_error(request->messages->refused, name);
        return HOME_WRITE_REFUSED;
    }
    char target[VDL_PATH_MAX];
    int length = snprintf(target, VDL_PATH_MAX, "%s%c%s", context->application_home, '\\', name);
    if (length < 0 || length >= VDL_PATH_MAX) {
        if (!earlier_jobs_succeeded(request))
            return HOME_WRITE_EARLIER_FAILED;
        show_error("%s", request->messages->path_too_long);
        return HOME_WRITE_FAILED;
    }
    if (goes_through_pass(request))
        return member_write(context, request, target);
    // Written by name: after every job before it, so that nothing is still
    // writing a file of the same name and messages keep their order.
    if (!earlier_jobs_succeeded(request))
        return HOME_WRITE_EARLIER_FAILED;
    int policy = existing_file_policy(context, request, target);
    if (policy != HOME_WRITE_DONE)
        return policy;
    if (parent_dirs_make(context, request->pass, name) < 0) {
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

int home_write_pass_open(HOME_WRITE_PASS *pass, const ARCHIVE *archive, bool with_workers)
{
    memset(pass, 0, sizeof(*pass));
    pass->archive_file = home_data_open_archive(archive);
    if (pass->archive_file == NULL)
        return -1;
    // Without workers, data is written on this thread.
    if (with_workers)
        pass->pool = home_pool_start(pass->archive_file, archive);
    if (pass->pool == NULL)
        home_data_workspace_init(&pass->workspace);
    return 0;
}

int home_write_pass_finish(HOME_WRITE_PASS *pass)
{
    int result = 0;
    if (pass->pool != NULL && pass->failed_entry == NULL && home_pool_settle(pass->pool, &pass->failed_entry) < 0)
        result = -1;
    home_pool_stop(&pass->pool);
    home_data_workspace_free(&pass->workspace);
    home_data_close_archive(&pass->archive_file);
    home_dirs_forget(pass);
    return result;
}
