// A main for the fuzz targets built without libFuzzer: each argument is an
// input file, or a directory whose files are inputs; each input is given to
// the target once. With no argument the target gets the empty input. A
// target that finds a fault aborts, so the exit status tells.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

static bool run_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "fuzz driver: cannot read %s\n", path.string().c_str());
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

int main(int argc, char **argv)
{
    size_t inputs = 0;
    bool ok = true;
    for (int i = 1; i < argc; i++) {
        std::error_code error;
        if (fs::is_directory(argv[i], error)) {
            for (const fs::directory_entry &entry : fs::directory_iterator(argv[i], error))
                if (entry.is_regular_file(error)) {
                    ok = run_file(entry.path()) && ok;
                    inputs++;
                }
        } else {
            ok = run_file(argv[i]) && ok;
            inputs++;
        }
    }
    if (argc == 1) {
        LLVMFuzzerTestOneInput(NULL, 0);
        inputs++;
    }
    printf("%zu inputs run\n", inputs);
    return ok ? 0 : 1;
}
