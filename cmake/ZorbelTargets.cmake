# Shared target defaults for the whole tree.
#
#   zb_add_library(name SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
#       one static library of a subsystem; plug-in code builds without exceptions or RTTI.
#   zb_add_checked_twin(name)
#       the library again as name_checked, built with ZB_THREAD_CHECKS=1: the thread-role checks
#       that release builds compile away (zorbel/core/threadcheck.h), for the suites that test
#       the library with them. Call it once the library is complete.
#   zb_add_test(name LABELS ... SOURCES ... [DEPS ...] [CONCURRENCY] [RESOURCE_LOCK lock])
#       one GoogleTest executable, discovered by CTest, its tests labelled with the suite's
#       subsystem (the first of LABELS); CONCURRENCY marks an executable whose *Concurrency* tests
#       also run under TSan; RESOURCE_LOCK keeps its tests from running at the same time as any
#       other test that holds the same lock (one X display for real input, for instance).
#   zb_add_bench(name SOURCES ... [DEPS ...])
#       one Google Benchmark program (release builds only).
#   zb_add_tool(name SOURCES ... [DEPS ...])
#       a host-side tool used by the build or the tests.

find_program(ZB_CCACHE ccache)
if(ZB_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZB_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZB_CCACHE})
endif()

set(ZB_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

# The sanitizer presets build at -Og -g1 (CMakePresets.json): the sanitizers check every access
# and operation that is left in the code, and -Og leaves in more than -O1 does; line tables name
# every frame of a report. The build takes about a third less time than at -O1 (half of -O2 -g).
# Frame pointers stay for the stacks.
if(ZB_SANITIZE STREQUAL "address")
  # vptr checks need RTTI, which plug-in code is built without. GCC leaves float-to-integer
  # conversions of values out of the target's range out of "undefined": they are asked for by name.
  set(ZB_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-sanitize=vptr
                   -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_compile_definitions(ZB_ASAN=1)
elseif(ZB_SANITIZE STREQUAL "thread")
  set(ZB_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_definitions(ZB_TSAN=1)
else()
  set(ZB_SAN_FLAGS)
endif()
if(ZB_SAN_FLAGS)
  add_compile_options(${ZB_SAN_FLAGS})
  add_link_options(${ZB_SAN_FLAGS})
endif()

if(WIN32)
  set(ZB_PLATFORM_SUFFIX win32)
  set(ZB_OTHER_PLATFORM_SUFFIX posix)
else()
  set(ZB_PLATFORM_SUFFIX posix)
  set(ZB_OTHER_PLATFORM_SUFFIX win32)
endif()

# Unit and concurrency umbrella targets, so the sanitizer builds compile only what they run.
add_custom_target(zb_unit)
add_custom_target(zb_concurrency)

function(zb_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  # Platform variants are whole files: foo_posix.cpp on Linux, foo_win32.cpp on Windows.
  list(FILTER A_SOURCES EXCLUDE REGEX "_${ZB_OTHER_PLATFORM_SUFFIX}\\.cpp$")
  if(NOT A_SOURCES)
    return()  # a folder whose first sources have not landed yet
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZB_WARNINGS} -fno-exceptions -fno-rtti -fvisibility=hidden
                                                -fvisibility-inlines-hidden)
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
  if(A_PUBLIC_DEPS)
    target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS})
  endif()
endfunction()

function(zb_add_checked_twin name)
  if(NOT ZB_BUILD_TESTS OR NOT TARGET ${name})
    return()
  endif()
  get_target_property(sources ${name} SOURCES)
  add_library(${name}_checked STATIC EXCLUDE_FROM_ALL ${sources})
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                   INTERFACE_SYSTEM_INCLUDE_DIRECTORIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(value ${name} ${property})
    if(value)
      set_property(TARGET ${name}_checked PROPERTY ${property} ${value})
    endif()
  endforeach()
  target_compile_definitions(${name}_checked PRIVATE ZB_THREAD_CHECKS=1)
endfunction()

