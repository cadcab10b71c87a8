// Reader and extraction tests on archives written by the archive builder.
// Portable: the same tests run natively under AddressSanitizer and under Wine.
#include <gtest/gtest.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/archive_internal.h"
#include "archive_builder.h"
#include "message_capture.h"

#ifdef _WIN32
#include <windows.h>
// Used for paths on disk only. Entry names inside the test archives keep their backslashes on
// every platform.
static const char SEP = '\\';
#else
#include <sys/stat.h>
#include <unistd.h>
static const char SEP = '/';
#endif

namespace {

std::string make_scratch_dir()
{
#ifdef _WIN32
    char base[MAX_PATH + 1];
    GetTempPathA(MAX_PATH + 1, base);
    // The process id separates test programs running at the same time, the counter separates the
    // tests within one process. GetTempPathA ends its result with a backslash, so the name is
    // appended directly.
    static int counter = 0;
    std::string dir = std::string(base) + "vdl-archive-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                      std::to_string(++counter);
    CreateDirectoryA(dir.c_str(), NULL);
    return dir;
#else
    // A writable array, because mkdtemp replaces the X characters in place. The returned pointer
    // refers to this array, and the conversion to std::string copies it before the array goes
    // away.
    char pattern[] = "/tmp/vdl-archive-test-XXXXXX";
    return mkdtemp(pattern);
#endif
}

void remove_scratch_dir(const std::string &dir)
{
#ifdef _WIN32
    std::string command = "rmdir /s /q \"" + dir + "\" >nul 2>nul";
#else
    std::string command = "rm -rf '" + dir + "'";
#endif
    // A directory that cannot be removed is only reported on stderr; it does not fail the test.
    if (system(command.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

class ArchiveTest : public ::testing::Test {
protected:
    std::string dir;
    // Owned by the fixture. Tests use the pointer but leave closing it to open_bytes or TearDown,
    // unless closing is what they test.
    ARCHIVE *archive = nullptr;

    void SetUp() override
    {
        dir = make_scratch_dir();
        // The captured messages outlive a single test, so they are emptied here; otherwise the
        // tests that expect none, or exactly one, would count those of an earlier test.
        captured_messages_clear();
    }
    void TearDown() override
    {
        // Also runs when opening failed or the test has closed the archive itself, so it relies on
        // archive_close accepting a pointer to null.
        archive_close(&archive);
        remove_scratch_dir(dir);
    }
    std::string path(const std::string &name) const
    {
        return dir + SEP + name;
    }
    // Writes `bytes` to a file and opens it as an archive.
    ARCHIVE *open_bytes(const BYTES &bytes, const std::string &name = "app.bin")
    {
        EXPECT_TRUE(file_write_all(path(name), bytes));
        // Closing the previous archive lets a test call this in a loop. Pointers into the earlier
        // archive, such as its TOC entries, must not be used afterwards. The result is null when
        // the bytes do not open as an archive.
        archive_close(&archive);
        archive = archive_open(path(name).c_str());
        return archive;
    }
    BYTES read_file(const std::string &name)
    {
        BYTES out;
        EXPECT_TRUE(file_read_all(path(name), out)) << name;
        return out;
    }
};

// The order of the entries matters: tests address the builder's layout by index, with 2 for the
// stored binary and 3 for the compressed one, and the walk test spells out the whole sequence.
PKG_SPEC sample_spec()
{
    PKG_SPEC spec;
    spec.python_version = 311;
    spec.python_library_name = "python311.dll";
    spec.entries.push_back(pkg_option("vdl-contents-directory lib"));
    spec.entries.push_back(pkg_entry_text('s', "main", "print hello\n"));
    spec.entries.push_back(pkg_entry('b', "lib\\Data.BIN", bytes_pattern(20000, 1)));
    spec.entries.push_back(pkg_entry('x', "lib\\zipped.pyd", bytes_pattern(30000, 2), true));
    return spec;
}

TEST_F(ArchiveTest, OpensArchiveThatFillsTheFile)
{
    PKG_LAYOUT layout;
    // The layout receives the offsets and lengths the builder really wrote, so the expectations
    // below need no hard-coded positions.
    BYTES bytes = pkg_build(sample_spec(), &layout);
    ASSERT_NE(open_bytes(bytes), nullptr) << captured_messages_text();

    EXPECT_EQ(archive->start_offset, 0u);
    EXPECT_EQ(archive->python_version, 311u);
    EXPECT_STREQ(archive->python_library_name, "python311.dll");
    EXPECT_STREQ(archive->path, path("app.bin").c_str());
    EXPECT_TRUE(archive->needs_extraction);
    EXPECT_EQ(archive->splash_entry, nullptr);
    // toc_end points just past the last TOC byte. The subtraction goes through char pointers
    // because it must count bytes, not TOC_ENTRY structures; entries vary in length with their
    // names.
    EXPECT_EQ((const char *)archive->toc_end - (const char *)archive->toc, (long)layout.toc_length);

    // Integers are in host order after opening.
    TOC_ENTRY *data = archive_find_entry(archive, "lib\\Data.BIN");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data_length, 20000u);
    EXPECT_EQ(data->stored_length, 20000u);
    // Index 2, since the option and the script come before this entry.
    EXPECT_EQ(data->data_offset, layout.data_offsets[2]);
    EXPECT_EQ(data->compressed, 0);
    TOC_ENTRY *zipped = archive_find_entry(archive, "lib\\zipped.pyd");
    ASSERT_NE(zipped, nullptr);
    EXPECT_EQ(zipped->compressed, 1);
    EXPECT_EQ(zipped->data_length, 30000u);
    // For a compressed entry the two lengths differ: stored_length is the size in the file,
    // data_length the 30000 bytes after inflating.
    EXPECT_EQ(zipped->stored_length, layout.stored_lengths[3]);
    EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
}

TEST_F(ArchiveTest, ArchiveBehindOtherBytesStartsWhereItBegins)
{
    // One MiB of filler in front moves the archive away from offset 0, so the start has to be
    // worked out from the cookie at the end.
    BYTES bytes = bytes_pattern(1024 * 1024, 9);
    BYTES archive_bytes = pkg_build(sample_spec());
    bytes.insert(bytes.end(), archive_bytes.begin(), archive_bytes.end());
    ASSERT_NE(open_bytes(bytes), nullptr) << captured_messages_text();
    EXPECT_EQ(archive->start_offset, 1024u * 1024u);

    // Reading an entry shows that start_offset is really applied: the offsets in the TOC count
    // from the start of the archive, and without the shift this would return filler bytes.
    unsigned char *data = archive_extract_to_memory(archive, archive_find_entry(archive, "main"));
    ASSERT_NE(data, nullptr);
    // Building the string from a bare pointer depends on the terminator that memory extraction
    // adds after the data.
    EXPECT_EQ(std::string((const char *)data), "print hello\n");
    free(data);
}

TEST_F(ArchiveTest, WalkVisitsEveryEntryInOrder)
{
    ASSERT_NE(open_bytes(pkg_build(sample_spec())), nullptr);
    std::string seen;
    // The entries are of variable length, so the walk must use archive_next_entry; incrementing
    // the pointer would step by the size of the structure. Reaching toc_end ends the loop.
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry))
        seen += std::string(1, entry->type_code) + ":" + entry->name + ";";
    EXPECT_EQ(seen, "o:vdl-contents-directory lib;s:main;b:lib\\Data.BIN;x:lib\\zipped.pyd;");
}

// The backward search reads 8192-byte windows from the end of the file; each
// further window ends 7 bytes (the pattern's length - 1) into the window read
// before it, so that a pattern across the boundary lies wholly in one of them.
const size_t SEARCH_WINDOW = 8192;
// Number of pattern bytes the split calculations below work with. A pattern can be cut by a
// boundary in 7 ways, with 1 to 7 bytes on the later side.
const size_t MAGIC_LENGTH = 8;

// Position of the launcher's own pattern (cookie or side-load signature) in a file.
uint64_t find_magic_in(const std::string &file_path, bool sideload)
{
    unsigned char pattern[COOKIE_MAGIC_LENGTH];
    if (sideload)
        archive_sideload_signature(pattern);
    else
        archive_cookie_magic(pattern);
    FILE *file = fopen(file_path.c_str(), "rb");
    EXPECT_NE(file, nullptr) << file_path;
    // EXPECT_NE does not leave the function, so the null file is caught here. No caller expects
    // position 0, so its comparison fails too.
    if (file == nullptr)
        return 0;
    uint64_t position = file_find_magic(file, pattern, sizeof(pattern));
    fclose(file);
    return position;
}

TEST_F(ArchiveTest, CookieMagicStraddlingSearchWindowsIsFound)
{
    BYTES archive_bytes = pkg_build(sample_spec());
    // The cookie is the last part of an archive and begins with the magic, so this is also the
    // position the search must report.
    size_t cookie = archive_bytes.size() - COOKIE_LENGTH;
    // `split` bytes of the magic in the last window, the others in the window before it.
    for (size_t split = 1; split < MAGIC_LENGTH; split++) {
        SCOPED_TRACE("split " + std::to_string(split));
        BYTES bytes = archive_bytes;
        // Chosen so that the file ends 8192 - split + 8 bytes after the start of the cookie. The
        // last window then starts 8 - split bytes into the magic. With split 3, five bytes of the
        // magic lie before the window and three inside it.
        size_t trailing = SEARCH_WINDOW - split - COOKIE_LENGTH + MAGIC_LENGTH;
        BYTES tail(trailing, 0x20);
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // Checks the arithmetic above before relying on it; with a wrong padding length the test
        // could pass without any split magic.
        ASSERT_EQ(bytes.size() - SEARCH_WINDOW, cookie + MAGIC_LENGTH - split);

        ASSERT_NE(open_bytes(bytes), nullptr) << captured_messages_text();
        EXPECT_EQ(archive->start_offset, 0u);
        EXPECT_EQ(archive->python_version, 311u);
        // Asks the search directly as well, so that the exact position is compared and not just
        // the archive opened from it.
        EXPECT_EQ(find_magic_in(path("app.bin"), false), cookie);
    }
}

// Both patterns at every split across the first and the second window
// boundary, in files whose size is and is not a multiple of the window, and
// at the file's two ends.
TEST_F(ArchiveTest, MagicIsFoundAcrossEveryWindowBoundary)
{
    // The patterns come from the archive builder, while find_magic_in searches for the launcher's
    // own. A difference between the two would make every search here fail.
    const struct {
        const char *label;
        BYTES pattern;
        bool sideload;
    } patterns[] = {{"cookie", pkg_cookie_magic(), false}, {"side-load signature", pkg_sideload_signature(), true}};
    const size_t sizes[] = {3 * SEARCH_WINDOW, 3 * SEARCH_WINDOW + 1000};
    for (const auto &p : patterns) {
        for (size_t size : sizes) {
            size_t first_boundary = size - SEARCH_WINDOW;                         // start of the last window
            // For the file of 24576 bytes the last window starts at 16384. The one before ends 7
            // bytes into it, at 16391, and so starts at 8199.
            size_t second_boundary = first_boundary + MAGIC_LENGTH - 1 - SEARCH_WINDOW; // of the one before
            // The very end of the file, the first bytes of the last window, the last bytes before
            // it, and the front. The front is tested at 1 because a magic at position 0 does not
            // count as an archive, as FilesWithoutArchiveGiveNullAndNoMessage shows.
            std::vector<size_t> positions = {size - MAGIC_LENGTH, first_boundary, first_boundary - MAGIC_LENGTH, 1};
            // Adds the seven straddling positions for each boundary. At boundary 16384 these are
            // 16377 to 16383: split 1 leaves one byte of the pattern after the boundary, split 7
            // leaves seven.
            for (size_t boundary : {first_boundary, second_boundary})
                for (size_t split = 1; split < MAGIC_LENGTH; split++)
                    positions.push_back(boundary + split - MAGIC_LENGTH);
            for (size_t position : positions) {
                SCOPED_TRACE(std::string(p.label) + ", file of " + std::to_string(size) + " bytes, at " +
                             std::to_string(position));
                // The position serves as the seed, so the filler changes from file to file. The
                // pattern then overwrites part of it, which keeps the file size exact.
                BYTES bytes = bytes_pattern(size, (uint32_t)position);
                std::copy(p.pattern.begin(), p.pattern.end(), bytes.begin() + (std::ptrdiff_t)position);
                ASSERT_TRUE(file_write_all(path("search.bin"), bytes));
                EXPECT_EQ(find_magic_in(path("search.bin"), p.sideload), position);
            }
        }
    }
}

TEST_F(ArchiveTest, LaterOfTwoArchivesIsUsed)
{
    PKG_SPEC first = sample_spec();
    // Differs from the first archive in version, entry names and kinds, so each expectation below
    // can tell which of the two was opened.
    PKG_SPEC second;
    second.python_version = 313;
    second.entries.push_back(pkg_entry_text('s', "second", "x"));
    BYTES bytes = pkg_build(first);
    size_t first_size = bytes.size();
    BYTES later = pkg_build(second);
    bytes.insert(bytes.end(), later.begin(), later.end());

    ASSERT_NE(open_bytes(bytes), nullptr) << captured_messages_text();
    // The offset is the size of the first archive, because the search runs from the end of the
    // file and meets the later cookie first.
    EXPECT_EQ(archive->start_offset, first_size);
    EXPECT_EQ(archive->python_version, 313u);
    EXPECT_NE(archive_find_entry(archive, "second"), nullptr);
    EXPECT_EQ(archive_find_entry(archive, "main"), nullptr);
    // The first archive holds extractable entries and would set this flag; the second holds only a
    // script.
    EXPECT_FALSE(archive->needs_extraction);
}

TEST_F(ArchiveTest, FilesWithoutArchiveGiveNullAndNoMessage)
{
    BYTES magic_only = pkg_cookie_magic();
    // Seven bytes is one short of the magic. The last case is a file of nothing but the magic; it
    // must be passed over silently, unlike a cookie cut short further into a file, which reports
    // an error.
    const struct {
        const char *label;
        BYTES bytes;
    } cases[] = {
        {"empty", BYTES()},
        {"seven bytes", BYTES(7, 'J')},
        {"no magic", bytes_pattern(100000, 3)},
        {"magic at position 0", magic_only},
    };
    for (const auto &c : cases) {
        captured_messages_clear();
        EXPECT_EQ(open_bytes(c.bytes), nullptr) << c.label;
        EXPECT_TRUE(captured_messages().empty()) << c.label << ": " << captured_messages_text();
    }
    // A file that cannot be opened is treated like one without an archive: null and no message.
    EXPECT_EQ(archive_open(path("does-not-exist").c_str()), nullptr);
    EXPECT_TRUE(captured_messages().empty());
}

// Two entries of type 'l' with another between them show that a later one replaces the earlier
// one, and that the search does not stop at the first.
TEST_F(ArchiveTest, LastSplashEntryIsRemembered)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('l', "splash-one", "1"));
    spec.entries.push_back(pkg_entry_text('s', "main", "2"));
    spec.entries.push_back(pkg_entry_text('l', "splash-two", "3"));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);
    ASSERT_NE(archive->splash_entry, nullptr);
    EXPECT_STREQ(archive->splash_entry->name, "splash-two");
    EXPECT_FALSE(archive->needs_extraction);
}

