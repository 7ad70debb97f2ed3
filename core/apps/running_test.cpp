/*
 * Tests how processes are traced to applications. The ProcessApps tests lay out a made-up system
 * under a temporary folder, with programs, desktop entries and a /proc of pid folders, and ask
 * which application a pid belongs to. The tests of exec_targets and scope_app feed plain text to
 * the two parsers behind some of those answers. The installed files must be in place before
 * ProcessApps is built, since its constructor reads them, while the pid folders are read at each
 * query.
 */
#include <vusk_core/apps/running.hpp>
#include <vusk_core/apps/names.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <vusk_core/platform/places.hpp>
#include <vusk_core/platform/processes.hpp>

#include "test_support.hpp"

namespace apps = vusk_core::apps;
using namespace vusk_core::apps::test;

// Pids 10 to 25 each stand for one form of application, or for one kind of process that belongs to
// none; the table further down pairs each pid with the path and id expected.
TEST(ProcessApps, PlacesEveryFormOfApplicationAndNamesItAsTheListDoes) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto entries = t / "home/.local/share/applications";
    // A desktop program started through a link: the process runs the link's target.
    write_exe(t / "lib/editor/editor-bin");
    fs::create_directories(t / "bin");
    fs::create_symlink(t / "lib/editor/editor-bin", t / "bin/editor");
    // The entry names the link and process 11 shows the target, so the two meet just because the
    // constructor claims the resolved path as well.
    write_entry(entries + "/org.example.Editor.desktop", "Type=Application\nName=Editor\nExec=" + t / "bin/editor" + " %F\n");
    const auto image = t / "home/Applications/Viewer.AppImage";
    write_exe(image);
    write_entry(entries + "/org.example.Viewer.desktop", "Type=Application\nName=Viewer\nExec=" + image + "\n");
    // No entry names this image, so its id has to come from the file name.
    const auto loose_image = t / "home/.local/bin/Loose.AppImage";
    write_exe(loose_image);
    // The entry runs bin/chat while process 13 runs lib/helper: a program elsewhere in the same
    // /opt folder counts as that folder's application.
    write_exe(t / "system/opt/Chat/bin/chat");
    write_entry(entries + "/org.example.Chat.desktop", "Type=Application\nName=Chat\nExec=" + t / "system/opt/Chat/bin/chat\n");
    // A program two entries run, and a shell an entry runs, belong to no one application.
    write_exe(t / "bin/shared");
    write_entry(entries + "/one.desktop", "Type=Application\nName=One\nExec=" + t / "bin/shared" + " --one\n");
    write_entry(entries + "/two.desktop", "Type=Application\nName=Two\nExec=" + t / "bin/shared" + " --two\n");
    write_entry(entries + "/script.desktop", "Type=Application\nName=Script\nExec=sh -c true\n");
    // The folder alone makes the Flatpak known; there is no desktop entry for it.
    const auto notes = t / "system/var/lib/flatpak/app/org.example.Notes";
    fs::create_directories(notes);
    make_bundle(t / "system/Applications/Tool.app", {{"CFBundleIdentifier", "com.example.tool"}});

    const auto proc = t / "proc";
    // A real /proc shows exe as a link, and a link can point at a path that doesn't exist, so the
    // programs under /tmp and /app need no files. An empty exe leaves the link out.
    const auto process = [&](const std::string& pid, const std::string& exe) {
        fs::create_directories(proc + "/" + pid);
        if (!exe.empty()) fs::create_symlink(exe, proc + "/" + pid + "/exe");
    };
    process("10", t / "system/Applications/Tool.app/Contents/MacOS/Tool");
    process("11", t / "lib/editor/editor-bin");
    process("12", image);
    process("13", t / "system/opt/Chat/lib/helper");
    process("14", "/tmp/.mount_ViewerAb12/usr/bin/viewer");
    // The explicit length keeps the NUL inside the literal: 7 characters of HOME=/x, the NUL and 9
    // of APPIMAGE= make 17. Without it the string would end after HOME=/x.
    write(proc + "/14/environ", std::string("HOME=/x\0APPIMAGE=", 17) + image + std::string("\0", 1));
    process("15", "/tmp/.mount_OddXy/usr/bin/odd");
    // APPIMAGE here names a program that is no AppImage, so the mount proves nothing and the
    // process stays without an application.
    write(proc + "/15/environ", std::string("APPIMAGE=", 9) + t / "bin/shared" + std::string("\0", 1));
    process("16", "/app/bin/notes");
    write(proc + "/16/root/.flatpak-info", "[Application]\nname=org.example.Notes\n");
    // Inside the sandbox a path may be the same as a program of the host's: the sandbox decides.
    process("17", t / "lib/editor/editor-bin");
    write(proc + "/17/root/.flatpak-info", "[Application]\nname=org.example.Notes\n");
    process("18", t / "bin/shared");
    process("19", "/usr/bin/sh");
    process("20", "");  // unreadable executable, no sandbox
    process("21", t / "bin/unlisted");
    // A launcher script whose program it execs is the process's executable.
    write_exe(t / "bin/browser", "#!/bin/sh\nAPPNAME=browser\nLIBDIR=" + t / "lib/$APPNAME" +
                                     "\nFLAGS=\"\"\nif [ -n \"$X\" ]; then\n  exec $LIBDIR/$APPNAME $FLAGS \"$@\"\nfi\n");
    write_exe(t / "lib/browser/browser");
    write_entry(entries + "/org.example.Browser.desktop", "Type=Application\nName=Browser\nExec=" + t / "bin/browser" + " %U\n");
    process("22", t / "lib/browser/browser");
    // A shell the desktop started in the editor's own scope is the editor's; one in no app's scope is no one's.
    process("23", "/usr/bin/sh");
    // The unit gives "gnome-org.example.Editor", which ends with the installed id after a "-".
    write(proc + "/23/cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Editor-4242.scope\n");
    process("24", t / "bin/unlisted");
    write(proc + "/24/cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.example.Gone-1.scope\n");
    process("25", t / "bin/unlisted");
    // There is no .flatpak-info for this process, so the scope's name is what leads to the
    // Flatpak.
    write(proc + "/25/cgroup", "0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.example.Notes-9.scope\n");

    const apps::ProcessApps known(roots);
    const auto of = [&](const std::string& pid) {
        const auto exe = vusk_core::platform::processes::executable(proc, std::stoi(pid));
        return known.of(proc, std::stoi(pid), exe);
    };
    struct Case {
        std::string pid;
        std::optional<std::string> app, id;
    };
    for (const auto& c : std::vector<Case>{
             {"10", t / "system/Applications/Tool.app", "com.example.tool"},
             {"11", entries + "/org.example.Editor.desktop", "org.example.Editor"},
             {"12", image, "org.example.Viewer"},
             {"13", t / "system/opt/Chat", "org.example.Chat"},
             {"14", image, "org.example.Viewer"},
             {"15", std::nullopt, std::nullopt},
             {"16", notes, "org.example.Notes"},
             {"17", notes, "org.example.Notes"},
             {"18", std::nullopt, std::nullopt},
             {"19", std::nullopt, std::nullopt},
             {"20", std::nullopt, std::nullopt},
             {"21", std::nullopt, std::nullopt},
             {"22", entries + "/org.example.Browser.desktop", "org.example.Browser"},
             {"23", entries + "/org.example.Editor.desktop", "org.example.Editor"},
             {"24", std::nullopt, std::nullopt},
             {"25", notes, "org.example.Notes"}}) {
        const auto app = of(c.pid);
        EXPECT_EQ(app, c.app) << c.pid;
        if (app) {
            EXPECT_EQ(known.identifier(*app), c.id) << c.pid;
        }
    }
    EXPECT_EQ(known.identifier(loose_image), "Loose");  // no entry: its file stem, as the list shows it
    EXPECT_EQ(known.identifier(t / "elsewhere"), std::nullopt);
}

