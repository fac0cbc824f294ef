// zem-demo --bluez against the fake BlueZ: the demo finds the printer on the (private) system
// bus, opens it and prints its two passes; the simulated printer behind the fake receives one
// whole job of two pages.
#include "bluez/bluez_fixture.hpp"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zem::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(BluezTest, TheDemoPrintsThroughBlueZ) {
    device = addBluezPrinter();
    char folder[] = "/tmp/zem-demo-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/out";
    const std::string log = std::string(folder) + "/stdout";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=") &&
            !(underThreadSanitizer && entry.starts_with("TSAN_OPTIONS="))) {
            env.emplace_back(*e);
        }
    }
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + bus->address());
    if (underThreadSanitizer) {
        // ThreadSanitizer: OpenCV's worker pool (TBB) is built without its instrumentation, and
        // its hand-offs would be taken for races in the demo's picture processing.
        env.push_back("TSAN_OPTIONS=ignore_noninstrumented_modules=1");
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = {ZEM_DEMO,      "--bluez",        "--name", "Quelt",
                                     "--resources", ZEMKIT_TEST_DATA, "--out",  out};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, ZEM_DEMO, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The fake answers on this main queue while the demo runs; bounded in real time.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the demo did not end";
            break;
        }
        MainQueue::runFor(20ms);
    }
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    std::stringstream errors; // the demo's standard error (engine lines, sanitizer reports)
    errors << std::ifstream(out + "/engine.log").rdbuf();
    const std::string errorText = errors.str();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << text.str() << errorText.substr(errorText.size() > 6000 ? errorText.size() - 6000 : 0);
    EXPECT_THAT(text.str(), ::testing::HasSubstr("the job ended on the printer"));

    const auto received = device->jobs();
    ASSERT_EQ(received.size(), 1u) << text.str();
    EXPECT_TRUE(received[0].complete);
    EXPECT_EQ(received[0].pages.size(), 2u);
    EXPECT_THAT(device->violations(), ::testing::IsEmpty());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
} // namespace zem::testing
