// A stand-in for a watch plugin (its own program; the tests copy it into a
// plugin folder). It writes its arguments, one per line, to "args.txt"
// beside itself, then the lines of "script.jsonl" beside itself to standard
// output, one "err:" line to standard error (or, when "stderr.txt" is
// beside it, that file's text), and stays until its standard input closes
// or it is killed. "once" beside it: it exits after the script.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    const std::filesystem::path self(argv[0]);
    const auto dir = self.parent_path();
    {
        std::ofstream args(dir / "args.txt.tmp");
        for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    }
    std::filesystem::rename(dir / "args.txt.tmp", dir / "args.txt");
    std::ifstream script(dir / "script.jsonl");
    std::string line;
    while (std::getline(script, line)) std::cout << line << '\n' << std::flush;
    if (std::ifstream err(dir / "stderr.txt"); err) {
        std::cerr << err.rdbuf() << std::flush;
    } else {
        std::cerr << "err: script done\n" << std::flush;
    }
    if (std::filesystem::exists(dir / "once")) return 0;
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
