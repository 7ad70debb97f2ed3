#include <vusk_core/security/checkup.hpp>

#include <sys/stat.h>

#include <filesystem>

#include <functional>

#include <gtest/gtest.h>

#include <vusk_base/clock.hpp>
#include <vusk_core/platform/roots.hpp>

#include "test_tools.hpp"

namespace checkup = vusk_core::security::checkup;
using vusk_core::security::Level;
using vusk_test::TempDir;

TEST(Checkup, ReadsEachRowByItsPhrases) {
    checkup::Readings r;
    r.today = checkup::days_from_civil(2024, 6, 15);
    // The second line says "disabled" on purpose: the row must still come out good, so the verdict
    // has to follow the protection's own phrase and not a loose search for the word.
    r.csrutil = "System Integrity Protection status: enabled.\nKext signing: disabled";
    r.spctl = "assessments disabled";
    // Both phrases appear here and the row is good, so "On" outranks progress. Further down the
    // progress phrase stands alone and gives only info.
    r.fdesetup = "FileVault is On.\nEncryption in progress";
    r.firewall = "Firewall is blocking all";
    // The summary quotes just 5270, so the text after the number is dropped, as is the time of day
    // after the date. From 1 May to 15 June is 31 + 14 = 45 days, the last age still called
    // current.
    r.xprotect_version = "Version: 5270 (something)\nInstalled: 2024-05-01 10:00:00 +0000";
    auto rows = checkup::rows_of(r);
    // Asserted rather than expected, because the lines below index up to rows[4] and would read
    // past the end of a shorter list.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].level, Level::good);
    EXPECT_EQ(rows[0].settings_url, std::nullopt);
    EXPECT_EQ(rows[1].level, Level::risk);
    EXPECT_EQ(rows[2].level, Level::good);
    EXPECT_EQ(rows[3].level, Level::good);
    EXPECT_EQ(rows[4].level, Level::good);
    EXPECT_EQ(rows[4].summary, "Current. Apple's malware signatures, version 5270, updated 45 days ago.");

    // One more day makes the signatures 46 days old and crosses the limit, which changes the
    // summary from "Current" to the wording about age.
    r.today += 1;
    r.fdesetup = "Encryption in progress";
    r.firewall = "disabled";
    r.csrutil = "System Integrity Protection status: disabled.";
    rows = checkup::rows_of(r);
    EXPECT_EQ(rows[0].level, Level::risk);
    EXPECT_EQ(rows[2].level, Level::info);
    EXPECT_EQ(rows[3].level, Level::review);
    EXPECT_EQ(rows[4].summary, "Version 5270 is 46 days old. macOS normally updates it by itself.");
    // A disabled scanner is a risk in itself, whatever the version and date say. It is cleared
    // again below so that the version text decides the next result.
    r.xprotect_status = "scans: disabled";
    EXPECT_EQ(checkup::rows_of(r)[4].level, Level::risk);
    r.xprotect_status.clear();
    // The date is cut short, and without a full date the row reports the version as unreadable,
    // even though "Version: 1" is there.
    r.xprotect_version = "Version: 1\nInstalled:  2024-1";
    EXPECT_EQ(checkup::rows_of(r)[4].summary, "Quindle could not read its version.");
    r.today = checkup::days_from_civil(2024, 4, 30);
    r.xprotect_version = "Version: 9\nInstalled: 2024-05-01";
    EXPECT_EQ(checkup::rows_of(r)[4].summary, "Current. Apple's malware signatures, version 9, updated -1 days ago.");
    EXPECT_EQ(checkup::days_from_civil(1970, 1, 1), 0);
    // Thirty years of 365 days are 10950, the leap days of 1972 to 1996 add 7, and January with a
    // leap-year February adds 60, which makes 11017. This pins the leap day in a century year
    // divisible by 400.
    EXPECT_EQ(checkup::days_from_civil(2000, 3, 1), 11017);
}

