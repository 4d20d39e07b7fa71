# What a desktop needs to list and start the program: the launcher entry and
# the icons (made from the interface's favicon.svg), in the hicolor theme
# under the package's identifier.
set(orvo_packaging ${CMAKE_CURRENT_LIST_DIR})
install(FILES ${orvo_packaging}/dev.orvoai.orvo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128 256)
  install(FILES ${orvo_packaging}/icons/orvo-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME dev.orvoai.orvo.png)
endforeach()
install(FILES ${orvo_packaging}/icons/orvo-symbolic-22.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/22x22/apps RENAME dev.orvoai.orvo-symbolic.png)
# A program built with the key pairs of its own build folder trusts packages
# that build signed, not the publisher's.
if(ORVO_PACKAGE_KEYS_OF_BUILD)
  install(CODE "message(WARNING \"this build trusts the package keys of its build folder, not the publisher's: \"
                \"configure with ORVO_QAPP_PUBLIC_KEY and ORVO_PACKAGE_SIGNING_KEYS for a release\")")
endif()
