# Helpers shared by every module directory.
#
#   nvl_module(NAME SOURCES a.cpp b.cpp DEPS nvl_x nvl_y [LIBS system libs])
#     one static library per module directory, named nvl_<name>.
#   nvl_test(NAME SOURCES test/xTest.cpp DEPS nvl_x [LIBS ...] [NO_DISCOVER])
#     a GoogleTest executable labelled with its module directory
#     (for example "lib/string"), so `ctest -L lib/string` runs it.

set(NVL_WARNINGS -Wall -Wextra -Werror)

function(nvl_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;LIBS;PUBLIC_INCLUDES" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
  target_include_directories(${name} PUBLIC
    ${CMAKE_SOURCE_DIR}/lib/public ${CMAKE_SOURCE_DIR}/qel/public
    ${CMAKE_CURRENT_SOURCE_DIR} ${M_PUBLIC_INCLUDES})
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY NVL_ALL_LIBS ${name})
endfunction()

function(nvl_module_label out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

function(nvl_test name)
  if(NOT NVL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_DISCOVER" "TIMEOUT" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:nvl_testpanic>)
  target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testlib
                             ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_LIBS} nvl_testsupport
                        GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  nvl_module_label(label)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_NO_DISCOVER)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# A program that supplies its own Panic entry.
function(nvl_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/lib/public ${CMAKE_SOURCE_DIR}/qel/public)
  target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${P_DEPS} ${P_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
