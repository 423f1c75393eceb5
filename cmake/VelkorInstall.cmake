# Where `cmake --install` puts Velkor, for any prefix, and the two Debian packages CPack makes of
# it: `velkor` (component app) and, when its target is built, `velkor-backend` (component backend).
include(GNUInstallDirs)

set(VELKOR_APP_ID "com.velkor.app")
set(VELKOR_SCREENSHOT_URL "https://velkor.app/screenshots/${PROJECT_VERSION}" CACHE STRING
  "Where the AppStream screenshots of this version are published")
set(VELKOR_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
  "Folder of the backend's systemd unit, relative to the prefix unless absolute")
set(VELKOR_PACKAGE_CONTACT "Velkor <packages@velkor.app>" CACHE STRING
  "Maintainer of the Debian packages")
set(VELKOR_ICON_SIZES 16 24 32 48 64 128 256 512)

# The release date of the AppStream release entry. string(TIMESTAMP) honours SOURCE_DATE_EPOCH,
# which scripts/package.sh sets to the last commit's time: the date is the release's, not today.
string(TIMESTAMP VELKOR_RELEASE_DATE "%Y-%m-%d" UTC)

function(velkor_install_app)
  set(packaging "${PROJECT_SOURCE_DIR}/packaging")
  install(TARGETS velkor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT app)
  install(FILES "${packaging}/${VELKOR_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT app)

  foreach(size IN LISTS VELKOR_ICON_SIZES)
    install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png"
      DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
      RENAME "${VELKOR_APP_ID}.png" COMPONENT app)
  endforeach()
  install(FILES "${PROJECT_SOURCE_DIR}/page/assets/velkor-logo.svg"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
    RENAME "${VELKOR_APP_ID}.svg" COMPONENT app)

  configure_file("${packaging}/${VELKOR_APP_ID}.metainfo.xml.in"
    "${PROJECT_BINARY_DIR}/packaging/${VELKOR_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/packaging/${VELKOR_APP_ID}.metainfo.xml"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo" COMPONENT app)

  velkor_install_gzipped("${packaging}/velkor.1" "${CMAKE_INSTALL_MANDIR}/man1" app)
  velkor_install_docs(velkor app)
endfunction()

function(velkor_install_backend)
  set(packaging "${PROJECT_SOURCE_DIR}/packaging")
  install(TARGETS velkor-backend RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT backend)

  # A unit kept with the service's deployment notes wins over the packaging one.
  set(unit "${PROJECT_SOURCE_DIR}/deploy/velkor-backend.service")
  if(NOT EXISTS "${unit}")
    set(unit "${packaging}/velkor-backend.service")
  endif()
  # The unit names the program by its installed path.
  file(READ "${unit}" unit_text)
  string(REPLACE "/usr/bin/velkor-backend" "${CMAKE_INSTALL_FULL_BINDIR}/velkor-backend"
    unit_text "${unit_text}")
  string(REPLACE "/etc/default/velkor-backend"
    "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default/velkor-backend" unit_text "${unit_text}")
  file(WRITE "${PROJECT_BINARY_DIR}/packaging/velkor-backend.service" "${unit_text}")
  install(FILES "${PROJECT_BINARY_DIR}/packaging/velkor-backend.service"
    DESTINATION "${VELKOR_SYSTEMD_UNIT_DIR}" COMPONENT backend)
  install(FILES "${packaging}/velkor-backend.default"
    DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/default" RENAME velkor-backend
    COMPONENT backend)

  velkor_install_docs(velkor-backend backend)
endfunction()

# README and licence; a Debian package's copyright file is its licence, and its changelog is the
# release's entry, compressed without a time stamp.
function(velkor_install_docs package component)
  set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${package}")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${doc_dir}" COMPONENT ${component})
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${doc_dir}" RENAME copyright
    COMPONENT ${component})

  string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  set(changelog "${PROJECT_BINARY_DIR}/packaging/${package}/changelog")
  file(WRITE "${changelog}"
    "${package} (${PROJECT_VERSION}) stable; urgency=medium\n\n"
    "  * Velkor ${PROJECT_VERSION}.\n\n"
    " -- ${VELKOR_PACKAGE_CONTACT}  ${changelog_date}\n")
  velkor_install_gzipped("${changelog}" "${doc_dir}" ${component})
endfunction()

# Installs source as <name>.gz, compressed at build time without a time stamp in the header.
function(velkor_install_gzipped source destination component)
  get_filename_component(name "${source}" NAME)
  string(MAKE_C_IDENTIFIER "${destination}/${name}" target)
  set(compressed "${PROJECT_BINARY_DIR}/packaging/gz/${target}/${name}.gz")
  add_custom_command(OUTPUT "${compressed}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/packaging/gz/${target}"
    COMMAND gzip -9n -c "${source}" > "${compressed}"
    DEPENDS "${source}"
    COMMENT "Compressing ${destination}/${name}")
  add_custom_target(gzip_${target} ALL DEPENDS "${compressed}")
  install(FILES "${compressed}" DESTINATION "${destination}" COMPONENT ${component})
endfunction()

function(velkor_install_rules)
  velkor_install_app()
  set(components app)
  if(TARGET velkor-backend)
    velkor_install_backend()
    list(APPEND components backend)
  endif()
  velkor_configure_packages("${components}")
endfunction()

function(velkor_configure_packages components)
  set(packaging "${PROJECT_SOURCE_DIR}/packaging")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME velkor)
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
  set(CPACK_PACKAGE_VENDOR Velkor)
  set(CPACK_PACKAGE_CONTACT "${VELKOR_PACKAGE_CONTACT}")
  set(CPACK_PACKAGE_HOMEPAGE_URL "https://velkor.app")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(CPACK_STRIP_FILES ON)
  set(CPACK_COMPONENTS_ALL ${components})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_APP_PACKAGE_NAME velkor)
  set(CPACK_DEBIAN_APP_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_APP_PACKAGE_RECOMMENDS "hicolor-icon-theme")
  string(CONCAT CPACK_COMPONENT_APP_DESCRIPTION
    "Fortnite statistics tracker\n"
    "Velkor follows Fortnite players' statistics over time. Every refresh\n"
    "keeps the player's figures as a snapshot on this computer, and a\n"
    "dashboard shows, per game mode and period, the K/D ratio, wins,\n"
    "eliminations, time played, matches, average placement, damage per match\n"
    "and rank, with a chart of the K/D ratio.")

  set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME velkor-backend)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_DEPENDS adduser)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_CONTROL_EXTRA
    "${packaging}/debian/velkor-backend/postinst;${packaging}/debian/velkor-backend/prerm;${packaging}/debian/velkor-backend/postrm;${packaging}/debian/velkor-backend/conffiles")
  string(CONCAT CPACK_COMPONENT_BACKEND_DESCRIPTION
    "Statistics service for the Velkor app\n"
    "velkor-backend answers Velkor's statistics requests from a Fortnite\n"
    "statistics provider, with its own cache and request limits. It runs as\n"
    "a systemd service under its own system user and listens on loopback by\n"
    "default.")

  include(CPack)
endfunction()