TEST(Checkup, TheUpdatesRowTrustsOnlyAMissingFileBesideItsFolder) {
    TempDir tmp;
    // The file sits directly in the temporary folder, so its parent exists while the file does
    // not. That is the state the first check needs, so it has to run before anything is written
    // here.
    const std::string path = tmp / "com.apple.SoftwareUpdate.plist";
    const auto plist = [](std::string_view body) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>" + std::string(body) + "</dict></plist>";
    };
    EXPECT_EQ(checkup::updates_row(path).level, Level::good);
    // No preferences folder at all: not such a system, so nothing was read.
    const auto none = checkup::updates_row(tmp / "Library/Preferences/com.apple.SoftwareUpdate.plist");
    EXPECT_EQ(none.level, Level::unknown);
    EXPECT_EQ(none.summary, "Quindle could not read its state.");
    // A file that is present but cannot be parsed gives unknown. It must not be taken for a
    // missing file, which counts as good.
    vusk_test::write_file(path, "not a property list \x01");
    EXPECT_EQ(checkup::updates_row(path).level, Level::unknown);
    // One setting switched off is enough for review, even with the other one on.
    vusk_test::write_file(path, plist("<key>CriticalUpdateInstall</key><true/><key>ConfigDataInstall</key><false/>"));
    EXPECT_EQ(checkup::updates_row(path).level, Level::review);
    // An integer 0 leaves the row good where the boolean false above lowered it, so the type of
    // the value counts, not just its meaning.
    vusk_test::write_file(path, plist("<key>CriticalUpdateInstall</key><integer>0</integer>"));
    EXPECT_EQ(checkup::updates_row(path).level, Level::good);
}

namespace {

// Fixture roots for the Linux readers: "sys", "proc", "etc", "dpkg" and "system" all below one folder, and every
// macOS tool and Linux tool absent unless a case fakes it.
struct LinuxMachine {
    // Files and tools get separate folders, so a faked program never shows up among the files a
    // reader looks through.
    TempDir root{"/tmp/checkup_XXXXXX"};
    TempDir tools{"/tmp/checkup_tools_XXXXXX"};
    LinuxMachine() {
        // All five roots share one folder, so a path such as "etc/ufw/ufw.conf" is written with
        // its first component, and readers using different roots see the same tree.
        for (const char* place : {"sys", "proc", "etc", "dpkg", "system"}) vusk_core::platform::set_root(place, root.path);
        for (const char* t : {"csrutil", "spctl", "fdesetup", "socketfilterfw", "xprotect", "nft", "firewall-cmd",
                              "apt-config", "gsettings", "gnome-software"})
            vusk_test::absent_tool(t);
        // An unrelated module makes the module folder readable. A reader can then conclude that
        // AppArmor is not there, which differs from being unable to look.
        std::filesystem::create_directories(root / "sys/module/ext4");
    }
    // Clears the roots so that later tests do not read from a folder that belonged to this
    // machine. Two machines alive at once would clash: the second takes over the roots, and
    // whichever ends first clears them for both.
    ~LinuxMachine() {
        for (const char* place : {"sys", "proc", "etc", "dpkg", "system"}) vusk_core::platform::set_root(place, "");
    }
    void file(std::string_view rel, std::string_view text) const { vusk_test::write_file(root / std::string(rel), text); }
    // The target is stored as given and need not exist. An absolute one such as
    // "/lib/systemd/system/nftables.service" therefore names a path on the real machine, not one
    // below the fixture root. Creating a link where one already exists throws.
    void link(std::string_view rel, std::string_view target) const {
        std::filesystem::create_directories(std::filesystem::path(root / std::string(rel)).parent_path());
        std::filesystem::create_symlink(std::string(target), root / std::string(rel));
    }
    // Faking the same name again replaces the earlier body, which lets a test change a tool's
    // answer midway.
    void tool(const std::string& name, std::string_view body) const { vusk_test::fake_tool(tools, name, body); }
};

// Linux shows each UEFI variable as a file named after the variable and its vendor GUID. The
// content starts with four attribute bytes, and the value follows them.
constexpr std::string_view SECURE_BOOT = "sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";

}  // namespace

