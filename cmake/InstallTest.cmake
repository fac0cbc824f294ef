# cmake -DBUILD_DIR=<configured and built tree> -DSOURCE_DIR=<source tree> [-DJOBS=n]
#       -P InstallTest.cmake
#
# Installs the kit from BUILD_DIR into a scratch prefix under it and uses it from outside the tree
# as a host would: builds examples/ with find_package(ZemKit), compiles every installed header on
# its own, builds a program with pkg-config alone, and runs the programs. Fails at the first step
# that does not work.
foreach(var BUILD_DIR SOURCE_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallTest.cmake needs -D${var}=...")
  endif()
endforeach()

if(NOT JOBS)
  set(JOBS 4)
endif()

# The README's "Print a label" quotes examples/print_label/main.cpp whole; the quote must not
# drift from the program that is built and run below.
file(READ "${SOURCE_DIR}/README.md" readme)
file(READ "${SOURCE_DIR}/examples/print_label/main.cpp" label_program)
string(FIND "${readme}" "\n## Print a label\n" section)
set(quote "")
if(NOT section EQUAL -1)
  string(SUBSTRING "${readme}" ${section} -1 readme)
  string(FIND "${readme}" "\n```cpp\n" open)
  if(NOT open EQUAL -1)
    math(EXPR open "${open} + 8")
    string(SUBSTRING "${readme}" ${open} -1 readme)
    string(FIND "${readme}" "\n```\n" close)
    if(NOT close EQUAL -1)
      math(EXPR close "${close} + 1")
      string(SUBSTRING "${readme}" 0 ${close} quote)
    endif()
  endif()
endif()
if(NOT quote STREQUAL label_program)
  message(FATAL_ERROR "README.md's \"Print a label\" does not quote examples/print_label/main.cpp "
    "as it is: copy the file into its cpp block")
endif()
message(STATUS "README.md quotes examples/print_label/main.cpp: ok")
set(work "${BUILD_DIR}/install-test")
set(prefix "${work}/prefix")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")

load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ CMAKE_CXX_COMPILER CMAKE_INSTALL_LIBDIR
  CMAKE_INSTALL_INCLUDEDIR CMAKE_MAKE_PROGRAM)
set(cxx "${build_CMAKE_CXX_COMPILER}")
set(libdir "${prefix}/${build_CMAKE_INSTALL_LIBDIR}")
set(includedir "${prefix}/${build_CMAKE_INSTALL_INCLUDEDIR}")
set(picture "${SOURCE_DIR}/tests/data/picture_scene.png")
# A host's program must build without a warning from the kit's headers or its dependencies'.
set(warnings -Wall -Wextra -Werror)
list(JOIN warnings " " warning_flags)

# run(NAME OUT command...): runs the command in the work folder, fails on a non-zero status;
# its standard output lands in OUT.
function(run name out)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" RESULT_VARIABLE status
    OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${name} failed (${status}):\n${output}\n${error}")
  endif()
  message(STATUS "${name}: ok")
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

# fails(NAME STATUS PATTERN command...): the command ends with STATUS within seconds, and its
# standard error matches PATTERN (which holds no plain ";").
function(fails name status pattern)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${work}" TIMEOUT 10 RESULT_VARIABLE got
    OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT got STREQUAL status OR NOT error MATCHES "${pattern}")
    message(FATAL_ERROR "${name}: status ${got} (want ${status}):\n${output}\n${error}")
  endif()
  message(STATUS "${name}: ok")
endfunction()

