/*
 * Judges one shell text by its parsed words and gives the refusal of the first command that breaks
 * a rule, or nothing. A Judge takes the simple commands in text order: redirects, leading
 * assignments, then the words, where wrappers such as env or timeout are peeled off until a
 * program is left for its own rule. Variables, the working folder and the pushd stack carry over
 * from command to command, so order matters. Code handed to a shell or interpreter, and the body
 * of a script, goes through the judge_text callback and then a fresh Judge, one nesting level
 * deeper. A word whose value is not known travels as an empty optional.
 */
#include "tools/os/command_word_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/env.h"
#include "core/utf8.h"
#include "tools/os/command_refusals.h"
#include "tools/os/deletion_targets.h"
#include "tools/os/shell_words.h"

namespace orvo::tools::os {

namespace {

// The limit is inclusive: a file of 1,000,000 bytes is judged, and one byte more makes
// read_script_text give nothing.
constexpr std::size_t kMaxScriptBytes = 1'000'000;
// The most text that filling in variables may make in one judged text. A
// value can double at each assignment ("a=$a$a"), so without a bound a short
// command would take memory without end; a word past the bound is taken as
// one whose value is not known.
constexpr std::size_t kMaxExpandedBytes = 1 << 20;
// A "cd" to a folder whose path is longer than this, or a "pushd" past this
// many folders left on the stack, is not followed: each step would copy all
// that came before, so a long command would take time and memory without
// end. The command is refused as unchecked.
constexpr std::size_t kMaxFolderBytes = 4096;
constexpr std::size_t kMaxPushedFolders = 64;

using Words = std::vector<std::optional<std::string>>;  // nothing: the value is not known
// A variable set in the text; nothing when its value is not known.
using Vars = std::map<std::string, std::optional<std::string>, std::less<>>;

// Compared with the base name of the program, so "/bin/bash" counts as "bash".
constexpr std::array<std::string_view, 9> kShells = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish",
                                                     "yash"};
template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::optional<std::string> env_value(std::string_view name) {
    if (auto v = core::env::get(name)) return v;
    // The rule set reads lower-cased text: $HOME arrives as $home.
    std::string upper(name);
    // toupper is undefined for negative values other than EOF, and a plain char may be negative,
    // hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return core::env::get(upper);
}

// The word's value with its variables filled in; nothing when it is not
// known or would not fit in the `left` bytes of expansion still allowed
// (which it then uses up). A value too long is never copied.
std::optional<std::string> resolve(const ShellWord& w, const Vars& vars, std::size_t& left) {
    // An opaque word has no value to fill in here; simple() first tries such words in
    // working_folder_word().
    if (w.opaque) return std::nullopt;
    // A word without variables is free: it takes nothing from `left`.
    if (w.vars.empty()) return w.text;
    // Hands each piece of the value to `piece`; false when one is not known.
    auto walk = [&](auto&& piece) {
        for (std::size_t i = 0; i < w.text.size(); ++i) {
            if (w.text[i] != kVarOpen) {
                piece(std::string_view(w.text).substr(i, 1));
                continue;
            }
            const auto close = w.text.find(kVarClose, i);
            if (close == std::string::npos) return false;
            const std::string_view name = std::string_view(w.text).substr(i + 1, close - i - 1);
            if (auto it = vars.find(name); it != vars.end()) {
                // A name the text has set hides the environment even when its value is not known.
                // Falling through to env_value() here would judge the command by an old value.
                if (!it->second) return false;
                piece(*it->second);
            } else if (auto v = env_value(name)) {
                piece(*v);
            } else {
                return false;
            }
            // The loop's own ++i then steps over the closing mark.
            i = close;
        }
        return true;
    };
    // The first walk measures and the second copies, so an oversized value costs no memory. With a
    // 3-byte `a`, "$a$a" measures 6 and takes 6 from `left`; were `left` 5, the answer would be
    // nothing and `left` would stay 5.
    std::size_t size = 0;
    if (!walk([&](std::string_view p) { size += p.size(); }) || size > left) return std::nullopt;
    std::string out;
    out.reserve(size);
    walk([&](std::string_view p) { out += p; });
    left -= size;
    return out;
}

// "/bin/rm" gives "rm". A path that ends in a slash gives an empty name, which run() takes as
// nothing to judge.
std::string base_name(std::string_view word) {
    const auto slash = word.rfind('/');
    return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// An empty HOME counts as not set, so a bare "cd" then goes to a folder that is not known.
std::optional<std::string> home() {
    auto h = core::env::get("HOME");
    if (!h || h->empty()) return std::nullopt;
    return h;
}

bool is_device_target(const std::optional<std::string>& word) {
    return word && word->starts_with("/dev/") && !is_harmless_device(*word);
}

// The match is by prefix, so a tool's variants with a longer name are caught by the same table
// entry.
std::optional<std::string> disk_tool_refusal(std::string_view program) {
    for (const auto& tool : kDiskTools) {
        if (program.starts_with(tool.word)) return hard_refusal(tool.reason);
    }
    // These names do not begin with the tool word they belong to, so the prefix test misses them.
    // They borrow the reason of that entry: "sfdisk" is refused with the reason given for "fdisk".
    for (auto [name, word] : {std::pair<std::string_view, std::string_view>{"sfdisk", "fdisk"}, {"cfdisk", "fdisk"},
                              {"sgdisk", "gdisk"}, {"cgdisk", "gdisk"}}) {
        if (program == name) {
            for (const auto& tool : kDiskTools)
                if (tool.word == word) return hard_refusal(tool.reason);
        }
    }
    return std::nullopt;
}

// The string literals of a program text ('...' or "..."), each of which an
// interpreter may hand to a shell (os.system, system, exec, ...).
std::vector<std::string> string_literals(std::string_view code) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char q = code[i];
        if (q != '\'' && q != '"' && q != '`') continue;
        std::string lit;
        std::size_t j = i + 1;
        for (; j < code.size() && code[j] != q; ++j) {
            // The backslash is dropped and the next character kept as it is, so an escaped quote
            // does not end the literal: 'a\'b' gives a'b.
            if (code[j] == '\\' && j + 1 < code.size()) ++j;
            lit += code[j];
        }
        // A literal that is never closed runs to the end of the code and is still handed out.
        out.push_back(std::move(lit));
        // Scanning goes on after the closing quote, so quotes of another kind inside a literal
        // stay part of it: "rm 'x'" is one literal, not two.
        i = j;
    }
    return out;
}

