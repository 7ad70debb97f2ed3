/*
 * Judges a program by running the macOS signing tools and turning their text into a trust, a level
 * and a sentence to show. What codesign prints gives a first trust. Where that trust rests on a
 * certificate authority, a second check may replace it: spctl for an app bundle, codesign --verify
 * for anything else. The trust left at the end picks the level and summary, with developer_id also
 * depending on whether the target is an app. If codesign cannot be executed, the whole question
 * goes to of_package instead.
 */
#include <vusk_core/security/signature.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>
#include <vusk_core/platform/tool_runner.hpp>
#include <vusk_core/security/tool.hpp>

#include "common.hpp"

namespace vusk_core::security::signature {

namespace {

bool is_app(std::string_view path) {
    const auto name = detail::file_name(path);
    return name != ".." && detail::extension_of(name) == "app";
}

// The nearest folder at or above `path` whose name has the extension "app"; else `path` itself.
std::string bundle_of(std::string_view path) {
    std::string_view probe = path;
    // Climbs one component per round: for "/Applications/Foo.app/Contents/MacOS/Foo" it tries Foo,
    // MacOS and Contents before returning "/Applications/Foo.app". The nearest match wins, so a
    // helper app nested in another app yields the helper.
    for (;;) {
        while (probe.size() > 1 && probe.back() == '/') probe.remove_suffix(1);
        if (is_app(probe)) return std::string(probe);
        const auto slash = probe.rfind('/');
        // With the slash at 0 only the root is left above. The component below it was tested just
        // before, so "/Foo.app" is still found.
        if (slash == std::string_view::npos || slash == 0) break;
        probe = probe.substr(0, slash);
    }
    return std::string(path);
}

Signature answer(Trust trust, Level level, std::string summary) {
    Signature s;
    s.trust = trust;
    s.level = level;
    s.summary = std::move(summary);
    return s;
}

// The signer is empty when codesign's authority pointed to Apple or the App Store but spctl then
// answered notarized or developer_id; the sentence then says "its developer".
std::string with_signer(std::string_view before, const std::optional<std::string>& signer, std::string_view after) {
    return std::string(before) + (signer ? *signer : std::string("its developer")) + std::string(after);
}

}  // namespace

// "Developer ID Application: Example (UK) (ABCDE12345)" gives "Example (UK)": the kind goes up to
// the first ": ", and only the last parenthesis is cut. Text with neither comes back whole.
std::string signer_name(std::string_view authority) {
    const auto colon = authority.find(": ");
    std::string_view part = colon == std::string_view::npos ? authority : authority.substr(colon + 2);
    const auto open = part.rfind(" (");
    if (part.ends_with(")") && open != std::string_view::npos) return std::string(part.substr(0, open));
    return std::string(part);
}

// Empty text gives an empty Reading, whose missing identifier makes the caller answer that the
// signature is unreadable.
Reading read_codesign(std::string_view text) {
    Reading r;
    if (detail::contains(text, "not signed at all")) {
        r.not_signed = true;
        return r;
    }
    for (auto raw : detail::lines_of(text)) {
        const auto line = detail::trim(raw);
        if (line.starts_with("Identifier=")) {
            r.identifier = std::string(line.substr(11));
        } else if (line.starts_with("TeamIdentifier=")) {
            const auto rest = line.substr(15);
            if (rest != "not set") r.team_id = std::string(rest);
        } else if (line.starts_with("Authority=")) {
            // codesign lists the chain from the signing certificate up to the root, so the first
            // Authority line names the signer and later ones must not replace it.
            if (!r.authority) r.authority = std::string(line.substr(10));
        } else if (line == "Signature=adhoc" || (line.starts_with("CodeDirectory") && detail::contains(line, "adhoc"))) {
            r.ad_hoc = true;
        }
    }
    return r;
}

// Damage phrases are searched in the whole text before any source line is read, so a broken seal
// outranks whatever source is named.
std::optional<Trust> read_spctl(std::string_view text) {
    for (auto phrase : {"sealed resource is missing or invalid", "invalid signature", "code or signature have been modified",
                        "code has no resources but signature indicates they must be present"})
        if (detail::contains(text, phrase)) return Trust::broken;
    for (auto raw : detail::lines_of(text)) {
        const auto line = detail::trim(raw);
        if (!line.starts_with("source=")) continue;
        const auto source = detail::trim(line.substr(7));
        if (source == "Apple" || source == "Apple System") return Trust::apple;
        if (source == "Mac App Store") return Trust::app_store;
        if (source == "Notarized Developer ID") return Trust::notarized;
        if (source == "Developer ID" || source == "Unnotarized Developer ID") return Trust::developer_id;
        if (source == "no usable signature") return Trust::unsigned_;
        // The first source line decides. An unfamiliar one gives nothing, and the caller then
        // keeps the trust it had from codesign.
        return std::nullopt;
    }
    return std::nullopt;
}

Signature of(std::string_view path) {
    // A relative path would be read against whatever the working folder is, and one starting with "-" would reach
    // the tools as an option: only an absolute path names a program.
    struct stat st{};
    if (!path.starts_with('/') || ::stat(std::string(path).c_str(), &st) != 0)
        return answer(Trust::unknown, Level::unknown, std::string(GONE));
    // Without macOS's signing tool, the package that installed the program answers.
    if (::access(platform::tool_path("codesign").c_str(), X_OK) != 0) return of_package(path);
    const std::string bundle = vusk_base::text::lossy_utf8(bundle_of(path));
    // Asked of the bundle, not of the path, so an executable inside an app is judged as that app.
    const bool app = is_app(bundle);
    const std::vector<std::string> display{"-dv", "--verbose=2", bundle};
    const Reading r = read_codesign(tool("codesign", display).value_or(std::string()));

    Trust trust;
    std::optional<std::string> signer;
    if (r.not_signed) {
        trust = Trust::unsigned_;
    } else if (!r.identifier) {
        Signature s = answer(Trust::unknown, Level::unknown, std::string(UNREADABLE));
        s.team_id = r.team_id;
        return s;
    } else if (r.ad_hoc || !r.authority) {
        // A signature with an identifier but no authority has no certificate behind it, so it
        // ranks with the ad hoc ones.
        trust = Trust::ad_hoc;
    } else if (*r.authority == "Software Signing") {
        trust = Trust::apple;
    } else if (r.authority->starts_with("Apple Mac OS Application Signing") || r.authority->starts_with("TestFlight")) {
        trust = Trust::app_store;
    } else {
        trust = Trust::developer_id;
        signer = signer_name(*r.authority);
    }

    // Unsigned and ad hoc results are final; the others have only been read from the signature's
    // own text and still need a check against the files.
    if (trust == Trust::apple || trust == Trust::app_store || trust == Trust::developer_id) {
        if (app) {
            const std::vector<std::string> assess{"--assess", "-vv", "--type", "execute", bundle};
            if (auto second = read_spctl(tool("spctl", assess).value_or(std::string()))) trust = *second;
        } else {
            // The exit status matters here, so the runner is used directly.
            const std::vector<std::string> verify{"--verify", bundle};
            auto ran = platform::run_tool("codesign", verify);
            // Only a run that finished with a failing status proves a mismatch; if the tool could
            // not be run, the earlier trust stands.
            if (ran && ran->status != 0) trust = Trust::broken;
        }
    }

    Signature s;
    switch (trust) {
        case Trust::apple: s = answer(trust, Level::good, "Signed by Apple."); break;
        case Trust::app_store: s = answer(trust, Level::good, "From the App Store, reviewed by Apple."); break;
        case Trust::notarized:
            s = answer(trust, Level::good, with_signer("Signed by ", signer, " and notarized by Apple."));
            break;
        case Trust::developer_id:
            // Only apps are put to spctl, so a missing notarization is held against them alone; a
            // plain executable that passed --verify rates good.
            s = app ? answer(trust, Level::info, with_signer("Signed by ", signer, ", but Apple has not notarized it."))
                    : answer(trust, Level::good, with_signer("Signed by ", signer, "."));
            break;
        case Trust::ad_hoc:
            s = answer(trust, Level::review, "Signed only by the Mac that built it, so no developer stands behind it.");
            break;
        case Trust::unsigned_: s = answer(trust, Level::review, "Not signed, so nothing says who made it."); break;
        case Trust::broken:
            s = answer(trust, Level::risk, "Changed since it was signed: the signature no longer matches what is on disk.");
            break;
        case Trust::unknown: s = answer(trust, Level::unknown, std::string(UNREADABLE)); break;
    }
    // Filled in after the switch because each case replaces the whole Signature. A broken one
    // keeps its signer too, telling whose signature no longer matches.
    s.signer = signer;
    s.identifier = r.identifier;
    s.team_id = r.team_id;
    return s;
}

}  // namespace vusk_core::security::signature
