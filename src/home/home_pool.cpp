// Worker threads of the extraction pass: they read, inflate and write the
// members whose target files the main thread has created, while the main
// thread goes on walking the TOC. One thread per core, at most four. Small
// members that follow one another in the archive go out together as one job,
// read with one read; jobs wait in a bounded queue, memory in flight is
// bounded; the earliest failing member in posting order (TOC order) is the
// one reported, by the main thread.
#include <windows.h>
#include <process.h>
#include <stdlib.h>
#include <string.h>

#include "home/home_write.h"
#include "launcher/messages.h"

#define POOL_MAX_THREADS 4
// Members a job may hold: small files that follow one another in the archive
// go to one worker together, read with one read (HOME_DATA_BATCH_SPAN).
#define POOL_BATCH_FILES 32
// Jobs waiting: enough to keep four workers busy, while the files held open
// ahead of the workers stay at a few hundred.
#define POOL_QUEUE_LENGTH 8
// Gap allowed between two members of a batch (read and not used).
#define POOL_BATCH_GAP (16u * 1024u)
// Buffer bytes of the jobs queued or running: with members of at most
// HOME_DATA_WHOLE_LIMIT, read and inflated in one buffer, this keeps the
// pass's working set flat (a job larger than this runs alone) while two of
// the runtime's large DLLs still inflate side by side.
#define POOL_BYTES_IN_FLIGHT (16u << 20)
// What a streamed member holds (two chunks, see home_data.cpp).
#define POOL_STREAM_COST (512u * 1024u)

struct HOME_JOB {
    const TOC_ENTRY *entries[POOL_BATCH_FILES];
    HANDLE targets[POOL_BATCH_FILES];
    size_t count;
    uint64_t sequence; // of the first member; the others follow it
    size_t cost;
    uint64_t end; // where the last member's bytes end in the archive
};

struct HOME_POOL {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE job_posted;
    CONDITION_VARIABLE job_ended;
    HOME_JOB queue[POOL_QUEUE_LENGTH];
    size_t head;
    size_t queued;
    size_t running;
    size_t bytes_in_flight;
    uint64_t next_sequence;
    bool stopping;
    // The earliest failure so far.
    bool failed;
    bool reported;
    uint64_t failed_sequence;
    const TOC_ENTRY *failed_entry;
    HOME_DATA_FAILURE failure;
    // The batch the main thread is filling (touched by no other thread).
    HOME_JOB pending;

    HANDLE archive_file;
    const ARCHIVE *archive;
    HANDLE threads[POOL_MAX_THREADS];
    int thread_count;
};

static size_t job_cost(const TOC_ENTRY *entry)
{
    if (!home_data_fits_whole(entry))
        return POOL_STREAM_COST;
    return (size_t)entry->data_length + (entry->compressed == 1 ? entry->stored_length : 0) + 1;
}

static void job_close_targets(HOME_JOB *job)
{
    for (size_t i = 0; i < job->count; i++)
        CloseHandle(job->targets[i]);
    job->count = 0;
}

// Threads to start: VDL_EXTRACT_THREADS when set (a switch for tests and
// benchmarks), else one per core; 1 to POOL_MAX_THREADS.
static int pool_thread_count(void)
{
    int count = 0;
    char *setting = env_get("VDL_EXTRACT_THREADS");
    if (setting != NULL) {
        count = atoi(setting);
        free(setting);
    }
    if (count <= 0) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        count = (int)system.dwNumberOfProcessors;
    }
    if (count < 1)
        count = 1;
    return count > POOL_MAX_THREADS ? POOL_MAX_THREADS : count;
}

// Takes the next job to run, dropping those posted after a failure; false
// when the pool stops.
static bool job_take(HOME_POOL *pool, HOME_JOB *job)
{
    EnterCriticalSection(&pool->lock);
    for (;;) {
        while (pool->queued == 0 && !pool->stopping)
            SleepConditionVariableCS(&pool->job_posted, &pool->lock, INFINITE);
        if (pool->queued == 0) {
            LeaveCriticalSection(&pool->lock);
            return false;
        }
        *job = pool->queue[pool->head];
        pool->head = (pool->head + 1) % POOL_QUEUE_LENGTH;
        pool->queued--;
        if (!pool->failed)
            break;
        // Posted after the job that failed: its targets go with the home.
        job_close_targets(job);
        pool->bytes_in_flight -= job->cost;
        WakeAllConditionVariable(&pool->job_ended);
    }
    pool->running++;
    LeaveCriticalSection(&pool->lock);
    return true;
}

// `written` members of the job succeeded; the next one, if any, failed.
static void job_end(HOME_POOL *pool, const HOME_JOB *job, size_t written, const HOME_DATA_FAILURE *failure)
{
    EnterCriticalSection(&pool->lock);
    pool->running--;
    pool->bytes_in_flight -= job->cost;
    uint64_t sequence = job->sequence + written;
    if (written < job->count && (!pool->failed || sequence < pool->failed_sequence)) {
        pool->failed = true;
        pool->failed_sequence = sequence;
        pool->failed_entry = job->entries[written];
        pool->failure = *failure;
    }
    WakeAllConditionVariable(&pool->job_ended);
    LeaveCriticalSection(&pool->lock);
}

