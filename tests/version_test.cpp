// The shipped binaries carry the project's version, read back from their files as a host reads
// them: on Windows the VERSIONINFO resource through GetFileVersionInfo and VerQueryValue, on Linux
// the package metadata note. A file without either gives nothing.
#include <map>
#include <string>
#include "gtest/gtest.h"
#include "host/core/version.h"
#include "macpaint_filter.h"

namespace {

using Strings = std::map<std::string, std::string>;

struct Binary {
    const char* path;
    const char* fileName;
    const char* description;  // the start of its FileDescription
    const char* package;      // the Debian package that ships it
};
const Binary kBinaries[] = {
    {SHIPPED_MODULE, SHIPPED_MODULE_NAME, "MacPaint file-format filter module", "libmacpaint1"},
    {SHIPPED_KERNEL, SHIPPED_KERNEL_NAME, "Stand-in ORVKRN host kernel", "macpaint"},
    {SHIPPED_COMMAND, SHIPPED_COMMAND_NAME, "macpaint command", "macpaint"},
};

TEST(Version, EveryShippedBinaryCarriesTheProjectsVersion) {
    EXPECT_STRNE(hostVersion(), "");
    for (const Binary& binary : kBinaries) {
        SCOPED_TRACE(binary.path);
        const Strings strings = versionStrings(binary.path);
        EXPECT_EQ(fileVersion(binary.path), hostVersion());
#ifdef _WIN32
        std::string name = binary.fileName;
        const Strings want = {
            {"CompanyName", "MacPaint Filter project"},
            {"FileDescription", strings.count("FileDescription") ? strings.at("FileDescription") : ""},
            {"FileVersion", hostVersion()},
            {"InternalName", name.substr(0, name.rfind('.'))},
            {"LegalCopyright", "Copyright (c) 2026 the MacPaint Filter project; MIT licence"},
            {"OriginalFilename", name},
            {"ProductName", "MacPaint Filter"},
            {"ProductVersion", hostVersion()},
        };
        EXPECT_EQ(strings, want);
        EXPECT_EQ(want.at("FileDescription").rfind(binary.description, 0), 0u) << want.at("FileDescription");
#else
        const Strings want = {{"type", "deb"},     {"os", "debian"},        {"name", binary.package},
                              {"version", hostVersion()}, {"architecture", "i386"}};
        EXPECT_EQ(strings, want);
#endif
    }
}

// The public header's version is the project's (the build takes it from there), in both forms.
TEST(Version, ThePublicHeaderSaysTheProjectsVersion) {
    EXPECT_EQ(std::string(MPF_VERSION_STRING), hostVersion());
    EXPECT_EQ(std::string(MPF_VERSION_STRING), std::to_string(MPF_VERSION_MAJOR) + "." +
                                                   std::to_string(MPF_VERSION_MINOR) + "." +
                                                   std::to_string(MPF_VERSION_PATCH));
}

TEST(Version, AFileWithoutVersionGivesNothing) {
    const std::string notBinary = std::string(PROJECT_SOURCE_DIR) + "/README.md";
    const std::string missing = std::string(PROJECT_SOURCE_DIR) + "/no-such-file.dll";
    for (const std::string& path : {notBinary, missing}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(versionStrings(path).empty());
        EXPECT_EQ(fileVersion(path), "");
    }
}

}  // namespace
