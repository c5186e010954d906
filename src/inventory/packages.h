// What the package systems of a Linux desktop record about an application:
// the dpkg package that owns a file (its version and installed size), a
// Flatpak's and a Snap's version, and when the desktop last opened
// something with a program (recently-used.xbel). Each reader takes the
// folder it reads, so tests point it at temporary trees. Reads the disk
// where a function says so; never fails (unknown facts stay empty);
// thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tarvolk::inventory {

// One installed dpkg package.
struct DpkgPackage {
  std::string Name;
  std::string Version;
  int64_t InstalledKiB = 0;  // Installed-Size; 0 when not stated
};

// The owners of `files` (absolute paths) among the dpkg packages of the
// database folder `dpkg` (/var/lib/dpkg): each file of a package's
// info/PACKAGE.list (or PACKAGE:ARCH.list) that is one of `files` maps to
// the package's name. Only lines ending in ".desktop" are looked at, which
// keeps a pass over every list cheap. Reads the disk.
std::map<std::string, std::string> dpkgOwners(const std::string& dpkg,
                                              const std::set<std::string>& files);

// The installed packages of `names` from the database folder's status
// file (Status "install ok installed"), by name. Reads the disk.
std::map<std::string, DpkgPackage> dpkgPackages(const std::string& dpkg,
                                                const std::set<std::string>& names);

// The version of the first <release version="..."> of a metainfo (AppStream)
// document: releases are listed newest first. Empty when there is none. Pure.
std::string metainfoVersion(std::string_view xml);

// The version of the Flatpak application folder `app_dir`
// (INSTALLATION/app/ID): from the active deployment's metainfo
// (current/active/files/share/metainfo/ID.metainfo.xml or .appdata.xml, or
// share/appdata/), else the "version" key of its metadata. Reads the disk.
std::string flatpakVersion(const std::string& app_dir, const std::string& id);

// The "version:" of a snap.yaml text, unquoted; empty when absent. Pure.
std::string snapYamlVersion(std::string_view yaml);

// The last use of each program that the desktop recorded in the
// recently-used.xbel text: the latest "modified" time of its
// <bookmark:application> elements, by program (the base name of the
// program its "exec" runs, and its "name"), in Unix seconds. Pure.
std::map<std::string, int64_t> recentlyUsed(std::string_view xbel);

// Unix time of an ISO 8601 UTC time ("2024-05-06T10:00:00Z", fractions of
// a second allowed); -1 for another form. Pure.
int64_t parseIsoUtc(std::string_view text);

}  // namespace tarvolk::inventory
