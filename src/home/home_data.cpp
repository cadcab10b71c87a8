// Writing an archive member's data into a file of the application home with
// as few system calls as the data allows: one positioned read of the member,
// one inflate of the whole buffer, one write. Members larger than
// HOME_DATA_WHOLE_LIMIT stream through bounded buffers instead. Runs on any
// thread: failures are recorded, not shown, until the owner of the message
// boxes reports them.
#include <windows.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <libdeflate.h>

#include "archive/archive.h"
#include "home/home_write.h"
#include "launcher/messages.h"

// Buffers of a streamed member: few calls for large members, little memory.
#define STREAM_CHUNK (256u * 1024u)
// Input and output chunks of the single-entry extraction, used again when a
// whole-buffer inflate fails, so that the failure carries the same result.
#define LEGACY_CHUNK 8192u

// The run-time library's errno for a Windows error of file I/O.
static int errno_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EINVAL;
    }
}

static void failure_set(HOME_DATA_FAILURE *failure, int kind, int code)
{
    failure->kind = kind;
    failure->code = code;
}

void home_data_workspace_init(HOME_DATA_WORKSPACE *workspace)
{
    memset(workspace, 0, sizeof(*workspace));
    workspace->decompressor = libdeflate_alloc_decompressor();
}

void home_data_workspace_free(HOME_DATA_WORKSPACE *workspace)
{
    if (workspace->decompressor != NULL)
        libdeflate_free_decompressor(workspace->decompressor);
    free(workspace->buffer);
    memset(workspace, 0, sizeof(*workspace));
}

// The workspace's buffer with room for `size` bytes, or null (errno set).
static unsigned char *workspace_buffer(HOME_DATA_WORKSPACE *workspace, size_t size)
{
    if (size <= workspace->buffer_size)
        return workspace->buffer;
    unsigned char *grown = (unsigned char *)malloc(size);
    if (grown == NULL)
        return NULL;
    free(workspace->buffer);
    workspace->buffer = grown;
    workspace->buffer_size = size;
    return grown;
}

// Gives back a buffer grown for one large member (see HOME_DATA_KEEP_LIMIT).
static void workspace_trim(HOME_DATA_WORKSPACE *workspace)
{
    if (workspace->buffer_size <= HOME_DATA_KEEP_LIMIT)
        return;
    free(workspace->buffer);
    workspace->buffer = NULL;
    workspace->buffer_size = 0;
}

void *home_data_open_archive(const ARCHIVE *archive)
{
    wchar_t path[VDL_PATH_MAX];
    HANDLE file = INVALID_HANDLE_VALUE;
    if (utf8_to_wide(archive->path, path, VDL_PATH_MAX) != NULL)
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        show_error("Failed to open archive %s!\n", archive->path);
        return NULL;
    }
    return file;
}

void home_data_close_archive(void **archive_file)
{
    if (*archive_file != NULL)
        CloseHandle((HANDLE)*archive_file);
    *archive_file = NULL;
}

void *home_data_create(const char *target_path, bool overwrite, bool *exists)
{
    *exists = false;
    wchar_t path[VDL_PATH_MAX];
    if (utf8_to_wide(target_path, path, VDL_PATH_MAX) == NULL) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              overwrite ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
        return file;
    DWORD error = GetLastError();
    // A directory of that name answers "access denied": it exists too.
    *exists = !overwrite && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ||
                             (error == ERROR_ACCESS_DENIED && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES));
    errno = errno_of(error);
    return NULL;
}

// Reads `count` bytes at `position`; false with errno set when fewer arrive.
static bool read_at(HANDLE file, uint64_t position, unsigned char *buffer, size_t count)
{
    while (count > 0) {
        OVERLAPPED where;
        memset(&where, 0, sizeof(where));
        where.Offset = (DWORD)position;
        where.OffsetHigh = (DWORD)(position >> 32);
        DWORD want = count > 0x40000000u ? 0x40000000u : (DWORD)count;
        DWORD got = 0;
        if (!ReadFile(file, buffer, want, &got, &where)) {
            errno = errno_of(GetLastError());
            return false;
        }
        if (got == 0) {
            errno = EIO; // the archive ends before the member does
            return false;
        }
        buffer += got;
        position += got;
        count -= got;
    }
    return true;
}

