// An update installed from a loopback HTTPS server with a certificate authority made at start: a libsodium-signed
// appcast and zip, a wrong signature, a lying Content-Length and a redirect to plain http; fake codesign and spctl.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <atomic>
#include <sodium.h>

#include <vusk_core/apps/http.hpp>
#include <vusk_core/apps/install.hpp>
#include <vusk_core/platform/tool_runner.hpp>

#include "../test_support.hpp"
#include "engine.hpp"
#include "updater.hpp"

namespace fs = std::filesystem;
namespace updater = vusk_desktop_lib::commands::updater;
namespace platform = vusk_core::platform;

namespace {

// Creates the parent folders, so callers can name a deep path at once, and replaces a file that is
// already there. The mode is set separately after writing, so neither the umask nor an earlier
// file's mode shows through.
void write(const fs::path& p, const std::string& body, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
    ::chmod(p.c_str(), mode);
}

// A missing file reads as an empty string, so a comparison with the expected content fails instead
// of the test crashing.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Keys and values go in unescaped, so callers must pass text without "&" or "<". The map writes
// them sorted by key.
std::string plist(const std::map<std::string, std::string>& keys) {
    std::string out = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (const auto& [k, v] : keys) out += "<key>" + k + "</key><string>" + v + "</string>";
    return out + "</dict></plist>";
}

// Builds the update archive in memory: an Info.plist and a small program below the given bundle
// name. The buffer is fixed at 1 MiB, far more than these two files need.
std::string zip_of(const std::string& app, const std::string& info) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
             {app + "/Contents/Info.plist", info}, {app + "/Contents/MacOS/run", "#!/bin/sh\n"}}) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0755);
        // The size has to be set before the header is written, because libarchive accepts no more
        // data for an entry than it declared.
        archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
        archive_write_header(a, e);
        archive_write_data(a, body.data(), body.size());
        archive_entry_free(e);
    }
    // Closing writes the zip's central directory, so the buffer is complete and its used length
    // final only after this call.
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

std::string b64(const unsigned char* bytes, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_ORIGINAL);
    // The length macro counts the terminating NUL, which must not end up in the string: 32 key
    // bytes give 45 with it and 44 characters without.
    out.resize(out.size() - 1);
    return out;
}

