# Shared build helpers for project targets.

# Release code is optimised at -O2, the level distributions ship, rather
# than CMake's default -O3: the benchmarks read the same at either, and -O3
# costs a good part more compile time for what ships.
foreach(lang C CXX)
  string(REPLACE "-O3" "-O2" CMAKE_${lang}_FLAGS_RELEASE "${CMAKE_${lang}_FLAGS_RELEASE}")
endforeach()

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
#
# Their files, and the files each folder adds to a library
# (tarnwick_folder_sources), are also compiled in batches: one translation
# unit includes TARNWICK_UNITY_BATCH of a program's or a folder's files,
# since most of a file's compile time goes to the same Qt, GoogleTest and
# library headers. The files of one batch share a translation unit, so
# file-local names (in anonymous namespaces, or static) must differ between
# the files of one program and between the files one folder adds to a
# library, and gtest's namespace is best named ::testing inside ours (a
# batch mate may bring tarnwick::testing or tarnwick::app::testing). Only
# the files of the program's own folder are batched; a file it borrows from
# elsewhere is compiled on its own. A batch names its files relative to the
# checkout (CMake's own unity builds write absolute paths), so a clone
# elsewhere still finds it in the compiler cache. TARNWICK_UNITY=OFF
# compiles the files one by one.
option(TARNWICK_UNITY "Compile test programs' and libraries' files in batches" ON)
set(TARNWICK_UNITY_BATCH 8 CACHE STRING "Files per translation unit of a program or folder")
function(tarnwick_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0>)
  if(TARNWICK_UNITY)
    tarnwick_batch_sources(${target})
  endif()
endfunction()

function(tarnwick_batch_sources target)
  get_target_property(sources ${target} SOURCES)
  set(files "")
  foreach(s IN LISTS sources)
    cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
      OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX CMAKE_CURRENT_SOURCE_DIR ${path} NORMALIZE own)
    if(s MATCHES "\\.cpp$" AND own)
      list(APPEND files ${path})
    endif()
  endforeach()
  tarnwick_batch_files(${target} ${files})
endfunction()

# tarnwick_batch_files(target file...): compiles the given files of the
# current folder, already among the target's sources, in batches of
# TARNWICK_UNITY_BATCH. Each folder writes its target's batches in its own
# build folder, so a library made of several folders batches each apart.
function(tarnwick_batch_files target)
  set(files ${ARGN})
  list(LENGTH files count)
  if(count LESS 2)
    return()
  endif()
  set(batches "")
  set(text "")
  set(n 0)
  foreach(path IN LISTS files)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${path})
    string(APPEND text "#include \"${rel}\"\n")
    set_source_files_properties(${path} TARGET_DIRECTORY ${target}
      PROPERTIES HEADER_FILE_ONLY ON)
    math(EXPR n "${n} + 1")
    math(EXPR left "${count} - ${n}")
    math(EXPR full "${n} % ${TARNWICK_UNITY_BATCH}")
    if(full EQUAL 0 OR left EQUAL 0)
      list(LENGTH batches index)
      set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${index}.cpp)
      file(CONFIGURE OUTPUT ${batch} CONTENT "${text}")
      list(APPEND batches ${batch})
      set(text "")
    endif()
  endforeach()
  # GCC takes a file of the batch for a header and reports a type of its own
  # that holds one of its file-local types (a coroutine's frame, say) as if a
  # header declared it; in a batch that is no fault.
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_AUTOGEN ON COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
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

# Every test's time limit is given in seconds at the normal build's pace
# and multiplied by TARNWICK_TEST_TIME_SCALE: the sanitizer variant of
# scripts/test, whose builds run several times slower, raises it.
set(TARNWICK_TEST_TIME_SCALE 1 CACHE STRING "Factor on every test's time limit")
function(tarnwick_time_limit out seconds)
  math(EXPR scaled "${seconds} * ${TARNWICK_TEST_TIME_SCALE}")
  set(${out} ${scaled} PARENT_SCOPE)
endfunction()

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
  tarnwick_time_limit(limit 120)
  gtest_discover_tests(${name}
    TEST_PREFIX "${rel}/"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "${TARNWICK_TEST_ENVIRONMENT}"
               ENVIRONMENT_MODIFICATION "LOCALAPPDATA=unset:" TIMEOUT ${limit} ${lock})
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
    if(TARNWICK_UNITY)
      tarnwick_batch_files(${target} ${srcs})
    endif()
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
