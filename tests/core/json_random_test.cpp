// Arbitrary and mutated documents: the reader never crashes or hangs, agrees
// with nlohmann's parser on what is JSON, and a record it accepts writes
// back to text that reads to the same record.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"

namespace core = orvo::core;

namespace {

struct Item {
    std::string a;
    std::int32_t n = 0;
    std::optional<bool> flag;
};

const core::JsonRecord<Item>& json_record(core::JsonTag<Item>) {
    using R = Item;
    static const core::JsonRecord<R> record("Item", {
        core::json_required("a", &R::a),
        core::json_field("n", &R::n),
        core::json_field("flag", &R::flag),
    });
    return record;
}

struct Doc {
    std::string a;
    std::uint64_t n = 0;
    double d = 0;
    std::vector<Item> items;
    std::unordered_map<std::string, std::uint8_t> m;
    nlohmann::json any;
};

const core::JsonRecord<Doc>& json_record(core::JsonTag<Doc>) {
    using R = Doc;
    static const core::JsonRecord<R> record("Doc", {
        core::json_field("a", &R::a),
        core::json_field("n", &R::n),
        core::json_field("d", &R::d),
        core::json_field("items", &R::items),
        core::json_field("m", &R::m),
        core::json_field("any", &R::any),
    });
    return record;
}

class Generator {
public:
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string out;
        value(out, 0);
        ws(out);
        return out;
    }

    void mutate(std::string& s) {
        static const std::string alphabet = "{}[]\",:\\0123456789eE.-+ntrufalsx \n\t\x01\x7f\xc3\xa9\xff\xed\xa0";
        const int edits = pick(0, 3);
        for (int i = 0; i < edits; ++i) {
            const std::size_t at = s.empty() ? 0 : static_cast<std::size_t>(pick(0, static_cast<int>(s.size())));
            switch (pick(0, 3)) {
                case 0:
                    if (at < s.size()) s[at] = alphabet[static_cast<std::size_t>(pick(0, int(alphabet.size()) - 1))];
                    break;
                case 1: s.insert(at, 1, alphabet[static_cast<std::size_t>(pick(0, int(alphabet.size()) - 1))]); break;
                case 2:
                    if (at < s.size()) s.erase(at, static_cast<std::size_t>(pick(1, 4)));
                    break;
                default: s.resize(at); break;
            }
        }
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    void ws(std::string& out) {
        static const char* spaces[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        out += spaces[pick(0, 6)];
    }

    void string(std::string& out) {
        static const char* keys[] = {"a", "n", "d", "items", "m", "any", "flag", "x", "A", "\\u0061", "\\n\\\"",
                                     "\xc3\xa9", "\\ud83d\\ude00", "", "it\\u0065ms"};
        out += '"';
        out += keys[pick(0, 14)];
        out += '"';
    }

    void number(std::string& out) {
        static const char* numbers[] = {"0", "-0", "7", "-12", "255", "256", "300.0", "3e2", "1.5", "-2.5E-3",
                                        "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                                        "2147483648", "1e400", "1e-400", "123456789012345678901234567890"};
        out += numbers[pick(0, 16)];
    }

    void value(std::string& out, int depth) {
        ws(out);
        const int kind = depth > 6 ? pick(0, 3) : pick(0, 5);
        switch (kind) {
            case 0: out += pick(0, 2) == 0 ? "null" : (pick(0, 1) ? "true" : "false"); break;
            case 1: number(out); break;
            case 2:
            case 3: string(out); break;
            case 4: {
                out += '[';
                const int n = pick(0, 4);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    value(out, depth + 1);
                }
                ws(out);
                out += ']';
                break;
            }
            default: {
                out += '{';
                const int n = pick(0, 5);
                for (int i = 0; i < n; ++i) {
                    if (i) out += ',';
                    ws(out);
                    string(out);
                    ws(out);
                    out += ':';
                    value(out, depth + 1);
                }
                ws(out);
                out += '}';
            }
        }
    }

    std::mt19937 rng_;
};

// Inputs where nlohmann's parser is a fair reference: it skips a byte-order
// mark, which this reader refuses, and it stops at a NUL byte as if the
// input ended there.
bool comparable(const std::string& text) {
    return !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string::npos;
}

std::optional<nlohmann::json> nlohmann_parse(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

TEST(JsonRandom, MutatedDocumentsAgreeWithNlohmannAndNeverCrash) {
    Generator gen(20240611);
    int accepted = 0;
    int records = 0;
    for (int i = 0; i < 30000; ++i) {
        std::string text = gen.document();
        if (i % 3 != 0) gen.mutate(text);

        auto lenient = core::parse_json(text);
        auto strict = core::parse_json_strict(text);
        auto reference = nlohmann_parse(text);
        if (comparable(text)) {
            ASSERT_EQ(lenient.has_value(), reference.has_value())
                << text << "\n" << (lenient ? std::string("accepted") : lenient.error().text());
        }
        if (lenient && reference) {
            ASSERT_EQ(*lenient, *reference) << text;
            ++accepted;
        }
        if (strict) {
            ASSERT_TRUE(lenient) << text;
        }
        if (!lenient) {
            ASSERT_TRUE(lenient.error().has_position()) << text;
            ASSERT_FALSE(lenient.error().message.empty());
        }

        auto doc = core::read_json<Doc>(text);
        if (doc) {
            ++records;
            for (auto style : {core::JsonStyle::compact, core::JsonStyle::indented}) {
                const std::string written = core::write_json(*doc, style);
                auto again = core::read_json<Doc>(written);
                ASSERT_TRUE(again) << text << "\n" << written << "\n" << again.error().text();
                ASSERT_EQ(core::write_json(*again), core::write_json(*doc)) << text;
            }
        } else {
            ASSERT_TRUE(doc.error().has_position()) << text;
        }
    }
    // The generator must reach both sides of every check.
    EXPECT_GT(accepted, 1000);
    EXPECT_GT(records, 100);
}

TEST(JsonRandom, ArbitraryBytes) {
    Generator gen(7);
    std::mt19937 rng(99);
    for (int i = 0; i < 20000; ++i) {
        std::string text(static_cast<std::size_t>(gen.pick(0, 64)), '\0');
        for (auto& c : text) c = static_cast<char>(rng() & 0xff);
        auto v = core::parse_json_strict(text);
        auto d = core::read_json<Doc>(text);
        if (comparable(text)) {
            EXPECT_EQ(v.has_value(), nlohmann_parse(text).has_value()) << i;
        }
        if (!d) {
            EXPECT_TRUE(d.error().has_position()) << i;
        }
    }
}

}  // namespace
