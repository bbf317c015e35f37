# The header-only Debian packages of the tools: CLI11 reads their command lines and
# nlohmann-json writes quorell-list's JSON. A native build takes them through their CMake
# packages. A cross build cannot: those point into the build machine's include folder,
# which also holds every Linux header, so there only the packages' own header folders
# are copied into the build tree and included from there.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
if(NOT CMAKE_CROSSCOMPILING)
  find_package(CLI11 2.1 CONFIG REQUIRED)
  find_package(nlohmann_json 3.10 CONFIG REQUIRED)
  return()
endif()

set(RL_HOST_INCLUDE_DIR /usr/include CACHE PATH
  "The build machine's include folder, where a cross build finds the header-only packages")
set(RL_STAGED_HEADERS ${CMAKE_BINARY_DIR}/header-packages)
# rl_stage_header_package(<target> <folder> <Debian package>)
function(rl_stage_header_package target folder package)
  if(NOT EXISTS ${RL_HOST_INCLUDE_DIR}/${folder})
    message(FATAL_ERROR "${RL_HOST_INCLUDE_DIR}/${folder} not found (Debian: ${package})")
  endif()
  file(COPY ${RL_HOST_INCLUDE_DIR}/${folder} DESTINATION ${RL_STAGED_HEADERS})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${RL_STAGED_HEADERS})
endfunction()
rl_stage_header_package(CLI11::CLI11 CLI libcli11-dev)
rl_stage_header_package(nlohmann_json::nlohmann_json nlohmann nlohmann-json3-dev)
