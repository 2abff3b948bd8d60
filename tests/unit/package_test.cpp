// The signed package: the manifest's rules, and whole packages signed by the real minisign and
// scripts/sign-package, each refused with its reason (or taken, with copies of the checked bytes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "app/kept_copies.h"
#include "app/package.h"
#include "platform/kept_copies.h"

namespace fs = std::filesystem;

namespace {

// Tests the rules for a manifest's text, then whole packages that are built and signed in a
// temporary folder, and last the parsing of public keys. The fixture makes two key pairs, a small
// tool and an image, signs them with one key and trusts that key alone. A test then changes files,
// copies or permissions and calls verify, which copies afresh, or verifyKept, which also uses
// copies kept between calls. Either gives a Verified, whose run copies live as long as it does, or
// a Problem with a file and a reason. Order matters throughout: a change made after signing is
// damage, and one made before signing is part of the package.
std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    // A file that can't be opened gives an empty string, not an error, so a missing copy shows up
    // as a mismatch with the expected bytes.
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// bytes are there for the next call or command. Opening follows a link and waits on a named pipe,
// so a test that may have left either one removes it first.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The result is the raw status from the system call, not an exit code; callers compare it with 0
// and nothing else.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Keeps spaces and shell signs in a path from being read by the shell. The path itself must hold
// no single quote, since that would end the quoting early.
std::string Quote(const fs::path& p) {
    std::string quoted = "'";
    quoted += p.string();
    quoted += '\'';
    return quoted;
}

// Has the form of a SHA-256 digest, 32 bytes as 64 lower-case hex digits. The parser sees only
// text, so no file with this digest has to exist.
const std::string kDigest(64, 'a');

TEST(Manifest, Rules) {
    const std::string head = std::string(package::kManifestHeader) + "\nversion 1.2\n";
    struct Case {
        std::string text;
        std::string problemFile;  // empty: taken
        std::string reason;
    };
    // The first case must stay the good two-file manifest, because the checks after the loop parse
    // it again. The refused ones cover a missing last newline, a size with a leading zero or a
    // sign, upper-case or short digests, names that hold a path, and names that differ only in
    // case. For a repeated name the problem carries the second spelling, as with pellwick.FLUF.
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
            // Reached when the parser accepts a text that the table says must be refused; without
            // this branch such a case would pass unnoticed.
            ADD_FAILURE() << "taken: " << c.text;
        }
    }
    auto good = std::get<package::Manifest>(package::ParseManifest(cases[0].text));
    EXPECT_EQ(good.version, "1.2");
    // Stops the test here if the count is off, since the next lines index into the list.
    ASSERT_EQ(good.files.size(), 2u);
    EXPECT_EQ(good.files[0].size, 12u);
    // The digest is held as bytes, so turning it back into hex shows that it was decoded without
    // loss and is written in lower case.
    EXPECT_EQ(minisign::Hex(good.files[0].digest), kDigest);
}

TEST(Manifest, VersionsFollowTheirRulesAndCompareNumberByNumber) {
    // One to four numbers parted by single dots, each of at most nine digits and with no leading
    // zero: 999999999 is taken, 1000000000 is not, and 0 alone is fine while 01 is not.
    for (const char* good : {"0", "3", "0.2.0", "1.2.3.4", "999999999.0"}) EXPECT_TRUE(package::GoodVersion(good)) << good;
    for (const char* bad : {"", ".", "1.", ".1", "1..2", "01", "1.02", "1.2.3.4.5", "1000000000", "1.0-beta", "v1",
                            " 1", "1 ", "-1", "1,2"}) {
        EXPECT_FALSE(package::GoodVersion(bad)) << bad;
        // The same bad version goes through the parser too, so that a manifest can't carry one
        // that GoodVersion refuses.
        EXPECT_FALSE(std::holds_alternative<package::Manifest>(
            package::ParseManifest(std::string(package::kManifestHeader) + "\nversion " + bad + "\n")))
            << bad;
    }
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Numbers are compared by value and missing ones count as 0. So 0.10.0 is above 0.9.5 because
    // 10 > 9, though as text it would sort below, and 1.2 equals 1.2.0 but is below 1.2.0.1.
    for (const Case& c : std::initializer_list<Case>{{"0.0.9", "0.2.0", -1},
                                                     {"0.10.0", "0.9.5", 1},
                                                     {"1.2", "1.2.0", 0},
                                                     {"1.2.0.1", "1.2", 1},
                                                     {"2", "1.99.99.99", 1},
                                                     {"0.2.0", "0.2.0", 0}}) {
        EXPECT_EQ(package::CompareVersions(c.a, c.b), c.order) << c.a << " " << c.b;
        // Swapping the sides must flip the sign. As the values are compared exactly,
        // CompareVersions has to give -1, 0 or 1, not just any negative or positive number.
        EXPECT_EQ(package::CompareVersions(c.b, c.a), -c.order) << c.b << " " << c.a;
    }
}

