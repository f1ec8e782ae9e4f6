# Compiler settings shared by every target of the project (not by imported ones).

add_compile_options(-Wall -Wextra)
if(DEMOTOOL_WERROR)
  add_compile_options(-Werror)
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
