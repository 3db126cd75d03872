# Helpers shared by every library directory.
#
# zv_add_library(<name> SOURCES ... [LINK ...] [PACKAGE_DEPENDS ...])
#   Compiles the sources once into an object library and builds from it:
#     <name>           the shared library users link (only exported symbols visible),
#     <name>_internal  a static library with the same objects, for tests that reach
#                      internal seams (fault injection, inner classes).
#   The directory's include/ is the public header directory; it is installed with a
#   CMake package configuration so that find_package(<name>) works;
#   PACKAGE_DEPENDS names the installed packages of ours its public headers need.
function(zv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;PACKAGE_DEPENDS" ${ARGN})
  set(objs ${name}_objects)
  add_library(${objs} OBJECT ${ARG_SOURCES})
  target_include_directories(${objs}
    PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${objs} PUBLIC zv_platform ${ARG_LINK})

  add_library(${name} SHARED $<TARGET_OBJECTS:${objs}>)
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PRIVATE zv_platform ${ARG_LINK})
  # What the static platform layer brings in stays inside (the managed
  # runtime layer is linked the same way but its types are part of the
  # managed libraries' interface, so it is not hidden).
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,libzv_platform.a)
  # Installed side by side, a library finds the libraries it links (zvtrans
  # needs zvdstree) in its own directory.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    INSTALL_RPATH "$ORIGIN")

  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${objs}>)
  target_include_directories(${name}_internal PUBLIC
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name}_internal PUBLIC zv_platform ${ARG_LINK})

  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(EXPORT ${name}Targets NAMESPACE zv:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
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
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
endfunction()

# zv_add_test(<name> SOURCES ... LINK ... [LABELS ...] [TIMEOUT seconds])
#   One GoogleTest executable; its tests are listed for CTest when CTest runs.
function(zv_add_test name)
  if(NOT ZV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ${properties})
endfunction()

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
