# The bridge's document-start scripts: shell/page-api/*.js bundled by tools/build-page-api.mjs
# into a generated C++ source that defines their texts.
#
#   orvane_add_bridge_scripts(<target>)  adds the generated source to <target>.
find_program(NODE_EXECUTABLE node REQUIRED)

function(orvane_add_bridge_scripts target)
  set(output ${CMAKE_BINARY_DIR}/generated/bridge_scripts.gen.cpp)
  file(GLOB_RECURSE page_api_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/shell/page-api/*.js)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${NODE_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/build-page-api.mjs ${output}
    DEPENDS ${page_api_sources} ${PROJECT_SOURCE_DIR}/tools/build-page-api.mjs
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Bundling the bridge's document-start scripts"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
