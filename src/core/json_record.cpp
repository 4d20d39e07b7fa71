/*
 * Reads and writes records and internally tagged enums through type-erased field functions, so the
 * templates in the header only supply the typed parts. A record is matched by key in object form
 * or by place in array form, and each field's own function takes its value straight from the
 * shared reader. A tagged enum may meet its tag after other members, so their text is buffered and
 * read by a second reader once the alternative is known. The first error ends a read and is passed
 * up, leaving the fields stored before it in the record.
 */
#include "core/json_record.h"

#include <stdexcept>

namespace orvo::core::detail {

namespace {

// read_object() keeps one bit per field in a 64-bit mask. A larger limit needs a wider mask, since
// shifting a 64-bit value by 64 or more is undefined.
constexpr std::size_t kMaxFields = 64;

// Gives texts such as "struct R with 1 element" or "struct R with 3 elements".
std::string length_expectation(const std::string& expecting, std::size_t count) {
    return expecting + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

}  // namespace

JsonRecordCore::JsonRecordCore(std::string expecting, std::vector<JsonFieldOps> fields)
    : expecting_(std::move(expecting)), fields_(std::move(fields)) {
    // Declaration mistakes are programming errors, found at start-up.
    if (fields_.size() > kMaxFields) throw std::logic_error(expecting_ + ": more than 64 fields");
    // Comparing each field with the earlier ones covers every pair once. Since no two fields share
    // a key or alias, find() has at most one field to choose. A name repeated within one field
    // passes and leads to the same index.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto clash = [&](const std::string& k) {
            for (std::size_t j = 0; j < i; ++j) {
                if (fields_[j].key == k) return true;
                for (const auto& a : fields_[j].aliases)
                    if (a == k) return true;
            }
            return false;
        };
        if (clash(fields_[i].key)) throw std::logic_error(expecting_ + ": key declared twice: " + fields_[i].key);
        for (const auto& a : fields_[i].aliases)
            if (clash(a)) throw std::logic_error(expecting_ + ": key declared twice: " + a);
    }
}

// Exact match on key or alias by linear search. The index also picks the field's bit in
// read_object(); -1 means unknown.
int JsonRecordCore::find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == key) return static_cast<int>(i);
        for (const auto& a : fields_[i].aliases)
            if (a == key) return static_cast<int>(i);
    }
    return -1;
}

JsonStatus JsonRecordCore::read(JsonReader& r, void* record) const {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::object) return read_object(r, record);
    if (*kind == JsonKind::array) return read_array(r, record);
    return std::unexpected(r.invalid_type(expecting_));
}

JsonStatus JsonRecordCore::read_object(JsonReader& r, void* record) const {
    if (auto s = r.begin_object(expecting_); !s) return s;
    // Bit i is set once field i has been met, under its key or an alias.
    std::uint64_t seen = 0;
    for (;;) {
        std::string_view key;
        auto more = r.next_key(key);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        // The key is looked up before anything else is read, because the view ends with the next
        // call on the reader.
        const int index = find(key);
        if (index < 0) {
            // An unknown member's value must still be consumed, or the next next_key() would start
            // in front of it.
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        // Checked before the second value is read. The message names the field's main key even
        // when an alias was met: with key `a` and alias `b`, {"b":1,"a":2} gives "duplicate field
        // `a`".
        if (seen & bit) return std::unexpected(r.error("duplicate field `" + fields_[index].key + "`"));
        seen |= bit;
        if (auto s = fields_[index].read(r, record); !s) return s;
    }
    // Runs in declaration order, so the first absent required field is the one reported. Other
    // absent fields keep what the caller put in the record.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].presence == JsonPresence::required && !(seen & (std::uint64_t{1} << i)))
            return std::unexpected(r.error("missing field `" + fields_[i].key + "`"));
    }
    return {};
}

JsonStatus JsonRecordCore::read_array(JsonReader& r, void* record) const {
    if (auto s = r.begin_array(expecting_); !s) return s;
    // Element i goes to field i; keys and aliases play no part in this form.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // The array has ended: the rest take their defaults unless one
            // of them is required.
            for (std::size_t j = i; j < fields_.size(); ++j) {
                // The length reported is the index of the first absent required field, not the
                // number of elements read. With three fields of which only the third is required,
                // [1] stops at i = 1, passes j = 1 and fails at j = 2 with "invalid length 2".
                if (fields_[j].presence == JsonPresence::required)
                    return std::unexpected(r.error("invalid length " + std::to_string(j) + ", expected " +
                                                   length_expectation(expecting_, fields_.size())));
            }
            return {};
        }
        if (auto s = fields_[i].read(r, record); !s) return s;
    }
    // This call is needed even when every field was filled: it consumes the closing bracket, or
    // finds an element too many.
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(r.trailing_characters());
    return {};
}

void JsonRecordCore::write_members(JsonWriter& w, const void* record) const {
    for (const auto& f : fields_) {
        // The test comes before the key is written, so an omitted field leaves no key without a
        // value.
        if (f.omit && f.omit(record)) continue;
        w.key(f.key);
        f.write(w, record);
    }
}

void JsonRecordCore::write(JsonWriter& w, const void* record) const {
    w.begin_object();
    write_members(w, record);
    w.end_object();
}

