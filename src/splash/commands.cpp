// The Tcl commands the launcher defines in the splash interpreter: Tcl's and
// Tk's library initialisation pointed at the shipped script libraries, "exit"
// that ends only the splash screen, and "source" confined to the application
// home. They run on the splash thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "splash/splash_internal.h"

static bool is_zipfs_path(const char *path)
{
    return strncmp(path, SPLASH_ZIPFS_PREFIX, strlen(SPLASH_ZIPFS_PREFIX)) == 0;
}

static void set_result(const SPLASH_CONTEXT *splash, Tcl_Interp *interp, const char *text)
{
    splash->tcltk->Tcl_SetObjResult(interp, splash_new_string(splash->tcltk, text));
}

// `file` inside a script-library directory: "/" inside the zip file system,
// "\" on disk. False when it does not fit.
static bool library_file_path(char *output, const char *module_dir, const char *file)
{
    if (is_zipfs_path(module_dir)) {
        int length = snprintf(output, VDL_PATH_MAX, "%s/%s", module_dir, file);
        return length >= 0 && length < VDL_PATH_MAX;
    }
    return path_join(output, module_dir, file) != NULL;
}

int splash_cmd_tcl_init(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)objc;
    (void)objv;
    const SPLASH_CONTEXT *splash = (const SPLASH_CONTEXT *)client_data;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    tcltk->Tcl_SetVar2(interp, "tcl_library", NULL, splash->tcl_module_dir, TCL_GLOBAL_ONLY);
    tcltk->Tcl_UnsetVar2(interp, "tcl_pkgPath", NULL, TCL_GLOBAL_ONLY);
    tcltk->Tcl_SetVar2(interp, "auto_path", NULL, "", TCL_GLOBAL_ONLY);
    char path[VDL_PATH_MAX];
    if (!library_file_path(path, splash->tcl_module_dir, "init.tcl")) {
        set_result(splash, interp, "path to init.tcl exceeds maximum buffer size");
        return TCL_ERROR;
    }
    int result = tcltk->Tcl_EvalFile(interp, path);
    if (result != TCL_OK)
        return result;
    // auto_path becomes a list of just the script library's directory.
    tcltk->Tcl_UnsetVar2(interp, "auto_path", NULL, TCL_GLOBAL_ONLY);
    tcltk->Tcl_SetVar2(interp, "auto_path", NULL, splash->tcl_module_dir,
                       TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    return TCL_OK;
}

// Tk's script library sources the themed widget set (ttk.tcl and some 20
// files behind it) at start, a good part of the time before a splash
// window can show, while splash screens rarely use it. This script, run
// before tk.tcl, lets tk.tcl pass over ttk.tcl; the one below, run after it,
// makes the first use of anything in ::ttk source it then, as tk.tcl would
// have: every ttk command becomes a procedure that loads ttk.tcl and calls
// the command again; an unknown ttk:: name, "bind" on a ttk widget class and
// "package require tile" do the same. The commands this replaces wait in
// ::vdl_splash::before_ttk, whose procedures then resolve names globally as
// before.
static const char ttk_deferral_begin[] = R"TCL(namespace eval ::vdl_splash {
    variable ttk_state pending
    variable ttk_commands {}
}
namespace eval ::vdl_splash::ttk_real {}
namespace eval ::vdl_splash::before_ttk {}
::rename ::source ::vdl_splash::source_at_tk_init
proc ::source {args} {
    if {[file tail [lindex $args end]] eq "ttk.tcl"} {
        set ::vdl_splash::ttk_state deferred
        return
    }
    ::tailcall ::vdl_splash::source_at_tk_init {*}$args
}
proc ::vdl_splash::ttk_defer {} {
    variable ttk_commands
    foreach command [info commands ::ttk::*] {
        set tail [namespace tail $command]
        ::rename $command ::vdl_splash::ttk_real::$tail
        proc ::ttk::$tail {args} "::vdl_splash::ttk_load; ::tailcall ::ttk::$tail {*}\$args"
        lappend ttk_commands $tail
    }
    ::rename ::unknown ::vdl_splash::before_ttk::unknown
    proc ::unknown {args} {
        if {![string match {ttk::*} [string trimleft [lindex $args 0] :]]} {
            ::tailcall ::vdl_splash::before_ttk::unknown {*}$args
        }
        ::vdl_splash::ttk_load
        set command [uplevel 1 [list ::namespace which -command [lindex $args 0]]]
        if {$command eq ""} {
            ::tailcall ::unknown {*}$args
        }
        ::tailcall $command {*}[lrange $args 1 end]
    }
    ::rename ::bind ::vdl_splash::before_ttk::bind
    proc ::bind {args} {
        if {[regexp {^(T[A-Z]|Treeview$|Toolbutton$)} [lindex $args 0]]} {
            ::vdl_splash::ttk_load
        }
        if {$::vdl_splash::ttk_state eq "deferred"} {
            ::tailcall ::vdl_splash::before_ttk::bind {*}$args
        }
        ::tailcall ::bind {*}$args
    }
    package ifneeded tile 0.8.6 {::vdl_splash::ttk_load; package provide tile 0.8.6}
}
proc ::vdl_splash::ttk_load {} {
    variable ttk_state
    variable ttk_commands
    if {$ttk_state ne "deferred"} {
        return
    }
    set ttk_state loaded
    foreach tail $ttk_commands {
        ::rename ::ttk::$tail {}
        ::rename ::vdl_splash::ttk_real::$tail ::ttk::$tail
    }
    foreach command {unknown bind} {
        ::rename ::$command {}
        ::rename ::vdl_splash::before_ttk::$command ::$command
    }
    uplevel #0 [list ::source -encoding utf-8 $::ttk::library/ttk.tcl]
}
)TCL";

