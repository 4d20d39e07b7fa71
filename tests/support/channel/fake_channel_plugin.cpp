// A channel plugin for the tests: runs the script named by
// FAKE_CHANNEL_SCRIPT and records every line it reads on standard input in
// FAKE_CHANNEL_RECORD (one line each, appended, flushed at once). Each start
// appends its process id and the monotonic clock's milliseconds to
// FAKE_CHANNEL_LAUNCHES. With FAKE_CHANNEL_NO_READ
// set it never reads standard input (the pipe fills up).
//
// Script lines:
//   out <text>          writes <text> and "\n" to standard output
//   raw <text>          writes <text> with no line end
//   err <text>          writes <text> and "\n" to standard error
//   sleep <ms>
//   wait-input <n>      waits until n lines have been read on standard input
//   wait-file <path>    waits until the file exists
//   keepalive <ms>      from now on writes a keepalive line every <ms>
//   close-stdout
//   exit <code>
//   hold                stays until it is ended
//   answer-op <members> writes an "op_result" line for the request id of the
//                       last line read, <members> added ("ok":true, say)
// The script ends with exit 0 when it runs out.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex mutex;
std::condition_variable changed;
long lines_read = 0;
std::string last_line;
std::mutex out_mutex;

void write_out(int fd, const std::string& text) {
    std::lock_guard lock(out_mutex);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void read_input(const char* record) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (record) {
            std::ofstream f(record, std::ios::app);
            f << line << "\n";
        }
        std::lock_guard lock(mutex);
        last_line = line;
        ++lines_read;
        changed.notify_all();
    }
}

}  // namespace

int main() {
    const char* script = std::getenv("FAKE_CHANNEL_SCRIPT");
    const char* record = std::getenv("FAKE_CHANNEL_RECORD");
    if (const char* launches = std::getenv("FAKE_CHANNEL_LAUNCHES")) {
        std::ofstream f(launches, std::ios::app);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        f << ::getpid() << " " << ms.count() << "\n";
    }
    if (!std::getenv("FAKE_CHANNEL_NO_READ")) std::thread(read_input, record).detach();
    std::ifstream in(script ? script : "");
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        const std::string op = line.substr(0, space);
        const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
        if (op == "out") {
            write_out(1, arg + "\n");
        } else if (op == "raw") {
            write_out(1, arg);
        } else if (op == "err") {
            write_out(2, arg + "\n");
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(arg)));
        } else if (op == "wait-input") {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return lines_read >= std::stol(arg); });
        } else if (op == "wait-file") {
            while (::access(arg.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else if (op == "keepalive") {
            const auto every = std::chrono::milliseconds(std::stol(arg));
            std::thread([every] {
                for (;;) {
                    write_out(1, "{\"event\":\"keepalive\"}\n");
                    std::this_thread::sleep_for(every);
                }
            }).detach();
        } else if (op == "close-stdout") {
            std::lock_guard lock(out_mutex);
            ::close(1);
        } else if (op == "exit") {
            std::_Exit(std::stoi(arg));
        } else if (op == "answer-op") {
            std::string id;
            {
                std::lock_guard lock(mutex);
                const std::string key = "\"req_id\":\"";
                if (auto at = last_line.find(key); at != std::string::npos) {
                    const auto from = at + key.size();
                    id = last_line.substr(from, last_line.find('"', from) - from);
                }
            }
            write_out(1, "{\"event\":\"op_result\",\"req_id\":\"" + id + "\"," + arg + "}\n");
        } else if (op == "hold") {
            for (;;) ::pause();
        }
    }
    std::_Exit(0);
}