TEST_F(ArchiveTest, EachExtractableCodeNeedsExtraction)
{
    // Iterating over a std::string leaves out the terminating NUL, which a loop over the bare
    // literal would take as one more type code.
    for (char code : std::string("bxZnd")) {
        PKG_SPEC spec;
        // A script alone does not set the flag, so the entry under test must be the one that does.
        spec.entries.push_back(pkg_entry_text('s', "main", "x"));
        spec.entries.push_back(pkg_entry_text(code, "f", "target"));
        ASSERT_NE(open_bytes(pkg_build(spec)), nullptr) << code;
        EXPECT_TRUE(archive->needs_extraction) << code;
    }
    // The counterpart: each of these codes stands alone in its archive, so a flag that is set
    // could only come from it.
    for (char code : std::string("lomsMzq")) {
        PKG_SPEC spec;
        spec.entries.push_back(pkg_entry_text(code, "f", "data"));
        ASSERT_NE(open_bytes(pkg_build(spec)), nullptr) << code;
        EXPECT_FALSE(archive->needs_extraction) << code;
    }
}

TEST_F(ArchiveTest, FindEntryIgnoresCaseOnlyForExtractableCodes)
{
    PKG_SPEC spec;
    // The script is stored with a capital letter. Type 's' is compared exactly, so "main" must
    // fail further down while "Main" succeeds.
    spec.entries.push_back(pkg_entry_text('s', "Main", "script"));
    spec.entries.push_back(pkg_entry_text('b', "Lib\\Foo.DLL", "binary"));
    spec.entries.push_back(pkg_entry_text('b', "lib\\foo.dll", "second"));
    spec.entries.push_back(pkg_entry_text('d', "Dep:Bar.dll", "dep"));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);

    TOC_ENTRY *found = archive_find_entry(archive, "lib\\foo.dll");
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, "Lib\\Foo.DLL"); // the first match in TOC order
    EXPECT_NE(archive_find_entry(archive, "dep:bar.DLL"), nullptr);
    EXPECT_EQ(archive_find_entry(archive, "main"), nullptr);
    ASSERT_NE(archive_find_entry(archive, "Main"), nullptr);
    // One character too few and one too many: the comparison covers the whole name, not a prefix.
    EXPECT_EQ(archive_find_entry(archive, "lib\\foo.dl"), nullptr);
    EXPECT_EQ(archive_find_entry(archive, "lib\\foo.dll2"), nullptr);
}

