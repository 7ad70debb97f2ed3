#include <vusk_core/error.hpp>

#include <cstring>

namespace vusk_core::error {

std::string Error::display() const {
    switch (kind_) {
        case Kind::NotFound: return "path does not exist: " + text_;
        case Kind::NotADirectory: return "not a directory: " + text_;
        case Kind::PermissionDenied: return "permission denied: " + text_;
        case Kind::Cancelled: return "scan was cancelled";
        case Kind::NoTree: return "no scan result is loaded";
        case Kind::UnknownNode: return "unknown node id: " + std::to_string(node_);
        case Kind::Refused: return "refused: " + text_;
        case Kind::Snapshot: return "snapshot: " + text_;
        case Kind::Io: return "io error: " + code_.message();
    }
    return {};
}

std::string lossy_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Length and allowed range of the second byte, per the UTF-8 table of well-formed sequences.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c == 0xE0) len = 3, lo = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) len = 3;
        else if (c == 0xED) len = 3, hi = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) len = 3;
        else if (c == 0xF0) len = 4, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) len = 4;
        else if (c == 0xF4) len = 4, hi = 0x8F;
        std::size_t good = 0;  // bytes of a maximal valid prefix
        if (len) {
            good = 1;
            for (std::size_t k = 1; k < len && i + k < n; ++k) {
                const unsigned char b = p[i + k];
                const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
                if (b < l || b > h) break;
                ++good;
            }
        }
        if (len && good == len) {
            out.append(s.data() + i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += good ? good : 1;
        }
    }
    return out;
}

}  // namespace vusk_core::error