# GoogleTest's header costs a few seconds of every test source to read, more than many of the
# tests themselves: every suite of a Linux build reads it from one header precompiled with the
# suites' own options (zb_gtest_pch). The Windows build's sources define what <windows.h> is to
# leave out before their first include, so its few suites read the header as it comes.
function(zb_use_gtest_pch name)
  if(WIN32)
    return()
  endif()
  if(NOT TARGET zb_gtest_pch)
    set(source ${CMAKE_BINARY_DIR}/zb_gtest_pch.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// The precompiled GoogleTest header's own source (cmake/ZorbelTargets.cmake).\n")
    endif()
    add_library(zb_gtest_pch OBJECT ${source})
    target_compile_options(zb_gtest_pch PRIVATE ${ZB_WARNINGS} -fno-rtti)
    target_link_libraries(zb_gtest_pch PRIVATE GTest::gtest Threads::Threads)
    # The suites are executables: the header is compiled as their code is (-fPIE, not -fPIC).
    set_target_properties(zb_gtest_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(zb_gtest_pch PRIVATE -fPIE)
    target_precompile_headers(zb_gtest_pch PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>")
  endif()
  target_precompile_headers(${name} REUSE_FROM zb_gtest_pch)
endfunction()

# Reading GoogleTest's header (or loading it precompiled) and the project's headers is about half of
# a test file's compile time, so a suite compiles its sources in batches, each batch one translation unit
# (a unity build): the names a test file keeps to itself must differ from those of the other files
# of its suite. A file that includes X11's headers or defines a single-file library's
# implementation is compiled on its own, as their macros and static tables would reach into the
# files after it. (The scan runs at configure time: a file that gains such a line needs a new
# configure, which its first failing build makes plain.)
function(zb_batch_test_sources name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    file(STRINGS ${path} alone REGEX "^#(include|define).*(X11|x11|_IMPLEMENTATION)" LIMIT_COUNT 1)
    if(alone)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(zb_add_test name)
  cmake_parse_arguments(A "CONCURRENCY" "RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(ZB_SANITIZE STREQUAL "thread" AND NOT A_CONCURRENCY)
    return()
  endif()
  if(ZB_SANITIZE STREQUAL "thread")
    # The TSan build runs only the *Concurrency* tests: of the suite's test files (*_test.cpp) it
    # compiles those that name such a test, and every other source (fixtures, helpers) as it is.
    set(kept)
    set(tests_kept FALSE)
    foreach(source ${A_SOURCES})
      if(source MATCHES "_test\\.cpp$")
        get_filename_component(path ${source} ABSOLUTE)
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
        file(STRINGS ${path} concurrency REGEX "Concurrency" LIMIT_COUNT 1)
        if(NOT concurrency)
          continue()
        endif()
        set(tests_kept TRUE)
      endif()
      list(APPEND kept ${source})
    endforeach()
    if(NOT tests_kept)
      return()
    endif()
    set(A_SOURCES ${kept})
  endif()
  if(NOT A_SOURCES)
    return()
  endif()
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  # Tests derive from library classes, which carry no type information: build them alike.
  target_compile_options(${name} PRIVATE ${ZB_WARNINGS} -fno-rtti)
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  zb_use_gtest_pch(${name})
  zb_batch_test_sources(${name} ${A_SOURCES})
  # One label per suite (its subsystem): test discovery does not carry label lists through.
  # The sanitizer builds contain only unit suites, so they need no label of their own.
  set(label unit)
  if(A_LABELS)
    list(GET A_LABELS 0 label)
  endif()
  set(properties LABELS ${label})
  if(A_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK ${A_RESOURCE_LOCK})
  endif()
  if(ZB_SANITIZE STREQUAL "thread")
    gtest_discover_tests(${name} TEST_FILTER "*Concurrency*" PROPERTIES ${properties}
                         DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  else()
    gtest_discover_tests(${name} PROPERTIES ${properties} DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
  endif()
  add_dependencies(zb_unit ${name})
  if(A_CONCURRENCY)
    add_dependencies(zb_concurrency ${name})
  endif()
endfunction()

# An editor mode of one of our own Windows test hosts (tests/windows): the host program run in the
# current binary directory, where it keeps its screenshot, with the X display to itself (label
# wingui, which a run without an X server leaves out).
function(zb_add_editor_host_test name)
  add_test(NAME ${name} COMMAND ${ARGN} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS wingui RESOURCE_LOCK x_display TIMEOUT 120)
endfunction()

function(zb_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ZB_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

function(zb_add_tool name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${ZB_WARNINGS})
  if(A_DEPS)
    target_link_libraries(${name} PRIVATE ${A_DEPS})
  endif()
endfunction()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
include(GoogleTest)

# Debian ships GoogleTest as source too: the Windows build compiles it with the cross compiler.
if(CMAKE_CROSSCOMPILING AND WIN32 AND ZB_BUILD_TESTS AND NOT TARGET GTest::gtest)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
