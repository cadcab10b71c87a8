// Stand-in runtime: text conversion and the environment.
#include "standin_runtime.h"

namespace standin {

// Text conversion. Strings are kept as WTF-8: UTF-8 that may also encode lone
// surrogates (as three bytes), so that wide strings convert faithfully.

void append_code_point(std::string &out, uint32_t cp)
{
    // The branches take code points of 7, 11, 16 and 21 bits. Surrogates are not refused: 0xD800
    // lands in the three-byte branch and becomes ED A0 80.
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

std::string wide_to_wtf8(const wchar_t *text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; i++) {
        uint32_t c = (uint16_t)text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && (uint16_t)text[i + 1] >= 0xDC00 &&
            (uint16_t)text[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The extra step skips the low half; an unpaired half passes through unchanged.
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint16_t)text[i + 1] - 0xDC00);
            i++;
        }
        append_code_point(out, c);
    }
    return out;
}

// Null gives an empty string; otherwise the text ends at its first NUL.
std::string wide_to_wtf8(const wchar_t *text)
{
    return text == nullptr ? std::string() : wide_to_wtf8(text, wcslen(text));
}

// Decodes one sequence at `i` (lenient: accepts encoded surrogates). Returns
// its length, 0 when malformed.
size_t next_code_point(const std::string &text, size_t i, uint32_t *cp)
{
    unsigned char b = (unsigned char)text[i];
    size_t length;
    uint32_t value;
    if (b < 0x80) {
        *cp = b;
        return 1;
    } else if (b >= 0xC2 && b < 0xE0) {
        length = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
        length = 3;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
        length = 4;
        value = b & 0x07;
    } else {
        // Continuation bytes cannot start a sequence, C0 and C1 could only start overlong forms,
        // and F5 upwards would exceed 0x10FFFF.
        return 0;
    }
    // Must precede the loop, which reads the continuation bytes without a bounds check.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; k++) {
        unsigned char c = (unsigned char)text[i + k];
        if ((c & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (c & 0x3F);
    }
    // Rejects overlong forms such as E0 80 80, and F4 90 80 80, which would be 0x110000. Two-byte
    // forms need no test because their lead starts at C2.
    if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
        return 0;
    *cp = value;
    return length;
}

std::wstring wtf8_to_wide(const std::string &text)
{
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp;
        size_t length = next_code_point(text, i, &cp);
        // A malformed sequence costs one byte, so the loop always advances: a trailing E2 82
        // yields two U+FFFD.
        if (length == 0) {
            cp = 0xFFFD;
            length = 1;
        }
        if (cp >= 0x10000) {
            out += (wchar_t)(0xD800 + ((cp - 0x10000) >> 10));
            out += (wchar_t)(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += (wchar_t)cp;
        }
        i += length;
    }
    return out;
}

// Decodes UTF-8 with a Python error handler ("strict", "replace", "ignore",
// "surrogateescape"). Strict decoding rejects encoded surrogates. False on an
// error under "strict", with the offending position.
bool decode_utf8(const std::string &in, const std::string &errors, std::string *out, size_t *bad_position)
{
    out->clear();
    for (size_t i = 0; i < in.size();) {
        uint32_t cp;
        size_t length = next_code_point(in, i, &cp);
        // Treated as malformed byte by byte, so ED A0 80 under "replace" gives three U+FFFD.
        if (length != 0 && cp >= 0xD800 && cp < 0xE000)
            length = 0;
        if (length != 0) {
            out->append(in, i, length);
            i += length;
            continue;
        }
        // Byte FF under "surrogateescape" becomes U+DCFF, stored as ED B3 BF. A handler name not
        // listed here acts as "strict"; `out` then keeps what was decoded before the error.
        if (errors == "replace")
            append_code_point(*out, 0xFFFD);
        else if (errors == "surrogateescape")
            append_code_point(*out, 0xDC00 + (unsigned char)in[i]);
        else if (errors != "ignore") {
            *bad_position = i;
            return false;
        }
        i++;
    }
    return true;
}

bool has_surrogate(const std::string &text)
{
    // ED 9F is the last lead pair below the surrogates. Writing the bound as i + 1 keeps an empty
    // text from underflowing.
    for (size_t i = 0; i + 1 < text.size(); i++)
        if ((unsigned char)text[i] == 0xED && (unsigned char)text[i + 1] >= 0xA0)
            return true;
    return false;
}

// Changes ASCII letters only and unifies separators: "UTF_8" becomes "utf-8".
std::string lower(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
        if (c == '_')
            c = '-';
    }
    return text;
}

std::string environment(const wchar_t *name, bool *found)
{
    wchar_t small[512];
    // An empty variable and a missing one both return length 0; only the last error tells them
    // apart, so a stale value must be cleared first.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(name, small, 512);
    if (length == 0) {
        *found = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        return std::string();
    }
    *found = true;
    // On success the length excludes the NUL; if the buffer is too small it is the required size
    // including it, hence 512 or more.
    if (length < 512)
        return wide_to_wtf8(small, length);
    std::wstring big(length, L'\0');
    length = GetEnvironmentVariableW(name, &big[0], length);
    return wide_to_wtf8(big.c_str(), length);
}

} // namespace standin
