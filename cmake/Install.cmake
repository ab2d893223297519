# What `cmake --install` lays out (under any prefix) and what the Debian package
# holds (cmake/Package.cmake, prefix /usr): the programs, the bundle resources,
# the desktop integration, the package's documents and the manual pages.
# Nothing from the test or benchmark trees is installed.
#
# The program finds its resources at ../share/quorvelai and its engine
# libraries at ../lib/quorvelai/engines beside itself, so bin/, share/ and lib/
# are fixed here rather than taken from GNUInstallDirs. The engines are private
# to the program: not in a folder of the dynamic linker's, so no ldconfig.

# Nothing is writable by group or others, whatever the umask of the install.
set(quorvelai_executable_permissions
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(quorvelai_data_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${quorvelai_executable_permissions})

set(QUORVELAI_SERVICES_CONFIGURATION "" CACHE FILEPATH
  "A services.json (remote configuration and analytics addresses) to install with the application; none by default")

# Everything the install rules copy, for scripts/package and the install tests.
add_custom_target(quorvelai_installable)
add_dependencies(quorvelai_installable quorvelai quorvelai-screencapture quorvelai-eq-guard quorvelai-eq-plugin quorvelai-pdf-pages quorvelai_resources quorvelai_icons
  quorvelai_package_docs)

# --- the programs and their resources ------------------------------------------
# The capture program lies beside quorvelai, where the screenshot service starts it.
install(TARGETS quorvelai quorvelai-screencapture
  RUNTIME DESTINATION bin PERMISSIONS ${quorvelai_executable_permissions})
# The equaliser's guard is no command of the user's: libexec/quorvelai/, where
# the equaliser looks for it when it is not beside the program (as in the build tree).
install(TARGETS quorvelai-eq-guard
  RUNTIME DESTINATION libexec/quorvelai PERMISSIONS ${quorvelai_executable_permissions})
# The equaliser's filter plugin in the system's LADSPA folder under the prefix,
# where the equaliser hands its absolute path to the sound server.
install(TARGETS quorvelai-eq-plugin
  LIBRARY DESTINATION lib/ladspa PERMISSIONS ${quorvelai_data_permissions})
# The engine libraries the program loads on first use (media, PDF, text recognition,
# background removal).
get_property(quorvelai_engines GLOBAL PROPERTY QUORVELAI_ENGINES)
install(TARGETS ${quorvelai_engines}
  LIBRARY DESTINATION lib/quorvelai/engines PERMISSIONS ${quorvelai_data_permissions})
# The program that draws PDF pages for thumbnails and previews, beside the engines.
install(TARGETS quorvelai-pdf-pages
  RUNTIME DESTINATION lib/quorvelai/engines PERMISSIONS ${quorvelai_executable_permissions})

# The bundle resources as the build lays them out; a services.json put there by
# hand for a local test never reaches an installation.
install(DIRECTORY ${QUORVELAI_RESOURCE_DIR}/ DESTINATION share/quorvelai
  FILE_PERMISSIONS ${quorvelai_data_permissions}
  DIRECTORY_PERMISSIONS ${quorvelai_executable_permissions}
  PATTERN services.json EXCLUDE)

if(QUORVELAI_SERVICES_CONFIGURATION)
  if(NOT EXISTS "${QUORVELAI_SERVICES_CONFIGURATION}")
    message(FATAL_ERROR "QUORVELAI_SERVICES_CONFIGURATION names no file: ${QUORVELAI_SERVICES_CONFIGURATION}")
  endif()
  install(FILES ${QUORVELAI_SERVICES_CONFIGURATION} DESTINATION share/quorvelai RENAME services.json
    PERMISSIONS ${quorvelai_data_permissions})
endif()

# --- desktop integration under the application id --------------------------------
set(quorvelai_desktop_sources ${CMAKE_SOURCE_DIR}/resources/desktop)

install(FILES ${QUORVELAI_ICON_SOURCE} DESTINATION share/icons/hicolor/scalable/apps
  PERMISSIONS ${quorvelai_data_permissions})
foreach(size IN LISTS QUORVELAI_ICON_SIZES)
  install(FILES ${QUORVELAI_RENDERED_ICON_DIR}/${size}x${size}/com.norbleck.quorvelai.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps PERMISSIONS ${quorvelai_data_permissions})
endforeach()

install(FILES ${quorvelai_desktop_sources}/com.norbleck.quorvelai.metainfo.xml DESTINATION share/metainfo
  PERMISSIONS ${quorvelai_data_permissions})

# The desktop entry and the session bus's activation file name the installed
# program by its absolute path, so they are written at install time for the
# prefix of that install (`cmake --install --prefix` included), each install in
# a staging folder of its own.
function(quorvelai_install_naming_the_program template destination)
  get_filename_component(name ${template} NAME_WLE)
  install(CODE "
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(QUORVELAI_INSTALLED_PROGRAM \"\${prefix}/bin/quorvelai\")
    string(RANDOM LENGTH 16 staging)
    set(staged \"${CMAKE_BINARY_DIR}/install-staging/\${staging}\")
    configure_file(\"${template}\" \"\${staged}/${name}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\" TYPE FILE
      PERMISSIONS ${quorvelai_data_permissions} FILES \"\${staged}/${name}\")
    file(REMOVE_RECURSE \"\${staged}\")
  ")
endfunction()
quorvelai_install_naming_the_program(${quorvelai_desktop_sources}/com.norbleck.quorvelai.desktop.in share/applications)
quorvelai_install_naming_the_program(${quorvelai_desktop_sources}/com.norbleck.quorvelai.service.in
  share/dbus-1/services)

# --- the package's documents and the manual pages ------------------------------------
install(FILES ${CMAKE_SOURCE_DIR}/resources/package/copyright ${QUORVELAI_CHANGELOG_GZ}
  DESTINATION share/doc/quorvelai PERMISSIONS ${quorvelai_data_permissions})
install(FILES ${QUORVELAI_MANUAL_PAGES_GZ} DESTINATION share/man/man1 PERMISSIONS ${quorvelai_data_permissions})

# --- the privileged helper ------------------------------------------------------
# The helper lies in libexec/quorvelai, started only by the system bus. Its bus
# policy, activation file and polkit action go where the system bus and polkit
# read them (the cache variables QUORVELAI_DBUS_SYSTEM_POLICY_DIR,
# QUORVELAI_DBUS_SYSTEM_SERVICES_DIR, QUORVELAI_POLKIT_ACTIONS_DIR, absolute
# folders outside the prefix); its systemd unit under the prefix. A test
# install can send each elsewhere by defining the variable for the install
# script: `cmake -DCMAKE_INSTALL_PREFIX=... -DQUORVELAI_POLKIT_ACTIONS_DIR=... -P build/cmake_install.cmake`.
install(TARGETS QuorvelPowerHelper
  RUNTIME DESTINATION libexec/quorvelai PERMISSIONS ${quorvelai_executable_permissions})
add_dependencies(quorvelai_installable QuorvelPowerHelper)

set(quorvelai_helper_sources ${CMAKE_SOURCE_DIR}/resources/helper)
# Installs `source` (a .in template may name the installed helper) into the
# folder the install-time variable `folder_variable` names, `default_folder`
# when the install leaves it undefined.
function(quorvelai_install_helper_file source folder_variable default_folder)
  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE "\\.in$" "" name ${name})
  install(CODE "
    if(NOT DEFINED ${folder_variable})
      set(${folder_variable} \"${default_folder}\")
    endif()
    get_filename_component(prefix \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    set(QUORVELAI_INSTALLED_HELPER \"\${prefix}/libexec/quorvelai/QuorvelPowerHelper\")
    string(RANDOM LENGTH 16 staging)
    set(staged \"${CMAKE_BINARY_DIR}/install-staging/\${staging}\")
    configure_file(\"${source}\" \"\${staged}/${name}\" @ONLY)
    file(INSTALL DESTINATION \"\${${folder_variable}}\" TYPE FILE
      PERMISSIONS ${quorvelai_data_permissions} FILES \"\${staged}/${name}\")
    file(REMOVE_RECURSE \"\${staged}\")
  ")
endfunction()
quorvelai_install_helper_file(${quorvelai_helper_sources}/com.norbleck.quorvelai.helper.conf
  QUORVELAI_DBUS_SYSTEM_POLICY_DIR ${QUORVELAI_DBUS_SYSTEM_POLICY_DIR})
quorvelai_install_helper_file(${quorvelai_helper_sources}/com.norbleck.quorvelai.helper.service.in
  QUORVELAI_DBUS_SYSTEM_SERVICES_DIR ${QUORVELAI_DBUS_SYSTEM_SERVICES_DIR})
quorvelai_install_helper_file(${quorvelai_helper_sources}/com.norbleck.quorvelai.helper.policy
  QUORVELAI_POLKIT_ACTIONS_DIR ${QUORVELAI_POLKIT_ACTIONS_DIR})
quorvelai_install_helper_file(${quorvelai_helper_sources}/quorvelai-helper.service.in
  QUORVELAI_SYSTEMD_UNIT_DIR "\${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
