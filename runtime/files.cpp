#include "runtime/files.h"

#include "platform/directory.h"
#include "platform/file_io.h"
#include "runtime/file_errors.h"
#include "runtime/text_rules.h"

namespace Fun {

namespace {

constexpr char kSeparator = platform::kPathSeparator;

// The extension as a walk compares it: after the last dot, lower-cased and trimmed; empty when the
// name has no dot or only dots before its last one.
std::string ExtensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find_first_not_of('.') >= dot) return {};
    return std::string(text::Trim(text::LowerAscii(name.substr(dot + 1))));
}

struct Walk {
    bool alldirs;
    bool filtered;
    std::string filter;
    std::vector<std::string> out;
    std::vector<platform::Directory::Id> descent;  // the directories entered on the way down

    void List(platform::Directory& directory, const std::string& path) {
        platform::Directory::Entry entry;
        std::string child;
        while (directory.Next(entry)) {
            const std::string& name = entry.name;
            if (name.find(kModuleCacheDirectory) != std::string::npos || name.find(".git") != std::string::npos) {
                continue;
            }
            child.reserve(path.size() + 1 + name.size());
            child.assign(path).append(1, kSeparator).append(name);
            if (entry.isDirectory) {
                if (!filtered) out.push_back(child);
                if (alldirs) Enter(directory, name, child);
            } else if (!filtered || ExtensionOf(name) == filter) {
                out.push_back(child);
            }
        }
    }

    void Enter(const platform::Directory& parent, const std::string& name, const std::string& path) {
        platform::Directory sub(parent, name, path);
        platform::Directory::Id id = sub.id();
        for (const auto& above : descent) {
            if (above == id) return;  // a link back up: listed, not entered again
        }
        descent.push_back(id);
        List(sub, path);
        descent.pop_back();
    }
};

}  // namespace

static_assert(kReadSizeLimit == platform::kWholeFileReadLimit);

std::vector<std::string> WalkAllResFiles(const FilePath& parentPath, bool alldirs, const Value& extName) {
    const std::string& path = parentPath.text();
    return WithFileErrors([&] {
        if (parentPath.isNone() || platform::KindOf(path) == platform::PathKind::Missing) {
            return std::vector<std::string>();
        }
        Walk walk{alldirs, !extName.isNone(), {}, {}, {}};
        if (walk.filtered) walk.filter = text::Trim(text::LowerAscii(ToText(extName)));
        platform::Directory top(path);
        walk.descent.push_back(top.id());
        walk.List(top, path);
        return std::move(walk.out);
    });
}

Value ReadFromFile(const FilePath& filePath) {
    if (filePath.isNone()) return {};
    const std::string& path = filePath.text();
    std::optional<std::string> bytes = WithFileErrors([&] { return platform::ReadWholeFile(path); });
    if (!bytes) return {};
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
    if (std::optional<size_t> bad = text::FindInvalidUtf8(text)) {
        throw Error("cannot write \"" + path + "\": the text is not valid UTF-8 (byte " + std::to_string(*bad) + ")");
    }
    if constexpr (platform::kLineEnd != "\n") {
        std::string converted;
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

}  // namespace Fun
