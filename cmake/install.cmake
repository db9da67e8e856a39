# Installing like a desktop program: the programs, their libraries (the BIOS
# library, the map's PNG drawing) at a fixed place relative to them, the usage guide, the desktop entry, icons,
# AppStream metainfo, man pages and bash completion; `cpack -G DEB` packs the
# same tree as a Debian package.
include(GNUInstallDirs)

set(QUARNEL_LINUX_DIR ${PROJECT_SOURCE_DIR}/res/linux)

# The programs find their libraries by this path from their own folder,
# never by a search path; in the build tree they lie beside the programs.
set(QUARNEL_LIBRARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/quarnel)
file(RELATIVE_PATH QUARNEL_LIBRARY_FROM_BIN
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/quarnel)
set_property(SOURCE ${PROJECT_SOURCE_DIR}/src/disk/program_files.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS QUARNEL_LIBRARY_FROM_BIN="${QUARNEL_LIBRARY_FROM_BIN}")

install(TARGETS quarnel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quarnel)
  install(TARGETS quarnel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(TARGETS dodo32 LIBRARY DESTINATION ${QUARNEL_LIBRARY_INSTALL_DIR})
if(TARGET quarnel_map_png)
  install(TARGETS quarnel_map_png LIBRARY DESTINATION ${QUARNEL_LIBRARY_INSTALL_DIR})
endif()

install(FILES ${PROJECT_SOURCE_DIR}/res/help/usage.html DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarnel)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarnel)
install(FILES ${QUARNEL_LINUX_DIR}/org.quarnel.Quarnel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QUARNEL_LINUX_DIR}/org.quarnel.Quarnel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${QUARNEL_LINUX_DIR}/quarnel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 32 48 64 128 256)
  install(FILES ${QUARNEL_LINUX_DIR}/icons/quarnel-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quarnel.png)
endforeach()
install(FILES ${QUARNEL_LINUX_DIR}/quarnel.1 ${QUARNEL_LINUX_DIR}/quarnel-cli.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QUARNEL_LINUX_DIR}/quarnel-cli.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quarnel-cli)

set(CPACK_PACKAGE_NAME quarnel)
set(CPACK_PACKAGE_VENDOR "Quarnel")
set(CPACK_PACKAGE_CONTACT "Quarnel developers <quarnel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sector-level inspector, editor and toolbox for FAT disks and disk images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Shows every drive as a tree of its partition tables, boot records, FAT copies,\n directories and files, the selected structure as a table or a hex dump; edits\n bytes and writes them back, searches raw sectors, undeletes files, backs up and\n restores a hard disk's critical areas and copies floppies. quarnel-cli does the\n same on a terminal.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