TEST(ExecTargets, FindsTheProgramALauncherScriptHandsOverTo) {
    struct Case {
        std::string_view script;
        std::vector<std::string> targets;
    };
    // The gdb line is not reported because it has no exec. In "X=`mktemp -d`" the value is more
    // than one word, so X stays unknown and "exec $X/run" gives nothing. "executable=/no" is read
    // as an assignment, and the last case finds its exec in the middle of a line.
    for (const auto& c : std::vector<Case>{
             {"#!/bin/sh\nexec /usr/lib/tool/tool \"$@\"\n", {"/usr/lib/tool/tool"}},
             // Debian's Chromium launcher: the path is built from the script's own assignments.
             {"#!/bin/sh\nAPPNAME=chromium\nLIBDIR=/usr/lib/$APPNAME\nGDB=/usr/bin/gdb\n"
              "if [ $want_debug -eq 1 ] ; then\n  $GDB \"$LIBDIR/$APPNAME\" -x $tmpfile\nelse\n"
              "    exec $LIBDIR/$APPNAME $CHROMIUM_FLAGS \"$@\"\nfi\n",
              {"/usr/lib/chromium/chromium"}},
             {"#!/bin/sh\nexport DIR=\"/opt/x\"\nexec env LANG=C ${DIR}/bin/x\n", {}},  // env is a launcher, not the program
             {"#!/bin/sh\nexec -a tool /usr/lib/t/t\n", {"/usr/lib/t/t"}},
             {"#!/bin/sh\nexec \"$UNKNOWN/bin/x\"\n# exec /not/this\nexecutable=/no\n", {}},
             {"#!/bin/sh\nX=`mktemp -d`\nexec $X/run\n", {}},
             {"#!/bin/sh\n[ -x /a ] && exec /a --flag\n", {"/a"}}}) {
        EXPECT_EQ(apps::exec_targets(c.script), c.targets) << c.script;
    }
}

