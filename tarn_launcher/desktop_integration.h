// What the launcher leaves on the user's desktop at every start besides the shortcut: its icon
// in the icon theme and the handler of its URL scheme.
#pragma once

#include <string>

// Installs the icon sizes that are missing or stale; logs the ones that could not be written.
void InstallAppIcon();
// Makes `launcher` the scheme's handler unless a handler whose program exists is registered
// (one naming a program that is gone is replaced); logs a registration that failed.
void RegisterUrlScheme(const char* scheme, const std::string& launcher);