run("install into ${prefix}" ignored "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The stand-alone converter and its manual page are installed with the kit.
load_cache("${BUILD_DIR}" READ_WITH_PREFIX build_ CMAKE_INSTALL_BINDIR)
file(GLOB_RECURSE manual "${prefix}/zem.1")
list(FILTER manual INCLUDE REGEX "/man1/zem\\.1$")
if(NOT manual)
  message(FATAL_ERROR "no manual page man1/zem.1 under ${prefix}")
endif()
run("installed zem --version" zem_version "${prefix}/${build_CMAKE_INSTALL_BINDIR}/zem" --version)

# Every installed header opens and closes its exported region; the simulated printer keeps
# default visibility and needs none.
file(GLOB_RECURSE headers RELATIVE "${includedir}" "${includedir}/zemkit/*.hpp")
list(REMOVE_ITEM headers zemkit/export_begin.hpp zemkit/export_end.hpp)
list(FILTER headers EXCLUDE REGEX "^zemkit/sim/")
if(NOT headers)
  message(FATAL_ERROR "no headers installed in ${includedir}/zemkit")
endif()
foreach(header IN LISTS headers)
  file(READ "${includedir}/${header}" text)
  string(FIND "${text}" "#include \"zemkit/export_begin.hpp\"" begin)
  string(FIND "${text}" "#include \"zemkit/export_end.hpp\"" end REVERSE)
  if(begin EQUAL -1 OR end LESS begin)
    message(FATAL_ERROR "${header}: no exported region (export_begin.hpp ... export_end.hpp)")
  endif()
endforeach()

# A consumer project: the examples, and one unit per installed header that includes that header
# alone, so that a header needing another include or a path the package does not give fails.
file(GLOB_RECURSE all_headers RELATIVE "${includedir}" "${includedir}/zemkit/*.hpp")
list(REMOVE_ITEM all_headers zemkit/export_begin.hpp zemkit/export_end.hpp)
set(units "")
foreach(header IN LISTS all_headers)
  string(MAKE_C_IDENTIFIER "${header}" unit)
  file(WRITE "${work}/headers/${unit}.cpp" "#include <${header}>\n")
  list(APPEND units "${unit}.cpp")
endforeach()
file(WRITE "${work}/headers/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(zemkit_headers LANGUAGES CXX)
find_package(ZemKit REQUIRED COMPONENTS zemkit sim)
add_library(headers OBJECT ${units})
target_link_libraries(headers PRIVATE ZemKit::zemkit ZemKit::sim)
target_compile_options(headers PRIVATE -Wall -Wextra -Werror)
")
foreach(project examples headers)
  if(project STREQUAL "examples")
    set(source "${SOURCE_DIR}/examples")
  else()
    set(source "${work}/headers")
  endif()
  run("configure ${project} against the installed kit" ignored "${CMAKE_COMMAND}" -G Ninja
    -S "${source}" -B "${work}/build-${project}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_CXX_COMPILER=${cxx}" "-DCMAKE_MAKE_PROGRAM=${build_CMAKE_MAKE_PROGRAM}"
    "-DCMAKE_CXX_FLAGS=${warning_flags}")
  run("build ${project}" ignored "${CMAKE_COMMAND}" --build "${work}/build-${project}" -j ${JOBS})
endforeach()

# The examples, run: a PNG into a job stream, and printed on the simulated printer.
set(examples "${work}/build-examples")
run("zem-png-to-job" ignored "${examples}/zem-png-to-job" "${picture}" "${work}/job.prn")
file(READ "${work}/job.prn" job HEX)
string(LENGTH "${job}" digits)
# ESC %-12345X @PJL: the job opens with the PJL header.
if(digits LESS 2000 OR NOT job MATCHES "^1b252d313233343558")
  message(FATAL_ERROR "job.prn is no job stream (${digits} hex digits)")
endif()
fails("zem-png-to-job into a missing folder" 1
  "\ncannot write ${work}/none/job.prn: No such file or directory\n$"
  "${examples}/zem-png-to-job" "${picture}" "${work}/none/job.prn")
# Without a system bus the kit's reason reaches the terminal, and the search ends at once.
fails("zem-print-png without Bluetooth" 1
  "^BlueZ: cannot open the system bus [^\n]*\nBluetooth LE is unsupported here: no printer can be found\nno printer found\n$"
  "${CMAKE_COMMAND}" -E env "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${work}/no-bus"
  "${examples}/zem-print-png" "${picture}")
run("zem-print-png --sim" printed "${examples}/zem-print-png" --sim "${picture}")
foreach(line "job ended" "the simulated printer received one whole job")
  string(FIND "${printed}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "zem-print-png --sim did not say \"${line}\":\n${printed}")
  endif()
endforeach()

# pkg-config alone: the converter example again, and the version as every source gives it.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run("pkg-config zemkit" flags "${PKG_CONFIG}" --cflags --libs zemkit)
run("pkg-config --modversion" pc_version "${PKG_CONFIG}" --modversion zemkit)
separate_arguments(flags UNIX_COMMAND "${flags}")
string(STRIP "${pc_version}" pc_version)
file(WRITE "${work}/version.cpp" "#include <zemkit/version.hpp>
#include <cstdio>
int main() {
    std::printf(\"%s %.*s\", ZEMKIT_VERSION_STR, int(zem::version().size()), zem::version().data());
}
")
foreach(program png_to_job print_label version)
  set(extra "")
  if(program STREQUAL "version")
    set(source "${work}/version.cpp")
  else()
    set(source "${SOURCE_DIR}/examples/${program}/main.cpp")
  endif()
  if(program STREQUAL "print_label")
    set(extra -lzemkit-sim) # the simulated printer, as the README says
  endif()
  run("build ${program} with pkg-config" ignored "${cxx}" -std=c++20 ${warnings} "${source}" -o
    "${work}/pc-${program}" ${flags} ${extra} "-Wl,-rpath,${libdir}")
endforeach()
# The README's program, built from pkg-config alone, prints its three images on the simulated
# printer (run once: the kit's pacing makes it take some 16 s).
run("pkg-config-built zem-print-label" labelled "${work}/pc-print_label" "${picture}")
if(NOT labelled MATCHES "^[0-9]+ passes printed[;] the simulated printer received one whole job\n$")
  message(FATAL_ERROR "zem-print-label did not print its job:\n${labelled}")
endif()
run("pkg-config-built zem-png-to-job" ignored "${work}/pc-png_to_job" "${picture}" "${work}/pc-job.prn")
file(READ "${work}/pc-job.prn" pc_job HEX)
if(NOT pc_job STREQUAL job)
  message(FATAL_ERROR "the two builds of zem-png-to-job wrote different job streams")
endif()
run("version" versions "${work}/pc-version")
include("${libdir}/cmake/ZemKit/ZemKitConfigVersion.cmake")
set(want "${PACKAGE_VERSION} ${PACKAGE_VERSION}")
if(NOT versions STREQUAL want OR NOT pc_version STREQUAL PACKAGE_VERSION
   OR NOT zem_version MATCHES "\nZemKit ${PACKAGE_VERSION}\n$")
  message(FATAL_ERROR "versions differ: header and library \"${versions}\", pkg-config "
    "\"${pc_version}\", CMake package \"${PACKAGE_VERSION}\", zem \"${zem_version}\"")
endif()
message(STATUS "the installed kit ${PACKAGE_VERSION} works from outside the tree")
