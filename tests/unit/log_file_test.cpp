// The log file: each logged line after a timestamp, appended to the file chosen, never stopping
// the program when the file cannot be written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/program.h"

namespace {

struct EntryCase {
    const char* line;
    const char* entry;
};

TEST(LogFileEntry, PutsTheTimestampBeforeEachLine) {
    const EntryCase cases[] = {
        {"commands=C:\\x\\Quillmont.exe -info disk 0", "T commands=C:\\x\\Quillmont.exe -info disk 0|"},
        {"", "T |"},
        {"result=Model : X\r\nFirmware Revision : 56230a17\r\n", "T result=Model : X|T Firmware Revision : 56230a17|T |"},
        {"a\nb", "T a|T b|"},
        {"lone\rcarriage", "T lone\rcarriage|"},
        {"a\r\r\nb", "T a\r|T b|"},
    };
    for (const EntryCase& c : cases) {
        EXPECT_EQ(app::LogFileEntry(c.line, "T", "|"), c.entry) << c.line;
    }
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("brenlow-log-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        out_ = std::tmpfile();
        app::SetLogStream(out_);
    }
    void TearDown() override {
        app::SetLogStream(nullptr);
        app::SetLogFile({});
        std::fclose(out_);
        std::filesystem::remove_all(dir_);
    }
    std::string Stream() {
        std::rewind(out_);
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF;) text += static_cast<char>(c);
        return text;
    }
    std::filesystem::path dir_;
    std::FILE* out_ = nullptr;
};

TEST_F(LogLineTest, AppendsToTheFileMadeWithItsDirectory) {
    std::filesystem::path file = dir_ / "state" / "Brenlow.log";
    app::SetLogFile(file);
    app::LogLine("commands=a b");
    app::LogLine("result=x\ny\n");
    EXPECT_EQ(Stream(), "commands=a b\nresult=x\ny\n\n");
    std::string text = ReadAll(file);
    // "YYYY-MM-DD HH:MM:SS.mmm +hhmm " before each line.
    std::istringstream lines(text);
    std::vector<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GT(line.size(), 29u) << line;
        EXPECT_EQ(line[4], '-');
        EXPECT_EQ(line[10], ' ');
        EXPECT_EQ(line[19], '.');
        EXPECT_TRUE(line[24] == '+' || line[24] == '-') << line;
        EXPECT_EQ(line[29], ' ');
        seen.push_back(line.substr(30));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"commands=a b", "result=x", "y", ""}));
}

TEST_F(LogLineTest, AFileThatCannotBeWrittenLeavesTheStreamAsItWas) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "plain") << "a file, not a directory";
    for (const std::filesystem::path& file : {dir_ / "plain" / "Brenlow.log", dir_ / std::filesystem::path()}) {
        app::SetLogFile(file);
        app::LogLine("commands=a");
    }
    std::filesystem::create_directories(dir_ / "taken" / "Brenlow.log");  // a directory in the file's place
    app::SetLogFile(dir_ / "taken" / "Brenlow.log");
    app::LogLine("commands=b");
    EXPECT_EQ(Stream(), "commands=a\ncommands=a\ncommands=b\n");
}

}  // namespace
