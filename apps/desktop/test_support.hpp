// Test helpers: a host that keeps its frames in memory, an App over it, calls whose answers are kept, and a
// temporary folder with its database.
#pragma once
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>

#include <quindle_fw/host.hpp>
#include <quindle_fw/runtime.hpp>

#include "app.hpp"
#include "db.hpp"

namespace vusk_desktop_lib::test_support {

class MemoryHost final : public quindle_fw::Host {
public:
    MemoryHost() : Host("key", "http://page", Delivery::push) { add_window("main"); }
    ~MemoryHost() override { detach_backend(); }
    std::vector<std::string> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }

protected:
    void push_impl(const std::string&, std::span<const quindle_fw::Frame> frames) override {
        std::lock_guard lock(mutex_);
        for (const auto& f : frames) frames_.push_back(f.json);
    }
    int run_impl() override { return 0; }

private:
    std::mutex mutex_;
    std::vector<std::string> frames_;
};

// The answer of one call, waited for.
struct Answered {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    quindle_fw::Response response;

    quindle_fw::Response wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return done; });
        return response;
    }
};

inline quindle_fw::Call make_call(std::string name, std::optional<std::string> args,
                                  const std::shared_ptr<Answered>& sink) {
    return quindle_fw::Call{std::move(name), "main", std::move(args),
                            quindle_fw::Answer([sink](quindle_fw::Response r) {
                                std::lock_guard lock(sink->mutex);
                                sink->response = std::move(r);
                                sink->done = true;
                                sink->cv.notify_all();
                            })};
}

// An App with no data folder, over `db` when given (the caller keeps it open while the App lives). The runtime is
// declared last so it is joined before the state and host its tasks use go away.
struct TestApp {
    explicit TestApp(db::Db* db = nullptr) : app{host, runtime, state, db, std::nullopt} {}
    MemoryHost host;
    AppState state;
    quindle_fw::Runtime runtime;
    App app;
};

// A fixture with a temporary folder (`root_`, made from the mkdtemp `pattern`) and quindle.db opened in `data_`,
// that folder or `below` it; reopen() opens the file anew, as a restart of the program does, and exec() runs SQL on
// it. TestApp{db_.get()} is an App over it.
class DatabaseTest : public ::testing::Test {
protected:
    explicit DatabaseTest(std::string pattern, std::string below = {})
        : pattern_(std::move(pattern)), below_(std::move(below)) {}
    void SetUp() override {
        dir_.emplace(pattern_);
        root_ = dir_->path;
        data_ = below_.empty() ? root_ : root_ / below_;
        reopen();
    }
    void TearDown() override {
        db_.reset();
        dir_.reset();
    }
    void reopen() {
        db_.reset();
        auto opened = db::Db::open((data_ / "quindle.db").string());
        ASSERT_TRUE(opened) << opened.error().message;
        db_ = std::move(*opened);
    }
    void exec(const std::string& sql) { ASSERT_TRUE(db_->lock().exec(sql.c_str())) << sql; }

    std::filesystem::path root_, data_;
    std::optional<vusk_test::TempDir> dir_;
    std::unique_ptr<db::Db> db_;

private:
    std::string pattern_, below_;
};

}  // namespace vusk_desktop_lib::test_support
