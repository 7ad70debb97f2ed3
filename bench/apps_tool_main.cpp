// quindle-apps-tool: the applications module's heavy steps one at a time, for apps.sh beside du, openssl and
// bsdtar. Not shipped.
//   list FOLDER               every bundle in FOLDER with its size walk; prints "apps bytes ms" (ms: the listing
//                             in process, without the program's start)
//   verify FILE KEY SIGNATURE the Ed25519 check of a download (Base64 key and signature); prints "ok" or the reason
//   unpack ARCHIVE FOLDER     the archive extracted below FOLDER; prints "ok" or the reason
//   download URL FILE CA      the update download of URL into the new FILE, CA (a PEM file) trusted as the test
//                             host trusts QUINDLE_TEST_CA; prints "ok" or the reason
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/install.hpp>
#include <vusk_core/apps/installed.hpp>
#include <vusk_core/apps/prepare.hpp>


namespace apps = vusk_core::apps;

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "list" && argc == 3) {
        apps::AppRoots roots;
        roots.apps = {argv[2]};
        roots.home = argv[2];
        std::uint64_t bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        const auto listed = apps::list(roots);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        for (const auto& a : listed) bytes += a.bundle_bytes;
        std::printf("%zu %llu %.1f\n", listed.size(), static_cast<unsigned long long>(bytes), took.count());
        return 0;
    }
    if (mode == "verify" && argc == 5) {
        const auto failed = apps::install::verify_signature(argv[2], argv[3], argv[4]);
        std::printf("%s\n", failed ? failed->c_str() : "ok");
        return failed ? 1 : 0;
    }
    if (mode == "unpack" && argc == 4) {
        const auto failed = apps::install::extract(argv[2], argv[3]);
        std::printf("%s\n", failed ? failed->c_str() : "ok");
        return failed ? 1 : 0;
    }
    if (mode == "download" && argc == 5) {
        apps::http::set_extra_ca(argv[4]);
        const auto saved = apps::prepare::download(argv[2], argv[3]);
        std::printf("%s\n", saved ? "ok" : saved.error().c_str());
        return saved ? 0 : 1;
    }
    std::fprintf(stderr, "usage: quindle-apps-tool list FOLDER | verify FILE KEY SIGNATURE | unpack ARCHIVE FOLDER"
                         " | download URL FILE CA\n");
    return 2;
}
