#include "package.hpp"

namespace vusk_core::apps::detail {

struct Packages::Data {};

Packages::Packages(const AppRoots&) : data_(std::make_unique<Data>()) {}
Packages::~Packages() = default;

const Package* Packages::owner_of(std::string_view) const { return nullptr; }

std::uint64_t package_bytes(const Package& package) { return package.installed_kib * 1024; }

}  // namespace vusk_core::apps::detail