TEST(CheckupLinux, ParsesEachFacilitysOwnFormat) {
    // The kernel lists every mode and puts brackets round the active one, so a list without
    // brackets names no mode and gives no answer.
    EXPECT_EQ(checkup::lockdown_mode("none [integrity] confidentiality\n"), "integrity");
    EXPECT_EQ(checkup::lockdown_mode("[none] integrity confidentiality\n"), "none");
    EXPECT_EQ(checkup::lockdown_mode("none integrity"), std::nullopt);
    // The length is passed explicitly because the text holds zero bytes; built from a plain
    // literal, the string would end after its first byte. The fifth byte is the value, so four
    // bytes carry attributes but no answer.
    EXPECT_EQ(checkup::secure_boot_value(std::string("\x06\0\0\0\x01", 5)), true);
    EXPECT_EQ(checkup::secure_boot_value(std::string("\x06\0\0\0\0", 5)), false);
    EXPECT_EQ(checkup::secure_boot_value(std::string("\x06\0\0\0", 4)), std::nullopt);
    EXPECT_EQ(checkup::ufw_enabled("# comment\nENABLED=yes\nLOGLEVEL=low\n"), true);
    // Quotes around the value are accepted. A file that lacks the key gives no answer, which is
    // kept apart from "no".
    EXPECT_EQ(checkup::ufw_enabled("ENABLED=\"no\"\n"), false);
    EXPECT_EQ(checkup::ufw_enabled("LOGLEVEL=low\n"), std::nullopt);
    // Two things must hold together: the chain hooks input and its policy is drop. The cases that
    // follow break one at a time, with an accepting policy, an output hook, and a matching line
    // that is commented out.
    EXPECT_TRUE(checkup::nft_input_drops("table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy drop;\n"));
    EXPECT_FALSE(checkup::nft_input_drops("table inet filter {\n\tchain input {\n\t\ttype filter hook input priority 0; policy accept;\n"));
    EXPECT_FALSE(checkup::nft_input_drops("chain output {\n type filter hook output priority 0; policy drop;\n}\n"));
    EXPECT_FALSE(checkup::nft_input_drops("# type filter hook input priority 0; policy drop;\n"));
    EXPECT_EQ(checkup::unattended_upgrade("APT::Periodic::Update-Package-Lists \"1\";\nAPT::Periodic::Unattended-Upgrade \"1\";\n"), true);
    EXPECT_EQ(checkup::unattended_upgrade("APT::Periodic::Unattended-Upgrade \"0\";\n"), false);
    // The general switch set to "0" overrides the specific one set to "1", so both keys have to be
    // looked at before answering true.
    EXPECT_EQ(checkup::unattended_upgrade("APT::Periodic::Unattended-Upgrade \"1\";\nAPT::Periodic::Enable \"0\";\n"), false);
    // The key here merely begins with the wanted name. Matching by prefix would wrongly return
    // true.
    EXPECT_EQ(checkup::unattended_upgrade("APT::Periodic::Unattended-Upgrade-Extra \"1\";\n"), std::nullopt);
}

