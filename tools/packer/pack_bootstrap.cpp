/*
 * Builds the bootstrap source by appending one generated call to a copy of the module, with text
 * values passed as hexadecimal so that quotes, backslashes or newlines in them cannot end a Python
 * literal.
 */
#include "pack_bootstrap.h"

// A Python expression giving `text`: its UTF-8 bytes in hexadecimal, decoded.
static std::string python_text(const std::string &text)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return "bytes.fromhex(\"" + hex + "\").decode(\"utf-8\")";
}

BYTES pack_bootstrap_source(const BYTES &module, const std::string &windowed_output,
                            const std::vector<std::string> &scripts, bool sources)
{
    std::string call = "\n_boot(windowed_output=" + python_text(windowed_output) + ", entry_scripts=(";
    // The comma after each item makes even a single script a tuple; no scripts give ().
    for (const std::string &script : scripts)
        call += python_text(script) + ", ";
    call += std::string("), sources=") + (sources ? "True" : "False") + ")\n";
    BYTES source = module;
    source.insert(source.end(), call.begin(), call.end());
    return source;
}
