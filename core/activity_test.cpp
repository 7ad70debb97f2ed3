/*
 * Checks the activity sampler, the /proc parsers beneath it, the battery reader and the rules for
 * quitting a process. Many cases write small /proc and /sys trees into a temporary folder and pass
 * those roots in, so every counter is known; others read the real /proc or start real programs. In
 * the sampler cases the order is essential: the fixture holds its first counters before
 * Sampler::warmed() reads them and is rewritten afterwards, because only the difference shows. The
 * last case needs a PID namespace of its own and is skipped where it cannot have one.
 */
#include <vusk_core/activity.hpp>
#include <vusk_core/battery.hpp>
#include <vusk_core/platform/proc_stats.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vusk_base/json/codec.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/platform/processes.hpp>

#include "apps/test_support.hpp"
#include "engine/test_support.hpp"

using namespace vusk_core::activity;
namespace proc = vusk_core::platform::proc;
namespace battery = vusk_core::battery;
namespace json = vusk_base::json;
namespace apps = vusk_core::apps;
using vusk_test::TempDir;
using vusk_test::write_file;

namespace {

ProcessRow row(std::uint32_t pid, float cpu, std::uint64_t memory) { return {pid, "p" + std::to_string(pid), cpu, memory, {}, true}; }

// Reduces rows to their pids, so one comparison checks both which rows were kept and their order.
std::vector<std::uint32_t> pids(const std::vector<ProcessRow>& rows) {
    std::vector<std::uint32_t> out;
    for (const auto& r : rows) out.push_back(r.pid);
    return out;
}

// A /proc and /sys pair with the files the sampler reads.
struct Machine {
    // Declared first because the two paths below are built from it; members are initialised in
    // declaration order.
    TempDir dir;
    std::string proc = dir / "proc";
    std::string sys = dir / "sys";
    // Takes absolute totals, not increments, and rewrites all three counter files. cpu0 gains as
    // many idle jiffies as busy ones: going from 0 to 50 moves its total from 100 to 200, which
    // reads as 50 percent. cpu1 stays at 200 idle jiffies, so it reads as 0.
    void counters(std::uint64_t cpu_busy, std::uint64_t eth_rx, std::uint64_t lo_rx, std::uint64_t sda_sectors) {
        write_file(proc + "/stat", "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 " + std::to_string(cpu_busy) +
                                       " 0 0 " + std::to_string(100 + cpu_busy) + " 0 0 0 0\ncpu1 0 0 0 200 0 0 0 0\nintr 1\nbtime 1000\n");
        // Loopback sends what it receives, while eth0's sent count stays at 50, so no test sees
        // sent traffic on it.
        write_file(proc + "/net/dev",
                   "Inter-|   Receive  |  Transmit\n face |bytes packets|bytes\n    lo: " + std::to_string(lo_rx) +
                       " 1 0 0 0 0 0 0 " + std::to_string(lo_rx) + " 1 0 0 0 0 0 0\n  eth0: " + std::to_string(eth_rx) +
                       " 9 0 0 0 0 0 0 50 3 0 0 0 0 0 0\n");
        // The 100 written sectors never change. That keeps the write difference at 0 instead of
        // the full total, so the sampler does not take sda for a disk it reads for the first time,
        // even though its read count starts at 0.
        write_file(proc + "/diskstats", "   8       0 sda 10 0 " + std::to_string(sda_sectors) +
                                            " 0 5 0 100 0 0 0 0\n   8       1 sda1 10 0 " + std::to_string(sda_sectors) +
                                            " 0 5 0 100 0 0 0 0\n   7       0 loop0 1 0 9999 0 1 0 9999 0 0 0 0\n");
    }
    Machine() {
        // The baseline that Sampler::warmed() reads; a test calls counters() again to make
        // something happen.
        counters(0, 1000, 1000, 0);
        write_file(proc + "/meminfo",
                   "MemTotal:       1000 kB\nMemAvailable:    600 kB\nAnonPages:       300 kB\nUnevictable:      10 kB\n"
                   "KernelStack:      20 kB\nPageTables:       30 kB\nSUnreclaim:       40 kB\nActive(file):    100 kB\n"
                   "Inactive(file):   50 kB\nSwapTotal:       200 kB\nSwapFree:        150 kB\nZswap:             5 kB\n");
        // An avg10 of 12.50 lies between the limits of 10 and 40, so the samples report pressure
        // level 2.
        write_file(proc + "/pressure/memory", "some avg10=12.50 avg60=1.00 avg300=0.00 total=1\nfull avg10=0.00\n");
        write_file(proc + "/loadavg", "0.50 0.25 0.10 1/100 42\n");
        // Only sda gets a folder here, as in the real sysfs, where a partition sits inside its
        // disk's folder and not beside it.
        std::filesystem::create_directories(sys + "/block/sda");
    }
};

}  // namespace

