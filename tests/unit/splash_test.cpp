// The splash screen's parts that run without a window: loading Tcl and Tk
// (the stand-in libraries of tests/standin), reading the splash-resources
// entry, extracting the requirement files, the "source" guard and the screen
// geometry. Messages are captured instead of shown.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_builder.h"
#include "home/home.h"
#include "launcher/launcher.h"
#include "message_capture.h"
#include "splash/splash_internal.h"
#include "splash_builder.h"
#include "test_files.h"

namespace {

std::string standin(const std::string &file)
{
    return test_bin_dir() + "\\..\\standin\\" + file;
}

// GetModuleHandleW adds no reference to the module, so asking does not itself keep a library
// loaded.
bool module_loaded(const std::string &path)
{
    return GetModuleHandleW(test_wide(path).c_str()) != NULL;
}

// --- Loader ---------------------------------------------------------------

TEST(TclTkLoaderTest, FillsOnlyTheFormsOfTheLoadedMajorVersion)
{
    // Both versions are paired with the same tk.dll, so the second pass also depends on the first
    // one having released it.
    for (int major : {8, 9}) {
        SCOPED_TRACE(major);
        captured_messages_clear();
        DYLIB_TCLTK *tcltk =
            tcltk_library_load(standin("tcl" + std::to_string(major) + ".dll").c_str(), standin("tk.dll").c_str());
        ASSERT_NE(tcltk, nullptr) << captured_messages_text();
        EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
        EXPECT_EQ(tcltk->tcl_major_version, major);
        bool tcl9 = major == 9;
        // The two arrays list the same six functions in the same order, so the index printed on
        // failure names the function in either form.
        const void *tcl8_forms[] = {(void *)tcltk->Tcl_CreateThread_tcl8, (void *)tcltk->Tcl_NewStringObj_tcl8,
                                    (void *)tcltk->Tcl_NewByteArrayObj_tcl8, (void *)tcltk->Tcl_EvalEx_tcl8,
                                    (void *)tcltk->Tcl_EvalObjv_tcl8, (void *)tcltk->Tcl_Alloc_tcl8};
        const void *tcl9_forms[] = {(void *)tcltk->Tcl_CreateThread_tcl9, (void *)tcltk->Tcl_NewStringObj_tcl9,
                                    (void *)tcltk->Tcl_NewByteArrayObj_tcl9, (void *)tcltk->Tcl_EvalEx_tcl9,
                                    (void *)tcltk->Tcl_EvalObjv_tcl9, (void *)tcltk->Tcl_Alloc_tcl9};
        for (int i = 0; i < 6; i++) {
            // Exactly one pointer of each pair may be set. Callers can then pick the form by the
            // major version and never find a pointer of the wrong signature filled in.
            EXPECT_EQ(tcl8_forms[i] != nullptr, !tcl9) << i;
            EXPECT_EQ(tcl9_forms[i] != nullptr, tcl9) << i;
        }
        // The stand-in Tcl 8 exports TclZipfs_Mount too: it is looked up for Tcl 9 only.
        EXPECT_EQ(tcltk->TclZipfs_Mount != nullptr, tcl9);
        EXPECT_NE(tcltk->Tcl_JoinThread, nullptr);
        EXPECT_NE(tcltk->Tk_GetNumMainWindows, nullptr);
        // Takes the address of the pointer in order to clear it, which is what makes the repeated
        // call below harmless.
        tcltk_library_free(&tcltk);
        EXPECT_EQ(tcltk, nullptr);
        EXPECT_FALSE(module_loaded(standin("tk.dll")));
        tcltk_library_free(&tcltk); // a second release does nothing
    }
}

TEST(TclTkLoaderTest, RefusesIncompleteLibrariesAndUnloadsWhatItLoaded)
{
    // The failures cover a missing symbol in either library and a missing file for either.
    // TclZipfs_Mount is required of Tcl 9 only, which is why the same gap in a Tcl 8 library is
    // accepted after the loop.
    const struct {
        const char *tcl;
        const char *tk;
        const char *message; // start of the one message shown
    } cases[] = {
        {"tcl9_no_TclZipfs_Mount.dll", "tk.dll", "Failed to import symbol TclZipfs_Mount from Tcl DLL.\n"},
        {"tcl8_no_Tcl_GetVersion.dll", "tk.dll", "Failed to import symbol Tcl_GetVersion from Tcl DLL.\n"},
        {"tcl8.dll", "tk_no_Tk_GetNumMainWindows.dll", "Failed to import symbol Tk_GetNumMainWindows from Tk DLL.\n"},
        {"tcl8.dll", "absent_tk.dll", "Failed to load Tk DLL '"},
        {"absent_tcl.dll", "tk.dll", "Failed to load Tcl DLL '"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.tcl) + " " + c.tk);
        captured_messages_clear();
        EXPECT_EQ(tcltk_library_load(standin(c.tcl).c_str(), standin(c.tk).c_str()), nullptr);
        ASSERT_EQ(captured_messages().size(), 1u) << captured_messages_text();
        // rfind with position 0 tests for a prefix. The load failures go on with text that depends
        // on the machine, such as the path, so only the start is compared.
        EXPECT_EQ(captured_messages()[0].text.rfind(c.message, 0), 0u) << captured_messages_text();
        // When Tk is the one that fails, an already loaded Tcl must be released as well; otherwise
        // it would stay in the process with no record left to free it.
        EXPECT_FALSE(module_loaded(standin(c.tcl)));
        EXPECT_FALSE(module_loaded(standin(c.tk)));
    }
    // Without TclZipfs_Mount a Tcl 8 still loads.
    captured_messages_clear();
    DYLIB_TCLTK *tcltk = tcltk_library_load(standin("tcl8_no_TclZipfs_Mount.dll").c_str(), standin("tk.dll").c_str());
    EXPECT_NE(tcltk, nullptr) << captured_messages_text();
    tcltk_library_free(&tcltk);
}

