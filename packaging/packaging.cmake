# Installation and the Debian package: the program file, its desktop entry, the
# icons in the icon theme's standard sizes, the software centres' metadata, the
# manual page, and the copyright file and changelog. Everything else is inside
# the program file. `make install PREFIX=...` and `make package` use this; the
# signed update package is made by packaging/update-package from the same build.
include(GNUInstallDirs)

install(TARGETS falavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/falavo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# 32, 128 and 256 come from icons/; the other standard sizes were rendered from
# icons/icon.svg into packaging/icons/ (tools/make-icons renders both sets).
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

# Made when CMake configures (so a plain `make install` has them); a change to
# a source file reconfigures.
set(_falavo_packaging_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_falavo_packaging_dir})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/packaging/falavo.1 ${PROJECT_SOURCE_DIR}/packaging/changelog
  ${PROJECT_SOURCE_DIR}/tools/fonts/LICENSE ${PROJECT_SOURCE_DIR}/COPYING.CC-BY-SA-4.0)

# The software centres' entry, with the web site setting filled in.
configure_file(${PROJECT_SOURCE_DIR}/packaging/com.falavo.desktop.metainfo.xml.in
               ${_falavo_packaging_dir}/com.falavo.desktop.metainfo.xml @ONLY)
install(FILES ${_falavo_packaging_dir}/com.falavo.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The copyright file (LICENSES.md says the same): the program under the GPL
# (its text is Debian's own), the decks, verb table and recordings under
# CC-BY-SA-4.0 and the Inter font under the OFL 1.1, each with its full text.
# The OFL's comes from the font package's own copyright file that
# tools/make-fonts keeps; CC-BY-SA-4.0's from COPYING.CC-BY-SA-4.0, indented
# the way the copyright format wants it (an empty line becomes " .").
file(READ ${PROJECT_SOURCE_DIR}/tools/fonts/LICENSE _falavo_font_copyright)
string(REGEX MATCH "\nLicense: OFL-1\.1\n[^\n]*(\n [^\n]*)*" FALAVO_OFL_LICENSE "${_falavo_font_copyright}")
if(NOT FALAVO_OFL_LICENSE)
  message(FATAL_ERROR "tools/fonts/LICENSE holds no OFL-1.1 licence text")
endif()
string(STRIP "${FALAVO_OFL_LICENSE}" FALAVO_OFL_LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/COPYING.CC-BY-SA-4.0 _falavo_cc_by_sa)
string(STRIP "${_falavo_cc_by_sa}" _falavo_cc_by_sa)
string(REPLACE "\n" "\n " FALAVO_CC_BY_SA_LICENSE " ${_falavo_cc_by_sa}")
string(REGEX REPLACE "\n \n" "\n .\n" FALAVO_CC_BY_SA_LICENSE "${FALAVO_CC_BY_SA_LICENSE}")
string(REGEX REPLACE "\n \n" "\n .\n" FALAVO_CC_BY_SA_LICENSE "${FALAVO_CC_BY_SA_LICENSE}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${_falavo_packaging_dir}/copyright @ONLY)

# The manual page and the changelog, compressed the way Debian wants them
# (gzip -9n: no name or time stamp, so the same input gives the same bytes).
foreach(pair "falavo.1|falavo.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 in)
  list(GET pair 1 out)
  execute_process(COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/${in}
                  OUTPUT_FILE ${_falavo_packaging_dir}/${out} RESULT_VARIABLE gzip_failed)
  if(gzip_failed)
    message(FATAL_ERROR "gzip of packaging/${in} failed")
  endif()
endforeach()
install(FILES ${_falavo_packaging_dir}/falavo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_falavo_packaging_dir}/copyright ${_falavo_packaging_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME falavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Falavo")
set(CPACK_PACKAGE_CONTACT "Falavo <support@falavo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Learn European Portuguese with flashcards")
# Wrapped by hand: the package's long description keeps its lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "Decks of everyday European Portuguese phrases with recordings, flash and\nwriting practice on a ladder of review levels, verb tables, statistics and\na daily streak, in an English, German, French or Italian interface.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${FALAVO_SITE_URL})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries (WebKitGTK, curl, sodium, archive, brotli, ...) and their
# versions come from dpkg-shlibdeps on the program file itself; the GStreamer
# plugins are loaded at run time, so they are named here: base for the audio
# sinks and converters, good for MP3 (mpg123) and WAV. The learner's own
# phrases are spoken by espeak-ng's library, whose voices (the Portuguese one
# among them) are the data package it reads at run time, and kept as MP3 made
# by libmp3lame (named too, though dpkg-shlibdeps finds it as well).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libespeak-ng1, espeak-ng-data, libmp3lame0")
# open_url hands links to xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
