// libFuzzer target with an oracle: the input is a link name, a NUL byte and a
// link target. Whatever the name and target checks accept must, resolved the
// way Windows resolves paths (either separator, "." and "..", trailing dots
// and blanks dropped, letter case folded, device names), name a place
// strictly inside the home, spelled only one way. The resolver below is kept
// deliberately unlike the code under test: plain std::string work.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "archive/archive_internal.h"

namespace {

std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '\\' || c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string trimmed(std::string part)
{
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
        part.pop_back();
    return part;
}

std::string upper(std::string text)
{
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    return text;
}

bool names_device(const std::string &part)
{
    std::string base = trimmed(upper(part.substr(0, part.find('.'))));
    static const char *const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char *device : fixed)
        if (base == device)
            return true;
    static const char *const digits[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\xc2\xb9", "\xc2\xb2",
                                         "\xc2\xb3"};
    for (const char *prefix : {"COM", "LPT"})
        for (const char *digit : digits)
            if (base == std::string(prefix) + digit)
                return true;
    return false;
}

bool is_absolute(const std::string &path)
{
    return path.empty() || path[0] == '\\' || path[0] == '/' || path.find(':') != std::string::npos;
}

// Applies `path` to the directory `place` as Windows would; false when it
// climbs above the home.
bool resolve(std::vector<std::string> *place, const std::string &path)
{
    for (const std::string &part : split(path)) {
        std::string name = trimmed(part);
        // "..", "..." and ".. " all climb: only dots and blanks, two dots or more.
        bool climbs = part.find_first_not_of(". ") == std::string::npos &&
                      part.find('.') != part.rfind('.');
        if (climbs) {
            if (place->empty())
                return false;
            place->pop_back();
        } else if (!name.empty()) {
            place->push_back(upper(name));
        }
    }
    return true;
}

void fail(const char *what, const std::string &a, const std::string &b)
{
    fprintf(stderr, "oracle: %s [%s] [%s]\n", what, a.c_str(), b.c_str());
    abort();
}

void check_name(const std::string &name)
{
    if (!entry_path_is_safe(name.c_str()))
        return;
    std::vector<std::string> place;
    if (is_absolute(name) || !resolve(&place, name) || place.empty())
        fail("accepted name leaves the home", name, "");
    std::vector<std::string> parts = split(name);
    if (parts.size() != place.size())
        fail("accepted name has a second spelling", name, "");
    for (size_t i = 0; i < parts.size(); i++) {
        if (upper(parts[i]) != place[i])
            fail("accepted name has a second spelling", name, parts[i]);
        if (names_device(parts[i]))
            fail("accepted name is a device", name, parts[i]);
    }
}

void check_link(const std::string &link, const std::string &target)
{
    if (!symlink_target_is_safe(link.c_str(), target.c_str()))
        return;
    if (!entry_path_is_safe(link.c_str()))
        fail("link accepted under a refused name", link, target);
    std::vector<std::string> place;
    resolve(&place, link);
    place.pop_back(); // the link's own directory
    if (is_absolute(target) || !resolve(&place, target) || place.empty())
        fail("accepted link target leaves the home", link, target);
    for (const std::string &part : split(target))
        if (names_device(part))
            fail("accepted link target is a device", link, target);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input((const char *)data, size);
    size_t nul = input.find('\0');
    std::string link = input.substr(0, nul);
    std::string target = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    if (target.find('\0') != std::string::npos)
        target.resize(target.find('\0'));
    check_name(link);
    check_name(target);
    check_link(link, target);
    return 0;
}
