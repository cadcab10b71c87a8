// Writes seed inputs for the archive fuzzer: small well-formed archives with
// stored, compressed, option and link entries, some behind other bytes.
#include <stdio.h>

#include <string>

#include "archive_builder.h"

// Builds two archives in memory and writes three files, the third being the packed archive behind
// 1000 pattern bytes. The directory must already exist, as nothing here creates it. The exit
// status is 0 on success, 1 when a write fails and 2 on a wrong argument count.
int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_corpus DIRECTORY\n");
        return 2;
    }
    std::string dir = argv[1];
    PKG_SPEC plain;
    plain.entries = {pkg_option("vdl-contents-directory lib"), pkg_entry_text('s', "main", "print x\n"),
                     pkg_entry('b', "lib\\a.bin", bytes_pattern(300, 1))};
    PKG_SPEC packed;
    packed.entries = {pkg_entry_text('x', "b.pyd", std::string(2000, 'b'), true),
                      pkg_entry_text('n', "link", "..\\target"), pkg_entry_text('l', "splash", "tcl", true),
                      pkg_entry('z', "modules.pyz", bytes_pattern(100, 2))};
    BYTES behind = bytes_pattern(1000, 3);
    BYTES packed_bytes = pkg_build(packed);
    behind.insert(behind.end(), packed_bytes.begin(), packed_bytes.end());
    // The chain stops at the first failed write, leaving earlier files in place.
    bool ok = file_write_all(dir + "/plain", pkg_build(plain)) && file_write_all(dir + "/packed", packed_bytes) &&
              file_write_all(dir + "/behind", behind);
    return ok ? 0 : 1;
}
