// The signed package: the manifest's rules, and whole packages signed by the real minisign and
// scripts/sign-package, each refused with its reason (or taken, with copies of the checked bytes).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/package.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

int Shell(const std::string& command) { return std::system(command.c_str()); }

std::string Quote(const fs::path& p) {
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

const std::string kDigest(64, 'a');

TEST(Manifest, Rules) {
    const std::string head = std::string(package::kManifestHeader) + "\nversion 1.2\n";
    struct Case {
        std::string text;
        std::string problemFile;  // empty: taken
        std::string reason;
    };
    const std::vector<Case> cases = {
        {head + "file 12 " + kDigest + " Quillmont.exe\nfile 0 " + kDigest + " Pellwick.fluf\n", "", ""},
        {head, "", ""},
        {"upgrade-fw-info-tools package 2\nversion 1\n", "package.manifest", "malformed manifest (line 1)"},
        {std::string(package::kManifestHeader) + "\nfile 1 " + kDigest + " a\n", "package.manifest",
         "malformed manifest (no version)"},
        {head + "version 2\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 12 " + kDigest + " Quillmont.exe", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 012 " + kDigest + " a\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file -1 " + kDigest + " a\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + std::string(64, 'A') + " a\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + std::string(63, 'a') + " a\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + kDigest + " ../Quillmont.exe\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + kDigest + " ..\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + kDigest + " sub\\tool.exe\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + kDigest + " a\r\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "extra line\n", "package.manifest", "malformed manifest (line 3)"},
        {head + "file 1 " + kDigest + " Pellwick.fluf\nfile 2 " + kDigest + " pellwick.FLUF\n", "pellwick.FLUF",
         "listed twice"},
        {head + "file 1 " + kDigest + " package.manifest.minisig\n", "package.manifest.minisig", "listed twice"},
    };
    for (const Case& c : cases) {
        auto parsed = package::ParseManifest(c.text);
        if (c.problemFile.empty()) {
            EXPECT_TRUE(std::holds_alternative<package::Manifest>(parsed)) << c.text;
        } else if (auto* problem = std::get_if<package::Problem>(&parsed)) {
            EXPECT_EQ(problem->file, c.problemFile) << c.text;
            EXPECT_EQ(problem->reason, c.reason) << c.text;
        } else {
            ADD_FAILURE() << "taken: " << c.text;
        }
    }
    auto good = std::get<package::Manifest>(package::ParseManifest(cases[0].text));
    EXPECT_EQ(good.version, "1.2");
    ASSERT_EQ(good.files.size(), 2u);
    EXPECT_EQ(good.files[0].size, 12u);
    EXPECT_EQ(minisign::Hex(good.files[0].digest), kDigest);
}

TEST(Manifest, VersionsFollowTheirRulesAndCompareNumberByNumber) {
    for (const char* good : {"0", "3", "0.2.0", "1.2.3.4", "999999999.0"}) EXPECT_TRUE(package::GoodVersion(good)) << good;
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "01", "1.02", "1.2.3.4.5", "1000000000", "1.0-beta", "v1",
                            " 1", "1 ", "-1", "1,2"}) {
        EXPECT_FALSE(package::GoodVersion(bad)) << bad;
        EXPECT_FALSE(std::holds_alternative<package::Manifest>(
            package::ParseManifest(std::string(package::kManifestHeader) + "\nversion " + bad + "\n")))
            << bad;
    }
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    for (const Case& c : std::initializer_list<Case>{{"0.0.9", "0.2.0", -1},
                                                     {"0.10.0", "0.9.5", 1},
                                                     {"1.2", "1.2.0", 0},
                                                     {"1.2.0.1", "1.2", 1},
                                                     {"2", "1.99.99.99", 1},
                                                     {"0.2.0", "0.2.0", 0}}) {
        EXPECT_EQ(package::CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
        EXPECT_EQ(package::CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}

TEST(Manifest, DamagedMessage) {
    EXPECT_EQ(package::DamagedMessage({"Pellwick.fluf", "wrong digest"}),
              "The firmware tool or image beside this program is damaged or has been changed (Pellwick.fluf: wrong "
              "digest). Get the program again from its publisher.");
}

// A package signed with a key of the test's own, in a folder of the test's own.
class Package : public ::testing::Test {
public:
    void SetUp() override {
        root = fs::temp_directory_path() / ("package-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        orvald = root / "app" / "Orvald";
        copies = root / "copies";
        keys = root / "keys";
        fs::remove_all(root);
        fs::create_directories(orvald);
        fs::create_directories(copies);
        fs::permissions(copies, fs::perms::owner_all);
        fs::create_directories(keys);
        for (const char* name : {"mine", "other"}) {
            ASSERT_EQ(Shell(std::string(MINISIGN) + " -G -W -p " + Quote(keys / name) + ".pub -s " +
                          Quote(keys / name) + ".key >/dev/null"),
                      0);
        }
        Write(orvald / "Quillmont.exe", "#!/bin/sh\necho tool\n");
        std::string image = "FLUF 1\nrevision=56240b31\n";
        image += std::string(300000, 'x');
        Write(orvald / "Pellwick.fluf", image);
        sign("mine");
        trusted.push_back(*minisign::ParsePublicKey(Read(keys / "mine.pub")));
    }
    void TearDown() override { fs::remove_all(root); }

    void sign(const std::string& key) {
        ASSERT_EQ(Shell("BRENLOW_PACKAGE_CHECK=" + Quote(PACKAGE_CHECK) + " " + SIGN_PACKAGE + " " + Quote(orvald) + " --key " + Quote(keys / (key + ".key")) +
                      " --version 7.1"),
                  0);
    }
    // Signs the manifest as it is now, unchanged.
    void signManifest(const std::string& key) {
        fs::remove(orvald / package::kSignatureName);
        ASSERT_EQ(Shell(std::string(MINISIGN) + " -S -s " + Quote(keys / (key + ".key")) + " -m " +
                      Quote(orvald / package::kManifestName) + " >/dev/null"),
                  0);
    }
    std::variant<std::unique_ptr<package::Verified>, package::Problem> verify() {
        return package::Verify(orvald, trusted, "Quillmont.exe", copies);
    }

    fs::path root;
    fs::path orvald, copies, keys;
    std::vector<minisign::PublicKey> trusted;
};

TEST_F(Package, GoodPackageIsCopiedAsChecked) {
    Write(orvald / "unlisted.dll", "not shipped");
    auto result = verify();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<package::Verified>>(result))
        << std::get<package::Problem>(result).file << ": " << std::get<package::Problem>(result).reason;
    auto& verified = *std::get<std::unique_ptr<package::Verified>>(result);
    EXPECT_EQ(verified.manifest().version, "7.1");
    EXPECT_EQ(Read(verified.copyOf("Quillmont.exe")), Read(orvald / "Quillmont.exe"));
    EXPECT_EQ(Read(verified.copyOf("Pellwick.fluf")), Read(orvald / "Pellwick.fluf"));
    EXPECT_FALSE(fs::exists(verified.copyOf("unlisted.dll")));
    struct stat folder {};
    ASSERT_EQ(stat(verified.folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(verified.folder().parent_path(), copies);
    const fs::path where = verified.folder();
    result = package::Problem{};
    EXPECT_FALSE(fs::exists(where)) << "the copies go with the checked package";
}

TEST_F(Package, RefusedWithItsReason) {
    struct Case {
        const char* what;
        std::function<void(Package&)> damage;
        std::string file;
        std::string reason;
    };
    const fs::path image = orvald / "Pellwick.fluf";
    const fs::path tool = orvald / "Quillmont.exe";
    const std::vector<Case> cases = {
        {"image one byte changed",
         [&](Package&) {
             std::string bytes = Read(image);
             bytes[bytes.size() / 2] ^= 1;
             Write(image, bytes);
         },
         "Pellwick.fluf", "wrong digest"},
        {"image truncated", [&](Package&) { fs::resize_file(image, 1000); }, "Pellwick.fluf", "wrong size"},
        {"image missing", [&](Package&) { fs::remove(image); }, "Pellwick.fluf", "missing"},
        {"tool replaced", [&](Package&) { Write(tool, "#!/bin/sh\necho evil\n"); }, "Quillmont.exe", "wrong digest"},
        {"manifest edited",
         [&](Package&) {
             std::string text = Read(orvald / package::kManifestName);
             text.replace(text.find("version 7.1"), 11, "version 7.2");
             Write(orvald / package::kManifestName, text);
         },
         "package.manifest.minisig", "bad signature"},
        {"trusted comment edited",
         [&](Package&) {
             std::string text = Read(orvald / package::kSignatureName);
             text.replace(text.find("package 7.1"), 11, "package 9.9");
             Write(orvald / package::kSignatureName, text);
         },
         "package.manifest.minisig", "bad signature"},
        {"signature by another key", [](Package& p) { p.sign("other"); }, "package.manifest.minisig", "unknown key"},
        {"signature missing", [&](Package&) { fs::remove(orvald / package::kSignatureName); },
         "package.manifest.minisig", "missing"},
        {"manifest missing", [&](Package&) { fs::remove(orvald / package::kManifestName); }, "package.manifest",
         "no manifest"},
        {"image a link to /dev/zero",
         [&](Package&) {
             fs::remove(image);
             fs::create_symlink("/dev/zero", image);
         },
         "Pellwick.fluf", "not a regular file"},
        {"image a named pipe",
         [&](Package&) {
             fs::remove(image);
             ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
         },
         "Pellwick.fluf", "not a regular file"},
        {"a file listed twice",
         [&](Package& p) {
             std::string text = Read(orvald / package::kManifestName);
             const size_t line = text.find("file ");
             text += text.substr(line, text.find('\n', line) + 1 - line);
             Write(orvald / package::kManifestName, text);
             p.signManifest("mine");
         },
         "Quillmont.exe", "listed twice"},
        {"tool not listed",
         [&](Package& p) {
             std::string text = Read(orvald / package::kManifestName);
             const size_t line = text.find(" Quillmont.exe\n");
             const size_t start = text.rfind("file ", line);
             text.erase(start, line + 15 - start);
             Write(orvald / package::kManifestName, text);
             p.signManifest("mine");
         },
         "Quillmont.exe", "not in the manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the good package.
        fs::remove_all(orvald);
        fs::create_directories(orvald);
        Write(tool, "#!/bin/sh\necho tool\n");
        Write(image, "FLUF 1\nrevision=56240b31\n" + std::string(300000, 'x'));
        sign("mine");
        c.damage(*this);
        auto result = verify();
        ASSERT_TRUE(std::holds_alternative<package::Problem>(result));
        EXPECT_EQ(std::get<package::Problem>(result).file, c.file);
        EXPECT_EQ(std::get<package::Problem>(result).reason, c.reason);
        EXPECT_TRUE(fs::is_empty(copies)) << "a refused package leaves no copies";
    }
}

TEST_F(Package, CopiesOnlyWhereNobodyElseWrites) {
    fs::permissions(copies, fs::perms::owner_all | fs::perms::others_all);
    auto result = verify();
    ASSERT_TRUE(std::holds_alternative<package::Problem>(result));
    EXPECT_NE(std::get<package::Problem>(result).reason.find("can be written by other users"), std::string::npos);
}

TEST(PublicKey, MinisignFiles) {
    EXPECT_TRUE(minisign::ParsePublicKey(std::string(package::TrustedKeyText())));
    EXPECT_FALSE(minisign::ParsePublicKey("RWQ"));
    EXPECT_FALSE(minisign::ParsePublicKey(""));
    EXPECT_FALSE(minisign::ParsePublicKey("untrusted comment: x\nRWQ\nRWQ\n"));
}

}  // namespace