// Pins the whole sentence word for word, with the problem's file and reason in the brackets, so a
// change of wording has to be made here as well.
TEST(Manifest, DamagedMessage) {
    EXPECT_EQ(package::DamagedMessage({"Pellwick.fluf", "wrong digest"}),
              "The firmware tool or image beside this program is damaged or has been changed (Pellwick.fluf: wrong "
              "digest). Get the program again from its publisher.");
}

// A package signed with a key of the test's own, in a folder of the test's own.
class Package : public ::testing::Test {
public:
    // The steps depend on each other: the folders come before the keys, the files before the
    // signing, and the public key is read only once it has been made.
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        root = fs::temp_directory_path() / ("package-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        orvald = root / "app" / "Orvald";
        copies = root / "copies";
        keys = root / "keys";
        kept = root / "kept";
        // An earlier run that was killed may have left a folder of the same name, as TearDown did
        // not run then.
        fs::remove_all(root);
        fs::create_directories(orvald);
        fs::create_directories(copies);
        // Set outright rather than left to the umask, because Verify refuses a folder for copies
        // that other users can write.
        fs::permissions(copies, fs::perms::owner_all);
        fs::create_directories(keys);
        // The second pair makes valid signatures too but is never added to the trusted keys, which
        // is what the unknown key case needs.
        for (const char* name : {"mine", "other"}) {
            // With -W the secret key has no password, so nothing waits for input. The shell joins
            // the quoted path and the bare ending into one word, as in 'keys/mine'.pub.
            ASSERT_EQ(Shell(std::string(MINISIGN) + " -G -W -p " + Quote(keys / name) + ".pub -s " +
                          Quote(keys / name) + ".key >/dev/null"),
                      0);
        }
        // These are 20 bytes. The tests later swap in a script that says evil instead of tool,
        // also 20 bytes, so that the size check can't notice the change and only the digest can.
        Write(orvald / "Quillmont.exe", "#!/bin/sh\necho tool\n");
        std::string image = "FLUF 1\nrevision=56240b31\n";
        // The two header lines take 25 bytes, so the image has 300025 in all, and an offset from
        // 25 on lands on an x.
        image += std::string(300000, 'x');
        Write(orvald / "Pellwick.fluf", image);
        sign("mine");
        trusted.push_back(*minisign::ParsePublicKey(Read(keys / "mine.pub")));
    }
    void TearDown() override { fs::remove_all(root); }

