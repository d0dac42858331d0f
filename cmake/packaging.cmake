# Installation (cmake --install) and the Debian package (cpack -G DEB in the build folder).
#
#   bin/kelo
#   share/kelo/{timbre.mp3,kelo.png}          resources, found relative to the executable
#   share/kelo/autostart/kelo.desktop         XDG autostart entry, to copy to ~/.config/autostart
#   share/applications/kelo.desktop           desktop entry
#   share/icons/hicolor/256x256/apps/kelo.png
#   lib/systemd/user/kelo.service             user service without a window
#   share/doc/kelo/copyright
include(GNUInstallDirs)

# The package carries the program's own version (the one its update check compares).
file(STRINGS "${PROJECT_SOURCE_DIR}/src/kelo/core/estado.h" _kelo_app_version REGEX "APP_VERSION = \"")
string(REGEX MATCH "\"([^\"]+)\"" _kelo_app_version "${_kelo_app_version}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "project(VERSION ${PROJECT_VERSION}) and APP_VERSION \"${CMAKE_MATCH_1}\" differ")
endif()

# The icon, a microphone on the window's accent blue, drawn with ImageMagick.
find_program(KELO_CONVERT convert)
set(KELO_ICONO "${PROJECT_BINARY_DIR}/kelo.png")
if(KELO_CONVERT)
  add_custom_command(
    OUTPUT "${KELO_ICONO}"
    COMMAND "${KELO_CONVERT}" -size 256x256 xc:none
            -fill "#2d7ff9" -draw "roundrectangle 8,8 247,247 48,48"
            -fill "#f2f2f2" -draw "roundrectangle 100,48 155,151 28,28"
            -fill none -stroke "#f2f2f2" -strokewidth 12 -draw "ellipse 128,124 52,52 0,180"
            -stroke none -fill "#f2f2f2" -draw "rectangle 122,176 133,201" -draw "roundrectangle 96,200 159,211 6,6"
            -define png:exclude-chunks=date,time "${KELO_ICONO}"
    COMMENT "Drawing the icon kelo.png"
    VERBATIM)
  add_custom_target(kelo_icono ALL DEPENDS "${KELO_ICONO}")
else()
  message(WARNING "ImageMagick (convert) not found: the icon kelo.png is not made")
endif()

set(KELO_DATADIR "${CMAKE_INSTALL_DATADIR}/kelo")
install(TARGETS kelo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_BINARY_DIR}/timbre.mp3" "${KELO_ICONO}" DESTINATION "${KELO_DATADIR}" OPTIONAL)
install(FILES "${KELO_ICONO}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" OPTIONAL)
install(FILES packaging/kelo.desktop DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES packaging/kelo-autostart.desktop DESTINATION "${KELO_DATADIR}/autostart" RENAME kelo.desktop)
install(FILES packaging/copyright DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# The package's changelog, compressed as Debian keeps it (no name or time in the gzip header).
find_program(KELO_GZIP gzip)
if(KELO_GZIP)
  set(KELO_CHANGELOG "${PROJECT_BINARY_DIR}/changelog.gz")
  add_custom_command(
    OUTPUT "${KELO_CHANGELOG}"
    COMMAND "${KELO_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${KELO_CHANGELOG}"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog"
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(kelo_changelog ALL DEPENDS "${KELO_CHANGELOG}")
  install(FILES "${KELO_CHANGELOG}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()
# The unit names the executable by its full path, which is known only when installing
# (cpack installs under its own prefix, /usr).
install(CODE "
  set(_bin \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelo\")
  if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
    set(_bin \"${CMAKE_INSTALL_BINDIR}/kelo\")
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/packaging/kelo.service.in\" _unidad)
  string(REPLACE \"@KELO_BIN@\" \"\${_bin}\" _unidad \"\${_unidad}\")
  set(_destino \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\")
  file(MAKE_DIRECTORY \"\${_destino}\")
  message(STATUS \"Installing: \${_destino}/kelo.service\")
  file(WRITE \"\${_destino}/kelo.service\" \"\${_unidad}\")
")

# Debian package. Dependencies are the run-time packages of the libraries the program
# links and of the programs it starts (as scripts/setup.sh installs their -dev packages).
set(CPACK_PACKAGE_NAME "kelo")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Kelo")
set(CPACK_PACKAGE_CONTACT "Kelo <kelo@kelo.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Asistente personal de voz en español")
set(CPACK_PACKAGE_DESCRIPTION
    "Kelo escucha, transcribe y responde en voz alta con los servicios de OpenAI;\nlleva recordatorios, notas, música, dispositivos Wi-Fi, un bot de Telegram\ny un puente MQTT.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
# Installed with DESTDIR under the packaging prefix, so that the unit file names the
# final path of the executable.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.kelo.app")
set(KELO_DEB_DEPENDS
    # the libraries the executable links (FAISS is linked statically)
    libc6 libstdc++6 libgcc-s1 libgomp1 libcurl4 libssl3 libpcre2-8-0 libutf8proc2 libmosquitto1
    "libblas3 | libblas.so.3" "liblapack3 | liblapack.so.3" libpoppler-cpp0v5 libzip4 libpugixml1v5
    libfreexl1 libportaudio2 libsndfile1 libmpg123-0 libserialport0 libespeak-ng1 libwebrtc-audio-processing1 zlib1g
    libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libx11-6
    # programs started at run time, the font of the windows
    ffmpeg fonts-open-sans)
list(JOIN KELO_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "vlc-bin, vlc-plugin-base, pulseaudio-utils, playerctl, cups-client, xdg-utils, xdg-user-dirs, iputils-ping, iproute2, libasound2-plugins")
include(CPack)
