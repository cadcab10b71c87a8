// The application home of a one-file application, populated from the archive
// (Windows build only): the extraction pass with its workers and dependency
// archives, the splash screen's requirement files, and the ledger of what the
// pass wrote. Every file or link an archive names gets in through one guarded
// write (home_write.h, the module's own header).
#ifndef VDL_HOME_H
#define VDL_HOME_H

struct LAUNCHER_CONTEXT;
struct SPLASH_CONTEXT;
struct HOME_LEDGER;

// Work of the caller's that may run while the workers write the last
// members: called once, on the main thread, after every entry has been
// created in the home and posted, and only when none has failed so far.
typedef void (*POPULATE_TAIL)(LAUNCHER_CONTEXT *context);

// Extracts every file, link and dependency entry into the home. 0 or -1 (the
// failure has been reported; the caller removes the partial home). `tail`
// may be null.
int populate_home(LAUNCHER_CONTEXT *context, POPULATE_TAIL tail);

// Writes the splash screen's requirement files into the home before the
// splash screen starts, each marked partial until its data is whole. 0, or
// negative after a message (-2 when an entry's data could not be extracted).
int home_extract_splash_requirements(SPLASH_CONTEXT *splash, LAUNCHER_CONTEXT *context);

void home_ledger_free(HOME_LEDGER **ledger);

#endif
