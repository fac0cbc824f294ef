# cmake -DDEMO=<zem-demo> -DDATA=<the repository's tests/data> -DWORK=<scratch folder>
#       -P command_line_check.cmake
#
# zem-demo as a user starts it, from a folder of its own: --help on standard output with status
# 0, a bad option's usage and every failure on standard error, a picture given by its absolute
# path, the default pictures found from any folder, and, without a system bus, the kit's reason
# on standard error and an end within seconds instead of the 30 s search for a printer.
foreach(var DEMO DATA WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "command_line_check.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/pictures")
# A picture the resources folder does not hold, under a name with a blank.
file(COPY_FILE "${DATA}/picture_scene.png" "${WORK}/pictures/a scene.png")
# No bus at this address: BlueZ cannot be reached, as on a machine without a system bus.
set(no_bus "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${WORK}/no-bus")
set(no_bluez_reason "BlueZ: cannot open the system bus \\([^\n]*\\)[;] Bluetooth LE is unsupported\n")
# The longest a run may take: the search it replaces lasts 30 s.
set(bound_ms 3000)

# (A pattern holds no plain ";", which would cut the list.)
# Each case: name, status, a pattern standard output matches, one standard error matches, and
# the demo's arguments.
set(cases help bad_option no_bluetooth absolute_picture missing_picture)
set(help 0 "^usage: zem-demo \\[--resources DIR\\]" "^$" --help)
set(bad_option 2 "^$" "^usage: zem-demo \\[--resources DIR\\]" --frobnicate)
set(no_bluetooth 1 "^\\[  0\\.[0-9] s\\] looking for printers\n$"
  "^${no_bluez_reason}Bluetooth LE is unsupported here: no printer can be found\n\\[[ 0-9.]+ s\\] no printer found\n$"
  --bluez --out out-no-bluetooth)
set(absolute_picture 1 "looking for printers\n$" "^${no_bluez_reason}"
  --bluez --picture "${WORK}/pictures/a scene.png" --out out-absolute)
set(missing_picture 1 "^$" "^\\[[ 0-9.]+ s\\] cannot read the picture /nonexistent/none\\.png\n$"
  --picture /nonexistent/none.png --out out-missing)

set(failures "")
foreach(name IN LISTS cases)
  list(POP_FRONT ${name} status out err)
  string(TIMESTAMP start "%s%f")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "${no_bus}" "${DEMO}" ${${name}}
    WORKING_DIRECTORY "${WORK}" TIMEOUT 60
    RESULT_VARIABLE got OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(TIMESTAMP end "%s%f")
  math(EXPR took "(${end} - ${start}) / 1000")
  if(NOT got STREQUAL status OR NOT output MATCHES "${out}" OR NOT error MATCHES "${err}"
     OR took GREATER bound_ms)
    string(APPEND failures "\n${name}: status ${got} (want ${status}), ${took} ms\n"
      "standard output:\n${output}\nstandard error:\n${error}\n")
  else()
    message(STATUS "${name}: ok (${took} ms)")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "zem-demo's command line:${failures}")
endif()
