#include <vusk_core/platform/places.hpp>

#include <gtest/gtest.h>
#include <vusk_test/support.hpp>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace places = vusk_core::platform::places;
using places::Base;

namespace {

std::string user_database_home() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(Places, FoldersFollowXdgWhenAbsoluteElseHome) {
    struct Case {
        places::Environment env;
        std::string data, logs, cache, config;
    };
    const std::string id(places::IDENTITY);
    const Case cases[] = {
        {{"/home/ann", {}, {}, {}, {}},
         "/home/ann/.local/share/" + id, "/home/ann/.local/state/" + id + "/logs", "/home/ann/.cache/" + id,
         "/home/ann/.config"},
        {{"/home/ann", "/d", "/s", "/c", "/g"}, "/d/" + id, "/s/" + id + "/logs", "/c/" + id, "/g"},
        // Relative or empty XDG variables are ignored, as XDG says.
        {{"/home/ann", "d", "", "./c", "g"},
         "/home/ann/.local/share/" + id, "/home/ann/.local/state/" + id + "/logs", "/home/ann/.cache/" + id,
         "/home/ann/.config"},
    };
    for (const auto& c : cases) {
        const places::Override env(c.env);
        EXPECT_EQ(places::data_folder(), c.data);
        EXPECT_EQ(places::logs_folder(), c.logs);
        EXPECT_EQ(places::cache_folder(), c.cache);
        EXPECT_EQ(places::base_folder(Base::config), c.config);
    }
}

TEST(Places, HomeIsAnAbsoluteHomeElseTheUserDatabase) {
    struct Case {
        std::optional<std::string> variable;
        std::string home;
        bool text;
    };
    const std::string user = user_database_home();
    const Case cases[] = {{"/home/ann", "/home/ann", true},
                          {"/home/\xff" "x", "/home/\xff" "x", false},
                          {"relative", user, true},
                          {"", user, true},
                          {std::nullopt, user, false}};
    for (const auto& c : cases) {
        const places::Override env({c.variable, {}, {}, {}, {}});
        EXPECT_EQ(places::home_variable(), c.variable);
        EXPECT_EQ(places::home().value_or(""), c.home) << c.variable.value_or("(unset)");
        EXPECT_EQ(places::home_text().has_value(), c.text) << c.variable.value_or("(unset)");
    }
}

TEST(Places, OwnFoldersStartFromTheRealPlaceOfALinkedHome) {
    const vusk_test::TempDir t("/tmp/places-XXXXXX");
    const std::string real = t / "var/home/ann", id(places::IDENTITY);
    std::filesystem::create_directories(real + "/.cache");
    std::filesystem::create_directory_symlink("var/home", t / "home");
    {
        const places::Override env({t / "home/ann", {}, {}, {}, {}});
        // The existing part is resolved; what does not exist yet is kept as it was asked.
        EXPECT_EQ(places::data_folder(), real + "/.local/share/" + id);
        EXPECT_EQ(places::cache_folder(), real + "/.cache/" + id);
        EXPECT_EQ(places::logs_folder(), real + "/.local/state/" + id + "/logs");
        // The home itself stays as the user named it.
        EXPECT_EQ(places::home(), t / "home/ann");
    }
    const places::Override env({"/home/ann", t / "home/ann/d", {}, {}, {}});
    EXPECT_EQ(places::data_folder(), real + "/d/" + id);
}

// The user moved the data folder to a second disk and left a link in its place: the folder is the link's target,
// and a folder below it that is not made yet is kept as asked.
TEST(Places, OwnFolderThatIsALinkIsItsTarget) {
    const vusk_test::TempDir t("/tmp/places-XXXXXX");
    const std::string id(places::IDENTITY);
    std::filesystem::create_directories(t / "second/quindle");
    std::filesystem::create_directories(t / "home/.local/share");
    std::filesystem::create_directories(t / "home/.local/state");
    std::filesystem::create_directory_symlink(t / "second/quindle", t / ("home/.local/share/" + id));
    std::filesystem::create_directory_symlink(t / "second/quindle", t / ("home/.local/state/" + id));
    const places::Override env({t / "home", {}, {}, {}, {}});
    EXPECT_EQ(places::data_folder(), t / "second/quindle");
    EXPECT_EQ(places::logs_folder(), t / "second/quindle/logs");
    // A link whose disk is away stays a link: nothing is made in its place, and the file actions refuse it.
    std::filesystem::remove(t / ("home/.local/share/" + id));
    std::filesystem::create_directory_symlink(t / "away/quindle", t / ("home/.local/share/" + id));
    EXPECT_EQ(places::data_folder(), t / ("home/.local/share/" + id));
}

TEST(Places, AnOverrideEndsWithItsScope) {
    const auto before = places::home_variable();
    {
        const places::Override outer({"/outer", {}, {}, {}, {}});
        {
            const places::Override inner({"/inner", {}, {}, {}, {}});
            EXPECT_EQ(places::home_variable(), "/inner");
        }
        EXPECT_EQ(places::home_variable(), "/outer");
    }
    EXPECT_EQ(places::home_variable(), before);
}

}  // namespace
