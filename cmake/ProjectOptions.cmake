# Compiler settings shared by every target of the project (not by imported ones).

add_compile_options(-Wall -Wextra)
if(DEMOTOOL_WERROR)
  add_compile_options(-Werror)
endif()

if(DEMOTOOL_SANITIZE AND (DEMOTOOL_TSAN OR DEMOTOOL_FUZZ))
  message(FATAL_ERROR "DEMOTOOL_SANITIZE, DEMOTOOL_TSAN and DEMOTOOL_FUZZ are separate builds")
endif()
if(DEMOTOOL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The harnesses' libraries carry coverage for the fuzzer and check memory
# and undefined behaviour; the fuzzer's own main is linked into each harness.
if(DEMOTOOL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DEMOTOOL_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(DEMOTOOL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # GCC's flow analysis misreads sanitizer instrumentation (false
  # maybe-uninitialized reports inside libstdc++'s std::function and regex).
  add_compile_options(-Wno-maybe-uninitialized)
endif()

# Every library target of the tree: its folder is the include root, so code says
# #include "engine/log.h" from anywhere.
function(demotool_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