TEST(ProcParsers, ReadProcessorMemoryNetworkAndDisks) {
    // cpu0 is busy for 10 + 0 + 5 = 15 jiffies of 100, the rest being 80 idle and 5 iowait. The
    // summary line is not a core, and a core line with only four columns is still accepted.
    const auto stat = proc::parse_stat("cpu  9 9 9 9\ncpu0 10 0 5 80 5 0 0 0 7 0\ncpu1 1 1 1 1\nctxt 5\nbtime 1700000000\n");
    ASSERT_EQ(stat.cores.size(), 2u);
    EXPECT_EQ(stat.cores[0].busy, 15u);  // idle and iowait are not busy; guest is inside user already
    EXPECT_EQ(stat.cores[0].total, 100u);
    EXPECT_EQ(stat.btime, 1700000000);
    // 25 more busy jiffies out of 100 more in total.
    EXPECT_FLOAT_EQ(proc::busy_percent({15, 100}, {40, 200}), 25.0f);
    EXPECT_FLOAT_EQ(proc::busy_percent({15, 100}, {15, 100}), 0.0f);  // no time passed

    // A figure in kB is turned into bytes, 16 x 1024 = 16384, while a plain count such as the huge
    // pages stays 3. A line without a value is passed over.
    const auto mem = proc::parse_meminfo("MemTotal:  16 kB\nHugePages_Total:  3\nbad line\n");
    EXPECT_EQ(mem.at("MemTotal"), 16384u);
    EXPECT_EQ(mem.at("HugePages_Total"), 3u);

    // The first two lines are headings. Received bytes are the first column and sent bytes the
    // ninth, so a line with too few columns is dropped rather than read in part.
    const auto net = proc::parse_net_dev("h\nh\n  wlp2s0: 123 1 0 0 0 0 0 0 456 2 0 0 0 0 0 0\n  short: 1 2\n");
    ASSERT_EQ(net.size(), 1u);
    EXPECT_EQ(net[0].name, "wlp2s0");
    EXPECT_EQ(net[0].received, 123u);
    EXPECT_EQ(net[0].sent, 456u);

    const auto disks = proc::parse_diskstats(" 259 0 nvme0n1 5 0 8 0 1 0 4 0 0 0 0 0 0 0 0\n");
    ASSERT_EQ(disks.size(), 1u);
    // The kernel counts these sectors in units of 512 bytes, whatever the block size of the
    // device.
    EXPECT_EQ(disks[0].read, 8u * 512);
    EXPECT_EQ(disks[0].written, 4u * 512);
    // These names stand for memory or for devices layered over other disks, whose traffic would be
    // counted again on the disk below.
    for (const auto* name : {"loop3", "ram0", "zram0", "dm-1", "md127"}) EXPECT_FALSE(proc::is_physical_disk_name(name)) << name;
    EXPECT_TRUE(proc::is_physical_disk_name("nvme0n1"));
}

TEST(ProcParsers, PressureLevelsAndLoad) {
    struct Case {
        std::string_view text;
        std::uint32_t level;
    };
    // Only avg10 of the "some" line decides: below 10 is level 1, from 10 it is 2 and from 40 it
    // is 4, with both limits belonging to the higher level. Level 0 means the pressure is not
    // known, which differs from a calm 1.
    for (const auto& c : std::initializer_list<Case>{{"some avg10=0.00 avg60=0", 1},
                                                     {"some avg10=9.99", 1},
                                                     {"some avg10=10.00", 2},
                                                     {"some avg10=39.9", 2},
                                                     {"some avg10=40", 4},
                                                     {"full avg10=90", 0},
                                                     {"", 0},
                                                     {"some avg10=x", 0}})
        EXPECT_EQ(proc::pressure_level(c.text), c.level) << c.text;
    EXPECT_EQ(proc::parse_loadavg("1.5 0.25 3 2/300 9\n"), (std::array<double, 3>{1.5, 0.25, 3}));
    // All three averages must parse; there is no partial result.
    EXPECT_FALSE(proc::parse_loadavg("1.5 x"));
}

TEST(ProcParsers, PidStatKeepsOddNames) {
    // A program may put brackets and spaces in its name, so the name runs to the last closing
    // bracket and the columns are counted from there. Ticks are user plus system time, 100 + 20.
    const auto s = proc::parse_pid_stat("42 (a) b (c)) S 1 2 3 4 5 6 7 8 9 10 100 20 0 0 20 0 1 0 5 4096 77 0\n");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "a) b (c)");
    EXPECT_EQ(s->ticks, 120u);
    EXPECT_EQ(s->rss_pages, 77u);
    EXPECT_EQ(s->start, 5u);
    // Too few columns give no result at all rather than zeros.
    EXPECT_FALSE(proc::parse_pid_stat("42 (short) S 1 2"));
    // The first of the four numbers is the real user id; the effective, saved and file system ids
    // after it are ignored.
    EXPECT_EQ(proc::parse_status_uid("Name:\tx\nUid:\t1000\t0\t0\t0\n"), 1000u);
    EXPECT_FALSE(proc::parse_status_uid("Name:\tx\n"));
}

TEST(ProcParsers, ResidentPagesAsPsCountsThem) {
    struct Case {
        std::string_view statm;
        std::optional<std::uint64_t> pages;
    };
    // The second column is the resident count. A 0 there is a valid reading and must stay distinct
    // from a missing or unreadable one.
    for (const auto& c : std::initializer_list<Case>{{"10493 4781 2512 33 0 2219 0\n", 4781},
                                                     {"0 0 0 0 0 0 0\n", 0},
                                                     {"10493\n", std::nullopt},
                                                     {"", std::nullopt},
                                                     {"10493 x 2512\n", std::nullopt}})
        EXPECT_EQ(proc::parse_statm_resident(c.statm), c.pages) << c.statm;
}

TEST(ProcParsers, WholeNamesWhereTheCommWasCut) {
    using namespace std::string_literals;
    // The kernel cuts a comm to 15 bytes. The whole name comes from the executable's file name or
    // else the first argument, but only where the comm is the start of it.
    struct Case {
        std::string_view comm;
        std::optional<std::string> exe;
        std::string cmdline;
        std::string_view name;
    };
    // The s suffix keeps the zero bytes that separate arguments in a cmdline file; a plain literal
    // would end at the first one.
    for (const auto& c : std::initializer_list<Case>{
             {"bash", "/usr/bin/bash", "bash\0"s, "bash"},
             {"gnome-shell-cal", "/usr/libexec/gnome-shell-calendar-server", "", "gnome-shell-calendar-server"},
             {"gnome-shell-cal", "/usr/libexec/gnome-shell-calendar-server (deleted)", "", "gnome-shell-calendar-server"},
             // Another user's process: no executable to read, but its command line.
             {"evolution-alarm", std::nullopt, "/usr/libexec/evolution-alarm-notify\0--flag\0"s, "evolution-alarm-notify"},
             // A comm a program set itself, not the start of its file name: kept as it is.
             {"Web Content Pro", "/usr/lib/firefox/firefox-bin", "/usr/lib/firefox/firefox-bin\0"s, "Web Content Pro"},
             {"exactly15chars_", "/opt/exactly15chars_", "", "exactly15chars_"},
             {"python3.11-long", std::nullopt, "", "python3.11-long"}})
        EXPECT_EQ(proc::whole_name(c.comm, c.exe, c.cmdline), c.name) << c.comm;
}

