// Fuzz target: style files as users and other programs write them. The bytes are taken as a whole
// file; every line goes through the line rules, and what comes out must keep the rules' promises
// (no quotes left, trimmed keys and values, malformed fonts as StyleLineError and nothing else).
// Built with clang's -fsanitize=fuzzer,address,undefined by fuzz/run; replay_main.cpp replays the
// corpus as a plain test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fun/style_line.h"
#include "runtime/text_rules.h"

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

bool Trimmed(std::string_view text) { return Fun::text::Trim(text).size() == text.size(); }
bool Unquoted(std::string_view text) { return text.find('"') == std::string_view::npos; }

size_t CountLines(std::string_view text) {
    size_t count = 0;
    Fun::text::ForEachLine(text, [&](std::string_view line) {
        Require(line.find_first_of("\r\n") == std::string_view::npos);
        ++count;
    });
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto bad = Fun::text::FindInvalidUtf8(text)) Require(*bad < size);
    std::string lf = Fun::text::WithLfLineEnds(text);
    Require(lf.find('\r') == std::string::npos);
    Require(CountLines(text) == CountLines(lf));

    Fun::text::ForEachLine(text, [](std::string_view line) {
        try {
            std::optional<Fun::StyleLine> parsed = Fun::ParseStyleLine(line);
            if (!parsed) return;
            Require(line.find(Fun::kStyleConfigureCall) != std::string_view::npos);
            Require(Unquoted(parsed->name));
            if (parsed->font) {
                Require(Unquoted(parsed->font->family) && Trimmed(parsed->font->family));
                Require(Unquoted(parsed->font->weight) && Trimmed(parsed->font->weight));
            }
            for (const auto& [key, value] : parsed->options) {
                Require(Unquoted(key) && Trimmed(key));
                Require(Unquoted(value) && Trimmed(value));
            }
        } catch (const Fun::StyleLineError&) {
            Require(line.find("font=(") != std::string_view::npos);
        }
    });
    return 0;
}