TEST(TclTkLoaderTest, SplashLoadAddsItsSummaryAndLeavesNoRecord)
{
    SPLASH_CONTEXT *splash = splash_context_new();
    ASSERT_NE(splash, nullptr);
    // The paths are written straight into the context, so the load is tested without a
    // splash-resources entry.
    strcpy(splash->tcl_library_path, standin("tcl8_no_Tcl_GetVersion.dll").c_str());
    strcpy(splash->tk_library_path, standin("tk.dll").c_str());
    captured_messages_clear();
    EXPECT_EQ(splash_load_libraries(splash), -1);
    EXPECT_EQ(splash->tcltk, nullptr);
    // The loader reports the missing symbol first, then splash_load_libraries adds its summary as
    // the second message.
    ASSERT_EQ(captured_messages().size(), 2u);
    EXPECT_EQ(captured_messages()[1].text, "SPLASH: failed to load Tcl/Tk shared libraries!\n");
    // Shutdown of a splash screen whose libraries never loaded calls nothing.
    EXPECT_EQ(splash_finalize(splash), 0);
    EXPECT_EQ(splash_finalize(nullptr), 0);
    // The first call frees the context and clears the pointer; the second one gets null and must
    // do nothing.
    splash_context_free(&splash);
    EXPECT_EQ(splash, nullptr);
    splash_context_free(&splash);
}

// --- Resources ------------------------------------------------------------

struct PARSED {
    // Creates a context, parses one resources entry into it and keeps the return value, so a test
    // can look at the result, the fields and the messages together.
    SPLASH_CONTEXT *splash = splash_context_new();
    int result = 0;
    explicit PARSED(const BYTES &data, const std::string &home = "C:\\App")
    {
        // The home must be in place before the parse, which joins the library names and module
        // directories to it.
        strcpy(splash->application_home, home.c_str());
        // Cleared just before the parse, so the message counts in the tests belong to this entry
        // alone.
        captured_messages_clear();
        result = splash_resources_parse(splash, data.data(), data.size());
    }
    ~PARSED()
    {
        // Runs also when a failed ASSERT leaves the test early, so the context is released on that
        // path too.
        splash_context_free(&splash);
    }
};

// The system libraries Tcl and Tk import load on a thread of their own while
// the requirement files are written. A message shown meanwhile (a failing
// requirement) waits for that thread first: under Wine a message box made
// while another thread is in comctl32's initialisation can wait for ever.
TEST(TclTkPreloadTest, AMessageWaitsForTheLibrariesLoadingAhead)
{
    SPLASH_CONTEXT *splash = splash_context_new();
    ASSERT_NE(splash, nullptr);
    captured_messages_clear();
    tcltk_preload_start(splash);
    // The check after the message proves something only if a thread was really started, hence the
    // ASSERT.
    ASSERT_NE(splash->preload_thread, nullptr);
    show_warning("a requirement failed\n");
    // Waiting for the thread also clears this field, so null means that the wait took place.
    EXPECT_EQ(splash->preload_thread, nullptr) << "the message did not wait for the loading thread";
    // Read only after the wait, when the loading thread can no longer be writing to the array.
    EXPECT_NE(splash->preloaded[0], nullptr) << "the libraries were not loaded";
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].text, "a requirement failed\n");
    // Once the thread has ended, messages no longer wait for anything.
    show_warning("later\n");
    EXPECT_EQ(captured_messages().size(), 2u);
    splash_context_free(&splash);
}