TEST(CheckupLinux, IntegrityFromLockdownAndSecureBoot) {
    // Each field describes one thing placed on the fake machine. An empty optional means the file
    // is not written at all, which is a different case from a file that says "off".
    struct Case {
        std::optional<std::string_view> lockdown;
        // Stands for a readable list of active security modules that does not mention lockdown.
        // With it, a missing lockdown file means "not locked down" and the level can be risk;
        // without it, the same absence only gives unknown.
        bool lsm;
        bool uefi;
        std::optional<std::string> secure_boot;
        Level level;
        std::string_view summary;
    };
    // These are the same five-byte contents as in the parsing test, again with explicit lengths
    // because of the zero bytes.
    const std::string on("\x06\0\0\0\x01", 5), off("\x06\0\0\0\0", 5);
    // Either protection alone is enough for good: the first row has lockdown without UEFI, the
    // second has Secure Boot with lockdown at none. Risk needs both to be known as absent, and an
    // unreadable lockdown keeps the level at unknown even when Secure Boot is off.
    const Case cases[] = {
        {"none [integrity] confidentiality", true, false, std::nullopt, Level::good,
         "On. The kernel is locked down, so not even an administrator can change it while it runs."},
        {"[none] integrity confidentiality", true, true, on, Level::good, "On. Secure Boot lets only a signed kernel start."},
        {"[none] integrity confidentiality", true, true, off, Level::risk,
         "Off. Neither Secure Boot nor the kernel's lockdown keeps the system from change."},
        {std::nullopt, true, false, std::nullopt, Level::risk,
         "Off. This computer starts without UEFI, so it has no Secure Boot, and the kernel is not locked down."},
        {std::nullopt, false, false, std::nullopt, Level::unknown,
         "This computer starts without UEFI, so it has no Secure Boot, and Quindle could not read the kernel's lockdown."},
        {std::nullopt, false, true, off, Level::unknown, "Secure Boot is off, and Quindle could not read the kernel's lockdown."},
        {std::nullopt, false, true, std::nullopt, Level::unknown, "Quindle could not read Secure Boot or the kernel's lockdown."},
    };
    for (const auto& c : cases) {
        // A new machine for each row keeps files written for one case from answering the next.
        const LinuxMachine m;
        if (c.lockdown) m.file("sys/kernel/security/lockdown", *c.lockdown);
        if (c.lsm) m.file("sys/kernel/security/lsm", "capability,yama\n");
        // The folder alone marks a UEFI start, so a row can have UEFI and still lack a readable
        // Secure Boot variable.
        if (c.uefi) std::filesystem::create_directories(m.root / "sys/firmware/efi/efivars");
        if (c.secure_boot) m.file(SECURE_BOOT, *c.secure_boot);
        const auto f = checkup::read_integrity();
        EXPECT_EQ(f.level, c.level) << c.summary;
        EXPECT_EQ(f.summary, c.summary);
    }
}

TEST(CheckupLinux, ConfinementFromAppArmorOrSELinux) {
    {
        const LinuxMachine m;
        // No profile list exists yet, and the enabled flag alone is believed. Once the list can be
        // read and is empty, the same flag no longer helps.
        m.file("sys/module/apparmor/parameters/enabled", "Y\n");
        EXPECT_EQ(checkup::read_confinement(),
                  (checkup::Finding{Level::good, "On. AppArmor confines the programs it has profiles for."}));
        m.file("sys/kernel/security/apparmor/profiles", "");
        EXPECT_EQ(checkup::read_confinement().level, Level::risk);  // on, but confining nothing
    }
    {
        const LinuxMachine m;
        // AppArmor is present but switched off, so the answer has to come from SELinux. There 1
        // means enforcing, while 0 leaves the policy loaded without blocking anything and is
        // graded as risk.
        m.file("sys/module/apparmor/parameters/enabled", "N\n");
        m.file("sys/fs/selinux/enforce", "1");
        EXPECT_EQ(checkup::read_confinement().summary, "On. SELinux confines programs by its policy.");
        m.file("sys/fs/selinux/enforce", "0");
        EXPECT_EQ(checkup::read_confinement().level, Level::risk);
    }
    {
        const LinuxMachine m;  // modules readable, neither there
        EXPECT_EQ(checkup::read_confinement(),
                  (checkup::Finding{Level::risk, "Off. Programs run without AppArmor or SELinux confining them."}));
        // With the module folder gone there is no evidence either way, so the level changes from
        // risk to unknown.
        std::filesystem::remove_all(m.root / "sys/module");
        EXPECT_EQ(checkup::read_confinement().level, Level::unknown);
    }
}

