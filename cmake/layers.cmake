# How a layer is declared, so that the build keeps the arrows of the architecture pointing down.
#
# Headers are included by their path from the repository root ("tester/link/link_channel.h"), but
# no target sees the whole tree: each layer publishes an include root of its own that holds only
# its folder, and a target sees exactly the roots of the layers it links. An upward include (the
# protocol layer reaching for the configuration layer, a library reaching for a window) does not
# compile.

# ov_publish_headers(<target> <folder>): <folder> (relative to the repository root) becomes visible
# under its own path to <target> and to everything that links <target>.
function(ov_publish_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# ov_add_tests(<prefix> LIBRARIES <libraries...> TESTS <names...>): one GoogleTest program per
# tests/<name>.cpp of the calling layer, so that a layer's test files build and run independently.
# Each program is named <prefix>_<name>.
function(ov_add_tests prefix)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;TESTS;DEPENDS")
  foreach(name ${arg_TESTS})
    set(target ${prefix}_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main GTest::gmock
                                            Threads::Threads)
    target_compile_definitions(${target} PRIVATE OV_BIN_DIR="${OV_BIN_DIR}"
                                                  OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(arg_DEPENDS)
      add_dependencies(${target} ${arg_DEPENDS})
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
