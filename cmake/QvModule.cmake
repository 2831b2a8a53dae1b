# qv_module(NAME DIR DEPS ...): the module library qv_NAME, made of every .cpp/.c
# below DIR. Headers are included from src/ ("platform/kernel/thread.h").
function(qv_module name dir)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(srcs)
    add_library(qv_${name} STATIC ${srcs})
    target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} PUBLIC ${M_DEPS})
    target_compile_definitions(qv_${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  else()
    add_library(qv_${name} INTERFACE)
    target_include_directories(qv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# Adds every folder below DIR that has a CMakeLists.txt (the first one found on
# each path: tests/platform/kernel/CMakeLists.txt needs no tests/platform/CMakeLists.txt).
function(qv_add_children dir)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${dir}/*)
  foreach(child ${children})
    if(NOT IS_DIRECTORY ${child} OR child STREQUAL "${CMAKE_SOURCE_DIR}/tests/common")
      continue()
    endif()
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    else()
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${child})
      qv_add_children(${rel})
    endif()
  endforeach()
endfunction()

# qv_test(NAME SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s]): one GoogleTest
# binary, registered with ctest as one test per binary.
function(qv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_testsupport GTest::gtest_main GTest::gmock)
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
                       ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# qv_fuzzer(NAME SOURCES ... LIBS ...): a fuzz target that defines
# LLVMFuzzerTestOneInput. Always built as fuzz-replay-NAME, which replays every
# file of fuzz/NAME/corpus/ (a ctest test); with QV_FUZZ=ON (clang) also as the
# libFuzzer binary fuzz-NAME.
function(qv_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz-replay-${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(fuzz-replay-${name} PRIVATE ${F_LIBS})
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz-replay-${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}/corpus)
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 600 LABELS "fuzz;asan")
  if(QV_FUZZ)
    add_executable(fuzz-${name} ${F_SOURCES})
    target_compile_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz-${name} PRIVATE ${F_LIBS})
  endif()
endfunction()
