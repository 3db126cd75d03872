# Helpers shared by every library directory.
#
# zv_add_library(<name> SOURCES ... [LINK ...] [PACKAGE_DEPENDS ...] [EXPORTS <script>])
#   Compiles the sources once into an object library and builds from it:
#     <name>           the shared library users link (only exported symbols visible),
#     <name>_internal  a static library with the same objects, for tests that reach
#                      internal seams (fault injection, inner classes).
#   The directory's include/ is the public header directory; it is installed with a
#   CMake package configuration so that find_package(<name>) works, and with a
#   pkg-config file <name>.pc; PACKAGE_DEPENDS names the installed packages of ours
#   its public headers need.
#   EXPORTS is the linker version script that says which symbols the shared library
#   exports (a path relative to the library's directory, or absolute). Without it the
#   directory's exports.map is used; a library named Zentrova or Zentrova.<...> that
#   has none uses the one script of the Zentrova namespaces, cmake/exports/zentrova.map.
#   Every script names its version nodes (ZVTRANS_1, ...): the ABI is versioned.
#
# Installed files belong to one of three components, the packages of
# scripts/package.sh: runtime (the shared libraries), development (headers,
# the unversioned library links, CMake and pkg-config files) and tools (the
# command-line tools and their manual pages).

# The ABI version: the SONAME of every library (libzvtrans.so.1). It moves
# only when an interface changes incompatibly; additions get a new version
# node in the library's version script instead.
set(ZV_ABI_VERSION 1)

function(zv_add_library name)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES;LINK;PACKAGE_DEPENDS" ${ARGN})
  set(objs ${name}_objects)
  add_library(${objs} OBJECT ${ARG_SOURCES})
  target_include_directories(${objs}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${objs} PUBLIC zv_platform ${ARG_LINK})

  add_library(${name} SHARED $<TARGET_OBJECTS:${objs}>)
  # The name an installed package gives the library, so that code in this
  # tree (the examples) links the same target names as an outside project.
  add_library(zv::${name} ALIAS ${name})
  # The public headers need C++20 (std::span, ...): a consumer that asks
  # for no standard, or an older one, gets it from the target.
  target_compile_features(${name} PUBLIC cxx_std_20)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE zv_platform ${ARG_LINK})
  # What the static platform layer brings in stays inside (the managed
  # runtime layer is linked the same way but its types are part of the
  # managed libraries' interface, so it is not hidden).
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,libzv_platform.a)
  zv_export_only(${name} "${ARG_EXPORTS}")
  # Installed side by side, a library finds the libraries it links (zvtrans
  # needs zvdstree) in its own directory.
  set_target_properties(${name} PROPERTIES VERSION ${ZV_ABI_VERSION}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
    SOVERSION ${ZV_ABI_VERSION})
  zv_install_rpath(${name} "$ORIGIN")

  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${objs}>)
  target_include_directories(${name}_internal PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name}_internal PUBLIC zv_platform ${ARG_LINK})

  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
  install(EXPORT ${name}Targets NAMESPACE zv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name}
    COMPONENT development)
  set(ZV_PACKAGE_NAME ${name})
  set(ZV_PACKAGE_DEPENDENCIES "")
  foreach(dependency ${ARG_PACKAGE_DEPENDS})
    string(APPEND ZV_PACKAGE_DEPENDENCIES "find_dependency(${dependency})\n")
  endforeach()
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${name}ConfigVersion.cmake
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name} COMPONENT development)
  zv_install_pkg_config(${name} "${ARG_PACKAGE_DEPENDS}")

  # What the install test checks the installed library against.
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALLED_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY ZV_PUBLIC_HEADERS_${name} ${CMAKE_CURRENT_SOURCE_DIR}/include)
  set_property(GLOBAL PROPERTY ZV_PACKAGE_DEPENDS_${name} ${ARG_PACKAGE_DEPENDS})
  if("zvmanaged" IN_LIST ARG_LINK)
    set_property(GLOBAL PROPERTY ZV_USED_HEADERS_${name} ${PROJECT_SOURCE_DIR}/managed/include)
  endif()
endfunction()

# Links <name> with its linker version script (see zv_add_library's EXPORTS).
function(zv_export_only name script)
  if(NOT script)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
      set(script exports.map)
    elseif(name MATCHES "^Zentrova(\\..+)?$")
      set(script ${PROJECT_SOURCE_DIR}/cmake/exports/zentrova.map)
    else()
      message(FATAL_ERROR "${name}: no linker version script; add exports.map or give EXPORTS")
    endif()
  endif()
  cmake_path(ABSOLUTE_PATH script BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT EXISTS ${script})
    message(FATAL_ERROR "${name}: linker version script ${script} not found")
  endif()
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# Installs <name>.pc for C and Makefile users (pkg-config --cflags --libs <name>).
# The file finds its prefix from its own place, so an installed tree can be moved.
function(zv_install_pkg_config name requires)
  file(RELATIVE_PATH to_prefix "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  string(REPLACE ";" ", " requires "${requires}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc CONTENT
"prefix=\${pcfiledir}/${to_prefix}
libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}