TEST_F(ArchiveTest, CloseNullIsHarmlessAndClearsThePointer)
{
    ARCHIVE *none = nullptr;
    archive_close(&none);
    EXPECT_EQ(none, nullptr);
    ASSERT_NE(open_bytes(pkg_build(sample_spec())), nullptr);
    archive_close(&archive);
    EXPECT_EQ(archive, nullptr);
    // Closing twice must do nothing the second time, which works because the first call sets the
    // pointer to null. TearDown closes it once more.
    archive_close(&archive);
}

// Malformed archives: each fails to open with its message, and nothing is read
// outside the buffers (the host build runs this under AddressSanitizer).
struct MALFORMED_CASE {
    const char *label;
    // Changes the description before the archive is built, for wrong values in the cookie or the
    // TOC. The layout is that of the intact archive, so a case can place its value relative to
    // real offsets. Null when unused.
    void (*mutate_spec)(PKG_SPEC &spec, const PKG_LAYOUT &layout);
    // Changes the finished bytes, for files that are cut. Null when unused.
    void (*mutate_bytes)(BYTES &bytes, const PKG_LAYOUT &layout);
    // Needs to occur somewhere in the reported text, so cases can leave out the parts that depend
    // on offsets.
    const char *message;
};

// The cases address these entries by index: 0 is the script, 1 is data.bin with 5000 bytes.
// Changing the order or the names here breaks their expectations.
PKG_SPEC malformed_base()
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('s', "main", "print hello\n"));
    spec.entries.push_back(pkg_entry('b', "data.bin", bytes_pattern(5000, 4)));
    return spec;
}

