/*
 * Turns the icon, version and manifest options into Windows resources and puts them into a copy of
 * the launcher. Control runs in three steps: parsing fills the options one argument at a time,
 * preparing checks them and builds a resource set, and applying merges that set into a launcher
 * image held in memory. Binary structures are built from the inside out as little-endian byte
 * vectors, so an inner block has its final length before an outer one takes it in. Failures go
 * through pack_error, whose false result is handed on to the caller.
 */
#include "pack_resources.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pack_files.h"

const char pack_resources_usage[] =
    "  --icon FILE.ico     the executable's icon (every size in the file, PNG images included)\n"
    "  --version A.B.C.D   file and product version (four numbers of 0 to 65535), with\n"
    "  --product-name T, --company T, --description T, --copyright T, --original-filename T:\n"
    "                      the version information's texts\n"
    "  --version-language ID  its language (a Windows language id, default 0x0409, U.S. English)\n"
    "  --dpi-awareness system|per-monitor-v2|unaware  (default system, the launcher's own)\n"
    "  --uac-admin         the executable asks for administrator rights\n";

namespace {

const uint16_t default_language = 0x0409;
const uint16_t unicode_codepage = 1200;

// Low byte first; bits above the sixteenth are dropped.
void put16(BYTES &out, uint32_t value)
{
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(BYTES &out, uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Does no range check: the caller must know that at + 1 lies inside the buffer, as
// pack_icon_resources does by testing the size first.
uint32_t get16(const BYTES &in, size_t at)
{
    return (uint32_t)in[at] | (uint32_t)in[at + 1] << 8;
}

uint32_t get32(const BYTES &in, size_t at)
{
    return get16(in, at) | get16(in, at + 2) << 16;
}

// UTF-8 to UTF-16 code units, little-endian, with the terminating zero.
BYTES utf16z(const std::string &text)
{
    BYTES out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        uint32_t code = c;
        // The lead byte tells how many continuation bytes follow, and the mask strips its length
        // bits. For E2 82 AC, extra is 2 and the mask 0x0F, so code goes from 0x2 to 0x82 to
        // 0x20AC.
        size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra > 0)
            code = c & (0x3F >> extra);
        // A sequence cut off by the end of the text stops here instead of reading past it.
        for (size_t k = 1; k <= extra && i + k < text.size(); k++)
            code = code << 6 | ((unsigned char)text[i + k] & 0x3F);
        i += extra + 1;
        // Code points beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which is
        // split into 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put16(out, 0xD800 | (code >> 10));
            put16(out, 0xDC00 | (code & 0x3FF));
        } else {
            put16(out, code);
        }
    }
    put16(out, 0);
    return out;
}

