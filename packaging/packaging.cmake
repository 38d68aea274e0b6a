# Installation and the Debian package: the program file, its desktop entry and
# the icons in the icon theme's standard sizes. Everything else is inside the
# program file. `make install PREFIX=...` and `make package` use this; the
# signed update package is made by packaging/update-package from the same build.
include(GNUInstallDirs)

install(TARGETS falavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/falavo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# 32, 128 and 256 come from icons/; the other standard sizes were rendered from
# icons/icon.svg into packaging/icons/ (packaging/make-icons redoes that).
set(_falavo_icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 16 22 24 32 48 64 128 256 512)
  if(size EQUAL 256)
    set(src ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png)
  elseif(size EQUAL 32 OR size EQUAL 128)
    set(src ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png)
  else()
    set(src ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}.png)
  endif()
  install(FILES ${src} DESTINATION ${_falavo_icon_dir}/${size}x${size}/apps RENAME falavo.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg
        DESTINATION ${_falavo_icon_dir}/scalable/apps RENAME falavo.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME falavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Falavo")
set(CPACK_PACKAGE_CONTACT "Falavo <support@falavo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Learn European Portuguese with flashcards")
set(CPACK_PACKAGE_DESCRIPTION
    "Decks of everyday European Portuguese phrases with recordings, flash and writing practice on a ladder of review levels, verb tables, statistics and a daily streak, in an English, German, French or Italian interface.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${FALAVO_SITE_URL})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries (WebKitGTK, curl, sodium, archive, brotli, ...) and their
# versions come from dpkg-shlibdeps on the program file itself; the GStreamer
# plugins are loaded at run time, so they are named here: base for the audio
# sinks and converters, good for MP3 (mpg123) and WAV.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# open_url hands links to xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
