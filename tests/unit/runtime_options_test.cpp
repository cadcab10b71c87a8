// Interpreter options read from an archive's option entries.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive_builder.h"
#include "launcher/launcher.h"
#include "message_capture.h"
#include "python/python_internal.h"
#include "test_files.h"

namespace {

// A case hands parse() a list of option names and reads the RUNTIME_OPTIONS it returns. The
// fixture owns the archive and the options, so one case can parse many times. The library record
// stays zeroed except for has_init_config, the switch between char and wchar_t lists.
class RuntimeOptionsTest : public ::testing::Test {
protected:
    std::string dir;
    LAUNCHER_CONTEXT context = {};
    DYLIB_PYTHON library = {};
    RUNTIME_OPTIONS *options = nullptr;

    void SetUp() override
    {
        dir = test_temp_dir("options");
        context.python_library = &library;
    }
    void TearDown() override
    {
        // The archive is closed before the directory goes, because Windows can refuse to delete a
        // file that is still open.
        runtime_options_free(options);
        archive_close(&context.archive);
        test_remove_tree(dir);
    }
    // Parses the options of an archive holding `names` as option entries.
    RUNTIME_OPTIONS *parse(const std::vector<std::string> &names, bool init_config)
    {
        PKG_SPEC spec;
        spec.entries.push_back(pkg_entry_text('s', "main", "#standin-code\n"));
        for (const std::string &name : names)
            spec.entries.push_back(pkg_option(name));
        std::string path = dir + "\\app.pkg";
        EXPECT_TRUE(file_write_all(path, pkg_build(spec)));
        archive_close(&context.archive);
        context.archive = archive_open(path.c_str());
        EXPECT_NE(context.archive, nullptr);
        // Must be set before the parse: true yields the char lists, false the wchar_t lists.
        library.has_init_config = init_config;
        // Frees the result of the previous call, so a pointer from an earlier parse() is dangling
        // from here on. On the first call options is still null.
        runtime_options_free(options);
        options = runtime_options_parse(&context);
        // ASSERT macros need a void function, so a failure is only recorded here and the callers
        // assert on the returned pointer.
        EXPECT_NE(options, nullptr);
        return options;
    }
};

TEST_F(RuntimeOptionsTest, NoOptionEntries)
{
    for (bool init_config : {false, true}) {
        RUNTIME_OPTIONS *o = parse({}, init_config);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->verbose, 0);
        EXPECT_EQ(o->unbuffered, 0);
        EXPECT_EQ(o->optimize, 0);
        EXPECT_EQ(o->use_hash_seed, 0);
        // -1 means that no entry chose a mode, which keeps it apart from an explicit 0.
        EXPECT_EQ(o->utf8_mode, -1);
        EXPECT_EQ(o->dev_mode, 0);
        EXPECT_EQ(o->warn_option_count, 0);
        EXPECT_EQ(o->x_option_count, 0);
        // Only the lists of the interface in use exist.
        EXPECT_EQ(o->warn_options != nullptr, init_config);
        EXPECT_EQ(o->warn_options_w != nullptr, !init_config);
        EXPECT_EQ(o->x_options != nullptr, init_config);
        EXPECT_EQ(o->x_options_w != nullptr, !init_config);
    }
}

TEST_F(RuntimeOptionsTest, CountsAndFlags)
{
    // "O", "O" and "optimize" add up to 3, "v" and "verbose" to 2. "verbose2" and "vv" add
    // nothing, since a name must match as a whole. Unbuffered is a flag, so two entries still give
    // 1. "W" and "X" without a value leave their lists empty.
    RUNTIME_OPTIONS *o = parse({"O", "O", "optimize", "v", "verbose", "verbose2", "vv", "u", "unbuffered",
                                "vdl-python-flag Py_GIL_DISABLED", "vdl-contents-directory lib", "W", "X"},
                               true);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->optimize, 3);
    EXPECT_EQ(o->verbose, 2);
    EXPECT_EQ(o->unbuffered, 1);
    EXPECT_EQ(o->warn_option_count, 0);
    EXPECT_EQ(o->x_option_count, 0);
}

