# orvo_embed_web(<target> <web build folder>)
# Packs the web interface's build output into <target> as the embedded asset
# table. The folder may be missing (a build without node): the table is then
# empty and the server answers "frontend not built". The file list is
# re-globbed at build time, so a later `npm run build` is picked up.
function(orvo_embed_web target folder)
  if(NOT TARGET orvo_asset_pack)
    add_executable(orvo_asset_pack ${PROJECT_SOURCE_DIR}/cmake/asset_pack.cpp ${PROJECT_SOURCE_DIR}/src/server/http/assets.cpp
                                   ${PROJECT_SOURCE_DIR}/src/server/http/accept_encoding.cpp)
    target_include_directories(orvo_asset_pack PRIVATE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(orvo_asset_pack PRIVATE orvo_core orvo_net ZLIB::ZLIB)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.cpp)
  orvo_pack_web_folder(orvo_asset_pack ${folder} ${out} "Packing the web interface")
  target_sources(${target} PRIVATE ${out})
  target_link_libraries(${target} PUBLIC ZLIB::ZLIB)
endfunction()

# orvo_pack_web_folder(<packer> <web build folder> <output .cpp> <comment>)
# Runs the packer program on the folder whenever one of its files changes,
# or the list of its files does (a file removed, or the whole folder: the
# list is rewritten when the glob is checked again, so the table never
# keeps files that are gone).
function(orvo_pack_web_folder packer folder out comment)
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  string(REPLACE ";" "\n" listing "${web_files}")
  file(CONFIGURE OUTPUT ${out}.files CONTENT "${listing}\n" @ONLY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${packer} ${folder} ${out}
    DEPENDS ${packer} ${web_files} ${out}.files
    COMMENT "${comment}"
    VERBATIM)
endfunction()
