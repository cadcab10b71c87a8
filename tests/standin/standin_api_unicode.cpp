// Stand-in runtime, exported: str objects.
#include <stdio.h>

#include "standin_runtime.h"

using namespace standin;

// Creates, decodes, formats, joins and replaces str objects, whose text is held as UTF-8 style
// bytes. The decoding functions turn outside bytes into that form through decode_utf8, or code
// point by code point for Latin-1, and the results are wrapped by new_str. The text may contain
// lone surrogates, which the surrogateescape handler produces, and PyUnicode_AsUTF8 refuses to
// give such a text out. Joining and replacing work directly on the stored bytes and build a new
// string, leaving their inputs unchanged.
const char *PyUnicode_AsUTF8(PyObject *unicode)
{
    trace_call("PyUnicode_AsUTF8");
    if (inject("PyUnicode_AsUTF8")) {
        set_injected_error("PyUnicode_AsUTF8", "");
        return nullptr;
    }
    if (!is_str(unicode)) {
        set_error("TypeError", "bad argument type for built-in operation");
        return nullptr;
    }
    if (has_surrogate(unicode->text)) {
        set_error("UnicodeEncodeError", "'utf-8' codec can't encode surrogates: surrogates not allowed");
        return nullptr;
    }
    // The pointer leads into the object's own string. It holds only while that object exists with
    // its text unchanged, and the caller must not free it.
    return unicode->text.c_str();
}

PyObject *PyUnicode_Decode(const char *str, Py_ssize_t size, const char *encoding, const char *errors)
{
    trace_call("PyUnicode_Decode");
    if (inject("PyUnicode_Decode")) {
        set_injected_error("PyUnicode_Decode", "");
        return nullptr;
    }
    // A null pointer is accepted with size 0 and decodes to an empty str. The test for a negative
    // size must come before the cast to size_t below, which would turn -1 into a huge length.
    if (size < 0 || (str == nullptr && size > 0)) {
        set_error("SystemError", "PyUnicode_Decode: bad argument");
        return nullptr;
    }
    std::string bytes(str == nullptr ? "" : str, (size_t)size);
    std::string codec = lower(encoding == nullptr ? "utf-8" : encoding);
    std::string handler = errors == nullptr ? "strict" : errors;
    // Checked before the codec is chosen, so an unknown handler is an error even for Latin-1,
    // which makes no use of it.
    if (handler != "strict" && handler != "replace" && handler != "ignore" && handler != "surrogateescape") {
        set_error("LookupError", "unknown error handler name '" + handler + "'");
        return nullptr;
    }
    std::string text;
    if (codec == "utf-8" || codec == "utf8") {
        size_t bad;
        // `bad` is read only after a failure, as the index of the offending byte.
        if (!decode_utf8(bytes, handler, &text, &bad)) {
            char byte[8];
            // The cast keeps a byte such as 0xff from being sign-extended to 0xffffffff where char
            // is signed. With that byte at index 2 the message reads "can't decode byte 0xff in
            // position 2".
            snprintf(byte, sizeof byte, "0x%02x", (unsigned char)bytes[bad]);
            set_error("UnicodeDecodeError", std::string("'utf-8' codec can't decode byte ") + byte + " in position " +
                                                std::to_string(bad) + ": invalid utf-8");
            return nullptr;
        }
    } else if (codec == "latin-1" || codec == "latin1" || codec == "iso-8859-1") {
        // In Latin-1 the byte value is the code point, so 0xE9 becomes U+00E9 and no input can
        // fail. The cast keeps bytes from 0x80 up from turning negative.
        for (char c : bytes)
            append_code_point(text, (unsigned char)c);
    } else {
        // `encoding` cannot be null here, because null selected utf-8 above.
        set_error("LookupError", "unknown encoding: " + std::string(encoding));
        return nullptr;
    }
    return new_str(text);
}

PyObject *PyUnicode_DecodeFSDefault(const char *str)
{
    trace_call("PyUnicode_DecodeFSDefault");
    if (inject("PyUnicode_DecodeFSDefault") || str == nullptr) {
        set_injected_error("PyUnicode_DecodeFSDefault", "");
        return nullptr;
    }
    std::string text;
    size_t bad;
    // The result is not tested, because surrogateescape maps undecodable bytes to lone surrogates
    // instead of failing.
    decode_utf8(str, "surrogateescape", &text, &bad);
    return new_str(text);
}

