// A sidecar tool for the tests: writes its environment to env.txt and its
// working folder to cwd.txt (in its working folder), says "started" on
// standard output and error, then serves connections on ORVO_APP_SOCK until
// it is signalled. A file "behaviour" in its tool folder (ORVO_APP_DIR)
// changes that: "no-socket" never makes the socket, "child" first starts a
// child of its own that sleeps (writing its pid to child.pid).
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

int main() {
    {
        std::ofstream env("env.txt");
        for (char** e = environ; *e; ++e) env << *e << "\n";
        char cwd[4096] = {};
        std::ofstream("cwd.txt") << (getcwd(cwd, sizeof cwd) ? cwd : "");
    }
    std::printf("started\n");
    std::fflush(stdout);
    std::fprintf(stderr, "started\n");
    const char* dir = std::getenv("ORVO_APP_DIR");
    std::string behaviour;
    if (dir) {
        std::ifstream f(std::string(dir) + "/behaviour");
        std::getline(f, behaviour);
    }
    if (behaviour == "child") {
        pid_t child = fork();
        if (child == 0) {
            for (;;) pause();
        }
        std::ofstream("child.pid") << child;
    }
    if (behaviour == "no-socket") {
        for (;;) pause();
    }
    const char* sock = std::getenv("ORVO_APP_SOCK");
    if (!sock) return 2;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock, sizeof addr.sun_path - 1);
    unlink(sock);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) return 3;
    for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
    }
}
