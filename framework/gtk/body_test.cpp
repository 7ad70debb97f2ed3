#include "body.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quindle_fw::gtk::detail {
namespace {

struct Unref {
    void operator()(GInputStream* s) const { g_object_unref(s); }
};
using Stream = std::unique_ptr<GInputStream, Unref>;

Stream memory(const std::string& bytes) {
    return Stream(g_memory_input_stream_new_from_data(g_memdup2(bytes.data(), bytes.size()),
                                                       static_cast<gssize>(bytes.size()), g_free));
}

TEST(RequestBody, IsReadWholeOrRefused) {
    const std::string args = R"({"paths":["/tmp/a"]})";
    EXPECT_EQ(read_body(nullptr, 100).value(), "");
    EXPECT_EQ(read_body(memory(args).get(), 100).value(), args);
    EXPECT_EQ(read_body(memory(args).get(), args.size() - 1).error(), 413);
    // A stream that fails (here a folder, which cannot be read as bytes) refuses the call rather than
    // running it with no arguments.
    const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const Stream failing(g_unix_input_stream_new(folder, TRUE));
    EXPECT_EQ(read_body(failing.get(), 100).error(), 400);
}

}  // namespace
}  // namespace quindle_fw::gtk::detail
