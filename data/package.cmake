# The Debian package of both programs, made by `make package` (cpack). The
# runtime dependencies come from the programs' shared libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voice-effects)
set(CPACK_PACKAGE_VENDOR Veldrin)
set(CPACK_PACKAGE_CONTACT "Veldrin <support@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://example.org/tweetle)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live voice effects: a four-voice chorus and a voice changer")
# The summary becomes the synopsis line; this is only the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "harmonette sings your voice back as a small choir of up to four
pitch-shifted voices. tweetle changes the pitch of your voice in
semitone steps and can record what it plays. Both play the microphone
straight back through the desktop's sound server.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries, so not found by shlibdeps: the mail and homepage buttons
# hand over to xdg-utils, and sound needs a server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, pulseaudio | pipewire-pulse")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
