// Tests of the stand-in Python runtime DLLs, driven the way a launcher drives
// a Python library: LoadLibraryW, GetProcAddress, and the embedding calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "standin_code.h"
#include "standin_python.h"

namespace {

// --- Exports -----------------------------------------------------------------

const std::vector<std::string> COMMON_EXPORTS = {
    "Py_DecRef", "Py_DecodeLocale", "Py_Finalize", "Py_IsInitialized", "Py_PreInitialize", "PyErr_Clear",
    "PyErr_Fetch", "PyErr_NormalizeException", "PyErr_Occurred", "PyErr_Print", "PyErr_Restore",
    "PyEval_EvalCode", "PyImport_AddModule", "PyImport_ExecCodeModule", "PyImport_ImportModule", "PyList_Append",
    "PyMarshal_ReadObjectFromString", "PyMem_RawFree", "PyModule_GetDict", "PyObject_CallFunction",
    "PyObject_CallFunctionObjArgs", "PyObject_GetAttrString", "PyObject_SetAttrString", "PyObject_Str",
    "PyPreConfig_InitIsolatedConfig", "PyRun_SimpleStringFlags", "PyStatus_Exception", "PySys_GetObject",
    "PySys_SetObject", "PyUnicode_AsUTF8", "PyUnicode_Decode", "PyUnicode_DecodeFSDefault", "PyUnicode_FromFormat",
    "PyUnicode_FromString", "PyUnicode_Join", "PyUnicode_Replace"};
// Expected from each tested library, the 3.14 ones included: a newer runtime is checked for both
// interfaces, not for the newer one alone.
const std::vector<std::string> OLDER_EXPORTS = {
    "PyConfig_Clear", "PyConfig_InitIsolatedConfig", "PyConfig_Read", "PyConfig_SetBytesString",
    "PyConfig_SetString", "PyConfig_SetWideStringList", "Py_InitializeFromConfig", "Py_ExitStatusException"};
// Added to the expectation where the caller passes newer, which the layout test does from version
// 314 on.
const std::vector<std::string> NEWER_EXPORTS = {
    "PyInitConfig_Create", "PyInitConfig_Free", "PyInitConfig_SetInt", "PyInitConfig_SetStr",
    "PyInitConfig_SetStrList", "PyInitConfig_GetError", "Py_InitializeFromInitConfig"};

// Builds the sorted list that export_names() must equal. The lists are compared whole, so an extra
// export fails a test just as a lacking one does.
std::vector<std::string> expected_exports(bool newer, const std::string &omitted = std::string())
{
    std::vector<std::string> names = COMMON_EXPORTS;
    names.insert(names.end(), OLDER_EXPORTS.begin(), OLDER_EXPORTS.end());
    if (newer)
        names.insert(names.end(), NEWER_EXPORTS.begin(), NEWER_EXPORTS.end());
    // With the default empty omitted this removes nothing, because no listed name is empty. A
    // refusal variant passes the one name its library leaves out.
    names.erase(std::remove(names.begin(), names.end(), omitted), names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// The names in a loaded module's export directory, sorted.
std::vector<std::string> export_names(HMODULE module)
{
    // A module handle from LoadLibraryW is the address at which the image is mapped, so relative
    // virtual addresses from its headers can be added to it directly, with no translation through
    // the section table.
    const unsigned char *base = (const unsigned char *)module;
    const IMAGE_DOS_HEADER *dos = (const IMAGE_DOS_HEADER *)base;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::vector<std::string> names;
    // An image with no export directory gives an empty list; without this check the code below
    // would read the DOS header as if it were an export directory.
    if (entry.VirtualAddress == 0)
        return names;
    const IMAGE_EXPORT_DIRECTORY *exports = (const IMAGE_EXPORT_DIRECTORY *)(base + entry.VirtualAddress);
    // AddressOfNames leads to an array of 32-bit offsets, each relative to the image base again.
    // Exports that have an ordinal but no name do not appear in it.
    const DWORD *name_rvas = (const DWORD *)(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        names.push_back((const char *)(base + name_rvas[i]));
    // Sorted with the same comparison as expected_exports(), so that two equal sets of names
    // compare equal as vectors.
    std::sort(names.begin(), names.end());
    return names;
}

// --- Layouts, typed in from the table of PyConfig offsets -----------------------

struct LAYOUT {
    // Name given to load(), shown by PrintTo() and, up to its first dot, used as the name of the
    // parameterized test.
    const char *file;
    // Major version times 100 plus minor, so 308 is Python 3.8. Values from 314 on are expected to
    // export the PyInitConfig functions and to trace the interface as initconfig.
    int version;
    // Bytes in the whole PyConfig record. Tests allocate from this number, and the guard area of
    // the layout test begins right at it.
    size_t size;
    // Byte offsets from the start of PyConfig. The rows of LAYOUTS are filled by position, so the
    // order of these members must match the order of the numbers there; swapping two members would
    // compile and silently read wrong fields. In the 3.12 row, argv is 120 and xoptions 136, 16
    // bytes apart: one PyWideStringList of a length and a pointer on 64-bit Windows.
    size_t dev_mode, install_signal_handlers, use_hash_seed, hash_seed, argv, program_name, xoptions, warnoptions,
        site_import, optimization_level, write_bytecode, verbose, configure_c_stdio, buffered_stdio, home,
        module_search_paths_set, module_search_paths;
};

// The order matters in two places: PY312 picks its row by index, and the export test loads the
// libraries in this order and compares the trace row by row. That test also expects exactly eight
// records, so a new row means changing its counts.
const LAYOUT LAYOUTS[] = {
    {"python38.dll", 308, 360, 12, 16, 20, 24, 88, 104, 112, 128, 144, 160, 168, 172, 184, 188, 240, 248, 256},
    {"python39.dll", 309, 392, 12, 16, 20, 24, 88, 104, 112, 128, 144, 160, 168, 172, 184, 188, 240, 248, 256},
    {"python310.dll", 310, 400, 12, 16, 20, 24, 104, 248, 120, 136, 152, 172, 180, 184, 196, 200, 264, 280, 288},
    {"python311.dll", 311, 432, 12, 16, 20, 24, 120, 272, 136, 152, 168, 188, 196, 200, 212, 216, 288, 304, 312},
    {"python312.dll", 312, 432, 12, 16, 20, 24, 120, 272, 136, 152, 168, 188, 196, 200, 212, 216, 288, 304, 312},
    {"python313.dll", 313, 456, 12, 16, 20, 24, 120, 280, 136, 152, 168, 188, 196, 200, 212, 216, 296, 312, 320},
    {"python313t.dll", 313, 456, 12, 16, 20, 24, 120, 280, 136, 152, 168, 188, 196, 200, 212, 216, 296, 312, 320},
    {"python314.dll", 314, 456, 12, 16, 20, 24, 120, 280, 136, 152, 168, 188, 196, 200, 212, 216, 296, 312, 320},
};
// Index 4 counts from zero: 3.8, 3.9, 3.10, 3.11, 3.12. A row inserted before it would make this
// refer to another version.
const LAYOUT &PY312 = LAYOUTS[4];

// GoogleTest finds this by argument-dependent lookup and uses it to print the test parameter.
// Without it a failure would show the raw bytes of the structure.
void PrintTo(const LAYOUT &layout, std::ostream *os)
{
    *os << layout.file;
}

// Copies the bytes instead of dereferencing a cast pointer, so the record may live in a plain byte
// buffer without alignment or aliasing trouble.
int32_t get_int(const void *base, size_t offset)
{
    int32_t value;
    memcpy(&value, (const char *)base + offset, sizeof value);
    return value;
}

// Writes 32 bits straight into the record, the way a launcher without Python's headers would. The
// runtime has to find the value at the same offset.
void set_int(void *base, size_t offset, int32_t value)
{
    memcpy((char *)base + offset, &value, sizeof value);
}

// Gives the address of a member inside the record. Nothing checks the type or the offset, so T
// must fit the member: wchar_t * for strings, PyWideStringList for lists.
template <typename T> T *field(void *base, size_t offset)
{
    return (T *)((char *)base + offset);
}

// --- Small Windows helpers -------------------------------------------------------

std::wstring wide(const std::string &utf8)
{
    // The length is passed explicitly, so no terminator is counted. For an empty string the call
    // yields 0 and the result stays empty.
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), NULL, 0);
    std::wstring out((size_t)needed, L'\0');
    if (needed > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &out[0], needed);
    return out;
}

// A file that cannot be opened and an empty file both give an empty string, so a test that needs
// to tell them apart has to check for some content.
std::string read_file(const std::wstring &path)
{
    std::string content;
    // Binary mode keeps line ends as they were written; the tests compare exact "\n" and would not
    // notice a "\r\n" in text mode.
    FILE *file = _wfopen(path.c_str(), L"rb");
    if (file == NULL)
        return content;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        content.append(buffer, got);
    fclose(file);
    return content;
}

// Redirects one standard handle to a file; the runtime writes to the handle
// that is current when it writes.
class Capture {
public:
    // The present handle is read before it is replaced, since finish() has to put it back.
    // CREATE_ALWAYS empties an earlier file of the same name, so the captured text starts fresh.
    Capture(DWORD which, const std::wstring &path) : which_(which), path_(path)
    {
        saved_ = GetStdHandle(which);
        file_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
        // This changes what GetStdHandle returns from now on. C stdio streams that are already
        // open keep their own handle and are not redirected.
        SetStdHandle(which, file_);
    }
    ~Capture() { finish(); }
    // Ends the redirection and returns what was written. The standard handle is restored before
    // the file is closed, so it does not refer to a closed handle in between. A further call skips
    // both steps and only reads the file again.
    std::string finish()
    {
        if (file_ != INVALID_HANDLE_VALUE) {
            SetStdHandle(which_, saved_);
            CloseHandle(file_);
            // Marks the capture as ended. Several captures of one handle live until the end of a
            // test, and without this mark their destructors would set the handle and close the
            // file a second time.
            file_ = INVALID_HANDLE_VALUE;
        }
        return read_file(path_);
    }

private:
    DWORD which_;
    std::wstring path_;
    // The handle found at construction, not necessarily the process's original one. Captures of
    // the same handle that overlap must therefore end in reverse order.
    HANDLE saved_;
    HANDLE file_;
};

// Walks the haystack once and moves on in the needle at each match, so other texts may lie
// between. With needle {A, C} and haystack {A, B, C}, i goes 1, 1, 2 and the result is true. An
// empty needle gives true.
bool is_subsequence(const std::vector<std::string> &needle, const std::vector<std::string> &haystack)
{
    size_t i = 0;
    for (const std::string &text : haystack)
        if (i < needle.size() && text == needle[i])
            i++;
    return i == needle.size();
}

bool contains(const std::vector<std::string> &texts, const std::string &text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Functions resolved by name, typed after the declarations.
class Runtime {
public:
    // Borrows the module without taking a reference. In the fixture tests the handle stays valid
    // until TearDown() frees it.
    explicit Runtime(HMODULE module) : module_(module) {}
    // Looks the name up on each call and casts the address to F, which nothing can verify at run
    // time. A name that is not exported is recorded as a test failure naming the function, and a
    // null pointer comes back.
    template <typename F> F get(const char *name) const
    {
        FARPROC address = GetProcAddress(module_, name);
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(address));
    }
    HMODULE module() const { return module_; }

private:
    HMODULE module_;
};

// Takes the function type from the header's declaration and the name from the same token, so the
// two cannot drift apart. decltype does not evaluate its operand, so the test program needs no
// import library for these functions.
#define API(runtime, name) (runtime).get<decltype(&name)>(#name)

// Pre-initializes and starts through PyConfig with a small configuration.
PyStatus start_older(const Runtime &rt, const LAYOUT &layout, std::vector<uint64_t> *block)
{
    PyPreConfig pre;
    API(rt, PyPreConfig_InitIsolatedConfig)(&pre);
    // Differs from the isolated defaults, which the layout test shows to be 0 for both this member
    // and utf8_mode.
    pre.configure_locale = 1;
    pre.utf8_mode = -1;
    EXPECT_FALSE(API(rt, PyStatus_Exception)(API(rt, Py_PreInitialize)(&pre)));
    // Elements of uint64_t give the record the 8-byte alignment its pointers need. Division rounds
    // down, hence the extra element: 432 / 8 + 1 is 55 elements or 440 bytes for 3.12. The storage
    // belongs to the caller, so the record outlives this function.
    block->assign(layout.size / 8 + 1, 0);
    PyConfig *config = (PyConfig *)block->data();
    API(rt, PyConfig_InitIsolatedConfig)(config);
    auto set_string = API(rt, PyConfig_SetString);
    // The setter gets only the address of the member, worked out from the layout, and stores its
    // string there.
    set_string(config, field<wchar_t *>(config, layout.program_name), L"C:\\App\\app.exe");
    set_string(config, field<wchar_t *>(config, layout.home), L"C:\\App");
    wchar_t *argv[] = {(wchar_t *)L"C:\\App\\app.exe"};
    API(rt, PyConfig_SetWideStringList)(config, field<PyWideStringList>(config, layout.argv), 1, argv);
    // The status goes back unchecked, because one caller expects success and the fatal child
    // passes a failure on to Py_ExitStatusException.
    return API(rt, Py_InitializeFromConfig)(config);
}

// Passes the length with the data, as marshal data is not a terminated string. The result is null
// when the runtime rejects the data, with the exception left set.
PyObject *marshal(const Runtime &rt, const std::string &code)
{
    return API(rt, PyMarshal_ReadObjectFromString)(code.data(), (Py_ssize_t)code.size());
}

// Turns an object into text for comparison. A failing str() or a failing UTF-8 conversion gives
// "<NULL>", so a test reports a mismatch instead of building a string from a null pointer.
std::string str_of(const Runtime &rt, PyObject *object)
{
    PyObject *text = API(rt, PyObject_Str)(object);
    const char *utf8 = text == nullptr ? nullptr : API(rt, PyUnicode_AsUTF8)(text);
    return utf8 == nullptr ? "<NULL>" : utf8;
}

// Compares exception types by name, so no exported PyExc_ variable has to be looked up.
std::string type_name(const Runtime &rt, PyObject *type)
{
    return str_of(rt, API(rt, PyObject_GetAttrString)(type, "__name__"));
}

// --- Fixture -------------------------------------------------------------------

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t base[MAX_PATH + 1];
        // The returned path ends in a backslash, so the directory name can be appended directly.
        GetTempPathW(MAX_PATH + 1, base);
        // Counts the tests of this process. Together with the process id it keeps directories
        // apart, also when several test processes run at once: the second test of process 4711
        // gets standin-4711-2.
        static int counter = 0;
        dir_ = std::wstring(base) + L"standin-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(++counter);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its directory.
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), NULL));
        trace_ = dir_ + L"\\trace.txt";
        // Set before any library is loaded, since loading already writes trace records. Child
        // processes inherit the variable and so add to the same file.
        SetEnvironmentVariableW(L"VDL_STANDIN_TRACE", trace_.c_str());
        // Clears a value inherited from the shell or from an earlier test, so that failures occur
        // only where a test asks for them.
        SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", NULL);
    }

    void TearDown() override
    {
        // One FreeLibrary for each successful load(), as Windows counts the references to a
        // module.
        for (HMODULE module : modules_)
            FreeLibrary(module);
        SetEnvironmentVariableW(L"VDL_STANDIN_TRACE", NULL);
        SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", NULL);
        WIN32_FIND_DATAW data;
        HANDLE search = FindFirstFileW((dir_ + L"\\*").c_str(), &data);
        if (search != INVALID_HANDLE_VALUE) {
            // The listing includes "." and "..", for which DeleteFileW just fails. Subdirectories
            // are not handled, so tests must put their files directly into dir_.
            do
                DeleteFileW((dir_ + L"\\" + data.cFileName).c_str());
            while (FindNextFileW(search, &data));
            // An open search keeps the directory in use, and RemoveDirectoryW works only on an
            // empty directory, so both the deletions and this call have to come first.
            FindClose(search);
        }
        RemoveDirectoryW(dir_.c_str());
    }

    // Loads a library by file name and notes it for TearDown(). ASSERT macros cannot be used in a
    // function that returns a value, so a failure is recorded here and the caller must stop on the
    // null handle itself.
    HMODULE load(const std::string &file)
    {
        HMODULE module = LoadLibraryW(wide(standin_library(file)).c_str());
        EXPECT_NE(module, nullptr) << file << " in " << standin_directory();
        if (module != nullptr)
            modules_.push_back(module);
        return module;
    }

    // Trace texts of this process that begin with `prefix` (prefix removed).
    std::vector<std::string> traced(const std::string &prefix)
    {
        // Filtering by process id leaves out records that child processes wrote to the shared
        // file.
        return standin_texts(standin_read_trace(utf8_trace()), prefix, GetCurrentProcessId());
    }

    std::string utf8_trace() const
    {
        // A length of -1 means up to and including the terminator, so needed counts that too. For
        // a path of 20 ASCII characters it is 21, and the resize below cuts the string back to 20.
        int needed = WideCharToMultiByte(CP_UTF8, 0, trace_.c_str(), -1, NULL, 0, NULL, NULL);
        std::string out((size_t)needed, '\0');
        WideCharToMultiByte(CP_UTF8, 0, trace_.c_str(), -1, &out[0], needed, NULL, NULL);
        out.resize(strlen(out.c_str()));
        return out;
    }

    std::wstring path(const wchar_t *name) const { return dir_ + L"\\" + name; }

    // Runs this test program again as a child with "--standin-child=<mode>".
    DWORD run_child(const std::string &mode, std::string *out, std::string *err)
    {
        wchar_t self[4096];
        DWORD length = GetModuleFileNameW(NULL, self, 4096);
        // The quotes keep a program path with spaces together as one argument. The mode comes
        // last, and the child reads it from its raw command line.
        std::wstring command = L"\"" + std::wstring(self, length) +
                               L"\" --gtest_filter=StandinChild.Run --standin-child=" + wide(mode);
        // The TRUE member makes the two files inheritable. Both this and the inherit argument of
        // CreateProcessW are needed; with either one lacking, the child could not write to them.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
        HANDLE files[2];
        const wchar_t *names[2] = {L"child-out.txt", L"child-err.txt"};
        for (int i = 0; i < 2; i++)
            files[i] = CreateFileW(path(names[i]).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        STARTUPINFOW startup;
        ZeroMemory(&startup, sizeof startup);
        startup.cb = sizeof startup;
        // Without this flag the three handles set below would be ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = files[0];
        startup.hStdError = files[1];
        PROCESS_INFORMATION process;
        // Stays in place if the process cannot be started, and so differs from the exit codes 0, 1
        // and 7 the callers expect.
        DWORD code = 0xDEAD;
        // CreateProcessW may write to its command line argument, so it gets the string's own
        // buffer and not a constant.
        if (CreateProcessW(self, &command[0], NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) {
            // Waits at most 60 seconds. On a timeout this fails, and the exit code read next is
            // STILL_ACTIVE (259), which no caller expects either.
            EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
            GetExitCodeProcess(process.hProcess, &code);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
        // The child has its own inherited handles, so these can be closed whether or not it
        // started. The files are read only afterwards.
        CloseHandle(files[0]);
        CloseHandle(files[1]);
        *out = read_file(path(names[0]));
        *err = read_file(path(names[1]));
        return code;
    }

    std::wstring dir_;
    std::wstring trace_;
    // Handles from load(), null ones excluded, each freed once in TearDown().
    std::vector<HMODULE> modules_;
};

// --- Exports -----------------------------------------------------------------

TEST_F(StandinTest, EachFlavourExportsItsInterfaceByPlainName)
{
    for (const LAYOUT &layout : LAYOUTS) {
        // Loading alone must write one "library" and one "interface" record, which are compared
        // after the loop.
        HMODULE module = load(layout.file);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(export_names(module), expected_exports(layout.version >= 314)) << layout.file;
        // Checks the same split through GetProcAddress, the lookup a launcher would use, in
        // addition to the walk through the export directory.
        EXPECT_EQ(GetProcAddress(module, "PyInitConfig_Create") != NULL, layout.version >= 314) << layout.file;
    }
    std::vector<std::string> libraries = traced("library ");
    std::vector<std::string> interfaces = traced("interface ");
    // Asserted, not just expected, because the loop below indexes both vectors up to 7.
    ASSERT_EQ(libraries.size(), 8u);
    ASSERT_EQ(interfaces.size(), 8u);
    for (size_t i = 0; i < 8; i++) {
        // The trace is appended to in load order, so record i belongs to row i of the table.
        EXPECT_EQ(libraries[i], LAYOUTS[i].file);
        EXPECT_EQ(interfaces[i], LAYOUTS[i].version >= 314 ? "initconfig" : "pyconfig");
    }
}

// The lookup must fail for the omitted name, and the full comparison then shows that nothing else
// is gone, so a launcher's refusal can be traced to that one function.
TEST_F(StandinTest, RefusalVariantsLackExactlyOneExport)
{
    struct {
        const char *file;
        const char *omitted;
        bool newer;
    } variants[] = {
        {"python312_no_PyRun_SimpleStringFlags.dll", "PyRun_SimpleStringFlags", false},
        {"python312_no_Py_ExitStatusException.dll", "Py_ExitStatusException", false},
        {"python314_no_PyInitConfig_GetError.dll", "PyInitConfig_GetError", true},
    };
    for (const auto &variant : variants) {
        HMODULE module = load(variant.file);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetProcAddress(module, variant.omitted), nullptr) << variant.file;
        EXPECT_EQ(export_names(module), expected_exports(variant.newer, variant.omitted)) << variant.file;
    }
}

// --- The older interface, for every layout --------------------------------------

class OlderInterfaceTest : public StandinTest, public ::testing::WithParamInterface<LAYOUT> {};

// Fills the record at one version's offsets, then checks what the runtime read from it in three
// ways: by the trace, by what a script prints, and by a guard area behind the record. Offsets that
// differ between LAYOUTS and the runtime show up as wrong values or names.
TEST_P(OlderInterfaceTest, ReadsTheConfigurationAtTheLayoutsOffsets)
{
    const LAYOUT &layout = GetParam();
    Runtime rt(load(layout.file));
    ASSERT_NE(rt.module(), nullptr);

    PyPreConfig pre;
    // Starts from a pattern that is neither 0 nor 1, so the values checked below must have been
    // written by the initializer.
    memset(&pre, 0x55, sizeof pre);
    API(rt, PyPreConfig_InitIsolatedConfig)(&pre);
    EXPECT_EQ(pre.configure_locale, 0);
    EXPECT_EQ(pre.utf8_mode, 0);
    EXPECT_EQ(pre.isolated, 1);
    pre.configure_locale = 1;
    pre.utf8_mode = -1;
    pre.dev_mode = 1;
    EXPECT_FALSE(API(rt, PyStatus_Exception)(API(rt, Py_PreInitialize)(&pre)));

    // The record plus a guard area that nothing may touch.
    std::vector<unsigned char> block(layout.size + 64, 0xAB);
    PyConfig *config = (PyConfig *)block.data();
    API(rt, PyConfig_InitIsolatedConfig)(config);
    // The record was filled with 0xAB, so an int the initializer skipped would read as 0xABABABAB
    // and fail. This holds for the expected zeros as much as for the ones.
    EXPECT_EQ(get_int(config, layout.site_import), 1);
    EXPECT_EQ(get_int(config, layout.write_bytecode), 1);
    EXPECT_EQ(get_int(config, layout.buffered_stdio), 1);
    EXPECT_EQ(get_int(config, layout.configure_c_stdio), 0);
    EXPECT_EQ(get_int(config, layout.install_signal_handlers), 0);
    EXPECT_EQ(get_int(config, layout.module_search_paths_set), 0);
    EXPECT_EQ(get_int(config, layout.verbose), 0);
    // A string starts out null, which lets the setter tell an unset member from one it has filled.
    EXPECT_EQ(*field<wchar_t *>(config, layout.program_name), nullptr);

    auto exception = API(rt, PyStatus_Exception);
    auto set_string = API(rt, PyConfig_SetString);
    auto set_list = API(rt, PyConfig_SetWideStringList);
    EXPECT_FALSE(exception(set_string(config, field<wchar_t *>(config, layout.program_name), L"C:\\App\\app.exe")));
    // Byte-widened UTF-8 of "é": two characters, U+00C3 U+00A9.
    EXPECT_FALSE(exception(set_string(config, field<wchar_t *>(config, layout.home), L"C:\\App\u00C3\u00A9")));
    // The empty last argument checks that it is counted and kept: the trace must show argv.count=3
    // and "argv[2]=".
    wchar_t *argv[] = {(wchar_t *)L"C:\\App\\app.exe", (wchar_t *)L"--flag", (wchar_t *)L""};
    wchar_t *paths[] = {(wchar_t *)L"C:\\App\\base_library.zip", (wchar_t *)L"C:\\App\\python3.x\\lib-dynload",
                        (wchar_t *)L"C:\\App"};
    wchar_t *warnings[] = {(wchar_t *)L"ignore"};
    wchar_t *xoptions[] = {(wchar_t *)L"utf8", (wchar_t *)L"dev"};
    EXPECT_FALSE(exception(set_list(config, field<PyWideStringList>(config, layout.argv), 3, argv)));
    EXPECT_FALSE(exception(set_list(config, field<PyWideStringList>(config, layout.module_search_paths), 3, paths)));
    EXPECT_FALSE(exception(set_list(config, field<PyWideStringList>(config, layout.warnoptions), 1, warnings)));
    EXPECT_FALSE(exception(set_list(config, field<PyWideStringList>(config, layout.xoptions), 2, xoptions)));
    // Integers have no setter in this interface, so they are written directly. Most values are the
    // opposite of the default checked above, so a value read from a wrong offset is unlikely to
    // match.
    set_int(config, layout.dev_mode, 1);
    set_int(config, layout.install_signal_handlers, 1);
    set_int(config, layout.use_hash_seed, 1);
    // The member is an unsigned 32-bit number. The bits of -1 are 0xFFFFFFFF, which the trace
    // reports as 4294967295.
    set_int(config, layout.hash_seed, -1);
    set_int(config, layout.site_import, 0);
    set_int(config, layout.optimization_level, 2);
    set_int(config, layout.write_bytecode, 0);
    set_int(config, layout.verbose, 3);
    set_int(config, layout.configure_c_stdio, 1);
    set_int(config, layout.buffered_stdio, 0);
    set_int(config, layout.module_search_paths_set, 1);
    EXPECT_FALSE(exception(API(rt, Py_InitializeFromConfig)(config)));
    EXPECT_EQ(API(rt, Py_IsInitialized)(), 1);

    EXPECT_EQ(traced("preconfig "),
              std::vector<std::string>({"configure_locale=1", "utf8_mode=-1", "dev_mode=1"}));
    // The setters receive addresses, not names. The names in the trace show that the runtime
    // matched each address to the right member of this layout, in the order of the calls.
    EXPECT_EQ(traced("pyconfig set "), std::vector<std::string>({"program_name", "home", "argv",
                                                                  "module_search_paths", "warnoptions", "xoptions"}));
    // The order here is the runtime's own: integers, then the two strings, then the lists,
    // whatever the order of the setters. In home, U+00C3 and U+00A9 each become two UTF-8 bytes,
    // so the two characters come out as C3 83 C2 A9.
    EXPECT_EQ(traced("config "),
              std::vector<std::string>({"dev_mode=1",
                                        "install_signal_handlers=1",
                                        "use_hash_seed=1",
                                        "hash_seed=4294967295",
                                        "site_import=0",
                                        "optimization_level=2",
                                        "write_bytecode=0",
                                        "verbose=3",
                                        "configure_c_stdio=1",
                                        "buffered_stdio=0",
                                        "module_search_paths_set=1",
                                        "program_name=C:\\App\\app.exe",
                                        "home=C:\\App\xC3\x83\xC2\xA9",
                                        "argv.count=3",
                                        "argv[0]=C:\\App\\app.exe",
                                        "argv[1]=--flag",
                                        "argv[2]=",
                                        "xoptions.count=2",
                                        "xoptions[0]=utf8",
                                        "xoptions[1]=dev",
                                        "warnoptions.count=1",
                                        "warnoptions[0]=ignore",
                                        "module_search_paths.count=3",
                                        "module_search_paths[0]=C:\\App\\base_library.zip",
                                        "module_search_paths[1]=C:\\App\\python3.x\\lib-dynload",
                                        "module_search_paths[2]=C:\\App"}));

    // A script sees the configuration.
    PyObject *main_dict = API(rt, PyModule_GetDict)(API(rt, PyImport_AddModule)("__main__"));
    PyObject *code = marshal(rt, standin_code({"print_config optimization_level", "print_sys argv", "trace hi"}));
    ASSERT_NE(code, nullptr);
    // The capture must begin before the script runs, since the runtime looks up the standard
    // handle when it writes.
    Capture out(STD_OUTPUT_HANDLE, path(L"out.txt"));
    EXPECT_NE(API(rt, PyEval_EvalCode)(code, main_dict, main_dict), nullptr);
    EXPECT_EQ(out.finish(), "optimization_level=2\nargv[0]=C:\\App\\app.exe\nargv[1]=--flag\nargv[2]=\n");

    // Clearing comes after the script, and it has to reset the members, not just release them, so
    // that the record holds no stale pointers.
    API(rt, PyConfig_Clear)(config);
    EXPECT_EQ(*field<wchar_t *>(config, layout.program_name), nullptr);
    EXPECT_EQ(field<PyWideStringList>(config, layout.argv)->length, 0);
    // Covers the 64 guard bytes, for 3.12 those at 432 to 495. It runs after PyConfig_Clear so
    // that writes by any of the config functions above are noticed.
    for (size_t i = layout.size; i < block.size(); i++)
        ASSERT_EQ(block[i], 0xAB) << "byte " << i << " beyond the record was written";

    API(rt, Py_Finalize)();
    EXPECT_EQ(API(rt, Py_IsInitialized)(), 0);
    // Other calls may lie in between, so only the order is checked. Py_IsInitialized was also
    // called before, but the last entry can match only the call made after Py_Finalize.
    EXPECT_TRUE(is_subsequence({"PyPreConfig_InitIsolatedConfig", "Py_PreInitialize", "PyConfig_InitIsolatedConfig",
                                "PyConfig_SetString", "Py_InitializeFromConfig", "PyEval_EvalCode",
                                "PyConfig_Clear", "Py_Finalize", "Py_IsInitialized"},
                               traced("call ")));
    EXPECT_EQ(traced("script "), std::vector<std::string>({"hi"}));
    // The record is the bare word, so removing the prefix leaves an empty text. One element means
    // that finalization ran exactly once.
    EXPECT_EQ(traced("finalize"), std::vector<std::string>({""}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, OlderInterfaceTest, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<LAYOUT> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. Cutting at the dot gives python313
                             // and python313t, which stay distinct.
                             std::string name = info.param.file;
                             return name.substr(0, name.find('.'));
                         });

// --- The newer interface ---------------------------------------------------------

TEST_F(StandinTest, InitConfigRecordsEverySetterAndTheFinalConfiguration)
{
    // The only full version row with this interface is 3.14; no offsets are needed here because
    // options are set by name.
    Runtime rt(load("python314.dll"));
    ASSERT_NE(rt.module(), nullptr);
    PyPreConfig pre;
    API(rt, PyPreConfig_InitIsolatedConfig)(&pre);
    EXPECT_FALSE(API(rt, PyStatus_Exception)(API(rt, Py_PreInitialize)(&pre)));

    // Hides the set_int() helper of the same name above, which writes to raw offsets. Here the
    // name stands for the runtime's function.
    auto set_int = API(rt, PyInitConfig_SetInt);
    auto set_str = API(rt, PyInitConfig_SetStr);
    auto set_list = API(rt, PyInitConfig_SetStrList);
    auto get_error = API(rt, PyInitConfig_GetError);
    PyInitConfig *config = API(rt, PyInitConfig_Create)();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(set_str(config, "program_name", "C:\\App\\app.exe"), 0);
    // This interface takes UTF-8 directly, so the two bytes of "é" must come out unchanged as C3
    // A9, unlike the byte-widened string in the layout test.
    EXPECT_EQ(set_str(config, "home", "C:\\App\xC3\xA9"), 0);
    char *paths[] = {(char *)"C:\\App\\base_library.zip", (char *)"C:\\App\\python3.14\\lib-dynload",
                     (char *)"C:\\App"};
    char *argv[] = {(char *)"C:\\App\\app.exe", (char *)"x"};
    EXPECT_EQ(set_list(config, "module_search_paths", 3, paths), 0);
    EXPECT_EQ(set_list(config, "argv", 2, argv), 0);
    EXPECT_EQ(set_int(config, "site_import", 0), 0);
    EXPECT_EQ(set_int(config, "write_bytecode", 0), 0);
    EXPECT_EQ(set_int(config, "configure_c_stdio", 0), 0);
    EXPECT_EQ(set_int(config, "optimization_level", 1), 0);
    EXPECT_EQ(set_int(config, "buffered_stdio", 1), 0);
    EXPECT_EQ(set_int(config, "verbose", 0), 0);
    EXPECT_EQ(set_int(config, "use_hash_seed", 1), 0);
    // The largest value a 32-bit unsigned seed can hold. It needs a 64-bit argument, and -1 is
    // refused further down.
    EXPECT_EQ(set_int(config, "hash_seed", 4294967295LL), 0);
    EXPECT_EQ(set_int(config, "dev_mode", 0), 0);
    EXPECT_EQ(set_int(config, "install_signal_handlers", 1), 0);
    // An empty list may come with a null array, and it still counts as set: the trace lists both
    // names and a count of 0.
    EXPECT_EQ(set_list(config, "warnoptions", 0, nullptr), 0);
    EXPECT_EQ(set_list(config, "xoptions", 0, nullptr), 0);
    // Starts non-null so that the check below proves that the call stores a null message when
    // there is no error, and does not just leave the variable alone.
    const char *message = "untouched";
    EXPECT_EQ(get_error(config, &message), 0);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(API(rt, Py_InitializeFromInitConfig)(config), 0);
    API(rt, PyInitConfig_Free)(config);
    EXPECT_EQ(API(rt, Py_IsInitialized)(), 1);

    EXPECT_EQ(traced("initconfig set "),
              std::vector<std::string>({"program_name", "home", "module_search_paths", "argv", "site_import",
                                        "write_bytecode", "configure_c_stdio", "optimization_level",
                                        "buffered_stdio", "verbose", "use_hash_seed", "hash_seed", "dev_mode",
                                        "install_signal_handlers", "warnoptions", "xoptions"}));
    // Same fixed order as with the older interface. module_search_paths_set=1 appears although no
    // call set it, so giving the list must turn it on by itself.
    EXPECT_EQ(traced("config "),
              std::vector<std::string>({"dev_mode=0", "install_signal_handlers=1", "use_hash_seed=1",
                                        "hash_seed=4294967295", "site_import=0", "optimization_level=1",
                                        "write_bytecode=0", "verbose=0", "configure_c_stdio=0", "buffered_stdio=1",
                                        "module_search_paths_set=1", "program_name=C:\\App\\app.exe",
                                        "home=C:\\App\xC3\xA9", "argv.count=2", "argv[0]=C:\\App\\app.exe",
                                        "argv[1]=x", "xoptions.count=0", "warnoptions.count=0",
                                        "module_search_paths.count=3",
                                        "module_search_paths[0]=C:\\App\\base_library.zip",
                                        "module_search_paths[1]=C:\\App\\python3.14\\lib-dynload",
                                        "module_search_paths[2]=C:\\App"}));

    // Refused values and keys.
    PyInitConfig *other = API(rt, PyInitConfig_Create)();
    // The setter has already run when this is called, as its result is the argument. The message
    // is copied into a string at once, because the runtime owns the text and a later failure on
    // the same configuration replaces it.
    auto refused = [&](int result) {
        message = nullptr;
        EXPECT_EQ(result, -1);
        return get_error(other, &message) == 1 && message != nullptr ? std::string(message) : std::string("<none>");
    };
    // Two different limits: -1 lies outside the seed's own range, while 1LL << 40 is 1099511627776
    // and does not fit into an int at all.
    EXPECT_EQ(refused(set_int(other, "hash_seed", -1)), "config option value is out of range");
    EXPECT_EQ(refused(set_int(other, "verbose", 1LL << 40)), "config option value is out of int range");
    EXPECT_EQ(refused(set_int(other, "nonsense", 1)), "unknown config option name: nonsense");
    // A known name with the wrong setter must be told apart from an unknown name, so both
    // directions are tried: a list set as a string and a string set as a list.
    EXPECT_EQ(refused(set_str(other, "argv", "x")), "config option type is not string");
    EXPECT_EQ(refused(set_list(other, "home", 0, nullptr)), "config option type is not strings list");
    API(rt, PyInitConfig_Free)(other);
    // Freeing null must do nothing, like free().
    API(rt, PyInitConfig_Free)(nullptr);
}

// --- Scripts, modules and exceptions ---------------------------------------------

TEST_F(StandinTest, RunsScriptsAndReportsExceptionsAsPythonDoes)
{
    Runtime rt(load("python312.dll"));
    ASSERT_NE(rt.module(), nullptr);
    // Holds the PyConfig record and is declared in the test body so that it lives as long as the
    // runtime is in use.
    std::vector<uint64_t> block;
    ASSERT_FALSE(API(rt, PyStatus_Exception)(start_older(rt, PY312, &block)));
    auto from_string = API(rt, PyUnicode_FromString);
    auto set_attr = API(rt, PyObject_SetAttrString);

    // sys attributes and a bootstrap module.
    const char home[] = "C:\\App\xC3\xA9";
    PyObject *home_object = API(rt, PyUnicode_Decode)(home, (Py_ssize_t)strlen(home), "utf-8", "strict");
    EXPECT_EQ(API(rt, PySys_SetObject)("_JOVPASS", home_object), 0);
    PyObject *archive = from_string("C:\\App\\app.exe");
    PyObject *pyz = API(rt, PyUnicode_FromFormat)("%U?%llu", archive, (unsigned long long)1234);
    EXPECT_EQ(str_of(rt, pyz), "C:\\App\\app.exe?1234");
    EXPECT_EQ(API(rt, PySys_SetObject)("_vandrel_pyz", pyz), 0);
    // Covers plain conversions, an escaped percent sign and a field width: %5d pads 42 with three
    // spaces on the left.
    EXPECT_EQ(str_of(rt, API(rt, PyUnicode_FromFormat)("%s|%d|%zd|%%|%5d", "t\xC3\xA9", -3, (Py_ssize_t)7, 42)),
              "t\xC3\xA9|-3|7|%|   42");
    PyObject *bootstrap = marshal(rt, standin_code({"trace bootstrap", "print_sys _JOVPASS"}, "bootstrap.py"));
    Capture boot_out(STD_OUTPUT_HANDLE, path(L"boot.txt"));
    PyObject *module = API(rt, PyImport_ExecCodeModule)("bootstrap", bootstrap);
    EXPECT_EQ(boot_out.finish(), std::string(home) + "\n");
    EXPECT_NE(module, nullptr);
    // The same pointer shows that executing the code registered the module, and that the import
    // returned it without running the code again. The single "bootstrap" script record at the end
    // confirms this.
    EXPECT_EQ(API(rt, PyImport_ImportModule)("bootstrap"), module);
    EXPECT_EQ(API(rt, PyErr_Occurred)(), nullptr);

    // The entry script: output, then an exception.
    PyObject *main_module = API(rt, PyImport_AddModule)("__main__");
    PyObject *main_dict = API(rt, PyModule_GetDict)(main_module);
    ASSERT_NE(main_dict, nullptr);
    // Must be set before the script runs, because its print_file statement prints this attribute.
    EXPECT_EQ(set_attr(main_module, "__file__", from_string("C:\\App\\main.py")), 0);
    PyObject *code = marshal(rt, standin_code({"print_file", "print_main_co", "print_sys _vandrel_pyz", "print hi",
                                               "eprint to stderr", "raise ValueError boom", "print never"},
                                              "main.py"));
    ASSERT_NE(code, nullptr);
    // Also has to precede the evaluation: print_main_co is expected to print "yes".
    EXPECT_EQ(set_attr(main_module, "_vdl_main_co", code), 0);
    Capture out(STD_OUTPUT_HANDLE, path(L"out.txt"));
    Capture err(STD_ERROR_HANDLE, path(L"err.txt"));
    // A null result is how the runtime reports the exception. The two captures then show that
    // output before the raise arrived, and on the right stream.
    EXPECT_EQ(API(rt, PyEval_EvalCode)(code, main_dict, main_dict), nullptr);
    EXPECT_EQ(out.finish(), "C:\\App\\main.py\nyes\nC:\\App\\app.exe?1234\nhi\n");
    EXPECT_EQ(err.finish(), "to stderr\n");

    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    ASSERT_NE(API(rt, PyErr_Occurred)(), nullptr);
    API(rt, PyErr_Fetch)(&type, &value, &traceback);
    // Fetching takes the exception away from the runtime, so the indicator must be clear until
    // PyErr_Restore puts it back.
    EXPECT_EQ(API(rt, PyErr_Occurred)(), nullptr);
    API(rt, PyErr_NormalizeException)(&type, &value, &traceback);
    EXPECT_EQ(type_name(rt, type), "ValueError");
    EXPECT_EQ(str_of(rt, value), "boom");

    PyObject *format = API(rt, PyObject_GetAttrString)(API(rt, PyImport_ImportModule)("traceback"), "format_exception");
    // The null pointer ends the variable argument list; without it the runtime would go on reading
    // arguments that were not passed.
    PyObject *lines = API(rt, PyObject_CallFunctionObjArgs)(format, type, value, traceback, nullptr);
    ASSERT_NE(lines, nullptr);
    PyObject *joined = API(rt, PyUnicode_Join)(from_string(""), lines);
    // A count of -1 replaces all occurrences, here the four line ends of the joined text.
    PyObject *crlf = API(rt, PyUnicode_Replace)(joined, from_string("\n"), from_string("\r\n"), -1);
    EXPECT_EQ(str_of(rt, joined), "Traceback (most recent call last):\n"
                                  "  File \"main.py\", line 7, in <module>\n    raise ValueError boom\n"
                                  "ValueError: boom\n");
    EXPECT_EQ(str_of(rt, crlf), "Traceback (most recent call last):\r\n"
                                "  File \"main.py\", line 7, in <module>\r\n    raise ValueError boom\r\n"
                                "ValueError: boom\r\n");

    // Hands the three objects back to the runtime, as PyErr_Print needs a current exception. In
    // Python's API this call takes over the references.
    API(rt, PyErr_Restore)(type, value, traceback);
    Capture printed(STD_ERROR_HANDLE, path(L"printed.txt"));
    API(rt, PyErr_Print)();
    // Unlike the format_exception text above, this output has no source line below the "File"
    // line. Printing also clears the exception, as the next check shows.
    EXPECT_EQ(printed.finish(),
              "Traceback (most recent call last):\n  File \"main.py\", line 7, in <module>\nValueError: boom\n");
    EXPECT_EQ(API(rt, PyErr_Occurred)(), nullptr);

    // An exception whose str() fails, unknown statements, bad data.
    API(rt, PyEval_EvalCode)(marshal(rt, standin_code({"raise_unprintable KeyError"})), main_dict, main_dict);
    API(rt, PyErr_Fetch)(&type, &value, &traceback);
    // The value exists but its str() fails, which sets a new exception. A launcher reporting
    // errors must cope with this, so it has to be cleared before the next step.
    EXPECT_EQ(API(rt, PyObject_Str)(value), nullptr);
    EXPECT_NE(API(rt, PyErr_Occurred)(), nullptr);
    API(rt, PyErr_Clear)();

    // A statement the runtime does not know is reported when it runs, as a NameError with the
    // first word as the name. The code itself loads without complaint.
    EXPECT_EQ(API(rt, PyEval_EvalCode)(marshal(rt, standin_code({"frobnicate now"})), main_dict, main_dict), nullptr);
    API(rt, PyErr_Fetch)(&type, &value, &traceback);
    EXPECT_EQ(type_name(rt, type), "NameError");
    EXPECT_EQ(str_of(rt, value), "name 'frobnicate' is not defined");

    // Plain statements without the header line that standin_code() puts in front, so loading must
    // already fail.
    const char bad[] = "print hi\n";
    EXPECT_EQ(API(rt, PyMarshal_ReadObjectFromString)(bad, (Py_ssize_t)strlen(bad)), nullptr);
    API(rt, PyErr_Fetch)(&type, &value, &traceback);
    EXPECT_EQ(type_name(rt, type), "ValueError");
    EXPECT_EQ(str_of(rt, value), "bad marshal data");

    // Exactly `length` bytes are read.
    std::string two = standin_code({"print a", "print b"});
    // The length ends just before "print b", so the data holds the header and the first statement
    // only. Output of "b" would mean that the runtime read on to the end of the buffer.
    PyObject *first = API(rt, PyMarshal_ReadObjectFromString)(two.data(), (Py_ssize_t)two.find("print b"));
    Capture partial(STD_OUTPUT_HANDLE, path(L"partial.txt"));
    EXPECT_NE(API(rt, PyEval_EvalCode)(first, main_dict, main_dict), nullptr);
    EXPECT_EQ(partial.finish(), "a\n");

    // Environment, files, and PyRun_SimpleStringFlags (statements without the header line).
    SetEnvironmentVariableW(L"VDL_STANDIN_VALUE", L"\u00E9");
    std::string written;
    std::wstring file = path(L"written.txt");
    // Script text is UTF-8, so the wide path is converted first, in the same way as in
    // utf8_trace(): the terminator is counted and then cut off.
    int needed = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, NULL, 0, NULL, NULL);
    written.assign((size_t)needed, '\0');
    WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, &written[0], needed, NULL, NULL);
    written.resize(strlen(written.c_str()));
    Capture env_out(STD_OUTPUT_HANDLE, path(L"env.txt"));
    // Returns 0 when the statements ran without an exception. The second variable is not set and
    // must print as "<unset>", not as an empty line.
    EXPECT_EQ(API(rt, PyRun_SimpleStringFlags)(("print_env VDL_STANDIN_VALUE\nprint_env VDL_STANDIN_UNSET\n"
                                                "sleep 1\nwrite_file " + written + " two words\n").c_str(),
                                               nullptr),
              0);
    EXPECT_EQ(env_out.finish(), "\xC3\xA9\n<unset>\n");
    EXPECT_EQ(read_file(file), "two words\n");
    // Removed again because the environment belongs to the process and would be seen by later
    // tests.
    SetEnvironmentVariableW(L"VDL_STANDIN_VALUE", NULL);

    // C3 opens a two-byte sequence, but "(" is 0x28 and not a continuation byte (0x80 to 0xBF), so
    // strict decoding has to fail.
    const char invalid[] = "\xC3(";
    EXPECT_EQ(API(rt, PyUnicode_Decode)(invalid, 2, "utf-8", "strict"), nullptr);
    API(rt, PyErr_Fetch)(&type, &value, &traceback);
    EXPECT_EQ(type_name(rt, type), "UnicodeDecodeError");
    API(rt, Py_DecRef)(nullptr);

    EXPECT_EQ(traced("sys "), std::vector<std::string>({"_JOVPASS=" + std::string(home),
                                                         "_vandrel_pyz=C:\\App\\app.exe?1234"}));
    EXPECT_EQ(traced("module "), std::vector<std::string>({"bootstrap"}));
    // A code object is recorded as "<code>", not by its text form.
    EXPECT_EQ(traced("setattr "), std::vector<std::string>({"__main__.__file__=C:\\App\\main.py",
                                                             "__main__._vdl_main_co=<code>"}));
    // One record for each evaluation: the entry script, three pieces of code with the default
    // name, and the string. The bootstrap code ran through PyImport_ExecCodeModule and is not
    // counted here.
    EXPECT_EQ(traced("eval "), std::vector<std::string>({"main.py", "code", "code", "code", "<string>"}));
    EXPECT_EQ(traced("script "), std::vector<std::string>({"bootstrap"}));
    EXPECT_EQ(traced("printed "), std::vector<std::string>({"ValueError: boom"}));
}