// quindle.db lies in the data folder, as the program keeps it.
class UpdateInstall : public vusk_desktop_lib::test_support::DatabaseTest {
protected:
    UpdateInstall() : DatabaseTest("/tmp/quindle_updater_XXXXXX", "data") {}
    void SetUp() override {
        // The library answers 0 on its first start, 1 when it is already running and -1 on
        // failure. Set-up runs for each test in the process, so 1 is as good as 0.
        ASSERT_GE(sodium_init(), 0);
        DatabaseTest::SetUp();
        const auto pki = root_ / "pki";
        fs::create_directories(pki);
        // A certificate authority and a server certificate for 127.0.0.1, made for this run only.
        const std::string cmd =
            "cd '" + pki.string() + "' && "
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 -subj /CN=QuindleTestCA "
            ">/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
            "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
            "-extfile san.ext >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        vusk_core::apps::http::set_extra_ca((pki / "ca.pem").string());
        server_ = std::make_unique<httplib::SSLServer>((pki / "server.pem").c_str(), (pki / "server.key").c_str());
        ASSERT_TRUE(server_->is_valid());
        // Sanitized builds beside a full parallel test run are slow; the server must not give up first.
        server_->set_read_timeout(60, 0);
        server_->set_write_timeout(60, 0);
        // One request per connection, so each request has to connect anew and cannot ride on a
        // connection opened under other trust settings.
        server_->set_keep_alive_max_count(1);
        // Binding before listening makes the port known early: base() needs it for the feed
        // address written into the installed app below, and connections are served only once the
        // thread runs.
        port_ = server_->bind_to_any_port("127.0.0.1");
        crypto_sign_keypair(pk_, sk_);

        app_ = root_ / "Applications/Foo.app";
        // The installed app names its own feed and the public key its updates must be signed with,
        // so changing this file changes what the installer fetches and accepts.
        write(app_ / "Contents/Info.plist",
              plist({{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleShortVersionString", "1.0"},
                     {"SUFeedURL", base() + "/appcast.xml"}, {"SUPublicEDKey", b64(pk_, 32)}}));
        write(app_ / "Contents/MacOS/run", "old", 0755);
        // The update keeps the installed app's identifier and raises the version from 1.0 to 2.0.
        zip_ = zip_of("Foo.app", plist({{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleShortVersionString", "2.0"}}));
        unsigned char sig[64];
        // The signature covers the whole zip, byte for byte, so it has to be made after the
        // archive is finished.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(zip_.data()), zip_.size(), sk_);
        signature_ = b64(sig, 64);
        // The query belongs to the address but not to the route, so the handler for /Foo-2.0.zip
        // still answers.
        feed_path_ = "/Foo-2.0.zip?x=1";

        // The feed is put together on each request from feed_path_ and signature_, so a test
        // changes the next update by assigning them. The handler runs on a server thread, so they
        // may be changed only between requests.
        server_->Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("<rss><channel><item><sparkle:shortVersionString>2.0</sparkle:shortVersionString>"
                            "<enclosure url=\"" + base() + feed_path_ + "\" sparkle:edSignature=\"" + signature_ +
                                "\"/></item></channel></rss>",
                            "application/xml");
        });
        server_->Get("/Foo-2.0.zip", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(zip_, "application/zip");
        });
        server_->Get("/short.zip", [this](const httplib::Request&, httplib::Response& res) {
            // Announces four times the zip's length but sends 100 bytes. The first call, at offset
            // 0, writes them and returns true; the second comes at offset 100 and returns false,
            // which cuts the connection.
            res.set_content_provider(zip_.size() * 4, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) sink.write(zip_.data(), 100);
                                         return offset == 0;  // then the connection ends early
                                     });
        });
        server_->Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:9/appcast.xml");
        });
        // The thread starts once the routes are registered, and the loop below waits until the
        // server runs, so no test can send a request or stop the server too early.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        // Stands in for the macOS tool, which writes its details to the error stream. It accepts
        // whatever bundle it is given and names the same team, so the installed app and the update
        // agree.
        write(root_ / "codesign", "#!/bin/sh\necho 'TeamIdentifier=ABCDE12345' >&2\nexit 0\n", 0755);
        write(root_ / "spctl", "#!/bin/sh\nexit 0\n", 0755);
        platform::set_tool_path("codesign", (root_ / "codesign").string());
        platform::set_tool_path("spctl", (root_ / "spctl").string());
        // Fills the Context by hand instead of from an App. The hooks tail and reached stay empty
        // unless a test sets them.
        ctx_.data_folder = data_.string();
        ctx_.recovery = vusk_desktop_lib::commands::engine::recovery_for(data_.string());
        ctx_.protect = vusk_core::protect::Context::for_current_user();
        ctx_.db = db_.get();
    }
    void TearDown() override {
        // A fatal assertion in SetUp can leave the server or the thread unmade, hence both guards.
        // The server must stop before the join, as the thread returns only when listening ends,
        // and the thread uses members of this object, so it must be gone before they are.
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
        // The tool paths and the extra authority outlive the fixture, so they are set again here
        // for the tests that follow.
        platform::set_tool_path("codesign", "/usr/bin/codesign");
        platform::set_tool_path("spctl", "/usr/sbin/spctl");
        vusk_core::apps::http::set_extra_ca("");
        DatabaseTest::TearDown();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    // A folder that was never made counts as empty, so this also holds for an update refused
    // before the work folder exists.
    bool updates_empty() const { return !fs::exists(data_ / "Updates") || fs::is_empty(data_ / "Updates"); }

    fs::path app_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    unsigned char pk_[32], sk_[64];
    std::string zip_, signature_, feed_path_;
    updater::Context ctx_;
};

}  // namespace

