# The fuzz targets and their sources, for two builds: `make fuzz` links them
# with libFuzzer (clang), and the native build of `make test` compiles the
# same targets with the host compiler and fuzz_driver.cpp, which runs each
# input once, so that a change that breaks a target fails the test run too.
#   vdl_fuzz_targets(ROOT SUFFIX OPTIONS DRIVER)
# ROOT: the source tree; SUFFIX: appended to each target's name; OPTIONS:
# compile and link options; DRIVER: extra sources (a main), or empty.
function(vdl_fuzz_targets root suffix options driver)
  set(targets archive_fuzz entry_path_fuzz pe_imports_fuzz pack_icon_fuzz)
  # Any byte string as an executable with an appended archive.
  set(archive_fuzz_sources ${root}/tests/fuzz/archive_fuzz.cpp ${root}/tests/fuzz/fuzz_messages.cpp
    ${root}/src/archive/archive_format.cpp ${root}/src/archive/archive_reader.cpp ${root}/src/archive/extract.cpp
    ${root}/src/launcher/messages.cpp ${root}/tests/native/host_text.cpp)
  # The name and link-target rules of the guarded extraction, against an oracle.
  set(entry_path_fuzz_sources ${root}/tests/fuzz/entry_path_fuzz.cpp ${root}/src/archive/entry_path.cpp)
  # The import-table reader of vandrel-pack.
  set(pe_imports_fuzz_sources ${root}/tests/fuzz/pe_imports_fuzz.cpp ${root}/tools/pe/pe_imports.cpp
    ${root}/tools/pe/pe_format.cpp)
  # The .ico reader and the resource tree reader of vandrel-pack; its file
  # functions open files through the platform module.
  set(pack_icon_fuzz_sources ${root}/tests/fuzz/pack_icon_fuzz.cpp ${root}/tools/packer/pack_resources.cpp
    ${root}/tools/pe/pe_resources.cpp ${root}/tools/pe/pe_format.cpp ${root}/tools/packer/pack_files.cpp
    ${root}/tools/packer/pack_platform_posix.cpp ${root}/src/archive/archive_writer.cpp)
  foreach(target ${targets})
    set(name ${target}${suffix})
    add_executable(${name} ${${target}_sources} ${driver})
    target_include_directories(${name} PRIVATE ${root}/src ${root}/tools/packer ${root}/tools/pe)
    target_compile_options(${name} PRIVATE -g ${options})
    target_link_options(${name} PRIVATE ${options})
    vdl_warnings(${name})
  endforeach()
  target_link_libraries(archive_fuzz${suffix} PRIVATE ZLIB::ZLIB)
  target_link_libraries(pack_icon_fuzz${suffix} PRIVATE ZLIB::ZLIB)
  # The platform module wants the places of the packer's own files; the fuzz
  # target opens none of them.
  target_compile_definitions(pack_icon_fuzz${suffix} PRIVATE VDL_PYTHON_FILE_DIRS="${root}/tools/inside_app"
    VDL_DEFAULT_LAUNCHER="${root}/build/bin/vandrelw.exe")
endfunction()
