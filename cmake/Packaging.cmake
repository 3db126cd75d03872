# Debian packages of the installed tree, made with CPack (scripts/package.sh
# configures a build for them: prefix /usr, no run paths, ZV_DEBIAN_PACKAGE
# on). Three packages, one per install component:
#   libzv<ABI>   runtime: every shared library (SONAME-versioned,
#                libzvtrans.so.1, ...); needs libssl3 (found by
#                dpkg-shlibdeps) and zlib1g (loaded at run time, named here)
#   libzv-dev    development: headers, unversioned links, CMake and
#                pkg-config files
#   zv-tools     the tools and their manual pages
set(ZV_PACKAGE_CONTACT "zv maintainers <zv-maintainers@example.org>" CACHE STRING
  "The Maintainer of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zv)
set(CPACK_PACKAGE_VENDOR "zv")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ZV_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(ZV_RUNTIME_PACKAGE libzv${ZV_ABI_VERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZV_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS zlib1g)
# The dynamic linker's cache is rebuilt once after the libraries change.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "support libraries of the zv ISAM engine\n"
  "The shared libraries of the zv family: zvdstree (memory pools, locks and an\n"
  "ordered tree), zvtrans (the transaction store of Ts log files), zvzbtree\n"
  "(an in-memory B-tree), zvkelqparser (the Kelq query parser), the managed\n"
  "libraries Zentrova.Zvfh.ZvIsam.Helper and Zentrova.Security on their\n"
  "runtime zvmanaged, and the stand-ins of the outside programs they call\n"
  "(Zentrova, Zentrova.Security.Cryptography, zvisam, zvfh).")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzv-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "support libraries of the zv ISAM engine - development files\n"
  "The public headers of the zv libraries, the links to build against them,\n"
  "their CMake package configurations (find_package(zvtrans) and so on, the\n"
  "targets zv::zvtrans, ...) and pkg-config files.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zv-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "tools of the zv ISAM engine's support libraries\n"
  "zvts creates, inspects, verifies, salvages and stress-tests Ts log files;\n"
  "kelq parses a Kelq query and prints its statement records; zvsecurity\n"
  "creates and edits security files.")

# dpkg-shlibdeps finds the libraries the tools link (in the runtime package,
# not yet installed) in the build tree.
set(library_dirs "")
get_property(installed GLOBAL PROPERTY ZV_INSTALLED_LIBRARIES)
foreach(library ${installed})
  get_target_property(dir ${library} BINARY_DIR)
  list(APPEND library_dirs ${dir})
endforeach()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${library_dirs})

# Every package carries its copyright file and its changelog, as Debian asks.
if(ZV_DEBIAN_PACKAGE)
  string(TIMESTAMP changed "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/changelog.Debian
    "zv (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium\n\n"
    "  * Built by scripts/package.sh from the zv source tree.\n\n"
    " -- ${ZV_PACKAGE_CONTACT}  ${changed}\n")
  execute_process(COMMAND ${ZV_GZIP} -9 -n -f ${PROJECT_BINARY_DIR}/debian/changelog.Debian)
  foreach(component runtime development tools)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
