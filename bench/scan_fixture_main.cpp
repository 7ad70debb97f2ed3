// quindle-scan-fixture DIR [SEED]: writes the scan benchmark's fixture under DIR (which must not exist): about
// 1,040,000 files in about 100,000 folders, with one folder of 100,000 entries, deep chains, hard links, sparse
// files and symbolic links. The same seed gives the same tree. Not shipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<char> zeros(65536, 'z');

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool make_file(const std::string& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = bytes == 0 || ::write(fd, zeros.data(), bytes) == static_cast<ssize_t>(bytes);
    ::close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quindle-scan-fixture DIR [SEED]\n");
        return 2;
    }
    const std::string root = argv[1];
    std::mt19937_64 rng(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20240601);
    const auto size = [&] {
        const auto r = rng() % 100;
        if (r < 60) return std::size_t(rng() % 100);
        if (r < 97) return std::size_t(100 + rng() % 8000);
        return std::size_t(8192 + rng() % 57000);
    };
    if (!make_dir(root)) {
        std::perror(root.c_str());
        return 1;
    }
    std::size_t files = 0, dirs = 0;
    std::vector<std::string> leaves;
    // 100 x 10 x 98 folders.
    for (int a = 0; a < 100; ++a) {
        const auto pa = root + "/d" + std::to_string(a);
        make_dir(pa), ++dirs;
        for (int b = 0; b < 10; ++b) {
            const auto pb = pa + "/e" + std::to_string(b);
            make_dir(pb), ++dirs;
            for (int c = 0; c < 98; ++c) {
                const auto pc = pb + "/f" + std::to_string(c);
                make_dir(pc), ++dirs;
                leaves.push_back(pc);
            }
        }
    }
    // Ten deep chains of 100 folders.
    for (int chain = 0; chain < 10; ++chain) {
        std::string p = root + "/chain" + std::to_string(chain);
        for (int depth = 0; depth < 100; ++depth) {
            make_dir(p), ++dirs;
            make_file(p + "/leaf.txt", size()), ++files;
            if (depth < 99) p += "/c";
        }
    }
    // One folder of 100,000 entries.
    const auto big = root + "/big";
    make_dir(big), ++dirs;
    for (int i = 0; i < 100000; ++i) make_file(big + "/entry" + std::to_string(i) + ".dat", rng() % 200), ++files;
    // 900,000 files spread over the leaves, with varied extensions.
    static const char* EXT[] = {".jpg", ".mp4", ".txt", ".json", ".c", ".log", ".zip", ".pdf", ".mp3", ""};
    std::vector<std::string> made;
    made.reserve(900000);
    for (int i = 0; i < 900000; ++i) {
        const auto& dir = leaves[rng() % leaves.size()];
        auto path = dir + "/file" + std::to_string(i) + EXT[rng() % 10];
        if (make_file(path, size())) ++files, made.push_back(std::move(path));
    }
    // 20,000 hard links, 20,000 symbolic links and 1,000 sparse files of 64 MiB with one written block.
    for (int i = 0; i < 20000; ++i) {
        const auto& target = made[rng() % made.size()];
        const auto link = leaves[rng() % leaves.size()] + "/hard" + std::to_string(i);
        if (::link(target.c_str(), link.c_str()) == 0) ++files;
    }
    for (int i = 0; i < 20000; ++i) {
        const auto link = leaves[rng() % leaves.size()] + "/sym" + std::to_string(i);
        if (::symlink(made[rng() % made.size()].c_str(), link.c_str()) == 0) ++files;
    }
    for (int i = 0; i < 1000; ++i) {
        const auto path = leaves[rng() % leaves.size()] + "/sparse" + std::to_string(i) + ".img";
        const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        if (::pwrite(fd, zeros.data(), 4096, 1 << 20) == 4096 && ::ftruncate(fd, 64 << 20) == 0) ++files;
        ::close(fd);
    }
    std::printf("{\"root\":\"%s\",\"files\":%zu,\"dirs\":%zu}\n", root.c_str(), files, dirs);
    return 0;
}
