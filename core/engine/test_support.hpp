// The engine's test helpers: the shared ones (temporary folder, file writers, tmpfs) and a store in memory.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <filesystem>

#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/knowledge.hpp>
#include <vusk_core/protect.hpp>
#include <vusk_test/support.hpp>

namespace vusk_test {

// A store in memory: the bodies as put and the changes appended since, by id, and an observer of every put and
// every change (which may refuse it).
struct MemoryStore final : vusk_core::engine::TxStore {
    std::map<std::string, std::string, std::less<>> bodies;
    std::map<std::string, std::vector<std::string>, std::less<>> changes;
    std::function<bool(const vusk_core::engine::Transaction&, std::string_view)> on_put;
    std::function<bool(const vusk_core::engine::Transaction&, std::string_view)> on_change;
    bool full = false;  // what out_of_room answers: an observer that refuses may set it

    bool put(const vusk_core::engine::Transaction& tx, std::string_view body) override {
        if (on_put && !on_put(tx, body)) return false;
        bodies[tx.id] = std::string(body);
        changes.erase(tx.id);
        return true;
    }
    bool put_change(const vusk_core::engine::Transaction& tx, std::string_view change) override {
        if (!bodies.contains(tx.id)) return false;
        if (on_change && !on_change(tx, change)) return false;
        changes[tx.id].emplace_back(change);
        return true;
    }
    std::optional<vusk_core::engine::Transaction> load(std::string_view id) override {
        const auto found = bodies.find(id);
        if (found == bodies.end()) return std::nullopt;
        return stored(found->first, found->second);
    }
    bool has(std::string_view id) override { return bodies.contains(id); }
    bool out_of_room() const override { return full; }
    vusk_core::error::Result<std::vector<vusk_core::engine::Transaction>> newest(std::uint32_t limit) override {
        std::vector<vusk_core::engine::Transaction> out;
        for (const auto& [id, body] : bodies)
            if (auto tx = stored(id, body)) out.push_back(std::move(*tx));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return vusk_core::engine::started_before(b, a); });
        if (out.size() > limit) out.resize(limit);
        return out;
    }

private:
    std::optional<vusk_core::engine::Transaction> stored(const std::string& id, const std::string& body) const {
        const auto found = changes.find(id);
        if (found == changes.end()) return vusk_core::engine::read_stored(body, {});
        return vusk_core::engine::read_stored(body, found->second);
    }
};

// The protection context of a scan of `home`, with the program installed elsewhere.
inline vusk_core::protect::Context context_for(const std::string& home) {
    vusk_core::protect::Context ctx;
    ctx.home = home;
    ctx.app = "/opt/quindle-test-app";
    ctx.volume_roots = {"/"};
    return ctx;
}

// A user's home and the program's data folder inside one temporary folder, with what planning needs.
struct EngineWorld {
    TempDir t;
    vusk_core::protect::Context ctx;
    vusk_core::engine::Recovery recovery;
    std::vector<std::string> bundles;
    vusk_core::knowledge::RunningApps running;

    EngineWorld() {
        ctx.home = t / "home";
        ctx.app = "/nonexistent/Quindle.app";
        ctx.own_data = {t / "data"};
        ctx.volume_roots = {"/"};
        std::filesystem::create_directories(t / "data");
        recovery = vusk_core::engine::Recovery::for_data_folder(t / "data");
    }
    vusk_core::engine::PlanInputs inputs(vusk_core::engine::PlanOptions options = {}) const {
        return {ctx, options, bundles, running, ctx.home};
    }
};

}  // namespace vusk_test
