# One place that decides language level, warnings, visibility and sanitizers.

add_library(rl_options INTERFACE)
add_library(rl::options ALIAS rl_options)
install(TARGETS rl_options EXPORT RecorderLinkTargets)
target_compile_features(rl_options INTERFACE cxx_std_20)
target_compile_options(rl_options INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
    -Wimplicit-fallthrough>)

if(RL_SANITIZE STREQUAL "address")
  target_compile_options(rl_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined)
  target_link_options(rl_options INTERFACE -fsanitize=address,undefined)
elseif(RL_SANITIZE STREQUAL "thread")
  target_compile_options(rl_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(rl_options INTERFACE -fsanitize=thread)
elseif(NOT RL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "RL_SANITIZE must be empty, address or thread")
endif()

if(RL_BUILD_FUZZ)
  # Everything is built with coverage for libFuzzer; each fuzz target links the runtime.
  target_compile_options(rl_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-omit-frame-pointer)
  target_link_options(rl_options INTERFACE -fsanitize=address,undefined)
endif()

# rl_configure_target(<target>): standard, warnings and hidden visibility for one target.
function(rl_configure_target target)
  target_link_libraries(${target} PRIVATE rl::options)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
endfunction()

# rl_install_library(<target> [HEADERS_FROM <folder> HEADERS_TO <folder>]): installs a
# library into lib/ as part of the exported package RecorderLink (RecorderLink::<name>,
# the name without its rl_ prefix), and its headers below include/.
function(rl_install_library target)
  cmake_parse_arguments(ARG "" "HEADERS_FROM;HEADERS_TO" "" ${ARGN})
  string(REGEX REPLACE "^rl_" "" exported ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${exported})
  install(TARGETS ${target} EXPORT RecorderLinkTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(ARG_HEADERS_FROM)
    install(DIRECTORY ${ARG_HEADERS_FROM}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${ARG_HEADERS_TO}
      FILES_MATCHING PATTERN "*.h")
  endif()
endfunction()

# rl_add_test_binary(<name> SOURCES ... LIBRARIES ... [WINDOWS_LEAVES_OUT <filter>... BECAUSE <why>...]):
# one GoogleTest binary per module. On Windows the tests that match a GoogleTest filter
# (suites or tests, ':'-separated) are not run, each filter for the reason in the same
# place of the BECAUSE list.
function(rl_add_test_binary name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;WINDOWS_LEAVES_OUT;BECAUSE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  rl_configure_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main Threads::Threads)
  include(GoogleTest)
  # Each test carries its binary's name as a label, so presets can leave a binary out.
  # A cross build lists its tests through the emulator when ctest runs (the emulator's
  # display and prefix exist only then), and the first start of a program there is slow.
  set(filter "")
  if(WIN32 AND ARG_WINDOWS_LEAVES_OUT)
    list(LENGTH ARG_WINDOWS_LEAVES_OUT filters)
    list(LENGTH ARG_BECAUSE reasons)
    if(filters EQUAL 1 AND reasons GREATER 0)
      # One filter: its reason may hold semicolons of its own.
      string(REPLACE ";" "\\;" reason_text "${ARG_BECAUSE}")
      set(ARG_BECAUSE "${reason_text}")
      set(reasons 1)
    endif()
    if(NOT filters EQUAL reasons)
      message(FATAL_ERROR "${name}: each WINDOWS_LEAVES_OUT filter needs its BECAUSE")
    endif()
    math(EXPR last "${filters} - 1")
    foreach(index RANGE ${last})
      list(GET ARG_WINDOWS_LEAVES_OUT ${index} left_out)
      list(GET ARG_BECAUSE ${index} reason)
      message(STATUS "${name}: on Windows without ${left_out}: ${reason}")
    endforeach()
    list(JOIN ARG_WINDOWS_LEAVES_OUT ":" joined)
    set(filter TEST_FILTER "-${joined}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 ${filter}
      PROPERTIES TIMEOUT 600 LABELS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter} PROPERTIES TIMEOUT 300 LABELS ${name}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# rl_add_fuzzer(<name> SOURCES ... LIBRARIES ...): a libFuzzer target named fuzz_<name>.
function(rl_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  rl_configure_target(fuzz_${name})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBRARIES})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Adds every child folder that has a CMakeLists.txt, so modules can be added without
# touching the folder's own list.
function(rl_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# rl_install_tool(<target> <what it does, for the man page's NAME line>): installs a program under bin/ the way a Linux package lays it
# out: it finds the project's shared libraries in ../lib through its run path, and a man
# page made from its --help goes to share/man/man1. The page needs help2man and a program
# that runs here, so a cross build and a machine without help2man install no page.
find_program(RL_HELP2MAN help2man)
set(RL_MAN_PAGES OFF)
if(RL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(RL_MAN_PAGES ON)
endif()
function(rl_install_tool target summary)
  if(NOT WIN32)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT RL_MAN_PAGES)
    return()
  endif()
  set(page ${CMAKE_CURRENT_BINARY_DIR}/${target}.1)
  # --help of a Qt program must not need a display while the build runs.
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
      ${RL_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
      "--name=${summary}" --output=${page} $<TARGET_FILE:${target}>
    DEPENDS ${target} VERBATIM)
  add_custom_target(${target}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
