# One static library per source folder ("area"). Sources are picked up by glob, so adding a file
# needs no edit here; dependencies between areas are declared once in src/CMakeLists.txt.
#   quarnet_area(<target> <folder relative to src/> DEPS <targets...>)
# An area may sit inside another area's folder (quarnet/app/jobs inside quarnet/app): its files
# then belong to it alone, so a nested area can depend on libraries that sit above its parent.
# Areas are declared first and created by quarnet_define_areas(), once every folder is known.
function(quarnet_area target folder)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUARNET_AREAS "${target}|${folder}")
  set_property(GLOBAL PROPERTY QUARNET_AREA_DEPS_${target} "${A_DEPS}")
endfunction()

# Files of `root`/`folder` (recursively) that do not lie in a nested area's folder.
function(quarnet_area_files out root folder pattern)
  get_property(areas GLOBAL PROPERTY QUARNET_AREAS)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/${folder}/${pattern})
  foreach(entry IN LISTS areas)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 1 other)
    string(FIND "${other}" "${folder}/" pos)
    if(pos EQUAL 0)
      list(FILTER files EXCLUDE REGEX "^${root}/${other}/")
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

function(quarnet_define_areas)
  get_property(areas GLOBAL PROPERTY QUARNET_AREAS)
  foreach(entry IN LISTS areas)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 folder)
    get_property(deps GLOBAL PROPERTY QUARNET_AREA_DEPS_${target})
    quarnet_area_files(srcs ${CMAKE_SOURCE_DIR}/src ${folder} "*.cpp")
    if(srcs)
      add_library(${target} STATIC ${srcs})
      target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${target} PUBLIC ${deps})
    else()
      add_library(${target} INTERFACE)
      target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${target} INTERFACE ${deps})
    endif()
  endforeach()
endfunction()

# One test executable per area: tests/<folder>/*.cpp -> <target>_tests (a nested area's tests
# live in its own folder and executable).
function(quarnet_area_tests)
  get_property(areas GLOBAL PROPERTY QUARNET_AREAS)
  foreach(entry IN LISTS areas)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 folder)
    quarnet_area_files(tsrcs ${CMAKE_SOURCE_DIR}/tests ${folder} "*.cpp")
    if(tsrcs)
      add_executable(${target}_tests ${tsrcs})
      target_include_directories(${target}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src)
      target_link_libraries(${target}_tests PRIVATE ${target} quarnet_testsupport GTest::gtest GTest::gmock)
      # A home folder of the build's own: what a test leaves in the default places (the error log,
      # a bank opened without a path) never reaches the user's, nor theirs a test.
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-home)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
        PROPERTIES ENVIRONMENT "QUARNET_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
                   ENVIRONMENT_MODIFICATION "HOME=set:${CMAKE_BINARY_DIR}/test-home")
    endif()
  endforeach()
endfunction()