    // Makes the manifest and its signature from the files now in the folder, so a test can change
    // a file and call this again to get a good package with new contents. It returns nothing
    // because the ASSERT macros need a void function; a failure leaves this helper but not its
    // caller.
    void sign(const std::string& key) {
        ASSERT_EQ(Shell("BRENLOW_PACKAGE_CHECK=" + Quote(PACKAGE_CHECK) + " " + SIGN_PACKAGE + " " + Quote(orvald) + " --key " + Quote(keys / (key + ".key")) +
                      " --version 7.1"),
                  0);
    }
    // Signs the manifest as it is now, unchanged.
    void signManifest(const std::string& key) {
        // With the old signature gone, one found afterwards can only have been made by the command
        // below.
        fs::remove(orvald / package::kSignatureName);
        ASSERT_EQ(Shell(std::string(MINISIGN) + " -S -s " + Quote(keys / (key + ".key")) + " -m " +
                      Quote(orvald / package::kManifestName) + " >/dev/null"),
                  0);
    }
    // Passes no Keeping, so nothing is carried over from one call to the next and the files in the
    // package folder are read each time.
    std::variant<std::unique_ptr<package::Verified>, package::Problem> verify() {
        return package::Verify(orvald, trusted, "Quillmont.exe", copies);
    }
    // As the programs check: with the copies kept from run to run in `kept` (`rehash`: as a flash).
    // `lasting`: the copies named in the check's folder that stays, as a check names them.
    std::variant<std::unique_ptr<package::Verified>, package::Problem> verifyKept(bool rehash = false,
                                                                                  bool lasting = false) {
        // SetUp only sets the path, so the first call makes the folder. A test may also remove it
        // to start again with nothing kept.
        fs::create_directories(kept);
        fs::permissions(kept, fs::perms::owner_all);
        const package::KeptCopies keptCopies(kept, rehash);
        package::Keeping keep;
        if (lasting) {
            // Setting a folder here makes copyOf give a path under the kept folder that is still
            // there after the Verified is gone.
            keep.folder = kept / package::kCheckFolder;
            fs::create_directories(keep.folder);
        }
        // Holds keptCopies by reference, so it may be called only while verifyKept is running.
        keep.take = [&](const package::Entry& entry, const fs::path& file, const fs::path& copy) {
            return keptCopies.take(entry, file, copy);
        };
        auto result = package::Verify(orvald, trusted, "Quillmont.exe", copies, {}, {}, keep);
        // Clearing out is done only after a package was taken. A refused one gives no checked
        // manifest to go by, so the kept copies stay as they are.
        if (auto* verified = std::get_if<std::unique_ptr<package::Verified>>(&result)) {
            keptCopies.keepOnly((*verified)->manifest());
        }
        return result;
    }
    // The kept copy of the bytes `text`.
    fs::path keptCopyOf(const std::string& text) const {
        // A kept copy is named by the SHA-256 of its contents in hex. Equal bytes therefore share
        // one copy, and changed bytes get a new name instead of replacing the old file.
        minisign::Sha256 hash;
        hash.update(text.data(), text.size());
        return kept / minisign::Hex(hash.finish());
    }

    fs::path root;
    fs::path orvald, copies, keys;
    // A placeholder until SetUp sets the real path under root, which TearDown removes with the
    // rest.
    fs::path kept = fs::temp_directory_path() / "unused";
    std::vector<minisign::PublicKey> trusted;
};

TEST_F(Package, GoodPackageIsCopiedAsChecked) {
    // Written after the signing, so no manifest line names it. Such an extra file does not get the
    // package refused, but it must not be copied either.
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
    // Only the owner may enter the folder, so no other user can reach or swap the checked bytes.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_EQ(verified.folder().parent_path(), copies);
    // Copied out first, because the next line destroys the object that the reference points to.
    const fs::path where = verified.folder();
    // Putting a Problem into the variant destroys the Verified it held, and that removes the
    // folder of copies.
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
             // Byte 150012 of 300025 turns from x into y. The size stays right, so only the digest
             // can tell.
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
             // Replaces 11 characters with 11, leaving a well-formed manifest that the signature
             // no longer covers.
             text.replace(text.find("version 7.1"), 11, "version 7.2");
             Write(orvald / package::kManifestName, text);
         },
         "package.manifest.minisig", "bad signature"},
        {"trusted comment edited",
         [&](Package&) {
             std::string text = Read(orvald / package::kSignatureName);
             // Leaves the manifest and its own signature untouched. Minisign signs the trusted
             // comment as well, so an edit there alone must be refused.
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
             // Reading this would never come to an end, so the kind of file has to be settled
             // before its contents are read.
             fs::create_symlink("/dev/zero", image);
         },
         "Pellwick.fluf", "not a regular file"},
        {"image a named pipe",
         [&](Package&) {
             fs::remove(image);
             // A plain open of a pipe that has no writer waits for ever, so a check that did this
             // would hang the test rather than fail it.
             ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);
         },
         "Pellwick.fluf", "not a regular file"},
        {"a file listed twice",
         [&](Package& p) {
             std::string text = Read(orvald / package::kManifestName);
             const size_t line = text.find("file ");
             // Appends a second copy of the first file line, its newline included. Signing again
             // with the trusted key gets the text past the signature check, so that the repeated
             // name is what gets it refused.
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
             // Cuts the tool's whole line: from its "file " up to the end of the 15 characters "
             // Quillmont.exe" and newline. The manifest stays well formed and is signed again, so
             // what remains wrong is that the required tool has no entry.
             text.erase(start, line + 15 - start);
             Write(orvald / package::kManifestName, text);
             p.signManifest("mine");
         },
         "Quillmont.exe", "not in the manifest"},
    };
    // Copied each time, and with copies kept from run to run (none kept yet: all is new).
    for (bool keeping : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keeping ? ", kept copies" : ""));
            // Each case starts from the good package.
            fs::remove_all(orvald);
            // Needed for the damage to be seen: with a kept copy from the case before, an image
            // changed at the same size would not be read again and the package would be taken.
            fs::remove_all(kept);
            fs::create_directories(orvald);
            Write(tool, "#!/bin/sh\necho tool\n");
            Write(image, "FLUF 1\nrevision=56240b31\n" + std::string(300000, 'x'));
            sign("mine");
            c.damage(*this);
            auto result = keeping ? verifyKept() : verify();
            // Must stop the test on failure, since the std::get calls below would throw if the
            // package had been taken.
            ASSERT_TRUE(std::holds_alternative<package::Problem>(result));
            EXPECT_EQ(std::get<package::Problem>(result).file, c.file);
            EXPECT_EQ(std::get<package::Problem>(result).reason, c.reason);
            EXPECT_TRUE(fs::is_empty(copies)) << "a refused package leaves no copies";
        }
    }
}

