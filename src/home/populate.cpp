// The one-file extraction pass: every file, symbolic link and dependency entry
// of the archive is written below the freshly created application home.
#include <stdio.h>
#include <string.h>

#include "archive/archive_internal.h"
#include "home/home_write.h"
#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "splash/splash.h"

static const HOME_WRITE_MESSAGES POPULATE_MESSAGES = {
    "Refusing to extract %s: the name is not a relative path inside the application home!\n",
    "Extraction path length exceeds maximum path length!\n",
    "File already exists but should not: %s\n",
    "Failed to create parent directory structure.\n",
};

// The pass ended on a job posted earlier: its own messages are shown, this
// one names its entry.
static int earlier_failure_report(const HOME_WRITE_PASS *pass)
{
    show_error("Failed to extract entry: %s.\n", pass->failed_entry->name);
    return -1;
}

// Handles one extractable entry: 0, or -1 when the pass must end.
static int populate_entry(LAUNCHER_CONTEXT *context, HOME_WRITE_PASS *pass, DEPENDENCY_LOOKUP *dependency,
                          const TOC_ENTRY *entry)
{
    HOME_WRITE_REQUEST request;
    memset(&request, 0, sizeof(request));
    request.relative_path = entry->name;
    request.pass = pass;
    request.purpose = HOME_WRITE_ENTRY;
    request.messages = &POPULATE_MESSAGES;
    request.source.archive = context->archive;
    request.source.entry = entry;
    if (entry->type_code == TOC_CODE_DEPENDENCY) {
        if (dependency_reference_split(dependency->archive_name, dependency->relative_path, entry->name) < 0) {
            // Entries before this one come first.
            if (pass->pool != NULL && home_pool_settle(pass->pool, &pass->failed_entry) < 0)
                return earlier_failure_report(pass);
            return -1;
        }
        request.relative_path = dependency->relative_path;
        request.source.entry = NULL;
        request.resolve = dependency_resolve;
        request.resolve_state = dependency;
    }
    if (context->splash != NULL)
        splash_update_text(context->splash, request.relative_path);
    int result = home_write_entry(context, &request);
    if (result == HOME_WRITE_EARLIER_FAILED)
        return earlier_failure_report(pass);
    if (result == HOME_WRITE_DATA_FAILED || result == HOME_WRITE_REFUSED)
        show_error("Failed to extract entry: %s.\n", entry->name);
    return result < 0 ? -1 : 0;
}

int populate_home(LAUNCHER_CONTEXT *context, POPULATE_TAIL tail)
{
    ARCHIVE_POOL pool;
    memset(&pool, 0, sizeof(pool));
    // Three path buffers: kept off the stack. The splash screen copies the
    // status text, so they need not outlive an entry.
    static DEPENDENCY_LOOKUP dependency;
    memset(&dependency, 0, sizeof(dependency));
    dependency.context = context;
    dependency.pool = &pool;
    const ARCHIVE *archive = context->archive;
    // The archive is opened once for the pass; worker threads write the
    // files' data while this thread walks the TOC and shows every message.
    HOME_WRITE_PASS pass;
    if (home_write_pass_open(&pass, archive, true) < 0)
        return -1;
    int result = 0;
    size_t members = 0;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (!toc_code_is_extractable(entry->type_code))
            continue;
        if (populate_entry(context, &pass, &dependency, entry) < 0) {
            result = -1;
            break;
        }
        members++;
    }
    if (result == 0 && tail != NULL)
        tail(context);
    if (home_write_pass_finish(&pass) < 0 && result == 0)
        result = earlier_failure_report(&pass);
    archive_pool_close(&pool);
    if (result == 0)
        trace_step_count("members written", members);
    return result;
}