TEST(Memory, FromMeminfoAndTheFallback) {
    // Wired is 10 + 20 + 30 + 40 = 100, and used is 300 + 100 + 5 = 405. The 150 of file cache is
    // reported but not counted as used.
    const auto m = memory_from({{"MemTotal", 1000}, {"AnonPages", 300}, {"Unevictable", 10}, {"KernelStack", 20},
                                {"PageTables", 30}, {"SUnreclaim", 40}, {"Active(file)", 100}, {"Inactive(file)", 50},
                                {"SwapTotal", 200}, {"SwapFree", 250}},
                               5);
    EXPECT_EQ(m.app, 300u);
    EXPECT_EQ(m.wired, 100u);
    EXPECT_EQ(m.compressed, 5u);
    EXPECT_EQ(m.cached, 150u);
    EXPECT_EQ(m.used, 405u);
    EXPECT_EQ(m.swap_used, 0u);  // more free than total never wraps

    // Without AnonPages the whole difference, 1000 - 400, goes to app. The compressed figure of 7
    // is left out, since the difference already covers everything in use.
    const auto old = memory_from({{"MemTotal", 1000}, {"MemAvailable", 400}}, 7);
    EXPECT_EQ(old.app, 600u);
    EXPECT_EQ(old.wired + old.compressed + old.cached, 0u);
    EXPECT_EQ(old.used, 600u);

    // Plain addition would wrap UINT64_MAX + 5 to 4, and the cap of 100 would let that through as
    // a believable figure.
    const auto huge = memory_from({{"MemTotal", 100}, {"AnonPages", UINT64_MAX}, {"Unevictable", 5}}, 0);
    EXPECT_EQ(huge.used, 100u);  // saturates, then capped by the total
}

TEST(Heaviest, BusiestThenLargestWithoutRepeats) {
    std::vector<ProcessRow> five;
    // Processor use rises with the pid while memory falls, so the two orders are opposite. The
    // busiest-first order in the result shows that all five were taken in the first pass and none
    // was added again.
    for (std::uint32_t i = 1; i <= 5; ++i) five.push_back(row(i, static_cast<float>(i), 100 - i));
    EXPECT_EQ(pids(heaviest(five, 12)), (std::vector<std::uint32_t>{5, 4, 3, 2, 1}));
    EXPECT_TRUE(heaviest(five, 0).empty());

    std::vector<ProcessRow> many;
    // Pids 1 to 12 share the same load, and memory equals the pid. The first half is therefore 1
    // to 12 in table order and the second runs from 40 down to 29.
    for (std::uint32_t i = 1; i <= 40; ++i) many.push_back(row(i, i <= 12 ? 50.0f : 0.0f, i));  // ties keep table order
    const auto kept = heaviest(many, 12);
    ASSERT_EQ(kept.size(), 24u);
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(kept[i].pid, i + 1);
    for (std::size_t i = 12; i < 24; ++i) EXPECT_EQ(kept[i].pid, 40 - (i - 12));  // memory order, none repeated

    // One process both busiest and largest is listed once, in the processor part.
    const auto both = heaviest({row(1, 90, 900), row(2, 1, 1), row(3, 2, 2)}, 1);
    // The largest process takes the only memory place although it is already listed, so the next
    // largest, pid 3, does not move up.
    EXPECT_EQ(pids(both), (std::vector<std::uint32_t>{1}));
}

TEST(BundleOf, OutermostBundleOnly) {
    TempDir t;
    const auto roots = vusk_core::apps::test::roots_in(t);
    EXPECT_EQ(apps::bundle_of(roots, "/opt/Zed.app/Contents/MacOS/zed"), "/opt/Zed.app");
    // A helper nested in another bundle belongs to the application the user sees, the outer one.
    EXPECT_EQ(apps::bundle_of(roots, "/opt/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/x"), "/opt/Outer.app");
    EXPECT_FALSE(apps::bundle_of(roots, "/usr/bin/bash"));
    // A path that ends at the .app name is not inside a bundle, so it has no application.
    EXPECT_FALSE(apps::bundle_of(roots, "/opt/Odd.app"));
}

TEST(Sampler, RatesCountOnlyRealInterfacesAndWholeDisks) {
    Machine m;
    // Warming reads the baseline, so the counters may change only after this line.
    auto s = Sampler::warmed({m.proc, m.sys});
    // 50 busy jiffies of 100 on cpu0, idle cpu1; eth0 +3000 bytes, lo +1e6 (ignored); sda +8 sectors (sda1 not counted).
    m.counters(50, 4000, 1001000, 8);
    const auto a = s.sample(false);
    ASSERT_EQ(a.cores.size(), 2u);
    EXPECT_NEAR(a.cores[0], 50.0f, 0.01);
    EXPECT_FLOAT_EQ(a.cores[1], 0.0f);
    // The overall figure is the mean of the two cores, 25 percent here; the fixture's summary line
    // would give something else.
    EXPECT_NEAR(a.cpu, a.cores[0] / 2, 0.01);
    EXPECT_EQ(a.network.received_total, 3000u);
    EXPECT_EQ(a.network.sent_total, 0u);
    EXPECT_GT(a.network.received_per_sec, 0);
    // The interval includes the 200 ms warm-up pause, so 3000 bytes can give at most 15,000 a
    // second. A slow machine only lowers the rate, which is why the bounds are one-sided.
    EXPECT_LE(a.network.received_per_sec, 3000 / 0.2 + 1);  // over at least the warm-up
    EXPECT_GT(a.disk.read_per_sec, 0);
    // The fixture's 1000 kB in bytes.
    EXPECT_EQ(a.memory.total, 1024000u);
    EXPECT_EQ(a.memory.compressed, 5u * 1024);
    EXPECT_EQ(a.memory.pressure, 2u);
    EXPECT_EQ(a.load, (std::array<double, 3>{0.5, 0.25, 0.1}));
    // The fixture's boot time is 1000 seconds after the epoch, so the uptime is close to the whole
    // Unix time.
    EXPECT_GT(a.uptime_secs, 1000000u);
    // The fixture has no power supply folder, which reads as no battery and not as an error.
    EXPECT_FALSE(a.battery);
    EXPECT_TRUE(a.processes.empty());

    // A counter that went down adds nothing; totals continue.
    m.counters(60, 10, 0, 8);
    // eth0 falls from 4000 to 10 and lo from 1001000 to 0, while sda stays at 8 sectors. The total
    // stays at the 3000 already counted.
    const auto b = s.sample(false);
    EXPECT_EQ(b.network.received_total, 3000u);
    EXPECT_EQ(b.network.received_per_sec, 0);
    EXPECT_EQ(b.disk.read_per_sec, 0);

    // Pins the key names and their order, and that a missing battery is written as null and an
    // absent table as an empty list instead of being left out.
    const auto text = json::encode(b);
    EXPECT_TRUE(text.starts_with("{\"at\":")) << text;
    EXPECT_NE(text.find("\"load\":[0.5,0.25,0.1],\"uptimeSecs\":"), std::string::npos) << text;
    EXPECT_NE(text.find("\"battery\":null,\"processes\":[]}"), std::string::npos) << text;
}

