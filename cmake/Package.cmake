# Installation layout and the Debian package (cpack -G DEB, run by tools/package.sh):
#   /usr/bin/corvalis-ws, /usr/bin/corvalis-demo-data
#   /var/lib/corvalis-ws/www/{templates,js}     web content ([Web] Folder of the package's
#                                                configuration; the proxy is written there)
#   /usr/share/corvalis-ws/schema/               the DDL files
#   /etc/corvalis-ws/corvalis-ws.conf            the service's settings (a conffile)
#   /etc/logrotate.d/corvalis-ws                 rotation of /var/log/corvalis-ws/*.log (a conffile)
#   (made by the postinst: the demo configuration, certificate and key in /etc/corvalis-ws,
#   the database in /var/lib/corvalis-ws/data)
#   /lib/systemd/system/corvalis-ws.service      the systemd unit
#   /lib/systemd/system/corvalis-ws.socket       its HTTP sockets (socket activation; the ports)
#   /lib/systemd/system/corvalis-ws-https.socket its HTTPS sockets
#   /usr/share/man/man1/corvalis-ws.1.gz, corvalis-demo-data.1.gz   the manual pages
#   /usr/share/man/man5/corvalis-ws.toml.5.gz    the configuration keys, made from the schema
# The maintainer scripts in packaging/debian create the user and the demo configuration.
include(GNUInstallDirs)

install(TARGETS corvalis-ws corvalis-demo-data RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates ${CMAKE_SOURCE_DIR}/js DESTINATION /var/lib/corvalis-ws/www
        PATTERN serverfunctions.js EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/schema/sqlite.sql ${CMAKE_SOURCE_DIR}/schema/postgresql.sql
              ${CMAKE_SOURCE_DIR}/schema/postgresql-upgrade.sql
              ${CMAKE_SOURCE_DIR}/schema/oracle.sql ${CMAKE_SOURCE_DIR}/schema/demo-sample.sql
        DESTINATION share/corvalis-ws/schema)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvalis-ws.conf DESTINATION /etc/corvalis-ws)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvalis-ws.logrotate DESTINATION /etc/logrotate.d RENAME corvalis-ws)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/corvalis-ws.service ${CMAKE_SOURCE_DIR}/packaging/corvalis-ws.socket
              ${CMAKE_SOURCE_DIR}/packaging/corvalis-ws-https.socket
        DESTINATION /lib/systemd/system)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION share/doc/corvalis-ws)

# Debian wants a compressed changelog without a timestamp in the gzip header.
set(CORVALIS_CHANGELOG ${CMAKE_BINARY_DIR}/package/changelog)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
string(TIMESTAMP CORVALIS_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CORVALIS_CHANGELOG}
     "corvalis-ws (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${PROJECT_VERSION}.\n\n"
     " -- CorvalisWS developers <corvalis-ws@example.org>  ${CORVALIS_PACKAGE_DATE}\n")
add_custom_command(OUTPUT ${CORVALIS_CHANGELOG}.gz
                   COMMAND gzip -9nf -k ${CORVALIS_CHANGELOG}
                   DEPENDS ${CORVALIS_CHANGELOG})
add_custom_target(corvalis_changelog ALL DEPENDS ${CORVALIS_CHANGELOG}.gz)
install(FILES ${CORVALIS_CHANGELOG}.gz DESTINATION share/doc/corvalis-ws RENAME changelog.gz)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalis-ws)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "CorvalisWS developers <corvalis-ws@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web service host for DataSnap REST methods with JSON replies")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "CorvalisWS publishes remote methods over HTTP in the DataSnap REST protocol:\n"
       "a fiscal reference service over Brazilian tax tables and a development-menu\n"
       "service for desktop clients, from SQLite, PostgreSQL or ODBC databases. It\n"
       "runs as a systemd service with an access log, Prometheus metrics, health\n"
       "checks and an OpenAPI description of its methods.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # corvalis-ws_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # dpkg-shlibdeps
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The manual pages, compressed the same way.
set(CORVALIS_MANPAGES)
foreach(page corvalis-ws.1 corvalis-demo-data.1)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/${page} ${CMAKE_BINARY_DIR}/package/${page}
                     COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/package/${page}
                     DEPENDS ${CMAKE_SOURCE_DIR}/packaging/${page})
  list(APPEND CORVALIS_MANPAGES ${CMAKE_BINARY_DIR}/package/${page}.gz)
endforeach()
# corvalis-ws.toml(5) is written by the program from its configuration schema, so that the page
# and the keys the program reads cannot differ.
set(CORVALIS_CONFIG_PAGE ${CMAKE_BINARY_DIR}/package/corvalis-ws.toml.5)
add_custom_command(OUTPUT ${CORVALIS_CONFIG_PAGE}.gz
                   COMMAND corvalis-ws --print-schema-man >${CORVALIS_CONFIG_PAGE}
                   COMMAND gzip -9nf ${CORVALIS_CONFIG_PAGE}
                   DEPENDS corvalis-ws)
add_custom_target(corvalis_manpages ALL DEPENDS ${CORVALIS_MANPAGES} ${CORVALIS_CONFIG_PAGE}.gz)
install(FILES ${CORVALIS_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CORVALIS_CONFIG_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
include(CPack)