PyObject *PyUnicode_FromFormat(const char *format, ...)
{
    trace_call("PyUnicode_FromFormat");
    if (inject("PyUnicode_FromFormat")) {
        set_injected_error("PyUnicode_FromFormat", "");
        return nullptr;
    }
    if (format == nullptr) {
        set_error("SystemError", "NULL format");
        return nullptr;
    }
    va_list args;
    va_start(args, format);
    // Null from a bad format or a failed str() is passed on as it is, after the list has been
    // ended.
    PyObject *result = format_text(format, args);
    va_end(args);
    return result;
}

PyObject *PyUnicode_FromString(const char *str)
{
    trace_call("PyUnicode_FromString");
    if (inject("PyUnicode_FromString")) {
        set_injected_error("PyUnicode_FromString", "");
        return nullptr;
    }
    if (str == nullptr) {
        set_error("SystemError", "NULL string");
        return nullptr;
    }
    std::string text;
    size_t bad;
    if (!decode_utf8(str, "strict", &text, &bad)) {
        set_error("UnicodeDecodeError", "'utf-8' codec can't decode byte in position " + std::to_string(bad));
        return nullptr;
    }
    return new_str(text);
}

PyObject *PyUnicode_Join(PyObject *separator, PyObject *seq)
{
    trace_call("PyUnicode_Join");
    if (inject("PyUnicode_Join")) {
        set_injected_error("PyUnicode_Join", "");
        return nullptr;
    }
    // Only a list is taken as the sequence, and a null separator stands for a single blank.
    if (seq == nullptr || seq->kind != Kind::List || (separator != nullptr && !is_str(separator))) {
        set_error("TypeError", "can only join a list of str with a str");
        return nullptr;
    }
    std::string text;
    for (size_t i = 0; i < seq->items.size(); i++) {
        if (!is_str(seq->items[i])) {
            set_error("TypeError", "sequence item " + std::to_string(i) + ": expected str instance, " +
                                       (seq->items[i] == nullptr ? "NULL" : kind_name(seq->items[i])) + " found");
            return nullptr;
        }
        // The separator goes before each item but the first, so an empty list gives an empty str
        // and a single item gives just its own text.
        if (i > 0)
            text += separator == nullptr ? " " : separator->text;
        text += seq->items[i]->text;
    }
    return new_str(text);
}

// Scans from left to right and never looks again at replaced text: "aaa" with "aa" replaced by "b"
// matches at 0, goes on at 2, copies the last "a" and gives "ba". A negative maxcount means no
// limit. Once the limit is reached, the loop only copies the rest.
PyObject *PyUnicode_Replace(PyObject *str, PyObject *substr, PyObject *replstr, Py_ssize_t maxcount)
{
    trace_call("PyUnicode_Replace");
    if (inject("PyUnicode_Replace")) {
        set_injected_error("PyUnicode_Replace", "");
        return nullptr;
    }
    if (!is_str(str) || !is_str(substr) || !is_str(replstr)) {
        set_error("TypeError", "PyUnicode_Replace needs str arguments");
        return nullptr;
    }
    const std::string &text = str->text;
    const std::string &old = substr->text;
    std::string out;
    Py_ssize_t count = 0;
    size_t i = 0;
    for (;;) {
        // An empty substring matches before every code point and at the end.
        if ((maxcount < 0 || count < maxcount) && text.compare(i, old.size(), old) == 0) {
            out += replstr->text;
            count++;
            // An empty match does not advance by itself, so it falls through to copy one code
            // point. Without that the loop would not end. Replacing "" by "-" in "ab" gives
            // "-a-b-".
            if (!old.empty()) {
                i += old.size();
                continue;
            }
        }
        // Tested after the match, so that an empty substring can still match at the end. Comparing
        // at position size() is valid and sees an empty rest.
        if (i >= text.size())
            break;
        size_t next = i + 1;
        // Bytes of the form 10xxxxxx continue a code point. Copying them along keeps an empty
        // match from inserting text inside a character.
        while (next < text.size() && ((unsigned char)text[next] & 0xC0) == 0x80)
            next++;
        out.append(text, i, next - i);
        i = next;
    }
    return new_str(out);
}