void pad4(BYTES &out)
{
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// One block of a version resource: its length, the value's length (in
// `value_units`), its type (1 text, 0 binary), its key, the value, then
// the children, each on a 4-byte boundary.
BYTES version_block(const std::string &key, uint32_t value_units, uint16_t type, const BYTES &value,
                    const std::vector<BYTES> &children)
{
    // The length comes first but is known last, so a zero holds its place until the end of the
    // function.
    BYTES out;
    put16(out, 0);
    put16(out, value_units);
    put16(out, type);
    BYTES name = utf16z(key);
    out.insert(out.end(), name.begin(), name.end());
    // Padding counts from the start of this block. That holds inside a parent too, because the
    // parent puts each child on a 4-byte boundary. The key "Translation" ends at byte 6 + 24 = 30,
    // so its value starts at 32.
    pad4(out);
    out.insert(out.end(), value.begin(), value.end());
    for (const BYTES &child : children) {
        // Padding goes before a child, never after the last one, so the parent's length ends with
        // its last child's final byte.
        pad4(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    out[0] = (uint8_t)out.size();
    out[1] = (uint8_t)(out.size() >> 8);
    return out;
}

// Accepts exactly four parts: "1.2.3" fails in the third round, where a dot is still required, and
// "1.2.3.4.5" in the fourth, where none may follow.
bool version_numbers(const std::string &text, uint16_t numbers[4])
{
    size_t start = 0;
    for (int i = 0; i < 4; i++) {
        size_t end = text.find('.', start);
        if ((i < 3) != (end != std::string::npos))
            return false;
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The digit test keeps out signs and blanks, which strtoul would accept, and the limit of
        // five digits keeps the number small enough for it to convert without overflow.
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
            strtoul(part.c_str(), nullptr, 10) > 65535)
            return false;
        numbers[i] = (uint16_t)strtoul(part.c_str(), nullptr, 10);
        // After the fourth part end is npos and this wraps to 0, which no further round reads.
        start = end + 1;
    }
    return true;
}

bool language_of(const std::string &text, uint16_t *language)
{
    if (text.empty()) {
        *language = default_language;
        return true;
    }
    char *end = nullptr;
    // Base 0 takes the notation from the prefix: 0x0409 and 1033 give the same id, and a leading 0
    // means octal.
    unsigned long value = strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || value == 0 || value > 0xFFFF)
        return false;
    *language = (uint16_t)value;
    return true;
}

// Builds the tree from its leaves: the strings go into a table, the table into StringFileInfo, and
// that block with VarFileInfo under the root, whose own value is the fixed binary part.
BYTES version_resource(const PACK_RESOURCE_OPTIONS &options, const uint16_t v[4], uint16_t language)
{
    BYTES fixed;
    put32(fixed, 0xFEEF04BD);             // signature
    put32(fixed, 0x00010000);             // structure version
    for (int twice = 0; twice < 2; twice++) { // file, then product version
        put32(fixed, (uint32_t)v[0] << 16 | v[1]);
        put32(fixed, (uint32_t)v[2] << 16 | v[3]);
    }
    put32(fixed, 0x3F);                   // flags mask
    put32(fixed, 0);                      // flags
    put32(fixed, 0x00040004);             // VOS_NT_WINDOWS32
    put32(fixed, 1);                      // VFT_APP
    put32(fixed, 0);                      // subtype
    put32(fixed, 0);                      // date
    put32(fixed, 0);

    // Only the two version strings can differ from the numbers; the fixed part above always holds
    // the four numeric ones.
    const std::string &version_text = options.version_text.empty() ? options.version : options.version_text;
    const std::pair<const char *, std::string> texts[] = {
        {"CompanyName", options.company},           {"FileDescription", options.description},
        {"FileVersion", version_text},              {"LegalCopyright", options.copyright},
        {"OriginalFilename", options.original_filename}, {"ProductName", options.product_name},
        {"ProductVersion", version_text}};
    std::vector<BYTES> strings;
    for (const auto &text : texts)
        if (!text.second.empty()) {
            // Text values are measured in UTF-16 units including the terminating zero, so "abc"
            // takes 8 bytes and counts as 4. Binary values are measured in bytes.
            BYTES value = utf16z(text.second);
            strings.push_back(version_block(text.first, (uint32_t)value.size() / 2, 1, value, {}));
        }
    char table_key[9];
    // The key is the language and the code page in hexadecimal, such as "040904B0" for 0x0409 and
    // 1200. Readers find the table through the Translation pair below, so both must be made from
    // the same two values.
    snprintf(table_key, sizeof(table_key), "%04X%04X", language, unicode_codepage);
    BYTES table = version_block(table_key, 0, 1, BYTES(), strings);
    BYTES translation;
    put16(translation, language);
    put16(translation, unicode_codepage);
    BYTES var = version_block("Translation", 4, 0, translation, {});
    return version_block("VS_VERSION_INFO", (uint32_t)fixed.size(), 0, fixed,
                         {version_block("StringFileInfo", 0, 1, BYTES(), {table}),
                          version_block("VarFileInfo", 0, 1, BYTES(), {var})});
}

// ---- The manifest ----

bool replace_once(std::string &text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at == std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

bool manifest_edit(const PACK_RESOURCE_SET &set, std::string &manifest)
{
    // The search is for the exact text, double quotes included; a manifest that spells the
    // attribute differently is refused rather than left without the right.
    if (set.uac_admin && !replace_once(manifest, "level=\"asInvoker\"", "level=\"requireAdministrator\""))
        return pack_error("%s", "--uac-admin: the launcher's manifest has no requestedExecutionLevel asInvoker");
    // Both cases leave the launcher's own DPI setting as it is.
    if (set.dpi_awareness.empty() || set.dpi_awareness == "system")
        return true;
    // The blank after the name keeps the search from stopping at a dpiAwareness element. A search
    // that starts at npos finds nothing, so a miss here carries through the next two lines to the
    // single test below.
    size_t open = manifest.find("<dpiAware ");
    size_t value = manifest.find('>', open);
    size_t close = manifest.find("</dpiAware>", value);
    if (open == std::string::npos || value == std::string::npos || close == std::string::npos)
        return pack_error("%s", "--dpi-awareness: the launcher's manifest has no dpiAware element");
    if (set.dpi_awareness == "unaware") {
        manifest.replace(value + 1, close - value - 1, "false");
        return true;
    }
    manifest.replace(value + 1, close - value - 1, "true/pm");
    // The replacement may have changed the text's length, so the end tag is searched again; value
    // lies before the change and still holds.
    close = manifest.find("</dpiAware>", value) + strlen("</dpiAware>");
    // Windows versions that know dpiAwareness prefer it to dpiAware, while older ones go by the
    // "true/pm" set above.
    manifest.insert(close, "\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                           "PerMonitorV2, PerMonitor</dpiAwareness>");
    return true;
}

} // namespace

// ---- Icons ----

bool pack_icon_resources(const BYTES &ico, std::vector<PE_RESOURCE> *resources)
{
    const size_t header = 6, entry = 16;
    // An icon file starts with a zero word and the type 1; a cursor file has type 2 and is
    // refused.
    if (ico.size() < header || get16(ico, 0) != 0 || get16(ico, 2) != 1)
        return false;
    size_t count = get16(ico, 4);
    // The whole directory must be present before the loop reads it; two images need at least 6 +
    // 32 = 38 bytes.
    if (count == 0 || ico.size() < header + count * entry)
        return false;
    PE_RESOURCE group;
    group.type = PE_RT_GROUP_ICON;
    group.name = 1;
    group.language = default_language;
    put16(group.data, 0);
    put16(group.data, 1);
    put16(group.data, (uint32_t)count);
    for (size_t i = 0; i < count; i++) {
        size_t at = header + i * entry;
        uint32_t size = get32(ico, at + 8), offset = get32(ico, at + 12);
        // The offset is tested first so that the subtraction cannot go below zero, and offset +
        // size is avoided because it could wrap in 32 bits. A false result leaves the images of
        // earlier entries in the output.
        if (size == 0 || offset > ico.size() || ico.size() - offset < size)
            return false;
        PE_RESOURCE image;
        image.type = PE_RT_ICON;
        image.name = (uint32_t)(i + 1);
        image.language = default_language;
        image.data.assign(ico.begin() + (long)offset, ico.begin() + (long)(offset + size));
        resources->push_back(image);
        // The group's entry: the directory entry with the image's number instead of its offset.
        group.data.insert(group.data.end(), ico.begin() + (long)at, ico.begin() + (long)(at + 12));
        // With the 12 copied bytes this makes an entry of 14 bytes, against 16 in the file. The
        // number must equal image.name, as it is the group's only link to its image.
        put16(group.data, (uint32_t)(i + 1));
    }
    resources->push_back(group);
    return true;
}

// True means the argument was recognised, not that it was valid: a missing value also returns
// true, so the caller has to look at *failed as well.
bool pack_resources_parse(PACK_RESOURCE_OPTIONS &options, int argc, char **argv, int *i, bool *failed)
{
    std::string flag = argv[*i];
    if (flag == "--uac-admin") {
        options.uac_admin = true;
        return true;
    }
    std::string *target = flag == "--icon"                ? &options.icon
                          : flag == "--version"           ? &options.version
                          : flag == "--product-name"      ? &options.product_name
                          : flag == "--company"           ? &options.company
                          : flag == "--description"       ? &options.description
                          : flag == "--copyright"         ? &options.copyright
                          : flag == "--original-filename" ? &options.original_filename
                          : flag == "--version-language"  ? &options.version_language
                          : flag == "--dpi-awareness"     ? &options.dpi_awareness
                                                          : nullptr;
    if (target == nullptr)
        return false;
    // pack_error returns false, so the negation sets *failed. The index stays on the option.
    if (*i + 1 >= argc) {
        *failed = !pack_error("%s needs a value (see --help)", flag);
        return true;
    }
    *target = argv[++*i];
    return true;
}

bool pack_resources_prepare(const PACK_RESOURCE_OPTIONS &options, PACK_RESOURCE_SET *set)
{
    if (!options.icon.empty()) {
        BYTES ico;
        if (!pack_read_file(options.icon, ico))
            return pack_error("--icon %s: cannot read the file", options.icon);
        if (!pack_icon_resources(ico, &set->added))
            return pack_error("--icon %s: not an icon file (.ico with at least one image, each inside the file)",
                              options.icon);
    }
    // The joined text is empty only if each part is. version_text is not among them, so on its own
    // it does not call for --version.
    bool texts = !(options.product_name + options.company + options.description + options.copyright +
                   options.original_filename + options.version_language)
                      .empty();
    // Both are filled only when a version is given, and read only in that branch.
    uint16_t numbers[4], language;
    if (options.version.empty() && texts)
        return pack_error("%s", "the version texts need --version A.B.C.D");
    if (!options.version.empty()) {
        if (!version_numbers(options.version, numbers))
            return pack_error("--version %s: not four numbers of 0 to 65535 separated by dots (such as 1.2.3.4)",
                              options.version);
        if (!language_of(options.version_language, &language))
            return pack_error("--version-language %s: not a Windows language id (such as 0x0409)",
                              options.version_language);
        PE_RESOURCE version;
        version.type = PE_RT_VERSION;
        version.name = 1;
        version.language = language;
        version.data = version_resource(options, numbers, language);
        set->added.push_back(version);
    }
    // The empty string stands for an option that was not given.
    const char *awareness[] = {"", "system", "per-monitor-v2", "unaware"};
    if (std::none_of(std::begin(awareness), std::end(awareness),
                     [&](const char *a) { return options.dpi_awareness == a; }))
        return pack_error("--dpi-awareness %s: not one of system, per-monitor-v2, unaware", options.dpi_awareness);
    set->dpi_awareness = options.dpi_awareness;
    set->uac_admin = options.uac_admin;
    return true;
}

bool pack_resources_apply(const PACK_RESOURCE_SET &set, const BYTES &launcher, BYTES *out)
{
    // With nothing to change, the launcher is copied byte for byte and its resources are not even
    // parsed.
    if (set.empty()) {
        *out = launcher;
        return true;
    }
    std::vector<PE_RESOURCE> resources;
    if (pe_resources_read(launcher, &resources) < 0)
        return pack_error("%s", "the launcher's resources cannot be read");
    // What the set brings replaces the launcher's own of the same kind.
    auto replaced = [&](const PE_RESOURCE &r) {
        // Compares types, not numbers: an icon file with two images displaces all of a launcher's
        // five, where matching by number would leave images 3 to 5 behind.
        return std::any_of(set.added.begin(), set.added.end(),
                           [&](const PE_RESOURCE &a) { return a.type == r.type; });
    };
    // Has to come before the set's resources are appended, since the same test would remove those
    // too.
    resources.erase(std::remove_if(resources.begin(), resources.end(), replaced), resources.end());
    // Any stated DPI choice counts, even "system", which then still requires a manifest although
    // it changes nothing in it.
    bool manifest_wanted = set.uac_admin || !set.dpi_awareness.empty();
    if (manifest_wanted && std::none_of(resources.begin(), resources.end(),
                                        [](const PE_RESOURCE &r) { return r.type == PE_RT_MANIFEST; }))
        return pack_error("%s", "the launcher has no manifest to change");
    // Every manifest is edited, whatever its name or language, and one that cannot be edited ends
    // the whole operation.
    for (PE_RESOURCE &resource : resources) {
        if (resource.type != PE_RT_MANIFEST)
            continue;
        std::string manifest(resource.data.begin(), resource.data.end());
        if (!manifest_edit(set, manifest))
            return false;
        resource.data.assign(manifest.begin(), manifest.end());
    }
    resources.insert(resources.end(), set.added.begin(), set.added.end());
    return pe_resources_write(launcher, resources, out) == 0 ||
           pack_error("%s", "the launcher has no room for another section header");
}

bool pack_write_executable(const std::string &launcher, const std::string &output, const BYTES &archive,
                           const PACK_RESOURCE_SET &resources)
{
    BYTES image, dressed;
    // The chain stops at the first failure, so the output is not touched unless the launcher was
    // read and its resources were applied. The archive joins last, onto the finished image,
    // because the resource step works on the launcher alone.
    return pack_read_file(launcher, image) && pack_resources_apply(resources, image, &dressed) &&
           pack_write_file(output, archive_writer_executable(dressed, archive));
}
