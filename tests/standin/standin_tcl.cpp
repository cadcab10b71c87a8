// Stand-in Tcl library: exports the functions a splash screen resolves, in
// the Tcl 8 or the Tcl 9 form, records what it is given in the trace file,
// and does just enough to run a splash thread: threads, mutexes, conditions,
// per-thread event queues, interpreters with commands and variables.
//
// Flavour (compile definitions):
//   STANDIN_TCL_MAJOR=8|9          version that Tcl_GetVersion reports, and
//                                  the width of the by-version size arguments
//   STANDIN_TCL_OMIT_<Function>    that function is not exported
//                                  (Tcl_GetVersion, TclZipfs_Mount)
//   STANDIN_TCL_UNTHREADED         Tcl_CreateThread fails
//
// Environment: VDL_STANDIN_TRACE as for the stand-in Python runtime; every
// record is "<pid> tcl <text>". VDL_STANDIN_TCL_FAIL=TclZipfs_Mount makes
// the mount fail.
//
// Scripts given to Tcl_EvalEx are lines of words: a word that names a created
// command calls it with the line's words; "destroy ." removes the Tk main
// window; "trace TEXT" records "script TEXT"; anything else is ignored.
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../src/splash/tcltk_api.h"
#include "standin_trace.h"

#if STANDIN_TCL_MAJOR >= 9
// The export signatures must have the width the caller uses: on 64-bit Windows these types are 64
// bits wide in the Tcl 9 form and 32 in the Tcl 8 form. SIZE_ARG is signed in both, so the length
// checks can test for negative values.
typedef Tcl_Size SIZE_ARG;
typedef size_t ALLOC_ARG;
typedef size_t STACK_ARG;
#else
typedef int SIZE_ARG;
typedef unsigned int ALLOC_ARG;
typedef int STACK_ARG;
#endif

#define EXPORT extern "C" __declspec(dllexport)

// One type serves strings and byte arrays, so the text may contain nulls. Nothing here deletes an
// object, which lets an interpreter hold its result by bare pointer.
struct Tcl_Obj {
    std::string text;
};

struct COMMAND {
    Tcl_ObjCmdProc *proc;
    void *client_data;
};

// tk_main_window is set through standin_tcl_set_main_window, cleared by the script line "destroy
// ." and counted by standin_tcl_main_windows.
struct Tcl_Interp {
    std::map<std::string, COMMAND> commands;
    std::map<std::string, std::string> variables;
    Tcl_Obj *result = nullptr;
    bool tk_main_window = false;
};

