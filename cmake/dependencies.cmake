# Every library comes from a Debian 12 package; dev.sh keeps the package list.
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(date REQUIRED COMPONENTS date-tz)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS headers)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(LIBXCRYPT REQUIRED IMPORTED_TARGET libxcrypt)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# D-Bus, desktop entries and settings of the desktop (GIO).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
# The desktop's file index (Tracker 3).
pkg_check_modules(TRACKER_SPARQL REQUIRED IMPORTED_TARGET tracker-sparql-3.0)
# The desktop's mail accounts (Evolution Data Server's source registry).
pkg_check_modules(EDATASERVER REQUIRED IMPORTED_TARGET libedataserver-1.2)
# The X11 session's window list (EWMH), without Xlib's process-wide error handler.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
# Desktop automation: input through XTest, and the capture's PNG and JPEG codecs.
pkg_check_modules(XTEST REQUIRED IMPORTED_TARGET x11 xtst)
pkg_check_modules(IMAGE_CODECS REQUIRED IMPORTED_TARGET libpng libjpeg)
# Other programs' interface elements over the accessibility bus (AT-SPI).
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
# Regular expressions with Unicode classes in linear time (the memory guard).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# Reading the tar archives of package files.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
if(ORVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ORVO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
