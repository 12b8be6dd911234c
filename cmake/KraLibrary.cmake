# Helpers shared by every library and test folder: one shared library per
# deliverable with its public headers, install rules and a pkg-config file.

# kra_add_library(<name> DIRS <source dirs...> [LINKS <libs...>] [PKG_REQUIRES <text>])
# Builds lib<name>.so from every .cpp of the given folders (relative to the
# project root) and installs the folders' headers under include/kra/<dir>/.
function(kra_add_library name)
  cmake_parse_arguments(ARG "" "PKG_REQUIRES" "DIRS;LINKS;PKG_LIBS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
    file(GLOB dir_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    install(FILES ${dir_headers}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kra/${dir})
  endforeach()
  add_library(${name} SHARED ${sources})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kra>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # The .pc file finds the prefix from its own place, so the tree can move.
  file(RELATIVE_PATH PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  set(PC_NAME lib${name})
  set(PC_REQUIRES "${ARG_PKG_REQUIRES}")
  set(PC_LIBS "-l${name}")
  foreach(extra ${ARG_PKG_LIBS})
    string(APPEND PC_LIBS " ${extra}")
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kra_add_test(<name> DIRS <test dirs...> LINKS <libs...>)
# One GoogleTest executable per library; every test case runs in a process of
# its own through CTest, so process-wide state never leaks between cases.
function(kra_add_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} kratestsupport
                        GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
