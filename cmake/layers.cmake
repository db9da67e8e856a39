# The core's layers, one library each, from the bottom up (ARCHITECTURE.md,
# "Layers"). quarnel_layer(TARGET FOLDER [BELOW LIBRARY...] SOURCES FILE...)
# makes the library of src/FOLDER from the files named, which links the
# layers BELOW it and no others. Every file of the folder must be named: a
# file added to the folder and to no list stops the configuration, so that
# none is left out of the build unnoticed.
#
# Every layer library waits for quarnel_layers, which runs
# tests/check_layers.sh over each folder whose files changed: an include of
# a folder above the including one fails the build there, naming the file
# and the line, before anything is compiled.

set(QUARNEL_LAYER_CHECK ${PROJECT_SOURCE_DIR}/tests/check_layers.sh)
add_custom_target(quarnel_layers)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/layers)

# The check of src/FOLDER's includes, rerun when one of FILES changes.
function(quarnel_layer_check folder)
  set(stamp ${CMAKE_BINARY_DIR}/layers/${folder}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${QUARNEL_LAYER_CHECK} ${PROJECT_SOURCE_DIR}/src ${folder}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARGN} ${QUARNEL_LAYER_CHECK}
    COMMENT "Checking that src/${folder} includes no folder above it"
    VERBATIM)
  add_custom_target(quarnel_layers_${folder} DEPENDS ${stamp})
  add_dependencies(quarnel_layers quarnel_layers_${folder})
endfunction()

# Stops the configuration when src/FOLDER holds a source or header that is
# not among FILES (full paths).
function(quarnel_require_listed folder)
  file(GLOB present CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.c ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.h)
  list(REMOVE_ITEM present ${ARGN})
  if(present)
    list(JOIN present "\n  " missing)
    message(FATAL_ERROR "src/${folder} holds files that no library lists; add them to "
      "the folder's SOURCES in ${CMAKE_CURRENT_LIST_FILE}:\n  ${missing}")
  endif()
endfunction()

function(quarnel_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "" "BELOW;SOURCES")
  list(TRANSFORM LAYER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/${folder}/)
  quarnel_require_listed(${folder} ${LAYER_SOURCES})
  quarnel_layer_check(${folder} ${LAYER_SOURCES})
  set(compiled ${LAYER_SOURCES})
  list(FILTER compiled INCLUDE REGEX "\\.(c|cpp)$")
  if(compiled)
    add_library(${target} STATIC ${LAYER_SOURCES})
    target_link_libraries(${target} PUBLIC ${LAYER_BELOW})
    add_dependencies(${target} quarnel_layers)
  else()
    # Headers alone: nothing to compile, the layers below handed on.
    add_library(${target} INTERFACE ${LAYER_SOURCES})
    target_link_libraries(${target} INTERFACE ${LAYER_BELOW})
  endif()
endfunction()
