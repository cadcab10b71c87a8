// The in-process run: load Python, start it, publish the home and the PYZ
// location, run the bootstrap modules and then the entry scripts in __main__.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/archive.h"
#include "dialog/dialog.h"
#include "launcher/launcher.h"
#include "launcher/trace.h"
#include "python/python_internal.h"

// Runs the packed application in this process: it loads the Python library named by the archive,
// starts the interpreter, executes the bootstrap modules, publishes the PYZ location in sys and
// evaluates the entry scripts in __main__. The steps share the context, whose python_library is
// the function table for the Python calls and whose archive is walked by entry type in the later
// steps. A failing step ends the run with -1; otherwise the scripts' result becomes the exit code.
// Teardown is separate: python_shutdown finalizes the interpreter and then unloads the library,
// also after a start that got only part of the way.
int run_python_application(LAUNCHER_CONTEXT *context)
{
    const ARCHIVE *archive = context->archive;
    // Kept in the context at once, so that the later steps and python_shutdown reach the library
    // even when the interpreter fails to start.
    context->python_library =
        python_library_load(context->application_home, archive->python_library_name, archive->python_version);
    if (context->python_library == NULL)
        return -1;
    if (python_start_interpreter(context) != 0)
        return -1;
    trace_step("interpreter up");
    if (python_run_bootstrap_modules(context) != 0)
        return -1;
    if (python_install_pyz(context) != 0)
        return -1;
    return python_run_scripts(context);
}

// The library is tested first because Py_IsInitialized is itself a pointer in its table. After a
// completed finalize it reports 0, so a repeated call does nothing.
void python_finalize(LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    if (library != NULL && library->Py_IsInitialized() != 0)
        library->Py_Finalize();
}

void python_shutdown(LAUNCHER_CONTEXT *context)
{
    // Must precede the unload, since Py_Finalize runs code inside the DLL.
    python_finalize(context);
    python_library_free(&context->python_library);
}

// Strict decoding gives null with an exception set for malformed UTF-8 instead of replacing
// characters. The caller owns the new reference.
static PyObject *python_str_from_utf8(const DYLIB_PYTHON *library, const char *text)
{
    return library->PyUnicode_Decode(text, (Py_ssize_t)strlen(text), "utf-8", "strict");
}

// Executes one bootstrap module; -1 when it could not be installed.
static int run_bootstrap_module(const LAUNCHER_CONTEXT *context, const TOC_ENTRY *entry)
{
    const DYLIB_PYTHON *library = context->python_library;
    unsigned char *data = archive_extract_to_memory(context->archive, entry);
    if (data == NULL)
        return -1;
    // The entry holds a bare marshalled code object with no .pyc header. Unmarshalling builds its
    // own objects, so the buffer can go right after.
    PyObject *code = library->PyMarshal_ReadObjectFromString((const char *)data, (Py_ssize_t)entry->data_length);
    free(data);
    PyObject *module = NULL;
    if (code == NULL) {
        show_error("Failed to unmarshal code object for module %s!\n", entry->name);
    } else {
        // Executes the code and enters the module in sys.modules under the entry's name, so later
        // imports of that name find it.
        module = library->PyImport_ExecCodeModule(entry->name, code);
        if (module == NULL)
            show_error("Module object for %s is NULL!\n", entry->name);
    }
    // Covers both failures above; an exception left pending would otherwise show up in a later,
    // unrelated Python call.
    if (library->PyErr_Occurred() != NULL) {
        library->PyErr_Print();
        library->PyErr_Clear();
    }
    return module != NULL ? 0 : -1;
}

// The home is put into sys before the loop because module code runs during it and can read the
// value. Modules run in archive order, so one can import those that came before it, and the first
// failure stops the rest.
int python_run_bootstrap_modules(LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyObject *home = python_str_from_utf8(library, context->application_home);
    if (home == NULL) {
        show_error("Failed to get _JOVPASS as PyObject.\n");
        return -1;
    }
    library->PySys_SetObject("_JOVPASS", home);

    const ARCHIVE *archive = context->archive;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code != TOC_CODE_MODULE && entry->type_code != TOC_CODE_PACKAGE)
            continue;
        if (run_bootstrap_module(context, entry) < 0)
            return -1;
    }
    return 0;
}

