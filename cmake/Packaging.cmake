# Install rule and Debian package.
#
# `cmake --install` installs only the executable: everything it serves is compiled in. The
# systemd unit, the copyright file and the publishing examples belong to the Debian package
# alone, because the unit names /usr/bin and files under <prefix>/share/doc mean nothing
# outside a package.
# Build the executable, then the package with `cpack -G DEB` in the build tree.

include(GNUInstallDirs)

# Installing and packaging take what is already built instead of building every target first:
# the package test then runs beside the other tests without rebuilding the tree under them,
# and a half-written test elsewhere cannot stop a package from being made.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS vorn_browser_ui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Turns a licence text into the continuation lines of a Debian copyright field: every line
# indented by one space, empty lines written as " .".
function(vorn_copyright_field out_var licence_file)
    file(STRINGS ${licence_file} lines)
    set(field "")
    foreach(line IN LISTS lines)
        if(line STREQUAL "")
            set(line ".")
        endif()
        string(APPEND field " ${line}\n")
    endforeach()
    string(REGEX REPLACE "\n$" "" field "${field}")
    set(${out_var} "${field}" PARENT_SCOPE)
endfunction()

set(vorn_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
vorn_copyright_field(BOOTSTRAP_LICENSE ${vorn_packaging_dir}/bootstrap.LICENSE)
vorn_copyright_field(BOOTSTRAP_ICONS_LICENSE ${vorn_packaging_dir}/bootstrap-icons.LICENSE)
vorn_copyright_field(POPPER_LICENSE ${vorn_packaging_dir}/popper.LICENSE)
vorn_copyright_field(MEDIABUNNY_LICENSE ${vorn_packaging_dir}/mediabunny.LICENSE)
vorn_copyright_field(CLIENT_ZIP_LICENSE ${vorn_packaging_dir}/client-zip.LICENSE)
configure_file(${vorn_packaging_dir}/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

# The package's own files, left out of a plain `cmake --install`.
install(FILES ${PROJECT_SOURCE_DIR}/docs/vorn_browser_ui.service
        DESTINATION /lib/systemd/system COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/docs/operations.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorn-browser-ui COMPONENT deb EXCLUDE_FROM_ALL)
# What publishing the dashboard takes (docs/operations.md, "Publishing it"): the nginx site and
# its two access files to copy, and the command that writes the page's policy from the
# installed binary.
install(FILES ${PROJECT_SOURCE_DIR}/docs/nginx.conf.example
              ${PROJECT_SOURCE_DIR}/docs/nginx-access-password.conf.example
              ${PROJECT_SOURCE_DIR}/docs/nginx-access-sso.conf.example
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorn-browser-ui/examples
        COMPONENT deb EXCLUDE_FROM_ALL)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/page-csp.py
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vorn-browser-ui/examples
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-browser-ui)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "Vorn Browser maintainers <vorn-browser@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

# Both components go into the one package; other projects' install rules (none today) stay out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL runtime deb)

set(CPACK_DEBIAN_PACKAGE_NAME vorn-browser-ui)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The extended description; CPack puts the summary line above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vorn_browser_ui serves the Vorn Browser administration dashboard, its static files,
a health probe and a discovery document over a Unix-domain socket, behind a reverse
proxy. It ships a systemd unit, vorn_browser_ui.service, which is not enabled on
installation.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${vorn_packaging_dir}/postinst ${vorn_packaging_dir}/prerm ${vorn_packaging_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