TEST(Sampler, ShortGapsDivideByAtLeastAFiftiethOfASecond) {
    Machine m;
    auto s = Sampler::warmed({m.proc, m.sys});
    (void)s.sample(false);
    // 500 more bytes on eth0 since the previous sample.
    m.counters(0, 1000 + 500, 1000, 0);
    const auto quick = s.sample(false);  // well under 50 ms after the previous one
    // The interval is never taken as less than 0.05 s, so the rate cannot pass 10,000 a second. A
    // delay between the two samples makes it lower, so the check does not depend on timing.
    EXPECT_LE(quick.network.received_per_sec, 500 / 0.05 + 0.001);
}

TEST(Sampler, ProcessesOfTheRealProcTable) {
    auto s = Sampler::warmed({"/proc", "/sys"});
    const auto sample = s.sample(true);
    ASSERT_FALSE(sample.processes.empty());
    // At most the 12 busiest and the 12 largest.
    EXPECT_LE(sample.processes.size(), 24u);
    bool self = false;
    for (const auto& p : sample.processes) self = self || (p.pid == static_cast<std::uint32_t>(::getpid()) && p.mine);
    // This test process is among the largest or busiest only sometimes; the table must still have read it.
    EXPECT_TRUE(self || sample.processes.size() >= 12);
}

TEST(Sampler, TheProcessTableFollowsAProcessThroughRefreshesAndDropsItWhenItEnds) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child does nothing but use processor time; volatile keeps the compiler from dropping the
    // loop.
    if (child == 0)
        for (volatile std::uint64_t spin = 0;;) spin = spin + 1;
    // A failed assertion returns early: the spinning child must not outlive the test.
    struct Reap {
        pid_t pid;
        ~Reap() {
            // A pid of 0 turns this off, which matters because kill(0) would signal the test's own
            // process group. The wait follows only a signal that was delivered.
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reap{child};
    // The pointer leads into the reader's table, so the row is looked up again after each refresh
    // instead of being held across one.
    const auto row_of = [&](const proc::Reader& r) -> const proc::Process* {
        for (const auto& p : r.processes())
            if (p.pid == static_cast<std::uint32_t>(child)) return &p;
        return nullptr;
    };
    proc::Reader reader("/proc", "/sys");
    reader.refresh_processes(1);
    ASSERT_TRUE(row_of(reader));
    // Copied, so later readings can be compared with it after the table has changed.
    const auto exe = row_of(reader)->exe;
    // Busy, it shows processor time at a later refresh (the kept stat file is read again, not a stale copy).
    float cpu = 0;
    // Processor time is counted in coarse ticks, and a loaded machine may give the child none in
    // one interval, so up to 40 rounds, about 4 s, are allowed.
    for (int i = 0; i < 40 && cpu <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reader.refresh_processes(0.1);
        ASSERT_TRUE(row_of(reader));
        cpu = row_of(reader)->cpu;
        EXPECT_EQ(row_of(reader)->exe, exe);
    }
    EXPECT_GT(cpu, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    reap.pid = 0;  // reaped: its pid may belong to another process by now
    // The child has been waited for by now; a killed but unreaped process would still have its
    // folder in /proc.
    reader.refresh_processes(0.1);
    EXPECT_FALSE(row_of(reader));
}

TEST(Sampler, TheProcessTableOfAFixtureRootKeepsOwnerAndExecutableOfTheFirstReading) {
    TempDir dir;
    const std::string root = dir / "proc";
    // The pid written in the text is 1 for every process, so the checks below also show that rows
    // take their pid from the folder name.
    const auto stat_of = [](std::string_view name, int ticks, int rss) {
        return "1 (" + std::string(name) + ") S 1 2 3 4 5 6 7 8 9 10 " + std::to_string(ticks) +
               " 0 0 0 20 0 1 0 5 4096 " + std::to_string(rss) + " 0\n";
    };
    const auto process = [&](std::string_view pid, std::string_view name, int ticks, int uid, std::string_view exe) {
        write_file(root + "/" + std::string(pid) + "/stat", stat_of(name, ticks, 3));
        write_file(root + "/" + std::string(pid) + "/status",
                   "Name:\t" + std::string(name) + "\nUmask:\t0022\nUid:\t" + std::to_string(uid) + "\t0\t0\t0\n");
        // create_symlink fails on an existing name, so the old link goes first and the same pid
        // can be written again. The target need not exist, because only the link's text is read.
        std::filesystem::remove(root + "/" + std::string(pid) + "/exe");
        std::filesystem::create_symlink(exe, root + "/" + std::string(pid) + "/exe");
    };
    process("7", "zed", 100, 1000, "/opt/Zed.app/Contents/MacOS/zed");
    process("12", "worker one", 5, 0, "/usr/bin/worker");
    // Neither folder may become a row: "self" is not a number, and 4294967296 is 2 to the 32nd,
    // which would wrap to pid 0 in 32 bits.
    write_file(root + "/self/stat", stat_of("not a pid", 1, 1));
    write_file(root + "/4294967296/stat", stat_of("too large", 1, 1));
    // Copies the rows by pid, so the first reading can still be used after the reader has
    // refreshed.
    const auto rows = [](const proc::Reader& r) {
        std::map<std::uint32_t, proc::Process> out;
        for (const auto& p : r.processes()) out[p.pid] = p;
        return out;
    };
    proc::Reader reader(root, dir / "sys");
    reader.refresh_processes(1);
    auto first = rows(reader);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[7].name, "zed");
    EXPECT_EQ(first[7].exe, "/opt/Zed.app/Contents/MacOS/zed");
    EXPECT_EQ(first[7].uid, 1000u);
    // This fixture has no statm file, so the memory comes from the 3 pages in stat.
    EXPECT_EQ(first[7].memory, 3u * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)));
    EXPECT_FLOAT_EQ(first[7].cpu, 0.0f);  // nothing earlier to compare
    EXPECT_EQ(first[12].name, "worker one");
    EXPECT_EQ(first[12].uid, 0u);

    // Ticks are read again every time; owner and executable stay those of the first reading. A process that ended
    // leaves the table, and one that started since is listed.
    const auto ticks = ::sysconf(_SC_CLK_TCK);
    // Half a second's worth of ticks is added, and the refresh below is told that one second
    // passed. The owner and the link change too, while start time and comm stay the same, so the
    // first reading's values are expected to stand.
    process("7", "zed", 100 + static_cast<int>(ticks / 2), 0, "/usr/bin/other");
    std::filesystem::remove_all(root + "/12");
    process("30", "late", 1, 1000, "/usr/bin/late");
    reader.refresh_processes(1);
    auto second = rows(reader);
    ASSERT_EQ(second.size(), 2u);
    // With 100 ticks a second this is 50 ticks over one second, or 50 percent.
    EXPECT_NEAR(second[7].cpu, 100.0 * static_cast<double>(ticks / 2) / static_cast<double>(ticks), 0.01);
    EXPECT_EQ(second[7].uid, 1000u);
    EXPECT_EQ(second[7].exe, "/opt/Zed.app/Contents/MacOS/zed");
    EXPECT_FALSE(second.contains(12));
    EXPECT_EQ(second[30].name, "late");
    EXPECT_EQ(second[30].exe, "/usr/bin/late");
}