// Most cases change one field and leave the rest intact, so the message shows which check caught
// it. Values near the top of the 32-bit range, such as an entry length of 0xFFFFFFF0, also test
// that adding an offset to a length does not wrap round and pass.
const MALFORMED_CASE malformed_cases[] = {
    {"archive length beyond the file",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.archive_length = 0x7FFFFFF0; }, nullptr,
     "archive length 2147483632 does not fit in the file!\n"},
    {"archive length below the cookie", [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.archive_length = 40; }, nullptr,
     "archive length 40 does not fit in the file!\n"},
    {"TOC offset outside the archive",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.toc_offset = 0xFFFFFF00u; }, nullptr, "lies outside the archive!\n"},
    {"TOC running into the cookie",
     [](PKG_SPEC &spec, const PKG_LAYOUT &layout) { spec.toc_length = layout.toc_length + 5; }, nullptr,
     "lies outside the archive!\n"},
    {"TOC of length 0", [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.toc_length = 0; }, nullptr,
     "Could not read full TOC!\n"},
    {"TOC cut inside an entry",
     [](PKG_SPEC &spec, const PKG_LAYOUT &layout) { spec.toc_length = layout.toc_length - 5; }, nullptr,
     "runs past the end of the TOC!\n"},
    {"TOC cut inside the fixed part",
     [](PKG_SPEC &spec, const PKG_LAYOUT &layout) { spec.toc_length = layout.entry_offsets[1] + 10; }, nullptr,
     "runs past the end of the TOC!\n"},
    {"entry length 0", [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.entries[0].entry_length = 0; }, nullptr,
     "TOC entry at offset 0 has invalid length 0!\n"},
    {"entry length below the fixed part",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.entries[1].entry_length = 12; }, nullptr,
     "has invalid length 12!\n"},
    {"oversized entry length",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.entries[0].entry_length = 0xFFFFFFF0u; }, nullptr,
     "TOC entry at offset 0 runs past the end of the TOC!\n"},
    {"name without NUL", [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.entries[1].omit_name_terminator = true; }, nullptr,
     "is not terminated!\n"},
    {"stored data overlapping the cookie",
     [](PKG_SPEC &spec, const PKG_LAYOUT &layout) {
         // Starts the 5000 bytes of data.bin 100 bytes before the end of the TOC, so they would
         // run on over the cookie although they begin inside the archive.
         spec.entries[1].data_offset = layout.toc_offset + layout.toc_length - 100;
     }, nullptr,
     "data of entry data.bin lies outside the archive!\n"},
    {"data length beyond the archive",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) { spec.entries[1].data_length = 0xFFFFFFFFu; }, nullptr,
     "data of entry data.bin lies outside the archive!\n"},
    {"compressed stored length beyond the archive",
     [](PKG_SPEC &spec, const PKG_LAYOUT &) {
         // With compression the stored length is separate from the data length, so it needs its
         // own bounds check. 0x10000000 is 256 MiB, far beyond this small file.
         spec.entries[1].compress = true;
         spec.entries[1].stored_length = 0x10000000;
     }, nullptr,
     "data of entry data.bin lies outside the archive!\n"},
    {"file cut inside the cookie",
     nullptr, [](BYTES &bytes, const PKG_LAYOUT &) { bytes.resize(bytes.size() - 40); }, "Failed to read cookie!\n"},
    {"file cut before the cookie",
     nullptr, [](BYTES &bytes, const PKG_LAYOUT &layout) {
         // Drops bytes from the front only. The cookie at the end is intact and still found, but
         // the archive length in it is now larger than what remains of the file.
         bytes.erase(bytes.begin(), bytes.begin() + layout.toc_offset / 2);
     },
     "does not fit in the file!\n"},
};

