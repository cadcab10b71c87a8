#include "pack_splash_files.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <filesystem>
#include <system_error>

#include "pack_files.h"
#include "pack_platform.h"

namespace fs = std::filesystem;

static bool ends_with(const std::string &text, const char *tail)
{
    size_t n = strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Runs before every packed splash script: opens the channel through which
// the application (the vdl_splash module) talks to its splash screen, and
// publishes its address and token in _VDL_SPLASH_IPC before the application
// starts. Nothing received is evaluated: a text becomes the value of
// status_text; every other line is a fixed word. A connection that does not
// present the token first, sends a line over 64 KiB or bytes that are not
// UTF-8 is closed. The token comes from the launcher's _vdl_random_hex (the
// system's random source); without it no channel is opened.
static const char splash_prologue[] = R"TCL(namespace eval ::vdl_splash {
    variable token ""
    variable started 0
    variable close_pending 0
    variable limit 65536
    variable buffers
    variable authenticated
    variable utf8 {^(?:[\x00-\x7F]|[\xC2-\xDF][\x80-\xBF]|\xE0[\xA0-\xBF][\x80-\xBF]|[\xE1-\xEC\xEE\xEF][\x80-\xBF][\x80-\xBF]|\xED[\x80-\x9F][\x80-\xBF]|\xF0[\x90-\xBF][\x80-\xBF][\x80-\xBF]|[\xF1-\xF3][\x80-\xBF][\x80-\xBF][\x80-\xBF]|\xF4[\x80-\x8F][\x80-\xBF][\x80-\xBF])*$}
}
proc ::vdl_splash::accept {channel address port} {
    variable buffers
    variable authenticated
    if {$address ne "127.0.0.1"} {
        catch {close $channel}
        return
    }
    fconfigure $channel -blocking 0 -translation binary -encoding binary
    set buffers($channel) ""
    set authenticated($channel) 0
    fileevent $channel readable [list ::vdl_splash::readable $channel]
}
proc ::vdl_splash::drop {channel} {
    variable buffers
    variable authenticated
    catch {close $channel}
    unset -nocomplain buffers($channel) authenticated($channel)
}
proc ::vdl_splash::readable {channel} {
    variable buffers
    variable limit
    if {[catch {read $channel 4096} data]} {
        drop $channel
        return
    }
    append buffers($channel) $data
    while {[set end [string first "\n" $buffers($channel)]] >= 0} {
        set line [string range $buffers($channel) 0 [expr {$end - 1}]]
        set buffers($channel) [string range $buffers($channel) [expr {$end + 1}] end]
        if {[string length $line] > $limit || ![handle $channel $line]} {
            drop $channel
            return
        }
    }
    if {[string length $buffers($channel)] > $limit || [eof $channel]} {
        drop $channel
    }
}
proc ::vdl_splash::reply {channel text} {
    catch {
        puts -nonewline $channel "[encoding convertto utf-8 $text]\n"
        flush $channel
    }
}
# One line from a client; 0 closes the connection.
proc ::vdl_splash::handle {channel line} {
    variable authenticated
    variable token
    variable utf8
    if {!$authenticated($channel)} {
        if {$token eq "" || ![string equal $line $token]} {
            return 0
        }
        set authenticated($channel) 1
        return 1
    }
    if {![regexp $utf8 $line]} {
        return 0
    }
    set text [encoding convertfrom utf-8 $line]
    if {[string equal -length 5 $text "text "]} {
        set ::status_text [string range $text 5 end]
        return 1
    }
    switch -exact -- $text {
        ping {
            reply $channel pong
        }
        get-text {
            set shown ""
            if {[info exists ::status_text]} {
                set shown [string map {"\n" " " "\r" " "} $::status_text]
            }
            reply $channel $shown
        }
        close {
            request_close
        }
        default {
            return 0
        }
    }
    return 1
}
proc ::vdl_splash::take_down {} {
    catch {destroy .}
}
proc ::vdl_splash::request_close {} {
    variable started
    variable close_pending
    if {$started} {
        after idle ::vdl_splash::take_down
    } else {
        set close_pending 1
    }
}
# Steps aside as soon as the application shows a window of its own.
proc ::vdl_splash::watch {} {
    if {[_vdl_app_window_shown]} {
        take_down
        return
    }
    after 100 ::vdl_splash::watch
}
# A photo image from `data` as large as the monitor's pixels per inch make
# it against 96: Tk measures the monitor (tk scaling, pixels per point) when
# the process is DPI-aware, and Windows does not stretch such a window, so
# the image is scaled here, by whole or half steps with whole pixels, never
# blurred. Unaware, Tk sees 96 and the image stays as it is.
proc ::vdl_splash::scaled_photo {name data} {
    set original [::image create photo -data $data]
    set steps [expr {max(2, round([::tk scaling] * 72.0 / 96.0 * 2))}]
    ::image create photo $name
    if {$steps % 2 == 0} {
        $name copy $original -zoom [expr {$steps / 2}]
    } else {
        $name copy $original -zoom $steps -subsample 2
    }
    ::image delete $original
    return $name
}
if {[llength [info commands _vdl_random_hex]] > 0} {
    if {[catch {
        set ::vdl_splash::token [_vdl_random_hex 32]
        set ::vdl_splash::server [socket -server ::vdl_splash::accept -myaddr 127.0.0.1 0]
        set ::env(_VDL_SPLASH_IPC) "127.0.0.1:[lindex [fconfigure $::vdl_splash::server -sockname] 2]:$::vdl_splash::token"
    }]} {
        set ::vdl_splash::token ""
        catch {close $::vdl_splash::server}
    }
}
)TCL";