TEST_F(RuntimeOptionsTest, HashSeed)
{
    // The value follows '=' or a space, and an empty one sets no seed. Text without digits counts
    // as seed 0. Numbers convert as with strtoul on a 32-bit unsigned long: 4294967296 is clamped
    // to 4294967295, -1 wraps to the same value, and leading blanks are skipped.
    const struct {
        const char *entry;
        int use;
        uint32_t seed;
    } cases[] = {
        {"hash_seed=0", 1, 0},
        {"hash_seed 42", 1, 42},
        {"hash_seed=", 0, 0},
        {"hash_seed", 0, 0},
        {"hash_seedx=5", 0, 0},
        {"hash_seed=abc", 1, 0},
        {"hash_seed=4294967295", 1, 4294967295u},
        {"hash_seed=4294967296", 1, 4294967295u},
        {"hash_seed=-1", 1, 4294967295u},
        {"hash_seed= 17", 1, 17},
    };
    for (const auto &c : cases) {
        RUNTIME_OPTIONS *o = parse({c.entry}, false);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->use_hash_seed, c.use) << c.entry;
        if (c.use) {
            EXPECT_EQ(o->hash_seed, c.seed) << c.entry;
        }
    }
    // The last entry that sets the seed wins.
    RUNTIME_OPTIONS *o = parse({"hash_seed=1", "hash_seed=2"}, false);
    EXPECT_EQ(o->hash_seed, 2u);
}

TEST_F(RuntimeOptionsTest, Utf8AndDevModes)
{
    // Only the exact value "0" switches a mode off, so "00" and an empty value leave utf8 on.
    // Longer names such as "utf8mode" and "device" change no mode, and a later entry overrides an
    // earlier one.
    const struct {
        std::vector<std::string> entries;
        int utf8_mode;
        int dev_mode;
    } cases[] = {
        {{"X utf8"}, 1, 0},
        {{"X utf8=0"}, 0, 0},
        {{"X utf8=00"}, 1, 0},
        {{"X utf8="}, 1, 0},
        {{"X utf8 0"}, 0, 0},
        {{"X utf8mode"}, -1, 0},
        {{"X dev"}, -1, 1},
        {{"X dev=0"}, -1, 0},
        {{"X device"}, -1, 0},
        {{"X dev", "X dev=0"}, -1, 0},
        {{"X utf8=0", "X utf8"}, 1, 0},
    };
    for (const auto &c : cases) {
        RUNTIME_OPTIONS *o = parse(c.entries, true);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->utf8_mode, c.utf8_mode) << c.entries[0];
        EXPECT_EQ(o->dev_mode, c.dev_mode) << c.entries[0];
        // Entries that set a mode, or that match none, still go into the X list, without their "X
        // " prefix: "X utf8=0" is stored as "utf8=0".
        ASSERT_EQ(o->x_option_count, (int)c.entries.size());
        EXPECT_EQ(std::string(o->x_options[0]), c.entries[0].substr(2));
    }
}

TEST_F(RuntimeOptionsTest, WarningAndXListsKeepTocOrderInBothForms)
{
    // The "O" between the list entries must leave no gap in either list.
    std::vector<std::string> entries = {"W ignore", "X faulthandler", "O", "W error::DeprecationWarning",
                                        "X caf\xC3\xA9"};
    RUNTIME_OPTIONS *o = parse(entries, true);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->warn_option_count, 2);
    EXPECT_STREQ(o->warn_options[0], "ignore");
    EXPECT_STREQ(o->warn_options[1], "error::DeprecationWarning");
    ASSERT_EQ(o->x_option_count, 2);
    EXPECT_STREQ(o->x_options[0], "faulthandler");
    EXPECT_STREQ(o->x_options[1], "caf\xC3\xA9"); // UTF-8 bytes unchanged

    o = parse(entries, false);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->warn_option_count, 2);
    EXPECT_STREQ(o->warn_options_w[0], L"ignore");
    EXPECT_STREQ(o->warn_options_w[1], L"error::DeprecationWarning");
    ASSERT_EQ(o->x_option_count, 2);
    EXPECT_STREQ(o->x_options_w[0], L"faulthandler");
    EXPECT_STREQ(o->x_options_w[1], L"caf\u00C3\u00A9"); // one wide character per byte
}

TEST_F(RuntimeOptionsTest, OverlongOptionTextStaysTerminatedInWideForm)
{
    // The wide form is cut to VDL_PATH_MAX - 1 characters plus the terminator, while the char form
    // keeps all 5000.
    std::string text = "X " + std::string(5000, 'a');
    RUNTIME_OPTIONS *o = parse({text}, false);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->x_option_count, 1);
    EXPECT_EQ(wcslen(o->x_options_w[0]), (size_t)VDL_PATH_MAX - 1);
    o = parse({text}, true);
    EXPECT_EQ(strlen(o->x_options[0]), 5000u);
}

TEST(OptionValueToWideTest, WidensBytesOneToOne)
{
    // 0xFF and 0x80 are negative in a signed char; widened with their sign they would become
    // 0xFFFF and 0xFF80 instead of U+00FF and U+0080.
    wchar_t *wide = nullptr;
    ASSERT_EQ(option_value_to_wide("a\xFF\x80z", &wide), 0);
    EXPECT_STREQ(wide, L"a\u00FF\u0080z");
    // The buffer belongs to the caller and is released with free().
    free(wide);
}

} // namespace
