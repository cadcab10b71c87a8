// The writer's bytes against archives laid out by hand from the format, so
// that a wrong constant or offset shared by the reader and the writer still
// shows: nothing here is computed by the code under test.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "splash/splash_writer.h"

namespace {

BYTES text(const std::string &value)
{
    return BYTES(value.begin(), value.end());
}

// Byte-by-byte comparison that names the first differing offset.
void expect_same_bytes(const BYTES &expected, const BYTES &actual)
{
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(expected[i], actual[i]) << "first difference at offset " << i;
}

// Three entries: a stored file, an entry script compressed at zlib level 0
// (one stored deflate block, so its stream can be written down here), and
// an option, which has no data.
ARCHIVE_WRITER_INPUT three_entries()
{
    ARCHIVE_WRITER_INPUT input;
    input.python_version = 312;
    input.python_library_name = "python312.dll";
    input.zlib_level = 0;
    ARCHIVE_WRITER_ENTRY file;
    file.type_code = 'b';
    file.name = "lib\\data.bin";
    file.data = text("hello");
    ARCHIVE_WRITER_ENTRY script;
    script.type_code = 's';
    script.name = "main";
    script.data = text("AAAA");
    script.compress = true;
    ARCHIVE_WRITER_ENTRY option;
    option.type_code = 'o';
    option.name = "vdl-contents-directory lib";
    input.entries = {file, script, option};
    return input;
}

const uint8_t three_entries_archive[] = {
    // 0: data of "lib\data.bin", stored: "hello"
    'h', 'e', 'l', 'l', 'o',
    // 5: data of "main", a zlib stream of 15 bytes: header 78 01 (deflate,
    // 32 KiB window, fastest), one final stored block of length 4 (01, 04 00,
    // fb ff), "AAAA", Adler-32 of "AAAA" = 0x028E0105
    0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 'A', 'A', 'A', 'A', 0x02, 0x8E, 0x01, 0x05,
    // 20: the option has no data. TOC, 112 bytes.
    // TOC entry 0 at 20: length 32 = 18 + 12 + NUL, padded to 32
    0x00, 0x00, 0x00, 0x20, // entry_length 32
    0x00, 0x00, 0x00, 0x00, // data_offset 0
    0x00, 0x00, 0x00, 0x05, // stored_length 5
    0x00, 0x00, 0x00, 0x05, // data_length 5
    0x00, 'b',              // not compressed, file
    'l', 'i', 'b', '\\', 'd', 'a', 't', 'a', '.', 'b', 'i', 'n', 0x00, 0x00,
    // TOC entry 1 at 52: length 18 + 4 + NUL = 23, padded to 32
    0x00, 0x00, 0x00, 0x20, // entry_length 32
    0x00, 0x00, 0x00, 0x05, // data_offset 5
    0x00, 0x00, 0x00, 0x0F, // stored_length 15
    0x00, 0x00, 0x00, 0x04, // data_length 4
    0x01, 's',              // compressed, entry script
    'm', 'a', 'i', 'n', 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // TOC entry 2 at 84: length 18 + 26 + NUL = 45, padded to 48
    0x00, 0x00, 0x00, 0x30, // entry_length 48
    0x00, 0x00, 0x00, 0x14, // data_offset 20
    0x00, 0x00, 0x00, 0x00, // stored_length 0
    0x00, 0x00, 0x00, 0x00, // data_length 0
    0x00, 'o',              // not compressed, option
    'v', 'd', 'l', '-', 'c', 'o', 'n', 't', 'e', 'n', 't', 's', '-', 'd', 'i', 'r', 'e', 'c', 't', 'o', 'r', 'y',
    ' ', 'l', 'i', 'b', 0x00, 0x00, 0x00, 0x00,
    // 132: cookie, 88 bytes
    'J', 'O', 'V', 0x0C, 0x0B, 0x0A, 0x0B, 0x0E, // magic
    0x00, 0x00, 0x00, 0xDC,                       // archive_length 220 = 132 + 88
    0x00, 0x00, 0x00, 0x14,                       // toc_offset 20
    0x00, 0x00, 0x00, 0x70,                       // toc_length 112
    0x00, 0x00, 0x01, 0x38,                       // python_version 312
    'p', 'y', 't', 'h', 'o', 'n', '3', '1', '2', '.', 'd', 'l', 'l', // library name, NUL-padded to 64
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

TEST(ArchiveWriter, WritesEveryByteOfDataTocAndCookie)
{
    ARCHIVE_WRITER_LAYOUT layout;
    BYTES archive = archive_writer_build(three_entries(), &layout);
    expect_same_bytes(BYTES(three_entries_archive, three_entries_archive + sizeof(three_entries_archive)), archive);
    EXPECT_EQ(layout.toc_offset, 20u);
    EXPECT_EQ(layout.toc_length, 112u);
    EXPECT_EQ(layout.cookie_offset, 132u);
    EXPECT_EQ(layout.entry_offsets, (std::vector<uint32_t>{0, 32, 64}));
    EXPECT_EQ(layout.data_offsets, (std::vector<uint32_t>{0, 5, 20}));
    EXPECT_EQ(layout.stored_lengths, (std::vector<uint32_t>{5, 15, 0}));
}

TEST(ArchiveWriter, EmptyArchiveIsTheCookieAlone)
{
    ARCHIVE_WRITER_INPUT input;
    input.python_version = 308;
    input.python_library_name = "python38.dll";
    BYTES expected = {'J', 'O', 'V', 0x0C, 0x0B, 0x0A, 0x0B, 0x0E, // magic
                      0x00, 0x00, 0x00, 0x58,                       // archive_length 88
                      0x00, 0x00, 0x00, 0x00,                       // toc_offset 0
                      0x00, 0x00, 0x00, 0x00,                       // toc_length 0
                      0x00, 0x00, 0x01, 0x34,                       // python_version 308
                      'p', 'y', 't', 'h', 'o', 'n', '3', '8', '.', 'd', 'l', 'l'};
    expected.resize(88, 0x00);
    expect_same_bytes(expected, archive_writer_build(input, nullptr));
}

TEST(ArchiveWriter, ExecutableFormsCarryArchiveOrSideLoadSignature)
{
    BYTES launcher = {'M', 'Z', 0x90, 0x00};
    BYTES archive = {0xAA, 0xBB};
    expect_same_bytes(BYTES{'M', 'Z', 0x90, 0x00, 0xAA, 0xBB}, archive_writer_executable(launcher, archive));
    expect_same_bytes(BYTES{'M', 'Z', 0x90, 0x00, 'J', 'O', 'V', 0x0D, 0x0B, 0x0A, 0x0B, 0x0E},
                      archive_writer_sideload_executable(launcher));
}

TEST(SplashWriter, WritesHeaderAndSections)
{
    SPLASH_WRITER_INPUT input;
    input.tcl_library_name = "t.dll";
    input.tk_library_name = "k.dll";
    input.tcl_module_dir = "tl";
    input.tk_module_dir = "//zipfs:/kl";
    input.script = "ab";
    input.image = {0x01, 0x02, 0x03};
    input.requirements = {"t.dll", "x"};
    input.center_mode = 2;

    BYTES expected(156, 0x00);
    const std::string names[4] = {"t.dll", "k.dll", "tl", "//zipfs:/kl"};
    for (int field = 0; field < 4; field++) // each in a 32-byte field at 0, 32, 64, 96
        std::copy(names[field].begin(), names[field].end(), expected.begin() + 32 * field);
    const uint8_t integers[28] = {
        0x00, 0x00, 0x00, 0x02, // 128 script_size 2
        0x00, 0x00, 0x00, 0x9C, // 132 script_offset 156
        0x00, 0x00, 0x00, 0x03, // 136 image_size 3
        0x00, 0x00, 0x00, 0x9E, // 140 image_offset 158
        0x00, 0x00, 0x00, 0x08, // 144 requirements_size 8 ("t.dll\0x\0")
        0x00, 0x00, 0x00, 0xA1, // 148 requirements_offset 161
        0x00, 0x00, 0x00, 0x02, // 152 center_mode 2
    };
    std::copy(integers, integers + 28, expected.begin() + 128);
    BYTES sections = {'a', 'b', 0x01, 0x02, 0x03, 't', '.', 'd', 'l', 'l', 0x00, 'x', 0x00};
    expected.insert(expected.end(), sections.begin(), sections.end());

    expect_same_bytes(expected, splash_writer_build(input, nullptr));
}

} // namespace
