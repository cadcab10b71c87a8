// What the launcher uses of Tcl and Tk: the few types it shares with them and
// the signatures of the functions it resolves at run time. Nothing of Tcl or
// Tk is linked in; both libraries come from the application's archive.
//
// Six functions changed the width of a size or count argument between Tcl 8
// (32-bit int, unsigned for Tcl_Alloc) and Tcl 9 (64-bit Tcl_Size or size_t):
// both forms are declared, and every call goes through the form that matches
// the loaded library.
#ifndef VDL_SPLASH_TCLTK_API_H
#define VDL_SPLASH_TCLTK_API_H

#include <stddef.h>
#include <stdint.h>

struct Tcl_Interp;
struct Tcl_Obj;
struct Tcl_Time;
typedef struct Tcl_Mutex_ *Tcl_Mutex;
typedef struct Tcl_Condition_ *Tcl_Condition;
typedef struct Tcl_ThreadId_ *Tcl_ThreadId;
typedef struct Tcl_Command_ *Tcl_Command;
typedef ptrdiff_t Tcl_Size; // Tcl 9

struct Tcl_Event;
typedef int(Tcl_EventProc)(Tcl_Event *event, int flags);
struct Tcl_Event {
    Tcl_EventProc *proc;
    Tcl_Event *nextPtr; // filled by Tcl when the event is queued
};

#ifdef _WIN32
#define TCL_THREAD_CALL __stdcall
#else
#define TCL_THREAD_CALL
#endif
typedef unsigned(TCL_THREAD_CALL Tcl_ThreadCreateProc)(void *client_data);
// Command procedures take an int count in Tcl 8 and Tcl 9 alike.
typedef int(Tcl_ObjCmdProc)(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
typedef void(Tcl_CmdDeleteProc)(void *client_data);

#define TCL_OK 0
#define TCL_ERROR 1
#define TCL_GLOBAL_ONLY 1
#define TCL_APPEND_VALUE 4
#define TCL_LIST_ELEMENT 8
#define TCL_QUEUE_TAIL 0
#define TCL_THREAD_NOFLAGS 0
#define TCL_THREAD_STACK_DEFAULT 0

// Functions of both major versions.
typedef void (*Tcl_GetVersion_t)(int *major, int *minor, int *patch_level, int *type);
typedef int (*Tcl_Init_t)(Tcl_Interp *interp);
typedef Tcl_Interp *(*Tcl_CreateInterp_t)(void);
typedef void (*Tcl_FindExecutable_t)(const char *argv0);
typedef int (*Tcl_DoOneEvent_t)(int flags);
typedef void (*Tcl_Finalize_t)(void);
typedef void (*Tcl_FinalizeThread_t)(void);
typedef void (*Tcl_DeleteInterp_t)(Tcl_Interp *interp);
typedef Tcl_ThreadId (*Tcl_GetCurrentThread_t)(void);
typedef int (*Tcl_JoinThread_t)(Tcl_ThreadId id, int *result);
typedef void (*Tcl_MutexLock_t)(Tcl_Mutex *mutex);
typedef void (*Tcl_MutexUnlock_t)(Tcl_Mutex *mutex);
typedef void (*Tcl_MutexFinalize_t)(Tcl_Mutex *mutex);
typedef void (*Tcl_ConditionFinalize_t)(Tcl_Condition *condition);
typedef void (*Tcl_ConditionNotify_t)(Tcl_Condition *condition);
typedef void (*Tcl_ConditionWait_t)(Tcl_Condition *condition, Tcl_Mutex *mutex, const Tcl_Time *timeout);
typedef void (*Tcl_ThreadQueueEvent_t)(Tcl_ThreadId id, Tcl_Event *event, int position);
typedef void (*Tcl_ThreadAlert_t)(Tcl_ThreadId id);
typedef const char *(*Tcl_GetVar2_t)(Tcl_Interp *interp, const char *name1, const char *name2, int flags);
typedef const char *(*Tcl_SetVar2_t)(Tcl_Interp *interp, const char *name1, const char *name2, const char *value,
                                     int flags);
typedef int (*Tcl_UnsetVar2_t)(Tcl_Interp *interp, const char *name1, const char *name2, int flags);
typedef Tcl_Command (*Tcl_CreateObjCommand_t)(Tcl_Interp *interp, const char *name, Tcl_ObjCmdProc *proc,
                                              void *client_data, Tcl_CmdDeleteProc *delete_proc);
typedef char *(*Tcl_GetString_t)(Tcl_Obj *object);
typedef Tcl_Obj *(*Tcl_SetVar2Ex_t)(Tcl_Interp *interp, const char *name1, const char *name2, Tcl_Obj *value,
                                    int flags);
typedef Tcl_Obj *(*Tcl_GetObjResult_t)(Tcl_Interp *interp);
typedef void (*Tcl_SetObjResult_t)(Tcl_Interp *interp, Tcl_Obj *result);
typedef int (*Tcl_EvalFile_t)(Tcl_Interp *interp, const char *file_name);
typedef void (*Tcl_Free_t)(void *pointer);
typedef int (*Tk_Init_t)(Tcl_Interp *interp);
typedef int (*Tk_GetNumMainWindows_t)(void);

// Tcl 8 forms.
typedef int (*Tcl_CreateThread_tcl8_t)(Tcl_ThreadId *id, Tcl_ThreadCreateProc *proc, void *client_data,
                                       int stack_size, int flags);
typedef Tcl_Obj *(*Tcl_NewStringObj_tcl8_t)(const char *bytes, int length);
typedef Tcl_Obj *(*Tcl_NewByteArrayObj_tcl8_t)(const unsigned char *bytes, int length);
typedef int (*Tcl_EvalEx_tcl8_t)(Tcl_Interp *interp, const char *script, int length, int flags);
typedef int (*Tcl_EvalObjv_tcl8_t)(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int flags);
typedef void *(*Tcl_Alloc_tcl8_t)(unsigned int size);

// Tcl 9 forms.
typedef int (*Tcl_CreateThread_tcl9_t)(Tcl_ThreadId *id, Tcl_ThreadCreateProc *proc, void *client_data,
                                       size_t stack_size, int flags);
typedef Tcl_Obj *(*Tcl_NewStringObj_tcl9_t)(const char *bytes, Tcl_Size length);
typedef Tcl_Obj *(*Tcl_NewByteArrayObj_tcl9_t)(const unsigned char *bytes, Tcl_Size length);
typedef int (*Tcl_EvalEx_tcl9_t)(Tcl_Interp *interp, const char *script, Tcl_Size length, int flags);
typedef int (*Tcl_EvalObjv_tcl9_t)(Tcl_Interp *interp, Tcl_Size objc, Tcl_Obj *const objv[], int flags);
typedef void *(*Tcl_Alloc_tcl9_t)(size_t size);
typedef int (*TclZipfs_Mount_t)(Tcl_Interp *interp, const char *library_file, const char *mount_point,
                                const char *password);

#endif
