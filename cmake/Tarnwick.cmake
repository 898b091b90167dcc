# Shared build helpers for project targets.

# Project code builds with warnings as errors; Qt and other imported
# libraries come in as system headers and stay out of it. The sanitizer build
# (another compiler, looking for faults at run time) turns the errors off.
#
# GCC 12's optimiser reports -Wrestrict for a literal prepended to a
# temporary string ("x" + std::to_string(n), u"x" + text) inside libstdc++'s
# own operator+, and -Warray-bounds / -Wstringop-overflow for std::string's
# own copies once it inlines them deeply enough: false positives that come
# and go with inlining decisions, in files that compiled cleanly before.
# The three are off for GCC 12's optimised builds only; Debug keeps them.
option(TARNWICK_WERROR "Treat compiler warnings in project code as errors" ON)
function(tarnwick_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${TARNWICK_WERROR}>:-Werror>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION MATCHES "^12\\.")
    target_compile_options(${target} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-Wno-restrict;-Wno-array-bounds;-Wno-stringop-overflow>")
  endif()
endfunction()

# Test programs, and what only they use, are compiled without optimisation
# in the optimised builds too. The test command builds one optimised tree:
# the libraries, the runner, the module, the stand-ins and the benchmarks
# as users and the benchmarks get them, which the tests link against and
# run in, so no file is compiled twice; the tests' own files (most of the
# tree's compile time, and none of what ships) skip the optimiser. A
# target's own options come after the build type's, so -O0 wins.
function(tarnwick_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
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
  tarnwick_test_code(${name})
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
