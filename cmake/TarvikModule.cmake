# Helpers that every module's CMakeLists.txt uses. A module lists its sources by hand; a library is named after
# its folder (tarvik_<folder>; the core library's two flavours vncore_user and vncore_kernel).

add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TARVIK_WERROR}>:-Werror>)

# tarvik_library(NAME [STATIC|SHARED|OBJECT] [LEVEL n] [PART deliverable] SOURCES ... [INCLUDE dir...] [LIBS lib...])
# LEVEL places the library in the layering: it may link only libraries of a lower level, so two libraries that
# need each other fail the configure step (tarvik_check_levels). PART makes it an object library that links into
# that deliverable, its symbols hidden unless the deliverable exports them.
function(tarvik_library name)
  cmake_parse_arguments(ARG "STATIC;SHARED;OBJECT" "LEVEL;PART" "SOURCES;INCLUDE;LIBS" ${ARGN})
  set(kind STATIC)
  if(ARG_SHARED)
    set(kind SHARED)
  elseif(ARG_OBJECT OR ARG_PART)
    set(kind OBJECT)
  endif()
  add_library(${name} ${kind} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE tarvik_warnings)
  if(DEFINED ARG_LEVEL)
    set_property(TARGET ${name} PROPERTY TARVIK_LEVEL ${ARG_LEVEL})
    set_property(GLOBAL APPEND PROPERTY TARVIK_LEVELLED_LIBRARIES ${name})
  endif()
  if(ARG_PART)
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    set_property(TARGET ${name} PROPERTY TARVIK_PART_OF ${ARG_PART})
  endif()
endfunction()

# tarvik_deliverable(NAME PARTS part... CORE kernel|user [EXPORTS symbol...] [LIBS lib...])
# One shared library of the package: its parts (object libraries declared with PART NAME) and its own copy of the
# core library flavour it runs on, linked with no undefined symbol left but the platform's. Only the EXPORTS are
# visible; without any it exports nothing. An entry point is a C name, declared extern "C" with
# [[gnu::visibility("default")]], since parts compile with hidden visibility. Parts of one deliverable see each
# other's headers: they are one link unit and may call each other. A test checks what the library exports.
function(tarvik_deliverable name)
  cmake_parse_arguments(ARG "" "CORE" "PARTS;EXPORTS;LIBS" ${ARGN})
  if(NOT ARG_CORE MATCHES "^(kernel|user)$")
    message(FATAL_ERROR "tarvik_deliverable(${name}): CORE must be kernel or user")
  endif()
  foreach(part IN LISTS ARG_PARTS)
    get_target_property(owner ${part} TARVIK_PART_OF)
    if(NOT owner STREQUAL name)
      message(FATAL_ERROR "tarvik_deliverable(${name}): ${part} is not declared as a part of ${name}")
    endif()
    foreach(peer IN LISTS ARG_PARTS)
      if(NOT peer STREQUAL part)
        target_include_directories(${part} PRIVATE $<TARGET_PROPERTY:${peer},INTERFACE_INCLUDE_DIRECTORIES>)
      endif()
    endforeach()
  endforeach()

  tarvik_refuse_other_core(${name} ${ARG_CORE} ${ARG_PARTS} ${ARG_LIBS})

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  list(JOIN ARG_EXPORTS "; " exported)
  if(exported)
    file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${exported};\n  local: *;\n};\n")
  else()
    file(CONFIGURE OUTPUT ${script} CONTENT "{\n  local: *;\n};\n")
  endif()

  add_library(${name} SHARED)
  target_link_libraries(${name} PRIVATE ${ARG_PARTS} vncore_${ARG_CORE} ${ARG_LIBS} tarvik_warnings)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE -Wl,--version-script=${script})
  # In the fuzz build the sanitizer and coverage runtime comes from the fuzz program that loads the deliverable.
  if(NOT TARVIK_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()

  if(TARVIK_TESTS)
    add_test(NAME Deliverable.${name}ExportsOnlyItsEntryPoints
      COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${name}> -DNM=${CMAKE_NM} "-DEXPORTS=${ARG_EXPORTS}"
        -P ${PROJECT_SOURCE_DIR}/cmake/tests/CheckExports.cmake)
    set_tests_properties(Deliverable.${name}ExportsOnlyItsEntryPoints PROPERTIES LABELS build)
  endif()
endfunction()

# A deliverable links one core library flavour: none of the libraries it links may bring the other one.
function(tarvik_refuse_other_core name core)
  if(core STREQUAL "kernel")
    set(other vncore_user)
  else()
    set(other vncore_kernel)
  endif()
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending library)
    if(NOT TARGET ${library} OR library IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${library})
    if(library STREQUAL other)
      message(FATAL_ERROR "tarvik_deliverable(${name}): CORE ${core}, but its libraries link ${other}")
    endif()
    get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
    if(links)
      string(REGEX REPLACE "\\$<LINK_ONLY:([^>]+)>" "\\1" links "${links}")
      list(APPEND pending ${links})
    endif()
  endwhile()
endfunction()

# Refuses every link from a levelled library to one of an equal or higher level. Runs once, at the end of the
# configure step, when every library and all its links are known.
function(tarvik_check_levels)
  get_property(libraries GLOBAL PROPERTY TARVIK_LEVELLED_LIBRARIES)
  foreach(library IN LISTS libraries)
    get_target_property(level ${library} TARVIK_LEVEL)
    get_target_property(links ${library} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(TARGET ${link})
        get_target_property(linkLevel ${link} TARVIK_LEVEL)
        if(linkLevel AND NOT linkLevel LESS level)
          message(FATAL_ERROR
            "Layering: ${library} (level ${level}) links ${link} (level ${linkLevel}); "
            "a library may link only libraries below its own level")
        endif()
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarvik_check_levels)

# tarvik_test(NAME LABEL label SOURCES ... [LIBS lib...] [TIMEOUT seconds] [COST n]): one GoogleTest program, its tests
# labelled and limited to 300 s each unless TIMEOUT says otherwise (a COST above 0 starts them early in a parallel
# run); it links the shared test support (tarvik_testing), and with it the platform's simulation seams.
function(tarvik_test name)
  if(NOT TARVIK_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;COST" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 0)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tarvik_testing GTest::gtest_main GTest::gmock tarvik_warnings)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST})
endfunction()

# tarvik_benchmark(NAME SOURCES ... [LIBS lib...]): one Google Benchmark program.
function(tarvik_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main tarvik_warnings)
endfunction()
