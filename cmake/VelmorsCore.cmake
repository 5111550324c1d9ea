# The core: one static library per folder of src/, in layer order. A layer may include
# the headers of the layers before it and of none after it: its include directory (under
# the build tree) holds links to its own folder and the folders before it only, so an
# include that runs back up fails to compile. tools/check-layers checks the same rule on
# the text of every file.
#
#   velmors_add_core(PREFIX name [OPTIONS flag...] [DEFINITIONS def...])
#
# makes name_error, name_platform, name_hmac and name_cipher, each linked PUBLIC to the
# one before it (a layer's headers include the headers below it), and name_core, which
# stands for all of them. OPTIONS and DEFINITIONS are given PUBLIC to every layer, so the
# fuzzers and the constant-time check build the same sources their own way.

set(VELMORS_LAYERS error platform hmac cipher)
get_filename_component(VELMORS_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

function(velmors_add_core)
  cmake_parse_arguments(CORE "" "PREFIX" "OPTIONS;DEFINITIONS" ${ARGN})
  set(visible "")
  set(below "")
  foreach(layer IN LISTS VELMORS_LAYERS)
    list(APPEND visible ${layer})
    set(include_dir ${CMAKE_CURRENT_BINARY_DIR}/layers/${CORE_PREFIX}/${layer})
    file(MAKE_DIRECTORY ${include_dir})
    foreach(folder IN LISTS visible)
      file(CREATE_LINK ${VELMORS_SOURCE_ROOT}/src/${folder} ${include_dir}/${folder} SYMBOLIC)
    endforeach()

    set(target ${CORE_PREFIX}_${layer})
    file(GLOB sources CONFIGURE_DEPENDS ${VELMORS_SOURCE_ROOT}/src/${layer}/*.cpp)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${include_dir})
    target_compile_options(${target} PUBLIC ${CORE_OPTIONS})
    target_compile_definitions(${target} PUBLIC ${CORE_DEFINITIONS})
    if(below)
      target_link_libraries(${target} PUBLIC ${CORE_PREFIX}_${below})
    endif()
    set(below ${layer})
  endforeach()
  add_library(${CORE_PREFIX}_core INTERFACE)
  target_link_libraries(${CORE_PREFIX}_core INTERFACE ${CORE_PREFIX}_${below})
endfunction()