// Puts "source" back and, when tk.tcl passed over ttk.tcl, makes it load on
// first use.
static const char ttk_deferral_end[] = R"TCL(::rename ::source {}
::rename ::vdl_splash::source_at_tk_init ::source
if {$::vdl_splash::ttk_state eq "deferred"} {
    ::vdl_splash::ttk_defer
}
)TCL";

// tk.tcl asks for the msgcat package, which a packed Tcl 8.6 does not carry
// (it lies in tcl8\8.5 beside tcl8.6): the failing search through the module
// paths and every pkgIndex.tcl costs more than the rest of tk.tcl. "source"
// reads only inside the home, where the search could find msgcat only as a
// module below a tcl8 directory beside the script library, as a msgcat*
// directory in it, or on a module path from the environment. With none of
// these, this lets that one request fail at once; Tk then uses its own
// stand-ins for msgcat's commands, as it would have after the search. Any
// other package goes to the search as always.
static const char msgcat_search_begin[] = R"TCL(namespace eval ::vdl_splash {
    variable package_unknown_at_start [package unknown]
}
proc ::vdl_splash::package_unknown_at_tk_init {name args} {
    variable package_unknown_at_start
    if {$name ne "msgcat" && [llength $package_unknown_at_start] > 0} {
        ::tailcall {*}$package_unknown_at_start $name {*}$args
    }
}
if {![string match //zipfs:* $::tcl_library]
        && ![file isdirectory [file join [file dirname $::tcl_library] tcl[lindex [split [info tclversion] .] 0]]]
        && [llength [glob -nocomplain -directory $::tcl_library msgcat*]] == 0
        && [llength [array names ::env -regexp {^TCL[0-9]+[._][0-9]+_TM_PATH$}]] == 0} {
    package unknown ::vdl_splash::package_unknown_at_tk_init
}
)TCL";

// Gives the package search back after tk.tcl.
static const char msgcat_search_end[] = R"TCL(if {[package unknown] eq "::vdl_splash::package_unknown_at_tk_init"} {
    package unknown $::vdl_splash::package_unknown_at_start
}
)TCL";

static int eval_text(const DYLIB_TCLTK *tcltk, Tcl_Interp *interp, const char *script)
{
    if (tcltk->tcl_major_version >= 9)
        return tcltk->Tcl_EvalEx_tcl9(interp, script, (Tcl_Size)-1, 0);
    return tcltk->Tcl_EvalEx_tcl8(interp, script, -1, 0);
}

int splash_cmd_find_library(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const SPLASH_CONTEXT *splash = (const SPLASH_CONTEXT *)client_data;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    // Tk asks with "tcl_findLibrary tk VERSION PATCH tk.tcl ..."; anything else is not ours to answer.
    if (objc < 5 || strncmp(tcltk->Tcl_GetString(objv[4]), "tk.tcl", 64) != 0)
        return TCL_ERROR;
    char path[VDL_PATH_MAX];
    if (!library_file_path(path, splash->tk_module_dir, "tk.tcl")) {
        set_result(splash, interp, "path to tk.tcl exceeds maximum buffer size");
        return TCL_ERROR;
    }
    tcltk->Tcl_SetVar2(interp, "tk_library", NULL, splash->tk_module_dir, TCL_GLOBAL_ONLY);
    // Without the deferral (it could not be set up) tk.tcl loads ttk.tcl itself.
    bool deferring = eval_text(tcltk, interp, ttk_deferral_begin) == TCL_OK;
    bool msgcat_short = eval_text(tcltk, interp, msgcat_search_begin) == TCL_OK;
    int result = tcltk->Tcl_EvalFile(interp, path);
    if (result != TCL_OK)
        return result;
    if (msgcat_short && eval_text(tcltk, interp, msgcat_search_end) != TCL_OK)
        return TCL_ERROR;
    if (deferring && eval_text(tcltk, interp, ttk_deferral_end) != TCL_OK)
        return TCL_ERROR;
    return TCL_OK;
}

