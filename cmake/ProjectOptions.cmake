# Compiler settings shared by every target of the project (not by imported ones).

add_compile_options(-Wall -Wextra)

# lld links a sanitized test program in a quarter of ld.bfd's time; most of
# the sanitizer build's link time is spent there.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld DEMOTOOL_HAS_LLD)
if(DEMOTOOL_HAS_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(DEMOTOOL_WERROR)
  add_compile_options(-Werror)
endif()

if(DEMOTOOL_TSAN AND (DEMOTOOL_SANITIZE OR DEMOTOOL_FUZZ))
  message(FATAL_ERROR "DEMOTOOL_TSAN is a build of its own")
endif()
if(DEMOTOOL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(DEMOTOOL_SANITIZE OR DEMOTOOL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis misreads sanitizer instrumentation (false
    # maybe-uninitialized reports inside libstdc++'s std::function and regex).
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
# The fuzzing harnesses need coverage of the code they reach; the fuzzer's
# own main is linked into each harness only. One clang build serves both the
# sanitizer tests and the harnesses: the counters alone (no comparison
# tracing) keep the tests' run time close to a plain sanitizer build.
if(DEMOTOOL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DEMOTOOL_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize-coverage=inline-8bit-counters,pc-table)
endif()

# Every library target of the tree: its folder is the include root, so code says
# #include "engine/log.h" from anywhere.
function(demotool_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # The standard library's and the GL bindings' headers are most of a source
  # file's compile time: parsed once per library.
  target_precompile_headers(${name} PRIVATE <string> <vector> <functional> <memory> <algorithm> <map>
    <unordered_map> <glbinding/gl/gl.h>)
endfunction()
