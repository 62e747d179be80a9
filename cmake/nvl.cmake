# Helpers shared by every module directory.
#
#   nvl_module(NAME DEPS nvl_x nvl_y [LIBS system libs] [TEST_LIBS ...]
#              [SOURCES a.cpp ...] [TESTS aTest.cpp ...] [EXCLUDE a.cpp test/aTest.cpp ...])
#     One static library per module directory, named nvl_<dir>, built from
#     every *.cpp and *.c file of the directory (not of its test/ folder).
#     Every test/*Test.cpp becomes its own GoogleTest executable that links
#     the module, labelled with the module directory ("lib/string"), so
#     `ctest -L lib/string` runs one module's tests. A directory that builds
#     two layers names one layer's SOURCES and TESTS and EXCLUDEs them from
#     the other.
#     DEPS names exactly the modules whose symbols the module's code uses
#     (tools/linkEdges.py over the archives of a build lists them; the
#     linkEdges test fails on an edge that is used but not declared). A DEPS
#     entry that names no module is a configure error.
#   nvl_link_group(NAME MEMBERS nvl_x nvl_y ...)
#     modules that call each other in a cycle the folder layout forces, as
#     one named target that links them inside one --start-group/--end-group.
#     Every link of a member outside the group goes through the group; the
#     members' edges among themselves are covered by it.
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
  cmake_parse_arguments(M "" "" "DEPS;LIBS;TEST_LIBS;EXCLUDE;SOURCES;TESTS" ${ARGN})
  if(M_SOURCES)
    list(TRANSFORM M_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
                                     ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  if(M_TESTS)
    list(TRANSFORM M_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/test/ OUTPUT_VARIABLE tests)
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*Test.cpp)
  endif()
  foreach(ex IN LISTS M_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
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
  endif()
  set_property(GLOBAL APPEND PROPERTY NVL_MODULES ${name})
  set_property(GLOBAL PROPERTY NVL_DIR_${name} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL PROPERTY NVL_DEPS_${name} ${M_DEPS})

  if(NVL_BUILD_TESTS)
    # A layer that names its TESTS takes none of the directory's helpers.
    set(helpers)
    if(NOT M_TESTS)
      file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*Helper.cpp)
    endif()
    foreach(t IN LISTS tests)
      get_filename_component(tname ${t} NAME_WE)
      set(serial)
      if(NVL_TEST_SERIAL_${tname})
        set(serial SERIAL)
      endif()
      set_property(GLOBAL APPEND PROPERTY NVL_TESTS_${name} ${tname})
      nvl_test(${tname} ${serial} SOURCES ${t} ${helpers} DEPS ${name} LIBS ${M_TEST_LIBS}
               ENVIRONMENT ${NVL_TEST_ENV_${tname}})
    endforeach()
  endif()
endfunction()

# A named link group (see the top of this file). Groups are named before
# the module directories are added, so that tests can link them.
function(nvl_link_group name)
  cmake_parse_arguments(G "" "" "MEMBERS" ${ARGN})
  add_library(${name} INTERFACE)
  string(REPLACE ";" "," members "${G_MEMBERS}")
  target_link_libraries(${name} INTERFACE "$<LINK_GROUP:RESCAN,${members}>")
  foreach(m IN LISTS G_MEMBERS)
    set_property(GLOBAL PROPERTY NVL_GROUP_OF_${m} ${name})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY NVL_GROUPS ${name})
  set_property(GLOBAL PROPERTY NVL_GROUP_MEMBERS_${name} ${G_MEMBERS})
endfunction()

# The link items for ITEMS as seen from SELF (a module, or "" for a test or
# program): a group member becomes its group, an edge inside SELF's own
# group is dropped, anything else stays.
function(nvl_link_items out self)
  set(self_group)
  if(self)
    get_property(self_group GLOBAL PROPERTY NVL_GROUP_OF_${self})
  endif()
  set(items)
  foreach(i IN LISTS ARGN)
    get_property(g GLOBAL PROPERTY NVL_GROUP_OF_${i})
    if(g AND g STREQUAL self_group)
      continue()
    elseif(g)
      list(APPEND items ${g})
    else()
      list(APPEND items ${i})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES items)
  set(${out} ${items} PARENT_SCOPE)
endfunction()

