# The sources of vandrel-pack that its Linux and Windows builds share (each
# adds its own pack_platform_*.cpp and main's messages), and the folders of
# its own files by where their code runs:
#   tools/packer         the packer, on the build host;
#   tools/pe             reading Windows executables and writing their resources, for the packer;
#   tools/inside_app     Python run inside every packed application (the bootstrap modules, vdl_splash);
#   tools/on_python_exe  Python run on the distribution's python.exe while packing (analysis, compile).
get_filename_component(VDL_TOOLS_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(VDL_PACK_INCLUDE_DIRS ${VDL_TOOLS_ROOT}/packer ${VDL_TOOLS_ROOT}/pe)
set(VDL_PACK_SOURCES
  ${VDL_TOOLS_ROOT}/packer/vandrel_pack.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_bootstrap.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_files.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_progress.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_project.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_python.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_resources.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_splash_files.cpp
  ${VDL_TOOLS_ROOT}/packer/pack_tree.cpp
  ${VDL_TOOLS_ROOT}/packer/project_analysis.cpp
  ${VDL_TOOLS_ROOT}/packer/project_compile.cpp
  ${VDL_TOOLS_ROOT}/packer/project_environment.cpp
  ${VDL_TOOLS_ROOT}/packer/project_gather.cpp
  ${VDL_TOOLS_ROOT}/packer/project_output.cpp
  ${VDL_TOOLS_ROOT}/packer/project_pyproject.cpp
  ${VDL_TOOLS_ROOT}/packer/project_python.cpp
  ${VDL_TOOLS_ROOT}/packer/project_runtime.cpp
  ${VDL_TOOLS_ROOT}/packer/python_embed.cpp
  ${VDL_TOOLS_ROOT}/packer/pyz_writer.cpp
  ${VDL_TOOLS_ROOT}/pe/pe_format.cpp
  ${VDL_TOOLS_ROOT}/pe/pe_imports.cpp
  ${VDL_TOOLS_ROOT}/pe/pe_resources.cpp)
# The Python files it compiles or runs: the Windows build lays them beside
# vandrel-pack.exe, the Linux build reads them where they are.
set(VDL_PACK_PYTHON_DIRS ${VDL_TOOLS_ROOT}/inside_app ${VDL_TOOLS_ROOT}/on_python_exe)
set(VDL_PACK_PYTHON_FILES
  ${VDL_TOOLS_ROOT}/inside_app/vdl_bootstrap.py
  ${VDL_TOOLS_ROOT}/inside_app/vdl_pyz_importer.py
  ${VDL_TOOLS_ROOT}/inside_app/vdl_splash.py
  ${VDL_TOOLS_ROOT}/on_python_exe/vdl_analyse.py
  ${VDL_TOOLS_ROOT}/on_python_exe/vdl_compile.py)
# toml++ (Debian's libtomlplusplus-dev, header-only) reads pyproject.toml. It is
# reached through a directory of its own holding a link to it, so that a
# cross build does not search the build host's /usr/include.
find_path(VDL_TOMLPP_DIR toml++/toml.h PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT VDL_TOMLPP_DIR)
  message(FATAL_ERROR "toml++ not found: scripts/setup installs libtomlplusplus-dev")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/vdl-tomlpp)
if(NOT EXISTS ${CMAKE_BINARY_DIR}/vdl-tomlpp/toml++)
  file(CREATE_LINK ${VDL_TOMLPP_DIR}/toml++ ${CMAKE_BINARY_DIR}/vdl-tomlpp/toml++ SYMBOLIC)
endif()
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/vdl-tomlpp)
