// Which archive names and symbolic-link targets stay inside the application
// home. Built for the host and for Windows from the same source.
#include <gtest/gtest.h>

#include "archive/archive_internal.h"

namespace {

struct NAME_CASE {
    const char *name;
    bool safe;
};

void expect_names(const NAME_CASE *cases, size_t count)
{
    for (size_t i = 0; i < count; i++)
        EXPECT_EQ(entry_path_is_safe(cases[i].name), cases[i].safe) << cases[i].name;
}

TEST(EntryPathTest, RelativeNamesOfPlainComponentsAreSafe)
{
    const NAME_CASE cases[] = {
        {"a.txt", true},        {"lib\\x\\y.dll", true}, {"a/b.txt", true},   {"a..b\\c", true},
        {"..a\\b", true},       {".hidden", true},       {" lead.txt", true}, {"tcl8.6\\init.tcl", true},
        {"console.txt", true},  {"nullable\\x", true},   {"COM10", true},     {"LPT0.dll", true},
        {"com\xc2\xb9x.txt", true}, {"CONIN", true},     {"aux_data", true},
    };
    expect_names(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(EntryPathTest, NamesThatLeaveTheHomeOrAreNotRelativeAreRefused)
{
    const NAME_CASE cases[] = {
        {"", false},           {"..", false},          {"..\\a", false},           {"a\\..\\b", false},
        {"a/../b", false},     {"a\\..", false},       {"\\a", false},             {"/a", false},
        {"\\\\server\\s\\a", false}, {"\\\\?\\C:\\a", false}, {"C:\\a", false},   {"C:a", false},
        {"a:b", false},        {"stream.txt:hidden", false}, {"a\\...\\b", false}, {".. \\a", false},
    };
    expect_names(cases, sizeof(cases) / sizeof(cases[0]));
}

// Names Windows would read as another spelling of a file: "." and empty
// components, trailing dots and blanks.
TEST(EntryPathTest, SecondSpellingsOfANameAreRefused)
{
    const NAME_CASE cases[] = {
        {".", false},          {".\\a.txt", false},    {".\\.\\.\\evil.bat", false}, {"a\\.\\b", false},
        {"a\\\\b", false},     {"a\\\\\\\\evil.bat", false}, {"a//b", false},      {"a\\", false},
        {"evil.bat.", false},  {"evil.bat ", false},   {"dir.\\x", false},         {"dir \\x", false},
        {"...", false},        {" ", false},
    };
    expect_names(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(EntryPathTest, ReservedDeviceNamesAreRefusedInAnyCaseAndWithAnyExtension)
{
    const NAME_CASE cases[] = {
        {"con", false},        {"CON", false},          {"nul.txt", false},      {"lib\\aux.pyd", false},
        {"COM1", false},       {"com9.log", false},     {"LPT1.dll", false},     {"lpt5", false},
        {"Prn.tar.gz", false}, {"CONIN$", false},       {"conout$.txt", false},  {"x\\NUL\\y", false},
        {"com\xc2\xb9", false}, {"LPT\xc2\xb2.txt", false}, {"com\xc2\xb3", false}, {"nul .txt", false},
    };
    expect_names(cases, sizeof(cases) / sizeof(cases[0]));
}

TEST(EntryPathTest, SymbolicLinkTargetsMustResolveStrictlyInsideTheHome)
{
    const struct {
        const char *link;
        const char *target;
        bool safe;
    } cases[] = {
        {"a", "b.dll", true},
        {"lib\\a", "..\\b.dll", true},
        {"lib\\x\\a", "..\\..\\b", true},
        {"a", ".\\b", true},
        {"lib\\a", "../b.dll", true},
        {"lib\\a", "..\\lib\\..\\b", true},
        {"a", "..\\b", false},
        {"lib\\a", "..\\..\\b", false},
        {"lib\\a", "x\\..\\..\\..\\b", false},
        {"a", "C:\\b", false},
        {"a", "\\b", false},
        {"a", "\\\\server\\s", false},
        {"a", "", false},
        {"lib\\a", "../../b", false},
        // Above the home on the way, back inside at the end: refused all the same.
        {"lib\\a", "..\\..\\lib\\b", false},
        {"lib\\x\\a", "..\\..\\..\\lib\\x\\b", false},
        {"a", "..\\_JOV0000000a2\\b", false},
        // The link's directory is counted by its components, not its separators.
        {".\\.\\.\\evil.bat", "..\\..\\..\\X", false},
        {"a\\\\\\\\evil.bat", "..\\..\\..\\X", false},
        // The home itself is not inside it.
        {"a", ".", false},
        {"lib\\a", "..", false},
        // Targets that Windows would read differently.
        {"a", "b.dll.", false},
        {"a", "nul", false},
        {"lib\\a", "...\\b", false},
        {"lib\\a", ".. \\b", false},
        {"a", "x:y", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(symlink_target_is_safe(c.link, c.target), c.safe) << c.link << " -> " << c.target;
}

} // namespace
