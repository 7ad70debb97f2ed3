// quindle-junk-measure PATH: the junk finder's parallel measure of one path, as the quick scan runs it; prints
// "bytes files". Not shipped.
#include <atomic>
#include <cstdio>

#include <vusk_core/quickscan.hpp>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: quindle-junk-measure PATH\n");
        return 2;
    }
    const std::atomic<bool> never{false};
    const auto sizes = vusk_core::quickscan::measure(argv[1], never);
    if (!sizes) return 1;
    std::printf("%llu %llu\n", static_cast<unsigned long long>(sizes->bytes), static_cast<unsigned long long>(sizes->files));
    return 0;
}
