// The directories an extraction pass has made (or found) so far, as written
// in entry names: a hash set with open addressing, so that no file of the
// pass looks its parent directories up again.
#include <stdlib.h>
#include <string.h>

#include "home/home_write.h"

static size_t dirs_hash(const char *name, size_t length)
{
    size_t hash = 2166136261u;
    for (size_t i = 0; i < length; i++)
        hash = (hash ^ (unsigned char)name[i]) * 16777619u;
    return hash;
}

// The slot holding this directory, or the empty slot where it would go.
static size_t dirs_slot(const HOME_WRITE_PASS *pass, const char *name, size_t length)
{
    size_t slot = dirs_hash(name, length) & (pass->directory_slots - 1);
    while (pass->directories[slot] != NULL &&
           (strncmp(pass->directories[slot], name, length) != 0 || pass->directories[slot][length] != '\0'))
        slot = (slot + 1) & (pass->directory_slots - 1);
    return slot;
}

bool home_dirs_known(const HOME_WRITE_PASS *pass, const char *name, size_t length)
{
    return pass->directory_slots > 0 && pass->directories[dirs_slot(pass, name, length)] != NULL;
}

// Remembers a directory; forgetting one only costs a later look-up.
void home_dirs_remember(HOME_WRITE_PASS *pass, const char *name, size_t length)
{
    if ((pass->directory_count + 1) * 2 > pass->directory_slots) {
        size_t slots = pass->directory_slots == 0 ? 256 : pass->directory_slots * 2;
        char **grown = (char **)calloc(slots, sizeof(char *));
        if (grown == NULL)
            return;
        char **old = pass->directories;
        size_t old_slots = pass->directory_slots;
        pass->directories = grown;
        pass->directory_slots = slots;
        for (size_t i = 0; i < old_slots; i++)
            if (old[i] != NULL)
                pass->directories[dirs_slot(pass, old[i], strlen(old[i]))] = old[i];
        free(old);
    }
    char *copy = (char *)malloc(length + 1);
    if (copy == NULL)
        return;
    memcpy(copy, name, length);
    copy[length] = '\0';
    pass->directories[dirs_slot(pass, name, length)] = copy;
    pass->directory_count++;
}

void home_dirs_forget(HOME_WRITE_PASS *pass)
{
    for (size_t i = 0; i < pass->directory_slots; i++)
        free(pass->directories[i]);
    free(pass->directories);
    pass->directories = NULL;
    pass->directory_slots = pass->directory_count = 0;
}
