# ov_add_tests(<prefix> <libraries...>): one GoogleTest program per tests/*_test.cpp of the calling
# layer, so that a layer's test files build and run independently of each other.
function(ov_add_tests prefix)
  if(NOT OV_TESTS)
    return()
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  foreach(source ${test_sources})
    get_filename_component(name ${source} NAME_WE)
    set(target ${prefix}_${name})
    add_executable(${target} ${source})
    target_link_libraries(${target} PRIVATE ${ARGN} GTest::gtest_main GTest::gmock Threads::Threads)
    target_compile_definitions(${target} PRIVATE OV_BIN_DIR="${OV_BIN_DIR}"
                                                  OV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()
