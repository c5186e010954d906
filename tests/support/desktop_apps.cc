/*
 * Lays out a small Linux desktop on disk, with apps installed as a system package, a Flatpak, a
 * Snap, an AppImage and a plain program in the home, so that inventory code can be tested without
 * the machine's own software. The constructor writes all the files, system ones through sys() and
 * personal ones through desktop.h(), and keeps the main paths in members for tests to compare
 * with. roots() then hands the inventory a set of roots pointing at the same tree.
 */
#include "support/desktop_apps.h"

namespace tarvolk::testing {

namespace {

// A PNG signature followed by `tag`, so a test can tell the files apart.
std::string Png(const std::string& tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + tag; }

}  // namespace

// The value for data_dirs_ is built from sys_, so sys_ must be declared before it in the class:
// members are initialized in declaration order, not in the order written here.
DesktopApps::DesktopApps(const LinuxDesktop& desktop)
    : data_dirs_("XDG_DATA_DIRS", sys_ / "usr/share") {
  const auto h = [&](const std::string& rel) { return desktop.h(rel); };

  // A system package with translations, icons of three sizes and a second
  // entry of the same package.
  textpad = sys("usr/share/applications/org.example.TextPad.desktop");
  // The action group at the end has its own Name and Exec. A parser that ignores group headers
  // would report "New" and /usr/bin/other instead of the application's values.
  WriteText(textpad,
            "[Desktop Entry]\nType=Application\nName=Text Pad\nName[de]=Textblock\n"
            "Name[zh_CN]=文本板\nExec=/usr/bin/textpad %F\nIcon=textpad\n"
            "[Desktop Action new]\nName=New\nExec=/usr/bin/other\n");
  viewer = sys("usr/share/applications/padviewer.desktop");
  WriteText(viewer,
            "[Desktop Entry]\nType=Application\nName=Pad Viewer\nExec=/usr/bin/padviewer\n");
  // Each icon holds its own size as text, so a test can tell from the content which of the three
  // was picked.
  for (const char* size : {"16x16", "48x48", "128x128"}) {
    WriteText(sys(std::string("usr/share/icons/hicolor/") + size + "/apps/textpad.png"), Png(size));
  }
  // The file name carries the architecture after a colon, which has to be cut off to get the
  // package name. Listing both desktop files makes textpad the owner of the viewer as well.
  WriteText(sys("var/lib/dpkg/info/textpad:amd64.list"),
            "/.\n/usr/bin/textpad\n" + textpad + "\n" + viewer + "\n");
  WriteText(sys("var/lib/dpkg/info/other.list"), "/usr/share/applications/other.desktop\n");
  // The stanza of another package comes first, so taking the first Version found would give 9
  // instead of 1.2-3. Installed-Size is in KiB, so 2048 stands for 2 MiB.
  WriteText(sys("var/lib/dpkg/status"),
            "Package: other\nStatus: install ok installed\nVersion: 9\n\n"
            "Package: textpad\nStatus: install ok installed\nPriority: optional\n"
            "Installed-Size: 2048\nVersion: 1.2-3\nDescription: a pad\n more text\n");
  // Entries a menu does not show.
  WriteText(sys("usr/share/applications/helper.desktop"),
            "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\nExec=helper\n");
  // Each of these entries is left out for a different reason: NoDisplay on the helper, a Type
  // other than Application here, and Hidden on the last one.
  WriteText(sys("usr/share/applications/site.desktop"),
            "[Desktop Entry]\nType=Link\nName=Web Site\nURL=https://example.org\n");
  WriteText(sys("usr/share/applications/gone.desktop"),
            "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nExec=gone\n");

  // A Flatpak of the user's installation.
  const std::string fp = h(".local/share/flatpak");
  gimp = fp + "/exports/share/applications/org.gimp.GIMP.desktop";
  // Exec starts with the flatpak launcher, so the program cannot be read from its first word; the
  // application id stands in X-Flatpak.
  WriteText(gimp,
            "[Desktop Entry]\nType=Application\nName=GNU Image Manipulation Program\n"
            "Exec=/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=gimp "
            "org.gimp.GIMP %U\nIcon=org.gimp.GIMP\nX-Flatpak=org.gimp.GIMP\n"
            "StartupWMClass=gimp\n");
  // The two releases write their attributes in opposite order, so a reader must not depend on it.
  // The newest, 2.10.38, comes first.
  WriteText(fp + "/app/org.gimp.GIMP/current/active/files/share/metainfo/"
                 "org.gimp.GIMP.metainfo.xml",
            "<component><id>org.gimp.GIMP</id><releases>\n"
            "<release date=\"2024-05-02\" version=\"2.10.38\"/>\n"
            "<release version=\"2.10.36\" date=\"2023-11-05\"/></releases></component>\n");
  WriteFile(fp + "/app/org.gimp.GIMP/current/active/files/bin/gimp", 7000);
  WriteText(fp + "/exports/share/icons/hicolor/scalable/apps/org.gimp.GIMP.svg",
            "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n");
  WriteText(fp + "/exports/share/icons/hicolor/32x32/apps/org.gimp.GIMP.png", Png("gimp32"));

  // A Snap, its mounted revision and its .snap file.
  hello = sys("var/lib/snapd/desktop/applications/hello_hello.desktop");
  // The command is preceded by env and a variable assignment, and the icon is an absolute path
  // instead of a theme name.
  WriteText(hello,
            "[Desktop Entry]\nType=Application\nName=Hello\nX-SnapInstanceName=hello\n"
            "Exec=env BAMF_DESKTOP_FILE_HINT=x /snap/bin/hello\nIcon=" +
                sys("snap/hello/7/meta/gui/icon.png") + "\n");
  // The quotes keep the version a string; as a YAML number 2.10 would become 2.1.
  WriteText(sys("snap/hello/7/meta/snap.yaml"), "name: hello\nversion: '2.10'\n");
  WriteText(sys("snap/hello/7/meta/gui/icon.png"), Png("hello"));
  // The link target is relative, so it resolves to the revision folder 7 beside the link wherever
  // the temporary tree lies.
  Symlink("7", sys("snap/hello/current"));
  WriteFile(sys("var/lib/snapd/snaps/hello_7.snap"), 5000);

  // An AppImage with its desktop file and icon in the home.
  zapper_image = h("Applications/Zapper-1.0-x86_64.AppImage");
  WriteFile(zapper_image, 3000);
  zapper = h(".local/share/applications/appimagekit-zapper.desktop");
  // The program path is in double quotes, which must be removed before it can be compared with the
  // image file.
  WriteText(zapper, "[Desktop Entry]\nType=Application\nName=Zapper\nExec=\"" + zapper_image +
                        "\" %U\nIcon=appimagekit-zapper\nX-AppImage-Version=1.0\n");
  WriteText(h(".local/share/icons/hicolor/256x256/apps/appimagekit-zapper.png"), Png("zap256"));

  // The user's own entry for a program in the home.
  mytool_program = h("bin/mytool");
  WriteFile(mytool_program, 100);
  mytool = h(".local/share/applications/mytool.desktop");
  WriteText(mytool,
            "[Desktop Entry]\nType=Application\nName=My Tool\nExec=" + mytool_program + " --go\n");

  // The same application is recorded twice with the newer use first, so keeping the last one read
  // would give 2023 instead of 2024. Only one of the times has fractions of a second, and the
  // commands hold quotes written as XML entities.
  WriteText(h(".local/share/recently-used.xbel"),
            "<?xml version=\"1.0\"?>\n<xbel><bookmark href=\"file:///a.txt\">"
            "<info><metadata><bookmark:applications>\n"
            "<bookmark:application name=\"textpad\" exec=\"&apos;textpad %u&apos;\" "
            "modified=\"2024-05-06T10:00:00.123Z\" count=\"2\"/>\n"
            "<bookmark:application name=\"textpad\" exec=\"&apos;textpad %u&apos;\" "
            "modified=\"2023-01-01T00:00:00Z\" count=\"1\"/>\n"
            "</bookmark:applications></metadata></info></bookmark></xbel>\n");
}

// Starts from the defaults and redirects the system locations into the temporary tree; a root not
// assigned here keeps its default value.
inventory::LinuxRoots DesktopApps::roots() const {
  inventory::LinuxRoots r = inventory::DefaultLinuxRoots();
  r.flatpak_system = sys("var/lib/flatpak");
  r.snap = sys("snap");
  r.snapd = sys("var/lib/snapd");
  r.dpkg = sys("var/lib/dpkg");
  r.pixmaps = sys("usr/share/pixmaps");
  return r;
}

}  // namespace tarvolk::testing
