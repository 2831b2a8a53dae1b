# cmake -DREADELF=... -DOBJECTS=a.o|b.o -P CheckUnitInitialisers.cmake: fails when an
# object compiled from a unit of several files (Unity/unity_N_cxx.cxx) has static
# initialisers (an .init_array section), naming the files of that unit: each one that
# defines an object with a dynamic initialiser belongs in QV_UNITY_INITIALISERS
# (CMakeLists.txt).
string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
foreach(obj ${OBJECTS})
  if(NOT obj MATCHES "/Unity/unity_[0-9]+_cxx\\.cxx\\.o$")
    continue()
  endif()
  execute_process(COMMAND ${READELF} -SW ${obj} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} could not read ${obj}")
  endif()
  if(sections MATCHES "\\.init_array")
    string(REGEX REPLACE "\\.o$" "" unit ${obj})
    file(STRINGS ${unit} files REGEX "#include")
    string(REPLACE ";" "\n" files "${files}")
    message(FATAL_ERROR "${obj} has static initialisers; one of these files defines an object "
                        "with one, and is to be listed in QV_UNITY_INITIALISERS:\n${files}")
  endif()
endforeach()