using VerifyResult = std::variant<std::unique_ptr<package::Verified>, package::Problem>;

// The checked bytes of `name` as the run got them, or the refusal.
std::string RunCopy(const VerifyResult& result, const std::string& name) {
    // Turns both outcomes into one string, so that a single comparison covers the bytes or the
    // refusal and a failure prints the reason.
    if (auto* problem = std::get_if<package::Problem>(&result)) return "refused: " + problem->file + ": " + problem->reason;
    return Read(std::get<std::unique_ptr<package::Verified>>(result)->copyOf(name));
}

TEST_F(Package, KeptCopiesAreMadeOnceAndTheUserFilesAreNotReadAgain) {
    const std::string shippedTool = Read(orvald / "Quillmont.exe");
    const std::string shippedImage = Read(orvald / "Pellwick.fluf");
    {
        // The inner scope ends the result's life, which removes the run's own copies before the
        // check that the folder is empty.
        auto first = verifyKept(true);
        EXPECT_EQ(RunCopy(first, "Quillmont.exe"), shippedTool);
        EXPECT_EQ(RunCopy(first, "Pellwick.fluf"), shippedImage);
    }
    const fs::path keptTool = keptCopyOf(shippedTool);
    struct stat made {};
    ASSERT_EQ(lstat(keptTool.c_str(), &made), 0);
    // The wider mask also takes in the set-user, set-group and sticky bits, so the mode must be
    // exactly 0700.
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(keptCopyOf(shippedImage)));
    EXPECT_TRUE(fs::is_empty(copies)) << "a run's own copies go with it";

    // The user's file changed to other bytes of the listed size: not read, so not seen; what runs
    // is still the kept copy of the checked bytes.
    Write(orvald / "Quillmont.exe", "#!/bin/sh\necho evil\n");
    {
        auto again = verifyKept();
        EXPECT_EQ(RunCopy(again, "Quillmont.exe"), shippedTool);
    }
    struct stat reused {};
    ASSERT_EQ(lstat(keptTool.c_str(), &reused), 0);
    // The same inode number means the same file on disk, which a fresh copy put in its place would
    // not normally have.
    EXPECT_EQ(reused.st_ino, made.st_ino) << "the kept copy was made again";

    // What a check still looks at of a file it does not read: there, a regular file, its size.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string refusal;
    };
    const fs::path tool = orvald / "Quillmont.exe";
    const Case cases[] = {
        {"missing", [&] { fs::remove(tool); }, "refused: Quillmont.exe: missing"},
        {"another size", [&] { Write(tool, shippedTool + "x"); }, "refused: Quillmont.exe: wrong size"},
        {"a link to the kept copy",
         [&] {
             fs::remove(tool);
             // Following the link would lead to the right size and the right bytes, so this is
             // refused only if the link itself is looked at.
             fs::create_symlink(keptTool, tool);
         },
         "refused: Quillmont.exe: not a regular file"},
        {"a named pipe",
         [&] {
             fs::remove(tool);
             ASSERT_EQ(mkfifo(tool.c_str(), 0600), 0);
         },
         "refused: Quillmont.exe: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before writing, because a write through the link of one case would land in the
        // kept copy, and opening the pipe of another would wait for a reader.
        fs::remove(tool);
        Write(tool, shippedTool);
        c.change();
        // The result lives until the end of this statement: long enough for its copy to be read,
        // and gone before the next line looks for leftovers.
        EXPECT_EQ(RunCopy(verifyKept(), "Quillmont.exe"), c.refusal);
        EXPECT_TRUE(fs::is_empty(copies));
    }
}

