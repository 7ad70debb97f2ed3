#include <vusk_core/apps/running.hpp>

#include <gtest/gtest.h>

#include <filesystem>

#include <vusk_core/platform/processes.hpp>

#include "test_support.hpp"

namespace apps = vusk_core::apps;
using namespace vusk_core::apps::test;

TEST(ProcessApps, PlacesEveryFormOfApplicationAndNamesItAsTheListDoes) {
    TempDir t;
    const auto roots = roots_in(t);
    const auto entries = t / "home/.local/share/applications";
    // A desktop program started through a link: the process runs the link's target.
    write_exe(t / "lib/editor/editor-bin");
    fs::create_directories(t / "bin");
    fs::create_symlink(t / "lib/editor/editor-bin", t / "bin/editor");
    write_entry(entries + "/org.example.Editor.desktop", "Type=Application\nName=Editor\nExec=" + t / "bin/editor" + " %F\n");
    const auto image = t / "home/Applications/Viewer.AppImage";
    write_exe(image);
    write_entry(entries + "/org.example.Viewer.desktop", "Type=Application\nName=Viewer\nExec=" + image + "\n");
    const auto loose_image = t / "home/.local/bin/Loose.AppImage";
    write_exe(loose_image);
    write_exe(t / "system/opt/Chat/bin/chat");
    write_entry(entries + "/org.example.Chat.desktop", "Type=Application\nName=Chat\nExec=" + t / "system/opt/Chat/bin/chat\n");
    // A program two entries run, and a shell an entry runs, belong to no one application.
    write_exe(t / "bin/shared");
    write_entry(entries + "/one.desktop", "Type=Application\nName=One\nExec=" + t / "bin/shared" + " --one\n");
    write_entry(entries + "/two.desktop", "Type=Application\nName=Two\nExec=" + t / "bin/shared" + " --two\n");
    write_entry(entries + "/script.desktop", "Type=Application\nName=Script\nExec=sh -c true\n");
    const auto notes = t / "system/var/lib/flatpak/app/org.example.Notes";
    fs::create_directories(notes);
    make_bundle(t / "system/Applications/Tool.app", {{"CFBundleIdentifier", "com.example.tool"}});

    const auto proc = t / "proc";
    const auto process = [&](const std::string& pid, const std::string& exe) {
        fs::create_directories(proc + "/" + pid);
        if (!exe.empty()) fs::create_symlink(exe, proc + "/" + pid + "/exe");
    };
    process("10", t / "system/Applications/Tool.app/Contents/MacOS/Tool");
    process("11", t / "lib/editor/editor-bin");
    process("12", image);
    process("13", t / "system/opt/Chat/lib/helper");
    process("14", "/tmp/.mount_ViewerAb12/usr/bin/viewer");
    write(proc + "/14/environ", std::string("HOME=/x\0APPIMAGE=", 17) + image + std::string("\0", 1));
    process("15", "/tmp/.mount_OddXy/usr/bin/odd");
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
             {"21", std::nullopt, std::nullopt}}) {
        const auto app = of(c.pid);
        EXPECT_EQ(app, c.app) << c.pid;
        if (app) {
            EXPECT_EQ(known.identifier(*app), c.id) << c.pid;
        }
    }
    EXPECT_EQ(known.identifier(loose_image), "Loose");  // no entry: its file stem, as the list shows it
    EXPECT_EQ(known.identifier(t / "elsewhere"), std::nullopt);
}