TEST(Sampler, TheProcessTableReadsResidentMemoryWholeNamesAndANewProcessAtAnOldPid) {
    TempDir dir;
    const std::string root = dir / "proc";
    // Rewrites the one process at pid 7. The comm, ticks, start time and link vary between steps;
    // owner and memory stay fixed.
    const auto process = [&](std::string_view comm, int ticks, int start, std::string_view exe) {
        write_file(root + "/7/stat", "7 (" + std::string(comm) + ") S 1 2 3 4 5 6 7 8 9 10 " + std::to_string(ticks) +
                                         " 0 0 0 20 0 1 0 " + std::to_string(start) + " 4096 3 0\n");
        write_file(root + "/7/statm", "900 11 5 1 0 40 0\n");
        write_file(root + "/7/status", "Name:\tx\nUid:\t1000\t0\t0\t0\n");
        std::filesystem::remove(root + "/7/exe");
        std::filesystem::create_symlink(exe, root + "/7/exe");
    };
    // The comm is exactly 15 bytes, the longest the kernel keeps, and is the start of the
    // executable's name, so the name is completed from there.
    process("tracker-miner-f", 100, 5, "/usr/libexec/tracker-miner-fs-3");
    proc::Reader reader(root, dir / "sys");
    reader.refresh_processes(1);
    ASSERT_EQ(reader.processes().size(), 1u);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(reader.processes()[0].memory, 11u * page);  // statm's resident pages, not stat's quick count of 3
    EXPECT_EQ(reader.processes()[0].name, "tracker-miner-fs-3");
    EXPECT_EQ(reader.processes()[0].start, 5u);

    // The same process ran another program: a new comm, the same start. Its name and executable follow.
    process("bash", 150, 5, "/usr/bin/bash");
    // The ticks go from 100 to 150 under an unchanged start time.
    reader.refresh_processes(1);
    ASSERT_EQ(reader.processes().size(), 1u);
    EXPECT_EQ(reader.processes()[0].name, "bash");
    EXPECT_EQ(reader.processes()[0].exe, "/usr/bin/bash");
    EXPECT_GT(reader.processes()[0].cpu, 0.0f);  // still the one process: its ticks compare

    // The process ended and another took its pid between two refreshes: it starts afresh, with its own name and
    // executable and no processor time borrowed from the one before.
    process("other", 900, 77, "/usr/bin/other");
    reader.refresh_processes(1);
    ASSERT_EQ(reader.processes().size(), 1u);
    const auto& now = reader.processes()[0];
    EXPECT_EQ(now.start, 77u);
    EXPECT_EQ(now.name, "other");
    EXPECT_EQ(now.exe, "/usr/bin/other");
    // Comparing 900 ticks with the earlier 150 would have shown a burst the new process never had;
    // the changed start time rules that out.
    EXPECT_FLOAT_EQ(now.cpu, 0.0f);
}

