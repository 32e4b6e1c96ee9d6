# The Windows packages: the application folder as a .zip that runs wherever it is unpacked, and an
# installer made with NSIS (makensis, Debian's `nsis`) that puts the same folder under Program
# Files, with a Start-menu entry and an uninstaller. Both hold:
#   klt50-programmer.exe, klt50-image.exe   the program and the image tool
#   main.ui                                 the progress window's description
#   the vendor's settings and firmware files (KLT50_VENDOR_DIR)
#   README.md, LICENSE.txt
# The emulator stays a Linux test tool.
install(TARGETS klt50-programmer klt50-image DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/resources/main.ui ${KLT50_VENDOR_FILES}
              ${PROJECT_SOURCE_DIR}/README.md
        DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_PACKAGE_NAME klt50-programmer)
set(CPACK_PACKAGE_VENDOR "${KLT50_COPYRIGHT_HOLDER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the KLT50 MIDI device")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_FILE_NAME "klt50-programmer-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "KLT50 Programmer")

# The installer: Program Files (64-bit), a Start-menu folder with the program and the uninstaller,
# the licence page, and an entry under Apps & features.
set(CPACK_NSIS_PACKAGE_NAME "KLT50 Programmer")
set(CPACK_NSIS_DISPLAY_NAME "KLT50 Programmer")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "KLT50 Programmer")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_PACKAGE_EXECUTABLES "klt50-programmer;KLT50 Programmer")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)  # the programs lie in the folder itself
set(CPACK_NSIS_INSTALLED_ICON_NAME "klt50-programmer.exe")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# A 64-bit installer, as the program is (NSIS 3 has the stubs): it installs under the 64-bit
# Program Files without the 32-bit file system redirection, and runs where only 64-bit programs
# run (wine64 without its 32-bit half).
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
find_program(KLT50_MAKENSIS makensis)
if(KLT50_MAKENSIS)
  set(CPACK_NSIS_EXECUTABLE ${KLT50_MAKENSIS})
endif()
include(CPack)
