# Deploying on Linux: `cmake --install` lays out the programs, the firmware package folder, the
# journal's message catalog and the documents; CPack makes a Debian package of them
# (scripts/package-debian). The Windows programs are deployed by the MSI (packaging/windows).
#
#   <prefix>/lib/upgrade-fw-info-tools/Brenlow, BrenlowCli   the programs, in their own folder
#   <prefix>/lib/upgrade-fw-info-tools/Orvald/               the signed firmware package beside them
#   <prefix>/bin/Brenlow, BrenlowCli                         links to them (each finds its real folder)
#   <prefix>/lib/systemd/catalog/upgrade-fw-info-tools.catalog
#   <prefix>/share/doc/upgrade-fw-info-tools/                README, the JSON schema, the fleet examples
if(WIN32)
  return()
endif()

set(BRENLOW_PROGRAM_FOLDER lib/upgrade-fw-info-tools)
# The firmware package that ships: the build's own (the simulator and the sample image, signed with
# the build's key), or a publisher's signed Orvald folder (the vendor's tool and image, its
# manifest and signature for the key the build trusts).
set(BRENLOW_INSTALL_ORVALD "" CACHE PATH "The signed Orvald folder to install (empty: the build's own)")

install(TARGETS Brenlow BrenlowCli RUNTIME DESTINATION ${BRENLOW_PROGRAM_FOLDER} COMPONENT programs)
if(BRENLOW_INSTALL_ORVALD)
  install(DIRECTORY ${BRENLOW_INSTALL_ORVALD}/ DESTINATION ${BRENLOW_PROGRAM_FOLDER}/Orvald COMPONENT programs
          USE_SOURCE_PERMISSIONS)
else()
  install(PROGRAMS $<TARGET_FILE:fwsim> DESTINATION ${BRENLOW_PROGRAM_FOLDER}/Orvald COMPONENT programs)
  install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Orvald/Pellwick.fluf
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Orvald/package.manifest
                ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Orvald/package.manifest.minisig
          DESTINATION ${BRENLOW_PROGRAM_FOLDER}/Orvald COMPONENT programs)
endif()
# The commands in PATH are links into the program's folder (relative, so that a DESTDIR or a
# package root keeps them right).
foreach(program Brenlow BrenlowCli)
  install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK \"../${BRENLOW_PROGRAM_FOLDER}/${program}\" \"\${link}\" SYMBOLIC)
    message(STATUS \"Installing: \${link} -> ../${BRENLOW_PROGRAM_FOLDER}/${program}\")"
    COMPONENT programs)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/upgrade-fw-info-tools.catalog
        DESTINATION lib/systemd/catalog COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/brenlowcli.schema.json
        DESTINATION share/doc/upgrade-fw-info-tools COMPONENT programs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/fleet DESTINATION share/doc/upgrade-fw-info-tools/examples
        COMPONENT programs)

# The Debian package: the programs' component alone, with the libraries they need found by
# dpkg-shlibdeps. Debian's systemd updates the journal's catalog when a package installs one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME upgrade-fw-info-tools)
set(CPACK_PACKAGE_VENDOR "Upgrade FW Info Tools")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Checks and upgrades the firmware of the computer's first disk")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME upgrade-fw-info-tools)
set(CPACK_DEBIAN_PROGRAMS_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Upgrade FW Info Tools <maintainers@upgrade-fw-info-tools.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Brenlow (a Tk window) and BrenlowCli (for configuration-management engines) check disk 0's\nfirmware revision and upgrade it with the vendor's tool from a signed package. BrenlowCli\nanswers in JSON and exit codes; each outcome is an event in the journal.")
include(CPack)