// Runs after the splash script: the splash window never stays above the
// application's windows; it is mapped here, before the launcher goes on
// with the extraction, which would otherwise compete with its first frame;
// a close that came while the script ran is carried out; and, unless kept,
// the splash screen watches for the application's first window.
static const char splash_epilogue[] = R"TCL(namespace eval ::vdl_splash {
    set started 1
    catch {wm attributes . -topmost 0}
    catch {update idletasks}
    if {$close_pending} {
        take_down
    } elseif {!$keep && [llength [info commands _vdl_app_window_shown]] > 0} {
        after 100 ::vdl_splash::watch
    }
}
)TCL";

// `text` as one double-quoted Tcl word: every character that Tcl would
// substitute or that ends a word is written as a \u escape, so the word is the
// text itself.
static std::string tcl_quoted(const std::string &text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || strchr("\\$[]\"{};", c) != NULL) {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\u%04x", c);
            quoted += escape;
        } else {
            quoted += (char)c;
        }
    }
    return quoted + "\"";
}

std::string pack_splash_wrap(const std::string &script, bool keep)
{
    std::string wrapped = splash_prologue;
    wrapped += "set ::vdl_splash::keep " + std::string(keep ? "1" : "0") + "\n";
    wrapped += "set ::vdl_splash::script " + tcl_quoted(script) + "\n";
    wrapped += "catch {uplevel #0 $::vdl_splash::script}\n";
    return wrapped + splash_epilogue;
}

bool pack_splash_screen(const std::string &argument, SPLASH_WRITER_INPUT &splash, bool keep)
{
    size_t comma = argument.find(',');
    std::string script_path = argument.substr(0, comma);
    BYTES script;
    if (!pack_read_file(script_path, script))
        return pack_error("%s: cannot read the splash screen's Tcl script", script_path);
    splash.script = pack_splash_wrap(std::string(script.begin(), script.end()), keep);
    if (comma != std::string::npos && !pack_read_file(argument.substr(comma + 1), splash.image))
        return pack_error("%s: cannot read the splash screen's image", argument.substr(comma + 1));
    return true;
}

// The module through which the application talks to its splash screen.
static const char splash_module_name[] = "vdl_splash";

// The built-in splash screen of --splash-image: the image, the application's
// name (::vdl_splash::name, set in front of it) and a status line that shows
// status_text (the files being unpacked, then the application's texts), cut
// to the window's width. Image, fonts (in points) and padding (in points)
// follow the monitor's DPI when the application is DPI-aware. Centred on the
// screen area the launcher measured.
static const char splash_builtin_script[] = R"TCL(wm overrideredirect . 1
wm title . $::vdl_splash::name
::vdl_splash::scaled_photo ::vdl_splash::image $_image_data
label .image -image ::vdl_splash::image -borderwidth 0
label .name -text $::vdl_splash::name -font {TkDefaultFont 11 bold} -anchor w
label .status -textvariable status_text -anchor w -width 1
if {![info exists status_text]} {
    set status_text ""
}
pack .image -side top
pack .name .status -side top -fill x -padx 6p -pady 1p
update idletasks
if {[info exists _vdl_screen_geometry]} {
    set x0 $_vdl_screen_geometry(x)
    set y0 $_vdl_screen_geometry(y)
    set sw $_vdl_screen_geometry(width)
    set sh $_vdl_screen_geometry(height)
} else {
    set x0 0
    set y0 0
    set sw [winfo screenwidth .]
    set sh [winfo screenheight .]
}
wm geometry . +[expr {$x0 + ($sw - [winfo reqwidth .]) / 2}]+[expr {$y0 + ($sh - [winfo reqheight .]) / 2}]
)TCL";

