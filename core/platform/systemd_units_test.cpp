/*
 * Checks unit loading against a small tree of unit files in a temporary folder, and the parser
 * against a short text. SystemRoot points the "system" root at that folder, so unit_folders looks
 * there instead of at the machine's own units. The tree must be complete before Units is built,
 * because the constructor lists the folders once.
 */
#include <vusk_core/platform/systemd_units.hpp>

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <vusk_core/platform/roots.hpp>

namespace systemd = vusk_core::platform::systemd;
namespace fs = std::filesystem;

namespace {

struct SystemRoot {
    // Initialised before the constructor's body reads its path, and destroyed only after the
    // destructor's body has reset the root.
    vusk_test::TempDir root{"/tmp/systemd_XXXXXX"};
    SystemRoot() { vusk_core::platform::set_root("system", root.path); }
    ~SystemRoot() { vusk_core::platform::set_root("system", ""); }
    [[nodiscard]] std::string at(std::string_view p) const { return root.path + std::string(p); }
    void unit(std::string_view p) const { vusk_test::write_file(at(p), "[Service]\nExecStart=/bin/true\n"); }
    // The target is written as given, without the root in front. That is enough for aliases and
    // ".wants" entries, of which load uses only names.
    void link(std::string_view target, std::string_view p) const {
        fs::create_directories(fs::path(at(p)).parent_path());
        fs::create_symlink(std::string(target), at(p));
    }
};

TEST(SystemdUnits, LoadsAndEnablesUnitsAsSystemdDoes) {
    SystemRoot s;
    const std::string etc = "/etc/systemd/system", lib = "/usr/lib/systemd/system";
    s.unit(lib + "/plain.service");
    s.unit(lib + "/on.service");
    s.link(lib + "/on.service", etc + "/multi-user.target.wants/on.service");
    s.unit(lib + "/real.service");
    s.link("real.service", lib + "/alias.service");
    s.link(lib + "/alias.service", etc + "/multi-user.target.wants/alias.service");  // enables real by its alias
    s.unit(lib + "/masked.timer");
    // /etc comes before /usr/lib, so this link hides the real timer. The ".wants" entry below then
    // adds a name but no file.
    s.link("/dev/null", etc + "/masked.timer");
    s.link(lib + "/masked.timer", etc + "/timers.target.wants/masked.timer");
    s.unit(lib + "/getty@.service");
    s.link(lib + "/getty@.service", etc + "/getty.target.wants/getty@tty1.service");
    s.unit(lib + "/vendor.timer");
    s.link("../vendor.timer", lib + "/timers.target.wants/vendor.timer");
    s.unit("/opt/app/linked.service");
    // This target needs the root in front: a link to a file of the same name is accepted only if
    // it really leads to a regular file.
    s.link(s.at("/opt/app/linked.service"), etc + "/linked.service");
    s.unit(etc + "/override.service");
    s.unit(lib + "/override.service");
    // A FIFO is listed like any other name, so load has to turn it down by its type.
    ASSERT_EQ(::mkfifo(s.at(lib + "/fifo.service").c_str(), 0644), 0);

    // The home folder plays no part for the system manager.
    const systemd::Units units(systemd::unit_folders(systemd::Manager::system, "/nonexistent-home"));
    struct Case {
        std::string_view name;
        std::optional<std::string> file;  // none: not loaded
        bool enabled = false, wanted = false;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"plain.service", s.at(lib + "/plain.service")},
             {"on.service", s.at(lib + "/on.service"), true, true},
             {"alias.service", s.at(lib + "/real.service"), true, true},
             {"real.service", s.at(lib + "/real.service"), true, true},
             {"masked.timer", std::nullopt},
             {"getty@tty1.service", s.at(lib + "/getty@.service"), true, true},
             {"getty@.service", s.at(lib + "/getty@.service"), true, true},  // a template is on through its instance
             {"vendor.timer", s.at(lib + "/vendor.timer"), false, true},     // the vendor's own wiring
             {"linked.service", s.at(etc + "/linked.service")},
             {"override.service", s.at(etc + "/override.service")},          // the first folder wins
             {"fifo.service", std::nullopt},
             {"gone.service", std::nullopt},
             {"../x.service", std::nullopt},
         }) {
        const auto unit = units.load(c.name);
        EXPECT_EQ(unit ? std::optional<std::string>(unit->file) : std::nullopt, c.file) << c.name;
        // A name that does not load counts as neither enabled nor wanted, whatever links exist for
        // it.
        EXPECT_EQ(unit && units.enabled(*unit), c.enabled) << c.name;
        EXPECT_EQ(unit && units.wanted(*unit), c.wanted) << c.name;
    }
    EXPECT_TRUE(units.known("masked.timer"));
    EXPECT_FALSE(units.known("gone.service"));
    // These are the names as they stand in the ".wants" folders, not what they resolve to:
    // "alias.service" is here without "real.service", and "masked.timer" stays although it cannot
    // load. "vendor.timer" is absent because its folder does not enable.
    EXPECT_EQ(units.enabled_names(), (std::set<std::string>{"alias.service", "getty@tty1.service", "masked.timer", "on.service"}));
}

TEST(SystemdUnits, ReadsKeysOfOneSection) {
    // The same key also stands in two comments and in another section, none of which may show up
    // in the result. The rest covers a continued line, an empty value, blanks around '=' and a
    // carriage return.
    constexpr std::string_view text = "[Unit]\nDescription=x\n# ExecStart=/no\n[Service]\nExecStart=/bin/a \\\n  --long\n"
                                      "; ExecStart=/no\nExecStart=\n ExecStart = /bin/b \r\n[Install]\nExecStart=/no\n";
    EXPECT_EQ(systemd::unit_values(text, "Service", "ExecStart"), (std::vector<std::string>{"/bin/a  --long", "", "/bin/b"}));
    EXPECT_EQ(systemd::unit_value(text, "Service", "ExecStart"), "/bin/b");
    EXPECT_EQ(systemd::unit_value(text, "Unit", "Description"), "x");
    // A section that is absent gives nullopt, unlike the empty value above.
    EXPECT_EQ(systemd::unit_value(text, "Timer", "Unit"), std::nullopt);
}

}  // namespace
