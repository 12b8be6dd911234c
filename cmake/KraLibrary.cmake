# Helpers shared by every library and test folder. Each library is compiled
# once, as an OBJECT library, which feeds both the installed shared library
# (hidden visibility: only what is marked KRA_EXPORT is exported) and a static
# twin that tests and fuzz targets link whole, so they still reach internals.

# Prefix of an installed .pc file, relative to the file's own folder, so the
# installed tree can move.
file(RELATIVE_PATH KRA_PC_TO_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)

# Every test program and fuzz replay links the libraries' static twins whole,
# with their line tables: lld (Debian's lld, scripts/packages.sh) does that in
# a quarter to a half of the default linker's CPU time. Where the toolchain
# has no lld the default linker stays.
option(KRA_LLD "Link with lld when the compiler can" ON)
if(KRA_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld KRA_HAVE_LLD)
  if(KRA_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# The project's static libraries (the twins, the test helpers) are never
# installed, only linked in this build tree: thin archives name their objects
# instead of copying them, so a sanitized build does not write the libraries'
# objects a second time (some 70 MB for libkralib alone).
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

# The libraries' own sources are compiled a few files of one folder at a
# time as well: most of a small source's compile time goes to the headers
# and to the inline and template code every file instantiates and optimises
# again. A file whose file-local names (anonymous namespace, static) or
# macros would meet another file's in a batch is compiled alone instead:
# KRA_UNITY_LIB_ALONE lists them, relative to the project root (found by
# comparing the local symbols of the files' objects); so is every file with
# a file-scope using-directive.
option(KRA_UNITY_LIBS "Compile the libraries' files in batches" ON)
set(KRA_UNITY_LIB_ALONE
  # Macros that must not reach the files after them.
  common/internal/ChildLauncher.cpp
  common/internal/Clock.cpp
  lib/internal/PlatformPaths.cpp
  runtime/clientconn/KRAStreamExecSpecial.cpp
  sys/internal/ConfinedPaths.cpp
  sys/internal/KernelCalls.cpp
  sys/node/internal/LogBlockReader.cpp
  sys/services/SEMLinux.cpp
  msg/internal/ElementNameIndex.cpp
  lib/vemodel/KRAOffsetArrayInstances.cpp
  # File-local names that another file of the folder also defines.
  lib/clients-content/KRATEMAgent.cpp
  lib/clients-content/KRATemplateConfigInfo.cpp
  lib/clients-content/KRAUGMAgent.cpp
  lib/clients-content/KRAUGMAnswers.cpp
  lib/clients-ve/internal/VEConfigHooks.cpp
  lib/clients-ve/internal/VEInfoHooks.cpp
  lib/request/KRAHWNodeManagementAgent.cpp
  msg/KRAMessage.cpp
  msg/KRASoapEnvelope.cpp
  sys/node/KRAHWMSystemSettings.cpp
  sys/node/KRASystemSys.cpp
  sys/node/KRM.cpp
  sys/services/FWM.cpp
  sys/services/HTTPCLinux.cpp
  sys/content/KRAPackageManagerSystem.cpp
  sys/internal/ToolRuns.cpp
  lib/vemodel/KRADirectVEConfigPacker.cpp
  sys/ve/VECtl.cpp
  sys/ve/VESample.cpp
  )

# kra_add_objects(<name> SOURCES <files...> [LINKS <external libs...>])
# The OBJECT library <name>_objects. LINKS are outside libraries (libxml2,
# threads) whose headers the sources need; the project's own libraries are
# never linked here, so a static twin never drags in a shared one.
function(kra_add_objects name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objects PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kra>)
  target_link_libraries(${name}_objects PUBLIC ${ARG_LINKS})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(KRA_BUILD_FUZZ)
    target_compile_options(${name}_objects PRIVATE ${KRA_FUZZ_FLAGS})
  endif()
  # A sanitizer build's reports need file and line, not a debugger's view of
  # every variable: line tables alone compile the libraries a fifth faster.
  if(KRA_SANITIZE OR KRA_TSAN)
    target_compile_options(${name}_objects PRIVATE -g1)
  endif()
  if(KRA_UNITY_LIBS)
    foreach(src ${ARG_SOURCES})
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${src})
      # A file-scope using-directive would reach the later files of a
      # batch and change what their names find.
      file(STRINGS ${src} using REGEX "^using namespace")
      if(path IN_LIST KRA_UNITY_LIB_ALONE OR using)
        set_property(SOURCE ${src} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    kra_unity_by_folder(${name}_objects "" ${PROJECT_SOURCE_DIR} ${ARG_SOURCES})
  endif()
endfunction()

# kra_write_pc(<name> REQUIRES <text> LIBS <flags...>)
# Writes and installs lib<name>.pc.
function(kra_write_pc name)
  cmake_parse_arguments(ARG "" "REQUIRES" "LIBS" ${ARGN})
  set(PC_TO_PREFIX "${KRA_PC_TO_PREFIX}")
  set(PC_NAME lib${name})
  set(PC_REQUIRES "${ARG_REQUIRES}")
  list(JOIN ARG_LIBS " " PC_LIBS)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lib${name}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# kra_link_shared_and_static(<name> OBJECTS <object libs...> KRA <own libs...> OTHER <libs...>)
# Builds lib<name>.so and its static twin <name>_static from the object
# libraries, and records which of the project's libraries the twin stands on.
function(kra_link_shared_and_static name)
  cmake_parse_arguments(ARG "" "" "OBJECTS;KRA;OTHER" ${ARGN})
  set(objects)
  foreach(lib ${ARG_OBJECTS})
    list(APPEND objects $<TARGET_OBJECTS:${lib}_objects>)
  endforeach()
  add_library(${name} SHARED ${objects})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kra>)
  target_link_libraries(${name} PUBLIC ${ARG_KRA} ${ARG_OTHER})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # The twin carries only outside libraries; kra_static_links lists the
  # project's twins it needs, lowest first, for whoever links it.
  add_library(${name}_static STATIC EXCLUDE_FROM_ALL ${objects})
  target_include_directories(${name}_static PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_static PUBLIC ${ARG_OTHER})
  set(order)
  foreach(lib ${ARG_KRA})
    get_property(below GLOBAL PROPERTY KRA_ORDER_${lib})
    list(APPEND order ${below})
  endforeach()
  list(APPEND order ${name})
  list(REMOVE_DUPLICATES order)
  set_property(GLOBAL PROPERTY KRA_ORDER_${name} ${order})
