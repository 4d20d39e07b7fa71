#include "tools/os/text_detect.h"

#include <cmath>

#include <fmt/format.h>

#include "core/utf8.h"

namespace orvo::tools::os {

namespace {

bool printable(unsigned char b) { return (b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D; }

}  // namespace

Utf16Order detect_utf16(std::string_view bytes) {
    if (bytes.size() < 2) return Utf16Order::None;
    const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) return Utf16Order::Little;
    if (b0 == 0xFE && b1 == 0xFF) return Utf16Order::Big;
    if (bytes.size() < 32) return Utf16Order::None;
    std::size_t even = 0, odd = 0, even_zero = 0, odd_zero = 0, even_print = 0, odd_print = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i % 2 == 0) {
            ++even;
            even_zero += b == 0;
            even_print += printable(b);
        } else {
            ++odd;
            odd_zero += b == 0;
            odd_print += printable(b);
        }
    }
    auto share = [](std::size_t n, std::size_t total) { return static_cast<double>(n) / static_cast<double>(total); };
    if (share(odd_zero, odd) > 0.9 && share(even_print, even) > 0.9) return Utf16Order::Little;
    if (share(even_zero, even) > 0.9 && share(odd_print, odd) > 0.9) return Utf16Order::Big;
    return Utf16Order::None;
}

std::string decode_utf16_text(std::string_view bytes, Utf16Order order) {
    if (bytes.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) bytes.remove_prefix(2);
    }
    std::string out;
    out.reserve(bytes.size());
    const std::size_t units = bytes.size() / 2;
    auto unit = [&](std::size_t i) -> char32_t {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]), hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        return order == Utf16Order::Big ? (char32_t(lo) << 8) | hi : (char32_t(hi) << 8) | lo;
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < units) {
                const char32_t next = unit(i + 1);
                if (next >= 0xDC00 && next <= 0xDFFF) {
                    core::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
                    ++i;
                    continue;
                }
            }
            core::append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            core::append_utf8(out, 0xFFFD);
        } else {
            core::append_utf8(out, u);
        }
    }
    return out;
}

std::optional<std::string> binary_content_reason(std::string_view bytes, std::size_t n) {
    n = std::min(n, bytes.size());
    if (n == 0) return std::nullopt;
    std::size_t control = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0) return std::string("contains NUL bytes");
        if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0D) ++control;
    }
    const double share = static_cast<double>(control) / static_cast<double>(n);
    if (share > 0.3) return fmt::format("{}% non-printable bytes", static_cast<long long>(std::lround(share * 100)));
    return std::nullopt;
}

}  // namespace orvo::tools::os
