# Windows resources of the console's files, compiled by windres (CMake's RC language): version
# information in the program and in every module DLL, and in the program also its icon and its
# application manifest (resources/windows). The version is the project's, with the commit it was
# built from; both are read when CMake configures the build (scripts/windows/package.sh always
# does). Paths are taken from this file's place in the source tree, so a test project can include
# it too (tests/windows/resources).
enable_language(RC)
get_filename_component(QUORVEL_RESOURCE_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

find_package(Git QUIET)
set(QUORVEL_COMMIT "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty --abbrev=12 --exclude=*
                  WORKING_DIRECTORY ${QUORVEL_RESOURCE_SOURCE_ROOT}
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE git_result ERROR_QUIET)
  if(git_result EQUAL 0 AND commit)
    set(QUORVEL_COMMIT "${commit}")
  endif()
endif()
set(QUORVEL_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")

set(QUORVEL_RESOURCE_DIR ${QUORVEL_RESOURCE_SOURCE_ROOT}/resources/windows)
set(QUORVEL_RESOURCE_BINARY_DIR ${PROJECT_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${QUORVEL_RESOURCE_BINARY_DIR})
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.ico
  COMMAND Python3::Interpreter ${QUORVEL_RESOURCE_DIR}/make_icon.py
          ${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.ico
  DEPENDS ${QUORVEL_RESOURCE_DIR}/make_icon.py
  COMMENT "Drawing the program icon")
add_custom_target(quorvel_icon DEPENDS ${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.ico)
configure_file(${QUORVEL_RESOURCE_DIR}/quorvel.manifest
               ${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.manifest @ONLY)

# Adds the resources to `target`, whose file is `file_name`, described as `description`.
function(quorvel_windows_resources target file_name description)
  get_target_property(type ${target} TYPE)
  get_filename_component(QUORVEL_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(QUORVEL_RC_FILE_NAME ${file_name})
  set(QUORVEL_RC_DESCRIPTION "${description}")
  set(QUORVEL_RC_VERSION_COMMAS
      "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  set(QUORVEL_RC_VERSION_TEXT "${PROJECT_VERSION} (${QUORVEL_COMMIT})")
  # A development build is marked as a private build of a pre-release.
  if(QUORVEL_DEVELOPMENT_BUILD)
    set(QUORVEL_RC_FILE_FLAGS "VS_FF_PRERELEASE | VS_FF_PRIVATEBUILD")
  else()
    set(QUORVEL_RC_FILE_FLAGS "0")
  endif()
  set(QUORVEL_RC_PROGRAM_RESOURCES "")
  if(type STREQUAL "EXECUTABLE")
    set(QUORVEL_RC_FILE_TYPE VFT_APP)
    # Icon 1 is what File Explorer shows; manifest 1 is the one Windows reads at process start.
    set(QUORVEL_RC_PROGRAM_RESOURCES
        "1 ICON \"${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.ico\"\n1 24 \"${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.manifest\"")
  else()
    set(QUORVEL_RC_FILE_TYPE VFT_DLL)
  endif()
  set(rc ${QUORVEL_RESOURCE_BINARY_DIR}/${QUORVEL_RC_INTERNAL_NAME}.rc)
  configure_file(${QUORVEL_RESOURCE_DIR}/version.rc.in ${rc} @ONLY)
  # windres reports no dependencies: the files the script names are listed here.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS
    "${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.ico;${QUORVEL_RESOURCE_BINARY_DIR}/quorvel.manifest")
  target_sources(${target} PRIVATE ${rc})
  add_dependencies(${target} quorvel_icon)
endfunction()