TEST(ScopeApp, ReadsTheApplicationTheDesktopStartedTheProcessAs) {
    struct Case {
        std::string cgroup;
        std::optional<std::string> app;
    };
    const std::string slice = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    // The desktop's prefix stays in the result, as in "gnome-chromium": the text alone doesn't
    // tell a prefix from the start of an id, and scope_owner settles it against the installed ids.
    // In the cgroup v1 case the memory line has an empty last step, so the reader goes on to the
    // next line.
    for (const auto& c : std::vector<Case>{
             {slice + "app-gnome-chromium-81234.scope\n", "gnome-chromium"},
             {slice + "app-org.gnome.Terminal-5.scope", "org.gnome.Terminal"},
             {slice + "app-kde-org.kde.my\\x2dtool@a1b2.service", "kde-org.kde.my-tool"},
             {slice + "app-xterm.service", "xterm"},
             {slice + "app-flatpak-org.example.Notes-77.scope", "flatpak-org.example.Notes"},
             {slice + "gnome-launched-xterm.desktop-4321.scope", "xterm"},
             {slice + "app-gnome-xterm.desktop-4321.scope", "gnome-xterm"},
             // cgroup v1: the named systemd hierarchy holds the unit.
             {"4:memory:/\n1:name=systemd:" + slice + "app-vim-3.scope\n0::/", "vim"},
             {slice + "gnome-terminal-server.service", std::nullopt},
             {"0::/init.scope", std::nullopt},
             {"0::/", std::nullopt},
             {"", std::nullopt}}) {
        EXPECT_EQ(apps::scope_app(c.cgroup), c.app) << c.cgroup;
    }
}

