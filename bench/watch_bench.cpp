// The watcher's pass (Google Benchmark): an idle pass over the startup folders and a Downloads folder of 10,000
// files, with and without the folder event watches, and a pass that finds one new file among the 10,000. The
// junk measure, the update lookup and the malware check are stand-ins that cost nothing, so the figures are the
// pass's own: state and settings reads, listings, the merge. CPU time is the thread's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "watch/listings.hpp"
#include "watch/pass.hpp"

namespace {

namespace fs = std::filesystem;
namespace watch = vusk_desktop_lib::watch;

constexpr std::int64_t T = 1'700'000'000;

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("quindle-watch-bench-" + std::to_string(::getpid()));
    fs::path home = root / "home";
    fs::path data = root / "data";
    fs::path downloads = home / "Downloads";

    explicit Fixture(int files) {
        fs::remove_all(root);
        fs::create_directories(downloads);
        fs::create_directories(home / "Library/LaunchAgents");
        fs::create_directories(data);
        for (int i = 0; i < 3; ++i) std::ofstream(home / "Library/LaunchAgents" / ("agent" + std::to_string(i) + ".plist"));
        for (int i = 0; i < files; ++i) std::ofstream(downloads / ("file-" + std::to_string(i) + ".bin"));
        std::ofstream(data / "settings.json") << R"({"autoCare":"weekly"})";
    }
    ~Fixture() { fs::remove_all(root); }

    watch::Hooks hooks(watch::Listings& listings) {
        watch::Hooks h;
        const std::string folder = data.string();
        const std::string home_text = home.string();
        h.settings = [folder] { return vusk_desktop_lib::settings_for_bench(folder); };
        return h;
    }
};

}  // namespace