// For `x` the endings are "expected `a`", "expected `a` or `b`", and from three names on "expected
// one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view found, std::span<const std::string> names) {
    std::string out = "unknown variant `" + std::string(found) + "`, ";
    if (names.empty()) return out + "there are no variants";
    out += "expected ";
    if (names.size() == 1) return out + "`" + names[0] + "`";
    if (names.size() == 2) return out + "`" + names[0] + "` or `" + names[1] + "`";
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + names[i] + "`";
    }
    return out;
}

namespace {

JsonResult<std::size_t> match_variant(JsonReader& r, std::span<const std::string> names) {
    std::string text;
    if (auto s = r.read_string(text, "variant identifier"); !s) return std::unexpected(std::move(s.error()));
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return i;
    return std::unexpected(r.error(unknown_variant_message(text, names)));
}

}  // namespace

JsonResult<std::size_t> read_variant_name(JsonReader& r, std::span<const std::string> names) {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    // Any kind but an object goes on to read_string(), which reports a value that is not a string.
    if (*kind != JsonKind::object) return match_variant(r, names);
    // {"name": null}
    if (auto s = r.begin_object("variant identifier"); !s) return std::unexpected(std::move(s.error()));
    std::string_view key;
    auto more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(r.error("invalid length 0, expected map with a single key"));
    std::size_t index = names.size();
    // The name is settled before the value is read: the key view ends with the next reader call,
    // and an unknown name is reported ahead of a value that is not null.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) index = i;
    if (index == names.size()) return std::unexpected(r.error(unknown_variant_message(key, names)));
    auto null = r.take_null();
    if (!null) return std::unexpected(std::move(null.error()));
    if (!*null) return std::unexpected(r.invalid_type("unit variant"));
    // Must give false, which also consumes the closing brace. A second key fails at once, so the
    // length reported is 2 however many members follow.
    more = r.next_key(key);
    if (!more) return std::unexpected(std::move(more.error()));
    if (*more) return std::unexpected(r.error("invalid length 2, expected map with a single key"));
    return index;
}

JsonTaggedCore::JsonTaggedCore(std::string name, std::string tag, std::vector<std::string> names)
    : expecting_("internally tagged enum " + std::move(name)), tag_(std::move(tag)), names_(std::move(names)) {}

JsonStatus JsonTaggedCore::read(JsonReader& r, const std::function<std::size_t(std::size_t)>& field_count,
                                const std::function<JsonStatus(std::size_t, JsonReader&)>& read_variant) const {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    std::string buffered;
    std::size_t index = 0;
    if (*kind == JsonKind::object) {
        if (auto s = r.begin_object(expecting_); !s) return s;
        bool have_tag = false;
        // Rebuilds the object without its tag: with tag "t", {"x":1,"t":"a","y":[2]} becomes
        // {"x":1,"y":[2]}.
        buffered = "{";
        for (;;) {
            std::string_view key;
            auto more = r.next_key(key);
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (key == tag_) {
                if (have_tag) return std::unexpected(r.error("duplicate field `" + tag_ + "`"));
                // The tag has to be a plain string; the {"name": null} form of read_variant_name()
                // is not accepted here.
                auto i = match_variant(r, names_);
                if (!i) return std::unexpected(std::move(i.error()));
                index = *i;
                have_tag = true;
                continue;
            }
            // The member is kept as its text, duplicates included, and read
            // with the variant's rules once the tag is known.
            if (buffered.size() > 1) buffered += ',';
            // The key arrives unescaped, so it is written as a JSON string again, and before
            // capture_value() ends its view.
            append_json_string(buffered, key);
            buffered += ':';
            auto raw = r.capture_value();
            if (!raw) return std::unexpected(std::move(raw.error()));
            buffered += *raw;
        }
        // Known only after the last member, as the tag may stand anywhere.
        if (!have_tag) return std::unexpected(r.error("missing field `" + tag_ + "`"));
        buffered += '}';
    } else if (*kind == JsonKind::array) {
        if (auto s = r.begin_array(expecting_); !s) return s;
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(r.error("missing field `" + tag_ + "`"));
        auto i = match_variant(r, names_);
        if (!i) return std::unexpected(std::move(i.error()));
        index = *i;
        // Counts the elements after the name, which are the variant's field values.
        std::size_t count = 0;
        buffered = "[";
        for (;;) {
            more = r.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            auto raw = r.capture_value();
            if (!raw) return std::unexpected(std::move(raw.error()));
            if (count++) buffered += ',';
            buffered += *raw;
        }
        buffered += ']';
        const std::size_t fields = field_count(index);
        // For a variant of two fields, ["a",1,2,3] gives "invalid length 3, expected 2 elements in
        // sequence"; read_array() would call it "trailing characters". Too short an array is left
        // to read_array(), which knows which fields are required.
        if (count > fields)
            return std::unexpected(r.error("invalid length " + std::to_string(count) + ", expected " +
                                           std::to_string(fields) +
                                           (fields == 1 ? " element in sequence" : " elements in sequence")));
    } else {
        return std::unexpected(r.invalid_type(expecting_));
    }
    // Errors of the variant's fields are reported where the tagged value ends.
    JsonReader sub(buffered);
    sub.report_errors_at(r.position());
    // Carries the outer depth over, so the nesting limit also counts the levels around the tagged
    // value.
    sub.set_depth(r.depth());
    if (auto s = read_variant(index, sub); !s) return s;
    // The variant must have used up the whole buffer; anything but whitespace left in it is an
    // error.
    return sub.finish();
}

}  // namespace orvo::core::detail
