/*
 * Folds a list of transcript readings into one usage summary. Ordered maps merge readings that
 * share a day, model or project, and are then turned into lists. Days stay in key order, while
 * models and projects are sorted by total tokens.
 */
#include <vusk_core/agents/usage.hpp>

#include "detail.hpp"

namespace vusk_core::agents {
namespace {

using detail::add_saturating;

struct ProjectSum {
    std::uint64_t sessions = 0;
    Counted counted;
};

}  // namespace

Usage gather(const std::vector<Transcript>& readings) {
    Usage u;
    std::map<std::string, Counted> days, models;
    std::map<std::string, ProjectSum> projects;
    for (const auto& r : readings) {
        // A reading without replies counts nowhere, not even its tokens or its last reply.
        if (r.replies == 0) continue;
        u.sessions = add_saturating(u.sessions, 1);
        u.replies = add_saturating(u.replies, r.replies);
        u.tokens += r.tokens;
        // The largest value wins, so the order of the readings doesn't matter.
        if (r.last_reply && (!u.last_reply || *r.last_reply > *u.last_reply)) u.last_reply = r.last_reply;
        if (r.project) {
            auto& p = projects[*r.project];
            p.sessions = add_saturating(p.sessions, 1);
            p.counted.add(r.replies, r.tokens);
        }
        for (const auto& [day, c] : r.by_day) days[day].add(c.replies, c.tokens);
        for (const auto& [model, c] : r.by_model) models[model].add(c.replies, c.tokens);
    }
    for (auto& [day, c] : days) u.by_day.push_back({day, c.replies, c.tokens});
    std::vector<ModelUsage> by_model;
    for (auto& [model, c] : models) by_model.push_back({model, c.replies, c.tokens});
    // The map yields its models in key order, which the stable sort keeps among equal totals.
    u.by_model = sorted(std::move(by_model), [](const ModelUsage& m) { return m.tokens.total(); });
    std::vector<ProjectUsage> by_project;
    for (auto& [path, p] : projects) by_project.push_back({path, p.sessions, p.counted.replies, p.counted.tokens});
    u.by_project = sorted(std::move(by_project), [](const ProjectUsage& p) { return p.tokens.total(); });
    return u;
}

}  // namespace vusk_core::agents
