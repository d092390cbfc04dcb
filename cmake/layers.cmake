# Layers of the portable core. brindle_layer(NAME ...) builds src/core/NAME as the library
# brindle_NAME and records which layers it may use. brindle_check_layers() adds a build step
# (cmake/check_layers.cmake) that reads every file of every layer, and of the code outside the
# core that is restricted too, and fails the build when one includes a layer that is not below
# it, or a header the core must not see (a toolkit or an operating system).

set_property(GLOBAL PROPERTY BRINDLE_LAYERS "")
set_property(GLOBAL PROPERTY BRINDLE_LAYER_RULES "")

function(brindle_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LAYERS;LIBS" ${ARGN})
  add_library(brindle_${name} STATIC ${ARG_SOURCES})
  target_include_directories(brindle_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set(deps)
  foreach(layer IN LISTS ARG_LAYERS)
    list(APPEND deps brindle_${layer})
  endforeach()
  target_link_libraries(brindle_${name} PUBLIC ${deps} ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY BRINDLE_LAYERS ${name})
  string(JOIN "," uses ${ARG_LAYERS})
  set_property(GLOBAL APPEND PROPERTY BRINDLE_LAYER_RULES "layer ${name} ${uses}")
endfunction()

# Code outside the core (a folder under src/) that may use only the named layers and what
# they use. With FOLDERS, it may include from src/ only itself and those folders; PORTABLE
# also refuses toolkit and operating-system headers, as in the core.
function(brindle_restrict_folder folder)
  cmake_parse_arguments(ARG "PORTABLE" "" "LAYERS;FOLDERS" ${ARGN})
  string(JOIN "," uses ${ARG_LAYERS})
  string(JOIN "," folders ${ARG_FOLDERS})
  if(uses STREQUAL "")
    set(uses "-")
  endif()
  if(NOT ARG_FOLDERS AND NOT "FOLDERS" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    set(folders "*")
  elseif(folders STREQUAL "")
    set(folders "-")
  endif()
  set(portable 0)
  if(ARG_PORTABLE)
    set(portable 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY BRINDLE_LAYER_RULES "folder ${folder} ${uses} ${folders} ${portable}")
endfunction()

# Call once every layer and restricted folder is declared.
function(brindle_check_layers)
  get_property(rules GLOBAL PROPERTY BRINDLE_LAYER_RULES)
  string(JOIN "\n" text ${rules})
  set(graph ${CMAKE_BINARY_DIR}/layer_rules.txt)
  file(WRITE ${graph}.new "${text}\n")
  file(COPY_FILE ${graph}.new ${graph} ONLY_IF_DIFFERENT)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/layer_check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${graph} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/src -DSTAMP=${stamp}
            -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${sources} ${graph} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking that every layer includes only the layers below it")
  add_custom_target(brindle_layer_check ALL DEPENDS ${stamp})
  # Nothing builds before the check: a wrong include fails the build first.
  get_property(layers GLOBAL PROPERTY BRINDLE_LAYERS)
  foreach(layer IN LISTS layers)
    add_dependencies(brindle_${layer} brindle_layer_check)
  endforeach()
endfunction()
