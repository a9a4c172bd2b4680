# Installation and the Debian package. `cmake --install BUILD --prefix P` (make install) puts
# the programs in P/bin and the documentation with the examples in P/share/doc/qusk-kit; the
# man pages (man/CMakeLists.txt) and the bash completion (completion/CMakeLists.txt) install
# themselves. `make package` turns the same install into qusk-kit_VERSION_ARCH.deb in the build
# directory with CPack's DEB generator. Included last, when every program's target exists.
include(GNUInstallDirs)

set(QUSK_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qusk-kit)

# The programs; a program whose target is not there is not installed (and the install test,
# tests/install, says so). QUSK_INSTALLED_PROGRAMS tells the package check what to expect.
set(QUSK_INSTALLED_PROGRAMS "")
foreach(program qusk quskdump trvxsize qusklab quskls qusksense quskmon)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND QUSK_INSTALLED_PROGRAMS ${program})
  endif()
endforeach()

# quskmon's systemd units (the service and its timer) and its example alerting rules.
if(TARGET quskmon)
  install(FILES ${PROJECT_SOURCE_DIR}/quskmon/systemd/quskmon.service
                ${PROJECT_SOURCE_DIR}/quskmon/systemd/quskmon.timer
          DESTINATION lib/systemd/system)
  install(FILES ${PROJECT_SOURCE_DIR}/quskmon/quskmon-rules.yml DESTINATION ${QUSK_DOC_DIR})
endif()

# The programs carry no .comment section (the compilers' names and versions), as Debian's
# strip leaves them; CPack strips the rest (CPACK_STRIP_FILES, below).
find_program(QUSK_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
if(QUSK_OBJCOPY)
  foreach(program IN LISTS QUSK_INSTALLED_PROGRAMS)
    install(CODE "execute_process(COMMAND \"${QUSK_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()

# The copyright file (machine-readable, debian/copyright) and the changelog (debian/changelog,
# compressed as changelog.gz: the package is native, its version the project's), where Debian
# keeps them.
set(QUSK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${QUSK_CHANGELOG_GZ}
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1.new\" && mv \"$1.new\" \"$1\""
          ${PROJECT_SOURCE_DIR}/debian/changelog ${QUSK_CHANGELOG_GZ}
  DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog
  VERBATIM)
add_custom_target(qusk_changelog ALL DEPENDS ${QUSK_CHANGELOG_GZ})
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${QUSK_CHANGELOG_GZ} DESTINATION ${QUSK_DOC_DIR})

file(GLOB QUSK_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${QUSK_DOC_PAGES} DESTINATION ${QUSK_DOC_DIR})
# examples/ whole, its README.md and its scripts (which keep their modes) too.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${QUSK_DOC_DIR}/examples
        USE_SOURCE_PERMISSIONS)

# ---- the Debian package ------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qusk-kit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Maintainer: the team's own address.
set(CPACK_PACKAGE_CONTACT "qusk-kit developers <developers@qusk-kit.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "service kit for SCSI RAID controllers and their disks")
# (CPack puts the summary first, as the synopsis line.)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "qusk sends SCSI commands to a device, in loops with verification; quskdump
decodes the controller's records; trvxsize translates drive-size files;
qusklab manages a simulated lab that answers like a controller and its disks;
quskls lists the devices qusk reaches; qusksense decodes sense data.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the programs link (the C and C++ runtimes, qusksense's libsgutils2)
# become Depends through dpkg-shlibdeps (dpkg-dev). libiscsi is loaded at run time, and only
# when QUSK_ISCSI is set, so it is recommended.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libiscsi7)
# The architecture is dpkg's, asked here so that the package's file name is known.
find_program(QUSK_DPKG dpkg)
if(QUSK_DPKG)
  execute_process(COMMAND ${QUSK_DPKG} --print-architecture
                  OUTPUT_VARIABLE QUSK_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QUSK_DEB_ARCH})
endif()
include(CPack)

# make package: after the package target, the package's contents and control fields are
# checked (tests/install/package_check.sh), and its path is printed.
set(QUSK_DEB_FILE ${CMAKE_BINARY_DIR}/qusk-kit_${PROJECT_VERSION}_${QUSK_DEB_ARCH}.deb)
add_custom_target(package_check
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/install/package_check.sh ${QUSK_DEB_FILE}
          ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} ${QUSK_INSTALLED_PROGRAMS}
  VERBATIM)