// --- Failure injection -------------------------------------------------------------

TEST_F(StandinTest, InjectedFailuresOfTheOlderInterface)
{
    Runtime rt(load("python312.dll"));
    ASSERT_NE(rt.module(), nullptr);
    // The list is split at commas. A bare name fails each call of that function; a name followed
    // by a colon and a key fails only calls for that key. It is set after loading, so the runtime
    // must look at the variable when a function is called.
    SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", L"Py_PreInitialize,PyConfig_SetString:home,"
                                                 L"PyConfig_SetWideStringList:argv,PySys_SetObject:_vandrel_pyz,"
                                                 L"PyImport_AddModule,PyUnicode_Decode");
    PyPreConfig pre;
    API(rt, PyPreConfig_InitIsolatedConfig)(&pre);
    PyStatus status = API(rt, Py_PreInitialize)(&pre);
    EXPECT_TRUE(API(rt, PyStatus_Exception)(status));
    EXPECT_STREQ(status.err_msg, "injected failure");
    EXPECT_STREQ(status.func, "Py_PreInitialize");

    std::vector<uint64_t> block(PY312.size / 8 + 1, 0);
    PyConfig *config = (PyConfig *)block.data();
    API(rt, PyConfig_InitIsolatedConfig)(config);
    auto exception = API(rt, PyStatus_Exception);
    // The setter works for program_name and fails for home, so the key decides and not the
    // function alone.
    EXPECT_FALSE(exception(API(rt, PyConfig_SetString)(config, field<wchar_t *>(config, PY312.program_name), L"p")));
    EXPECT_TRUE(exception(API(rt, PyConfig_SetString)(config, field<wchar_t *>(config, PY312.home), L"h")));
    wchar_t *items[] = {(wchar_t *)L"a"};
    auto set_list = API(rt, PyConfig_SetWideStringList);
    EXPECT_FALSE(exception(set_list(config, field<PyWideStringList>(config, PY312.module_search_paths), 1, items)));
    EXPECT_TRUE(exception(set_list(config, field<PyWideStringList>(config, PY312.argv), 1, items)));

    // A string the runtime did not copy (as if written at a wrong offset) is refused.
    wchar_t *saved = *field<wchar_t *>(config, PY312.program_name);
    *field<const wchar_t *>(config, PY312.program_name) = L"foreign";
    // The member now points to a literal that did not come from the setter. This refusal is a
    // check by the runtime itself, so it does not appear among the injected failures below.
    status = API(rt, Py_InitializeFromConfig)(config);
    EXPECT_TRUE(exception(status));
    EXPECT_STREQ(status.err_msg, "invalid value of PyConfig.program_name");
    // The trace shows "<invalid>" and not the text, so a wrong offset can be recognized without
    // printing what the pointer refers to.
    EXPECT_TRUE(contains(traced("config "), "program_name=<invalid>"));
    *field<wchar_t *>(config, PY312.program_name) = saved;
    // With the original pointer back in place the same record is accepted, so the earlier refusal
    // left nothing behind that blocks a second try. The pointer also has to be back before
    // PyConfig_Clear.
    EXPECT_FALSE(exception(API(rt, Py_InitializeFromConfig)(config)));

    PyObject *text = API(rt, PyUnicode_FromString)("x");
    EXPECT_EQ(API(rt, PySys_SetObject)("_JOVPASS", text), 0);
    EXPECT_EQ(API(rt, PySys_SetObject)("_vandrel_pyz", text), -1);
    // A failing call must set an exception too, as callers in Python's API expect.
    EXPECT_NE(API(rt, PyErr_Occurred)(), nullptr);
    API(rt, PyErr_Clear)();
    EXPECT_EQ(API(rt, PyImport_AddModule)("__main__"), nullptr);
    EXPECT_EQ(API(rt, PyUnicode_Decode)("x", 1, "utf-8", "strict"), nullptr);
    // One record per failure in the order of the calls, with the key in parentheses, or empty ones
    // where the call has none. Calls that succeeded leave no record.
    EXPECT_EQ(traced("injected "),
              std::vector<std::string>({"Py_PreInitialize()", "PyConfig_SetString(home)",
                                        "PyConfig_SetWideStringList(argv)", "PySys_SetObject(_vandrel_pyz)",
                                        "PyImport_AddModule(__main__)", "PyUnicode_Decode()"}));
    API(rt, PyConfig_Clear)(config);
}