// Stores the archive path and the file offset of the PYZ data as one string in sys. For
// C:\app\app.exe with start_offset 4000 and data_offset 96 it is C:\app\app.exe?4096.
int python_install_pyz(LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    const ARCHIVE *archive = context->archive;
    const TOC_ENTRY *pyz = NULL;
    // The first PYZ entry wins: the loop condition ends the walk as soon as one is found.
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end && pyz == NULL;
         entry = archive_next_entry(archive, entry)) {
        if (entry->type_code == TOC_CODE_PYZ)
            pyz = entry;
    }
    if (pyz == NULL) {
        show_error("PYZ archive entry not found in the TOC!\n");
        return -1;
    }
    PyObject *path = python_str_from_utf8(library, context->archive_path);
    // The entry's offset counts from the start of the archive, so the archive's own position in
    // the file is added. The type matches %llu in the variadic call.
    unsigned long long position = archive->start_offset + pyz->data_offset;
    PyObject *location = path != NULL ? library->PyUnicode_FromFormat("%U?%llu", path, position) : NULL;
    // The formatted string has its own copy of the text; a null path is accepted here and handled
    // by the test below.
    library->Py_DecRef(path);
    if (path == NULL || location == NULL) {
        show_error("Failed to format PYZ archive path and offset\n");
        return -1;
    }
    // PySys_SetObject takes its own reference, so this one is dropped whether or not storing
    // worked.
    int stored = library->PySys_SetObject("_vandrel_pyz", location);
    library->Py_DecRef(location);
    if (stored != 0) {
        show_error("Failed to store path to PYZ archive into sys.%s!\n", "_vandrel_pyz");
        return -1;
    }
    return 0;
}

// A heap copy of the UTF-8 text of a str object, or null.
static char *python_str_copy(const DYLIB_PYTHON *library, PyObject *text)
{
    const char *utf8 = text != NULL ? library->PyUnicode_AsUTF8(text) : NULL;
    return utf8 != NULL ? _strdup(utf8) : NULL;
}

// Calls traceback.format_exception and returns the text as a heap string that the caller frees, or
// null when a step fails. The three exception references stay the caller's, and no exception
// should be pending when it starts.
char *python_format_traceback(PyObject *type, PyObject *value, PyObject *traceback, const DYLIB_PYTHON *library)
{
    PyObject *module = library->PyImport_ImportModule("traceback");
    if (module == NULL)
        return NULL;
    PyObject *format = library->PyObject_GetAttrString(module, "format_exception");
    if (format == NULL) {
        library->Py_DecRef(module);
        return NULL;
    }
    PyObject *lines = library->PyObject_CallFunctionObjArgs(format, type, value, traceback, NULL);
    PyObject *text = NULL;
    if (lines != NULL) {
        PyObject *separator = library->PyUnicode_FromString("");
        PyObject *joined = library->PyUnicode_Join(separator, lines);
        PyObject *line_feed = library->PyUnicode_FromString("\n");
        PyObject *crlf = library->PyUnicode_FromString("\r\n");
        // The dialog's edit control breaks lines only at CR LF.
        text = joined != NULL ? library->PyUnicode_Replace(joined, line_feed, crlf, -1) : NULL;
        library->Py_DecRef(separator);
        library->Py_DecRef(line_feed);
        library->Py_DecRef(crlf);
        library->Py_DecRef(joined);
    }
    // Copied before the releases below, as the UTF-8 text lives inside the str object. Null
    // objects pass through both the copy and Py_DecRef.
    char *result = python_str_copy(library, text);
    library->Py_DecRef(lines);
    library->Py_DecRef(text);
    library->Py_DecRef(format);
    library->Py_DecRef(module);
    return result;
}

