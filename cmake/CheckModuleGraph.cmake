# cmake -DGRAPH=<build>/module_graph.cmake -DSOURCE_DIR=<src> -P CheckModuleGraph.cmake
#
# Every source and header of a module may include its own headers and the public headers
# of the modules below it (the libraries it links, directly or not), never one above or
# beside it, and never a header another module keeps to itself. A module's files are
# those under its folder that no deeper module's folder holds.
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})

# The module of a path below src/: the one whose folder is its longest prefix.
function(module_of path out)
  set(best "")
  set(best_len 0)
  foreach(m ${QV_MODULES})
    string(LENGTH "${QV_DIR_${m}}/" len)
    string(SUBSTRING "${path}" 0 ${len} head)
    if(head STREQUAL "${QV_DIR_${m}}/" AND len GREATER best_len)
      set(best ${m})
      set(best_len ${len})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(errors "")
foreach(m ${QV_MODULES})
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${QV_DIR_${m}}/*.h
       ${SOURCE_DIR}/${QV_DIR_${m}}/*.cpp ${SOURCE_DIR}/${QV_DIR_${m}}/*.c)
  foreach(f ${files})
    module_of(${f} owner)
    if(NOT owner STREQUAL m)
      continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" inc "${line}")
      if(NOT EXISTS ${SOURCE_DIR}/src/${inc})
        continue()  # beside the file, or not the program's
      endif()
      module_of(src/${inc} target)
      if(target STREQUAL "" OR target STREQUAL m)
        continue()
      endif()
      if(NOT target IN_LIST QV_BELOW_${m})
        string(APPEND errors "  ${f} (${m}) includes ${inc} (${target}), which is not below it\n")
      elseif(NOT inc IN_LIST QV_PUBLIC_${target})
        string(APPEND errors "  ${f} (${m}) includes ${inc}, which ${target} keeps to itself (not among its PUBLIC headers)\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(errors)
  message(FATAL_ERROR "Module graph: a file includes a module above or beside its own, or a header another module keeps to itself:\n${errors}")
endif()