namespace {

void trace(const std::string &text)
{
    standin_trace_append("tcl " + text);
}

// Searches the value as plain text, so a list of names works with any separator. An unset
// variable, or a value longer than 255 characters, injects nothing.
[[maybe_unused]] bool failure_injected(const char *function)
{
    char value[256];
    DWORD length = GetEnvironmentVariableA("VDL_STANDIN_TCL_FAIL", value, sizeof(value));
    return length > 0 && length < sizeof(value) && strstr(value, function) != nullptr;
}

// One lock guards the stand-in's own tables.
CRITICAL_SECTION &table_lock()
{
    static CRITICAL_SECTION lock;
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    InitOnceExecuteOnce(
        &once,
        [](PINIT_ONCE, PVOID, PVOID *) -> BOOL {
            InitializeCriticalSection(&lock);
            return TRUE;
        },
        nullptr, nullptr);
    return lock;
}

struct QUEUE {
    std::deque<Tcl_Event *> events;
    HANDLE alert = NULL;
};
std::map<DWORD, QUEUE> &queues()
{
    static std::map<DWORD, QUEUE> table;
    return table;
}
std::vector<Tcl_Interp *> &interps()
{
    static std::vector<Tcl_Interp *> table;
    return table;
}

// The calling thread's queue, created on first use (lock held by the caller).
QUEUE &own_queue()
{
    QUEUE &queue = queues()[GetCurrentThreadId()];
    // The event is auto-reset: a signal set while the thread is not waiting is kept until its next
    // wait, so an alert between the queue check and the wait is not lost.
    if (queue.alert == NULL)
        queue.alert = CreateEventW(NULL, FALSE, FALSE, NULL);
    return queue;
}

std::vector<std::string> split_words(const std::string &line)
{
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

// `words` must not be empty. A name without a command is ignored with TCL_OK; otherwise the
// procedure gets all the words, its own name first, as new objects.
int call_command(Tcl_Interp *interp, const std::vector<std::string> &words)
{
    auto found = interp->commands.find(words[0]);
    if (found == interp->commands.end())
        return TCL_OK;
    std::vector<Tcl_Obj *> objects;
    for (const std::string &word : words)
        objects.push_back(new Tcl_Obj{word});
    return found->second.proc(found->second.client_data, interp, (int)objects.size(), objects.data());
}

// Goes on to the next line even after one fails. The result is that of the last line that went
// through call_command, so an unknown word after a failing command turns it back to TCL_OK.
int eval_text(Tcl_Interp *interp, const std::string &script)
{
    std::istringstream in(script);
    std::string line;
    int result = TCL_OK;
    while (std::getline(in, line)) {
        std::vector<std::string> words = split_words(line);
        if (words.empty())
            continue;
        if (words[0] == "trace") {
            trace("script " + line.substr(line.find("trace") + 6));
        } else if (words[0] == "destroy" && words.size() > 1 && words[1] == ".") {
            interp->tk_main_window = false;
        } else if (words[0] == "rename" && words.size() == 3) {
            // Drops namespace qualifiers: "::source" becomes "source". Without a colon rfind gives
            // npos, and npos + 1 is 0, so the whole word stays.
            std::string from = words[1].substr(words[1].rfind(':') + 1), to = words[2].substr(words[2].rfind(':') + 1);
            interp->commands[to] = interp->commands[from];
            interp->commands.erase(from);
        } else {
            result = call_command(interp, words);
        }
    }
    return result;
}

} // namespace

#ifndef STANDIN_TCL_OMIT_Tcl_GetVersion
EXPORT void Tcl_GetVersion(int *major, int *minor, int *patch_level, int *type)
{
    trace("Tcl_GetVersion");
    if (major != nullptr)
        *major = STANDIN_TCL_MAJOR;
    if (minor != nullptr)
        *minor = 0;
    if (patch_level != nullptr)
        *patch_level = 0;
    if (type != nullptr)
        *type = 2;
}
#endif

EXPORT void Tcl_FindExecutable(const char *argv0)
{
    trace(std::string("Tcl_FindExecutable ") + (argv0 != nullptr ? argv0 : "<null>"));
}

EXPORT int Tcl_CreateThread(Tcl_ThreadId *id, Tcl_ThreadCreateProc *proc, void *client_data, STACK_ARG stack_size,
                            int flags)
{
    trace("Tcl_CreateThread stack=" + std::to_string((long long)stack_size) + " flags=" + std::to_string(flags));
#ifdef STANDIN_TCL_UNTHREADED
    (void)id;
    (void)proc;
    (void)client_data;
    return TCL_ERROR;
#else
    DWORD thread_id = 0;
    // The requested stack size and flags are recorded but not applied. The new thread can already
    // run before *id is written.
    HANDLE thread = CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)(void *)proc, client_data, 0, &thread_id);
    if (thread == NULL)
        return TCL_ERROR;
    // Closing the handle does not end the thread. From here on it is known by its id alone, the
    // number that Tcl_GetCurrentThread returns and queues() uses as its key.
    CloseHandle(thread);
    *id = (Tcl_ThreadId)(uintptr_t)thread_id;
    return TCL_OK;
#endif
}

EXPORT Tcl_ThreadId Tcl_GetCurrentThread(void)
{
    return (Tcl_ThreadId)(uintptr_t)GetCurrentThreadId();
}

// Does not wait: no thread handle is kept, and the caller gets TCL_ERROR in every case.
EXPORT int Tcl_JoinThread(Tcl_ThreadId, int *)
{
    trace("Tcl_JoinThread");
    return TCL_ERROR;
}

// Mutexes and conditions are created on first use from a null handle.
EXPORT void Tcl_MutexLock(Tcl_Mutex *mutex)
{
    EnterCriticalSection(&table_lock());
    if (*mutex == nullptr) {
        CRITICAL_SECTION *section = new CRITICAL_SECTION;
        InitializeCriticalSection(section);
        *mutex = (Tcl_Mutex)section;
    }
    // Released before waiting for the mutex itself; otherwise the mutex's holder could block on
    // the table lock while this thread keeps it.
    LeaveCriticalSection(&table_lock());
    EnterCriticalSection((CRITICAL_SECTION *)*mutex);
}