// One Judge serves one text. Its state is built up command by command and never reset between
// them, except for `fed_`; nested texts get a Judge of their own and cannot change the state of
// the outer one.
class Judge {
public:
    explicit Judge(const WordRules& rules) : r_(rules), dir_(rules.script_dir), cwd_(rules.start_dir) {}

    std::optional<std::string> text(std::string_view text) {
        text_ = text;
        const ParsedShell parsed = parse_shell_commands(text);
        for (const auto& cmd : parsed.commands) {
            if (auto found = simple(cmd)) return found;
        }
        return std::nullopt;
    }

private:
    // The answer where a rule needs something that cannot be known before the command runs. With
    // `commands` off it is silent, because that pass is there to find scripts and not to judge the
    // commands again.
    std::optional<std::string> unchecked() const {
        if (!r_.commands) return std::nullopt;
        return hard_refusal(kUncheckedReason);
    }

    // Drops refusals of plain commands in the script-only pass. Findings from script() must not go
    // through here, or that pass would lose the very thing it looks for.
    std::optional<std::string> command_finding(std::optional<std::string> found) const {
        return r_.commands ? std::move(found) : std::nullopt;
    }

    // A text that a shell or interpreter is given to run.
    std::optional<std::string> nested(const std::optional<std::string>& text) {
        if (!text) return unchecked();
        // A text exactly at the nesting limit is still judged. Past it the answer is a refusal,
        // which also ends the recursion for a text that keeps nesting shells.
        if (r_.depth + 1 > kMaxCommandNesting) return unchecked();
        // The callback judges the commands of the text but is given no script folder. The Judge
        // below makes up for that: with `commands` off, it walks the same words again just to look
        // into scripts.
        if (r_.commands) {
            if (auto found = r_.judge_text(*text, r_.depth + 1, absolute_cwd())) return found;
        }
        if (!dir_) return std::nullopt;
        WordRules sub = r_;
        sub.commands = false;
        // The folder as it is now, so that after "cd sub" a relative script in the nested text is
        // looked for in `sub`.
        sub.script_dir = dir_;
        sub.depth = r_.depth + 1;
        sub.start_dir = absolute_cwd();
        return Judge(sub).text(*text);
    }

