// The Python files of vandrel-pack's own that it compiles or runs, as the build
// names them: the compile driver, the import analysis, and the two bootstrap
// modules that every packed project carries.
#ifndef VDL_TOOLS_PACK_SOURCES_H
#define VDL_TOOLS_PACK_SOURCES_H

#ifndef VDL_COMPILE_DRIVER
#error "VDL_COMPILE_DRIVER must name tools/vdl_compile.py"
#endif
#ifndef VDL_ANALYSE_DRIVER
#error "VDL_ANALYSE_DRIVER must name tools/vdl_analyse.py"
#endif
#ifndef VDL_PYZ_IMPORTER
#error "VDL_PYZ_IMPORTER must name tools/vdl_pyz_importer.py"
#endif
#ifndef VDL_BOOTSTRAP
#error "VDL_BOOTSTRAP must name tools/vdl_bootstrap.py"
#endif

#endif
