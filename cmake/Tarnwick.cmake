# Shared build helpers for project targets.

# Project code builds with warnings as errors; Qt and other imported
# libraries come in as system headers and stay out of it. The sanitizer build
# (another compiler, looking for faults at run time) turns the errors off.
#
# GCC 12's optimiser reports -Wrestrict for a literal prepended to a
# temporary string ("x" + std::to_string(n), u"x" + text) inside libstdc++'s
# own operator+, a false positive that any new line of that everyday shape
# trips; the warning is off for GCC 12's optimised builds only.
option(TARNWICK_WERROR "Treat compiler warnings in project code as errors" ON)
function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION MATCHES "^12\\.")
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
  endif()
endfunction()

# tarnwick_library(name [STATIC|SHARED] SOURCES ... LIBS ...)
function(tarnwick_library name)
  cmake_parse_arguments(T "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(T_SHARED)
    add_library(${name} SHARED ${T_SOURCES})
  else()
    add_library(${name} STATIC ${T_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC ${T_LIBS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  tarnwick_warnings(${name})
endfunction()

# Tests never touch the real user's files or desktop: every test process
# starts with its home, XDG folders and program-data folder inside the build
# tree (fixtures such as TempHome narrow this further per test).
set(TARNWICK_TEST_HOME ${CMAKE_BINARY_DIR}/test-home)
foreach(d home data config cache state runtime programdata)
  file(MAKE_DIRECTORY ${TARNWICK_TEST_HOME}/${d})
endforeach()
file(CHMOD ${TARNWICK_TEST_HOME}/runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(TARNWICK_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "HOME=${TARNWICK_TEST_HOME}/home"
  "XDG_DATA_HOME=${TARNWICK_TEST_HOME}/data"
  "XDG_CONFIG_HOME=${TARNWICK_TEST_HOME}/config"
  "XDG_CACHE_HOME=${TARNWICK_TEST_HOME}/cache"
  "XDG_STATE_HOME=${TARNWICK_TEST_HOME}/state"
  "XDG_RUNTIME_DIR=${TARNWICK_TEST_HOME}/runtime"
  "TARNWICK_PROGRAMDATA=${TARNWICK_TEST_HOME}/programdata"
  "GSETTINGS_BACKEND=memory")

# tarnwick_test(name SOURCES ... LIBS ... [LOCK resource])
# Registers a GoogleTest executable whose tests are prefixed with the
# folder path, so `ctest -R '^bridge/'` runs one folder's tests. Tests of
# programs naming the same LOCK never run at the same time (for fixed
# resources such as the runner's built-in ports).
function(tarnwick_test name)
  cmake_parse_arguments(T "" "LOCK" "SOURCES;LIBS" ${ARGN})
  set(lock "")
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarnwick_test_main GTest::gmock GTest::gtest)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  tarnwick_warnings(${name})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  gtest_discover_tests(${name}
    TEST_PREFIX "${rel}/"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${TARNWICK_TEST_ENVIRONMENT}"
               ENVIRONMENT_MODIFICATION "LOCALAPPDATA=unset:" TIMEOUT 120 ${lock})
endfunction()

# tarnwick_folder_sources(target [EXCLUDE file...] [TEST name] [TEST_LIBS lib...])
# Adds every non-test .cpp of the current folder to `target`, and builds the
# folder's *_test.cpp files into one test executable when there are any.
# Globbing keeps folder CMakeLists files stable while code is added.
function(tarnwick_folder_sources target)
  cmake_parse_arguments(T "" "TEST" "EXCLUDE;TEST_LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(srcs "")
  set(tests "")
  foreach(f IN LISTS all)
    get_filename_component(n ${f} NAME)
    if(n IN_LIST T_EXCLUDE)
      continue()
    endif()
    if(n MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND srcs ${f})
    endif()
  endforeach()
  if(srcs)
    target_sources(${target} PRIVATE ${srcs})
  endif()
  if(tests AND T_TEST)
    tarnwick_test(${T_TEST} SOURCES ${tests} LIBS ${target} ${T_TEST_LIBS})
  endif()
endfunction()

# Adds the listed subfolders that already have a CMakeLists.txt.
macro(tarnwick_subdirs)
  foreach(d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endmacro()

# Precompiled headers for the optimised builds (the test command's, the
# benchmarks' and the run script's): each project target of several
# translation units gets one of the heavy common headers it can already
# reach through what it links (Qt, QCoro, nlohmann's JSON, GoogleTest), so
# they are parsed once per target instead of once per file. Debug builds,
# rebuilt a file at a time from the compiler cache, go without them, and so
# keep finding a missing include. The compiler cache needs to know the
# precompiled header's time stamps may differ between builds.
option(TARNWICK_PCH "Precompile the heavy common headers in optimised builds" ON)

# The targets `target` links, directly or through what those pass on.
function(_tarnwick_linked_targets target out)
  set(seen ${${out}})
  get_target_property(type ${target} TYPE)
  set(props INTERFACE_LINK_LIBRARIES)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    list(APPEND props LINK_LIBRARIES)
  endif()
  foreach(prop IN LISTS props)
    get_target_property(libs ${target} ${prop})
    if(NOT libs)
      continue()
    endif()
    foreach(lib IN LISTS libs)
      # $<LINK_ONLY:x> and other wrappers name no headers worth precompiling.
      if(lib MATCHES "^\\$<" OR NOT TARGET ${lib} OR lib IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${lib})
      get_target_property(alias ${lib} ALIASED_TARGET)
      if(alias AND NOT alias IN_LIST seen)
        list(APPEND seen ${alias})
        set(lib ${alias})
      endif()
      _tarnwick_linked_targets(${lib} seen)
    endforeach()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(_tarnwick_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tarnwick_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once all targets exist.
function(tarnwick_precompile_headers)
  if(NOT TARNWICK_PCH OR CMAKE_CONFIGURATION_TYPES OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(launcher "")
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  _tarnwick_targets_of(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    # One file gains nothing from a header compiled for it alone.
    if(count LESS 3)
      continue()
    endif()
    set(linked "")
    _tarnwick_linked_targets(${target} linked)
    set(headers "")
    # GIO's headers use Qt's keyword "signals" as a name: a target that
    # includes them gets no Qt header it did not ask for.
    if(PkgConfig::GIO IN_LIST linked)
    elseif(Qt6::Widgets IN_LIST linked)
      list(APPEND headers <QObject> <QString> <QWidget>)
    elseif(Qt6::Core IN_LIST linked)
      list(APPEND headers <QObject> <QString>)
    endif()
    if(QCoro6::Core IN_LIST linked)
      list(APPEND headers <QCoro/QCoroTask>)
    endif()
    if(nlohmann_json::nlohmann_json IN_LIST linked)
      list(APPEND headers <nlohmann/json.hpp>)
    endif()
    if(GTest::gtest IN_LIST linked)
      list(APPEND headers <gtest/gtest.h>)
    endif()
    if(GTest::gmock IN_LIST linked)
      list(APPEND headers <gmock/gmock.h>)
    endif()
    # The standard library alone costs little to parse, and a header
    # compiled ahead changes what GCC 12's optimiser warns about in it
    # (-Warray-bounds inside std::string).
    if(NOT headers)
      continue()
    endif()
    target_precompile_headers(${target} PRIVATE <functional> <memory> <optional> <string> <vector>
      ${headers})
    if(launcher)
      set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${launcher})
    endif()
  endforeach()
endfunction()