EXPORT void Tcl_MutexUnlock(Tcl_Mutex *mutex)
{
    LeaveCriticalSection((CRITICAL_SECTION *)*mutex);
}

// No thread may hold or wait for the mutex now. The handle goes back to null, so a later lock
// creates a new one; a mutex that was never locked is accepted.
EXPORT void Tcl_MutexFinalize(Tcl_Mutex *mutex)
{
    trace("Tcl_MutexFinalize");
    if (*mutex != nullptr) {
        DeleteCriticalSection((CRITICAL_SECTION *)*mutex);
        delete (CRITICAL_SECTION *)*mutex;
        *mutex = nullptr;
    }
}

static CONDITION_VARIABLE *condition_of(Tcl_Condition *condition)
{
    EnterCriticalSection(&table_lock());
    if (*condition == nullptr) {
        CONDITION_VARIABLE *variable = new CONDITION_VARIABLE;
        InitializeConditionVariable(variable);
        *condition = (Tcl_Condition)variable;
    }
    LeaveCriticalSection(&table_lock());
    return (CONDITION_VARIABLE *)*condition;
}

// The caller must hold the mutex; it is released during the sleep and held again on return. The
// time limit is ignored, and a wake-up can come without a notify, so the caller has to test its
// condition again.
EXPORT void Tcl_ConditionWait(Tcl_Condition *condition, Tcl_Mutex *mutex, const Tcl_Time *)
{
    SleepConditionVariableCS(condition_of(condition), (CRITICAL_SECTION *)*mutex, INFINITE);
}

// Wakes every waiter. A notification with nobody waiting is not remembered.
EXPORT void Tcl_ConditionNotify(Tcl_Condition *condition)
{
    WakeAllConditionVariable(condition_of(condition));
}

EXPORT void Tcl_ConditionFinalize(Tcl_Condition *condition)
{
    trace("Tcl_ConditionFinalize");
    delete (CONDITION_VARIABLE *)*condition;
    *condition = nullptr;
}

// Plain malloc, matching the free calls in the event functions: an event given to
// Tcl_ThreadQueueEvent has to come from this heap.
EXPORT void *Tcl_Alloc(ALLOC_ARG size)
{
    trace("Tcl_Alloc size=" + std::to_string((unsigned long long)size));
    return malloc(size);
}

EXPORT void Tcl_Free(void *pointer)
{
    free(pointer);
}

// Events for a thread that has no queue (ended or never seen) are freed.
EXPORT void Tcl_ThreadQueueEvent(Tcl_ThreadId id, Tcl_Event *event, int position)
{
    EnterCriticalSection(&table_lock());
    auto found = queues().find((DWORD)(uintptr_t)id);
    if (found == queues().end()) {
        LeaveCriticalSection(&table_lock());
        trace("event discarded");
        free(event);
        return;
    }
    // Any position other than the tail puts the event in front. Queueing does not wake the target;
    // that takes Tcl_ThreadAlert.
    if (position == TCL_QUEUE_TAIL)
        found->second.events.push_back(event);
    else
        found->second.events.push_front(event);
    LeaveCriticalSection(&table_lock());
}

EXPORT void Tcl_ThreadAlert(Tcl_ThreadId id)
{
    EnterCriticalSection(&table_lock());
    auto found = queues().find((DWORD)(uintptr_t)id);
    if (found != queues().end())
        SetEvent(found->second.alert);
    LeaveCriticalSection(&table_lock());
}

// Runs one event of the calling thread and returns 1. With an empty queue it blocks whatever the
// flags say, since they are only passed on to the event's procedure.
EXPORT int Tcl_DoOneEvent(int flags)
{
    for (;;) {
        EnterCriticalSection(&table_lock());
        QUEUE &queue = own_queue();
        HANDLE alert = queue.alert;
        if (!queue.events.empty()) {
            Tcl_Event *event = queue.events.front();
            queue.events.pop_front();
            // The procedure runs without the lock, so other threads can queue events meanwhile.
            LeaveCriticalSection(&table_lock());
            if (event->proc(event, flags) != 0)
                free(event);
            return 1;
        }
        LeaveCriticalSection(&table_lock());
        // A wake-up only leads to another look at the queue, because the alert may belong to an
        // event that was already taken.
        WaitForSingleObject(alert, INFINITE);
    }
}

