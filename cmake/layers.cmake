# The layers of our libraries, from the bottom: base <- {db, fileutils, http} <- core <-
# {store, api, staticgen} <- cmd. The asset box (assets) implements the transport's box
# interface and sits beside core. A library may link only libraries of a layer below its own.
set(vantry_layers
  "vantry_base"
  "vantry_db vantry_fileutils vantry_http"
  "vantry_core vantry_assets"
  "vantry_store vantry_api vantry_staticgen"
  "vantry_cmd")
string(REPLACE " " ";" vantry_libraries "${vantry_layers}")

# Fails the configuration when a library of ours links one of its own layer or of a layer above.
# Together with the test binaries, each of which links its library whole (vantry_test), a
# wrong-way call fails the build: the declared links follow the layers, and the code may call
# nothing beyond what it links.
function(vantry_check_layers)
  set(level 0)
  foreach(layer IN LISTS vantry_layers)
    separate_arguments(libs UNIX_COMMAND "${layer}")
    foreach(lib ${libs})
      set(level_of_${lib} ${level})
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()
  foreach(lib ${vantry_libraries})
    if(NOT TARGET ${lib})
      message(FATAL_ERROR "layers: no library ${lib}")
    endif()
    get_target_property(links ${lib} LINK_LIBRARIES)
    foreach(dep ${links})
      if(NOT dep MATCHES "^vantry_")
        continue()
      endif()
      if(NOT DEFINED level_of_${dep})
        message(FATAL_ERROR "layers: ${lib} links ${dep}, which has no layer")
      endif()
      if(NOT level_of_${dep} LESS level_of_${lib})
        message(FATAL_ERROR "layers: ${lib} must not link ${dep}, which is not below it")
      endif()
    endforeach()
  endforeach()
endfunction()