TEST(CheckupLinux, EncryptionFollowsTheDevicesUnderRootAndHome) {
    const LinuxMachine m;
    // "/" on LVM (dm-1) on LUKS (dm-0) on vda2; /home on the plain vdb1 until it moves onto dm-0 too.
    m.file("sys/class/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-luks\n");
    // An empty file is enough here, since the entry's name tells which device lies underneath.
    m.file("sys/class/block/dm-0/slaves/vda2", "");
    m.file("sys/class/block/dm-1/dm/uuid", "LVM-abc\n");
    m.file("sys/class/block/dm-1/slaves/dm-0", "");
    std::filesystem::create_directories(m.root / "sys/class/block/vda2");
    std::filesystem::create_directories(m.root / "sys/class/block/vdb1");
    // Mounts are listed by device number, and this link turns the number into a device name. The
    // relative target climbs from sys/dev/block to sys and stays inside the fixture.
    m.link("sys/dev/block/253:1", "../../class/block/dm-1");
    m.link("sys/dev/block/254:17", "../../class/block/vdb1");
    // The third field is the device number and the fifth the mount point. For this line the walk
    // goes 253:1, dm-1, dm-0, and ends at the LUKS identifier.
    const std::string root_line = "24 1 253:1 / / rw,relatime shared:1 - ext4 /dev/mapper/vg-root rw\n";
    m.file("proc/self/mountinfo", root_line + "30 24 254:17 / /home rw shared:2 - ext4 /dev/vdb1 rw\n");
    EXPECT_EQ(checkup::read_encryption("/home/ann"),
              (checkup::Finding{Level::review, "Off for your home folder. Anyone holding this computer could read your files."}));
    // With no mount of its own, the home folder belongs to the "/" mount, so the encrypted chain
    // under dm-1 now covers both places.
    m.file("proc/self/mountinfo", root_line);
    EXPECT_EQ(checkup::read_encryption("/home/ann"),
              (checkup::Finding{Level::good, "On. The disk is encrypted, so a lost computer keeps its secrets."}));
    // Root itself is on the plain device now, so the wording speaks of the whole disk and no
    // longer of the home folder alone.
    m.file("proc/self/mountinfo", "24 1 254:17 / / rw shared:1 - ext4 /dev/vdb1 rw\n");
    EXPECT_EQ(checkup::read_encryption("/home/ann"),
              (checkup::Finding{Level::review, "Off. Anyone holding this computer could read its disk."}));
    // Device 0:31 has no entry under sys/dev/block, so there is no chain to follow. The result is
    // unknown rather than a claim that encryption is off.
    m.file("proc/self/mountinfo", "24 1 0:31 / / rw shared:1 - overlay overlay rw\n");  // a container's
    EXPECT_EQ(checkup::read_encryption("/home/ann").level, Level::unknown);
}