TEST(SplashResourcesTest, ReadsEveryField)
{
    // The Tk library name is not set here, so the "tk86.dll" expected below is the builder's
    // default.
    SPLASH_SPEC spec;
    spec.tcl_library_name = "tcl\\tcl86t.dll";
    spec.tcl_module_dir = "//zipfs:/lib/tcl";
    spec.tk_module_dir = "lib/tk";
    spec.script = "label .l -text hello";
    spec.image = bytes_pattern(300, 4);
    spec.requirements = {"tcl\\tcl86t.dll", "tk86.dll"};
    spec.center_mode = 3;
    PARSED parsed(splash_resources_build(spec));
    ASSERT_EQ(parsed.result, 0) << captured_messages_text();
    const SPLASH_CONTEXT *s = parsed.splash;
    EXPECT_STREQ(s->tcl_library_path, "C:\\App\\tcl\\tcl86t.dll");
    EXPECT_STREQ(s->tk_library_path, "C:\\App\\tk86.dll");
    // A module directory starting with "//zipfs:/" lies in Tcl's zip file system and is kept as it
    // is. An ordinary one is joined to the home, with its forward slash left alone.
    EXPECT_STREQ(s->tcl_module_dir, "//zipfs:/lib/tcl");
    EXPECT_STREQ(s->tk_module_dir, "C:\\App\\lib/tk");
    // Reads one byte past script_size on purpose: the script must be followed by a NUL that the
    // size does not count.
    EXPECT_EQ(std::string(s->script, s->script_size + 1), spec.script + std::string(1, '\0'));
    EXPECT_EQ(BYTES(s->image, s->image + s->image_size), spec.image);
    // The list holds the names with their NULs: "tcl\tcl86t.dll" takes 14 + 1 bytes and "tk86.dll"
    // takes 8 + 1, which makes 24.
    EXPECT_EQ(s->requirements_size, 24);
    EXPECT_EQ(s->center_mode, 3);
    // A lookup ignores letter case but needs the whole stored name. "tk86.dl" is a mere prefix,
    // and "tcl86t.dll" lacks the directory under which it is listed.
    EXPECT_EQ(splash_is_requirement(parsed.splash, "TCL\\Tcl86T.DLL"), 1);
    EXPECT_EQ(splash_is_requirement(parsed.splash, "tk86.dll"), 1);
    EXPECT_EQ(splash_is_requirement(parsed.splash, "tk86.dl"), 0);
    EXPECT_EQ(splash_is_requirement(parsed.splash, "tcl86t.dll"), 0);
}

TEST(SplashResourcesTest, EmptySectionsAreValid)
{
    PARSED parsed(splash_resources_build(SPLASH_SPEC()));
    ASSERT_EQ(parsed.result, 0) << captured_messages_text();
    EXPECT_EQ(parsed.splash->script_size, 0);
    // Even an empty script has a readable terminator, so script is never null after a successful
    // parse.
    EXPECT_EQ(parsed.splash->script[0], '\0');
    // An empty name must not match the end of an empty list.
    EXPECT_EQ(splash_is_requirement(parsed.splash, ""), 0);
    EXPECT_EQ(splash_is_requirement(parsed.splash, "tcl86.dll"), 0);
}

