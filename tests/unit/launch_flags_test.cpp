// Flags the launch sequence takes from the environment.
#include <gtest/gtest.h>

#include <windows.h>

#include "launcher/launcher.h"

namespace {

struct FLAG_CASE {
    const wchar_t *value; // nullptr: unset
    bool expected;
};

void set_or_unset(const wchar_t *name, const wchar_t *value)
{
    // A null value deletes the variable, while an empty string leaves it defined but empty, so the
    // two cases differ.
    SetEnvironmentVariableW(name, value);
}

TEST(LaunchFlagsTest, StrictUnpackModeIsAnythingButZero)
{
    // The value is compared as text, not as a number: "00" and "false" both turn the mode on,
    // while unset, empty and "0" leave it off.
    const FLAG_CASE cases[] = {{nullptr, false}, {L"", false}, {L"0", false},
                               {L"false", true}, {L"1", true},  {L"00", true}};
    for (const FLAG_CASE &c : cases) {
        set_or_unset(L"VANDREL_STRICT_UNPACK_MODE", c.value);
        // Zeroed for each case, so a flag set by the previous value cannot carry over.
        LAUNCHER_CONTEXT context = {};
        read_strict_unpack_mode(&context);
        EXPECT_EQ(context.strict_unpack != 0, c.expected) << (c.value ? "set" : "unset");
    }
    // The environment belongs to the whole process, so the last value, "00", would otherwise reach
    // later tests.
    SetEnvironmentVariableW(L"VANDREL_STRICT_UNPACK_MODE", NULL);
}

TEST(LaunchFlagsTest, SplashIsSuppressedOnlyByExactlyOne)
{
    // Blanks are not trimmed: " 1" does not suppress the splash.
    const FLAG_CASE cases[] = {{nullptr, false}, {L"", false}, {L"true", false},
                               {L"1", true},     {L"0", false}, {L" 1", false}};
    for (const FLAG_CASE &c : cases) {
        set_or_unset(L"VANDREL_SUPPRESS_SPLASH_SCREEN", c.value);
        LAUNCHER_CONTEXT context = {};
        read_splash_suppression(&context);
        EXPECT_EQ(context.splash_suppressed != 0, c.expected) << (c.value ? "set" : "unset");
    }
    SetEnvironmentVariableW(L"VANDREL_SUPPRESS_SPLASH_SCREEN", NULL);
}

} // namespace
