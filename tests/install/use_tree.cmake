# What a user of an installed tree does, checked: every tool runs (--version,
# --help, and a real task each), an outside CMake project finds every library
# with find_package and builds with the compiler's default language standard
# (the targets ask for C++20 themselves), and a C program is built with
# nothing but what pkg-config says for zvtrans and runs.
#
# zv_use_tree(PREFIX <dir> LIBDIR <dir relative to PREFIX> WORK <dir>
#             [RUN_PATH <dir the programs find the libraries by>])
#   Without RUN_PATH the tools must find their libraries by themselves
#   (their run path) and the C program is linked with a run path to the
#   libraries; with it (an unpacked package, whose programs carry none),
#   LD_LIBRARY_PATH points there.
# The caller sets CONSUMER_DIR, PACKAGES, TOOLS, INSTALLED, PKG_CONFIG,
# C_COMPILER, PKG_CONFIG_DIR and GENERATOR.

# run(COMMAND...): runs the command, fails with its output unless it exits
# with 0; its output is left in run_output.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

function(zv_use_tree)
  cmake_parse_arguments(ARG "" "PREFIX;LIBDIR;WORK;RUN_PATH" "" ${ARGN})
  set(prefix ${ARG_PREFIX})
  set(work ${ARG_WORK})
  file(MAKE_DIRECTORY ${work})
  if(ARG_RUN_PATH)
    set(env ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${ARG_RUN_PATH})
  else()
    set(env ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH)
  endif()

  # Every installed tool.
  string(REPLACE "," ";" tools "${TOOLS}")
  foreach(tool ${tools})
    if(NOT EXISTS ${prefix}/bin/${tool})
      message(FATAL_ERROR "${tool} is not installed in ${prefix}/bin")
    endif()
    run(${env} ${prefix}/bin/${tool} --version)
    run(${env} ${prefix}/bin/${tool} --help)
  endforeach()
  if("zvts" IN_LIST tools)
    run(${env} ${prefix}/bin/zvts create ${work}/installed.log)
    run(${env} ${prefix}/bin/zvts verify ${work}/installed.log)
  endif()
  if("kelq" IN_LIST tools)
    run(${env} ${prefix}/bin/kelq --column a:17:5:2:10 "a(1..2)")
  endif()
  if("zvsecurity" IN_LIST tools)
    file(REMOVE ${work}/installed.sec)
    run(${env} ZV_SECURITY_IDENTITY=installed-tree-check ${prefix}/bin/zvsecurity create ${work}/installed.sec)
    run(${env} ZV_SECURITY_IDENTITY=installed-tree-check ${prefix}/bin/zvsecurity show ${work}/installed.sec)
  endif()

  # find_package from an outside CMake project, in the compiler's default
  # standard.
  run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${work}/consumer -G ${GENERATOR}
      -DCMAKE_PREFIX_PATH=${prefix} -DPACKAGES=${PACKAGES})
  string(REPLACE "," ";" packages "${PACKAGES}")
  run(${CMAKE_COMMAND} --build ${work}/consumer)
  foreach(package ${packages})
    run(${env} ${work}/consumer/use_${package})
  endforeach()

  # Every installed library has a pkg-config file, and a C program is built
  # and run with nothing but what pkg-config says for zvtrans (and, to find
  # the libraries at run time, a run path to pkg-config's libdir).
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${ARG_LIBDIR}/pkgconfig)
  string(REPLACE "," ";" installed "${INSTALLED}")
  foreach(package ${installed})
    run(${PKG_CONFIG} --exists --print-errors ${package})
  endforeach()
  run(${PKG_CONFIG} --cflags --libs zvtrans)
  string(STRIP "${run_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(${PKG_CONFIG} --variable=libdir zvtrans)
  string(STRIP "${run_output}" libdir)
  set(run_path "")
  if(NOT ARG_RUN_PATH)
    set(run_path -Wl,-rpath,${libdir})
  endif()
  file(MAKE_DIRECTORY ${work}/c)
  run(${C_COMPILER} -std=c99 -Wall -Wextra -Werror ${PKG_CONFIG_DIR}/use_zvtrans.c ${flags} ${run_path}
      -o ${work}/c/use_zvtrans)
  run(${env} ${work}/c/use_zvtrans ${work}/c)
endfunction()
