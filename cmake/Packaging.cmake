# Installation and the Debian package. `cmake --install` puts the programs,
# the desktop integration (desktop entry, icon, MIME types, AppStream
# metadata), the manual pages and the bash completion under the prefix;
# `cpack -G DEB` in a build folder makes the .deb (README: "Debian package").
include(GNUInstallDirs)

# The date of this version, for the metainfo and the manual pages; the Debian
# changelog (packaging/changelog) names the same version.
set(MODULART_RELEASE_DATE "2026-12-13")
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^kavex-modulart \\(${PROJECT_VERSION}\\)")
  message(WARNING "packaging/changelog does not start with version ${PROJECT_VERSION}: add an entry for it")
endif()

set(pkg ${CMAKE_BINARY_DIR}/packaging)
set(share ${CMAKE_INSTALL_DATADIR})

# Files filled with the identity and the version, and gzip-compressed copies
# of those Debian wants compressed (manual pages, changelog).
function(modulart_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${source} ${target}
    DEPENDS ${source}
    VERBATIM)
endfunction()

set(man_pages modulart)
if(MODULART_GUI)
  list(APPEND man_pages kavex-modulart)
endif()
set(compressed)
foreach(page ${man_pages})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/man/${page}.1.in ${pkg}/${page}.1 @ONLY)
  modulart_gzip(${pkg}/${page}.1 ${pkg}/${page}.1.gz)
  list(APPEND compressed ${pkg}/${page}.1.gz)
endforeach()
# A native package (no Debian revision): its changelog is changelog.gz.
modulart_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${pkg}/changelog.gz)
list(APPEND compressed ${pkg}/changelog.gz)
add_custom_target(modulart-packaging-files ALL DEPENDS ${compressed})

# The programs.
install(TARGETS modulart RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(page ${man_pages})
  install(FILES ${pkg}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bash-completion/modulart DESTINATION ${share}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${share}/doc/kavex-modulart)
install(FILES ${pkg}/changelog.gz DESTINATION ${share}/doc/kavex-modulart)
# The built-in rule set, for users to read and to run with their own.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/rules/ DESTINATION ${share}/kavex-modulart/rules FILES_MATCHING PATTERN "*.yar")
# The JSON Schema of `modulart json` (and of the documents in `modulart scan` lines).
install(FILES ${PROJECT_SOURCE_DIR}/schema/modulart-json.schema.json DESTINATION ${share}/kavex-modulart)

# The window and its place on the desktop: opening executables from a file
# manager offers it for the MIME types below.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/mime/kavex-modulart.xml DESTINATION ${share}/mime/packages)
if(MODULART_GUI)
  install(TARGETS kavex-modulart RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/kavex-modulart.desktop DESTINATION ${share}/applications)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/example.kavex.modulart.metainfo.xml.in
                 ${pkg}/example.kavex.modulart.metainfo.xml @ONLY)
  install(FILES ${pkg}/example.kavex.modulart.metainfo.xml DESTINATION ${share}/metainfo)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/kavex-modulart.svg DESTINATION ${share}/icons/hicolor/scalable/apps)
  foreach(size ${MODULART_ICON_SIZES})
    install(FILES ${MODULART_ICON_DIR}/${size}x${size}/apps/kavex-modulart.png
            DESTINATION ${share}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()

# The Debian package: name, version and maintainer from the identity above;
# the library dependencies computed by dpkg-shlibdeps. The MIME, desktop and
# icon caches are refreshed by the triggers of the packages that own them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavex-modulart)
set(CPACK_PACKAGE_VENDOR "${MODULART_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${MODULART_COMPANY_NAME} <${MODULART_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "viewer for Windows executables")
set(CPACK_PACKAGE_DESCRIPTION
    "${MODULART_PRODUCT_NAME} shows what is inside DOS MZ programs, 16-bit NE files,\n\
LE drivers, PE32 and PE32+ programs and libraries, and type libraries:\n\
headers, sections and data directories, exports and imports, resources with\n\
their resource-script text, version information, checksums and the\n\
Authenticode signature, .NET metadata, load configuration, TLS, debug and\n\
exception directories, strings and a hex view. It never changes the file it\n\
opens.\n\
.\n\
The package holds the window kavex-modulart and the command-line tool\n\
modulart, which writes the same text report, JSON and single resources.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MODULART_HOME_PAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# One package per component: the programs (kavex-modulart, described above)
# and, when the module is built, python3-kavex-modulart with the extension
# and its type stubs in Debian's dist-packages. The extension is built for
# one Python minor version, so the package depends on that one.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME kavex-modulart)
# (each package's synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(MODULART_PYTHON)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kavex-modulart)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  math(EXPR python_next_minor "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}), python3 (<< ${Python3_VERSION_MAJOR}.${python_next_minor})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
      "The Python 3 module modulart opens DOS MZ, NE, LE, PE32 and PE32+ files with the\n\
reader of ${MODULART_PRODUCT_NAME}: headers, sections with their bytes,\n\
imports, exports, resources with their text, version information, the\n\
signature, checksums and the import hash, strings, the Rich header,\n\
relocations, the overlay, .NET basics and the JSON document, each part\n\
loaded on first use; scan() opens many files on worker threads.")
endif()
include(CPack)

# The checks of the desktop integration that need no package and no network
# (scripts/check-package.sh without a .deb).
if(MODULART_TESTS AND MODULART_GUI)
  add_test(NAME package_files COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_files PROPERTIES ENVIRONMENT "LC_ALL=C" TIMEOUT 120)
endif()