// Writes all `count` bytes; false with errno set otherwise.
static bool write_all(HANDLE file, const unsigned char *bytes, size_t count)
{
    while (count > 0) {
        DWORD want = count > 0x40000000u ? 0x40000000u : (DWORD)count;
        DWORD written = 0;
        if (!WriteFile(file, bytes, want, &written, NULL) || written == 0) {
            errno = errno_of(GetLastError());
            return false;
        }
        bytes += written;
        count -= written;
    }
    return true;
}

// Where a chunked inflate takes its input from and puts its output: the
// archive file and the target file, or buffers.
struct INFLATE_ENDS {
    HANDLE archive_file;
    uint64_t position;
    const unsigned char *input;
    HANDLE target;
    unsigned char *output;
    size_t chunk;
};

// Chunked inflate with the results of the single-entry extraction: Z_NEED_DICT
// reads as Z_DATA_ERROR, output beyond data_length is Z_DATA_ERROR, a stream
// that ends early fails with the last inflate result. `produced` receives the
// number of bytes delivered.
static int inflate_chunked(const TOC_ENTRY *entry, INFLATE_ENDS *ends, unsigned char *in, unsigned char *out,
                           uint64_t *produced, HOME_DATA_FAILURE *failure)
{
    z_stream stream;
    memset(&stream, 0, sizeof(stream));
    int result = inflateInit_(&stream, "1.3.2", (int)sizeof(z_stream));
    if (result != Z_OK) {
        failure_set(failure, HOME_DATA_INFLATE_INIT, result);
        return -1;
    }
    *produced = 0;
    int outcome = -1;
    for (uint32_t remaining = entry->stored_length, used = 0; remaining > 0;) {
        uint32_t chunk = remaining < ends->chunk ? remaining : (uint32_t)ends->chunk;
        if (ends->input != NULL) {
            stream.next_in = (Bytef *)(ends->input + used);
        } else if (!read_at(ends->archive_file, ends->position + used, in, chunk)) {
            failure_set(failure, HOME_DATA_SHORT_INPUT, errno);
            goto done;
        } else {
            stream.next_in = in;
        }
        stream.avail_in = chunk;
        do {
            stream.next_out = out;
            stream.avail_out = (uInt)ends->chunk;
            result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_NEED_DICT)
                result = Z_DATA_ERROR;
            if (result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR)
                break;
            size_t count = ends->chunk - stream.avail_out;
            if (*produced + count > entry->data_length) {
                result = Z_DATA_ERROR;
                break;
            }
            if (ends->output != NULL) {
                memcpy(ends->output + *produced, out, count);
            } else if (!write_all(ends->target, out, count)) {
                failure_set(failure, HOME_DATA_WRITE, errno);
                goto done;
            }
            *produced += count;
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
        if (result < 0 && result != Z_BUF_ERROR)
            break;
        if (result == Z_STREAM_END) {
            outcome = 0;
            goto done;
        }
        remaining -= chunk;
        used += chunk;
    }
    failure_set(failure, HOME_DATA_INFLATE, result);
done:
    inflateEnd(&stream);
    return outcome;
}

// A large member: streamed through two buffers of STREAM_CHUNK bytes.
static int write_streamed(HANDLE archive_file, uint64_t position, const TOC_ENTRY *entry, HANDLE target,
                          HOME_DATA_WORKSPACE *workspace, HOME_DATA_FAILURE *failure)
{
    unsigned char *buffers = workspace_buffer(workspace, 2 * (size_t)STREAM_CHUNK);
    if (buffers == NULL) {
        failure_set(failure, HOME_DATA_MEMORY, ENOMEM);
        return -1;
    }
    int result = 0;
    if (entry->compressed == 1) {
        INFLATE_ENDS ends = {archive_file, position, NULL, target, NULL, STREAM_CHUNK};
        uint64_t produced = 0;
        result = inflate_chunked(entry, &ends, buffers, buffers + STREAM_CHUNK, &produced, failure);
    } else {
        for (uint32_t done = 0; done < entry->data_length && result == 0;) {
            uint32_t chunk = entry->data_length - done < STREAM_CHUNK ? entry->data_length - done : STREAM_CHUNK;
            if (!read_at(archive_file, position + done, buffers, chunk)) {
                failure_set(failure, HOME_DATA_READ, errno);
                result = -1;
            } else if (!write_all(target, buffers, chunk)) {
                failure_set(failure, HOME_DATA_WRITE, errno);
                result = -1;
            }
            done += chunk;
        }
    }
    return result;
}