TEST_F(UpdateInstall, InstallsTheSignedUpdateAndUndoPutsTheOldOneBack) {
    const auto done = updater::install_update(app_.string(), ctx_);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->name, "Foo");
    EXPECT_EQ(done->from, "1.0");
    EXPECT_EQ(done->to, "2.0");
    EXPECT_EQ(vusk_core::apps::install::version_of(app_.string()), "2.0");
    EXPECT_TRUE(updates_empty());
    // Read back from the database by the returned id, which shows that the answer names a stored
    // record.
    const auto tx = vusk_desktop_lib::commands::engine::load(*db_, done->tx_id);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->label, "Updated Foo from 1.0 to 2.0");
    EXPECT_EQ(tx->status, vusk_core::engine::TxStatus::completed);
    ASSERT_TRUE(tx->items[0].held_at);
    // The held copy is checked by content as well as by existence: its program must still be the
    // installed one, not the "#!/bin/sh" of the update.
    EXPECT_EQ(read(fs::path(*tx->items[0].held_at) / "Contents/MacOS/run"), "old");

    // The new version holds the place, so the engine's undo puts the old one back beside it.
    const auto back = vusk_desktop_lib::commands::engine::undo_stored(*db_, ctx_.recovery, done->tx_id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, vusk_core::engine::TxStatus::restored);
    int old_versions = 0;
    // The old version may come back under another name, so the folder is searched by version
    // instead of by path. Exactly one hit means it was neither lost nor put back twice.
    for (const auto& e : fs::directory_iterator(app_.parent_path()))
        if (vusk_core::apps::install::version_of(e.path().string()) == "1.0") ++old_versions;
    EXPECT_EQ(old_versions, 1);
}

TEST_F(UpdateInstall, RefusesWhatDoesNotCheckOutAndChangesNothing) {
    // Runs the update and checks that it left no trace. Since nothing changes, the cases can
    // follow one another on the same app. A fatal assertion in here leaves only this lambda, and
    // the cases after it still run.
    const auto again = [&](std::string_view want) {
        const auto r = updater::install_update(app_.string(), ctx_);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), want);
        EXPECT_EQ(vusk_core::apps::install::version_of(app_.string()), "1.0");
        EXPECT_EQ(read(app_ / "Contents/MacOS/run"), "old");
        EXPECT_TRUE(updates_empty());
    };
    unsigned char other_pk[32], other_sk[64], sig[64];
    crypto_sign_keypair(other_pk, other_sk);
    // A well-formed signature over the right bytes, made with another key, so the key is the one
    // thing that can cause the refusal.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(zip_.data()), zip_.size(), other_sk);
    const auto good = signature_;
    signature_ = b64(sig, 64);
    again("The download is not signed by the app's developer. Nothing was changed.");
    // The valid signature goes back first; otherwise the following cases could be refused for the
    // signature and not for their own reason.
    signature_ = good;
    feed_path_ = "/short.zip";
    again("The download stopped before the end.");
    feed_path_ = "/Foo-2.0.zip";
    // Overwriting the script is enough, as the tool path already points at it. Download and
    // signature are in order again, so the refusal comes from this check.
    write(root_ / "spctl", "#!/bin/sh\nexit 1\n", 0755);
    again("Gatekeeper does not accept the update: it is not notarized by Apple. Nothing was changed.");
    // Comes last because it rewrites the installed app's own file. The version stays 1.0, which
    // the lambda still checks, but the feed now redirects from https to plain http, and that is
    // refused as an unreachable feed.
    write(app_ / "Contents/Info.plist",
          plist({{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleShortVersionString", "1.0"},
                 {"SUFeedURL", base() + "/to-http"}}));
    again("The app's update feed could not be reached.");
}

TEST_F(UpdateInstall, APathThatNamesNoAppIsRefusedInAWholeSentence) {
    // Neither path has a last component that could name an app, and both must end in the same
    // sentence.
    for (const std::string path : {"", "/"}) {
        const auto r = updater::install_update(path, ctx_);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "No app was named to update. Nothing was changed.") << path;
    }
    EXPECT_TRUE(updates_empty());
}