TEST(Sampler, AProgramThatUsesOneCoreReadsAFullCoreFromTheSecondSampleOn) {
    Machine m;
    const auto ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // The lambdas below capture this by reference, so moving it moves the sampler's time and the
    // program's ticks together.
    double clock = 1000;  // the fake monotonic clock, in seconds
    // The busy program's processor time follows the clock: one core, all of it.
    const auto busy = [&] {
        // With 100 ticks a second, a clock of 1000 s writes 100,000 ticks, and each further second
        // adds 100.
        write_file(m.proc + "/42/stat", "42 (spin) R 1 2 3 4 5 6 7 8 9 10 " +
                                            std::to_string(static_cast<std::uint64_t>(clock * ticks_per_second)) +
                                            " 0 0 0 20 0 1 0 5 4096 3 0\n");
    };
    busy();
    // The pause does not sleep: it moves the clock and rewrites the stat file, so the program also
    // works during the sampler's own waits and the figures do not depend on the machine's speed.
    Timing timing{[&] { return clock; }, [&](long ms) {
                      clock += static_cast<double>(ms) / 1000;
                      busy();
                  }};
    auto sampler = Sampler::warmed({m.proc, m.sys, apps::test::roots_in(m.dir)}, timing);
    const auto cpu_of = [](const ActivitySample& s) {
        for (const auto& p : s.processes)
            if (p.pid == 42) return p.cpu;
        // A missing row gives -1, which fails the comparison below instead of passing for an idle
        // process.
        return -1.0f;
    };
    for (int i = 0; i < 3; ++i) {
        clock += 1.5;
        busy();
        const auto sample = sampler.sample(true);
        // In the first round the tables are read at 1001.7 and 1001.9 s, after the sampler's own
        // pause: 0.2 s of ticks over 0.2 s is a full core. Divided by the 1.7 s since warming, it
        // would read about 12 percent.
        EXPECT_NEAR(cpu_of(sample), 100.0, 1.0) << "sample " << i + 1;
    }
    // A sample without the table in between leaves the next table's interval whole.
    clock += 1.0;
    busy();
    (void)sampler.sample(false);
    clock += 1.0;
    busy();
    // Two seconds have passed since the last table but only one since the last sample; dividing by
    // the latter would read 200 percent.
    EXPECT_NEAR(cpu_of(sampler.sample(true)), 100.0, 1.0);
}

TEST(Sampler, ApplicationsOfTheTableAreTheBundlesOfTheirExecutables) {
    struct Case {
        std::string_view pid, exe;
        std::optional<std::string> app;
    };
    const Case cases[] = {
        {"5", "/opt/Zed.app/Contents/MacOS/zed", "/opt/Zed.app"},
        {"6", "/opt/Outer.app/Contents/Inner.app/Contents/MacOS/x", "/opt/Outer.app"},
        {"7", "/usr/bin/bash", std::nullopt},
        {"8", "/opt/Odd.app", std::nullopt},
        // Bytes that are not UTF-8 are repaired in the bundle's path, whatever follows it.
        {"9", "/opt/Z\xff.app/Contents/MacOS/\xfe", "/opt/Z\xef\xbf\xbd.app"},
        {"10", "/opt/\xe2\x82.app/Contents/MacOS/z", vusk_base::text::lossy_utf8("/opt/\xe2\x82.app")},
    };
    Machine m;
    for (const auto& c : cases) {
        const std::string folder = m.proc + "/" + std::string(c.pid);
        write_file(folder + "/stat", std::string(c.pid) + " (p) S 1 2 3 4 5 6 7 8 9 10 0 0 0 0 20 0 1 0 5 4096 1 0\n");
        // Owned by the user running the test, so each row has to come out as `mine`.
        write_file(folder + "/status", "Name:\tp\nUid:\t" + std::to_string(::getuid()) + "\t0\t0\t0\n");
        std::filesystem::create_symlink(std::string(c.exe), folder + "/exe");
    }
    const auto roots = vusk_core::apps::test::roots_in(m.dir);
    auto sampler = Sampler::warmed({m.proc, m.sys, roots});
    const auto sample = sampler.sample(true);
    // The six rows tie on load and memory and fit within the limit of 12, so none may be cut.
    ASSERT_EQ(sample.processes.size(), std::size(cases));
    for (const auto& c : cases) {
        const auto row = std::find_if(sample.processes.begin(), sample.processes.end(),
                                      [&](const ProcessRow& r) { return std::to_string(r.pid) == c.pid; });
        ASSERT_NE(row, sample.processes.end()) << c.exe;
        EXPECT_EQ(row->app, c.app) << c.exe;
        // The sampler looks applications up through its own cached list; its answer has to agree
        // with the direct lookup.
        EXPECT_EQ(row->app, apps::bundle_of(roots, c.exe)) << c.exe;
        EXPECT_TRUE(row->mine) << c.exe;
    }
}

TEST(Sampler, AProgramOfADesktopEntryIsNamedByTheEntry) {
    Machine m;
    const std::string program = m.dir / "bin/napper";
    write_file(program, "#!/bin/sh\n", 0755);
    const std::string entry = m.dir / "home/.local/share/applications/org.example.Napper.desktop";
    // The %U in Exec is a placeholder for the addresses to open, not part of the program, so the
    // entry still has to match the bare path.
    apps::test::write_entry(entry, "Type=Application\nName=Napper Notes\nExec=" + program + " %U\n");
    // Both processes carry the comm "napper", but only pid 40 runs the entry's program. The name
    // must therefore come from the executable and not from the comm.
    for (const auto& [pid, exe] : {std::pair{"40", program}, std::pair{"41", std::string("/usr/bin/bash")}}) {
        const std::string folder = m.proc + "/" + pid;
        write_file(folder + "/stat", std::string(pid) + " (napper) S 1 2 3 4 5 6 7 8 9 10 0 0 0 0 20 0 1 0 5 4096 1 0\n");
        write_file(folder + "/status", "Name:\tnapper\nUid:\t" + std::to_string(::getuid()) + "\t0\t0\t0\n");
        std::filesystem::create_symlink(exe, folder + "/exe");
    }
    auto sampler = Sampler::warmed({m.proc, m.sys, apps::test::roots_in(m.dir)});
    const auto sample = sampler.sample(true);
    ASSERT_EQ(sample.processes.size(), 2u);
    for (const auto& row : sample.processes) {
        if (row.pid == 40) {
            EXPECT_EQ(row.app, entry);
            EXPECT_EQ(row.app_name, "Napper Notes");
            EXPECT_NE(vusk_base::json::encode(row).find(R"("appName":"Napper Notes","mine":true)"), std::string::npos);
        } else {
            // Bash belongs to no entry, so it has no application name in spite of its comm.
            EXPECT_EQ(row.app_name, std::nullopt);
        }
    }
}