EXPORT Tcl_Interp *Tcl_CreateInterp(void)
{
    trace("Tcl_CreateInterp");
    Tcl_Interp *interp = new Tcl_Interp;
    interp->commands["source"] = COMMAND{nullptr, nullptr};
    EnterCriticalSection(&table_lock());
    // Gives this thread its queue now, so that events sent to it from here on are kept instead of
    // discarded.
    own_queue();
    interps().push_back(interp);
    LeaveCriticalSection(&table_lock());
    return interp;
}

EXPORT void Tcl_DeleteInterp(Tcl_Interp *interp)
{
    trace("Tcl_DeleteInterp");
    // Taken out of the table before the delete, so that standin_tcl_main_windows cannot meet a
    // dead interpreter.
    EnterCriticalSection(&table_lock());
    for (auto it = interps().begin(); it != interps().end(); ++it)
        if (*it == interp) {
            interps().erase(it);
            break;
        }
    LeaveCriticalSection(&table_lock());
    delete interp;
}

EXPORT void Tcl_FinalizeThread(void)
{
    trace("Tcl_FinalizeThread");
    EnterCriticalSection(&table_lock());
    auto found = queues().find(GetCurrentThreadId());
    if (found != queues().end()) {
        // Pending events are freed without running their procedures. With the entry gone, later
        // events for this thread are discarded.
        for (Tcl_Event *event : found->second.events)
            free(event);
        CloseHandle(found->second.alert);
        queues().erase(found);
    }
    LeaveCriticalSection(&table_lock());
}

EXPORT void Tcl_Finalize(void)
{
    trace("Tcl_Finalize");
}

EXPORT Tcl_Command Tcl_CreateObjCommand(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *proc,
                                        void *client_data, Tcl_CmdDeleteProc *)
{
    trace(std::string("Tcl_CreateObjCommand ") + name);
    interp->commands[name] = COMMAND{proc, client_data};
    // The token is the address of the map entry, which stays valid while other commands come and
    // go, until this one is renamed or the interpreter is deleted.
    return (Tcl_Command)&interp->commands[name];
}

EXPORT int Tcl_Init(Tcl_Interp *interp)
{
    trace("Tcl_Init");
    // Calls a created command named tclInit if there is one; otherwise call_command returns
    // TCL_OK.
    return call_command(interp, {"tclInit"});
}

// Array elements live in the same map as plain variables: "a" and "b" give the key "a(b)".
static std::string variable_name(const char *name1, const char *name2)
{
    return name2 == nullptr ? std::string(name1) : std::string(name1) + "(" + name2 + ")";
}

EXPORT const char *Tcl_GetVar2(Tcl_Interp *interp, const char *name1, const char *name2, int)
{
    auto found = interp->variables.find(variable_name(name1, name2));
    // The pointer leads into the stored value and lasts until the variable is changed or unset.
    return found == interp->variables.end() ? nullptr : found->second.c_str();
}

EXPORT const char *Tcl_SetVar2(Tcl_Interp *interp, const char *name1, const char *name2, const char *value,
                               int flags)
{
    std::string name = variable_name(name1, name2);
    trace("Tcl_SetVar2 " + name + "=" + value + " flags=" + std::to_string(flags));
    std::string &stored = interp->variables[name];
    // Appending puts a blank between values but not before the first: "a", then "b", gives "a b".
    if (flags & TCL_APPEND_VALUE)
        stored += (stored.empty() ? "" : " ") + std::string(value);
    else
        stored = value;
    return stored.c_str();
}

EXPORT int Tcl_UnsetVar2(Tcl_Interp *interp, const char *name1, const char *name2, int flags)
{
    trace("Tcl_UnsetVar2 " + variable_name(name1, name2) + " flags=" + std::to_string(flags));
    return interp->variables.erase(variable_name(name1, name2)) > 0 ? TCL_OK : TCL_ERROR;
}