    std::optional<std::string> script(const std::optional<std::string>& word) {
        if (!dir_ || !word || word->empty()) return std::nullopt;
        // Nothing comes back for a file that cannot be opened, is not regular, is too long or is
        // not UTF-8, and then there is no body to judge.
        auto body = read_script_text(script_path_from(*word, *dir_));
        if (!body) return std::nullopt;
        if (r_.depth + 1 > kMaxCommandNesting) return std::nullopt;
        // A script runs in the folder of its caller, not in the one it lies in, so the working
        // folder and the script folder are handed on as they are.
        auto found = r_.judge_text(*body, r_.depth + 1, absolute_cwd());
        if (!found) {
            WordRules sub = r_;
            sub.commands = false;
            sub.script_dir = dir_;
            sub.depth = r_.depth + 1;
            sub.start_dir = absolute_cwd();
            // If ./a.sh runs ./b.sh and the hit is in b, this Judge returns a text that already
            // ends in "(found inside the script ./b.sh)". It goes up unchanged, so the message
            // names one script, the one with the hit.
            found = Judge(sub).text(*body);
            if (found) return found;  // already names the inner script
            return std::nullopt;
        }
        *found += " (found inside the script ";
        *found += *word;
        *found += ")";
        return found;
    }

    std::optional<std::string> simple(const SimpleCommand& cmd) {
        for (const auto& redirect : cmd.redirects) {
            const std::string& op = redirect.op;
            // These operators feed the command input and write nothing. shell_rule() and
            // interpreter_rule() look at what some of them bring in.
            if (op == "<" || op == "<<" || op == "<<-" || op == "<<<" || op == "<&") continue;
            const auto target = resolve(redirect.target, vars_, expansion_left_);
            // ">&1" copies a descriptor, while ">&/dev/..." names a file and goes on to the device
            // check.
            if (op == ">&" && target && !target->starts_with("/")) continue;  // a descriptor
            if (is_device_target(target)) return command_finding(hard_refusal(kDeviceReason));
        }
        // Leading assignments, also of values that are not known ("x=$(pwd)").
        std::size_t first = 0;
        // Tests the raw text, because a word such as "x=$(cmd)" resolves to nothing and would no
        // longer show that it is an assignment.
        for (; first < cmd.words.size() && is_shell_assignment(cmd.words[first].text); ++first) {
            const auto& raw = cmd.words[first];
            const auto eq = raw.text.find('=');
            auto value = resolve(raw, vars_, expansion_left_);
            // `eq` comes from the raw text but is used on the filled-in value, which counts on no
            // variable standing before the "=". With b=1, "a=x$b" stores "x1" under "a". An
            // unknown value is stored as nothing rather than skipped, so that an earlier value of
            // the name does not live on.
            vars_[raw.text.substr(0, eq)] = value ? std::optional<std::string>(value->substr(eq + 1)) : std::nullopt;
        }
        Words words;
        for (std::size_t i = first; i < cmd.words.size(); ++i) {
            const auto& word = cmd.words[i];
            words.push_back(word.opaque ? working_folder_word(word) : resolve(word, vars_, expansion_left_));
        }
        // Cleared here and not in run(), since find_rule() calls run() again for -exec and must
        // keep what xargs has set for the same command.
        fed_ = false;
        return run(words, 0, cmd);
    }

    // Skips options of a wrapper; `with_value` lists the options that take
    // the next word as their value.
    static std::size_t skip_options(const Words& w, std::size_t k, std::initializer_list<std::string_view> with_value) {
        // Stops at a word that is not known and at a lone "-", leaving both to the caller.
        while (k < w.size() && w[k] && w[k]->starts_with("-") && *w[k] != "-") {
            if (*w[k] == "--") return k + 1;
            const bool takes = std::find(with_value.begin(), with_value.end(), *w[k]) != with_value.end();
            // A listed option at the very end moves k one past the size, so callers must test k <
            // w.size() before they use it. In "nice -n 10 rm", "-n" moves k from 1 to 3, the place
            // of "rm"; "-n10" is not in the list and counts as one word.
            k += takes ? 2 : 1;
        }
        return k;
    }