# target_link_libraries for code outside the module directories (test
# support, tools): names a group member through its group.
function(nvl_link target scope)
  nvl_link_items(items "" ${ARGN})
  target_link_libraries(${target} ${scope} ${items})
endfunction()

# Called once after every module directory is added: links the declared
# dependencies and writes nvl_link_edges.txt for the linkEdges test.
function(nvl_finalize)
  get_property(mods GLOBAL PROPERTY NVL_MODULES)
  set(edges)
  foreach(m IN LISTS mods)
    get_property(deps GLOBAL PROPERTY NVL_DEPS_${m})
    foreach(d IN LISTS deps)
      if(NOT d IN_LIST mods)
        message(FATAL_ERROR "${m}: DEPS entry ${d} names no module")
      endif()
    endforeach()
    nvl_link_items(items ${m} ${deps})
    # An edge inside the member's own group is not linked (the group is),
    # but the member still reads the headers beside the code it calls.
    set(dirs)
    get_property(g GLOBAL PROPERTY NVL_GROUP_OF_${m})
    foreach(d IN LISTS deps)
      get_property(dg GLOBAL PROPERTY NVL_GROUP_OF_${d})
      if(g AND dg STREQUAL g)
        get_property(dir GLOBAL PROPERTY NVL_DIR_${d})
        list(APPEND dirs ${dir})
      endif()
    endforeach()
    get_target_property(type ${m} TYPE)
    if(dirs AND type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${m} INTERFACE ${dirs})
    elseif(dirs)
      target_include_directories(${m} PUBLIC ${dirs})
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${m} INTERFACE ${items})
      string(APPEND edges "module ${m} - ${deps}\n")
    else()
      target_link_libraries(${m} PUBLIC ${items})
      string(APPEND edges "module ${m} $<TARGET_FILE:${m}> ${deps}\n")
    endif()
  endforeach()
  get_property(groups GLOBAL PROPERTY NVL_GROUPS)
  foreach(g IN LISTS groups)
    get_property(members GLOBAL PROPERTY NVL_GROUP_MEMBERS_${g})
    foreach(m IN LISTS members)
      if(NOT m IN_LIST mods)
        message(FATAL_ERROR "link group ${g}: member ${m} names no module")
      endif()
    endforeach()
    string(APPEND edges "group ${g} ${members}\n")
  endforeach()
  string(REPLACE ";" " " edges "${edges}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/nvl_link_edges.txt CONTENT "${edges}")
  if(NVL_BUILD_TESTS)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    add_test(NAME linkEdges COMMAND Python3::Interpreter
             ${CMAKE_SOURCE_DIR}/tools/linkEdges.py ${CMAKE_BINARY_DIR}/nvl_link_edges.txt
             --nm ${CMAKE_NM})
    set_tests_properties(linkEdges PROPERTIES LABELS tools)
  endif()
  get_property(lm GLOBAL PROPERTY NVL_LINK_ALL_MODULES)
  foreach(p IN LISTS lm)
    get_property(pd GLOBAL PROPERTY NVL_PROGRAM_DEPS_${p})
    nvl_link_items(items "" ${pd})
    target_link_libraries(${p} PRIVATE ${items})
  endforeach()
endfunction()

# A test that the test programs of MODULES hold no code of the FORBID
# modules: a lower layer's tests stay free of the layers above it.
function(nvl_check_test_links name)
  cmake_parse_arguments(C "" "" "MODULES;FORBID" ${ARGN})
  if(NOT NVL_BUILD_TESTS)
    return()
  endif()
  set(programs)
  foreach(m IN LISTS C_MODULES)
    get_property(tests GLOBAL PROPERTY NVL_TESTS_${m})
    foreach(t IN LISTS tests)
      list(APPEND programs $<TARGET_FILE:${t}>)
    endforeach()
  endforeach()
  add_test(NAME ${name} COMMAND Python3::Interpreter
           ${CMAKE_SOURCE_DIR}/tools/linkEdges.py ${CMAKE_BINARY_DIR}/nvl_link_edges.txt
           --nm ${CMAKE_NM} --forbid ${C_FORBID} --programs ${programs})
  set_tests_properties(${name} PROPERTIES LABELS tools)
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
  nvl_link_items(links "" ${T_DEPS} ${T_LIBS})
  target_link_libraries(${name} PRIVATE ${links} nvl_testsupport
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