// A swap killed at each of its steps, then the history's start as the program makes it: the app is at its place
// whatever the step, the history says which version is there and which is held, and the work folder is gone.
TEST_F(UpdateInstall, ASwapKilledAtAnyStepLeavesAnAppInPlaceAndAHistoryThatSaysWhich) {
    namespace swap = vusk_core::engine::swap;
    namespace engine = vusk_desktop_lib::commands::engine;
    namespace core = vusk_core::engine;
    struct Trial {
        swap::Step step;
        std::string at_place;  // the version there after the restart
    };
    // The exchange is the turning point: a run killed before it leaves 1.0 at the place, one
    // killed after it leaves 2.0.
    for (const auto& trial : {Trial{swap::Step::staged, "1.0"}, Trial{swap::Step::noted, "1.0"},
                              Trial{swap::Step::exchanged, "2.0"}, Trial{swap::Step::held, "2.0"}}) {
        const auto label = "killed after step " + std::to_string(static_cast<int>(trial.step));
        // Closed before the fork so that parent and child do not share an open database. The child
        // opens its own, and the parent opens the history again once the child has ended.
        db_.reset();
        // Fork copies only the calling thread, so the server keeps running in the parent and
        // serves the child's download from there.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto db = vusk_desktop_lib::db::Db::open((data_ / "quindle.db").string());
            if (!db) ::_exit(3);
            ctx_.db = db->get();
            // _exit ends the process at once, with no destructors and no clean-up handlers, which
            // is as close to a kill as the child can come by itself. Status 0 stands for dying at
            // the wanted step, 3 for a database that did not open.
            ctx_.reached = [&](swap::Step step) {
                if (step == trial.step) ::_exit(0);
            };
            (void)updater::install_update(app_.string(), ctx_);
            ::_exit(4);  // the step was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label << ": " << status;

        // Plays the restart: the instance lock comes first because open_history asks for it. The
        // checks below see the state after the history has been opened, not the one the child left
        // behind.
        auto lock = engine::InstanceLock::take(data_.string());
        ASSERT_TRUE(lock) << lock.error();
        auto db = engine::open_history(*lock, data_.string());
        ASSERT_TRUE(db) << label;
        EXPECT_EQ(vusk_core::apps::install::version_of(app_.string()), trial.at_place) << label;
        EXPECT_TRUE(updates_empty()) << label;
        const auto listed = engine::all(*db, 10);
        ASSERT_FALSE(listed.empty()) << label;
        // Earlier trials leave their records in the same database, so this relies on the list
        // starting with the newest.
        const auto& tx = listed.front();
        EXPECT_EQ(tx.label, "Updated Foo from 1.0 to 2.0") << label;
        EXPECT_TRUE(tx.interrupted) << label;
        const auto& item = tx.items.at(0);
        // In the trial killed at the exchange, the held step had not been reported yet. The
        // history must nevertheless show the item as held, with 1.0 in the held copy, just as in
        // the trial killed after that step.
        if (trial.at_place == "2.0") {
            ASSERT_EQ(item.outcome, core::Outcome::held) << label;
            EXPECT_EQ(vusk_core::apps::install::version_of(*item.held_at), "1.0") << label;
            EXPECT_EQ(read(fs::path(*item.held_at) / "Contents/MacOS/run"), "old") << label;
            // Undo puts 1.0 back, as for any hold.
            const auto back = engine::undo_stored(*db, ctx_.recovery, tx.id);
            ASSERT_TRUE(back) << label << ": " << back.error().message();
            int old_versions = 0;
            for (const auto& e : fs::directory_iterator(app_.parent_path()))
                if (vusk_core::apps::install::version_of(e.path().string()) == "1.0") ++old_versions;
            EXPECT_EQ(old_versions, 1) << label;
        } else {
            // Killed before the exchange, the record exists but its item was never carried out: it
            // stays pending and names no held copy.
            EXPECT_EQ(item.outcome, core::Outcome::pending) << label;
            EXPECT_FALSE(item.held_at) << label;
        }
        // Nothing of the swap is left beside the held copy.
        for (const auto& e : fs::recursive_directory_iterator(data_ / "Recovery.noindex"))
            EXPECT_FALSE(e.path().filename().string().starts_with(".incoming")) << label << ": " << e.path();
        // The next trial starts from 1.0 at its place.
        db.reset();
        // The place may hold 2.0 by now, so the bundle is removed as a whole before 1.0 is written
        // again; overwriting single files could leave parts of the update behind.
        fs::remove_all(app_);
        write(app_ / "Contents/Info.plist",
              plist({{"CFBundleIdentifier", "com.example.foo"}, {"CFBundleShortVersionString", "1.0"},
                     {"SUFeedURL", base() + "/appcast.xml"}, {"SUPublicEDKey", b64(pk_, 32)}}));
        write(app_ / "Contents/MacOS/run", "old", 0755);
        // Undo has put a 1.0 beside the app under another name. Left there, it would raise the
        // next trial's count of old versions to two.
        for (const auto& e : fs::directory_iterator(app_.parent_path()))
            if (e.path() != app_) fs::remove_all(e.path());
    }
    // The trials gave up the fixture's own database, so it is opened again before the test ends.
    reopen();
}

