# Every third-party library comes from Debian packages (scripts/install-deps).

find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
find_package(glbinding REQUIRED CONFIG)
find_package(glfw3 REQUIRED CONFIG)
find_package(fmt REQUIRED CONFIG)
find_package(nlohmann_json REQUIRED CONFIG)
find_package(tsl-robin-map REQUIRED CONFIG)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Freetype REQUIRED)
find_package(SDL2 REQUIRED CONFIG)
find_package(SDL2_mixer REQUIRED CONFIG)
find_package(glslang REQUIRED CONFIG)
find_package(spirv_cross_core REQUIRED CONFIG)
find_package(spirv_cross_glsl REQUIRED CONFIG)
find_package(spirv_cross_reflect REQUIRED CONFIG)
find_package(SPIRV-Tools REQUIRED CONFIG)
find_package(BISON 3.0 REQUIRED)
# Header-only; its build-type advice does not apply to a library used in one file.
set(CGAL_DO_NOT_WARN_ABOUT_CMAKE_BUILD_TYPE TRUE)
find_package(CGAL REQUIRED CONFIG)
find_package(assimp REQUIRED CONFIG)
find_package(TinyGLTF REQUIRED CONFIG)
# libdraco carries its own, older copy of the glTF loader's classes. Linked
# directly (assimp's package lists it), it can come before the glTF library
# and its symbols win. libassimp.so loads it itself, after every library the
# program names.
get_target_property(_assimp_links assimp::assimp INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM _assimp_links draco::draco)
set_target_properties(assimp::assimp PROPERTIES INTERFACE_LINK_LIBRARIES "${_assimp_links}")

# Debian's imgui.pc lists its libraries in an order that does not link; the
# archive already holds the GLFW and OpenGL3 back ends and imgui_stdlib.
find_library(IMGUI_LIBRARY NAMES libimgui.a REQUIRED)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
add_library(imgui STATIC IMPORTED GLOBAL)
set_target_properties(imgui PROPERTIES
  IMPORTED_LOCATION ${IMGUI_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES "${IMGUI_INCLUDE_DIR};${IMGUI_INCLUDE_DIR}/backends")
target_link_libraries(imgui INTERFACE glfw Freetype::Freetype ${STB_LIBRARY} ${CMAKE_DL_LIBS})

if(DEMOTOOL_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(DEMOTOOL_BENCH)
  find_package(benchmark REQUIRED CONFIG)
endif()
