// The rules engine: our rule files compiled into one YARA rule set, kept in a process-wide cache slot.
#include <sys/stat.h>
#include <unistd.h>

#include <yara.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <vusk_base/fs/atomic_write.hpp>
#include <vusk_base/text.hpp>
#include <vusk_core/plist.hpp>
#include <vusk_core/platform/roots.hpp>
#include <vusk_core/security/malware.hpp>

#include "common.hpp"
#include "prefilter.hpp"

namespace vusk_core::security::malware {

namespace {

// The shipped rules are about a megabyte; room for them to grow, none for a sparse file or a device.
constexpr std::size_t MAX_RULES_BYTES = std::size_t{32} << 20;

constexpr std::string_view LOG_TARGET = "vusk_core::security::malware";
// Folder A takes an updated copy; folder B is the one shipped with the program.
constexpr std::string_view UPDATED_DIR = "/var/lib/com.quenmarrow.quindle/rules/Contents/Resources";
constexpr std::string_view SHIPPED_BELOW_PREFIX = "share/com.quenmarrow.quindle/rules/Contents/Resources";

void stderr_sink(std::string_view target, std::string_view text) {
    std::fprintf(stderr, "WARN %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
                 static_cast<int>(text.size()), text.data());
}
std::atomic<WarnSink> WARN{&stderr_sink};

void warn(std::string_view text) { WARN.load()(LOG_TARGET, text); }

void initialize_once() {
    static const int ready = yr_initialize();
    (void)ready;  // a failed initialize shows as a failed compiler below
}

// Owns a compiler; 4.2.3 aborts the process when a compiler that reported an error is used again, so a failed
// source retires the compiler it was added to.
struct Compiler {
    YR_COMPILER* c = nullptr;
    ~Compiler() {
        if (c) yr_compiler_destroy(c);
    }
};

const char* refuse_include(const char*, const char*, const char*, void*) { return nullptr; }

bool fresh(Compiler& compiler) {
    if (compiler.c) yr_compiler_destroy(std::exchange(compiler.c, nullptr));
    if (yr_compiler_create(&compiler.c) != ERROR_SUCCESS) {
        compiler.c = nullptr;
        return false;
    }
    // 4.2.3 has no switch for the regular-expression syntax: it only knows the relaxed one.
    yr_compiler_set_include_callback(compiler.c, &refuse_include, nullptr, nullptr);
    return true;
}

// Adds one source; the engine's description of the first problem on failure.
std::optional<std::string> add(Compiler& compiler, const RuleSource& source) {
    if (source.text.find('\0') != std::string::npos) return std::string("the text holds a NUL byte");
    if (auto deep = prefilter::nesting_problem(source.text)) return deep;
    // Through a stream over the text rather than as a string, which libyara first copies whole.
    int errors = 0;
    if (FILE* stream = source.text.empty() ? nullptr
                                           : ::fmemopen(const_cast<char*>(source.text.data()), source.text.size(), "r")) {
        errors = yr_compiler_add_file(compiler.c, stream, source.name.c_str(), nullptr);
        std::fclose(stream);
    } else {
        errors = yr_compiler_add_string(compiler.c, source.text.c_str(), source.name.c_str());
    }
    if (errors == 0) return std::nullopt;
    char buffer[512];
    return std::string(yr_compiler_get_error_message(compiler.c, buffer, sizeof buffer));
}

// Rule names by namespace, in the order the sources were added.
struct Named {
    const std::string* ns;
    std::vector<std::string> names;
};

// Whether the compiled rules are exactly these, in this order and by namespace.
bool same_rules(YR_RULES* rules, const std::vector<Named>& expected) {
    auto source = expected.begin();
    std::size_t next = 0;
    const auto skip_done = [&] {
        while (source != expected.end() && next == source->names.size()) ++source, next = 0;
    };
    const YR_RULE* rule = nullptr;
    yr_rules_foreach(rules, rule) {
        skip_done();
        if (source == expected.end() || *source->ns != rule->ns->name || source->names[next] != rule->identifier)
            return false;
        ++next;
    }
    skip_done();
    return source == expected.end();
}

struct Prefiltered {
    std::shared_ptr<const prefilter::Search> search;
    YR_RULES* everywhere = nullptr;
};

// What the pre-filter takes of a list of sources, read without libyara, so it can be worked out beside the
// compile: every rule's name, those run everywhere, the sources without the filtered rules, and the search.
struct Planned {
    std::vector<Named> all, always;
    std::vector<RuleSource> rests;
    std::shared_ptr<const prefilter::Search> search;
};

// Nothing unless the reader understood every source and found literals for a usable search.
std::optional<Planned> plan_sources(const std::vector<const RuleSource*>& sources) {
    Planned out;
    std::vector<prefilter::Needle> needles;
    bool any_always = false;
    for (const auto* source : sources) {
        auto plan = prefilter::plan(source->text);
        if (!plan) return std::nullopt;
        any_always = any_always || !plan->always.empty();
        out.all.push_back({&source->name, std::move(plan->rules)});
        out.always.push_back({&source->name, std::move(plan->always)});
        if (needles.empty()) needles = std::move(plan->needles);
        else needles.insert(needles.end(), std::make_move_iterator(plan->needles.begin()),
                            std::make_move_iterator(plan->needles.end()));
        out.rests.push_back({source->name, std::move(plan->rest)});
    }
    if (needles.empty()) return std::nullopt;
    auto search = std::make_shared<const prefilter::Search>(std::move(needles));
    if (!search->usable()) return std::nullopt;
    out.search = std::move(search);
    if (!any_always) out.always.clear();
    return out;
}

// The pre-filter of the sources that compiled into `full`: nothing unless their plan saw exactly the rules
// libyara compiled, in its order, and the rules it keeps compile on their own into the same names.
std::optional<Prefiltered> prefiltered(YR_RULES* full, std::optional<Planned> planned) {
    if (!planned || !same_rules(full, planned->all)) return std::nullopt;
    Prefiltered out{std::move(planned->search), nullptr};
    if (planned->always.empty()) return out;
    Compiler compiler;
    if (!fresh(compiler)) return std::nullopt;
    for (const auto& rest : planned->rests)
        if (add(compiler, rest)) return std::nullopt;
    if (yr_compiler_get_rules(compiler.c, &out.everywhere) != ERROR_SUCCESS) return std::nullopt;
    if (!same_rules(out.everywhere, planned->always)) {
        yr_rules_destroy(out.everywhere);
        return std::nullopt;
    }
    return out;
}

struct Stamp {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    friend bool operator==(const Stamp&, const Stamp&) = default;
};

std::optional<Stamp> mtime_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

// The program's prefix: the folder above the one holding the executable (<prefix>/bin/Quindle).
std::string exe_prefix() {
    char buffer[4096];
    const auto n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "/usr";
    std::string_view exe(buffer, static_cast<std::size_t>(n));
    for (int up = 0; up < 2; ++up) {
        const auto slash = exe.rfind('/');
        if (slash == std::string_view::npos) return "/usr";
        exe = exe.substr(0, slash);
    }
    return exe.empty() ? std::string("/") : std::string(exe);
}

std::string shipped_dir() {
    // Under a fixture root the shipped copy is the one an installed package puts below /usr.
    if (platform::rooted("system", "/") != "/")
        return platform::rooted("system", "/usr/" + std::string(SHIPPED_BELOW_PREFIX));
    return detail::join(exe_prefix(), SHIPPED_BELOW_PREFIX);
}

std::optional<std::string> read_utf8(const std::string& path) {
    auto bytes = vusk_base::fs::read_regular_file(path, MAX_RULES_BYTES);
    if (!bytes || !vusk_base::text::is_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

struct Cache {
    std::mutex lock;
    std::optional<Stamp> stamp;
    std::shared_ptr<const Engine> engine;
};
Cache& cache() {
    static Cache c;
    return c;
}

}  // namespace

void set_warn_sink(WarnSink sink) { WARN.store(sink ? sink : &stderr_sink); }

std::uint32_t count_rules(std::string_view text) {
    // Line by line in place: a list of every line would be pages to fill on the compile's own thread.
    std::uint32_t n = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\v' ||
                                 line.front() == '\f' || line.front() == '\r'))
            line.remove_prefix(1);
        if (line.starts_with("rule ")) ++n;
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return n;
}

Engine::Engine(Engine&& other) noexcept
    : rules_(std::exchange(other.rules_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      search_(std::move(other.search_)),
      everywhere_(std::exchange(other.everywhere_, nullptr)) {}

Engine& Engine::operator=(Engine&& other) noexcept {
    if (this != &other) {
        if (rules_) yr_rules_destroy(rules_);
        if (everywhere_) yr_rules_destroy(everywhere_);
        rules_ = std::exchange(other.rules_, nullptr);
        count_ = std::exchange(other.count_, 0);
        search_ = std::move(other.search_);
        everywhere_ = std::exchange(other.everywhere_, nullptr);
    }
    return *this;
}

Engine::~Engine() {
    if (rules_) yr_rules_destroy(rules_);
    if (everywhere_) yr_rules_destroy(everywhere_);
}

std::expected<Engine, std::string> Engine::from_sources(std::span<const RuleSource> sources,
                                                        std::vector<std::string>* warnings) {
    initialize_once();
    // The pre-filter's reading of every source needs nothing of libyara, so it runs beside the compile; it is
    // redone for the sources that compiled when one did not.
    std::vector<const RuleSource*> every;
    for (const auto& source : sources) every.push_back(&source);
    std::optional<Planned> ahead;
    std::jthread planner([&every, &ahead] { ahead = plan_sources(every); });
    Compiler compiler;
    if (!fresh(compiler) || sources.empty()) return std::unexpected(std::string(RULES_UNREADABLE));
    std::vector<const RuleSource*> compiled;
    std::uint32_t total = 0;
    for (const auto& source : sources) {
        if (auto problem = add(compiler, source)) {
            const std::string text = "signatures in " + source.name + " did not compile: " + *problem;
            warn(text);
            if (warnings) warnings->push_back(text);
            // A fresh compiler from the sources that compiled (they compiled once, so they compile again).
            if (!fresh(compiler)) return std::unexpected(std::string(RULES_UNREADABLE));
            for (const auto* ok : compiled) (void)add(compiler, *ok);
            continue;
        }
        compiled.push_back(&source);
        total += count_rules(source.text);
    }
    if (compiled.empty()) return std::unexpected(std::string(RULES_UNREADABLE));
    YR_RULES* rules = nullptr;
    if (yr_compiler_get_rules(compiler.c, &rules) != ERROR_SUCCESS) return std::unexpected(std::string(RULES_UNREADABLE));
    Engine engine(rules, total);
    planner.join();
    if (auto filter = prefiltered(rules, compiled.size() == every.size() ? std::move(ahead) : plan_sources(compiled))) {
        engine.search_ = std::move(filter->search);
        engine.everywhere_ = filter->everywhere;
    }
    return engine;
}

std::expected<Engine, std::string> Engine::xprotect() {
    const std::string dir = xprotect_dir();
    auto main = read_utf8(detail::join(dir, "XProtect.yara"));
    if (!main) return std::unexpected(std::string(RULES_MISSING));
    auto scripts = read_utf8(detail::join(dir, "XPScripts.yr"));
    const RuleSource sources[] = {{"xprotect", std::move(*main)}, {"scripts", scripts.value_or(std::string())}};
    return from_sources(sources);
}

std::string xprotect_dir() {
    const std::string a = platform::rooted("system", UPDATED_DIR);
    const std::string b = shipped_dir();
    const auto a_time = mtime_of(detail::join(a, "XProtect.yara"));
    if (!a_time) return b;
    const auto b_time = mtime_of(detail::join(b, "XProtect.yara"));
    if (!b_time) return a;
    const bool a_newer = a_time->sec > b_time->sec || (a_time->sec == b_time->sec && a_time->nsec > b_time->nsec);
    return a_newer ? a : b;
}

std::expected<std::shared_ptr<const Engine>, std::string> shared_engine() {
    const auto stamp = mtime_of(detail::join(xprotect_dir(), "XProtect.yara")).value_or(Stamp{});
    auto& slot = cache();
    std::lock_guard lock(slot.lock);
    if (slot.engine && slot.stamp == stamp) return slot.engine;
    auto built = Engine::xprotect();
    if (!built) return std::unexpected(std::move(built).error());
    slot.stamp = stamp;
    slot.engine = std::make_shared<const Engine>(std::move(*built));
    return slot.engine;
}

std::optional<std::string> xprotect_version() {
    auto root = plist::read_file(xprotect_dir() + "/../Info.plist");
    if (!root || !root->is_dict()) return std::nullopt;
    const auto* value = root->get("CFBundleShortVersionString");
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

}  // namespace vusk_core::security::malware