TEST(SplashResourcesTest, MalformedEntriesAreRefusedWithOneMessage)
{
    SPLASH_SPEC base;
    base.script = "abc";
    base.image = bytes_of("image");
    base.requirements = {"tk86.dll"};
    // Each case breaks one property of a valid entry. The wrapping one has 0xFFFFFFF0 + 0x20 =
    // 0x100000010, which is 0x10 in 32 bits and would pass a plain end check. 0x80000000 turns
    // negative as a signed 32-bit value. "tk86.dll" with its NUL takes 9 bytes, so a size of 10
    // claims one too many.
    const struct {
        const char *label;
        void (*change)(SPLASH_SPEC &);
    } cases[] = {
        {"script beyond the data", [](SPLASH_SPEC &s) { s.script_size = 4000; }},
        {"image offset beyond the data", [](SPLASH_SPEC &s) { s.image_offset = 100000; }},
        {"offset plus size wraps around", [](SPLASH_SPEC &s) { s.image_offset = 0xFFFFFFF0, s.image_size = 0x20; }},
        {"size of 2^31", [](SPLASH_SPEC &s) { s.script_size = 0x80000000LL; }},
        {"requirements beyond the data", [](SPLASH_SPEC &s) { s.requirements_size = 10; }},
        {"requirement list without its last NUL", [](SPLASH_SPEC &s) { s.drop_last_requirement_nul = true; }},
        {"Tcl library name without its NUL",
         [](SPLASH_SPEC &s) { s.unterminated_name_field = SPLASH_OFFSET_TCL_LIBRARY_NAME; }},
        {"Tk module directory without its NUL",
         [](SPLASH_SPEC &s) { s.unterminated_name_field = SPLASH_OFFSET_TK_MODULE_DIR; }},
    };
    for (const auto &c : cases) {
        // A fresh copy per case keeps one change from carrying over into the next.
        SPLASH_SPEC spec = base;
        c.change(spec);
        PARSED parsed(splash_resources_build(spec));
        EXPECT_EQ(parsed.result, -1) << c.label;
        EXPECT_EQ(captured_messages().size(), 1u) << c.label << captured_messages_text();
    }
    BYTES shorter = splash_resources_build(base);
    shorter.resize(155);
    PARSED parsed(shorter);
    EXPECT_EQ(parsed.result, -1);
    EXPECT_EQ(captured_messages().size(), 1u);
}

// Tcl/Tk are loaded, and their script libraries evaluated, from these names:
// each must be a relative path inside the home, as an archive entry's name.
TEST(SplashResourcesTest, HeaderNamesOutsideTheHomeAreRefused)
{
    // The value is kept apart from its setter so that it can also label a failure. Besides parent,
    // absolute and network paths, the table holds a reserved device name, which Windows recognises
    // even with an extension, and a name with dot segments and a trailing dot. "//ZIPFS:" misses
    // the exemption for the zip file system and is then judged as an ordinary path.
    const struct {
        const char *value;
        void (*set)(SPLASH_SPEC &, const char *);
    } cases[] = {
        {"..\\..\\x\\evil.dll", [](SPLASH_SPEC &s, const char *v) { s.tcl_library_name = v; }},
        {"C:\\evil\\tk86.dll", [](SPLASH_SPEC &s, const char *v) { s.tk_library_name = v; }},
        {"nul.dll", [](SPLASH_SPEC &s, const char *v) { s.tcl_library_name = v; }},
        {"..\\tcl8.6", [](SPLASH_SPEC &s, const char *v) { s.tcl_module_dir = v; }},
        {"\\\\server\\tk", [](SPLASH_SPEC &s, const char *v) { s.tk_module_dir = v; }},
        {".\\.\\tk8.6.", [](SPLASH_SPEC &s, const char *v) { s.tk_module_dir = v; }},
        // The zip file system prefix is compared with its letter case.
        {"//ZIPFS:/lib/tk", [](SPLASH_SPEC &s, const char *v) { s.tk_module_dir = v; }},
    };
    for (const auto &c : cases) {
        SPLASH_SPEC spec;
        c.set(spec, c.value);
        PARSED parsed(splash_resources_build(spec));
        EXPECT_EQ(parsed.result, -1) << c.value;
        ASSERT_EQ(captured_messages().size(), 1u) << c.value << captured_messages_text();
        EXPECT_EQ(captured_messages()[0].text,
                  "SPLASH: a name in the splash resources is not a relative path inside the application home!\n");
    }
}

TEST(SplashResourcesTest, PathsThatDoNotFitAreWarnings)
{
    // This home has 3 + 4085 = 4088 characters, and the separator and library name take it past
    // the maximum. Parsing stops at the first path that does not fit, so there is one message
    // although the other paths would be too long as well.
    PARSED parsed(splash_resources_build(SPLASH_SPEC()), "C:\\" + std::string(4085, 'h'));
    EXPECT_EQ(parsed.result, -1);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].caption, "Warning");
    EXPECT_EQ(captured_messages()[0].text, "SPLASH: length of Tcl shared library path exceeds maximum path length!\n");
}

// --- Requirement extraction -------------------------------------------------

class RequirementsTest : public ::testing::Test {
protected:
    std::string dir, home;
    ARCHIVE *archive = nullptr;
    LAUNCHER_CONTEXT context = {};
    SPLASH_CONTEXT *splash = nullptr;

