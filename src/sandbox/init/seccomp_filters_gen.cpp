// orvo-seccomp-filters: writes the launcher's seccomp filters, finished BPF
// programs for this machine's architecture, into a header; one for each of
// the eight combinations of the launcher's options that change them. The
// launcher then loads a program at each start and compiles nothing.
//
//   orvo-seccomp-filters OUTPUT.h
//
// The header is written beside OUTPUT.h and renamed over it, so that an
// interrupted build leaves no half of one.
#include <fcntl.h>
#include <linux/filter.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Variant {
    bool deny_unix;      // --deny-unix: no Unix socket at all
    bool allow_unix;     // --allow-unix: connects answered by the launcher, no datagram Unix sockets
    bool write_reports;  // --report: the calls that make, change or remove a path go to the launcher
};

// The rules of one filter; every call not named is allowed.
int add_rules(scmp_filter_ctx ctx, const Variant& v) {
    int rc = 0;
    if (v.deny_unix)
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1, SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
    if (v.allow_unix) {
        for (int nr : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
            rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 2, SCMP_A0(SCMP_CMP_EQ, AF_UNIX),
                                   SCMP_A1(SCMP_CMP_MASKED_EQ, 0xf, SOCK_DGRAM));
        }
        rc |= seccomp_rule_add(ctx, SCMP_ACT_NOTIFY, SCMP_SYS(connect), 0);
    }
    // No input pushed into a terminal, nor a console's selection pasted.
    // The kernel reads the request as 32 bits: the upper half of the
    // register is left out of the comparison, or a request with bits set
    // there would pass the filter and still be TIOCSTI.
    for (std::uint64_t request : {std::uint64_t(TIOCSTI), std::uint64_t(TIOCLINUX)}) {
        rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                               SCMP_A1(SCMP_CMP_MASKED_EQ, 0xffffffffu, request));
    }
    // No command reads or steers another process (the launcher and the
    // notification supervisor included), and none reaches the kernel
    // through io_uring, whose operations this filter would not see.
    for (int nr : {SCMP_SYS(ptrace), SCMP_SYS(process_vm_readv), SCMP_SYS(process_vm_writev), SCMP_SYS(pidfd_getfd),
                   SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register)}) {
        if (nr >= 0) rc |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0);
    }
    if (v.write_reports) {
        const uint32_t act = SCMP_ACT_NOTIFY;
        for (std::uint64_t bit :
             {std::uint64_t(O_WRONLY), std::uint64_t(O_RDWR), std::uint64_t(O_CREAT), std::uint64_t(O_TRUNC)}) {
            rc |= seccomp_rule_add(ctx, act, SCMP_SYS(openat), 1, SCMP_A2(SCMP_CMP_MASKED_EQ, bit, bit));
            rc |= seccomp_rule_add(ctx, act, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, bit, bit));
        }
        for (int nr : {SCMP_SYS(creat), SCMP_SYS(openat2), SCMP_SYS(mkdir), SCMP_SYS(mkdirat), SCMP_SYS(unlink),
                       SCMP_SYS(unlinkat), SCMP_SYS(rmdir), SCMP_SYS(rename), SCMP_SYS(renameat), SCMP_SYS(renameat2),
                       SCMP_SYS(link), SCMP_SYS(linkat), SCMP_SYS(symlink), SCMP_SYS(symlinkat), SCMP_SYS(truncate)}) {
            if (nr >= 0) rc |= seccomp_rule_add(ctx, act, nr, 0);
        }
    }
    return rc;
}

bool fail(const std::string& text) {
    std::fprintf(stderr, "orvo-seccomp-filters: %s\n", text.c_str());
    return false;
}

// The finished program of one filter, as the kernel takes it.
bool program_of(const Variant& v, std::vector<sock_filter>& out) {
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) return fail("seccomp_init failed");
    std::FILE* f = add_rules(ctx, v) == 0 ? std::tmpfile() : nullptr;
    bool ok = f && seccomp_export_bpf(ctx, ::fileno(f)) == 0;
    seccomp_release(ctx);
    if (!ok) {
        if (f) std::fclose(f);
        return fail("the filter's rules or its export failed");
    }
    std::rewind(f);
    sock_filter insn;
    out.clear();
    while (std::fread(&insn, sizeof insn, 1, f) == 1) out.push_back(insn);
    std::fclose(f);
    if (out.empty() || out.size() > BPF_MAXINSNS) return fail("the exported program has no usable length");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvo-seccomp-filters OUTPUT.h\n");
        return 2;
    }
    std::string text =
        "// Made by orvo-seccomp-filters when the launcher is built (edit that\n"
        "// program, not this file): the launcher's seccomp filters as finished\n"
        "// programs for this architecture.\n"
        "#pragma once\n"
        "#include <linux/filter.h>\n\n"
        "namespace orvo_sandbox_init {\n\n";
    std::string table;
    for (unsigned index = 0; index < 8; ++index) {
        const Variant v{(index & 1) != 0, (index & 2) != 0, (index & 4) != 0};
        std::vector<sock_filter> program;
        if (!program_of(v, program)) return 1;
        text += "inline constexpr sock_filter k_filter_" + std::to_string(index) + "[] = {\n";
        char line[96];
        for (const auto& i : program) {
            std::snprintf(line, sizeof line, "    {0x%04x, %u, %u, 0x%08x},\n", i.code, i.jt, i.jf, i.k);
            text += line;
        }
        text += "};\n";
        // Notifications go to the launcher: it takes the filter's listener.
        const bool notifies = v.allow_unix || v.write_reports;
        table += "    {k_filter_" + std::to_string(index) + ", " + std::to_string(program.size()) + ", " +
                 (notifies ? "true" : "false") + "},\n";
    }
    text +=
        "\nstruct PrebuiltFilter {\n"
        "    const sock_filter* code;\n"
        "    unsigned short length;\n"
        "    bool notifies;  // has notifications, loaded with a listener\n"
        "};\n\n"
        "// Indexed by deny_unix | allow_unix << 1 | write_reports << 2.\n"
        "inline constexpr PrebuiltFilter k_filters[8] = {\n" +
        table + "};\n\n}  // namespace orvo_sandbox_init\n";
    const std::string out = argv[1];
    const std::string part = out + ".part";
    std::FILE* f = std::fopen(part.c_str(), "w");
    if (!f) return fail(part + ": " + std::strerror(errno)), 1;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written || std::rename(part.c_str(), out.c_str()) != 0) {
        std::remove(part.c_str());
        return fail(out + ": " + std::strerror(errno)), 1;
    }
    return 0;
}
