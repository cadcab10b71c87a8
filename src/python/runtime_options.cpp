// Interpreter options from the archive's option entries, in the manner of
// Python's own command-line switches.
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "launcher/launcher.h"
#include "python/python_internal.h"

static bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// "utf8" and "dev" X options: after the name comes the end of the text (on),
// or "=" or a blank and a value ("0" is off, anything else on). Anything else
// leaves the mode as it was.
static void apply_mode_option(const char *text, const char *name, int32_t *mode)
{
    size_t length = strlen(name);
    if (strncmp(text, name, length) != 0)
        return;
    char next = text[length];
    if (next == '\0')
        *mode = 1;
    else if (next == '=' || next == ' ')
        *mode = strcmp(text + length + 1, "0") == 0 ? 0 : 1;
}

// hash_seed=N or "hash_seed N"; an empty value or any other form does nothing.
static void apply_hash_seed(const char *name, RUNTIME_OPTIONS *options)
{
    const char *rest = name + strlen("hash_seed");
    if ((rest[0] != '=' && rest[0] != ' ') || rest[1] == '\0')
        return;
    options->use_hash_seed = 1;
    // Windows' strtoul works on 32 bits: it saturates at 4294967295 and wraps
    // negative values modulo 2^32, as the option's users expect.
    options->hash_seed = (uint32_t)strtoul(rest + 1, NULL, 10);
}

static void count_option(const char *name, RUNTIME_OPTIONS *options, int32_t *warn_count, int32_t *x_count)
{
    if (strncmp(name, "vdl-", 4) == 0)
        return;
    if (strcmp(name, "v") == 0 || strcmp(name, "verbose") == 0)
        options->verbose++;
    else if (strcmp(name, "u") == 0 || strcmp(name, "unbuffered") == 0)
        options->unbuffered = 1;
    else if (strcmp(name, "O") == 0 || strcmp(name, "optimize") == 0)
        options->optimize++;
    else if (starts_with(name, "W "))
        (*warn_count)++;
    else if (starts_with(name, "X "))
        (*x_count)++;
    else if (starts_with(name, "hash_seed"))
        apply_hash_seed(name, options);
}

int option_value_to_wide(const char *text, wchar_t **result)
{
    // One wide character per byte, as mbstowcs does in the "C" locale; texts
    // longer than the buffer are cut so that the copy stays terminated.
    wchar_t widened[VDL_PATH_MAX];
    size_t i = 0;
    for (; text[i] != '\0' && i < VDL_PATH_MAX - 1; i++)
        widened[i] = (wchar_t)(unsigned char)text[i];
    widened[i] = L'\0';
    *result = _wcsdup(widened);
    return *result != NULL ? 0 : -1;
}

// Stores a copy of `text` at the next index of the list the interface uses.
static int append_option(const char *text, bool utf8, char **list, wchar_t **list_w, int32_t *count)
{
    if (utf8) {
        list[*count] = _strdup(text);
        if (list[*count] == NULL)
            return -1;
    } else if (option_value_to_wide(text, &list_w[*count]) < 0) {
        return -1;
    }
    (*count)++;
    return 0;
}

static int allocate_lists(RUNTIME_OPTIONS *options, bool utf8, int32_t warn_count, int32_t x_count)
{
    // One spare slot: calloc(0) may give null, which would read as failure.
    if (utf8) {
        options->warn_options = (char **)calloc((size_t)warn_count + 1, sizeof(char *));
        options->x_options = (char **)calloc((size_t)x_count + 1, sizeof(char *));
        return (options->warn_options != NULL && options->x_options != NULL) ? 0 : -1;
    }
    options->warn_options_w = (wchar_t **)calloc((size_t)warn_count + 1, sizeof(wchar_t *));
    options->x_options_w = (wchar_t **)calloc((size_t)x_count + 1, sizeof(wchar_t *));
    return (options->warn_options_w != NULL && options->x_options_w != NULL) ? 0 : -1;
}

static int collect_lists(const ARCHIVE *archive, RUNTIME_OPTIONS *options, bool utf8)
{
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code != TOC_CODE_OPTION)
            continue;
        const char *name = entry->name;
        if (starts_with(name, "W ")) {
            if (append_option(name + 2, utf8, options->warn_options, options->warn_options_w,
                              &options->warn_option_count) < 0)
                return -1;
        } else if (starts_with(name, "X ")) {
            if (append_option(name + 2, utf8, options->x_options, options->x_options_w, &options->x_option_count) < 0)
                return -1;
            apply_mode_option(name + 2, "utf8", &options->utf8_mode);
            apply_mode_option(name + 2, "dev", &options->dev_mode);
        }
    }
    return 0;
}

RUNTIME_OPTIONS *runtime_options_parse(const LAUNCHER_CONTEXT *context)
{
    RUNTIME_OPTIONS *options = (RUNTIME_OPTIONS *)calloc(1, sizeof(RUNTIME_OPTIONS));
    if (options == NULL)
        return NULL;
    options->utf8_mode = -1;

    const ARCHIVE *archive = context->archive;
    int32_t warn_count = 0, x_count = 0;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code == TOC_CODE_OPTION)
            count_option(entry->name, options, &warn_count, &x_count);
    }
    bool utf8 = context->python_library->has_init_config != 0;
    if (allocate_lists(options, utf8, warn_count, x_count) < 0 || collect_lists(archive, options, utf8) < 0) {
        runtime_options_free(options);
        return NULL;
    }
    return options;
}

static void free_list(char **list, wchar_t **list_w, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        if (list != NULL)
            free(list[i]);
        if (list_w != NULL)
            free(list_w[i]);
    }
    free(list);
    free(list_w);
}

void runtime_options_free(RUNTIME_OPTIONS *options)
{
    if (options == NULL)
        return;
    free_list(options->warn_options, options->warn_options_w, options->warn_option_count);
    free_list(options->x_options, options->x_options_w, options->x_option_count);
    free(options);
}