    void SetUp() override
    {
        dir = test_temp_dir("splash-req");
        home = dir + "\\home";
        CreateDirectoryW(test_wide(home).c_str(), NULL);
    }
    void TearDown() override
    {
        splash_context_free(&splash);
        archive_close(&archive);
        test_remove_tree(dir);
    }
    // Overwrites splash and archive without releasing them, so a test that opens a second package
    // must free both first.
    void open(const std::vector<std::string> &requirements, const std::vector<PKG_ENTRY_SPEC> &more = {})
    {
        SPLASH_SPEC spec;
        spec.requirements = requirements;
        PKG_SPEC pkg;
        pkg.entries = {pkg_entry('l', "splash", splash_resources_build(spec), true),
                       pkg_entry_text('b', "tcl86.dll", "tcl library", true),
                       pkg_entry_text('b', "tcl8.6\\init.tcl", "init script")};
        pkg.entries.insert(pkg.entries.end(), more.begin(), more.end());
        ASSERT_TRUE(file_write_all(dir + "\\app.pkg", pkg_build(pkg)));
        archive = archive_open((dir + "\\app.pkg").c_str());
        ASSERT_NE(archive, nullptr);
        context.archive = archive;
        // Stands for a build that unpacks itself; a test of the other kind resets it after open().
        context.extraction_needed = 1;
        strcpy(context.application_home, home.c_str());
        splash = splash_context_new();
        captured_messages_clear();
        ASSERT_EQ(splash_load_resources(splash, &context), 0) << captured_messages_text();
    }
    std::string read(const std::string &relative)
    {
        BYTES bytes;
        // The marker tells a file that was not written from one that was written empty.
        return file_read_all(home + "\\" + relative, bytes) ? std::string(bytes.begin(), bytes.end()) : "<absent>";
    }
};

TEST_F(RequirementsTest, ExtractsEachRequirementIntoTheHome)
{
    // "TCL86.dll" must find the entry "tcl86.dll" despite its letter case. The second name needs
    // its directory made on the way, since SetUp creates only the home itself.
    open({"TCL86.dll", "tcl8.6\\init.tcl"});
    EXPECT_EQ(home_extract_splash_requirements(splash, &context), 0) << captured_messages_text();
    EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
    EXPECT_EQ(read("tcl86.dll"), "tcl library");
    EXPECT_EQ(read("tcl8.6\\init.tcl"), "init script");
}

TEST_F(RequirementsTest, NothingIsExtractedForAOneDirectoryBuild)
{
    open({"tcl86.dll"});
    // The requirement exists in the archive, so its absence from the home comes from this flag and
    // not from a failed lookup. Having nothing to do counts as success.
    context.extraction_needed = 0;
    EXPECT_EQ(home_extract_splash_requirements(splash, &context), 0);
    EXPECT_EQ(read("tcl86.dll"), "<absent>");
}

TEST_F(RequirementsTest, MissingRequirementFails)
{
    // The first requirement is in the package and the second is not; one missing file is enough to
    // fail the whole call.
    open({"tcl86.dll", "tk86.dll"});
    EXPECT_EQ(home_extract_splash_requirements(splash, &context), -1);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].text, "SPLASH: could not find requirement tk86.dll in archive.\n");
}

// A requirement is written where its name says, so a name that leaves the
// home is refused before anything is written, as in the extraction pass.
TEST_F(RequirementsTest, RequirementNamesThatLeaveTheHomeAreRefused)
{
    // The second name goes down one level and up two, so it still ends beside the home. In the
    // third a space follows the dots, and it must be refused like a plain "..".
    for (const char *name : {"..\\escape.dll", "tcl8.6\\..\\..\\escape.dll", ".. \\escape.dll"}) {
        SCOPED_TRACE(name);
        // Releases what the previous pass opened; on the first pass both pointers are still null.
        splash_context_free(&splash);
        archive_close(&archive);
        // The package contains an entry of exactly this name, so the refusal is due to the name
        // and not to a missing entry.
        open({name}, {pkg_entry_text('b', name, "outside")});
        EXPECT_EQ(home_extract_splash_requirements(splash, &context), -1);
        ASSERT_EQ(captured_messages().size(), 1u) << captured_messages_text();
        EXPECT_EQ(captured_messages()[0].text, std::string("SPLASH: refusing to extract requirement ") + name +
                                                   ": the name is not a relative path inside the application "
                                                   "home!\n");
        BYTES bytes;
        // dir is the parent of the home, the place where each of these names would have put its
        // file.
        EXPECT_FALSE(file_read_all(dir + "\\escape.dll", bytes));
    }
}