TEST_F(ArchiveTest, MalformedArchivesFailWithTheirMessage)
{
    for (const MALFORMED_CASE &c : malformed_cases) {
        PKG_SPEC spec = malformed_base();
        PKG_LAYOUT layout;
        // The first build serves only to obtain the layout; the archive under test is built below,
        // after the spec has been changed.
        pkg_build(spec, &layout);
        if (c.mutate_spec != nullptr)
            c.mutate_spec(spec, layout);
        BYTES bytes = pkg_build(spec);
        if (c.mutate_bytes != nullptr)
            c.mutate_bytes(bytes, layout);
        captured_messages_clear();
        EXPECT_EQ(open_bytes(bytes), nullptr) << c.label;
        // Exactly one message, so a failure is not reported again by a caller further up. ASSERT
        // is needed because the next lines read element 0.
        ASSERT_EQ(captured_messages().size(), 1u) << c.label << ": " << captured_messages_text();
        EXPECT_EQ(captured_messages()[0].caption, "Error") << c.label;
        EXPECT_NE(captured_messages()[0].text.find(c.message), std::string::npos)
            << c.label << ": " << captured_messages()[0].text;
    }
}

// Extraction.
class ExtractTest : public ArchiveTest {
protected:
    // Looks an entry up and records a failure when it is missing. EXPECT_NE does not stop the
    // test, so the result can still be null.
    TOC_ENTRY *entry(const char *name)
    {
        TOC_ENTRY *found = archive_find_entry(archive, name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(ExtractTest, StoredAndCompressedEntriesToFileAndMemory)
{
    BYTES stored = bytes_pattern(20000, 11);
    BYTES text(70000, 'a');
    // Varies every seventh byte and leaves the rest at 'a': index 7 gives 'h', index 14 gives 'o'.
    // The text compresses well, while misplaced output would still differ from it.
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = (uint8_t)('a' + i % 26);
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry('b', "stored.bin", stored));
    spec.entries.push_back(pkg_entry('b', "packed.txt", text, true));
    spec.entries.push_back(pkg_entry('b', "empty.bin", BYTES()));
    spec.entries.push_back(pkg_entry('b', "empty-packed.bin", BYTES(), true));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);

    // The reference members may bind to the temporary BYTES() values because initialising the
    // aggregate with braces extends their lifetime to that of the array.
    const struct {
        const char *name;
        const BYTES &expected;
    } cases[] = {{"stored.bin", stored}, {"packed.txt", text}, {"empty.bin", BYTES()}, {"empty-packed.bin", BYTES()}};
    for (const auto &c : cases) {
        std::string target = path(std::string("out-") + c.name);
        ASSERT_EQ(archive_extract_to_file(archive, entry(c.name), target.c_str()), 0) << c.name;
        EXPECT_EQ(read_file(std::string("out-") + c.name), c.expected) << c.name;

        unsigned char *memory = archive_extract_to_memory(archive, entry(c.name));
        // Holds for the empty entries too: no data still gives a buffer to free, so null can only
        // mean failure.
        ASSERT_NE(memory, nullptr) << c.name;
        EXPECT_EQ(BYTES(memory, memory + c.expected.size()), c.expected) << c.name;
        free(memory);
    }
    EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
}

TEST_F(ExtractTest, ExistingTargetFileIsOverwritten)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('b', "a.txt", "new"));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);
    // The old content has 22 characters. If the target were opened without truncating it, 19 of
    // them would remain after "new".
    ASSERT_TRUE(file_write_all(path("a.txt"), bytes_of("old and longer content")));
    ASSERT_EQ(archive_extract_to_file(archive, entry("a.txt"), path("a.txt").c_str()), 0);
    EXPECT_EQ(read_file("a.txt"), bytes_of("new"));
}

