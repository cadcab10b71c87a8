# The sources of vandrel-pack that its Linux and Windows builds share (each
# adds its own pack_platform_*.cpp and main's messages).
set(VDL_PACK_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vandrel_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_bootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_python.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_splash_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pack_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_imports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pe_resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_analysis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_compile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_environment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_gather.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_pyproject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_python.cpp
  ${CMAKE_CURRENT_LIST_DIR}/project_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/python_embed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pyz_writer.cpp)
# The Python files it compiles or runs.
set(VDL_PACK_PYTHON_FILES vdl_analyse.py vdl_bootstrap.py vdl_compile.py vdl_pyz_importer.py vdl_splash.py)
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