static unsigned __stdcall pool_worker(void *argument)
{
    HOME_POOL *pool = (HOME_POOL *)argument;
    HOME_DATA_WORKSPACE workspace;
    home_data_workspace_init(&workspace);
    HOME_JOB job;
    while (job_take(pool, &job)) {
        HOME_DATA_FAILURE failure;
        size_t written = home_data_write_batch(pool->archive_file, pool->archive, job.entries,
                                               (void *const *)job.targets, job.count, &workspace, &failure);
        job_end(pool, &job, written, &failure);
    }
    home_data_workspace_free(&workspace);
    return 0;
}

HOME_POOL *home_pool_start(void *archive_file, const ARCHIVE *archive)
{
    HOME_POOL *pool = (HOME_POOL *)calloc(1, sizeof(HOME_POOL));
    if (pool == NULL)
        return NULL;
    InitializeCriticalSection(&pool->lock);
    InitializeConditionVariable(&pool->job_posted);
    InitializeConditionVariable(&pool->job_ended);
    pool->archive_file = (HANDLE)archive_file;
    pool->archive = archive;
    int wanted = pool_thread_count();
    for (int i = 0; i < wanted; i++) {
        uintptr_t thread = _beginthreadex(NULL, 0, pool_worker, pool, 0, NULL);
        if (thread == 0)
            break;
        pool->threads[pool->thread_count++] = (HANDLE)thread;
    }
    if (pool->thread_count == 0) {
        DeleteCriticalSection(&pool->lock);
        free(pool);
        return NULL;
    }
    return pool;
}

// Queues the batch being filled (when it holds anything), waiting for room;
// after a failure its targets are closed instead.
static void pending_flush(HOME_POOL *pool)
{
    HOME_JOB *job = &pool->pending;
    if (job->count == 0)
        return;
    EnterCriticalSection(&pool->lock);
    while (!pool->failed && (pool->queued == POOL_QUEUE_LENGTH ||
                             (pool->bytes_in_flight > 0 && pool->bytes_in_flight + job->cost > POOL_BYTES_IN_FLIGHT)))
        SleepConditionVariableCS(&pool->job_ended, &pool->lock, INFINITE);
    if (pool->failed) {
        LeaveCriticalSection(&pool->lock);
        job_close_targets(job);
        return;
    }
    job->sequence = pool->next_sequence;
    pool->next_sequence += job->count;
    pool->queue[(pool->head + pool->queued) % POOL_QUEUE_LENGTH] = *job;
    pool->queued++;
    pool->bytes_in_flight += job->cost;
    WakeConditionVariable(&pool->job_posted);
    LeaveCriticalSection(&pool->lock);
    job->count = 0;
}

// Whether the member can join the batch being filled: read whole, starting
// at or just after the end of the one before, and the read stays bounded.
static bool pending_takes(const HOME_POOL *pool, const TOC_ENTRY *entry)
{
    const HOME_JOB *job = &pool->pending;
    if (job->count == 0)
        return true;
    if (job->count == POOL_BATCH_FILES || !home_data_fits_whole(entry) || !home_data_fits_whole(job->entries[0]))
        return false;
    uint64_t start = pool->archive->start_offset + job->entries[0]->data_offset;
    uint64_t position = pool->archive->start_offset + entry->data_offset;
    uint64_t end = position + home_data_stored_size(entry);
    return position >= job->end && position - job->end <= POOL_BATCH_GAP && end - start <= HOME_DATA_BATCH_SPAN;
}

int home_pool_post(HOME_POOL *pool, const TOC_ENTRY *entry, void *target)
{
    EnterCriticalSection(&pool->lock);
    bool failed = pool->failed;
    LeaveCriticalSection(&pool->lock);
    if (failed) {
        CloseHandle((HANDLE)target);
        return -1;
    }
    if (!pending_takes(pool, entry))
        pending_flush(pool);
    HOME_JOB *job = &pool->pending;
    if (job->count == 0)
        job->cost = 0;
    job->entries[job->count] = entry;
    job->targets[job->count] = (HANDLE)target;
    job->count++;
    job->cost += job_cost(entry);
    job->end = pool->archive->start_offset + entry->data_offset + home_data_stored_size(entry);
    return 0;
}

int home_pool_settle(HOME_POOL *pool, const TOC_ENTRY **failed)
{
    pending_flush(pool);
    EnterCriticalSection(&pool->lock);
    while (pool->queued > 0 || pool->running > 0)
        SleepConditionVariableCS(&pool->job_ended, &pool->lock, INFINITE);
    bool show = pool->failed && !pool->reported;
    pool->reported = pool->failed;
    LeaveCriticalSection(&pool->lock);
    if (!pool->failed)
        return 0;
    if (show)
        home_data_failure_show(&pool->failure, pool->failed_entry);
    if (failed != NULL)
        *failed = pool->failed_entry;
    return -1;
}

void home_pool_stop(HOME_POOL **pool)
{
    HOME_POOL *stopping = *pool;
    if (stopping == NULL)
        return;
    pending_flush(stopping);
    EnterCriticalSection(&stopping->lock);
    stopping->stopping = true;
    WakeAllConditionVariable(&stopping->job_posted);
    LeaveCriticalSection(&stopping->lock);
    // Queued jobs are still done (or dropped after a failure) before the
    // workers end: every target handle is closed once this returns.
    WaitForMultipleObjects((DWORD)stopping->thread_count, stopping->threads, TRUE, INFINITE);
    for (int i = 0; i < stopping->thread_count; i++)
        CloseHandle(stopping->threads[i]);
    DeleteCriticalSection(&stopping->lock);
    free(stopping);
    *pool = NULL;
}