// Inflates a whole compressed member held in memory into `output`
// (data_length bytes). libdeflate first; when it refuses the data, zlib in
// the chunks of the single-entry extraction decides, so that a damaged member
// fails with the same result code (and data zlib accepts is still accepted).
static int inflate_whole(const TOC_ENTRY *entry, const unsigned char *input, unsigned char *output,
                         libdeflate_decompressor *decompressor, size_t *produced, HOME_DATA_FAILURE *failure)
{
    if (decompressor != NULL &&
        libdeflate_zlib_decompress(decompressor, input, entry->stored_length, output, entry->data_length,
                                   produced) == LIBDEFLATE_SUCCESS)
        return 0;
    unsigned char out[LEGACY_CHUNK];
    INFLATE_ENDS ends = {NULL, 0, input, NULL, output, LEGACY_CHUNK};
    uint64_t count = 0;
    if (inflate_chunked(entry, &ends, NULL, out, &count, failure) < 0)
        return -1;
    *produced = (size_t)count;
    return 0;
}

// A member whose stored bytes are in memory: inflated into `output` first
// when compressed, then written with one write. 0, or -1 with `failure` set.
static int write_stored_bytes(const TOC_ENTRY *entry, const unsigned char *stored, unsigned char *output,
                              HANDLE target, libdeflate_decompressor *decompressor, HOME_DATA_FAILURE *failure)
{
    const unsigned char *data = stored;
    size_t length = entry->data_length;
    if (entry->compressed == 1) {
        if (inflate_whole(entry, stored, output, decompressor, &length, failure) < 0)
            return -1;
        data = output;
    }
    if (write_all(target, data, length))
        return 0;
    failure_set(failure, HOME_DATA_WRITE, errno);
    return -1;
}

// A member up to the whole-buffer limit: one read, one inflate, one write.
static int write_whole(HANDLE archive_file, uint64_t position, const TOC_ENTRY *entry, HANDLE target,
                       HOME_DATA_WORKSPACE *workspace, HOME_DATA_FAILURE *failure)
{
    bool compressed = entry->compressed == 1;
    size_t input_size = home_data_stored_size(entry);
    size_t output_size = compressed ? entry->data_length : 0;
    // One buffer for both; malloc(0) may answer null, so at least one byte.
    unsigned char *input = workspace_buffer(workspace, input_size + output_size + 1);
    if (input == NULL) {
        failure_set(failure, HOME_DATA_MEMORY, ENOMEM);
        return -1;
    }
    if (!read_at(archive_file, position, input, input_size)) {
        failure_set(failure, compressed ? HOME_DATA_SHORT_INPUT : HOME_DATA_READ, errno);
        return -1;
    }
    return write_stored_bytes(entry, input, input + input_size, target, workspace->decompressor, failure);
}

// Closes the target of a member whose write ended with `result`: a failing
// close fails a write that had succeeded.
static int target_close(HANDLE target, int result, HOME_DATA_FAILURE *failure)
{
    if (!CloseHandle(target) && result == 0) {
        failure_set(failure, HOME_DATA_CLOSE, errno_of(GetLastError()));
        return -1;
    }
    return result;
}

// The targets of a batch after the member that failed: not written.
static void targets_close(void *const *targets, size_t from, size_t count)
{
    for (size_t i = from; i < count; i++)
        CloseHandle((HANDLE)targets[i]);
}

