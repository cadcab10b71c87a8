// The one way a file or symbolic link named by an archive gets into the
// application home (Windows build only). The extraction pass, dependency
// entries and the splash screen's requirement files all write through
// `home_write_entry`, each with its own messages.
#ifndef VDL_HOME_WRITE_H
#define VDL_HOME_WRITE_H

#include <stdint.h>

#include "archive/archive.h"

struct LAUNCHER_CONTEXT;

// What the home holds so far that a later write must respect: the symbolic
// links made in this pass, and the requirement files with whether each was
// written in full. Names are compared as Windows compares file names.
struct HOME_LEDGER;
// Flags of a name. A link stays a link; a requirement is partial or complete.
enum {
    LEDGER_NONE = 0,
    LEDGER_LINK = 1,
    LEDGER_REQUIREMENT_PARTIAL = 2,
    LEDGER_REQUIREMENT_COMPLETE = 4,
};
// Adds LEDGER_LINK, or sets the requirement state; the ledger is made on first
// use. 0, or -1 when memory runs out.
int home_ledger_record(HOME_LEDGER **ledger, const char *relative_path, int state);
// The flags recorded for exactly this name, or LEDGER_NONE.
int home_ledger_state(const HOME_LEDGER *ledger, const char *relative_path);
// True when the name equals or lies below a recorded link.
bool home_ledger_reaches_link(const HOME_LEDGER *ledger, const char *relative_path);
void home_ledger_free(HOME_LEDGER **ledger);

// The caller's own words for the steps that can fail.
struct HOME_WRITE_MESSAGES {
    const char *refused;        // the relative path
    const char *path_too_long;  // no argument
    const char *already_exists; // the target path
    const char *parent_dirs;    // no argument
};

// Where an entry's data comes from: an archive member, or a file on disk.
// On failure of the write, `failure` is shown with `relative_path` and
// `failure_origin` when set.
struct HOME_WRITE_SOURCE {
    const ARCHIVE *archive;
    const TOC_ENTRY *entry;
    const char *copy_from;
    const char *failure;
    const char *failure_origin;
};

// Settles the source once the target is ready: 0, or -1 after a message.
typedef int (*HOME_WRITE_RESOLVE)(void *state, const char *relative_path, HOME_WRITE_SOURCE *source);

enum {
    HOME_WRITE_ENTRY = 0,       // an entry of the extraction pass
    HOME_WRITE_REQUIREMENT = 1, // a file Tcl/Tk need before the pass
};

struct HOME_WRITE_REQUEST {
    const char *relative_path;
    int purpose;
    const HOME_WRITE_MESSAGES *messages;
    HOME_WRITE_SOURCE source;   // set by the caller, or
    HOME_WRITE_RESOLVE resolve; // settled by this once the target is ready
    void *resolve_state;
};

enum {
    HOME_WRITE_DONE = 0,
    HOME_WRITE_SKIPPED = 1,         // a requirement already written in full
    HOME_WRITE_FAILED = -1,         // a step before the data, after its message
    HOME_WRITE_DATA_FAILED = -2,    // resolving or writing the data, after messages
    HOME_WRITE_REFUSED = -3,        // the name or the link target, after the message
};

// Name check, no write through a link, the existing-file policy, parent
// directories, link-target check, then the data. One of the results above.
int home_write_entry(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request);

#endif