TEST_F(Package, AKeptCopyThatIsNoLongerTheOneMadeIsMadeAgain) {
    const std::string shippedTool = Read(orvald / "Quillmont.exe");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<package::Verified>>(verifyKept()));
    const fs::path keptTool = keptCopyOf(shippedTool);
    const fs::path stamp = fs::path(keptTool.string() + package::kStampSuffix);
    const passwd* nobody = getpwnam("nobody");
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // No case needs a reset, because the check that follows each one must put a good copy and
    // stamp back for the next.
    const Case cases[] = {
        // By root's hand, in place: the same size, other bytes, a later modification time.
        {"changed in place",
         [&] {
             // Opening for both reading and writing keeps the contents, so one byte is replaced
             // and the size stays 20. Offset 12 is the h of echo, after the 10 bytes of the first
             // line.
             std::fstream file(keptTool, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(12);
             file.put('E');
         }},
        {"truncated", [&] { fs::resize_file(keptTool, 4); }},
        {"replaced by another file of the same size",
         [&] {
             Write(keptTool.string() + ".other", "#!/bin/sh\necho evil\n");
             // The rename puts a different file under the kept name, with the right size but the
             // wrong bytes.
             fs::rename(keptTool.string() + ".other", keptTool);
         }},
        {"a link to a file of the checked bytes",
         [&] {
             Write(root / "outside", shippedTool);
             fs::remove(keptTool);
             // The bytes behind the link are right, yet it must be replaced by a regular file:
             // what it points to lies outside the kept folder and could change later.
             fs::create_symlink(root / "outside", keptTool);
         }},
        {"a folder", [&] {
             fs::remove(keptTool);
             fs::create_directory(keptTool);
         }},
        {"another user's",
         [&] {
             if (geteuid() == 0 && nobody) {
                 // Only root can give a file away. Without root, or on a system with no such user,
                 // the other branch cuts the file short so that the case still has something to
                 // repair.
                 ASSERT_EQ(chown(keptTool.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             } else {
                 fs::resize_file(keptTool, 4);  // (not root: no other owner to give it)
             }
         }},
        {"its stamp gone", [&] { fs::remove(stamp); }},
        {"its stamp another file's", [&] { Write(stamp, "21 1 2 3 4\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file system's clock may be coarse: a change by hand comes later than the copy.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change();
        auto result = verifyKept();
        EXPECT_EQ(RunCopy(result, "Quillmont.exe"), shippedTool);
        struct stat info {};
        ASSERT_EQ(lstat(keptTool.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        // Looks at the kept file itself, as the run's copy could be right while the kept one was
        // still spoilt.
        EXPECT_EQ(Read(keptTool), shippedTool);
    }
    // Made again from the user's file, which is read then: other bytes there are refused.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Spoiling the kept copy is what forces a new read here. With a good one, the changed tool
    // would go unnoticed, as in the test before.
    fs::resize_file(keptTool, 4);
    Write(orvald / "Quillmont.exe", "#!/bin/sh\necho evil\n");
    EXPECT_EQ(RunCopy(verifyKept(), "Quillmont.exe"), "refused: Quillmont.exe: wrong digest");
}

TEST_F(Package, ACheckNamesTheKeptCopiesInAFolderThatStays) {
    const std::string shippedTool = Read(orvald / "Quillmont.exe");
    const fs::path named = kept / package::kCheckFolder / "Quillmont.exe";
    struct stat first {};
    {
        auto result = verifyKept(false, true);
        EXPECT_EQ(RunCopy(result, "Quillmont.exe"), shippedTool);
        EXPECT_EQ(std::get<std::unique_ptr<package::Verified>>(result)->copyOf("Quillmont.exe"), named);
        ASSERT_EQ(lstat(named.c_str(), &first), 0);
    }
    struct stat keptTool {};
    ASSERT_EQ(lstat(keptCopyOf(shippedTool).c_str(), &keptTool), 0);
    // Since lstat does not follow links, equal inode numbers mean a second hard link to the kept
    // file, neither a symbolic link nor another copy.
    EXPECT_EQ(first.st_ino, keptTool.st_ino) << "the name is the kept copy itself";
    // A name no manifest lists goes; the tool's name stays as it was.
    Write(kept / package::kCheckFolder / "helper.dll", "listed once, no longer");
    EXPECT_EQ(RunCopy(verifyKept(false, true), "Quillmont.exe"), shippedTool);
    EXPECT_FALSE(fs::exists(kept / package::kCheckFolder / "helper.dll"));
    struct stat again {};
    ASSERT_EQ(lstat(named.c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    // The kept copy changed by root's hand: made again, and the name follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        // Both names stand for one file, so this write changes the kept copy as well.
        std::fstream file(named, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(12);
        file.put('E');
    }
    EXPECT_EQ(RunCopy(verifyKept(false, true), "Quillmont.exe"), shippedTool);
    // Read once the result is gone, since this folder has to outlive it. A name still tied to the
    // old file would show the E here.
    EXPECT_EQ(Read(named), shippedTool);
}

TEST_F(Package, AFlashHashesTheKeptBytesItHandsOn) {
    const std::string shippedImage = Read(orvald / "Pellwick.fluf");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<package::Verified>>(verifyKept()));
    // Changed in place with its modification time put back: the stamp still holds, the bytes do not.
    const fs::path keptImage = keptCopyOf(shippedImage);
    struct stat before {};
    ASSERT_EQ(stat(keptImage.c_str(), &before), 0);
    {
        std::fstream file(keptImage, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 40 lies past the 25 header bytes, so an x becomes an exclamation mark and the
        // size does not change.
        file.seekp(40);
        file.put('!');
    }
    // The order is fixed by utimensat: access time first, then modification time.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, keptImage.c_str(), times, 0), 0);
    EXPECT_EQ(RunCopy(verifyKept(true), "Pellwick.fluf"), shippedImage);
    // The bad bytes must be replaced in the kept folder too, not just kept out of this run's copy.
    EXPECT_EQ(Read(keptImage), shippedImage);
}

TEST_F(Package, KeptCopiesGoWhenNoManifestNamesThem) {
    const std::string shippedTool = Read(orvald / "Quillmont.exe");
    const std::string oldImage = Read(orvald / "Pellwick.fluf");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<package::Verified>>(verifyKept()));
    struct stat tool {};
    ASSERT_EQ(stat(keptCopyOf(shippedTool).c_str(), &tool), 0);
    const std::string toolName = keptCopyOf(shippedTool).filename().string();
    const std::string oldImageName = keptCopyOf(oldImage).filename().string();
    // Has no digest in its name, so nothing ties it to a listed file and it must go.
    Write(kept / "left-over.new", "a copy a killed run was making");
    // Copies and stamps that another run is making at the same time stay while their digest is
    // named; those of a digest no longer named go.
    for (const std::string& name : {toolName + ".new-4242-0", toolName + ".stamp.new-4242",
                                    oldImageName + ".new-4242-0", oldImageName + ".old-4242-1"}) {
        Write(kept / name, "being made");
    }
    // One that a run killed an hour ago left goes, whatever digest it is of.
    Write(kept / (toolName + ".new-99-0"), "left by a killed run");
    // Its digest is still named, so only its age sets it apart from the other unfinished copies,
    // which were written a moment ago.
    fs::last_write_time(kept / (toolName + ".new-99-0"), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // A new image with the same tool.
    Write(orvald / "Pellwick.fluf", "FLUF 1\nrevision=56250c44\n");
    // Makes a manifest with the old tool and the new image, so from here on the old image's digest
    // is named by nothing.
    sign("mine");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<package::Verified>>(verifyKept()));
    std::vector<std::string> left;
    for (const auto& item : fs::directory_iterator(kept)) left.push_back(item.path().filename().string());
    // A folder is listed in no set order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    const std::string imageName = keptCopyOf("FLUF 1\nrevision=56250c44\n").filename().string();
    // Six names stay: the tool and the new image, each with its stamp, and the two unfinished
    // files of the tool's digest.
    std::vector<std::string> expected = {toolName, toolName + ".stamp", imageName, imageName + ".stamp",
                                         toolName + ".new-4242-0", toolName + ".stamp.new-4242"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    struct stat reused {};
    ASSERT_EQ(stat(keptCopyOf(shippedTool).c_str(), &reused), 0);
    EXPECT_EQ(reused.st_ino, tool.st_ino) << "the tool's copy, still named, was made again";
    EXPECT_FALSE(fs::exists(keptCopyOf(oldImage)));
}

TEST_F(Package, CopiesOnlyWhereNobodyElseWrites) {
    // Gives mode 0707: the owner keeps full access, so what the refusal is about is the write bit
    // for others.
    fs::permissions(copies, fs::perms::owner_all | fs::perms::others_all);
    auto result = verify();
    ASSERT_TRUE(std::holds_alternative<package::Problem>(result));
    EXPECT_NE(std::get<package::Problem>(result).reason.find("can be written by other users"), std::string::npos);
}

TEST_F(Package, KeptCopiesOnlyWhereNobodyElseWrites) {
    const passwd* nobody = getpwnam("nobody");
    const fs::path state = root / "state";
    const fs::path folder = state / package::kKeptCopiesFolder;
    struct Case {
        const char* what;
        std::function<void()> change;
        std::string reason;  // empty: used
    };
    // The state folder and the folder inside it are both judged, and the reason starts with the
    // path of the one at fault.
    const std::vector<Case> cases = {
        {"as it should be", [] {}, ""},
        {"made where it was missing", [&] { fs::remove_all(folder); }, ""},
        {"others may write the state folder", [&] { fs::permissions(state, fs::perms::all); },
         state.string() + ": can be written by other users"},
        {"others may write the folder", [&] { fs::permissions(folder, fs::perms::all); },
         folder.string() + ": can be written by other users"},
        {"the folder a link to one of the same rules",
         [&] {
             fs::create_directory(root / "elsewhere");
             // The target has the mode that would be accepted and belongs to this user, so being a
             // link is the one thing wrong.
             fs::permissions(root / "elsewhere", fs::perms::owner_all);
             fs::remove_all(folder);
             fs::create_directory_symlink(root / "elsewhere", folder);
         },
         folder.string() + ": not a folder"},
        {"the folder a file", [&] {
             fs::remove_all(folder);
             Write(folder, "");
         },
         folder.string() + ": not a folder"},
        {"the folder another user's",
         [&] {
             if (geteuid() == 0 && nobody) {
                 ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             } else {
                 fs::permissions(folder, fs::perms::all);  // (not root: no other owner to give it)
             }
         },
         folder.string() + (geteuid() == 0 && nobody ? ": is not owned by this user" : ": can be written by other users")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case changes modes, owners or the kind of file, so both folders are made anew. The
        // state folder starts as 0755, which shows that others may read and enter it as long as
        // they can't write.
        fs::remove_all(state);
        fs::create_directories(folder);
        fs::permissions(state, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(folder, fs::perms::owner_all);
        c.change();
        std::string reason;
        const std::optional<fs::path> used = platform::KeptCopiesFolder(state, package::kKeptCopiesFolder, &reason);
        // One comparison for both outcomes: a folder that was accepted must match the empty
        // reason, a refused one its exact text.
        EXPECT_EQ(used ? "" : reason, c.reason);
        if (used) {
            struct stat info {};
            ASSERT_EQ(lstat(used->c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            // Holds for the folder that had to be made as well as for the one already there.
            EXPECT_EQ(info.st_mode & 0777, 0700u);
        }
    }
}

TEST(PublicKey, MinisignFiles) {
    // The key built into the program must itself parse. The other texts, one too short, one empty
    // and one with two short lines after the comment, have to give an empty result.
    EXPECT_TRUE(minisign::ParsePublicKey(std::string(package::TrustedKeyText())));
    EXPECT_FALSE(minisign::ParsePublicKey("RWQ"));
    EXPECT_FALSE(minisign::ParsePublicKey(""));
    EXPECT_FALSE(minisign::ParsePublicKey("untrusted comment: x\nRWQ\nRWQ\n"));
}

}  // namespace