endfunction()

# kra_static_links(<out var> <libs...>)
# The static twins of the libraries and of everything they link, lowest
# first, each linked whole: static constructors then run in the same order as
# when the shared libraries load (the dictionary and the default message form
# before the forms registered over them), and no registering object is left out.
function(kra_static_links out)
  set(order)
  foreach(lib ${ARGN})
    get_property(libs GLOBAL PROPERTY KRA_ORDER_${lib})
    if(libs)
      list(APPEND order ${libs})
    else()
      list(APPEND order ${lib})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES order)
  set(result)
  foreach(lib ${order})
    if(TARGET ${lib}_static)
      list(APPEND result "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}_static>")
    else()
      list(APPEND result ${lib})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# kra_add_library(<name> DIRS <source dirs...> [LINKS <libs...>]
#                 [PKG_REQUIRES <text>] [PKG_LIBS <flags...>])
# Builds lib<name>.so and <name>_static from every .cpp of the given folders
# and of their internal/ subfolders (relative to the project root). Only the
# folders' own headers are installed, under include/kra/<dir>/; internal/ is
# the library's back room and is never installed.
function(kra_add_library name)
  cmake_parse_arguments(ARG "" "PKG_REQUIRES" "DIRS;LINKS;PKG_LIBS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.cpp
         ${PROJECT_SOURCE_DIR}/${dir}/internal/*.cpp)
    list(APPEND sources ${dir_sources})
    file(GLOB dir_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/*.h)
    if(dir_headers)
      install(FILES ${dir_headers}
              DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kra/${dir})
    endif()
  endforeach()
  set(own)
  set(other)
  foreach(lib ${ARG_LINKS})
    if(lib MATCHES "^kra")
      list(APPEND own ${lib})
    else()
      list(APPEND other ${lib})
    endif()
  endforeach()
  kra_add_objects(${name} SOURCES ${sources} LINKS ${other})
  kra_link_shared_and_static(${name} OBJECTS ${name} KRA ${own} OTHER ${other})
  kra_write_pc(${name} REQUIRES "${ARG_PKG_REQUIRES}" LIBS -l${name} ${ARG_PKG_LIBS})
endfunction()

# kra_fast_start(<executable>)
# Links a program that CTest starts hundreds of times as a fixed-address
# executable. Started as a position-independent one, a sanitized test
# program spends most of a short case in the dynamic loader, relocating
# millions of pointers (every sanitizer global and source location).
function(kra_fast_start name)
  target_link_options(${name} PRIVATE -no-pie)
endfunction()

# Test programs are compiled a few files at a time: each test file spends
# about half of its compile time on GoogleTest and the project headers it
# includes, paid once per batch instead of once per file. Batches never cross
# a folder, so file-local names need only be unique within a folder. Only the
# folders (under tests/) of KRA_UNITY_TEST_DIRS are batched; the others hold
# the small programs and plug-ins the tests start, and tests/support. A
# file-scope using-directive reaches the later files of its batch, so a
# file-local name must not clash with what such a directive brings in either.
option(KRA_UNITY_TESTS "Compile the test programs' files in batches" ON)
set(KRA_UNITY_BATCH 8 CACHE STRING "Test files per batch of a unity build")
set(KRA_UNITY_TEST_DIRS common common/alloc msg xml connection lib lib/request lib/vemodel
    lib/haul lib/clients-ve lib/clients-content lib/clients-monitor lib/clients-backup
    lib/clients-services lib/xmlform sys/internal sys/platform sys/node sys/ve sys/users
    sys/content sys/services sys/backup
    sys/registration sys/support runtime/core runtime/functional runtime/clientconn runtime/agent
    runtime/director runtime/support opcommon opcommon/support e2e)

# kra_unity_by_folder(<target> <tag prefix> <root> <sources...>)
# Puts the sources, in their order, in batches of KRA_UNITY_BATCH files of
# one folder (relative to <root>); a source marked
# SKIP_UNITY_BUILD_INCLUSION beforehand stays on its own.
function(kra_unity_by_folder target prefix root)
  foreach(src ${ARGN})
    get_property(alone SOURCE ${src} PROPERTY SKIP_UNITY_BUILD_INCLUSION)
    if(alone)
      continue()
    endif()
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${root} ${dir})
    string(MAKE_C_IDENTIFIER "${prefix}${folder}" tag)
    if(NOT DEFINED count_${tag})
      set(count_${tag} 0)
    endif()
    math(EXPR batch "${count_${tag}} / ${KRA_UNITY_BATCH}")
    set_property(SOURCE ${src} PROPERTY UNITY_GROUP ${target}_${tag}_${batch})
    math(EXPR count_${tag} "${count_${tag}} + 1")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# kra_unity_batches(<target> <sources...>)
# The test files of the folders of KRA_UNITY_TEST_DIRS in batches of a
# folder's files; the files of other folders are compiled one by one.
function(kra_unity_batches target)
  foreach(src ${ARGN})
    get_filename_component(dir ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${dir})
    if(NOT folder IN_LIST KRA_UNITY_TEST_DIRS)
      set_property(SOURCE ${src} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
  kra_unity_by_folder(${target} "" ${PROJECT_SOURCE_DIR}/tests ${ARGN})
  # A batch includes the test files, so gcc takes their fixtures in
  # anonymous namespaces for types of a header shared between files.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
endfunction()

# kra_add_test(<name> DIRS <test dirs...> LINKS <libs...>)
# One GoogleTest executable per library, linked with the libraries' static
# twins; every test case runs in a process of its own through CTest, so
# process-wide state never leaks between cases. A case whose name ends in
# "Child" is a helper that another case runs in a child process: not listed.
function(kra_add_test name)
  cmake_parse_arguments(ARG "" "" "DIRS;LINKS" ${ARGN})
  set(sources)
  foreach(dir ${ARG_DIRS})
    file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
    list(APPEND sources ${dir_sources})
  endforeach()
  kra_static_links(libs ${ARG_LINKS})
  add_executable(${name} ${sources})
  if(KRA_UNITY_TESTS)
    list(SORT sources)
    kra_unity_batches(${name} ${sources})
  endif()
  # The test code itself is compiled without optimisation (the libraries it
  # checks keep theirs): under the sanitizers that compiles four times faster.
  # Its debug information is line tables only, which sanitizer reports and
  # backtraces need; the full form made up some 40% of its compile time.
  target_compile_options(${name} PRIVATE -O0 -g1)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${libs} kratestsupport kraforkgate
                        GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  kra_fast_start(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_FILTER "-*Child.*"
                       PROPERTIES TIMEOUT 300)
  # The whole executable once more in one process, in shuffled order: no
  # case may depend on another having run before it.
  add_test(NAME ${name}.WholeShuffled
           COMMAND ${name} --gtest_shuffle --gtest_filter=-*Child.*)
  # The longest entry of its program: started first (CTest runs the costly
  # entries first), it runs beside the single cases instead of after them.
  set_tests_properties(${name}.WholeShuffled PROPERTIES TIMEOUT 600 COST 1000)
endfunction()

# kra_add_header_checks(<library folders...>)
# One CTest case per folder of public headers under the given library
# folders (internal/ is never installed): install.HeadersAlone.<folder>
# compiles each installed header of the folder on its own. One case per
# folder lets CTest run them side by side; they share one installed tree
# (the fixture install.HeadersPrefix), whose folder KRA_HEADERS_PREFIX
# names to the caller. clang++ parses a lone header in some
# 15% less CPU time than g++ and reaches the same verdict, both reading
# the same standard library; g++ where clang++ is missing.
function(kra_add_header_checks)
  set(folders)
  foreach(top ${ARGN})
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
         ${PROJECT_SOURCE_DIR}/${top}/*.h)
    foreach(header ${headers})
      get_filename_component(folder ${header} DIRECTORY)
      if(NOT folder MATCHES "(^|/)internal(/|$)")
        list(APPEND folders ${folder})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  find_program(KRA_HEADER_CXX NAMES clang++ g++ DOC "Compiler of the lone-header checks")
  set(prefix ${PROJECT_BINARY_DIR}/headers-prefix)
  add_test(NAME install.HeadersPrefix
           COMMAND ${PROJECT_SOURCE_DIR}/tests/install/install-once.sh
                   ${PROJECT_BINARY_DIR} ${prefix})
  set_tests_properties(install.HeadersPrefix PROPERTIES FIXTURES_SETUP kra_headers_prefix)
  set(KRA_HEADERS_PREFIX ${prefix} PARENT_SCOPE)
  foreach(folder ${folders})
    add_test(NAME install.HeadersAlone.${folder}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check-headers.sh
                     ${prefix} ${folder} ${KRA_HEADER_CXX})
    set_tests_properties(install.HeadersAlone.${folder} PROPERTIES
                         FIXTURES_REQUIRED kra_headers_prefix)
  endforeach()
endfunction()
