// The engine's test helpers: the shared ones (temporary folder, file writers, tmpfs) and a store in memory.
#pragma once
#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include <vusk_core/engine/store.hpp>
#include <vusk_test/support.hpp>

namespace vusk_test {

// A store in memory: the bodies as put, by id, and an observer of every put (which may refuse it).
struct MemoryStore final : vusk_core::engine::TxStore {
    std::map<std::string, std::string, std::less<>> bodies;
    std::function<bool(const vusk_core::engine::Transaction&, std::string_view)> on_put;

    bool put(const vusk_core::engine::Transaction& tx, std::string_view body) override {
        if (on_put && !on_put(tx, body)) return false;
        bodies[tx.id] = std::string(body);
        return true;
    }
    std::optional<vusk_core::engine::Transaction> load(std::string_view id) override {
        const auto found = bodies.find(id);
        if (found == bodies.end()) return std::nullopt;
        return vusk_core::engine::read_transaction(found->second);
    }
    bool has(std::string_view id) override { return bodies.contains(id); }
    vusk_core::error::Result<std::vector<vusk_core::engine::Transaction>> newest(std::uint32_t limit) override {
        std::vector<vusk_core::engine::Transaction> out;
        for (const auto& [id, body] : bodies)
            if (auto tx = vusk_core::engine::read_transaction(body)) out.push_back(std::move(*tx));
        std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.started_at > b.started_at; });
        if (out.size() > limit) out.resize(limit);
        return out;
    }
};

}  // namespace vusk_test
