# How everything is compiled, and where it goes.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)

# The build tree has the layout of an installation: programs in bin, libraries in lib beside it.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}" "$ORIGIN")

add_compile_options(-Wall -Wextra -Werror -Wnon-virtual-dtor -Woverloaded-virtual
                    -Wno-missing-field-initializers -fno-semantic-interposition)

set(VIGIL_SANITIZE "" CACHE STRING "Sanitizers to build with, as -fsanitize takes them")
if(VIGIL_SANITIZE)
  add_compile_options(-fsanitize=${VIGIL_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${VIGIL_SANITIZE})
  # The check of an object's dynamic type caches the types that it has seen by where they lie, so
  # the fuzzers would see one input take other branches in each process, and on each run. Their
  # corpora are replayed with the check in the sanitized build.
  if(VIGIL_LIBFUZZER)
    add_compile_options(-fno-sanitize=vptr)
  endif()
endif()

# Neither the build nor the cache reads the list of what coverage leaves out: the build is given its
# hash, and the cache the file.
set(hashed "")
if(CMAKE_CXX_FLAGS_DEBUG MATCHES "-fsanitize-coverage-ignorelist=([^ ]+)")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_MATCH_1})
  file(MD5 ${CMAKE_MATCH_1} ignored)
  add_compile_definitions(VIGIL_COVERAGE_IGNORED=${ignored})
  set(hashed CCACHE_EXTRAFILES=${CMAKE_MATCH_1})
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}
                                  CCACHE_NOHASHDIR=1 ${hashed} ${CCACHE})
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# The C++ sources of the named folders.
function(vigil_sources result)
  list(TRANSFORM ARGN APPEND /*.cpp)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  set(${result} ${sources} PARENT_SCOPE)
endfunction()
