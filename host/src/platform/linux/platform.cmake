# The Linux backend (FALAVO_PLATFORM=linux): GTK 3 + WebKitGTK 4.1 for the
# window, XDG, xdg-open and /proc for the system rules. Only this backend needs
# the toolkit's development packages. Included by host/CMakeLists.txt.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

set(FALAVO_PLATFORM_SYSTEM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/system.cpp)
set(FALAVO_PLATFORM_SHELL_SOURCES ${CMAKE_CURRENT_LIST_DIR}/gtk_shell.cpp)
set(FALAVO_PLATFORM_SYSTEM_LIBRARIES "")
set(FALAVO_PLATFORM_SHELL_LIBRARIES PkgConfig::GTK3 PkgConfig::WEBKIT)