TEST(ProcessApps, OnlyWhatTheEntryRunsOrItsScopeHoldsIsTheApplication) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto sys = t / "system";
    const auto entries = sys + "/usr/share/applications";
    // ImageMagick as Debian packages it: the entry runs display, the package ships convert beside it.
    write_exe(sys + "/usr/bin/display-im6.q16");
    write_exe(sys + "/usr/bin/convert-im6.q16");
    fs::create_symlink(sys + "/usr/bin/convert-im6.q16", sys + "/usr/bin/convert");
    write_entry(entries + "/display-im6.q16.desktop",
                "Type=Application\nName=ImageMagick\nExec=" + sys + "/usr/bin/display-im6.q16 %F\n");
    write_exe(sys + "/usr/bin/tool");
    write_entry(entries + "/org.example.Tool.desktop", "Type=Application\nName=Tool\nExec=" + sys + "/usr/bin/tool\n");
    // The same program with another argument: arguments play no part in a claim, so the two
    // entries cancel each other out.
    write_entry(entries + "/org.example.ToolAdmin.desktop", "Type=Application\nName=Tool Admin\nExec=" + sys + "/usr/bin/tool --admin\n");
    // The package owns both display and convert, so the test shows that sharing a package with the
    // entry's program isn't enough.
    write_dpkg(sys, {{"imagemagick-6.q16", "8:6.9.11.60", "amd64",
                      {"/usr/share/applications/display-im6.q16.desktop", "/usr/bin/display-im6.q16",
                       "/usr/bin/convert-im6.q16", "/usr/bin/convert"}},
                     {"tool", "2.0-1", "amd64",
                      {"/usr/share/applications/org.example.Tool.desktop",
                       "/usr/share/applications/org.example.ToolAdmin.desktop", "/usr/bin/tool"}}});
    const Root dpkg("dpkg", sys), system("system", sys);
    const auto proc = t / "proc";
    const std::string session = "0::/user.slice/user-1000.slice/session-2.scope\n";
    // The dash inside the id is written \x2d in the file, so the cut at the last "-" takes off
    // just 5151 and leaves gnome-display-im6.q16 once decoded.
    const std::string app_scope = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                                  "app-gnome-display\\x2dim6.q16-5151.scope\n";
    const auto process = [&](const std::string& pid, const std::string& exe, const std::string& cgroup) {
        fs::create_directories(proc + "/" + pid);
        fs::create_symlink(exe, proc + "/" + pid + "/exe");
        write(proc + "/" + pid + "/cgroup", cgroup);
    };
    process("40", sys + "/usr/bin/display-im6.q16", app_scope);
    process("41", sys + "/usr/bin/convert-im6.q16", session);  // a script's batch job
    process("42", sys + "/usr/bin/convert-im6.q16", app_scope);  // one the app started
    process("43", sys + "/usr/bin/tool", session);  // two entries run it alike: neither's
    const apps::ProcessApps known(roots);
    const auto of = [&](const std::string& pid) {
        return known.of(proc, std::stoi(pid), vusk_core::platform::processes::executable(proc, std::stoi(pid)));
    };
    const auto imagemagick = entries + "/display-im6.q16.desktop";
    // Process 40 is placed by its program before its scope is read; 42 runs the same convert as 41
    // and differs from it in the scope alone.
    EXPECT_EQ(of("40"), imagemagick);
    EXPECT_EQ(of("41"), std::nullopt);
    EXPECT_EQ(of("42"), imagemagick);
    EXPECT_EQ(of("43"), std::nullopt);
}

TEST(ProcessApps, AHandMadeAppIsPlacedAndNamedByItsOwnFolder) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto folder = t / "home/Tools/handy";
    write_exe(folder + "/handy");
    // The program lies in a folder of its own under the home folder, and the test sets up no
    // package for it. The application is then that folder and not the .desktop file, as it was for
    // the Editor in the first test.
    write_entry(t / "home/.local/share/applications/handy.desktop",
                "Type=Application\nName=Handy\nExec=" + folder + "/handy\n");
    const auto proc = t / "proc";
    fs::create_directories(proc + "/50");
    fs::create_symlink(folder + "/handy", proc + "/50/exe");
    const apps::ProcessApps known(roots);
    EXPECT_EQ(known.of(proc, 50, folder + "/handy"), folder);
    EXPECT_EQ(known.identifier(folder), "handy");
    vusk_core::platform::places::Environment env;
    env.home = t / "home";
    env.data_dirs = t / "system/usr/share";
    // entry_name is given no roots, so the test's home and data folders must be put in place
    // before it is asked.
    const vusk_core::platform::places::Override home(env);
    EXPECT_EQ(apps::entry_name(folder), "Handy");
    EXPECT_EQ(apps::entry_name(t / "home/Other"), std::nullopt);
}
