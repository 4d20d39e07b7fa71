// Unpacking package archives: the input is a tar stream (gzip-compressed
// here, so the fuzzer mutates the tar itself). Whatever it holds, nothing is
// written outside the target folder, no link or special file is made, and
// no setuid, setgid or sticky bit is set; the entry reader agrees.
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "qapp/package/archive_reader.h"
#include "qapp/package/package_files.h"

namespace fuzz = orvo::fuzz;
namespace qapp = orvo::qapp;
namespace fs = std::filesystem;

namespace {

// The fuzzer's scratch folder, removed when it exits (libFuzzer ends its
// runs with exit(), which runs this destructor; a crash leaves the folder
// for the one who reads the crash).
struct Scratch {
    fs::path path;
    ~Scratch() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};
Scratch scratch;
fs::path root;

std::string gzip(const std::uint8_t* data, std::size_t size) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, size) + 64, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void check_tree(const fs::path& dir) {
    for (auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st{};
        ORVO_FUZZ_CHECK(::lstat(e.path().c_str(), &st) == 0);
        ORVO_FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        ORVO_FUZZ_CHECK((st.st_mode & 07000) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quiet_logging();
    char templ[] = "/tmp/fuzz_qapp_archive.XXXXXX";
    root = ::mkdtemp(templ);
    scratch.path = root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string archive = gzip(data, size);
    qapp::ArchiveLimits limits;
    limits.max_total_bytes = 8u << 20;
    limits.max_entries = 2000;
    limits.max_entry_bytes = 1u << 20;
    std::error_code ec;
    fs::remove_all(root / "target", ec);
    fs::remove_all(root / "outside", ec);
    fs::create_directory(root / "target");
    fs::create_directory(root / "outside");
    auto names = qapp::extract_archive_into(archive, root / "target", limits);
    if (!names)
        ORVO_FUZZ_CHECK(names.error().kind == qapp::QappErrorKind::Extraction ||
                        names.error().kind == qapp::QappErrorKind::Io);
    std::size_t top = 0;
    for (auto& e : fs::directory_iterator(root)) (void)e, ++top;
    ORVO_FUZZ_CHECK(top == 2);
    ORVO_FUZZ_CHECK(fs::is_empty(root / "outside"));
    check_tree(root / "target");
    if (names) {
        for (const auto& n : *names) {
            ORVO_FUZZ_CHECK(!n.empty() && !n.starts_with("/"));
            ORVO_FUZZ_CHECK(fuzz::valid_utf8(n));
        }
    }
    auto entry = qapp::read_archive_entry(archive, "plugin.json", "fuzz", limits);
    if (!entry)
        ORVO_FUZZ_CHECK(entry.error().kind == qapp::QappErrorKind::Extraction ||
                        entry.error().kind == qapp::QappErrorKind::NotFound);
    return 0;
}