TEST(CheckupLinux, FirewallFromTheLiveRulesElseUfwOrNftablesConfiguration) {
    constexpr std::string_view ON = "On. Connections apps did not ask for are refused.";
    constexpr std::string_view OFF = "Off. Turning it on refuses incoming connections that apps did not ask for.";
    constexpr std::string_view DROPS = "table inet filter {\n chain input {\n  type filter hook input priority filter; policy drop;\n }\n}\n";
    const std::string nft_drops = "echo 'table inet filter {'; echo '  chain input { type filter hook input priority 0; policy drop; }'";
    const std::string nft_accepts = "echo 'table inet filter {'; echo '  chain input { type filter hook input priority 0; policy accept; }'";
    // Mimics nft run by an ordinary user: a message on the error stream and a failing exit status.
    // A reader must not take this for an empty rule set.
    const std::string nft_root_only = "echo 'Operation not permitted' >&2; exit 1";
    struct Case {
        std::string_view what;
        // Receives the new machine for its case. Set-ups that capture by reference rely on the
        // strings above and on enable_nftables, all of which live until the test ends.
        std::function<void(const LinuxMachine&)> set_up;
        checkup::Finding finding;
    };
    // Recreates what enabling the service leaves behind: the unit file and a link in a target's
    // "wants" folder. The link is what separates enabled from merely installed.
    const auto enable_nftables = [](const LinuxMachine& m) {
        m.file("lib/systemd/system/nftables.service", "[Service]\nExecStart=/usr/sbin/nft -f /etc/nftables.conf\n");
        m.link("etc/systemd/system/sysinit.target.wants/nftables.service", "/lib/systemd/system/nftables.service");
    };
    // The rows fix the order of evidence: a running firewalld comes first, then the live rules,
    // then the configuration on disk. A command is given only where one step would help, so rows
    // without it leave that field empty.
    const std::vector<Case> cases{
        {"nothing", [](const LinuxMachine&) {}, {Level::review, "No firewall is set up on this computer."}},
        {"ufw on, no live rules to read", [](const LinuxMachine& m) { m.file("etc/ufw/ufw.conf", "ENABLED=yes\n"); },
         {Level::good, std::string(ON)}},
        {"ufw off", [](const LinuxMachine& m) { m.file("etc/ufw/ufw.conf", "ENABLED=no\n"); },
         {Level::review, std::string(OFF), "sudo ufw enable"}},
        {"ufw on but no rule loaded",
         [&](const LinuxMachine& m) {
             // The configuration says yes while the loaded rules accept everything. The live rules
             // win, and the row suggests enabling ufw again.
             m.file("etc/ufw/ufw.conf", "ENABLED=yes\n");
             m.tool("nft", nft_accepts);
         },
         {Level::review, std::string(OFF), "sudo ufw enable"}},
        {"live rules drop", [&](const LinuxMachine& m) { m.tool("nft", nft_drops); }, {Level::good, std::string(ON)}},
        {"live rules accept, nothing to turn on", [&](const LinuxMachine& m) { m.tool("nft", nft_accepts); },
         {Level::review, std::string(OFF)}},
        {"live rules root's only", [&](const LinuxMachine& m) { m.tool("nft", nft_root_only); },
         {Level::unknown, "Only an administrator can read this computer's firewall rules."}},
        {"root's only, nftables loads a dropping set",
         [&](const LinuxMachine& m) {
             // The live rules cannot be read, so the enabled service and its file decide. Here the
             // file holds a dropping input chain, which gives good.
             m.tool("nft", nft_root_only);
             enable_nftables(m);
             m.file("etc/nftables.conf", DROPS);
         },
         {Level::good, std::string(ON)}},
        {"root's only, nftables loads nothing",
         [&](const LinuxMachine& m) {
             m.tool("nft", nft_root_only);
             enable_nftables(m);
             // The service is already enabled but its file sets up no chain, so no command is
             // offered: enabling it again would change nothing.
             m.file("etc/nftables.conf", "flush ruleset\n");
         },
         {Level::review, std::string(OFF)}},
        {"a dropping set nftables does not load",
         [&](const LinuxMachine& m) {
             // A usable rule file exists but nothing loads it, so enabling the service is the step
             // that helps.
             m.tool("nft", nft_accepts);
             m.file("etc/nftables.conf", DROPS);
         },
         {Level::review, std::string(OFF), "sudo systemctl enable --now nftables"}},
        {"firewalld stopped",
         [&](const LinuxMachine& m) {
             m.file("etc/firewalld/firewalld.conf", "");
             m.tool("firewall-cmd", "echo 'not running'; exit 252");
         },
         {Level::review, std::string(OFF), "sudo systemctl enable --now firewalld"}},
        {"firewalld running, its chains accepting by policy",
         [&](const LinuxMachine& m) {
             m.file("etc/firewalld/firewalld.conf", "");
             m.tool("firewall-cmd", "echo running");
             // The rules accept by policy, and the row is still good because firewalld reports
             // that it is running.
             m.tool("nft", nft_accepts);
         },
         {Level::good, std::string(ON)}},
    };
    for (const auto& c : cases) {
        const LinuxMachine m;
        c.set_up(m);
        EXPECT_EQ(checkup::read_firewall(), c.finding) << c.what;
    }
    // Made only after the loop, when the last machine has already cleared the roots. The recorded
    // arguments, one to a line, show that nft ran once and was only asked to list the rules.
    const LinuxMachine m;
    m.tool("nft", nft_drops);
    (void)checkup::read_firewall();
    EXPECT_EQ(vusk_test::argv_of(m.tools, "nft"), "list\nruleset\n");
}

