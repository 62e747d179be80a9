# Helpers shared by every module directory.
#
#   nvl_module(NAME DEPS nvl_x nvl_y [LIBS system libs] [TEST_LIBS ...])
#     One static library per module directory, named nvl_<dir>, built from
#     every *.cpp and *.c file of the directory (not of its test/ folder).
#     Every test/*Test.cpp becomes its own GoogleTest executable that links
#     the module, labelled with the module directory ("lib/string"), so
#     `ctest -L lib/string` runs one module's tests.
#     DEPS naming modules that do not exist yet are skipped, so a module can
#     land before everything it will call has landed; the link then names
#     what is missing.
#   nvl_program(NAME SOURCES ... DEPS ...)
#     a program that supplies its own Panic entry.

# The house warnings, then the warning flags the user gave in
# CMAKE_<LANG>_FLAGS once more: CMake puts those flags before target
# options, so without the repeat our -Werror would override a user's
# -Wno-error (or -Wno-error=...). Other user flags need no repeat.
function(nvl_user_warning_flags lang out)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_${lang}_FLAGS}")
  list(FILTER flags INCLUDE REGEX "^-W")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
nvl_user_warning_flags(CXX NVL_USER_CXX_WARNINGS)
nvl_user_warning_flags(C NVL_USER_C_WARNINGS)
# GCC 12 reports -Wrestrict inside libstdc++'s char_traits at -O3 for plain
# std::string concatenation (a known false positive of that release, fixed
# in 13); there is nothing in our code to change for it.
set(NVL_COMPILER_QUIRKS)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  set(NVL_COMPILER_QUIRKS "$<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>")
endif()
set(NVL_WARNINGS -Wall -Wextra -Werror ${NVL_COMPILER_QUIRKS}
    "$<$<COMPILE_LANGUAGE:CXX>:${NVL_USER_CXX_WARNINGS}>"
    "$<$<COMPILE_LANGUAGE:C>:${NVL_USER_C_WARNINGS}>")

function(nvl_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS;TEST_LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(NOT srcs)
    # A header-only module still needs a target others can depend on.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE
      ${CMAKE_SOURCE_DIR}/lib/public ${CMAKE_SOURCE_DIR}/qel/public
      ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    add_library(${name} STATIC ${srcs})
    target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
    target_include_directories(${name} PUBLIC
      ${CMAKE_SOURCE_DIR}/lib/public ${CMAKE_SOURCE_DIR}/qel/public
      ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
    set_property(GLOBAL APPEND PROPERTY NVL_ALL_LIBS ${name})
    # The base libraries call each other in a cycle; repeat the cycle on
    # link lines often enough for every object pulled in late to resolve.
    set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
  endif()
  set_property(GLOBAL APPEND PROPERTY NVL_MODULES ${name})
  set_property(GLOBAL PROPERTY NVL_DEPS_${name} ${M_DEPS})

  if(NVL_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*Test.cpp)
    file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*Helper.cpp)
    foreach(t IN LISTS tests)
      get_filename_component(tname ${t} NAME_WE)
      set(serial)
      if(NVL_TEST_SERIAL_${tname})
        set(serial SERIAL)
      endif()
      nvl_test(${tname} ${serial} SOURCES ${t} ${helpers} DEPS ${name} LIBS ${M_TEST_LIBS}
               ENVIRONMENT ${NVL_TEST_ENV_${tname}})
    endforeach()
  endif()
endfunction()

# Called once after every module directory is added: links the declared
# dependencies that exist (static libraries may depend on each other in a
# cycle; CMake repeats them on the link line).
function(nvl_finalize)
  get_property(mods GLOBAL PROPERTY NVL_MODULES)
  foreach(m IN LISTS mods)
    get_property(deps GLOBAL PROPERTY NVL_DEPS_${m})
    foreach(d IN LISTS deps)
      if(TARGET ${d})
        get_target_property(type ${m} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
          target_link_libraries(${m} INTERFACE ${d})
        else()
          target_link_libraries(${m} PUBLIC ${d})
        endif()
      endif()
    endforeach()
  endforeach()
  get_property(lm GLOBAL PROPERTY NVL_LINK_ALL_MODULES)
  foreach(p IN LISTS lm)
    get_property(pd GLOBAL PROPERTY NVL_PROGRAM_DEPS_${p})
    foreach(d IN LISTS pd)
      if(TARGET ${d})
        target_link_libraries(${p} PRIVATE ${d})
      endif()
    endforeach()
  endforeach()
endfunction()

function(nvl_module_label out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# One GoogleTest executable. Usually made by nvl_module from test/*Test.cpp;
# a module sets NVL_TEST_ENV_<test> before nvl_module to give one test
# program its own environment under ctest, and NVL_TEST_SERIAL_<test> to run
# its tests alone (tests that measure real time, such as audio heard live).
function(nvl_test name)
  if(NOT NVL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "NO_DISCOVER;SERIAL" "TIMEOUT" "SOURCES;DEPS;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES} $<TARGET_OBJECTS:nvl_testpanic>)
  target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testlib
                             ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/test)
  target_link_libraries(${name} PRIVATE ${T_DEPS} ${T_LIBS} nvl_testsupport
                        GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE
    NVL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/test/data"
    NVL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  nvl_module_label(label)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(serial)
  if(T_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  # What the GL and Vulkan drivers keep at exit is named in one file, so
  # that every program runs with the leak check the caller asks for. (A
  # property of its own: discovered tests take no list of variables.)
  set(lsan "LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/testlib/lsan.supp")
  if(T_NO_DISCOVER)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT_MODIFICATION "${lsan}")
  else()
    if(T_ENVIRONMENT)
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENVIRONMENT}"
        ENVIRONMENT_MODIFICATION "${lsan}" ${serial}
        DISCOVERY_TIMEOUT 60)
    else()
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ENVIRONMENT_MODIFICATION "${lsan}"
        ${serial} DISCOVERY_TIMEOUT 60)
    endif()
  endif()
endfunction()

# A program that supplies its own Panic entry.
function(nvl_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/lib/public
                             ${CMAKE_SOURCE_DIR}/qel/public)
  target_compile_options(${name} PRIVATE ${NVL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${P_LIBS} Threads::Threads ${CMAKE_DL_LIBS})
  set_property(GLOBAL APPEND PROPERTY NVL_LINK_ALL_MODULES ${name})
  set_property(GLOBAL PROPERTY NVL_PROGRAM_DEPS_${name} ${P_DEPS})
endfunction()