    // Each wrapper moves k to the command it starts and the loop goes round again. For "nohup
    // timeout 5 rm -r x", k goes 0, 1, 3: nohup steps over itself, timeout over itself and its
    // "5", and rm reaches program_rules(). Words that run out mean a wrapper without a command,
    // which finds nothing.
    std::optional<std::string> run(const Words& w, std::size_t k, const SimpleCommand& cmd) {
        // Assignments before the command (and export-like builtins) set
        // variables that later commands of the text may expand.
        auto record = [&](std::size_t i) {
            // Dereferenced without a test: callers check that w[i] is known and is an assignment
            // first.
            const auto& word = *w[i];
            const auto eq = word.find('=');
            vars_[word.substr(0, eq)] = word.substr(eq + 1);
        };
        while (k < w.size() && w[k] && is_shell_assignment(*w[k])) record(k++);
        while (k < w.size()) {
            // With the program itself not known, no rule can be picked.
            if (!w[k]) return unchecked();
            // The commands are judged in lower-cased text; script look-ins
            // take the names as the shell will.
            const std::string program = base_name(*w[k]);
            if (program.empty()) return std::nullopt;
            static constexpr std::array<std::string_view, 15> kReserved = {
                "!", "{", "}", "then", "do", "else", "elif", "if", "while", "until", "fi", "done", "esac", "time",
                "coproc"};
            if (one_of(kReserved, program)) {
                // These words stand in front of a command: "then rm x" is judged as "rm x". `time`
                // may have options of its own in between.
                k = program == "time" ? skip_options(w, k + 1, {}) : k + 1;
                continue;
            }
            static constexpr std::array<std::string_view, 5> kNoCommand = {"for", "case", "select", "function",
                                                                           "in"};
            // What follows these is a name or a list, not a command. The body of a loop is reached
            // through its "do", which is in the list above.
            if (one_of(kNoCommand, program)) return std::nullopt;
            if (program == "sudo" || program == "sudoedit" || program == "doas" || program == "pkexec" ||
                program == "run0") {
                if (k + 1 == w.size()) return std::nullopt;  // prints its usage
                return command_finding(std::string(kSudoRefusal));
            }
            // Unlike sudo, these are refused even without arguments, as a bare "su" already opens
            // another user's shell.
            if (program == "su" || program == "runuser") return command_finding(std::string(kSuRefusal));
            if (program == "cd" || program == "pushd") {
                // Later scripts of the text are looked for, and deletions
                // judged, where it went.
                const std::size_t at = skip_options(w, k + 1, {});
                std::optional<std::string> to = at < w.size() ? w[at] : home();
                if (program == "pushd" && at >= w.size()) to = std::nullopt;  // swaps with a folder not known
                std::optional<std::string> script_dir = dir_;
                // "-" and an unknown folder leave the script folder where it was, whereas `cwd_`
                // goes through moved_folder() in either case.
                if (dir_ && to && *to != "-") script_dir = script_path_from(*to, *dir_);
                // The new folders are worked out in locals and checked before any member changes,
                // so a refused move leaves the state as it was. The first 64 pushd calls fit on
                // the stack; one more is refused.
                std::string moved = moved_folder(cwd_, to);
                if (moved.size() > kMaxFolderBytes || (script_dir && script_dir->size() > kMaxFolderBytes) ||
                    (program == "pushd" && pushed_.size() >= kMaxPushedFolders))
                    return unchecked();
                dir_ = std::move(script_dir);
                if (program == "pushd") pushed_.push_back(cwd_);
                cwd_ = std::move(moved);
                // Kept in step with `cwd_` so that a later "$pwd" in the lower-cased text expands
                // to the new folder. It is stored as not known unless the folder is absolute.
                vars_["pwd"] = known_cwd();
                return std::nullopt;
            }
            if (program == "popd") {
                // With nothing pushed, popd fails ("directory stack empty")
                // and the folder stays where it is.
                if (!pushed_.empty()) {
                    cwd_ = pushed_.back();
                    pushed_.pop_back();
                    vars_["pwd"] = known_cwd();
                }
                return std::nullopt;
            }
            if (program == "export" || program == "declare" || program == "typeset" || program == "local" ||
                program == "readonly") {
                // Several names may be set at once, as in "export a=1 b=2". Options and bare names
                // have no "=" and change nothing.
                for (std::size_t i = k + 1; i < w.size(); ++i)
                    if (w[i] && is_shell_assignment(*w[i])) record(i);
                return std::nullopt;
            }
            if (program == "env") {
                k = k + 1;
                while (k < w.size()) {
                    if (!w[k]) return unchecked();
                    const std::string& a = *w[k];
                    if (a == "-S" || a == "--split-string") {
                        // env splits this string into words itself, so the words are joined again
                        // and judged as a text rather than as a ready list.
                        std::string rest;
                        for (std::size_t i = k + 1; i < w.size(); ++i) {
                            if (!w[i]) return unchecked();
                            rest += *w[i] + " ";
                        }
                        return nested(rest);
                    }
                    if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
                        k += 2;
                    } else if (a.starts_with("-") || is_shell_assignment(a)) {
                        // Assignments after env are stepped over and not recorded: they reach the
                        // program env starts, but the shell has expanded the words of this command
                        // before that.
                        ++k;
                    } else {
                        break;
                    }
                }
                continue;
            }
            if (program == "command" || program == "builtin") {
                // "command -v rm" just tells what rm is and runs nothing.
                if (k + 1 < w.size() && w[k + 1] && (*w[k + 1] == "-v" || *w[k + 1] == "-V")) return std::nullopt;
                k = skip_options(w, k + 1, {});
                continue;
            }
            if (program == "exec") {
                k = skip_options(w, k + 1, {"-a"});
                continue;
            }
            if (program == "nohup" || program == "setsid" || program == "busybox") {
                k = skip_options(w, k + 1, {});
                continue;
            }
            if (program == "nice" || program == "ionice" || program == "stdbuf" || program == "chrt" ||
                program == "taskset" || program == "timeout" || program == "xargs" || program == "flock") {
                // What xargs runs gets words read from its input.
                if (program == "xargs") fed_ = true;
                // One list serves this whole group, so adding an option that takes a value for one
                // program makes it take a value for the others too.
                k = skip_options(w, k + 1,
                                 {"-n", "-c", "-p", "-i", "-o", "-e", "-s", "-k", "-I", "-P", "-d", "-E", "-L", "-a",
                                  "--signal", "--kill-after", "--max-args", "--max-procs", "--delimiter",
                                  "--arg-file", "--adjustment"});
                // The value these take before their command.
                if ((program == "timeout" || program == "chrt" || program == "taskset" || program == "flock") &&
                    k < w.size())
                    ++k;
                continue;
            }
            if (program == "watch") {
                k = skip_options(w, k + 1, {"-n", "--interval", "-d"});
                // watch hands its words, joined by spaces, to a shell, so operators inside a
                // quoted argument take effect and the text has to be parsed anew.
                std::string rest;
                for (std::size_t i = k; i < w.size(); ++i) {
                    if (!w[i]) return unchecked();
                    rest += *w[i] + " ";
                }
                return nested(rest);
            }
            return program_rules(program, w, k, cmd);
        }
        return std::nullopt;
    }

    std::optional<std::string> program_rules(const std::string& program, const Words& w, std::size_t k,
                                             const SimpleCommand& cmd) {
        // run() guarantees k < w.size(), so k + 1 is at most the end and `args` may be empty.
        const Words args(w.begin() + static_cast<std::ptrdiff_t>(k + 1), w.end());
        if (program == "rm") return command_finding(rm_rule(args));
        if (program == "chmod" || program == "chown" || program == "chgrp")
            return command_finding(recursive_mode_rule(args));
        // Not wrapped in command_finding(): -exec may run a script, and that finding has to
        // survive the script-only pass. find_rule() wraps its own -delete refusals instead.
        if (program == "find") return find_rule(args, cmd);
        if (program == "dd") {
            // The operands of dd come in any order. "of=/dev/x" is cut after its third character,
            // which leaves "/dev/x" for the device check.
            for (const auto& a : args) {
                if (a && a->starts_with("of=") && is_device_target(a->substr(3)))
                    return command_finding(hard_refusal(kDdReason));
            }
            return std::nullopt;
        }
        if (program == "tee" || program == "shred" || program == "cp" || program == "install") {
            // tee and shred write to each file they are given, so every argument is looked at and
            // not just the last.
            for (const auto& a : args) {
                if (is_device_target(a)) return command_finding(hard_refusal(kDeviceReason));
            }
            return std::nullopt;
        }
        if (auto disk = disk_tool_refusal(program)) return command_finding(std::move(disk));
        if (one_of(kShells, program)) return shell_rule(args, cmd);
        // The first argument is the file; those after it are parameters for the script.
        if (program == "source" || program == ".") return args.empty() ? std::nullopt : script(args.front());
        if (program == "eval") {
            // eval joins its arguments with spaces and runs the result, so the pieces are judged
            // together: a command split over several arguments shows only in the joined text.
            std::string joined;
            for (const auto& a : args) {
                if (!a) return unchecked();
                joined += *a + " ";
            }
            return nested(joined);
        }
        // Prefixes for python and lua, so that names with a version, such as "python3" or
        // "lua5.4", are met as well.
        if (program.starts_with("python") || program == "perl" || program == "ruby" || program == "node" ||
            program == "nodejs" || program == "php" || program.starts_with("lua") || program == "deno" ||
            program == "bun")
            return interpreter_rule(args, cmd);
        // A program given by path that is no known program: a script to look into.
        if (w[k]->find('/') != std::string::npos) return script(w[k]);
        return std::nullopt;
    }

    // Refuses recursive deletion of vital folders and recursive deletion of targets not known.
    // Without a recursive option nothing is refused, whatever the targets.
    std::optional<std::string> rm_rule(const Words& args) const {
        bool recursive = false;
        bool options = true;
        bool unknown = false;
        std::vector<std::string> targets;
        for (const auto& a : args) {
            if (!a) {
                unknown = true;
                continue;
            }
            // After "--" a word such as "-x" is a file name, so it joins the targets.
            if (options && *a == "--") {
                options = false;
            } else if (options && a->starts_with("--")) {
                if (*a == "--recursive") recursive = true;
            } else if (options && a->size() > 1 && a->front() == '-') {
                // Options may be bundled, as in "-fr", so the letter is looked for anywhere in the
                // word. Both cases count because script passes may see text that is not
                // lower-cased.
                if (a->find_first_of("rR") != std::string::npos) recursive = true;
            } else {
                targets.push_back(*a);
            }
        }
        if (!recursive) return std::nullopt;
        // Known targets come first, so "rm -r / $x" with an unknown x gets the root-deletion
        // reason and not the vaguer unchecked one.
        if (auto vital = vital_target(targets)) return vital;
        // Targets made when it runs (a substitution, a variable not known,
        // words xargs reads from a pipe) cannot be judged before.
        if (unknown || fed_) return hard_refusal(kUncheckedReason);
        return std::nullopt;
    }

    // The root-deletion refusal when one of the targets, braces expanded,
    // is a vital folder seen from the working folder.
    std::optional<std::string> vital_target(const std::vector<std::string>& targets) const {
        for (const auto& t : targets) {
            // "/{etc,usr}" has to be judged as "/etc" and "/usr", since the unexpanded word names
            // neither. No expansion at all means the targets cannot be told, which is refused.
            const auto expanded = expand_braces(t);
            if (!expanded) return hard_refusal(kUncheckedReason);
            for (const auto& one : *expanded)
                if (deletes_vital_folder(one, cwd_)) return hard_refusal(kRootDeletionReason);
        }
        return std::nullopt;
    }

    std::optional<std::string> recursive_mode_rule(const Words& args) const {
        bool recursive = false;
        // The first plain word is the mode or owner. In "chmod -r 755 /", "755" is put aside and
        // "/" becomes the target.
        bool first_operand = true;
        std::vector<std::string> targets;
        for (const auto& a : args) {
            if (!a) continue;
            // The text is lower-cased: -R arrives as -r.
            if (*a == "--recursive" ||
                (a->size() > 1 && a->front() == '-' && !a->starts_with("--") && a->find_first_of("rR") != std::string::npos)) {
                recursive = true;
            } else if (a->starts_with("--reference=")) {
                // With a reference file there is no mode or owner operand, so the first plain word
                // is already a target.
                first_operand = false;
            } else if (a->starts_with("-") && a->size() > 1 && first_operand &&
                       a->find_first_not_of("-rwxXstugoa=+,01234567") == std::string::npos) {
                first_operand = false;  // a mode such as -w
            } else if (a->starts_with("-")) {
                continue;
            } else if (first_operand) {
                first_operand = false;  // the mode or owner
            } else {
                targets.push_back(*a);
            }
        }
        if (!recursive) return std::nullopt;
        auto vital = vital_target(targets);
        // vital_target() can also answer that braces were not expanded. That answer is dropped
        // here; just the vital-folder refusal is passed on.
        return vital && vital->find(kRootDeletionReason) != std::string::npos ? vital : std::nullopt;
    }

    std::optional<std::string> find_rule(const Words& args, const SimpleCommand& cmd) {
        std::vector<std::string> roots;
        // Under xargs the folders to search may be added from its input, so they count as not
        // known.
        bool unknown_root = fed_;
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            if (!args[i]) {
                unknown_root = true;
                continue;
            }
            const std::string& a = *args[i];
            // The first option, "(" or "!" ends the list of folders and begins the expression; `i`
            // stays there for the second loop.
            if (a.starts_with("-") || a == "(" || a == "!") break;
            roots.push_back(a);
        }
        // No root: find starts in the working folder.
        const auto vital = vital_target(roots.empty() && !unknown_root ? std::vector<std::string>{"."} : roots);
        for (; i < args.size(); ++i) {
            if (!args[i]) continue;
            const std::string& a = *args[i];
            // Known folders are tried before unknown ones, which gives the more exact reason when
            // both apply.
            if (a == "-delete" && vital) return command_finding(vital);
            if (a == "-delete" && unknown_root) return command_finding(hard_refusal(kUncheckedReason));
            if (a == "-exec" || a == "-execdir" || a == "-ok" || a == "-okdir") {
                Words inner;
                for (++i; i < args.size() && !(args[i] && (*args[i] == ";" || *args[i] == "+")); ++i) {
                    // "{}" stands for what find turns up, and the folder searched stands in for
                    // it: "find /etc -exec rm -r {} ;" is judged as "rm -r /etc". With several
                    // folders the first one is used.
                    if (args[i] && *args[i] == "{}" && !roots.empty())
                        inner.push_back(roots.front());
                    else
                        inner.push_back(args[i]);
                }
                // The inner command has no redirects, here-document or pipe passed to it, so an
                // empty one is given to run().
                SimpleCommand plain;
                if (auto found = run(inner, 0, plain)) return found;
            }
        }
        (void)cmd;
        return std::nullopt;
    }

    std::optional<std::string> shell_rule(const Words& args, const SimpleCommand& cmd) {
        // Two layers: the outer optional tells whether there is such a word, the inner one whether
        // its value is known. Folding them together would mix up "no script given" and "a script
        // not known".
        std::optional<std::optional<std::string>> code;
        std::optional<std::optional<std::string>> file;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!args[i]) {
                // An unknown word may be an option or a file. Taking it as an unknown file leads
                // to the unchecked refusal below.
                file = std::optional<std::string>();
                break;
            }
            const std::string& a = *args[i];
            if (a == "--" || a == "-") {
                if (a == "--" && i + 1 < args.size()) file = args[i + 1];
                break;
            }
            // These take the next word as their value. Without the extra step, "pipefail" in "bash
            // -o pipefail x.sh" would pass for the script.
            if (a == "-o" || a == "+o" || a == "-O" || a == "+O") {
                ++i;
                continue;
            }
            if ((a.starts_with("-") || a.starts_with("+")) && !a.starts_with("--")) {
                // The letter may stand in a bundle: in "bash -ec 'ls'" the code is the word after
                // "-ec". With no word after it, the code is an empty text.
                if (a.find('c') != std::string::npos) {
                    code = i + 1 < args.size() ? args[i + 1] : std::optional<std::string>("");
                    break;
                }
                continue;
            }
            if (a.starts_with("--")) continue;
            file = args[i];
            break;
        }
        if (code) return nested(*code);
        if (file) {
            if (!*file) return unchecked();
            return script(*file);
        }
        // Reached when neither code nor a file was given, so the shell reads its commands from its
        // input. The first "<" or "<<<" decides, then a here-document, then a pipe, whose content
        // cannot be known beforehand.
        for (const auto& redirect : cmd.redirects) {
            if (redirect.op == "<") return script(resolve(redirect.target, vars_, expansion_left_));
            if (redirect.op == "<<<") return nested(resolve(redirect.target, vars_, expansion_left_));
        }
        if (cmd.heredoc) return nested(*cmd.heredoc);
        if (cmd.reads_pipe) return unchecked();
        return std::nullopt;
    }

    // A program text: itself, then each of its string literals.
    std::optional<std::string> program_text(const std::string& code) {
        if (auto found = nested(code)) return found;
        // In os.system('rm -r /x') the parser would not see rm as a command; the literal taken by
        // itself is "rm -r /x" and is judged as one.
        for (const auto& literal : string_literals(code)) {
            if (auto found = nested(literal)) return found;
        }
        return std::nullopt;
    }

    // Judges code that stands in the command: after an option such as -c or -e, in a here-document
    // or in a here-string. Code that would come from a pipe is refused as unchecked.
    std::optional<std::string> interpreter_rule(const Words& args, const SimpleCommand& cmd) {
        bool has_program = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!args[i]) {
                has_program = true;
                break;
            }
            const std::string& a = *args[i];
            if (a == "-c" || a == "-e" || a == "-E" || a == "-r" || a == "--eval" || a == "-p" || a == "--print") {
                if (i + 1 >= args.size()) return std::nullopt;
                const auto& code = args[i + 1];
                if (!code) return unchecked();
                return program_text(*code);
            }
            if (a == "-m") {
                // The module is the program, so what comes in on the input is its data.
                has_program = true;
                break;
            }
            // "-" says that the program is read from the input, so the search ends with
            // `has_program` still false.
            if (a == "-") break;
            if (!a.starts_with("-")) {
                has_program = true;
                break;
            }
        }
        // Once there is a program, the input is data for it: "x | python a.py" passes here, while
        // "x | python" reaches the pipe check below.
        if (has_program) return std::nullopt;
        if (cmd.heredoc) return program_text(*cmd.heredoc);
        for (const auto& redirect : cmd.redirects) {
            if (redirect.op != "<<<") continue;
            const auto code = resolve(redirect.target, vars_, expansion_left_);
            if (!code) return unchecked();
            return program_text(*code);
        }
        if (cmd.reads_pipe) return unchecked();
        return std::nullopt;
    }

    // `cwd_` may be empty or relative, and then the real folder is not known.
    std::optional<std::string> known_cwd() const {
        return !cwd_.empty() && cwd_.front() == '/' ? std::optional<std::string>(cwd_) : std::nullopt;
    }

    // An empty string is how an unknown folder is handed on to judge_text and to a nested
    // `start_dir`.
    std::string absolute_cwd() const { return known_cwd().value_or(""); }

    // An expansion word that names the working folder ("$(pwd)", "`pwd`",
    // with a plain tail such as "/*"): that folder when it is known. Any
    // other expansion is not known.
    std::optional<std::string> working_folder_word(const ShellWord& word) const {
        // begin and end are offsets into `text_`, so a word must come from the text this Judge is
        // working on; an empty or outlying range gives nothing.
        if (word.end > text_.size() || word.begin >= word.end) return std::nullopt;
        std::string raw;
        // Double quotes are dropped so that "$(pwd)"/x and $(pwd)/x compare alike.
        for (char c : text_.substr(word.begin, word.end - word.begin))
            if (c != '"') raw += c;
        // Spelled in lower case to match the judged text, so "-p" also stands for "-P".
        for (std::string_view form : {"$(pwd)", "`pwd`", "$(pwd -p)", "$(pwd -l)", "$(/bin/pwd)"}) {
            if (!raw.starts_with(form)) continue;
            const std::string_view tail = std::string_view(raw).substr(form.size());
            if (tail.find_first_of("$`'\\") != std::string_view::npos) return std::nullopt;
            auto cwd = known_cwd();
            if (!cwd) return std::nullopt;
            return *cwd + std::string(tail);
        }
        return std::nullopt;
    }

    // A reference: the rules must outlive the Judge, as the local `sub` does in nested() and
    // script().
    const WordRules& r_;
    std::optional<std::string> dir_;  // where relative scripts are read from
    std::string cwd_;                 // where the commands run (see WordRules::start_dir), relative to the start
    std::vector<std::string> pushed_;  // the folders pushd left
    bool fed_ = false;                // the command's words come from xargs
    // A view, not a copy: the caller's text must stay alive while text() runs, because
    // working_folder_word() reads from it.
    std::string_view text_;
    Vars vars_;
    // Shared by all words of this text, so many small expansions use it up just as one large one
    // does. A nested Judge starts with a full amount.
    std::size_t expansion_left_ = kMaxExpandedBytes;
};

}  // namespace

