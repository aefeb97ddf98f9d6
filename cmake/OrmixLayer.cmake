# ormix_layer(<target> [PUBLIC <libs...>] [PRIVATE <libs...>])
# Makes the library of the layer whose folder calls it, from every .cc file of that folder. The
# PUBLIC list is the layer's link line: the lower layers (and outside libraries) it may use.
function(ormix_layer target)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  add_library(${target} STATIC ${_src})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${L_PUBLIC} PRIVATE ormix_warnings ${L_PRIVATE})
endfunction()
