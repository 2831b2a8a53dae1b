# qv_module(NAME DIR DEPS ... PUBLIC ...): the module library qv_NAME, made of every
# .cpp/.c below DIR. Headers are included from src/ ("platform/kernel/thread.h"). PUBLIC
# names the headers other modules may include (patterns relative to DIR, "core/*.h");
# the others are the module's own.
function(qv_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;PUBLIC" ${ARGN})
  qv_register_module(${name} ${dir} DEPS ${M_DEPS} PUBLIC ${M_PUBLIC})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(srcs)
    add_library(qv_${name} STATIC ${srcs})
    target_include_directories(qv_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} PUBLIC ${M_DEPS})
    target_compile_definitions(qv_${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    # A section per function and object, so that a tool linked with qv_command_tool()
    # keeps only what it reaches (see there).
    target_compile_options(qv_${name} PRIVATE -ffunction-sections -fdata-sections)
    qv_use_std_pch(qv_${name})
    qv_unity(qv_${name} ${srcs})
  else()
    add_library(qv_${name} INTERFACE)
    target_include_directories(qv_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(qv_${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# qv_command_tool(TARGET [STATIC_CXX]): a tool run once per file, where starting is a
# large part of a run. Linked with --gc-sections, it keeps only the functions it reaches
# from the modules' objects, and loads only the shared libraries those call: a platform
# object pulled in for one function (an event helper reaches the windows, the windows the
# text engine) no longer brings libfreetype and the four libraries it loads. STATIC_CXX
# links the C++ run-time in (one shared library less to map and relocate), its own
# members taken before the modules': a member of the library that calls one of its own
# template functions (std::string's) would otherwise be given the copy some module
# object holds, and that object's other needs along with it.
function(qv_command_tool target)
  cmake_parse_arguments(T "STATIC_CXX" "" "" ${ARGN})
  if(QV_SANITIZE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(T_STATIC_CXX AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,-Bstatic,-lstdc++,-Bdynamic)
  endif()
endfunction()

# qv_use_std_pch(TARGET): the target reuses the standard library's precompiled header
# where the build has one (the sanitized builds; see CMakeLists.txt).
function(qv_use_std_pch target)
  if(TARGET qv_std_pch)
    target_precompile_headers(${target} REUSE_FROM qv_std_pch)
  endif()
endfunction()

# qv_unity(TARGET SOURCES...): with QV_UNITY on, TARGET's sources are compiled a few
# files to a unit (QV_UNITY_BATCH), so that the headers they share are parsed once per
# unit instead of once per file: in the sanitized builds every module, in the optimised
# one those of QV_UNITY_OPTIMISED (CMakeLists.txt). A file that sets the optimisation level
# or the vector target for all of its code (#pragma GCC optimize/target, #pragma clang
# attribute) keeps a unit of its own: in a shared unit the setting would reach the files
# after it. In the optimised build so do the files with static initialisers
# (QV_UNITY_INITIALISERS), and every unit is checked for one once compiled.
function(qv_unity target)
  if(NOT QV_UNITY)
    return()
  endif()
  if(NOT QV_SANITIZE)
    string(REGEX REPLACE "^qv_" "" module ${target})
    if(NOT module IN_LIST QV_UNITY_OPTIMISED)
      return()
    endif()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH})
  foreach(src ${ARGN})
    file(STRINGS ${src} own REGEX "^[ \t]*#[ \t]*pragma[ \t]+(GCC[ \t]+(optimize|target)|clang[ \t]+attribute)")
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    if(NOT QV_SANITIZE)
      get_filename_component(folder ${rel} DIRECTORY)
      if(rel IN_LIST QV_UNITY_INITIALISERS OR folder IN_LIST QV_UNITY_OPTIMISED_OWN_FOLDERS)
        set(own ON)
      endif()
    endif()
    if(own OR rel IN_LIST QV_UNITY_OWN_UNIT)
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  if(NOT QV_SANITIZE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${target}>,|>"
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckUnitInitialisers.cmake
      VERBATIM)
  endif()
  # The compilation database (compile_commands.json) names the units, not the files in
  # them: TARGET_files, never built by default, compiles the same files one by one with
  # the same flags, so that the tools reading the database (scripts/count-globals) still
  # find every file of src/.
  add_library(${target}_files OBJECT EXCLUDE_FROM_ALL ${ARGN})
  target_link_libraries(${target}_files PRIVATE ${target})
  target_compile_definitions(${target}_files PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${target}_files PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
endfunction()

# qv_register_module(NAME DIR DEPS ... PUBLIC ...): records a module's folder, the
# libraries it links and its public headers, for the check that no file includes a
# module above its own, or a header another module keeps to itself.
function(qv_register_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;PUBLIC" ${ARGN})
  set(deps "")
  foreach(d ${M_DEPS})
    if(d MATCHES "^qv_(.+)$")
      list(APPEND deps ${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QV_MODULES ${name})
  set_property(GLOBAL PROPERTY QV_MODULE_DIR_${name} ${dir})
  set_property(GLOBAL PROPERTY QV_MODULE_DEPS_${name} ${deps})
  set_property(GLOBAL PROPERTY QV_MODULE_PUBLIC_${name} ${M_PUBLIC})
endfunction()

# qv_check_module_graph(): after every module is registered, writes the graph (each
# module's folder, every module below it and its public headers) and adds the check to
# the build: a file that includes a header of a module it does not link, or a header that
# is not public, fails the build with both names.
function(qv_check_module_graph)
  get_property(modules GLOBAL PROPERTY QV_MODULES)
  set(text "# Written by qv_check_module_graph(): module, folder, the modules below it, its public headers.\n")
  foreach(m ${modules})
    get_property(dir GLOBAL PROPERTY QV_MODULE_DIR_${m})
    set(below "")
    get_property(todo GLOBAL PROPERTY QV_MODULE_DEPS_${m})
    while(todo)
      list(POP_FRONT todo d)
      if(NOT d IN_LIST below)
        list(APPEND below ${d})
        get_property(more GLOBAL PROPERTY QV_MODULE_DEPS_${d})
        list(APPEND todo ${more})
      endif()
    endwhile()
    list(SORT below)
    # The public headers as paths below src/; a pattern that names nothing is a mistake.
    get_property(patterns GLOBAL PROPERTY QV_MODULE_PUBLIC_${m})
    set(public "")
    foreach(p ${patterns})
      file(GLOB found RELATIVE ${CMAKE_SOURCE_DIR}/src CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${p})
      if(NOT found)
        message(FATAL_ERROR "Module ${m}: the public header pattern ${p} names no header of ${dir}")
      endif()
      list(APPEND public ${found})
    endforeach()
    list(SORT public)
    string(APPEND text "list(APPEND QV_MODULES ${m})\nset(QV_DIR_${m} ${dir})\nset(QV_BELOW_${m} ${below})\n"
                       "set(QV_PUBLIC_${m} ${public})\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/module_graph.cmake "${text}")
  # Run again whenever a file of src/ (or the graph) changes.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp
       ${CMAKE_SOURCE_DIR}/src/*.c)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/module_graph.ok
    COMMAND ${CMAKE_COMMAND} -DGRAPH=${CMAKE_BINARY_DIR}/module_graph.cmake -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckModuleGraph.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/module_graph.ok
    DEPENDS ${sources} ${CMAKE_BINARY_DIR}/module_graph.cmake ${CMAKE_SOURCE_DIR}/cmake/CheckModuleGraph.cmake
    COMMENT "Checking that no file includes a module above its own" VERBATIM)
  add_custom_target(module_graph_check ALL DEPENDS ${CMAKE_BINARY_DIR}/module_graph.ok)
  add_test(NAME module_graph COMMAND ${CMAKE_COMMAND} -DGRAPH=${CMAKE_BINARY_DIR}/module_graph.cmake
           -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -P ${CMAKE_SOURCE_DIR}/cmake/CheckModuleGraph.cmake)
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
# binary, registered with ctest as one test per binary. A binary whose tests passed
# but some skipped exits 77, which ctest reports as skipped (tests/common/test_main.cpp).
function(qv_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_testsupport qv_testmain GTest::gmock)
  if(TARGET qv_test_pch)
    target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}" SKIP_RETURN_CODE 77
                       ENVIRONMENT "QV_SOURCE_DIR=${CMAKE_SOURCE_DIR};QV_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# qv_missing_tool_test(NAME "TOOL ..."): stands for a test that could not be set up
# because a peer tool was missing when the build was configured. It names the tools
# and fails under CI=true; elsewhere ctest reports it as skipped.
function(qv_missing_tool_test name tools)
  add_test(NAME ${name} COMMAND sh -c "echo \"peer tool missing (one of: ${tools}): ${name} could not be built\"; [ \"\$CI\" = true ] && exit 1; exit 77")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

# qv_fuzzer(NAME SOURCES ... LIBS ...): a fuzz target that defines
# LLVMFuzzerTestOneInput. Always built as fuzz-replay-NAME, which replays every
# file of fuzz/NAME/corpus/ (a ctest test); with QV_FUZZ=ON (clang) also as the
# libFuzzer binary fuzz-NAME, one of the target `fuzzers`.
function(qv_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET qv_fuzz_replay_main)
    add_library(qv_fuzz_replay_main STATIC ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
  endif()
  add_executable(fuzz-replay-${name} ${F_SOURCES})
  target_link_libraries(fuzz-replay-${name} PRIVATE ${F_LIBS} qv_fuzz_replay_main)
  add_test(NAME fuzz_replay_${name}
           COMMAND fuzz-replay-${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}/corpus)
  set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 600 LABELS "fuzz;asan")
  if(QV_FUZZ)
    add_executable(fuzz-${name} ${F_SOURCES})
    target_compile_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz-${name} PRIVATE ${F_LIBS})
    # `fuzzers` builds every libFuzzer binary and nothing else (`make fuzz`).
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers fuzz-${name})
  endif()
endfunction()

# qv_test_helper(TARGET): a library of the tests that does the sample work of their
# checks (references, comparisons of decoded sound and pictures, stream writers). The
# test code is compiled at -O0 where clang compiles it (CMakeLists.txt); these few files
# are compiled at -O1, since unoptimised they took most of their tests' processor time
# (element access of std::vector is a call at -O0). A library shares no precompiled header.
function(qv_test_helper target)
  target_compile_options(${target} PRIVATE -O1)
endfunction()