int splash_cmd_exit(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    (void)interp;
    (void)objc;
    (void)objv;
    SPLASH_CONTEXT *splash = (SPLASH_CONTEXT *)client_data;
    splash->exit_requested.store(true);
    return TCL_OK;
}

// Rewrites an absolute Windows path in place: "/" becomes "\", and "." and
// ".." components are resolved. A drive ("C:\") or UNC ("\\server\share\")
// root is kept; ".." never climbs above it. False for a relative path or a
// drive-relative one ("C:x", "\x"), which "source" would resolve against a
// working directory.
static bool path_normalise_absolute(char *path)
{
    for (char *c = path; *c != '\0'; c++)
        if (*c == '/')
            *c = '\\';
    size_t root = 0;
    if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
        path[2] == '\\') {
        root = 3;
    } else if (path[0] == '\\' && path[1] == '\\') {
        // \\server\share\ : the root ends behind the share name.
        const char *server_end = strchr(path + 2, '\\');
        if (server_end == NULL || server_end == path + 2)
            return false;
        const char *share_end = strchr(server_end + 1, '\\');
        if (share_end == server_end + 1)
            return false;
        root = share_end == NULL ? strlen(path) : (size_t)(share_end - path) + 1;
    } else {
        return false;
    }
    // Components are copied one by one behind the root; `out` is the end of
    // the result so far.
    size_t out = root;
    const char *in = path + root;
    while (*in != '\0') {
        const char *end = strchr(in, '\\');
        size_t length = end == NULL ? strlen(in) : (size_t)(end - in);
        if (length == 0 || (length == 1 && in[0] == '.')) {
            // empty or "." component: dropped
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > root && path[out - 1] == '\\')
                out--;
            while (out > root && path[out - 1] != '\\')
                out--;
        } else {
            if (out > root && path[out - 1] != '\\')
                path[out++] = '\\';
            memmove(path + out, in, length);
            out += length;
        }
        in += length;
        if (*in == '\\')
            in++;
    }
    path[out] = '\0';
    return true;
}

bool splash_source_path_allowed(const char *home, const char *path)
{
    char home_normal[VDL_PATH_MAX];
    char path_normal[VDL_PATH_MAX];
    if (strlen(home) >= VDL_PATH_MAX || strlen(path) >= VDL_PATH_MAX)
        return false;
    strcpy(home_normal, home);
    strcpy(path_normal, path);
    if (!path_normalise_absolute(home_normal) || !path_normalise_absolute(path_normal))
        return false;
    size_t length = strlen(home_normal);
    if (_strnicmp(path_normal, home_normal, length) != 0)
        return false;
    // "C:\App2\x.tcl" is not below "C:\App"; a root such as "C:\" ends in its separator.
    char next = path_normal[length];
    return next == '\0' || next == '\\' || (length > 0 && home_normal[length - 1] == '\\');
}

int splash_cmd_source(void *client_data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    const SPLASH_CONTEXT *splash = (const SPLASH_CONTEXT *)client_data;
    const DYLIB_TCLTK *tcltk = splash->tcltk;
    const char *path = tcltk->Tcl_GetString(objv[objc - 1]);
    if (!is_zipfs_path(path)) {
        if (strlen(path) >= VDL_PATH_MAX) {
            set_result(splash, interp, "attempted to source file with path that exceeds maximum buffer size");
            return TCL_ERROR;
        }
        if (!splash_source_path_allowed(splash->application_home, path)) {
            set_result(splash, interp, "attempted to source file outside of top-level application directory");
            return TCL_ERROR;
        }
        if (!path_exists(path))
            return TCL_OK;
    }
    // "_source" with every word behind the command name.
    Tcl_Obj **words = (Tcl_Obj **)splash_tcl_alloc(tcltk, sizeof(Tcl_Obj *) * (size_t)objc);
    words[0] = splash_new_string(tcltk, "_source");
    for (int i = 1; i < objc; i++)
        words[i] = objv[i];
    int result = tcltk->tcl_major_version >= 9 ? tcltk->Tcl_EvalObjv_tcl9(interp, (Tcl_Size)objc, words, 0)
                                               : tcltk->Tcl_EvalObjv_tcl8(interp, objc, words, 0);
    tcltk->Tcl_Free(words);
    return result;
}
