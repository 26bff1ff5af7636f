# launcher_layer(NAME DEPS ...): one static library per folder, from every
# .cpp in it (an interface library while the folder has none yet).
function(launcher_layer name)
  cmake_parse_arguments(L "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(pattern IN LISTS L_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(launcher_${name} STATIC ${srcs})
    target_link_libraries(launcher_${name} PUBLIC ${L_DEPS})
  else()
    add_library(launcher_${name} INTERFACE)
    target_link_libraries(launcher_${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

# launcher_tests(LAYER DEPS ...): one GoogleTest executable per layer, from
# every .cpp in tests/LAYER; each test case becomes a CTest test.
include(GoogleTest)
function(launcher_tests layer)
  cmake_parse_arguments(T "" "TIMEOUT" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${layer}_tests ${srcs})
  target_link_libraries(${layer}_tests PRIVATE launcher_${layer} launcher_test_fixtures ${T_DEPS}
                        GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${layer}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS ${layer})
endfunction()

# The ids of the resources (res/resources.manifest) as constants, for the
# program, the renderer and the tests alike: #include "res/ResourceIds.h".
# Made when CMake configures; a changed manifest configures again.
include(${CMAKE_SOURCE_DIR}/res/manifest.cmake)
write_resource_ids(${CMAKE_SOURCE_DIR}/res/resources.manifest
                   ${CMAKE_BINARY_DIR}/generated/res/ResourceIds.h)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/res/resources.manifest ${CMAKE_SOURCE_DIR}/res/manifest.cmake)
include_directories(${CMAKE_BINARY_DIR}/generated)
