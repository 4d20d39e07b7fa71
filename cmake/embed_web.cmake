# orvo_embed_web(<target> <web build folder>)
# Packs the web interface's build output into <target> as the embedded asset
# table. The folder may be missing (a build without node): the table is then
# empty and the server answers "frontend not built". The file list is
# re-globbed at build time, so a later `npm run build` is picked up.
function(orvo_embed_web target folder)
  if(NOT TARGET orvo_asset_pack)
    add_executable(orvo_asset_pack ${PROJECT_SOURCE_DIR}/cmake/asset_pack.cpp ${PROJECT_SOURCE_DIR}/src/server/http/assets.cpp)
    target_include_directories(orvo_asset_pack PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvo_asset_pack PRIVATE orvo_core orvo_net ZLIB::ZLIB)
  endif()
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND orvo_asset_pack ${folder} ${out}
    DEPENDS orvo_asset_pack ${web_files}
    COMMENT "Packing the web interface"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PUBLIC ZLIB::ZLIB)
endfunction()
