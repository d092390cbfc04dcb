# Install rules and the Debian packages (CPack, DEB generator), one package a program:
#   brindle        the desktop program, its .desktop file and icon
#   brindle-cli    the command-line front end
#   brindle-relay  the relay server, its systemd unit, /etc/default options, a system user
# cpack --config build/default/CPackConfig.cmake writes them to build/default/packages/
# (scripts/run.sh does; scripts/package_test.sh installs and removes them).
include(GNUInstallDirs)

set(brindle_components cli relay)
install(TARGETS brindle-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
install(TARGETS brindle-relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT relay)
install(FILES contrib/brindle-relay.service DESTINATION lib/systemd/system COMPONENT relay)
install(FILES contrib/deb/relay/brindle-relay.default DESTINATION /etc/default RENAME brindle-relay COMPONENT relay)
install(FILES docs/relay.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brindle-relay COMPONENT relay)
if(TARGET brindle)
  list(PREPEND brindle_components app)
  install(TARGETS brindle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
  install(FILES contrib/brindle.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
  install(FILES contrib/brindle.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT app)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brindle)
set(CPACK_PACKAGE_VENDOR "Corvanel")
set(CPACK_PACKAGE_CONTACT "Corvanel Brindle developers <brindle@corvanel.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The build keeps its debug information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${brindle_components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Library dependencies as dpkg-shlibdeps finds them in each program.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://corvanel.example/brindle")

set(CPACK_DEBIAN_APP_PACKAGE_NAME brindle)
set(CPACK_COMPONENT_APP_DESCRIPTION "Corvanel Brindle remote desktop, host and controller in one program
Shows this PC's screen to a trusted PC, or controls another PC's screen, on the
same network or through a Brindle relay. Each PC proves its identity with its own
key and pairs once with a one-time password.")
# The window system plugins Qt loads at run time, which dpkg-shlibdeps cannot see.
set(CPACK_DEBIAN_APP_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME brindle-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION "Corvanel Brindle remote desktop, command-line host and controller
The same identity, configuration and protocol as the desktop program, without a
window: host a screen or a test pattern, connect, pair, list which trusted PCs
are online. For servers, scripts and tests.")
set(CPACK_DEBIAN_RELAY_PACKAGE_NAME brindle-relay)
set(CPACK_COMPONENT_RELAY_DESCRIPTION "Corvanel Brindle relay server
The meeting point for Brindle PCs on different networks: hosts register, and
controllers get a tunnel to a host by device ID. The session inside the tunnel
is end-to-end TLS that the relay cannot read. Runs as a systemd service under
its own user; SIGHUP (systemctl reload) reloads certificate and token.")
# adduser for the service's user in postinst; the unit file needs systemd only where it runs.
set(CPACK_DEBIAN_RELAY_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_RELAY_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/contrib/deb/relay/postinst
  ${PROJECT_SOURCE_DIR}/contrib/deb/relay/prerm
  ${PROJECT_SOURCE_DIR}/contrib/deb/relay/postrm
  ${PROJECT_SOURCE_DIR}/contrib/deb/relay/conffiles)

include(CPack)
