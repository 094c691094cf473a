#include "harness.h"
#include <filesystem>

namespace {

// The base of freshDir's directories, removed when the suite ends.
class TemporaryFiles : public ::testing::Environment {
public:
    void TearDown() override {
        // The error code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        if (!base.empty()) std::filesystem::remove_all(base, ignored);
    }
    std::string base;
};
// Google Test owns and deletes the environment, so this pointer must not be deleted here.
TemporaryFiles* const temporaryFiles =
    static_cast<TemporaryFiles*>(::testing::AddGlobalTestEnvironment(new TemporaryFiles));

// A test kit host's broken promise fails the running test.
const bool faultsFailTests = [] {
    setTestkitFaultHandler([](const std::string& what) { ADD_FAILURE() << what; });
    return true;
}();

}  // namespace

std::string freshDir() {
    static int serial = 0;
    if (temporaryFiles->base.empty()) temporaryFiles->base = tempDir();
    std::string dir = temporaryFiles->base + "/case" + std::to_string(++serial);
    std::filesystem::create_directories(dir);
    return dir;
}