TEST_F(ExtractTest, BadCompressedDataFailsWithReturnCode)
{
    BYTES text(50000, 'q');
    PKG_SPEC spec;
    PKG_ENTRY_SPEC cut = pkg_entry('b', "cut.bin", bytes_pattern(40000, 5), true);
    cut.truncate_stored_data = 30000; // the stream ends early; stored_length covers what is there
    PKG_ENTRY_SPEC corrupt = pkg_entry('b', "corrupt.bin", bytes_pattern(40000, 6), true);
    corrupt.corrupt_stored_data = true;
    PKG_ENTRY_SPEC excess = pkg_entry('b', "excess.bin", text, true);
    excess.data_length = 1000; // inflates to more than the TOC says
    PKG_ENTRY_SPEC not_zlib = pkg_entry_text('b', "raw.bin", "this is not a zlib stream at all");
    // Marks plain text as compressed without compressing it, so inflating fails at the start,
    // where a zlib header should be.
    not_zlib.compressed_flag = 1;
    // All four are in one archive that must open without complaint: opening checks offsets and
    // lengths, and bad compressed data shows only during extraction.
    spec.entries = {cut, corrupt, excess, not_zlib};
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr) << captured_messages_text();

    // In zlib 0 is Z_OK, -3 is Z_DATA_ERROR and -5 is Z_BUF_ERROR. A stream that just ends may
    // leave either 0 or -5, so two codes are accepted for it. For excess data the extraction also
    // reports -3.
    const struct {
        const char *name;
        const char *codes[2]; // accepted return codes in the message
    } cases[] = {
        {"cut.bin", {"return code 0!", "return code -5!"}},
        {"corrupt.bin", {"return code -3!", "return code -3!"}},
        {"excess.bin", {"return code -3!", "return code -3!"}},
        {"raw.bin", {"return code -3!", "return code -3!"}},
    };
    for (const auto &c : cases) {
        // Both ways of extracting must give the same message; they differ only in how they signal
        // failure, with null or -1.
        for (int to_memory = 0; to_memory < 2; to_memory++) {
            captured_messages_clear();
            if (to_memory) {
                EXPECT_EQ(archive_extract_to_memory(archive, entry(c.name)), nullptr) << c.name;
            } else {
                EXPECT_EQ(archive_extract_to_file(archive, entry(c.name), path("out.bin").c_str()), -1) << c.name;
            }
            ASSERT_EQ(captured_messages().size(), 1u) << c.name << ": " << captured_messages_text();
            const std::string &text_shown = captured_messages()[0].text;
            // Comparing the position with 0 requires the text to stand at the beginning of the
            // message, not merely somewhere in it.
            EXPECT_EQ(text_shown.find(std::string("Failed to extract ") + c.name +
                                      ": decompression resulted in return code"),
                      0u)
                << text_shown;
            EXPECT_TRUE(text_shown.find(c.codes[0]) != std::string::npos ||
                        text_shown.find(c.codes[1]) != std::string::npos)
                << text_shown;
        }
    }
}