TEST_F(StandinTest, InjectedFailuresOfTheNewerInterface)
{
    Runtime rt(load("python314.dll"));
    ASSERT_NE(rt.module(), nullptr);
    // Tried alone first, because a failing create would leave no configuration for the checks that
    // follow.
    SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", L"PyInitConfig_Create");
    EXPECT_EQ(API(rt, PyInitConfig_Create)(), nullptr);

    // Replaces the earlier list, so the create below works. This relies on the runtime reading the
    // variable anew on each call.
    SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", L"PyInitConfig_SetStr:home,PyInitConfig_SetInt:verbose,"
                                                 L"PyInitConfig_SetStrList:warnoptions,Py_InitializeFromInitConfig");
    PyInitConfig *config = API(rt, PyInitConfig_Create)();
    ASSERT_NE(config, nullptr);
    const char *message = nullptr;
    // Returns the current error as a copy. The pointer is reset first so that a message from an
    // earlier call cannot pass for a new one.
    auto error = [&]() {
        message = nullptr;
        return API(rt, PyInitConfig_GetError)(config, &message) == 1 && message != nullptr ? std::string(message)
                                                                                          : std::string("<none>");
    };
    EXPECT_EQ(API(rt, PyInitConfig_SetStr)(config, "program_name", "p"), 0);
    // A setter that succeeds must leave no error, which also shows that failures for home do not
    // affect program_name.
    EXPECT_EQ(error(), "<none>");
    EXPECT_EQ(API(rt, PyInitConfig_SetStr)(config, "home", "h"), -1);
    EXPECT_EQ(error(), "injected failure of PyInitConfig_SetStr(home)");
    EXPECT_EQ(API(rt, PyInitConfig_SetInt)(config, "verbose", 1), -1);
    EXPECT_EQ(error(), "injected failure of PyInitConfig_SetInt(verbose)");
    EXPECT_EQ(API(rt, PyInitConfig_SetStrList)(config, "xoptions", 0, nullptr), 0);
    EXPECT_EQ(API(rt, PyInitConfig_SetStrList)(config, "warnoptions", 0, nullptr), -1);
    // Each failure replaces the message of the one before, so the text names the latest call and
    // its key.
    EXPECT_EQ(error(), "injected failure of PyInitConfig_SetStrList(warnoptions)");
    EXPECT_EQ(API(rt, Py_InitializeFromInitConfig)(config), -1);
    EXPECT_EQ(error(), "injected failure of Py_InitializeFromInitConfig()");
    // A failed start must not leave the runtime marked as initialized.
    EXPECT_EQ(API(rt, Py_IsInitialized)(), 0);
    API(rt, PyInitConfig_Free)(config);
}

