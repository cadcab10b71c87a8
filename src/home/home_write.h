// The one way a file or symbolic link named by an archive gets into the
// application home (Windows build only). The extraction pass, dependency
// entries and the splash screen's requirement files all write through
// `home_write_entry`, each with its own messages.
#ifndef VDL_HOME_WRITE_H
#define VDL_HOME_WRITE_H

#include <stdint.h>

#include "archive/archive.h"
#include "home/home.h"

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

// True when a component of `relative_path` with a tilde is another spelling
// (an 8.3 short name, in any letter case) of an entry that exists in `home`
// under a different name: such a name is refused, so that one file never
// stands in the ledger and on disk under two names.
bool home_name_is_second_spelling(const char *home, const char *relative_path);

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

// Writing archive members' data into files of the home. The archive is
// opened once for a whole pass and read with positioned reads, so any thread
// can read from it; a member up to HOME_DATA_WHOLE_LIMIT bytes is read with
// one read and written with one write (inflated as a whole with libdeflate,
// about twice as fast as zlib: the runtime's DLLs, a few MiB each, are most of
// a one-file start's extraction), a larger one streams through bounded
// buffers (zlib), so memory stays flat for any entry size. Handles are
// Windows handles, kept as void * here.
#define HOME_DATA_WHOLE_LIMIT (8u << 20)
// Small members that follow one another in the archive are read together, up
// to this many bytes in one read: a read is a system call (under Wine a round
// trip to the server) that costs as much as copying tens of kilobytes.
#define HOME_DATA_BATCH_SPAN (1u << 20)
#define HOME_DATA_KEEP_LIMIT (2 * HOME_DATA_BATCH_SPAN + 1)

struct libdeflate_decompressor;

// Why writing a member's data failed, kept until the thread that owns the
// message boxes reports it (HOME_DATA_OK when it did not).
struct HOME_DATA_FAILURE {
    int kind;
    int code; // the inflate result, or errno
};
enum {
    HOME_DATA_OK = 0,
    HOME_DATA_MEMORY,       // errno
    HOME_DATA_READ,         // errno; a stored member
    HOME_DATA_SHORT_INPUT,  // compressed data cut short: no message of its own
    HOME_DATA_INFLATE_INIT, // inflate result
    HOME_DATA_INFLATE,      // inflate result
    HOME_DATA_WRITE,        // errno
    HOME_DATA_CLOSE,        // errno
};

// The archive file for positioned reads; null after a message.
void *home_data_open_archive(const ARCHIVE *archive);
void home_data_close_archive(void **archive_file);
// Creates the target file, failing when it exists: the handle, or null with
// `exists` telling whether that was the reason (errno set otherwise).
void *home_data_create(const char *target_path, bool overwrite, bool *exists);
// What one thread keeps from member to member: its decompressor (null when
// it could not be made: zlib alone then) and one buffer, grown to the largest
// batch it has held, so that a pass of thousands of files does not ask for
// fresh memory for each. A buffer grown past HOME_DATA_KEEP_LIMIT for one
// large member is given back after it, so that every thread does not keep
// one.
struct HOME_DATA_WORKSPACE {
    libdeflate_decompressor *decompressor;
    unsigned char *buffer;
    size_t buffer_size;
};
void home_data_workspace_init(HOME_DATA_WORKSPACE *workspace);
void home_data_workspace_free(HOME_DATA_WORKSPACE *workspace);
// Writes the member's data into `target` and closes it. 0, or -1 with
// `failure` filled in.
int home_data_write(void *archive_file, const ARCHIVE *archive, const TOC_ENTRY *entry, void *target,
                    HOME_DATA_WORKSPACE *workspace, HOME_DATA_FAILURE *failure);
// Members that lie one after another in the archive, written with one read
// of the bytes they span (see HOME_DATA_BATCH_SPAN); each target is closed.
// The number written, or the index of the first that failed with `failure`
// filled in.
size_t home_data_write_batch(void *archive_file, const ARCHIVE *archive, const TOC_ENTRY *const *entries,
                             void *const *targets, size_t count, HOME_DATA_WORKSPACE *workspace,
                             HOME_DATA_FAILURE *failure);
// Whether the member is read and inflated as a whole (not streamed).
bool home_data_fits_whole(const TOC_ENTRY *entry);
// The bytes the member takes in the archive.
uint32_t home_data_stored_size(const TOC_ENTRY *entry);
// Shows the messages of a failure, in the words of the single-entry extraction.
void home_data_failure_show(const HOME_DATA_FAILURE *failure, const TOC_ENTRY *entry);

// Worker threads that write members' data while the main thread walks the
// TOC. Jobs are taken in the order they are posted; after a failure, jobs
// not yet started are dropped, and the failure of the earliest job is the one
// reported. Memory in flight is bounded. Only the main thread posts, settles
// and shows messages.
struct HOME_POOL;
// Null when no thread could be started (the caller then writes itself).
// VDL_EXTRACT_THREADS (1 to 4) limits the threads, for tests and benchmarks.
HOME_POOL *home_pool_start(void *archive_file, const ARCHIVE *archive);
// Hands the member's data and the open target to the workers, which close
// it; members that follow one another in the archive are gathered into one
// job first. 0, or -1 when an earlier job failed (the target is closed;
// settle reports).
int home_pool_post(HOME_POOL *pool, const TOC_ENTRY *entry, void *target);
// Waits until every posted job has ended. 0, or -1 after showing the first
// failure's messages (once); `failed` then names its entry.
int home_pool_settle(HOME_POOL *pool, const TOC_ENTRY **failed);
void home_pool_stop(HOME_POOL **pool);

// What the writes of one pass share: the archive opened once, the worker
// pool (or none: data is written at once), and the directories made so far.
struct HOME_WRITE_PASS {
    void *archive_file;
    HOME_POOL *pool;
    HOME_DATA_WORKSPACE workspace; // for data written on this thread
    const TOC_ENTRY *failed_entry; // set once a job's failure ended the pass
    // Directories made (or found) so far, as written in entry names: a hash
    // set with open addressing, so that no file looks its parents up again.
    char **directories;
    size_t directory_slots;
    size_t directory_count;
};
// The pass's directory memory (home_dirs.cpp): a directory given by the first
// `length` bytes of a name. Forgetting one (out of memory) only costs a look-up.
bool home_dirs_known(const HOME_WRITE_PASS *pass, const char *name, size_t length);
void home_dirs_remember(HOME_WRITE_PASS *pass, const char *name, size_t length);
void home_dirs_forget(HOME_WRITE_PASS *pass);
// Opens the archive for the pass (with worker threads when asked): 0, or -1
// after a message.
int home_write_pass_open(HOME_WRITE_PASS *pass, const ARCHIVE *archive, bool with_workers);
// Waits for the jobs still running, ends the workers and closes the archive:
// 0, or -1 after the messages of the first failed job (`failed_entry`).
int home_write_pass_finish(HOME_WRITE_PASS *pass);

struct HOME_WRITE_REQUEST {
    const char *relative_path;
    HOME_WRITE_PASS *pass; // the member's data goes through the pass (files of the main archive)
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
    HOME_WRITE_EARLIER_FAILED = -4, // a job posted before failed; its messages are shown
};

// Name check, no write through a link, the existing-file policy, parent
// directories, link-target check, then the data. One of the results above.
int home_write_entry(LAUNCHER_CONTEXT *context, const HOME_WRITE_REQUEST *request);

#endif