TEST_F(ExtractTest, UnwritableTargetReportsOpenFailure)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('b', "a.txt", "data"));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);
    // The directory is never created, so this also shows that archive_extract_to_file does not
    // create parent directories itself.
    std::string target = path(std::string("missing-dir") + SEP + "a.txt");
    EXPECT_EQ(archive_extract_to_file(archive, entry("a.txt"), target.c_str()), -1);
    ASSERT_EQ(captured_messages().size(), 1u) << captured_messages_text();
    // Only the beginning is compared, because the text after "fopen: " comes from the system and
    // differs between platforms.
    EXPECT_EQ(captured_messages()[0].text.find("Failed to extract a.txt: failed to open target file!\nfopen: "), 0u)
        << captured_messages()[0].text;
}

TEST_F(ExtractTest, ArchiveFileGoneReportsOpenFailure)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('s', "main", "data"));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);
    // Works because an opened archive keeps its TOC in memory and reopens the file for each
    // extraction. The lookup of "main" therefore still succeeds, and only reading the data fails.
    ASSERT_EQ(remove(path("app.bin").c_str()), 0);
    EXPECT_EQ(archive_extract_to_memory(archive, entry("main")), nullptr);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].text, "Failed to extract main: failed to open archive file!\n");
}

TEST_F(ExtractTest, ArchiveTruncatedAfterOpeningFailsToRead)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry('b', "big.bin", bytes_pattern(30000, 8)));
    BYTES bytes = pkg_build(spec);
    ASSERT_NE(open_bytes(bytes), nullptr);
    // Keeps 10000 bytes, fewer than the 30000 of the entry. The TOC in memory still promises the
    // full length, so the file opens but a read comes up short.
    bytes.resize(10000);
    ASSERT_TRUE(file_write_all(path("app.bin"), bytes));
    EXPECT_EQ(archive_extract_to_memory(archive, entry("big.bin")), nullptr);
    ASSERT_EQ(captured_messages().size(), 1u);
    EXPECT_EQ(captured_messages()[0].text.find("Failed to extract big.bin: failed to read data chunk!\nfread: "), 0u)
        << captured_messages()[0].text;
}