// --- Ending the process ----------------------------------------------------------

TEST_F(StandinTest, SystemExitFatalStatusAndRunSelfEndProcesses)
{
    std::string out;
    std::string err;
    // The script's "exit 7" must become the exit code of the whole process.
    EXPECT_EQ(run_child("exit7", &out, &err), 7u);
    // Searched for and not compared, as the child is itself a GoogleTest program and its own
    // output goes to the same file.
    EXPECT_NE(out.find("child-output\n"), std::string::npos) << out;
    EXPECT_EQ(run_child("fatal", &out, &err), 1u);
    EXPECT_NE(err.find("Fatal Python error: Py_InitializeFromConfig: injected failure\n"), std::string::npos) << err;
    // Here the child ends normally after its script has started a second program, whose exit code
    // 7 it prints.
    EXPECT_EQ(run_child("run_self", &out, &err), 0u);
    EXPECT_NE(out.find("run_self exit=7\n"), std::string::npos) << out;

    // The children inherited the trace variable, so their records are all in this test's file.
    // This process loads no library in this test and adds none.
    std::vector<STANDIN_RECORD> records = standin_read_trace(utf8_trace());
    std::vector<unsigned long> pids = standin_pids(records);
    ASSERT_EQ(pids.size(), 4u); // exit7, fatal, run_self and the program it started
    // The indexes rely on process ids being listed in the order in which they first appear in the
    // trace, which is the order of the runs above.
    EXPECT_EQ(standin_texts(records, "exit ", pids[0]), std::vector<std::string>({"7"}));
    EXPECT_EQ(standin_texts(records, "script ", pids[0]), std::vector<std::string>({"child"}));
    EXPECT_EQ(standin_texts(records, "exit ", pids[1]), std::vector<std::string>({"1"}));
    EXPECT_EQ(standin_texts(records, "call Py_ExitStatusException", pids[1]).size(), 1u);
    // No exit record is expected: this child's script finishes without a SystemExit, and the
    // process ends by returning from main.
    EXPECT_EQ(standin_texts(records, "exit ", pids[2]), std::vector<std::string>());
    EXPECT_EQ(standin_texts(records, "exit ", pids[3]), std::vector<std::string>({"7"}));
}