bool home_data_fits_whole(const TOC_ENTRY *entry)
{
    return entry->data_length <= HOME_DATA_WHOLE_LIMIT &&
           (entry->compressed != 1 || entry->stored_length <= HOME_DATA_WHOLE_LIMIT);
}

uint32_t home_data_stored_size(const TOC_ENTRY *entry)
{
    return entry->compressed == 1 ? entry->stored_length : entry->data_length;
}

int home_data_write(void *archive_file, const ARCHIVE *archive, const TOC_ENTRY *entry, void *target,
                    HOME_DATA_WORKSPACE *workspace, HOME_DATA_FAILURE *failure)
{
    failure_set(failure, HOME_DATA_OK, 0);
    uint64_t position = archive->start_offset + entry->data_offset;
    int result = home_data_fits_whole(entry)
                     ? write_whole((HANDLE)archive_file, position, entry, (HANDLE)target, workspace, failure)
                     : write_streamed((HANDLE)archive_file, position, entry, (HANDLE)target, workspace, failure);
    workspace_trim(workspace);
    return target_close((HANDLE)target, result, failure);
}

size_t home_data_write_batch(void *archive_file, const ARCHIVE *archive, const TOC_ENTRY *const *entries,
                             void *const *targets, size_t count, HOME_DATA_WORKSPACE *workspace,
                             HOME_DATA_FAILURE *failure)
{
    // The bytes from the lowest start to the highest end, whatever the order.
    uint64_t first = UINT64_MAX, end = 0;
    size_t output = 0;
    for (size_t i = 0; i < count; i++) {
        uint64_t position = archive->start_offset + entries[i]->data_offset;
        uint64_t stop = position + home_data_stored_size(entries[i]);
        first = position < first ? position : first;
        end = stop > end ? stop : end;
        if (entries[i]->compressed == 1 && entries[i]->data_length > output)
            output = entries[i]->data_length;
    }
    size_t span = (size_t)(end - first);
    unsigned char *buffer = count > 1 ? workspace_buffer(workspace, span + output + 1) : NULL;
    // One member, no memory, or a read that fails: member by member, so that
    // a failure is the one of the member it concerns.
    bool in_memory = buffer != NULL && read_at((HANDLE)archive_file, first, buffer, span);
    for (size_t i = 0; i < count; i++) {
        int result;
        if (in_memory) {
            failure_set(failure, HOME_DATA_OK, 0);
            const unsigned char *stored = buffer + (archive->start_offset + entries[i]->data_offset - first);
            result = write_stored_bytes(entries[i], stored, buffer + span, (HANDLE)targets[i],
                                        workspace->decompressor, failure);
            result = target_close((HANDLE)targets[i], result, failure);
        } else {
            result = home_data_write(archive_file, archive, entries[i], targets[i], workspace, failure);
        }
        if (result < 0) {
            targets_close(targets, i + 1, count);
            workspace_trim(workspace);
            return i;
        }
    }
    workspace_trim(workspace);
    return count;
}

void home_data_failure_show(const HOME_DATA_FAILURE *failure, const TOC_ENTRY *entry)
{
    const char *name = entry->name;
    switch (failure->kind) {
    case HOME_DATA_MEMORY:
        show_errno_error("malloc", failure->code, "Failed to extract %s: failed to allocate data buffer (%u bytes)!\n",
                         name, entry->data_length);
        break;
    case HOME_DATA_READ:
        show_errno_error("fread", failure->code, "Failed to extract %s: failed to read data chunk!\n", name);
        break;
    case HOME_DATA_INFLATE_INIT:
        show_error("Failed to extract %s: inflateInit() failed with return code %d!\n", name, failure->code);
        break;
    case HOME_DATA_INFLATE:
        show_error("Failed to extract %s: decompression resulted in return code %d!\n", name, failure->code);
        break;
    case HOME_DATA_WRITE:
        show_errno_error("fwrite", failure->code, "Failed to extract %s: failed to write data chunk!\n", name);
        break;
    case HOME_DATA_CLOSE:
        show_errno_error("fclose", failure->code, "Failed to extract %s: failed to write data chunk!\n", name);
        break;
    default:
        break; // compressed data cut short: the caller's own words only
    }
}
