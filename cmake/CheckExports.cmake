# cmake -DNM=nm -DLIBRARY=libzemkit.so -DHEADERS="dir|dir" -P CheckExports.cmake
#
# Fails when libzemkit.so exports more than its public headers declare: a symbol of the kit's own
# whose outermost name after zem:: no public header mentions (an internal class or function
# declared inside an exported region), or a symbol of a library the kit is built from (Asio,
# OpenCV, ICU, ...). Instantiations of the standard library's templates and the linker's own
# symbols are allowed. It also fails when the host's first calls are not exported, so that an
# empty or unreadable symbol table cannot pass.
foreach(var NM LIBRARY HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckExports.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -DC --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE table RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} ${LIBRARY} failed: ${error}")
endif()

# Every identifier the public headers spell.
set(words "")
string(REPLACE "|" ";" HEADERS "${HEADERS}")
foreach(dir IN LISTS HEADERS)
  file(GLOB_RECURSE headers "${dir}/*.hpp")
  foreach(header IN LISTS headers)
    file(READ "${header}" text)
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" found "${text}")
    list(APPEND words ${found})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES words)

string(REPLACE ";" "\\;" table "${table}")
string(REPLACE "\n" ";" lines "${table}")
set(wrong "")
set(count 0)
foreach(line IN LISTS lines)
  # "address type name": the demangled name is everything after the second field.
  if(NOT line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  math(EXPR count "${count} + 1")
  string(REGEX REPLACE "^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for|guard variable for|non-virtual thunk to|virtual thunk to|covariant return thunk to) " "" name "${symbol}")
  # The kit's own: the first name inside zem:: must be one a public header spells.
  if(name MATCHES "^([^<(]* )?zem::([A-Za-z_][A-Za-z0-9_]*)")
    set(outer "${CMAKE_MATCH_2}")
    list(FIND words "${outer}" at)
    if(at EQUAL -1)
      list(APPEND wrong "${symbol}")
    endif()
    continue()
  endif()
  # The standard library's templates instantiated with the kit's types or its own (clang spells
  # some with a decltype(...) return type first), and the linker's symbols.
  if(name MATCHES "^([^(]* )?(std|__gnu_cxx)::" OR name MATCHES "^decltype\\(.*\\) (std|__gnu_cxx)::"
     OR name MATCHES "^(_edata|_end|__bss_start|_init|_fini)$")
    continue()
  endif()
  list(APPEND wrong "${symbol}")
endforeach()

foreach(anchor "zem::version()" "zem::ZemAdapter::getDefaultAdapter()" "zem::MainQueue::run()")
  string(FIND "${table}" "${anchor}" at)
  if(at EQUAL -1)
    list(APPEND wrong "(missing) ${anchor}")
  endif()
endforeach()

if(wrong)
  list(JOIN wrong "\n  " shown)
  message(FATAL_ERROR "${LIBRARY}: exports beyond the public headers, or missing:\n  ${shown}")
endif()
message(STATUS "${LIBRARY}: ${count} exported symbols, all declared by the public headers")