// PNG or GIF, the formats Tk 8.6 reads from data without extensions.
static bool image_format_known(const BYTES &image)
{
    static const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (image.size() >= sizeof(png) && memcmp(image.data(), png, sizeof(png)) == 0)
        return true;
    return image.size() >= 6 && (memcmp(image.data(), "GIF87a", 6) == 0 || memcmp(image.data(), "GIF89a", 6) == 0);
}

bool pack_splash_builtin(const std::string &image_path, const std::string &name, bool keep,
                         SPLASH_WRITER_INPUT &splash)
{
    if (!pack_read_file(image_path, splash.image))
        return pack_error("%s: cannot read the splash screen's image", image_path);
    if (!image_format_known(splash.image))
        return pack_error("%s: the splash screen's image is neither PNG nor GIF", image_path);
    std::string script = "set ::vdl_splash::name " + tcl_quoted(name) + "\n" + splash_builtin_script;
    splash.script = pack_splash_wrap(script, keep);
    return true;
}

bool pack_splash_wanted(const PROJECT_OPTIONS &options)
{
    return !options.splash_screen.empty() || !options.splash_image.empty();
}

bool pack_splash_project_check(PROJECT_OPTIONS &options)
{
    if (!pack_splash_wanted(options))
        return true;
    if (!options.splash_screen.empty() && !options.splash_image.empty())
        return pack_error("%s", "--splash-image gives the built-in splash screen: with a script of your own, "
                                "use --splash-screen SCRIPT,IMAGE");
    if (options.tcltk.empty() && pack_tcltk_present(options.embed_dir))
        options.tcltk = options.embed_dir; // a distribution that ships Tcl/Tk
    if (options.tcltk.empty())
        return pack_error("%s", "a splash screen needs --tcltk DIR (the Tcl/Tk runtime it runs on), unless the "
                                "--python-embed distribution ships Tcl/Tk");
    pack_splash_project_includes(options.includes);
    // Supplied by the packer: the import analysis need not look for it.
    if (std::find(options.excludes.begin(), options.excludes.end(), splash_module_name) == options.excludes.end())
        options.excludes.push_back(splash_module_name);
    return true;
}

bool pack_splash_project(const PROJECT_OPTIONS &options, SPLASH_WRITER_INPUT &splash, std::vector<PACK_FILE> &tcltk)
{
    std::string name = options.resources.product_name;
    if (name.empty())
        name = fs::u8path(options.output).stem().u8string();
    bool composed = options.splash_screen.empty()
                        ? pack_splash_builtin(options.splash_image, name, options.splash_keep, splash)
                        : pack_splash_screen(options.splash_screen, splash, options.splash_keep);
    return composed && pack_tcltk_files(options.tcltk, tcltk, splash);
}


void pack_splash_project_includes(std::vector<std::string> &includes)
{
    for (const char *name : {"socket", "ctypes"})
        if (std::find(includes.begin(), includes.end(), name) == includes.end())
            includes.push_back(name);
}

void pack_splash_module_add(PROJECT &project)
{
    PYZ_MODULE module;
    module.name = splash_module_name;
    project.modules.push_back(module);
    project.module_sources.push_back({"vdl_splash.py", pack_own_file("vdl_splash.py")});
    project.module_origins.push_back(ORIGIN_PROJECT);
}

bool pack_splash_module_take(PROJECT &project, PYZ_MODULE &module)
{
    for (size_t i = 0; i < project.module_sources.size(); i++) {
        if (project.modules[i].name != splash_module_name || project.module_sources[i].name != "vdl_splash.py")
            continue;
        module = project.modules[i];
        project.modules.erase(project.modules.begin() + (long)i);
        project.module_sources.erase(project.module_sources.begin() + (long)i);
        project.module_origins.erase(project.module_origins.begin() + (long)i);
        return true;
    }
    return pack_error("%s: the splash screen's module did not compile", pack_own_file("vdl_splash.py"));
}

// Double-byte encodings: large tables that a splash screen does not read
// (its texts arrive as UTF-8, Tcl's own scripts are ASCII).
static const char *const tcltk_large_encodings[] = {
    "big5", "cns11643", "cp932", "cp936", "cp949", "cp950", "euc-cn", "euc-jp", "euc-kr", "gb12345", "gb2312", "gb2312-raw",
    "jis0208", "jis0212", "ksc5601", "macJapan", "shiftjis"};

// Whether a file of the script libraries goes in: not the demos, Tk's
// images, the time zone data, the message catalogues (a splash screen shows
// no dialog and formats no date), nor the double-byte encodings.
static bool tcltk_file_wanted(const std::string &name)
{
    for (const char *skipped : {"\\demos\\", "\\images\\", "\\tzdata\\", "\\msgs\\"})
        if (name.find(skipped) != std::string::npos)
            return false;
    for (const char *encoding : tcltk_large_encodings)
        if (name == std::string("tcl8.6\\encoding\\") + encoding + ".enc")
            return false;
    return true;
}

