#pragma once
// The build tools' output: a generated source is rewritten only when its
// text changes (so nothing that depends on it is rebuilt for nothing),
// through a temporary file renamed over it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

// True when the file was written; throws std::runtime_error when it cannot be.
inline bool write_generated_file(const std::filesystem::path& out, const std::string& text) {
    {
        std::ifstream old(out, std::ios::binary);
        if (old) {
            std::string prev((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
            if (prev == text) return false;
        }
    }
    auto tmp = out;
    tmp += ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
        if (!f.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, out);
    return true;
}