Name: ${name}
Description: ${name}, a support library of the zv ISAM engine
Version: ${PROJECT_VERSION}
Requires: ${requires}
Libs: -L\${libdir} -l${name}
Cflags: -I\${includedir}
")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT development)
endfunction()

# The run path an installed target finds its libraries by (relative to
# itself), unless ZV_INSTALL_RPATH is off: a tree installed into the system
# directories (a Debian package) needs none.
function(zv_install_rpath name path)
  if(ZV_INSTALL_RPATH)
    set_target_properties(${name} PROPERTIES INSTALL_RPATH "${path}")
  endif()
endfunction()

# zv_add_tool(<name> SOURCES ... LINK ... [MAN_NAME <text>])
#   A command-line tool, installed into bin/ with a run path to the installed
#   libraries, and its manual page made by help2man from --help and --version
#   (when help2man is found; MAN_NAME is the page's one-line description).
function(zv_add_tool name)
  cmake_parse_arguments(ARG "" "MAN_NAME" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  target_compile_definitions(${name} PRIVATE ZV_VERSION="${PROJECT_VERSION}")
  file(RELATIVE_PATH to_lib "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  zv_install_rpath(${name} "$ORIGIN/${to_lib}")
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  set_property(GLOBAL APPEND PROPERTY ZV_INSTALLED_TOOLS ${name})
  if(ZV_HELP2MAN AND ZV_GZIP)
    # Compressed without a name or time stamp, as Debian wants its pages.
    set(page ${CMAKE_CURRENT_BINARY_DIR}/${name}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${ZV_HELP2MAN} --no-info --name=${ARG_MAN_NAME} --output=${page} $<TARGET_FILE:${name}>
      COMMAND ${ZV_GZIP} -9 -n -k -f ${page}
      DEPENDS ${name}
      COMMENT "Manual page of ${name}" VERBATIM)
    add_custom_target(${name}_man ALL DEPENDS ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
  endif()
endfunction()

# zv_add_test(<name> SOURCES ... LINK ... [LABELS ...] [TIMEOUT seconds])
#   One GoogleTest executable; its tests are listed for CTest when CTest runs.
#   Optimised builds compile test code at -O1 with line tables only (-g1:
#   sanitizer and debugger backtraces keep their files and lines), which
#   costs about half of -O2 -g; the libraries under test keep the build
#   type's flags. GoogleTest's header comes precompiled, once per build tree.
#   A ThreadSanitizer build (ZV_SANITIZE=thread) has the tests labelled
#   concurrency only; the target zv_concurrency_tests builds those of any
#   build.
function(zv_add_test name)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if(ZV_SANITIZE MATCHES "thread" AND NOT "concurrency" IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${ZV_TEST_COMPILE_OPTIONS})
  if(NOT TARGET zv_test_header)
    zv_add_test_header()
  endif()
  target_precompile_headers(${name} REUSE_FROM zv_test_header)
  if("concurrency" IN_LIST ARG_LABELS)
    set_property(GLOBAL APPEND PROPERTY ZV_CONCURRENCY_TESTS ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    # The discovered tests' properties are passed on as one flat list, so a
    # second label needs its separator escaped to stay a label.
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

set(ZV_TEST_COMPILE_OPTIONS
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release,RelWithDebInfo,MinSizeRel>>:-O1>
  $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:RelWithDebInfo>>:-g1>)

# The target that owns the precompiled header of the tests. It is compiled
# with exactly the tests' options (an executable, as they are, so that the
# header's code model matches theirs); its program does nothing.
function(zv_add_test_header)
  set(source ${PROJECT_BINARY_DIR}/zv_test_header.cc)
  file(CONFIGURE OUTPUT ${source} CONTENT "int main() { return 0; }\n")
  add_executable(zv_test_header ${source})
  target_link_libraries(zv_test_header PRIVATE GTest::gtest Threads::Threads)
  target_compile_options(zv_test_header PRIVATE ${ZV_TEST_COMPILE_OPTIONS})
  target_precompile_headers(zv_test_header PRIVATE <gtest/gtest.h>)
endfunction()

# The concurrency tests of the build, for a build of those alone.
function(zv_add_concurrency_target)
  get_property(tests GLOBAL PROPERTY ZV_CONCURRENCY_TESTS)
  add_custom_target(zv_concurrency_tests)
  if(tests)
    add_dependencies(zv_concurrency_tests ${tests})
  endif()
endfunction()
cmake_language(DEFER CALL zv_add_concurrency_target)

# zv_add_benchmark(<name> SOURCES ... LINK ...)
function(zv_add_benchmark name)
  if(NOT ZV_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY ZV_BENCHMARKS ${name})
endfunction()

find_package(Threads REQUIRED)
find_program(ZV_HELP2MAN help2man)
find_program(ZV_GZIP gzip)

# zv_check_export_marks(<header> <api macro> <noexcept macro>)
#   A test that every export the public C header declares with the API macro
#   ends with the noexcept macro (scripts/check-export-marks.py).
function(zv_check_export_marks header api mark)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  cmake_path(GET header STEM stem)
  add_test(NAME ${stem}_exports_noexcept
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/check-export-marks.py
      ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${api} ${mark})
endfunction()