// Runs only as the child of the test above ("--standin-child=<mode>").
TEST(StandinChild, Run)
{
    std::wstring command = GetCommandLineW();
    size_t at = command.find(L"--standin-child=");
    // In a normal run of all tests the option is absent, so this test is skipped and does not end
    // the test process.
    if (at == std::wstring::npos)
        GTEST_SKIP() << "runs only as a child process";
    // "--standin-child=" has 16 characters, so the mode starts at at + 16 and runs to the next
    // space or quote. Without either, the search gives npos and the rest of the line is taken;
    // "--standin-child=exit7" gives "exit7".
    std::wstring mode = command.substr(at + 16, command.find_first_of(L" \"", at) - (at + 16));
    // Loaded directly because this test has no fixture. That also leaves the inherited trace
    // variable untouched, which a fixture would replace.
    HMODULE module = LoadLibraryW(wide(standin_library("python312.dll")).c_str());
    ASSERT_NE(module, nullptr);
    Runtime rt(module);
    // Has to be set before start_older(), which makes the call that is to fail. Pre-initialization
    // is not listed and still succeeds.
    if (mode == L"fatal")
        SetEnvironmentVariableW(L"VDL_STANDIN_FAIL", L"Py_InitializeFromConfig");
    std::vector<uint64_t> block;
    PyStatus status = start_older(rt, PY312, &block);
    if (API(rt, PyStatus_Exception)(status))
        API(rt, Py_ExitStatusException)(status);
    // Py_ExitStatusException must not return, so a fatal child that gets here has failed.
    ASSERT_NE(mode, L"fatal") << "Py_ExitStatusException returned";
    std::vector<std::string> statements = {"print child-output", "trace child", "exit 7"};
    // Starts this program once more in exit7 mode, which gives the fourth process in the parent's
    // trace.
    if (mode == L"run_self")
        statements = {"run_self --gtest_filter=StandinChild.Run --standin-child=exit7"};
    PyObject *main_dict = API(rt, PyModule_GetDict)(API(rt, PyImport_AddModule)("__main__"));
    // "exit 7" comes back as a null result with SystemExit set, and printing that exception ends
    // the process with the code 7.
    if (API(rt, PyEval_EvalCode)(marshal(rt, standin_code(statements)), main_dict, main_dict) == nullptr)
        API(rt, PyErr_Print)();
    // Only run_self may reach this line, since its script raises nothing. In exit7 mode the
    // process has to be gone by now.
    EXPECT_EQ(mode, L"run_self") << "PyErr_Print returned after SystemExit";
}

} // namespace