// Memory extraction after filling freed heap blocks of the result's size
// (data plus terminator) with a non-zero byte: the heap hands one of them out
// again, so a byte the extraction leaves unwritten shows as 0xA5 instead of
// whatever zero fresh memory holds. Small blocks kept between them stop the
// freed ones from merging into one larger block. (AddressSanitizer does not
// reuse freed blocks at once, but fills new blocks of up to 4096 bytes with a
// non-zero byte itself.)
unsigned char *extract_to_memory_over_dirty_heap(const ARCHIVE *archive, const TOC_ENTRY *entry)
{
    const size_t size = (size_t)entry->data_length + 1;
    const int count = 32;
    void *dirty[count];
    void *separators[count];
    for (int i = 0; i < count; i++) {
        dirty[i] = malloc(size);
        if (dirty[i] != NULL)
            memset(dirty[i], 0xA5, size);
        separators[i] = malloc(16);
    }
    // Only the blocks of the result's size are freed here. The separators must stay allocated
    // until the extraction is over, or the freed neighbours could merge. Freeing a null pointer
    // from a failed malloc does nothing.
    for (int i = count; i-- > 0;)
        free(dirty[i]);
    unsigned char *data = archive_extract_to_memory(archive, entry);
    for (void *separator : separators)
        free(separator);
    // The caller owns the buffer and frees it; null means the extraction failed.
    return data;
}

TEST_F(ExtractTest, MemoryExtractionIsTerminatedAfterTheData)
{
    PKG_SPEC spec;
    spec.entries.push_back(pkg_entry_text('n', "link", "no-terminator")); // link target without its NUL
    spec.entries.push_back(pkg_entry_text('l', "splash", "abc", true));
    spec.entries.push_back(pkg_entry('s', "script", bytes_pattern(3000, 21)));
    spec.entries.push_back(pkg_entry('m', "module", bytes_pattern(2000, 22), true));
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr);
    for (const char *name : {"link", "splash", "script", "module"}) {
        unsigned char *data = extract_to_memory_over_dirty_heap(archive, entry(name));
        ASSERT_NE(data, nullptr) << name;
        TOC_ENTRY *e = entry(name);
        // The index equal to data_length is the byte just past the data, the one the extraction
        // has to write itself.
        EXPECT_EQ(data[e->data_length], 0) << name;
        free(data);
    }
}

// Every kind of entry with data, stored and compressed: the bytes that come
// back from memory and file extraction are the packed ones, whatever the kind.
TEST_F(ExtractTest, EveryEntryKindComesBackByContentStoredAndCompressed)
{
    const std::string kinds = "bxZndlsmMz";
    PKG_SPEC spec;
    std::vector<BYTES> contents;
    // Two passes over the ten kinds, first stored and then compressed, give 20 entries. The
    // largest has 1000 + 150 * 19 = 3850 bytes, so even with its terminator it stays below 4096.
    for (int compress = 0; compress < 2; compress++) {
        for (size_t i = 0; i < kinds.size(); i++) {
            // Sizes and bytes differ from entry to entry, so data taken from the
            // wrong place cannot pass; all stay below the window of 8192 bytes
            // and below 4096 for the terminator check under AddressSanitizer.
            BYTES data = bytes_pattern(1000 + 150 * contents.size(), (uint32_t)(100 + contents.size()));
            // Numbered: names of extractable kinds are found without regard to case.
            std::string name = std::to_string(contents.size()) + "-" + kinds[i] + (compress ? "-compressed" : "-stored");
            // Entries and contents grow together, which lets the loop below compare them by the
            // same index. Without the number in the name, looking up "z-stored" would find the
            // earlier "Z-stored", since 'Z' is an extractable kind.
            spec.entries.push_back(pkg_entry(kinds[i], name, data, compress != 0));
            contents.push_back(data);
        }
    }
    ASSERT_NE(open_bytes(pkg_build(spec)), nullptr) << captured_messages_text();

    for (size_t i = 0; i < spec.entries.size(); i++) {
        const PKG_ENTRY_SPEC &packed = spec.entries[i];
        SCOPED_TRACE(packed.name);
        TOC_ENTRY *e = entry(packed.name.c_str());
        ASSERT_NE(e, nullptr);
        // Makes sure that the second pass really tests inflating and the first one plain copying.
        ASSERT_EQ(e->compressed, packed.compress ? 1 : 0);

        unsigned char *memory = extract_to_memory_over_dirty_heap(archive, e);
        ASSERT_NE(memory, nullptr) << captured_messages_text();
        // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes; the trace
        // names the entry instead.
        EXPECT_TRUE(BYTES(memory, memory + e->data_length) == contents[i]);
        EXPECT_EQ(memory[e->data_length], 0);
        free(memory);

        // A symbolic-link entry becomes a link, not a file (tested with the platform).
        if (packed.type_code == 'n')
            continue;
        std::string target = "out-" + packed.name;
        ASSERT_EQ(archive_extract_to_file(archive, e, path(target).c_str()), 0) << captured_messages_text();
        EXPECT_TRUE(read_file(target) == contents[i]);
    }
    EXPECT_TRUE(captured_messages().empty()) << captured_messages_text();
}

} // namespace