TEST(Battery, ReadsThePowerSupplyClass) {
    struct Supply {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;
    };
    struct Case {
        std::string_view what;
        std::vector<Supply> supplies;
        std::optional<battery::Battery> expected;
    };
    // Worked figures: energy 85 of 100 gives 0.85, and 2520 s to full is 42 minutes. A charge of
    // 1000 of 4000 gives 0.25, and drawn at 2000 it lasts half an hour, 30 minutes. A capacity of
    // 130 is held to 1.0 and one of -5 to 0.0. A battery without any charge reading ends the
    // search, while one whose full value is 0 lets the next be tried.
    const std::vector<Case> cases{
        {"no supplies", {}, std::nullopt},
        {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, std::nullopt},
        {"energy, charging, on power",
         {{"AC", {{"type", "Mains"}, {"online", "1"}}},
          {"BAT0", {{"type", "Battery"}, {"energy_now", "85"}, {"energy_full", "100"}, {"status", "Charging"},
                    {"time_to_full_now", "2520"}, {"health", "Good"}}}},
         battery::Battery{0.85f, true, true, 42, "Good"}},
        {"a mouse's cell is skipped, an absent one too",
         {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "10"}}},
          {"BAT1", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "20"}}},
          {"BAT2", {{"type", "Battery"}, {"capacity", "130"}, {"status", "Discharging"}}}},
         battery::Battery{1.0f, false, false, std::nullopt, std::nullopt}},
        {"charge with a rate estimate",
         {{"BAT0", {{"type", "Battery"}, {"charge_now", "1000"}, {"charge_full", "4000"}, {"current_now", "2000"},
                    {"status", "Discharging"}}}},
         battery::Battery{0.25f, false, false, 30, std::nullopt}},
        {"no charge reading ends the search",
         {{"BAT0", {{"type", "Battery"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "50"}}}},
         std::nullopt},
        {"full of 0 tries the next",
         {{"BAT0", {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}}},
          {"BAT1", {{"type", "Battery"}, {"capacity", "-5"}}}},
         battery::Battery{0.0f, false, false, std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Created even for the case with no supplies, which therefore tests an empty folder rather
        // than a missing one.
        std::filesystem::create_directories(dir / "class/power_supply");
        for (const auto& s : c.supplies)
            for (const auto& [file, text] : s.files) write_file(dir / ("class/power_supply/" + s.name + "/" + file), text + "\n");
        const auto got = battery::read(dir.path);
        // Presence is settled first, because the comparison below dereferences both sides.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        if (!got) continue;
        // Comparing the encoded text covers every encoded field at once and prints both readings
        // on failure.
        EXPECT_EQ(json::encode(*got), json::encode(*c.expected)) << c.what;
    }
}

TEST(Quit, OnlyOurOwnApplications) {
    TempDir dir;
    const auto uid = ::getuid();
    // The temporary folder itself acts as the /proc root, with one folder for each pid directly
    // beneath it.
    const auto make = [&](int pid, std::uint32_t owner, const std::string& exe) {
        const std::string base = dir / std::to_string(pid);
        write_file(base + "/status", "Name:\tx\nUid:\t" + std::to_string(owner) + "\t0\t0\t0\n");
        std::filesystem::create_symlink(exe, base + "/exe");
    };
    // Pid 1 has the right owner and a bundle, so only the rule on pids can refuse it.
    make(1, uid, "/opt/Init.app/Contents/MacOS/init");
    make(200, uid, "/opt/Zed.app/Contents/MacOS/zed");
    make(201, uid + 1, "/opt/Zed.app/Contents/MacOS/zed");
    make(202, uid, "/usr/bin/bash");
    make(203, uid, "/opt/Zed.app/Contents/MacOS/zed");
    const apps::ProcessApps known(apps::test::roots_in(dir));
    // 999 stands for the caller's own pid and matches no process here.
    EXPECT_EQ(quittable_app(known, dir.path, 200, uid, 999), "/opt/Zed.app");
    EXPECT_FALSE(quittable_app(known, dir.path, 1, uid, 999));
    EXPECT_FALSE(quittable_app(known, dir.path, -1, uid, 999));
    EXPECT_FALSE(quittable_app(known, dir.path, 200, uid, 200));  // ourselves
    EXPECT_FALSE(quittable_app(known, dir.path, 201, uid, 999));  // another user's
    EXPECT_FALSE(quittable_app(known, dir.path, 202, uid, 999));  // not an application
    // No folder exists for this pid, so its owner cannot be read and the answer is no.
    EXPECT_FALSE(quittable_app(known, dir.path, 404, uid, 999));
    // With 203 as the caller, only 200 remains: 201 has another owner, 202 is not an application,
    // and 203 runs the same bundle but is the caller itself.
    auto zed = quittable_where(known, dir.path, uid, 203, [](const std::string& app) { return app == "/opt/Zed.app"; });
    EXPECT_EQ(zed, (std::vector<std::int32_t>{200}));
}

