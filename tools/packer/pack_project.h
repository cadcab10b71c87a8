// vandrel-pack's project mode: a source directory in, an application out.
#ifndef VDL_TOOLS_PACK_PROJECT_H
#define VDL_TOOLS_PACK_PROJECT_H

// Whether the arguments ask for the project mode (they hold --project).
bool pack_project_requested(int argc, char **argv);

// The project mode's usage text on standard output.
void pack_project_usage(void);

// The project mode: analyses, compiles, packs and writes; the process's exit status.
int pack_project_main(int argc, char **argv);

#endif
