# Helpers that every module's CMakeLists.txt uses.

add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TARVIK_WERROR}>:-Werror>)

# tarvik_library(NAME [STATIC|SHARED|OBJECT] SOURCES ... [INCLUDE dir...] [LIBS lib...])
function(tarvik_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;OBJECT" "" "SOURCES;INCLUDE;LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  elseif(ARG_OBJECT)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE tarvik_warnings)
endfunction()

# tarvik_test(NAME LABEL label SOURCES ... [LIBS lib...]): one GoogleTest program, its tests labelled; it links the
# shared test support (tarvik_testing), and with it the platform's simulation seams.
function(tarvik_test name)
  if(NOT TARVIK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarvik_testing GTest::gtest_main GTest::gmock tarvik_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
endfunction()

# tarvik_benchmark(NAME SOURCES ... [LIBS lib...]): one Google Benchmark program.
function(tarvik_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main tarvik_warnings)
endfunction()
