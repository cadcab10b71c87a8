// Stand-in runtime: calling objects, PyUnicode_FromFormat formatting, call arguments.
#include <stdio.h>

#include "standin_runtime.h"

namespace standin {

// Runs callable objects, expands format strings and turns variable arguments into objects.
// call_object runs a Builtin's function, and for a Type it makes an exception from the first
// argument, ignoring the others. format_text goes through the format once: it parses flags, width,
// precision and length modifier of an item, converts the argument to a piece, and has format_piece
// pad it. Arguments are read in the order of the format with the types it names, so a caller's
// arguments must match it. Failures return null with an error set, except in argument_from, which
// leaves the report to its caller.
PyObject *call_object(PyObject *callable, const std::vector<PyObject *> &args)
{
    if (callable != nullptr && callable->kind == Kind::Builtin)
        return callable->function(args);
    if (callable != nullptr && callable->kind == Kind::Type)
        return new_exception(callable, args.empty() ? nullptr : args[0]);
    set_error("TypeError", "'" + (callable == nullptr ? std::string("NULL") : kind_name(callable)) +
                               "' object is not callable");
    return nullptr;
}

bool is_str(const PyObject *object)
{
    return object != nullptr && object->kind == Kind::Str;
}

std::string format_piece(std::string text, bool left, char pad, int width)
{
    // Only widens: a text already as long as the width stays whole. With width 5, "42" becomes
    // three blanks and "42", or "42" and three blanks when left-aligned, where `pad` is not used.
    if (width > 0 && (size_t)width > text.size())
        text = left ? text + std::string((size_t)width - text.size(), ' ')
                    : std::string((size_t)width - text.size(), pad) + text;
    return text;
}

// Keeps at most `count` code points.
std::string truncate_code_points(const std::string &text, int count)
{
    // A negative count means no limit, which is how format_text passes a missing precision.
    if (count < 0)
        return text;
    size_t i = 0;
    for (int n = 0; i < text.size() && n < count; n++) {
        i++;
        // Steps over continuation bytes, so the cut never falls inside a character. A two-byte
        // character followed by "a" keeps both of its bytes for a count of 1.
        while (i < text.size() && ((unsigned char)text[i] & 0xC0) == 0x80)
            i++;
    }
    return text.substr(0, i);
}

std::string repr_of(PyObject *object, bool *ok)
{
    std::string text;
    *ok = str_of(object, &text);
    // Only a str gets quotes, and its content is not escaped. Other objects show their str() text.
    return is_str(object) ? "'" + text + "'" : text;
}

// The list is passed by value, so after this call the caller may only end it, not read from it.
PyObject *format_text(const char *format, va_list args)
{
    std::string out;
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        p++;
        if (*p == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        char pad = ' ';
        // The flags may come in any order and be repeated. When both are given, "-" decides, since
        // left alignment fills with blanks.
        for (; *p == '-' || *p == '0'; p++) {
            if (*p == '-')
                left = true;
            else
                pad = '0';
        }
        int width = 0;
        // A "*" uses up an int argument ahead of the value itself, so the caller must pass the
        // width first.
        if (*p == '*') {
            width = va_arg(args, int);
            p++;
        }
        for (; *p >= '0' && *p <= '9'; p++)
            width = width * 10 + (*p - '0');
        // Stays -1 without a point, meaning no limit. A point with no digits gives 0, so "%.s"
        // yields an empty piece.
        int precision = -1;
        if (*p == '.') {
            p++;
            precision = 0;
            if (*p == '*') {
                precision = va_arg(args, int);
                p++;
            }
            for (; *p >= '0' && *p <= '9'; p++)
                precision = precision * 10 + (*p - '0');
        }
        int longs = 0;
        bool size_t_modifier = false;
        if (*p == 'l') {
            longs = 1;
            if (*++p == 'l') {
                longs = 2;
                p++;
            }
        } else if (*p == 'z') {
            size_t_modifier = true;
            p++;
        }
        char conversion = *p;
        std::string piece;
        switch (conversion) {
        case 'd':
        case 'i': {
            // Each branch must read the very type that the caller passed. A wrong size would spoil
            // this value and those after it.
            long long value = size_t_modifier ? (long long)va_arg(args, Py_ssize_t)
                              : longs == 2    ? va_arg(args, long long)
                              : longs == 1    ? (long long)va_arg(args, long)
                                              : (long long)va_arg(args, int);
            piece = std::to_string(value);
            break;
        }
        case 'u':
        case 'x': {
            unsigned long long value = size_t_modifier ? (unsigned long long)va_arg(args, size_t)
                                       : longs == 2    ? va_arg(args, unsigned long long)
                                       : longs == 1    ? (unsigned long long)va_arg(args, unsigned long)
                                                       : (unsigned long long)va_arg(args, unsigned int);
            if (conversion == 'u') {
                piece = std::to_string(value);
            } else {
                char buffer[32];
                snprintf(buffer, sizeof buffer, "%llx", value);
                piece = buffer;
            }
            break;
        }
        // A char passed through "..." arrives as an int, and it is taken as a code point, not as a
        // raw byte.
        case 'c': append_code_point(piece, (uint32_t)va_arg(args, int)); break;
        case 'p': {
            char buffer[32];
            snprintf(buffer, sizeof buffer, "0x%llx", (unsigned long long)(uintptr_t)va_arg(args, void *));
            piece = buffer;
            break;
        }
        case 's': {
            const char *text = va_arg(args, const char *);
            size_t bad;
            // Invalid bytes are replaced and do not make the call fail. Cutting comes after
            // decoding, so the precision counts code points: "%.2s" keeps two characters, not two
            // bytes.
            decode_utf8(text == nullptr ? "(null)" : text, "replace", &piece, &bad);
            piece = truncate_code_points(piece, precision);
            break;
        }
        case 'U':
        case 'S':
        case 'R':
        case 'A':
        case 'V': {
            PyObject *object = va_arg(args, PyObject *);
            // V takes two arguments, and the fallback must be read even when the object is there.
            // Otherwise the next item would read the fallback as its own argument.
            const char *fallback = conversion == 'V' ? va_arg(args, const char *) : nullptr;
            bool ok = true;
            if (conversion == 'V' && object == nullptr) {
                piece = fallback == nullptr ? "" : fallback;
            } else if (conversion == 'U' || conversion == 'V') {
                if (!is_str(object)) {
                    set_error("SystemError", "PyUnicode_FromFormat: %U needs a str");
                    return nullptr;
                }
                piece = object->text;
            } else if (conversion == 'S') {
                ok = str_of(object, &piece);
            } else {
                piece = repr_of(object, &ok);
            }
            // A failed str() gives up the whole result, including the text built so far.
            if (!ok)
                return nullptr;
            piece = truncate_code_points(piece, precision);
            break;
        }
        // A format that ends right after "%" comes here as well, with the terminator as its
        // conversion. Returning at once keeps the loop from stepping past the end.
        default:
            set_error("SystemError", std::string("invalid format string: ") + format);
            return nullptr;
        }
        if (precision >= 0 && (conversion == 'd' || conversion == 'i' || conversion == 'u' || conversion == 'x') &&
            piece.size() < (size_t)precision)
            piece = std::string((size_t)precision - piece.size(), '0') + piece;
        out += format_piece(piece, left, pad, width);
    }
    return new_str(out);
}

// Takes the list by pointer, so that each call moves the caller's list on. For "(si)" with "a" and
// 5, the first call gives a str and the second finds the 5.
PyObject *argument_from(char code, va_list *args)
{
    switch (code) {
    case 'O':
    // The object is passed through as it is, including null, which the caller takes for a failure.
    case 'N': return va_arg(*args, PyObject *);
    case 's':
    case 'z': {
        const char *text = va_arg(*args, const char *);
        // A null C string becomes None for both codes, so it cannot be confused with the null that
        // reports an unknown code.
        return text == nullptr ? none() : new_str(text);
    }
    case 'i': return new_int(va_arg(*args, int));
    case 'n': return new_int(va_arg(*args, Py_ssize_t));
    default: return nullptr;
    }
}

} // namespace standin