// An update sets the installed version aside only once its record is written: with no history, or a history
// whose saves fail, it refuses with a sentence and the installed version stays where it was.
TEST_F(UpdateInstall, WithoutARecordTheInstalledVersionStaysInPlace) {
    const auto unchanged = [&](const std::string& label, std::string_view want) {
        const auto r = updater::install_update(app_.string(), ctx_);
        ASSERT_FALSE(r) << label;
        EXPECT_EQ(r.error(), want) << label;
        EXPECT_EQ(vusk_core::apps::install::version_of(app_.string()), "1.0") << label;
        EXPECT_EQ(read(app_ / "Contents/MacOS/run"), "old") << label;
        EXPECT_TRUE(updates_empty()) << label;
    };
    // Kept so that the second half can run with the database in place after the first has run
    // without one.
    auto* const db = ctx_.db;
    ctx_.db = nullptr;
    unchanged("no history", updater::UPDATE_NO_HISTORY);
    ctx_.db = db;
    {
        auto session = db->lock();
        // The connection still works but the record has nowhere to go. Unlike the null case, this
        // refusal comes after the update has been prepared, so the check for an empty work folder
        // shows that the staged copy is cleared away. The surrounding block ends the session
        // before the update needs the database.
        ASSERT_TRUE(session.exec("DROP TABLE transactions"));
    }
    unchanged("saves fail", updater::UPDATE_NOT_RECORDED);
}

// The certificates are read once and shared by every request, yet checks stay on: without the test authority
// the same server is refused, and trusting it again (or another file) takes effect on the next request.
TEST_F(UpdateInstall, RequestsShareTheTrustedCertificatesAndStillCheckThem) {
    namespace http = vusk_core::apps::http;
    const auto feed = [&] { return http::get(base() + "/appcast.xml", {std::chrono::seconds(20), 1u << 20}); };
    std::vector<std::thread> many;
    std::atomic<int> answered{0};
    // Eight requests at once exercise the shared certificates from several threads. The threads
    // only count, through an atomic, and the one check runs after they have all been joined.
    for (int i = 0; i < 8; ++i)
        many.emplace_back([&] {
            if (const auto r = feed(); r && r->status == 200) ++answered;
        });
    for (auto& t : many) t.join();
    EXPECT_EQ(answered.load(), 8);
    const auto ca = root_ / "pki/ca.pem";
    // Each row reverses the result of the one before, so a setting that failed to take effect
    // would show at once. The missing file must lead to a refusal: certificates loaded for the row
    // before it may not be used in its place.
    for (const auto& [trusted, works] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {ca.string(), true}, {(root_ / "pki/missing.pem").string(), false}, {ca.string(), true}}) {
        http::set_extra_ca(trusted);
        const auto r = feed();
        EXPECT_EQ(r.has_value(), works) << "trusting '" << trusted << "'";
    }
}