// Prints the pending exception of a failed entry script and shows it in the
// dialog. The exception is restored before printing, as PyErr_Print needs it.
static void report_script_exception(const LAUNCHER_CONTEXT *context, const TOC_ENTRY *entry)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyObject *type = NULL, *value = NULL, *traceback = NULL;
    // Fetching clears the pending exception, which lets the Python calls below run normally.
    // Normalizing then makes value a real exception instance, so that its str form is the message.
    library->PyErr_Fetch(&type, &value, &traceback);
    library->PyErr_NormalizeException(&type, &value, &traceback);

    PyObject *value_text = library->PyObject_Str(value);
    char *message = python_str_copy(library, value_text);
    library->Py_DecRef(value_text);
    // Both branches give a heap string, so the free at the end fits either.
    char *traceback_text = context->traceback_disabled
                               ? _strdup("Traceback is disabled via bootloader option.")
                               : python_format_traceback(type, value, traceback, library);

    // Gives the three references away, so they are not released here, and the message and
    // traceback texts had to be made before this.
    library->PyErr_Restore(type, value, traceback);
    // A script that calls sys.exit(3) therefore exits with code 3 here and no dialog appears.
    library->PyErr_Print(); // ends the process for SystemExit
    show_exception_dialog(entry->name, message, traceback_text);
    free(message);
    free(traceback_text);
}

// Runs one entry script in __main__: 0 when it ran to its end, 1 when it
// raised, -1 when it could not be run.
static int run_script(const LAUNCHER_CONTEXT *context, const TOC_ENTRY *entry, PyObject *main_module,
                      PyObject *main_dict)
{
    const DYLIB_PYTHON *library = context->python_library;
    unsigned char *data = archive_extract_to_memory(context->archive, entry);
    if (data == NULL) {
        show_error("Failed to extract script from archive!\n");
        return -1;
    }
    char path[VDL_PATH_MAX];
    // snprintf returns the length the full text needs, so a result of VDL_PATH_MAX or more means
    // it was cut. Home C:\app and entry main give C:\app\main.py; the path is used as a name and
    // no file is opened.
    if (snprintf(path, VDL_PATH_MAX, "%s%c%s.py", context->application_home, '\\', entry->name) >= VDL_PATH_MAX) {
        free(data);
        show_error("Absolute path to script exceeds VDL_PATH_MAX\n");
        return -1;
    }
    PyObject *file = library->PyUnicode_FromString(path);
    // Scripts share one __main__ module, so __file__ is replaced before each of them runs.
    library->PyObject_SetAttrString(main_module, "__file__", file);
    library->Py_DecRef(file);

    PyObject *code = library->PyMarshal_ReadObjectFromString((const char *)data, (Py_ssize_t)entry->data_length);
    free(data);
    if (code == NULL) {
        show_error("Failed to unmarshal code object for %s\n", entry->name);
        library->PyErr_Print();
        return -1;
    }
    library->PyObject_SetAttrString(main_module, "_vdl_main_co", code);
    // One dict serves as globals and locals, as for module-level code, so names a script defines
    // remain visible to the scripts after it.
    if (library->PyEval_EvalCode(code, main_dict, main_dict) != NULL)
        return 0;
    report_script_exception(context, entry);
    return 1;
}

// Runs the script entries in archive order and stops at the first non-zero result, 1 for a raised
// exception or -1 for a script that could not be run. An archive without scripts gives 0. The
// module and its dict are borrowed references, so neither is released.
int python_run_scripts(LAUNCHER_CONTEXT *context)
{
    const DYLIB_PYTHON *library = context->python_library;
    PyObject *main_module = library->PyImport_AddModule("__main__");
    if (main_module == NULL) {
        show_error("Could not get __main__ module.\n");
        return -1;
    }
    PyObject *main_dict = library->PyModule_GetDict(main_module);
    if (main_dict == NULL) {
        show_error("Could not get __main__ module's dict.\n");
        return -1;
    }
    const ARCHIVE *archive = context->archive;
    bool first = true;
    for (TOC_ENTRY *entry = archive->toc; entry < archive->toc_end; entry = archive_next_entry(archive, entry)) {
        if (entry->type_code != TOC_CODE_SCRIPT)
            continue;
        // Traces the start of script execution once, not per script.
        if (first)
            trace_step("first entry script");
        first = false;
        int result = run_script(context, entry, main_module, main_dict);
        if (result != 0)
            return result;
    }
    return 0;
}
