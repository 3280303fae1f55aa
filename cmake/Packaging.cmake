# The Debian package: the two programs and their data under /opt/zandova, the systemd unit that
# "Zandova /install" writes, the settings file /etc/zandova/zandova.conf, and maintainer scripts
# that create the service user and keep the save folder. `cpack -G DEB` in the build folder makes zandova_<version>_<arch>.deb.

set(ZANDOVA_PACKAGE_DIR opt/zandova)
set(ZANDOVA_UNIT_FILE ${CMAKE_BINARY_DIR}/package/zandova.service)

# The unit comes from the service's own writer, so the package and /install never differ.
add_custom_command(
  OUTPUT ${ZANDOVA_UNIT_FILE}
  COMMAND sh -c "\"$1\" --systemd-unit \"$2\" >\"$3\"" sh $<TARGET_FILE:Zandova>
          /${ZANDOVA_PACKAGE_DIR}/Zandova ${ZANDOVA_UNIT_FILE}
  DEPENDS Zandova
  VERBATIM)
add_custom_target(zandova_unit ALL DEPENDS ${ZANDOVA_UNIT_FILE})

install(TARGETS Zandova Mirvello RUNTIME DESTINATION ${ZANDOVA_PACKAGE_DIR})
install(DIRECTORY ${ZANDOVA_DATA_DIR}/ DESTINATION ${ZANDOVA_PACKAGE_DIR}/data)
install(FILES ${ZANDOVA_UNIT_FILE} DESTINATION lib/systemd/system)
# The operator's settings, read by the unit (systemd reads it as root); a conffile, so upgrades
# keep the shop's changes. Root only: it may hold the CSRT.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/etc/zandova.conf DESTINATION etc/zandova
        PERMISSIONS OWNER_READ OWNER_WRITE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zandova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Restaurant back-office service: tickets and NFC-e")
set(CPACK_PACKAGE_DESCRIPTION
    "Zandova takes orders and sales from a point-of-sale front end over HTTP (port 1115), prints \
kitchen, counter and courier tickets through CUPS and issues the NFC-e, the Brazilian electronic \
consumer invoice. Mirvello registers and starts, or stops and removes, the service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zandova <zandova@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link are found by dpkg-shlibdeps; printing needs the CUPS server
# and the tickets' metric-compatible fonts; the maintainer scripts need adduser, and locales to
# generate the Brazilian regional settings the service runs with.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "cups, fonts-liberation2, adduser, locales")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(ZANDOVA_TESTS)
  add_test(NAME DebianPackage.HasItsFilesDependenciesScriptsAndTheInstalledUnit
           COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(DebianPackage.HasItsFilesDependenciesScriptsAndTheInstalledUnit
                       PROPERTIES RUN_SERIAL TRUE TIMEOUT 300)
endif()