TEST(CheckupLinux, SignaturesByTheMalwareRulesVersionAndAge) {
    const LinuxMachine m;
    const std::string rules = "var/lib/com.quenmarrow.quindle/rules/Contents";
    EXPECT_EQ(checkup::read_signatures(20'000).summary, "Quindle's malware signatures are not on this computer.");
    // The rule file alone proves the signatures are present. The version comes from Info.plist,
    // which is not written yet.
    m.file(rules + "/Resources/XProtect.yara", "rule a { condition: false }\n");
    EXPECT_EQ(checkup::read_signatures(20'000).summary, "Quindle could not read its version.");
    m.file(rules + "/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
                                  "<string>2.2.0</string></dict></plist>");
    // The two entries are access and modification time, both five seconds into day 20000 counted
    // from 1970. The age is therefore counted in whole days, not from the exact second.
    const struct timespec day[2] = {{20'000LL * 86'400 + 5, 0}, {20'000LL * 86'400 + 5, 0}};
    // Has to come after the rule file is written, since writing sets the time to now. Info.plist
    // keeps its fresh time, so the expected ages hold only if the rule file's time is the one
    // used.
    ASSERT_EQ(::utimensat(AT_FDCWD, (m.root / (rules + "/Resources/XProtect.yara")).c_str(), day, 0), 0);
    EXPECT_EQ(checkup::read_signatures(20'045),
              (checkup::Finding{Level::good, "Current. Quindle's malware signatures, version 2.2.0, updated 45 days ago."}));
    // Covers the wording near zero: a clock one day behind the file still reads "today", and one
    // day takes the singular.
    for (const auto& [today, when] : std::initializer_list<std::pair<std::int64_t, std::string_view>>{
             {20'000, "today"}, {19'999, "today"}, {20'001, "1 day ago"}, {20'002, "2 days ago"}})
        EXPECT_EQ(checkup::read_signatures(today).summary,
                  "Current. Quindle's malware signatures, version 2.2.0, updated " + std::string(when) + ".");
    // Day 20046 is the first past the limit: 45 days are still current and 46 are not, the same
    // boundary as for the macOS row.
    EXPECT_EQ(checkup::read_signatures(20'046),
              (checkup::Finding{Level::review, "Version 2.2.0 is 46 days old. Updating Quindle brings newer ones."}));
}

TEST(CheckupLinux, UpdatesFromUnattendedUpgradesWhenItIsInstalledAndItsTimerRuns) {
    constexpr std::string_view WAIT = "Security updates do not install by themselves, so fixes wait for you.";
    const LinuxMachine m;
    // apt-config is absent at this point, so there is no setting to judge and the level is
    // unknown.
    EXPECT_EQ(checkup::read_updates(), (checkup::Finding{Level::unknown, "Quindle could not read its state."}));
    m.tool("apt-config", "echo 'APT::Periodic::Unattended-Upgrade \"1\";'");
    m.file("var/lib/dpkg/status", "Package: apt\nStatus: install ok installed\nVersion: 2.6\n");
    // The setting alone does nothing without the program.
    EXPECT_EQ(checkup::read_updates(), (checkup::Finding{Level::review, std::string(WAIT), "sudo apt install unattended-upgrades"}));
    // Replaces the package list, so the setting written earlier now has its program and the advice
    // to install it goes away.
    m.file("var/lib/dpkg/status", "Package: unattended-upgrades\nStatus: install ok installed\nVersion: 2.9\n");
    // No systemd units for it: apt's daily job runs from cron.
    EXPECT_EQ(checkup::read_updates(), (checkup::Finding{Level::good, "Security updates install by themselves."}));
    // Two of the three calls so far found apt-config, and each ran it once with "dump". The first
    // call came before the tool was faked and left no record.
    EXPECT_EQ(vusk_test::argv_of(m.tools, "apt-config"), "dump\ndump\n");

    const std::string lib = "lib/systemd/system/", etc = "etc/systemd/system/";
    // From here on a timer unit exists, so it also has to be enabled. Without a "wants" link it
    // counts as off, and the setting alone no longer gives good.
    m.file(lib + "apt-daily-upgrade.timer", "[Timer]\nOnCalendar=*-*-* 6:00\n[Install]\nWantedBy=timers.target\n");
    m.file(lib + "apt-daily-upgrade.service", "[Service]\nExecStart=/usr/lib/apt/apt.systemd.daily install\n");
    EXPECT_EQ(checkup::read_updates(),
              (checkup::Finding{Level::review, "Security updates are set to install by themselves, but the timer that starts "
                                               "them is off, so fixes wait for you.",
                                "sudo systemctl enable --now apt-daily-upgrade.timer"}));
    m.link(etc + "timers.target.wants/apt-daily-upgrade.timer", "/lib/systemd/system/apt-daily-upgrade.timer");
    EXPECT_EQ(checkup::read_updates().level, Level::good);
    // A unit in etc that links to /dev/null is masked. This outranks the "wants" link made just
    // before, and no command is offered because enabling a masked unit fails.
    m.link(etc + "apt-daily-upgrade.timer", "/dev/null");
    const auto masked = checkup::read_updates();
    EXPECT_EQ(masked.summary, "Security updates are set to install by themselves, but the timer that starts them is "
                              "masked, so fixes wait for you.");
    EXPECT_EQ(masked.command, std::nullopt);

    // Set off by its own setting: reconfiguring the package turns it on.
    m.tool("apt-config", "echo 'APT::Periodic::Unattended-Upgrade \"0\";'");
    EXPECT_EQ(checkup::read_updates(),
              (checkup::Finding{Level::review, std::string(WAIT), "sudo dpkg-reconfigure -plow unattended-upgrades"}));
}

TEST(CheckupLinux, WithoutMacToolsEveryRowIsALinuxRowInItsPlace) {
    const LinuxMachine m;
    m.file("proc/self/mountinfo", "24 1 254:0 / / rw shared:1 - ext4 /dev/vda rw\n");
    std::filesystem::create_directories(m.root / "sys/class/block/vda");
    m.link("sys/dev/block/254:0", "../../class/block/vda");
    // The output is readable but lacks the unattended-upgrade key, and no package list exists. The
    // updates row therefore becomes review with the install command, not unknown.
    m.tool("apt-config", "echo 'APT::Get::Show-Versions \"1\";'");
    const auto rows = checkup::run();
    ASSERT_EQ(rows.size(), 6u);
    // The identifiers stay the macOS ones on Linux, so a row keeps its identity and place while
    // its title changes.
    const char* ids[] = {"sip", "gatekeeper", "filevault", "firewall", "xprotect", "updates"};
    const char* titles[] = {"System integrity", "App confinement", "Disk encryption", "Firewall", "Malware signatures",
                            "Security updates"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].id, ids[i]);
        EXPECT_EQ(rows[i].title, titles[i]);
        // This desktop has no pane to open for them; where one command puts a row right, the row carries it.
        EXPECT_EQ(rows[i].settings_url, i == 5 ? std::optional<std::string>("sudo apt install unattended-upgrades") : std::nullopt)
            << ids[i];
    }
    EXPECT_EQ(rows[1].level, Level::risk);
    EXPECT_EQ(rows[2].summary, "Off. Anyone holding this computer could read its disk.");
    EXPECT_EQ(rows[3].summary, "No firewall is set up on this computer.");
    EXPECT_EQ(rows[5].level, Level::review);

    // macOS's tool, where it is there, answers its own row in the Part's words.
    m.tool("csrutil", "echo 'System Integrity Protection status: enabled.'");
    const auto with_tool = checkup::run();
    EXPECT_EQ(with_tool[0].title, "System Integrity Protection");
    EXPECT_EQ(with_tool[0].level, Level::good);
    EXPECT_EQ(with_tool[1].title, "App confinement");
}