static bool file_exists(const fs::path &path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

static bool is_dir(const fs::path &path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

// Where the libraries and the script libraries of a Tcl/Tk 8.6 lie.
struct TCLTK_LAYOUT {
    fs::path libraries; // directory of the DLLs
    fs::path scripts;   // directory holding tcl8.6 and tk8.6
    std::string tcl_library, tk_library;
    bool every_dll;     // every DLL of `libraries` (our build's bin\: zlib1.dll too)
};

// The first of `names` that is a file in `dir`; empty when none is.
static std::string first_file(const fs::path &dir, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (file_exists(dir / name))
            return name;
    return "";
}

// Our build's layout (bin\tcl86.dll, bin\tk86.dll, lib\tcl8.6, lib\tk8.6), a
// CPython installation's (DLLs\tcl86t.dll, DLLs\tk86t.dll, tcl\tcl8.6,
// tcl\tk8.6), or a distribution with the libraries at its top and tcl\.
static bool tcltk_layout_find(const std::string &dir, TCLTK_LAYOUT &layout)
{
    fs::path root = fs::u8path(dir);
    struct CANDIDATE {
        const char *libraries, *scripts;
        bool every_dll;
    };
    for (const CANDIDATE &candidate : {CANDIDATE{"bin", "lib", true}, CANDIDATE{"DLLs", "tcl", false},
                                       CANDIDATE{".", "tcl", false}}) {
        layout.libraries = root / candidate.libraries;
        layout.scripts = root / candidate.scripts;
        layout.tcl_library = first_file(layout.libraries, {"tcl86t.dll", "tcl86.dll"});
        layout.tk_library = first_file(layout.libraries, {"tk86t.dll", "tk86.dll"});
        layout.every_dll = candidate.every_dll;
        if (!layout.tcl_library.empty() && !layout.tk_library.empty() && is_dir(layout.scripts / "tcl8.6") &&
            is_dir(layout.scripts / "tk8.6"))
            return true;
    }
    return false;
}

bool pack_tcltk_present(const std::string &dir)
{
    TCLTK_LAYOUT layout;
    return tcltk_layout_find(dir, layout);
}

static void tcltk_libraries(const TCLTK_LAYOUT &layout, std::vector<PACK_FILE> &libraries)
{
    std::error_code error;
    if (layout.every_dll) {
        for (const fs::directory_entry &entry : fs::directory_iterator(layout.libraries, error))
            if (ends_with(entry.path().filename().u8string(), ".dll"))
                libraries.push_back({entry.path().filename().u8string(), entry.path().u8string()});
    } else {
        for (const std::string &name : {layout.tcl_library, layout.tk_library, std::string("zlib1.dll")})
            if (file_exists(layout.libraries / name))
                libraries.push_back({name, (layout.libraries / name).u8string()});
    }
    std::sort(libraries.begin(), libraries.end(),
              [](const PACK_FILE &a, const PACK_FILE &b) { return a.name < b.name; });
}

bool pack_tcltk_files(const std::string &dir, std::vector<PACK_FILE> &files, SPLASH_WRITER_INPUT &splash)
{
    TCLTK_LAYOUT layout;
    if (!tcltk_layout_find(dir, layout))
        return pack_error("%s: no Tcl/Tk 8.6 runtime in it (bin\\tcl86.dll, bin\\tk86.dll, lib\\tcl8.6, lib\\tk8.6; "
                          "or as in a CPython installation DLLs\\tcl86t.dll, DLLs\\tk86t.dll, tcl\\tcl8.6, tcl\\tk8.6)",
                          dir);
    std::vector<PACK_FILE> libraries, scripts;
    tcltk_libraries(layout, libraries);
    for (const char *module_dir : {"tcl8.6", "tk8.6"}) {
        std::vector<PACK_FILE> tree;
        if (!pack_tree_files((layout.scripts / module_dir).u8string(), module_dir, tree))
            return false;
        for (const PACK_FILE &file : tree)
            if (tcltk_file_wanted(file.name))
                scripts.push_back(file);
    }
    splash.tcl_library_name = layout.tcl_library;
    splash.tk_library_name = layout.tk_library;
    for (const std::vector<PACK_FILE> *part : {&libraries, &scripts})
        for (const PACK_FILE &file : *part) {
            files.push_back(file);
            splash.requirements.push_back(file.name);
        }
    return true;
}

bool pack_tcltk_add(ARCHIVE_WRITER_INPUT &spec, SPLASH_WRITER_INPUT &splash, const std::string &dir, bool compress)
{
    std::vector<PACK_FILE> files;
    return pack_tcltk_files(dir, files, splash) && pack_entries_add_files(spec, files, compress, nullptr);
}