// A new Judge for each call, so variables and folders do not pass from one text to the next.
std::optional<std::string> judge_command_words(std::string_view text, const WordRules& rules) {
    return Judge(rules).text(text);
}

std::optional<std::string> read_script_text(const std::string& path) {
    // O_NONBLOCK keeps open() from hanging on a named pipe without a writer, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // started programs.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Asks the open descriptor and not the path, so the file that is checked is the one that is
    // read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string text;
        char buf[65536];
        bool ok = true;
        // Runs until the text is past the limit or the file ends, so at most one buffer more than
        // the limit is held. The size is counted from what was read, which also covers a file that
        // grows meanwhile.
        while (text.size() <= kMaxScriptBytes) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        // All or nothing: a read error, a text over the limit or invalid UTF-8 gives no text,
        // never a part of it.
        if (ok && text.size() <= kMaxScriptBytes && core::is_valid_utf8(text)) out = std::move(text);
    }
    ::close(fd);
    return out;
}

std::string script_path_from(std::string_view word, const std::string& dir) {
    std::string path(word);
    if (word == "~" || word.starts_with("~/")) {
        // With HOME=/home/u, "~/a.sh" becomes "/home/u" plus "/a.sh". Without HOME the word stays
        // as written and is joined to `dir` like any relative path.
        if (auto h = core::env::get("HOME")) path = *h + std::string(word.substr(1));
    }
    if (!path.empty() && path.front() == '/') return path;
    // Without a folder the path stays relative, and opening it would start from the folder of this
    // process.
    if (dir.empty()) return path;
    std::string base = dir;
    // Avoids a double slash when `dir` is "/". Parts such as ".." are not folded: "/srv/a" and
    // "../b" give "/srv/a/../b", so a path grows with each relative "cd".
    if (base.back() != '/') base += '/';
    return base + path;
}

}  // namespace orvo::tools::os