TEST_F(RequirementsTest, ExistingRequirementIsAnErrorOnlyInStrictMode)
{
    open({"tcl86.dll"});
    // The old content shows afterwards whether the file was kept or replaced.
    ASSERT_TRUE(file_write_all(home + "\\tcl86.dll", bytes_of("old")));
    std::string text = "SPLASH: file already exists but should not: " + home + "\\tcl86.dll\n";
    context.strict_unpack = 1;
    EXPECT_EQ(home_extract_splash_requirements(splash, &context), -1);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].caption, "Error");
    EXPECT_EQ(captured_messages()[0].text, text);
    // Strict mode stops before writing, which also leaves the old file in place for the second
    // half of the test.
    EXPECT_EQ(read("tcl86.dll"), "old");

    captured_messages_clear();
    context.strict_unpack = 0;
    // Without strict mode the same text is only a warning, and the file is overwritten with the
    // archive's content.
    EXPECT_EQ(home_extract_splash_requirements(splash, &context), 0);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].caption, "Warning");
    EXPECT_EQ(captured_messages()[0].text, text);
    EXPECT_EQ(read("tcl86.dll"), "tcl library");
}

// --- The "source" guard ---------------------------------------------------

TEST(SourceGuardTest, OnlyFilesInTheHomeOrBelowPass)
{
    // Dot segments are resolved before the comparison: "C:\App\sub\..\x.tcl" becomes
    // "C:\App\x.tcl" and passes, "C:\App\..\App2\x.tcl" becomes "C:\App2\x.tcl" and fails. The
    // match must end at a separator, or "C:\App2" would pass as a continuation of "C:\App". A home
    // that already ends in a backslash, such as "C:\", must work too. Paths without a full root
    // are refused because they depend on the current directory or drive.
    const struct {
        const char *home;
        const char *path;
        bool allowed;
    } cases[] = {
        {"C:\\App", "C:\\App\\splash\\x.tcl", true},
        {"C:\\App", "c:/app/SPLASH/x.tcl", true}, // forward slashes, other letter case
        {"C:\\App", "C:\\App\\sub\\..\\x.tcl", true},
        {"C:\\App", "C:\\App\\.\\x.tcl", true},
        {"C:\\App\\", "C:\\App\\x.tcl", true},
        {"C:\\", "C:\\x.tcl", true},
        {"\\\\server\\share\\App", "//server/share/app/x.tcl", true},
        {"C:\\App", "x.tcl", false}, // relative
        {"C:\\App", "App\\x.tcl", false},
        {"C:\\App", "C:x.tcl", false},  // drive-relative
        {"C:\\App", "\\App\\x.tcl", false}, // rooted without a drive
        {"C:\\App", "C:\\App\\..\\..\\evil.tcl", false},
        {"C:\\App", "C:\\App\\..\\App2\\x.tcl", false},
        {"C:\\App", "C:\\App2\\x.tcl", false}, // the home as a mere prefix
        {"C:\\App", "C:\\Ap", false},
        {"C:\\App", "D:\\App\\x.tcl", false},
        {"C:\\App", "\\\\server\\share\\App\\x.tcl", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splash_source_path_allowed(c.home, c.path), c.allowed) << c.home << " | " << c.path;
}

// --- Screen geometry --------------------------------------------------------

TEST(ScreenGeometryTest, ModesGiveTheirScreenArea)
{
    // Starting at -1 shows that the zeros expected below were really written by the call.
    int32_t x = -1, y = -1, width = -1, height = -1;
    ASSERT_EQ(screen_geometry_get(SPLASH_CENTER_VIRTUAL, &x, &y, &width, &height), 0);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(width, GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
    ASSERT_EQ(screen_geometry_get(SPLASH_CENTER_PRIMARY, &x, &y, &width, &height), 0);
    EXPECT_EQ(width, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(height, GetSystemMetrics(SM_CYSCREEN));
    // Only success is checked here, as the area of this mode is not compared with any system
    // metric.
    EXPECT_EQ(screen_geometry_get(SPLASH_CENTER_ACTIVE, &x, &y, &width, &height), 0);
    // The default mode has no area of its own and is refused in the same way as the unknown mode
    // 7.
    EXPECT_EQ(screen_geometry_get(SPLASH_CENTER_DEFAULT, &x, &y, &width, &height), -1);
    EXPECT_EQ(screen_geometry_get(7, &x, &y, &width, &height), -1);
}

} // namespace