TEST(Quit, ApplicationsOfThisSystemAreAskedToQuit) {
    TempDir t;
    const auto roots = apps::test::roots_in(t);
    const std::string program = t / "bin/napper";
    vusk_test::Sleeper sleeper(t / "home/Applications/Sleeper.AppImage");
    vusk_test::Sleeper napper(program);
    ASSERT_GT(sleeper.pid, 0);
    ASSERT_GT(napper.pid, 0);
    apps::test::write_entry(t / "home/.local/share/applications/org.example.Napper.desktop",
                            "Type=Application\nName=Napper\nExec=" + program + " %U\n");

    const apps::ProcessApps known(roots);
    const auto uid = ::getuid();
    // By the applications list's identifier, as the uninstaller asks: the AppImage's file stem.
    const auto asked = quittable_where(known, "/proc", uid, ::getpid(), [&](const std::string& app) {
        return known.identifier(app) == "Sleeper";
    });
    ASSERT_EQ(asked, (std::vector<std::int32_t>{sleeper.pid}));
    EXPECT_TRUE(ask_to_quit(sleeper.pid));
    EXPECT_TRUE(sleeper.ended_by_term());
    // By pid, as Performance asks: a program a desktop entry runs belongs to that entry.
    EXPECT_EQ(quittable_app(known, "/proc", napper.pid, uid, ::getpid()),
              t / "home/.local/share/applications/org.example.Napper.desktop");
    EXPECT_TRUE(ask_to_quit(napper.pid));
    EXPECT_TRUE(napper.ended_by_term());
}

TEST(Quit, OnlyTheProcessOfTheSampledRowIsAsked) {
    TempDir t;
    const std::string program = t / "home/Applications/Sleeper.AppImage";
    const apps::ProcessApps known(apps::test::roots_in(t));
    const auto uid = ::getuid();
    vusk_test::Sleeper sleeper(program);
    ASSERT_GT(sleeper.pid, 0);
    // Read while the program runs; this is what a sampled row would carry.
    const auto started = vusk_core::platform::processes::start_time("/proc", sleeper.pid);
    ASSERT_TRUE(started);
    // A row sampled from another process that had this pid: the one running now is left alone.
    EXPECT_EQ(quit_process(known, "/proc", sleeper.pid, *started + 1, uid, ::getpid()), QuitOutcome::gone);
    // Signal 0 is not delivered; it only tells whether the process still exists.
    EXPECT_EQ(::kill(sleeper.pid, 0), 0);
    // The test's own pid is refused before anything else is looked at, even when no start time is
    // given.
    EXPECT_EQ(quit_process(known, "/proc", ::getpid(), std::nullopt, uid, ::getpid()), QuitOutcome::refused);
    // Kept apart because sleeper.pid is cleared below, while the last check still needs the
    // number.
    const pid_t pid = sleeper.pid;
    EXPECT_EQ(quit_process(known, "/proc", pid, started, uid, ::getpid()), QuitOutcome::asked);
    EXPECT_TRUE(sleeper.ended_by_term());
    sleeper.pid = -1;
    // Ended and reaped: nothing at the pid to ask, or another process that is not the row's.
    EXPECT_EQ(quit_process(known, "/proc", pid, started, uid, ::getpid()), QuitOutcome::gone);
}

// In a PID namespace of its own the test reuses a pid at will (ns_last_pid): the program ends, another of the
// user's programs gets its pid, and a quit for the first never reaches the second. Everything it mounts lives in
// its own mount namespace and goes with it.
TEST(Quit, AProgramThatTookAnEndedOnesPidIsNeverAsked) {
    TempDir t;
    const std::string proc = t / "proc";
    std::filesystem::create_directories(proc);
    // The namespaces are changed in a child, so the test runner keeps its own. Both children leave
    // with _exit, which skips the cleanup of objects copied from the parent, such as the temporary
    // folder.
    const pid_t helper = ::fork();
    ASSERT_GE(helper, 0);
    if (helper == 0) {
        // A new PID namespace applies to children created afterwards, not to the caller, hence the
        // second fork below. Exit code 77 stands for "cannot be tried here" and becomes a skip.
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(77);
        // Mounts must be private before proc is mounted, or that mount could spread to the
        // system's own mount namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
        const pid_t init = ::fork();
        if (init < 0) ::_exit(77);
        if (init == 0) {
            // A proc mount shows the pids of the namespace it was mounted from; the system's /proc
            // would still list the outer ones.
            if (::mount("proc", proc.c_str(), "proc", 0, nullptr) != 0) ::_exit(77);
            const apps::ProcessApps known(apps::test::roots_in(t));
            const auto uid = ::getuid();
            pid_t reused = 0;
            std::optional<std::uint64_t> first_start;
            {
                // The inner block ends this program before the next one starts, which frees its
                // pid.
                vusk_test::Sleeper first(t / "home/Applications/Sleeper.AppImage");
                if (first.pid <= 0) ::_exit(77);
                reused = first.pid;
                first_start = vusk_core::platform::processes::start_time(proc, first.pid);
            }  // killed and reaped
            // Start times count clock ticks: the next program starts at a later one, as any reuse of a pid does
            // outside a test that picks the pid.
            std::this_thread::sleep_for(std::chrono::milliseconds(3000 / ::sysconf(_SC_CLK_TCK)));
            // The kernel gives out the number after the last one used, so writing 41 makes the
            // next pid 42. The temporary stream closes at the end of the statement, so the number
            // is written before the second program starts.
            std::ofstream(proc + "/sys/kernel/ns_last_pid") << reused - 1;
            vusk_test::Sleeper second(t / "home/Applications/Other.AppImage");
            // Without the same pid again the test would prove nothing, so it is skipped.
            if (second.pid != reused || !first_start) ::_exit(77);
            // Exit codes 1 to 4 tell which step failed, since assertions made in this process
            // would not reach the test runner.
            if (quit_process(known, proc, reused, first_start, uid, ::getpid()) != QuitOutcome::gone) ::_exit(1);
            if (::kill(second.pid, 0) != 0) ::_exit(2);
            const auto second_start = vusk_core::platform::processes::start_time(proc, second.pid);
            // The counterpart: the same pid with the right start time is asked, so the refusal
            // above came from the start time alone.
            if (quit_process(known, proc, reused, second_start, uid, ::getpid()) != QuitOutcome::asked) ::_exit(3);
            if (!second.ended_by_term()) ::_exit(4);
            second.pid = -1;
            ::_exit(0);
        }
        // The helper passes the inner result on and turns a death by signal into 5, so a crash is
        // not taken for success.
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(helper, &status, 0), helper);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no PID namespace or pid reuse here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