EXPORT Tcl_Obj *Tcl_SetVar2Ex(Tcl_Interp *interp, const char *name1, const char *name2, Tcl_Obj *value, int flags)
{
    trace("Tcl_SetVar2Ex " + variable_name(name1, name2) + " bytes=" + std::to_string(value->text.size()) +
          " flags=" + std::to_string(flags));
    interp->variables[variable_name(name1, name2)] = value->text;
    return value;
}

EXPORT char *Tcl_GetString(Tcl_Obj *object)
{
    return &object->text[0];
}

EXPORT Tcl_Obj *Tcl_NewStringObj(const char *bytes, SIZE_ARG length)
{
    trace("Tcl_NewStringObj length=" + std::to_string((long long)length));
    return new Tcl_Obj{length < 0 ? std::string(bytes) : std::string(bytes, (size_t)length)};
}

EXPORT Tcl_Obj *Tcl_NewByteArrayObj(const unsigned char *bytes, SIZE_ARG length)
{
    trace("Tcl_NewByteArrayObj length=" + std::to_string((long long)length));
    // In the Tcl 9 form the upper limit also catches a length with stray high bits; in the Tcl 8
    // form only a negative one can fail. The marker text shows in the trace: Tcl_SetVar2Ex then
    // records bytes=12.
    if (length < 0 || length > (SIZE_ARG)0x7FFFFFFF)
        return new Tcl_Obj{"<bad length>"};
    return new Tcl_Obj{std::string((const char *)bytes, (size_t)length)};
}

EXPORT Tcl_Obj *Tcl_GetObjResult(Tcl_Interp *interp)
{
    // Null until Tcl_SetObjResult has stored one.
    return interp->result;
}

EXPORT void Tcl_SetObjResult(Tcl_Interp *interp, Tcl_Obj *result)
{
    trace("Tcl_SetObjResult " + result->text);
    interp->result = result;
}

EXPORT int Tcl_EvalFile(Tcl_Interp *, const char *file_name)
{
    trace(std::string("Tcl_EvalFile ") + file_name);
    return TCL_OK;
}

EXPORT int Tcl_EvalEx(Tcl_Interp *interp, const char *script, SIZE_ARG length, int flags)
{
    trace("Tcl_EvalEx length=" + std::to_string((long long)length) + " flags=" + std::to_string(flags));
    // Only -1 stands for a null-terminated script; other negative lengths fail, unlike in
    // Tcl_NewStringObj.
    if (length < -1 || length > (SIZE_ARG)0x7FFFFFFF)
        return TCL_ERROR;
    return eval_text(interp, length == -1 ? std::string(script) : std::string(script, (size_t)length));
}

EXPORT int Tcl_EvalObjv(Tcl_Interp *interp, SIZE_ARG objc, Tcl_Obj *const objv[], int flags)
{
    std::string words;
    // The cap of 16 bounds the reading even when objc is very large. The words are recorded, not
    // run.
    for (SIZE_ARG i = 0; i >= 0 && i < objc && i < 16; i++)
        words += " " + objv[i]->text;
    trace("Tcl_EvalObjv objc=" + std::to_string((long long)objc) + " flags=" + std::to_string(flags) + words);
    (void)interp;
    return TCL_OK;
}

#ifndef STANDIN_TCL_OMIT_TclZipfs_Mount
EXPORT int TclZipfs_Mount(Tcl_Interp *, const char *library_file, const char *mount_point, const char *password)
{
    trace(std::string("TclZipfs_Mount file=") + library_file + " mount=" + mount_point +
          " password=" + (password == nullptr ? "<null>" : password));
    return failure_injected("TclZipfs_Mount") ? TCL_ERROR : TCL_OK;
}
#endif

// For the stand-in Tk library, which finds these by name in the loaded modules.
EXPORT int standin_tcl_eval(Tcl_Interp *interp, const char *script)
{
    return eval_text(interp, script);
}

EXPORT void standin_tcl_set_main_window(Tcl_Interp *interp)
{
    interp->tk_main_window = true;
}

EXPORT int standin_tcl_main_windows(void)
{
    // The lock keeps interpreters from being added or deleted by other threads during the count.
    EnterCriticalSection(&table_lock());
    int count = 0;
    for (Tcl_Interp *interp : interps())
        count += interp->tk_main_window ? 1 : 0;
    LeaveCriticalSection(&table_lock());
    return count;
}
