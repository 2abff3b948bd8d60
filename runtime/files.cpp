/*
 * Walks directory trees and reads and writes whole text files on top of the platform layer. In a
 * walk, List and Enter call each other for every level, sharing one result list and a stack of the
 * directories currently open. Reading and writing check for UTF-8 and convert between LF in memory
 * and the platform's line ends on disk. File-system errors pass through WithFileErrors, so callers
 * see them as FileError.
 */
#include "fun/files.h"

#include "platform/directory.h"
#include "platform/file_io.h"
#include "platform/program_directory.h"
#include "runtime/file_errors.h"
#include "runtime/text_rules.h"

namespace Fun {

namespace {

constexpr char kSeparator = platform::kPathSeparator;
static_assert(kSeparator == kPathSeparator);

// Whether the name's extension, as a walk compares it, equals `filter` (already lower-cased and
// trimmed): the text after the name's last dot, lower-cased and trimmed; empty when the name has no
// dot or only dots before its last one.
bool ExtensionMatches(std::string_view name, std::string_view filter) {
    size_t dot = name.rfind('.');
    std::string_view extension;
    // Some character other than a dot must stand before the last dot: "a.tar.gz" gives "gz", while
    // ".bashrc" and "..rc" give no extension.
    if (dot != std::string_view::npos && name.find_first_not_of('.') < dot) extension = name.substr(dot + 1);
    extension = text::Trim(extension);
    // Equal lengths also keep filter[i] in range in the loop below.
    if (extension.size() != filter.size()) return false;
    for (size_t i = 0; i < extension.size(); ++i) {
        char c = extension[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != filter[i]) return false;
    }
    return true;
}

struct Walk {
    bool alldirs;
    bool filtered;
    std::string filter;
    ResourceList& out;
    std::vector<platform::Directory::Id> descent;  // the directories entered on the way down

    // Lists `directory` (the list's node `node`, at `path`) and, with alldirs, what is below it.
    void List(platform::Directory& directory, std::uint32_t node, const std::string& path) {
        platform::Directory::Entry entry;
        while (directory.Next(entry)) {
            const std::string& name = entry.name;
            // The text may stand anywhere, and files are tested as well as directories, so
            // ".gitignore" is left out too.
            if (name.find(kModuleCacheDirectory) != std::string::npos || name.find(".git") != std::string::npos) {
                continue;
            }
            if (entry.isDirectory) {
                // With a filter and no descent, a directory can neither be listed nor lead to a
                // match.
                if (filtered && !alldirs) continue;
                // Under a filter the directory still gets a node, as parent for the files found
                // below it, but is not listed itself.
                std::uint32_t child = out.Add(node, name);
                if (!filtered) out.List(child);
                if (alldirs) Enter(directory, name, child, path);
            } else if (!filtered || ExtensionMatches(name, filter)) {
                out.List(out.Add(node, name));
            }
        }
    }

    void Enter(const platform::Directory& parent, const std::string& name, std::uint32_t node,
               const std::string& parentPath) {
        // The path itself is made only for the directories: it names them in errors.
        std::string path;
        path.reserve(parentPath.size() + 1 + name.size());
        path.append(parentPath).append(1, kSeparator).append(name);
        platform::Directory sub(parent, name, path);
        platform::Directory::Id id = sub.id();
        // Only the directories on the current way down are compared, not all those seen, so two
        // sibling links to one directory are both walked.
        for (const auto& above : descent) {
            if (above == id) return;  // a link back up: listed, not entered again
        }
        // The id must be on the stack while List runs, for the levels below to recognise this
        // directory, and off it before the next sibling.
        descent.push_back(id);
        List(sub, node, path);
        descent.pop_back();
    }
};

}  // namespace

static_assert(kReadSizeLimit == platform::kWholeFileReadLimit);

ResourceList WalkAllResFiles(const FilePath& parentPath, bool alldirs, const Value& extName) {
    const std::string& path = parentPath.text();
    return WithFileErrors([&] {
        if (parentPath.isNone() || platform::KindOf(path) == platform::PathKind::Missing) return ResourceList();
        ResourceList list(path, kSeparator);
        Walk walk{alldirs, !extName.isNone(), {}, list, {}};
        if (walk.filtered) walk.filter = text::Trim(text::LowerAscii(ToText(extName)));
        platform::Directory top(path);
        // The starting directory counts as entered, so a link back to it is caught as well.
        walk.descent.push_back(top.id());
        walk.List(top, 0, path);
        return list;
    });
}

Value ReadFromFile(const FilePath& filePath) {
    if (filePath.isNone()) return {};
    const std::string& path = filePath.text();
    std::optional<std::string> bytes = WithFileErrors([&] { return platform::ReadWholeFile(path); });
    // A missing file gives no value, which the caller can tell from the "" of an empty file.
    if (!bytes) return {};
    // The check runs on the raw bytes, before line ends are converted, so the reported byte offset
    // fits the file on disk.
    if (std::optional<size_t> bad = text::FindInvalidUtf8(*bytes)) {
        throw Error("\"" + path + "\" is not valid UTF-8 (byte " + std::to_string(*bad) + ", line " +
                    std::to_string(text::LineNumberAt(*bytes, *bad)) + ")");
    }
    return text::WithLfLineEnds(*bytes);
}

bool WriteToFile(const FilePath& filePath, const Value& content) {
    if (filePath.isNone()) return false;
    const std::string& path = filePath.text();
    std::string text = content.isNone() ? std::string() : ToText(content);
    // Checked before the disk is touched, so invalid text leaves an existing file unchanged.
    if (std::optional<size_t> bad = text::FindInvalidUtf8(text)) {
        throw Error("cannot write \"" + path + "\": the text is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
    }
    if constexpr (platform::kLineEnd != "\n") {
        std::string converted;
        // Leaves room for one longer line end per 16 characters; text with shorter lines just
        // makes the string grow.
        converted.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n') {
                converted += platform::kLineEnd;
            } else {
                converted += c;
            }
        }
        text = std::move(converted);
    }
    WithFileErrors([&] { platform::ReplaceWholeFile(path, text); });
    return true;
}

std::filesystem::path ProgramDirectory(const char* argv0) { return platform::ThisProgramDirectory(argv0); }

}  // namespace Fun
