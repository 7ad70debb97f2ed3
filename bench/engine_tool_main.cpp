// quindle-engine-tool make DIR N | held DIR N | deep DIR LEVELS | measure DIR | remove DIR: the engine benchmark's
// driver. `make` writes N files of 1 byte in folders of 100 under DIR (which must not exist); `held` lays out N such
// files as Recovery holds them, each in a folder of its own (DIR/<n>/f); `deep` makes DIR a chain of
// LEVELS folders, each holding a file of 1 byte; `measure` and `remove` run the engine's file-action layer on DIR
// and print what they found. Not shipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <vusk_core/platform/file_actions.hpp>

namespace platform = vusk_core::platform;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quindle-engine-tool make DIR N | held DIR N | deep DIR LEVELS | measure DIR | remove DIR\n");
        return 2;
    }
    const std::string what = argv[1], dir = argv[2];
    if ((what == "make" || what == "held") && argc == 4) {
        const long n = std::atol(argv[3]);
        const bool held = what == "held";
        if (::mkdir(dir.c_str(), 0755) != 0) return 1;
        for (long i = 0; i < n; ++i) {
            const std::string folder = dir + (held ? "/" + std::to_string(i) : "/d" + std::to_string(i / 100));
            if ((held || i % 100 == 0) && ::mkdir(folder.c_str(), 0755) != 0) return 1;
            const std::string name = held ? "f" : "f" + std::to_string(i % 100);
            const int fd = ::open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x", 1) != 1) return 1;
            ::close(fd);
        }
        return 0;
    }
    if (what == "deep" && argc == 4) {
        const long levels = std::atol(argv[3]);
        if (::mkdir(dir.c_str(), 0755) != 0) return 1;
        int cur = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (long i = 0; cur >= 0 && i < levels; ++i) {
            const int fd = ::openat(cur, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, "x", 1) != 1 || ::mkdirat(cur, "level", 0755) != 0) return 1;
            ::close(fd);
            const int next = ::openat(cur, "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(cur);
            cur = next;
        }
        if (cur < 0) return 1;
        ::close(cur);
        return 0;
    }
    if (what == "measure") {
        std::printf("%llu\n", static_cast<unsigned long long>(platform::measure_path(dir)));
        return 0;
    }
    if (what == "remove") {
        auto parent = platform::open_parent(dir);
        if (!parent) return 1;
        return platform::remove_tree_at(parent->dir.get(), parent->name) ? 0 : 1;
    }
    return 2;
}
