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

# ov_test_program(<target> <depends> <labels...>): what every test program gets: where the programs
# it starts are, the targets built before it, and per label the target tests_<label> that builds
# that label's programs alone (scripts/test builds tests_tsan in the ThreadSanitizer tree and runs
# ctest -L tsan there).
function(ov_test_program target depends)
  target_compile_definitions(${target} PRIVATE OV_BIN_DIR="${OV_BIN_DIR}"
                                                OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(depends)
    add_dependencies(${target} ${depends})
  endif()
  foreach(label ${ARGN})
    if(NOT TARGET tests_${label})
      add_custom_target(tests_${label})
    endif()
    add_dependencies(tests_${label} ${target})
  endforeach()
endfunction()

# ov_add_tests(<prefix> LIBRARIES <libraries...> TESTS <names...> [DEPENDS <targets...>]
# [LABELS <label>]): one GoogleTest program per tests/<name>.cpp of the calling layer, so that a
# layer's test files build and run independently. Each program is named <prefix>_<name>; its tests
# carry the labels (tsan: ThreadSanitizer runs them too).
function(ov_add_tests prefix)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;TESTS;DEPENDS;LABELS")
  set(labels "")
  if(arg_LABELS)
    set(labels LABELS ${arg_LABELS})
  endif()
  foreach(name ${arg_TESTS})
    set(target ${prefix}_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main GTest::gmock
                                            Threads::Threads)
    ov_test_program(${target} "${arg_DEPENDS}" ${arg_LABELS})
    gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120 ${labels})
  endforeach()
endfunction()

# ov_add_widget_test(<target> SOURCES <files...> LIBRARIES <libraries...> [DEPENDS <targets...>]
# [TIMEOUT <seconds>] [RUN_SERIAL] [LABELS <label>]): a GoogleTest program of Qt widgets. Its
# main() (tests/support/widget_test_main.cpp) creates the QApplication on the offscreen platform.
function(ov_add_widget_test target)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "RUN_SERIAL" "TIMEOUT" "SOURCES;LIBRARIES;DEPENDS;LABELS")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/support/widget_test_main.cpp ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} ov_test_support Qt6::Test GTest::gtest
                                          Threads::Threads)
  ov_test_program(${target} "${arg_DEPENDS}" ${arg_LABELS})
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(arg_LABELS)
    list(APPEND properties LABELS ${arg_LABELS})
  endif()
  if(arg_RUN_SERIAL)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0")
endfunction()

# ov_add_fuzzer(<name> <source> <libraries...>): the libFuzzer program <name> from <source> of the
# calling folder. The root gives every library the coverage instrumentation; only these programs
# link libFuzzer's main.
function(ov_add_fuzzer name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
